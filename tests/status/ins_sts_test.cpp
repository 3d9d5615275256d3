// The status module as the installer uses it: its dialogs, its line cutting and its message numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/status/kdxsts.h"
#include "tests/support/fake_hscall.h"
#include "tests/support/message_machine.h"

namespace {

// Every test here sees the status module as the installer sets it up.
class InstallerProgram : public ::testing::Environment {
  public:
    // Runs once, before the first test, and holds for all tests linked into the same executable. A
    // test that expects the viewer's number range or screens would fail there unless it set the
    // program itself.
    void SetUp() override { KDXSTS_SetProgram(KDXSTS_INSTALLER_PROGRAM); }
};
// Initialising this namespace-scope constant registers the environment before main can start the
// tests. GoogleTest owns the object from then on, so it must not be deleted here.
const ::testing::Environment* const kInstallerProgram =
    ::testing::AddGlobalTestEnvironment(new InstallerProgram);

// Resets the fake first, so the recorded commands come from this one call. The full list stays in
// fake_hs::commands afterwards, which is why the dialog tests call this for its effect and ignore
// the returned lines.
std::vector<std::string> ShownLines(KDXSTATUS code, const std::string& text) {
    fake_hs::Reset();
    EXPECT_EQ(KDXSTS_DisplayMessage(code, text.c_str(), "", nullptr, 0), 0u);
    return fake_hs::CommandsStartingWith("DISPLAY,ERROR_TXT");
}

// Takes each line number explicitly because a line that is not sent leaves a gap: {2, "yy"} alone
// becomes "DISPLAY,ERROR_TXT,2=yy".
std::vector<std::string> Lines(std::initializer_list<std::pair<int, std::string>> lines) {
    std::vector<std::string> out;
    for (const auto& [i, t] : lines) {
        out.push_back("DISPLAY,ERROR_TXT," + std::to_string(i) + "=" + t);
    }
    return out;
}

// Message number 205 sits above the two kind bits, and kind 2 is the error box: 205 * 4 + 2 = 822.
constexpr KDXSTATUS kError = (205u << 2) | 2;

struct CutCase {
    // Becomes the suffix of the generated test name, so it must be unique in the suite and hold
    // only letters, digits and underscores.
    const char* name;
    std::string text;
    std::vector<std::string> lines;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class InstallerCutTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(InstallerCutTest, CutsLines) {
    EXPECT_EQ(ShownLines(kError, GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, InstallerCutTest,
    ::testing::Values(
        CutCase{"BarEndsALine", "The directory|cannot be created.\n",
                Lines({{1, "The directory"}, {2, "cannot be created."}})},
        CutCase{"AtMostSixLines", "l1|l2|l3|l4|l5|l6|l7|l8",
                Lines({{1, "l1"}, {2, "l2"}, {3, "l3"}, {4, "l4"}, {5, "l5"}, {6, "l6"}})},
        CutCase{"LongLineEndsAtItsLastBlankWithin40",
                std::string(30, 'a') + " " + std::string(12, 'b') + " tail|next",
                Lines({{1, std::string(30, 'a')}, {2, std::string(12, 'b') + " tail"}, {3, "next"}})},
        CutCase{"BlankAtTheFortiethCharacter", std::string(40, 'c') + " rest",
                Lines({{1, std::string(40, 'c')}, {2, "rest"}})},
        CutCase{"NoBlankCutsAt40AndLosesNothing", std::string(45, 'd'),
                Lines({{1, std::string(40, 'd')}, {2, std::string(5, 'd')}})},
        CutCase{"ShortLinesAreNotSent", "x|yy|\n", Lines({{2, "yy"}})},
        CutCase{"NewlineWithoutBar", "first line\nsecond\n", Lines({{1, "first line"}, {2, "second"}})}),
    [](const ::testing::TestParamInfo<CutCase>& p) { return std::string(p.param.name); });

// Bits 0-1 pick the second screen, opened on top of COVERICO.AID. Kind 0 opens neither, yet the
// text, the input and both closes are still sent.
TEST(InstallerDialogs, KindSelectsTheScreensAndTwoClosesFollow) {
    struct Case {
        KDXSTATUS code;
        std::vector<std::string> opens;
    };
    for (const Case& c :
         {Case{(205u << 2) | 2, {"OPEN,COVERICO.AID", "OPEN,INSERROR.AID"}},
          Case{(206u << 2) | 3, {"OPEN,COVERICO.AID", "OPEN,INSFATAL.AID"}}, Case{(210u << 2) | 0, {}},
          // No questions in the installer: only bits 0-1 count.
          Case{0x02000000u | (210u << 2), {}}}) {
        ShownLines(c.code, "ab");
        std::vector<std::string> expected = c.opens;
        for (const char* tail : {"DISPLAY,ERROR_TXT,1=ab", "SCREEN,INPUT", "CLOSE", "CLOSE"}) {
            expected.push_back(tail);
        }
        EXPECT_EQ(fake_hs::commands, expected) << std::hex << c.code;
    }
}

// Kind 1 opens no screen and waits for no input. The text goes out in a single command with its
// bar intact, so line cutting does not apply.
TEST(InstallerDialogs, WarningIsTheOneLineMessage) {
    ShownLines((211u << 2) | 1, "AUTOEXEC.BAT|not found");
    const std::vector<std::string> expected = {"ERROR,AUTOEXEC.BAT|not found"};
    EXPECT_EQ(fake_hs::commands, expected);
}

class InstallerMessageFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The numbers 8197 and 5 differ by 8192, which is bit 13 of the number and bit 15 of the
        // code. A lookup that dropped that bit would find "five" instead of "high number".
        machine_.WriteMessageFile("INSTALL.MSG",
                                  "Message200=bad option\r\nMessage8197=high number\r\nMessage5=five\r\n");
        std::strcpy(g_IniFileName, "C:\\INSTALL.MSG");
    }
    // The file name is a global of the module, so it is emptied to keep later tests from reading
    // this fixture's file.
    void TearDown() override { g_IniFileName[0] = '\0'; }
    MessageMachine machine_;
};

TEST_F(InstallerMessageFileTest, NumberIsBits2To15) {
    char buffer[512];
    EXPECT_EQ(KDXSTS_LoadMessage((200u << 2) | 3, sizeof buffer, buffer), 0u);
    EXPECT_STREQ(buffer, "bad option\n");
    // Bit 15 belongs to the number here (it is 8197, not 5 as in the viewer's copy).
    EXPECT_EQ(KDXSTS_LoadMessage(0x8000u | (5u << 2) | 2, sizeof buffer, buffer), 0u);
    EXPECT_STREQ(buffer, "high number\n");
}

// Number 214 has no line in the file, while 200 has one, so the two calls show both results of the
// same function.
TEST_F(InstallerMessageFileTest, MessageReturnsOneWhenNotFound) {
    fake_hs::Reset();
    EXPECT_EQ(KDXSTS_Message((214u << 2) | 3, "", 4, 1, 2), 1u);
    EXPECT_EQ(fake_hs::commands.front(), "OPEN,COVERICO.AID");  // the empty box is still shown
    // Without this second reset the count below would include commands from the first call.
    fake_hs::Reset();
    EXPECT_EQ(KDXSTS_Message((200u << 2) | 3, "", 1, 0, 0), 0u);
    EXPECT_EQ(fake_hs::CommandsStartingWith("DISPLAY,ERROR_TXT,1=bad option").size(), 1u);
}

TEST_F(InstallerMessageFileTest, TextHookTakesThePlaceOfTheBox) {
    fake_hs::Reset();
    std::string seen;
    // A lambda without captures converts to a plain function pointer, so the string to fill has to
    // travel through the context pointer.
    KDXSTS_SetTextHook(
        [](KDXSTATUS, const char* text, void* context) { *static_cast<std::string*>(context) = text; },
        &seen);
    EXPECT_EQ(KDXSTS_Message((200u << 2) | 3, "", 1, 0, 0), 0u);
    // Must come before the end of the test: the context points to a local string, and a hook left
    // set would also keep later tests from seeing dialog commands.
    KDXSTS_SetTextHook(nullptr, nullptr);
    EXPECT_EQ(seen, "bad option");
    EXPECT_TRUE(fake_hs::commands.empty());
}

}  // namespace
