// The viewer's command table and its loop, with the screen library replaced by a recording stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "src/hsc/hsc.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxview.h"
#include "src/viewer/viewer.h"
#include "tests/support/fake_hscall.h"

namespace {

// The item codes of the menu bar's source, in its order: each item's last word, and a title's own
// "code" when it is chosen without a menu.
std::vector<std::string> MenuSourceCodes() {
    std::ifstream source(std::string(PAGELOT_SOURCE_DIR) + "/resources/screens/viewer/menu.scr");
    std::vector<std::string> codes;
    std::string line;
    while (std::getline(source, line)) {
        std::string kind;
        std::istringstream(line) >> kind;
        const std::size_t quote = line.rfind('"');
        std::istringstream rest(quote == std::string::npos ? "" : line.substr(quote + 1));
        std::vector<std::string> words{std::istream_iterator<std::string>(rest),
                                       std::istream_iterator<std::string>()};
        if (kind == "item" && !words.empty()) {
            codes.push_back(words.back());
        }
        const auto code = std::find(words.begin(), words.end(), "code");
        if (kind == "title" && code != words.end() && code + 1 != words.end()) {
            codes.push_back(*(code + 1));
        }
    }
    return codes;
}

// Entries 0 to 18 are the menu's items in the menu's order; entry 19 is reached by its number only.
TEST(CommandTable, CodesAreTheMenusItems) {
    const std::vector<std::string> menu = MenuSourceCodes();
    ASSERT_EQ(menu.size(), static_cast<std::size_t>(kCmdResume)) << "menu.scr is not read as it should be";
    for (int i = 0; i < kCmdResume; ++i) {
        EXPECT_EQ(g_aCommandTable[i].lpCode, menu[static_cast<std::size_t>(i)]) << "entry " << i;
    }
}

// The entries each handler serves, as commands.h documents them beside its declaration
// ("std::int16_t CmdExit();  // 5 and 16: ...", "// 6-10: ...", "// 14 (collapsed) and 15 ...").
std::map<std::string, std::set<int>> HandlerEntriesOfTheHeader() {
    std::ifstream header(std::string(PAGELOT_SOURCE_DIR) + "/src/viewer/commands.h");
    const std::regex declaration(R"(^std::int16_t (Cmd\w+)\(\);\s*// (\d+)(?:-(\d+)|(?: \([^)]*\))? and (\d+))?)");
    std::map<std::string, std::set<int>> entries;
    std::string line;
    std::smatch m;
    while (std::getline(header, line)) {
        if (!std::regex_search(line, m, declaration)) {
            continue;
        }
        const int first = std::stoi(m[2]);
        const int last = m[3].matched ? std::stoi(m[3]) : first;
        for (int i = first; i <= last; ++i) {
            entries[m[1]].insert(i);
        }
        if (m[4].matched) {
            entries[m[1]].insert(std::stoi(m[4]));
        }
    }
    return entries;
}

TEST(CommandTable, EachEntryHasTheHandlerTheHeaderNamesForIt) {
    const std::map<std::string, std::int16_t (*)()> handlers = {
        {"CmdOpen", CmdOpen},           {"CmdClose", CmdClose},         {"CmdSaveAs", CmdSaveAs},
        {"CmdPrint", CmdPrint},         {"CmdPrinterSetup", CmdPrinterSetup}, {"CmdExit", CmdExit},
        {"CmdViewKey", CmdViewKey},     {"CmdGotoPage", CmdGotoPage},   {"CmdShowNotes", CmdShowNotes},
        {"CmdHideNotes", CmdHideNotes}, {"CmdNoteStyle", CmdNoteStyle}, {"CmdHelpUsing", CmdHelpUsing},
        {"CmdAbout", CmdAbout},         {"CmdResume", CmdResume},
    };
    const auto entries = HandlerEntriesOfTheHeader();
    ASSERT_EQ(entries.size(), handlers.size()) << "commands.h is not read as it should be";
    std::set<int> covered;
    for (const auto& [name, numbers] : entries) {
        ASSERT_TRUE(handlers.count(name)) << name;
        for (int i : numbers) {
            ASSERT_LT(i, kCommandCount) << name;
            EXPECT_EQ(g_aCommandTable[i].lpHandler, handlers.at(name)) << "entry " << i << ", " << name;
            covered.insert(i);
        }
    }
    EXPECT_EQ(covered.size(), static_cast<std::size_t>(kCommandCount)) << "every entry has its handler named";
    EXPECT_STREQ(g_aCommandTable[kCmdResume].lpCode, "FO");
}

// At start there is no document: the groups that need one (the file group but Open, Printer Setup and
// Exit, the view group, resume) are greyed; of the note group, what is in force (notes shown in full)
// is greyed and its alternatives can be chosen; the rest can be chosen.
TEST(CommandTable, AtStartOnlyWhatNeedsNoDocumentCanBeChosen) {
    const std::set<std::string> needDocument = {"FC", "FS", "FP", "VA", "VI", "VO", "VP", "VT", "VG"};
    const std::set<std::string> inForce = {"AS", "AE"};
    for (int i = 0; i < kCmdResume; ++i) {
        const std::string code = g_aCommandTable[i].lpCode;
        const char expected = needDocument.count(code) || inForce.count(code) ? '-' : '+';
        EXPECT_EQ(g_aCommandTable[i].cState, expected) << "entry " << i << " " << code;
    }
    EXPECT_EQ(g_aCommandTable[kCmdResume].cState, '-');
}

// Runs the loop with the menu answering the given item codes in turn; every other command succeeds.
class LoopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_hs::Reset();
        g_lpCommands = g_aCommandTable;
        g_szMenuItem[0] = '\0';
        g_bViewActive = 0;
        g_bDocOpen = 0;
        g_iStartMode = 3;       // the shutdown puts this mode back
        KDXSTS_SetScreenUp(1);  // reports are dialogs (a shutdown of an earlier test prints them)
    }

    void Answer(std::vector<std::string> items, std::string exitScreen, std::string exitKey) {
        fake_hs::reply = [items, exitScreen, exitKey, next = std::size_t{0}](const std::string& c) mutable {
            if (c == "HSMENU,INPUT/RC") {
                return next < items.size() ? fake_hs::Key("*M1", items[next++]) : fake_hs::Key("ESC");
            }
            if (c == "OPEN, EXIT.AID/RC") {
                return exitScreen;
            }
            if (c == "SCREEN,INPUT") {
                return fake_hs::Key(exitKey);
            }
            return std::string("0A");
        };
    }
};

TEST_F(LoopTest, ExitAnsweredYesEndsTheLoopAfterTheShutdown) {
    Answer({"HA", "X"}, "0A", "YES");
    RunMenuLoop();
    EXPECT_EQ(g_iCommand, kCmdExit);
    ASSERT_FALSE(fake_hs::commands.empty());
    EXPECT_EQ(fake_hs::commands.back(), "MODE,3");
    // Each pass begins with the file group.
    EXPECT_EQ(fake_hs::CommandsStartingWith("HSMENU,SELECT,-,FS").size(), 2u);
}

TEST_F(LoopTest, ExitAnsweredNoClosesTheQuestionAndTheLoopGoesOn) {
    int passes = 0;
    fake_hs::reply = [&passes](const std::string& c) {
        if (c == "HSMENU,INPUT/RC") {
            ++passes;
            return fake_hs::Key("*M1", "FX");
        }
        if (c == "SCREEN,INPUT") {
            return fake_hs::Key(passes == 1 ? "NO " : "YES");
        }
        return std::string("0A");
    };
    RunMenuLoop();
    EXPECT_EQ(passes, 2);
    EXPECT_EQ(g_iCommand, kCmdFileExit);
    const auto& c = fake_hs::commands;
    const auto first = std::find(c.begin(), c.end(), "SCREEN,INPUT");
    ASSERT_NE(first, c.end());
    EXPECT_EQ(*(first + 1), "CLOSE");
}

TEST_F(LoopTest, ExitScreenThatDoesNotOpenIsReportedAndTheViewerStillEndsCleanly) {
    Answer({"FX"}, fake_hs::Error(2), "");
    RunMenuLoop();
    EXPECT_EQ(g_iCommand, kCmdFileExit);
    EXPECT_EQ(fake_hs::CommandsStartingWith("OPEN,KDXERROR.AID").size(), 1u);
    EXPECT_EQ(fake_hs::CommandsStartingWith("SCREEN,INPUT").size(), 1u) << "only the report's input";
    EXPECT_EQ(fake_hs::commands.back(), "MODE,3");
}

}  // namespace
