// The menu loop's decoding of menu codes, the start of a menu input and the item states.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/viewer.h"
#include "tests/support/fake_hscall.h"

namespace {

// Drives the decoding of menu codes, the choice between a waiting item, the active view and the
// menu, and the sending of item states and the background. A table of cases calls DecodeMenuCode
// directly. The fixture tests point the program's globals at a local command table and let a fake
// host record the commands sent, which they then compare by text and order. A test that needs
// special answers sets the fake's reply before its call. Because the state is global, it is put
// into a known condition before the code runs.
struct DecodeCase {
    const char* code;
    bool viewActive;
    int command;      // g_iCommand afterwards
    int result;       // 1: run it
    const char* key;  // g_lpViewKey afterwards
};

// GoogleTest finds this overload through the namespace of DecodeCase and prints a case with it,
// for example "PGU over the view" instead of raw bytes. It must stay in the same namespace as the
// type.
void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.code << (c.viewActive ? " over the view" : " without a view");
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, GivesTheCommandOfTheCode) {
    const DecodeCase& c = GetParam();
    g_bViewActive = c.viewActive ? 1 : 0;
    // Starting from 4 exposes a code that leaves the old command in place: an unknown code such as
    // "FZ" must end at 19. Only "FR" expects 4 itself.
    g_iCommand = 4;  // the command that ran last
    // A single blank means no scroll key. Only the six scroll codes over an active view replace
    // it.
    g_lpViewKey = " ";
    EXPECT_EQ(DecodeMenuCode(c.code), c.result) << c.code;
    EXPECT_EQ(g_iCommand, c.command) << c.code;
    EXPECT_STREQ(g_lpViewKey, c.key) << c.code;
    // The flag outlives this test, so it is cleared for the ones that follow.
    g_bViewActive = 0;
}

// The command and the result are separate answers. Command 19 resumes the view when the result is
// 1, but "ESC" gives 19 with 0, and "XS" gives 1 only over an active view. The keys "+++" and
// "---" share commands 7 and 8 with "VI" and "VO".
INSTANTIATE_TEST_SUITE_P(
    Codes, DecodeTest,
    ::testing::Values(DecodeCase{"+++", false, 7, 1, " "}, DecodeCase{"---", true, 8, 1, " "},
                      DecodeCase{"AC", false, 14, 1, " "}, DecodeCase{"AE", false, 15, 1, " "},
                      DecodeCase{"AH", false, 13, 1, " "}, DecodeCase{"AS", false, 12, 1, " "},
                      DecodeCase{"ESC", true, 19, 0, " "}, DecodeCase{"FC", false, 1, 1, " "},
                      DecodeCase{"FO", false, 0, 1, " "}, DecodeCase{"FP", false, 3, 1, " "},
                      DecodeCase{"FR", false, 4, 1, " "}, DecodeCase{"FS", false, 2, 1, " "},
                      DecodeCase{"FX", false, 5, 1, " "}, DecodeCase{"HA", false, 18, 1, " "},
                      DecodeCase{"HU", false, 17, 1, " "}, DecodeCase{"VA", false, 6, 1, " "},
                      DecodeCase{"VG", false, 11, 1, " "}, DecodeCase{"VI", false, 7, 1, " "},
                      DecodeCase{"VO", false, 8, 1, " "}, DecodeCase{"VP", false, 9, 1, " "},
                      DecodeCase{"VT", false, 10, 1, " "}, DecodeCase{"X", false, 16, 1, " "},
                      DecodeCase{"XS", true, 19, 1, " "},
                      // Scroll keys reach an active view; inactive, they only resume.
                      DecodeCase{"PGU", true, 19, 1, "PGU"}, DecodeCase{"PGD", true, 19, 1, "PGD"},
                      DecodeCase{"CAR", true, 19, 1, "CAR"}, DecodeCase{"CAL", true, 19, 1, "CAL"},
                      DecodeCase{"CPU", true, 19, 1, "CPU"}, DecodeCase{"CPD", true, 19, 1, "CPD"},
                      DecodeCase{"PGU", false, 19, 1, " "}, DecodeCase{"RET", true, 19, 1, " "},
                      DecodeCase{"1V2", true, 19, 1, " "}, DecodeCase{"", false, 19, 1, " "},
                      // Codes that name no command run nothing (not the last command again).
                      DecodeCase{"XS", false, 19, 0, " "}, DecodeCase{"AFB", false, 19, 0, " "},
                      DecodeCase{"FZ", false, 19, 0, " "}, DecodeCase{"V", false, 19, 0, " "},
                      DecodeCase{"XA", true, 19, 0, " "}, DecodeCase{"H", true, 19, 0, " "}));

// A table like the program's, for the state functions.
tagCommandEntry table[kCommandCount];

class MenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The position is the command number the decode cases expect: "FO" is 0, "VG" is 11, "HA"
        // is 18. The order must therefore stay in step with them.
        static const char* const codes[kCommandCount] = {"FO", "FC", "FS", "FP", "FR", "FX", "VA",
                                                         "VI", "VO", "VP", "VT", "VG", "AS", "AH",
                                                         "AC", "AE", "X",  "HU", "HA", "FO"};
        for (int i = 0; i < kCommandCount; ++i) {
            table[i] = {codes[i], '-', nullptr};
        }
        // The table has static storage, so the global pointer stays valid after the fixture object
        // is gone.
        g_lpCommands = table;
        g_szMenuItem[0] = '\0';
        g_bViewActive = 0;
        fake_hs::Reset();
    }
};

TEST_F(MenuTest, CaretRunsFileOpenWithoutTheMenu) {
    std::strcpy(g_szMenuItem, "^");
    // Any value but 0 would do here; it shows that the call itself sets the command to 0.
    g_iCommand = 19;
    EXPECT_EQ(GetMenuCommand(), 1);
    EXPECT_EQ(g_iCommand, 0);
    // The waiting item is used up, so a further call does not find it again.
    EXPECT_STREQ(g_szMenuItem, "");
    EXPECT_TRUE(fake_hs::commands.empty());
}

TEST_F(MenuTest, ActiveViewIsResumedWithoutTheMenu) {
    g_bViewActive = 1;
    EXPECT_EQ(GetMenuCommand(), 1);
    EXPECT_EQ(g_iCommand, 19);
    EXPECT_TRUE(fake_hs::commands.empty());
}

TEST_F(MenuTest, MenuInputStartsOnTheNamedItemAndDecodesTheChosenItem) {
    std::strcpy(g_szMenuItem, "VG");
    g_bViewActive = 1;  // a named item shows the menu even while the view is active
    // Only the input command gets a key with a chosen item; the others get a plain "0A". The
    // result must come from the item "FX" (5), not from the key "*M1".
    fake_hs::reply = [](const std::string& command) {
        return command == "HSMENU,INPUT/RC" ? fake_hs::Key("*M1", "FX") : std::string("0A");
    };
    EXPECT_EQ(GetMenuCommand(), 1);
    EXPECT_EQ(g_iCommand, 5);
    // The whole sequence is compared: the starting item is named first and the input comes last,
    // after the mouse and exit keys are assigned.
    const std::vector<std::string> expected = {
        "HSMENU,FIRST,VG", "EXIT, DOS", "MOUSE,DOUBLECLICK=AFB",
        "EXIT, ESC=A,+++=A,---=A, PGU=A,PGD=A, CAR=A,CAL=A,CPU=A,CPD=A", "HSMENU,INPUT/RC"};
    EXPECT_EQ(fake_hs::commands, expected);
    EXPECT_STREQ(g_szMenuItem, "");
}

// Here the key comes without an item, so "ESC" itself is decoded: command 19 with result 0, so
// nothing is run.
TEST_F(MenuTest, KeyThatEndedTheMenuIsDecoded) {
    fake_hs::reply = [](const std::string& command) {
        return command == "HSMENU,INPUT/RC" ? fake_hs::Key("ESC") : std::string("0A");
    };
    EXPECT_EQ(GetMenuCommand(), 0);
    EXPECT_EQ(g_iCommand, 19);
}

TEST_F(MenuTest, GroupsAreSentInTheirOrderWithTheirStates) {
    SetFileItems('+');
    // Changing one entry after the group was set shows that each state is read from the table when
    // sent. The file group goes out as FS, FC, FP (entries 2, 1, 3), not in table order.
    table[1].cState = '-';
    SendFileItemStates();
    std::vector<std::string> expected = {"HSMENU,SELECT,+,FS", "HSMENU,SELECT,-,FC", "HSMENU,SELECT,+,FP"};
    EXPECT_EQ(fake_hs::commands, expected);

    // This clears the recorded commands but not the table, so the check at the end still covers
    // the changes of all three groups.
    fake_hs::Reset();
    SetViewItems('+');
    SendViewItemStates();
    expected = {"HSMENU,SELECT,+,VA", "HSMENU,SELECT,+,VI", "HSMENU,SELECT,+,VO",
                "HSMENU,SELECT,+,VP", "HSMENU,SELECT,+,VT", "HSMENU,SELECT,+,VG"};
    EXPECT_EQ(fake_hs::commands, expected);

    fake_hs::Reset();
    // Entry 13 is "AH"; the other notes keep the '-' given by SetUp.
    table[13].cState = '+';
    SendNoteItemStates();
    expected = {"HSMENU,SELECT,-,AS", "HSMENU,SELECT,+,AH", "HSMENU,SELECT,-,AC", "HSMENU,SELECT,-,AE"};
    EXPECT_EQ(fake_hs::commands, expected);
    // The other entries are never touched by the groups.
    for (int entry : {0, 4, 5, 16, 17, 18, 19}) {
        EXPECT_EQ(table[entry].cState, '-') << entry;
    }
}

TEST_F(MenuTest, BackgroundThatDoesNotOpenIsReported) {
    fake_hs::reply = [](const std::string& command) {
        return command == "USE,BKGROUND.AID/RC" ? fake_hs::Error(4) : std::string("0A");
    };
    EXPECT_EQ(ShowBackground(), 0);
    // The report (no message file here: an empty error dialog) and nothing of the background.
    EXPECT_EQ(fake_hs::CommandsStartingWith("OPEN,KDXERROR.AID").size(), 1u);
    EXPECT_TRUE(fake_hs::CommandsStartingWith("OPTION,COLOR").empty());
    EXPECT_TRUE(fake_hs::CommandsStartingWith("HSMENU,SELECT").empty());
}

TEST_F(MenuTest, BackgroundIsFollowedByColourMessageAndTheGroups) {
    EXPECT_EQ(ShowBackground(), 1);
    // Three commands for the background, three file items and six view items make 12, so the file
    // group starts at index 3 and the view group at 6. The assertion stops the test before a short
    // list is indexed out of range.
    ASSERT_EQ(fake_hs::commands.size(), 3u + 3u + 6u);
    EXPECT_EQ(fake_hs::commands[0], "USE,BKGROUND.AID/RC");
    EXPECT_EQ(fake_hs::commands[1], "OPTION,COLOR,M=240");
    EXPECT_EQ(fake_hs::commands[2], "MESSAGE,");
    EXPECT_EQ(fake_hs::commands[3], "HSMENU,SELECT,-,FS");
    EXPECT_EQ(fake_hs::commands[6], "HSMENU,SELECT,-,VA");
}

}  // namespace
