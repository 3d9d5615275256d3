// Save As copying from the open document's handle: a drive that stops answering in the middle of
// the copy is reported once, by the critical-error handler, and the source keeps its position. The
// help text: lines split to fit the window, control characters shown as blanks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxdlg.h"
#include "src/viewer/kdxfdlg.h"
#include "src/viewer/viewer.h"
#include "tests/support/machine_fixture.h"
#include "tests/support/fake_hscall.h"

namespace {

namespace fs = std::filesystem;

TEST(SaveDocumentAs, DriveThatStopsAnsweringIsReportedOnceAndTheSourceStays) {
    testsupport::TempMachine machine;
    const std::string small = machine.path() + "/small";
    fs::create_directories(small);
    machine.addDrive('E', small);
    const std::string source(20000, 'k');
    std::ofstream(machine.hostPath("C:\\DOC.PGL"), std::ios::binary) << source;
    machine.setEnv();

    std::vector<int> reported;
    KDXSTS_SetReportHook(
        [](const KDXSTS_REPORT* r, void* list) {
            static_cast<std::vector<int>*>(list)->push_back(KDXSTS_MessageNumber(r->code));
        },
        &reported);
    const auto oldHandler = dos::SetCriticalErrorHandler(FileDialogHardError);
    fake_hs::Reset();
    int polls = 0;
    fake_hs::reply = [&](const std::string& command) {
        if (command.rfind("SCREEN,INPUT/PARALLEL", 0) == 0) {
            if (++polls == 3) {
                dos::SetDriveReady('E', false);  // the disk is taken out after two blocks
            }
            return fake_hs::Key("*N*");
        }
        return fake_hs::Value('A', "");
    };

    tagKdxDocument doc{};
    ASSERT_EQ(dos::Open("C:\\DOC.PGL", dos::kAccessRead | dos::kShareDenyWrite, &doc.file.hFile), dos::kOk);
    std::uint32_t at = 0;
    ASSERT_EQ(dos::Seek(doc.file.hFile, 1234, dos::kSeekSet, &at), dos::kOk);
    g_iCommand = kCmdSaveAsCopy;
    EXPECT_EQ(SaveDocumentAs("E:\\COPY.PGL", &doc, "C:\\DOC.PGL"), 0);
    EXPECT_EQ(g_bSaveDriveError, 1);
    // Message 80 for the write, and again for the removal of the partial copy while the drive is
    // still out; no write-error report beside them.
    EXPECT_EQ(reported, (std::vector<int>{80, 80}));
    ASSERT_EQ(dos::Seek(doc.file.hFile, 0, dos::kSeekCurrent, &at), dos::kOk);
    EXPECT_EQ(at, 1234u) << "the source's position is put back";
    EXPECT_FALSE(fs::exists(small + "/COPY.PGL"));

    // With the disk back, a copy is complete and the same as its source.
    dos::SetDriveReady('E', true);
    for (const auto& entry : fs::directory_iterator(small)) {
        fs::remove(entry.path());
    }
    polls = -1000;
    reported.clear();
    EXPECT_EQ(SaveDocumentAs("E:\\COPY.PGL", &doc, "C:\\DOC.PGL"), 1);
    EXPECT_TRUE(reported.empty());
    std::ifstream in(small + "/COPY.PGL", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), source);
    EXPECT_FALSE(fake_hs::CommandsStartingWith("DISPLAY,PERCENT=100").empty());
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(small)) {
        left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"COPY.PGL"});

    dos::Close(doc.file.hFile);
    g_iCommand = 0;
    g_bSaveDriveError = 0;
    dos::SetCriticalErrorHandler(oldHandler);
    KDXSTS_SetReportHook(nullptr, nullptr);
}

// Replacing a file by Save As: the complete copy takes the place of the file the chosen name
// stands for, under that file's own host name, and no other file is touched. Aliases number the long
// names of a folder in order, so a file that went first would hand its alias on to the next one.
struct ReplaceCase {
    const char* target;                  // the DOS name chosen
    std::vector<std::string> hostNames;  // the folder before, each holding its own name
    const char* replaced;                // the host file that gets the copy
};

void PrintTo(const ReplaceCase& c, std::ostream* os) {
    *os << c.target;
}

class SaveDocumentAsReplace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(SaveDocumentAsReplace, CopyTakesTheTargetsOwnHostNameAndTouchesNothingElse) {
    const ReplaceCase& c = GetParam();
    testsupport::TempMachine machine;
    const std::string docs = machine.hostPath("C:\\DOCS");
    fs::create_directories(docs);
    for (const std::string& name : c.hostNames) {
        std::ofstream(docs + "/" + name, std::ios::binary) << name;
    }
    const std::string source(5000, 's');
    std::ofstream(machine.hostPath("C:\\LETTER.PGL"), std::ios::binary) << source;
    machine.setEnv();
    std::vector<int> reported;
    KDXSTS_SetReportHook(
        [](const KDXSTS_REPORT* r, void* list) {
            static_cast<std::vector<int>*>(list)->push_back(KDXSTS_MessageNumber(r->code));
        },
        &reported);
    fake_hs::Reset();
    fake_hs::reply = [](const std::string& command) {
        return command.rfind("SCREEN,INPUT/PARALLEL", 0) == 0 ? fake_hs::Key("*N*") : fake_hs::Value('A', "");
    };
    tagKdxDocument doc{};
    ASSERT_EQ(dos::Open("C:\\LETTER.PGL", dos::kAccessRead | dos::kShareDenyWrite, &doc.file.hFile),
              dos::kOk);

    EXPECT_EQ(SaveDocumentAs(c.target, &doc, "C:\\LETTER.PGL"), 1) << c.target;
    EXPECT_TRUE(reported.empty()) << c.target << ": " << reported.size() << " reports";
    std::vector<std::string> listing;
    for (const auto& entry : fs::directory_iterator(docs)) {
        listing.push_back(entry.path().filename().string());
    }
    std::sort(listing.begin(), listing.end());
    std::vector<std::string> expected = c.hostNames;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing, expected) << c.target << ": the folder keeps its names, no work file is left";
    for (const std::string& name : c.hostNames) {
        std::ifstream in(docs + "/" + name, std::ios::binary);
        const std::string now(std::istreambuf_iterator<char>(in), {});
        EXPECT_TRUE(now == (name == c.replaced ? source : name))
            << c.target << ": " << name << " holds " << now.size() << " bytes";
    }

    dos::Close(doc.file.hFile);
    KDXSTS_SetReportHook(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Names, SaveDocumentAsReplace,
    ::testing::Values(
        ReplaceCase{"C:\\DOCS\\INVOIC~1.PGL", {"Invoice April 2024.pgl", "Invoice March 2024.pgl"},
                    "Invoice April 2024.pgl"},
        ReplaceCase{"C:\\DOCS\\INVOIC~2.PGL", {"Invoice April 2024.pgl", "Invoice March 2024.pgl"},
                    "Invoice March 2024.pgl"},
        ReplaceCase{"C:\\DOCS\\SCAN-0~1.PGL", {"scan-0001.PGL", "OTHER.PGL"}, "scan-0001.PGL"},
        ReplaceCase{"C:\\DOCS\\OLD.PGL", {"old.pgl", "NEW.PGL"}, "old.pgl"}));

// The help viewer over a message file of its own; the window has 4 lines and Escape ends it at once.
TEST(ShowHelp, LongLinesAreSplitAndControlCharactersShowAsBlanks) {
    testsupport::TempMachine machine;
    const std::string longWords =
        "These words run on and on past the sixty-five characters of the window line";
    const std::string noBlank(70, 'x');
    std::ofstream(machine.hostPath("C:\\HELP.MSG"), std::ios::binary)
        << "[Messages]\r\nMessage1=one\r\n[Help]\r\nFirst\tline\r\n"
        << longWords << "\r\n"
        << noBlank << "\r\nLast\r\n";
    machine.setEnv();
    std::snprintf(g_IniFileName, sizeof g_IniFileName, "%s", "C:\\HELP.MSG");
    fake_hs::Reset();
    fake_hs::reply = [](const std::string& command) {
        if (command == "SCREEN,XVAR,HELP_TEXT") {
            return fake_hs::Value('E', "4");
        }
        if (command.rfind("SCREEN,INPUT", 0) == 0) {
            return fake_hs::Key("ESC");
        }
        return fake_hs::Value('A', "");
    };
    ShowHelp();
    const std::vector<std::string> expected = {
        "DISPLAY,HELP_TEXT,1=First line",
        "DISPLAY,HELP_TEXT,2=These words run on and on past the sixty-five characters of the ",
        "DISPLAY,HELP_TEXT,3=window line",
        "DISPLAY,HELP_TEXT,4=" + std::string(64, 'x'),
    };
    EXPECT_EQ(fake_hs::CommandsStartingWith("DISPLAY,HELP_TEXT,"), expected);
    g_IniFileName[0] = '\0';
}

// Print to File: the chooser opens its own window over the print dialog, lists every file, refuses
// the viewer's own files, asks before an existing file is replaced (the report hook answers No) and
// closes its window at the end.
TEST(FileDialog, PrintToFileRefusesOwnFilesAndAsksBeforeReplacing) {
    testsupport::TempMachine machine;
    fs::create_directories(machine.hostPath("C:\\PAGELOT"));
    std::ofstream(machine.hostPath("C:\\PAGELOT\\PAGELOTD.CFG")) << "cfg";
    std::ofstream(machine.hostPath("C:\\OLD.PRN")) << "old";
    machine.setEnv();
    std::vector<char> progDir(kPathBytes), docPath(kPathBytes), lastDir(kPathBytes, '\0');
    std::snprintf(progDir.data(), progDir.size(), "%s", "C:\\PAGELOT");
    lastDir[0] = ' ';
    g_lpProgDir = progDir.data();
    g_lpDocPath = docPath.data();
    g_lpLastDir = lastDir.data();

    std::vector<KDXSTATUS> reported;
    KDXSTS_SetReportHook([](const KDXSTS_REPORT* r,
                            void* list) { static_cast<std::vector<KDXSTATUS>*>(list)->push_back(r->code); },
                         &reported);
    std::vector<std::string> typed = {"C:\\PAGELOT\\pagelotd.cfg", "C:\\OLD.PRN", "C:\\NEW.PRN"};
    std::size_t next = 0;
    std::string field = "*.*";
    fake_hs::Reset();
    fake_hs::reply = [&](const std::string& command) {
        if (command == "SCREEN,INPUT/CONTROL/RC") {
            field = next < typed.size() ? typed[next++] : "";  // typed, then Enter
            return fake_hs::Key("RET", "FILEPATH");
        }
        if (command == "SCREEN,CURRENT") {
            return fake_hs::Value('C', "FILEPATH   0");
        }
        if (command == "SCREEN,RECOVER,FILEPATH") {
            return fake_hs::Value('A', field);
        }
        if (command.rfind("SCREEN,XVAR,", 0) == 0 || command.rfind("SCREEN,RECOVER,", 0) == 0) {
            return fake_hs::Value('E', "1");
        }
        if (command.rfind("SCREEN,COORD,", 0) == 0) {
            return fake_hs::Value('A', "12,28");
        }
        return fake_hs::Value('A', "");
    };
    char result[264] = "";
    ASSERT_EQ(FileDialog(result, "Print to File", kFdPrintFile), 1);
    EXPECT_STREQ(result, "C:\\NEW.PRN");
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(KDXSTS_MessageNumber(reported[0]), 99);
    EXPECT_EQ(KDXSTS_MessageNumber(reported[1]), 86);
    EXPECT_FALSE(fake_hs::CommandsStartingWith("OPEN,OPENFILE.AID/RC").empty());
    EXPECT_FALSE(fake_hs::CommandsStartingWith("DISPLAY,FILEPATH=*.*").empty());
    EXPECT_FALSE(fake_hs::CommandsStartingWith("DISPLAY,MENU_TITLE=Print to File").empty());
    EXPECT_EQ(fake_hs::commands.back(), "CLOSE");
    EXPECT_EQ(std::string(g_lpLastDir), "C:\\");

    KDXSTS_SetReportHook(nullptr, nullptr);
    g_lpProgDir = g_lpDocPath = g_lpLastDir = nullptr;
}


// Typed names in the chooser, each given with RET (or TAB) out of the path field, then Escape: a
// name without a wildcard that names nothing is no pattern (message 89, the filter and the lists
// stay); a name with a trailing backslash must be a folder that exists, in Open and in Save As.
struct TypedCase {
    std::int16_t mode;
    std::vector<std::pair<std::string, std::string>> steps;  // key, text in the path field
    std::vector<int> messages;
    std::string chosen;  // the result, "" when the dialog was left by Escape
};

void PrintTo(const TypedCase& c, std::ostream* os) {
    *os << (c.mode == kFdOpen ? "Open" : "Save As");
    for (const auto& [key, text] : c.steps) {
        *os << " " << key << " " << text;
    }
}

class TypedNames : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedNames, PlainNamesAreNoPatternsAndFoldersMustExist) {
    const TypedCase& c = GetParam();
    testsupport::TempMachine machine;
    fs::create_directories(machine.hostPath("C:\\DOCS"));
    std::ofstream(machine.hostPath("C:\\DOCS\\LETTER.PGL")) << "letter";
    machine.setEnv();
    std::vector<char> progDir(kPathBytes), docPath(kPathBytes), lastDir(kPathBytes, '\0');
    std::snprintf(progDir.data(), progDir.size(), "%s", "C:\\PAGELOT");
    std::snprintf(lastDir.data(), lastDir.size(), "%s", "C:\\DOCS\\");
    g_lpProgDir = progDir.data();
    g_lpDocPath = docPath.data();
    g_lpLastDir = lastDir.data();
    std::vector<int> reported;
    KDXSTS_SetReportHook(
        [](const KDXSTS_REPORT* r, void* list) {
            static_cast<std::vector<int>*>(list)->push_back(KDXSTS_MessageNumber(r->code));
        },
        &reported);
    std::size_t next = 0;
    std::string field;
    std::string key;
    fake_hs::Reset();
    fake_hs::reply = [&](const std::string& command) {
        if (command == "SCREEN,INPUT/CONTROL/RC") {
            if (next == c.steps.size()) {
                return fake_hs::Key("ESC");
            }
            std::tie(key, field) = c.steps[next++];
            return fake_hs::Key(key == "TAB" ? "*A*" : key, "FILEPATH");
        }
        if (command == "SCREEN,CURRENT") {
            return fake_hs::Value('C', "FILEPATH   0");
        }
        if (command == "SCREEN,NEXT") {
            return fake_hs::Value('C', "DIR_NAME   0");
        }
        if (command == "SCREEN,EXITKEY") {
            return fake_hs::Key(key);
        }
        if (command == "SCREEN,RECOVER,FILEPATH") {
            return fake_hs::Value('A', field);
        }
        if (command.rfind("SCREEN,XVAR,", 0) == 0 || command.rfind("SCREEN,RECOVER,", 0) == 0) {
            return fake_hs::Value('E', "1");
        }
        if (command.rfind("SCREEN,COORD,", 0) == 0) {
            return fake_hs::Value('A', "12,28");
        }
        return fake_hs::Value('A', "");
    };
    char result[264] = "";
    const std::int16_t chosen = FileDialog(result, "  Open File  ", c.mode);
    EXPECT_EQ(reported, c.messages);
    EXPECT_EQ(chosen == 1 ? std::string(result) : "", c.chosen);
    for (const std::string& shown : fake_hs::CommandsStartingWith("DISPLAY,CUR_PATH=")) {
        EXPECT_EQ(shown, "DISPLAY,CUR_PATH=C:\\DOCS\\*.PGL") << "the filter and the folder stay";
    }
    EXPECT_FALSE(fs::exists(machine.hostPath("C:\\NOSUCH")));

    KDXSTS_SetReportHook(nullptr, nullptr);
    g_lpProgDir = g_lpDocPath = g_lpLastDir = nullptr;
}

INSTANTIATE_TEST_SUITE_P(
    FileDialog, TypedNames,
    ::testing::Values(TypedCase{kFdOpen, {{"RET", "NOSUCH"}}, {89}, ""},
                      TypedCase{kFdOpen, {{"TAB", "NEW.PGL"}}, {89}, ""},
                      TypedCase{kFdOpen, {{"RET", "NOSUCH\\"}}, {89}, ""},
                      TypedCase{kFdOpen, {{"TAB", "C:\\NOSUCH\\"}}, {89}, ""},
                      TypedCase{kFdOpen, {{"RET", "LETTER.PGL"}}, {}, "C:\\DOCS\\LETTER.PGL"},
                      TypedCase{kFdSaveAs, {{"RET", "NOSUCH\\"}}, {89}, ""},
                      TypedCase{kFdSaveAs, {{"RET", "C:\\NOSUCH\\"}}, {89}, ""},
                      TypedCase{kFdSaveAs, {{"OKK", "NOSUCH\\"}}, {89}, ""},
                      TypedCase{kFdSaveAs, {{"TAB", "NEW.PGL"}, {"RET", "NEW.PGL"}}, {}, "C:\\DOCS\\NEW.PGL"}));
}  // namespace
