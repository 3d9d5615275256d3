// Runs of the real viewer, headless, on a stand-in PC laid out as an installation leaves it: the
// program, its screen library and its message file in C:\PAGELOT, its configuration record and its
// TEMP directory beside them. Each run is checked by its exit status, what it printed, the trace of
// its screen commands and the PNG of its screen.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "tests/support/config_record.h"
#include "tests/support/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDisk = PAGELOT_DISK_DIR;
const fs::path kSamples = PAGELOT_SAMPLES_DIR;
const fs::path kScreens = fs::path(PAGELOT_SOURCE_DIR) / "resources" / "screens";

using testsupport::Slurp;

using testsupport::Write;

// The configuration record as the installer writes it.
std::string ConfigRecord(const std::string& version = "1.0a", int printer = 2, int port = 1,
                         const std::string& dir = "C:\\PAGELOT\\TEMP") {
    return testsupport::ConfigRecord(printer, port, dir, version);
}

struct ViewerRun {
    int status = -1;
    std::string out;    // standard output
    std::string err;    // standard error
    std::string trace;  // "command => reply" lines of the screen library
};

// A machine of its own for one test, with the viewer installed in C:\PAGELOT.
class ViewerMachine {
  public:
    explicit ViewerMachine(const std::vector<std::string>& machineLines = {}) {
        // The machine's clock runs ten times as fast, so that the pause after a failed start-up (two
        // seconds of the clock, for the message to be read) takes a fifth of a second.
        machine_.addIniLines("machine", {"clock = 10"});
        if (!machineLines.empty()) {
            machine_.addIniLines("machine", machineLines);
        }
        fs::create_directories(Dir() / "TEMP");
        fs::copy_file(kDisk / "PAGELOTD.EX_", Dir() / "PAGELOTD.EXE");
        for (const char* file : {"PAGELOTD.LBR", "PAGELOTD.MSG"}) {
            fs::copy_file(kDisk / file, Dir() / file);
        }
        Write(Dir() / "PAGELOTD.CFG", ConfigRecord());
    }

    fs::path Dir() const { return machine_.hostPath("C:\\PAGELOT"); }
    fs::path Root() const { return machine_.path(); }
    fs::path Capture() const { return Root() / "capture.png"; }
    // Boots the machine in the test's own process, for DOS calls of the test.
    void BootHere() const { machine_.setEnv(); }

    // Runs PAGELOTD from C:\PAGELOT with the key script, headless.
    ViewerRun Start(const std::vector<std::string>& keys, const std::vector<std::string>& args = {},
                    const std::map<std::string, std::string>& moreEnv = {}) const {
        const fs::path script = Root() / "keys.txt";
        const fs::path trace = Root() / "hs.log";
        std::string lines;
        for (const auto& k : keys) {
            lines += k + "\n";
        }
        Write(script, lines);
        fs::remove(trace);
        fs::remove(Capture());
        auto env = machine_.env();
        env["PAGELOT_HOST"] = "headless";
        env["PAGELOT_KEYS"] = script.string();
        env["PAGELOT_CAPTURE"] = Capture().string();
        env["PAGELOT_HSLOG"] = trace.string();
        env.insert(moreEnv.begin(), moreEnv.end());
        const testsupport::RunResult result = testsupport::RunProgram((Dir() / "PAGELOTD.EXE").string(), args,
                                                                      env, std::nullopt, 30, Dir().string());
        EXPECT_FALSE(result.timedOut) << "the viewer did not end";
        return {result.status, result.out, result.err, Slurp(trace)};
    }

  private:
    testsupport::TempMachine machine_;
};

// A PNG capture as 8-bit RGB rows.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
};

Picture ReadPng(const fs::path& path) {
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "cannot read " << path;
        return picture;
    }
    image.format = PNG_FORMAT_RGB;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        ADD_FAILURE() << "cannot decode " << path;
        picture.rgb.clear();
    }
    return picture;
}

// The commands of a trace, in order ("MODE,18", ...), without their end marks and replies.
std::vector<std::string> Commands(const std::string& trace) {
    std::vector<std::string> commands;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        std::string command = line.substr(0, line.find(" => "));
        if (command.size() >= 4 && command.compare(command.size() - 4, 4, "<01>") == 0) {
            command.resize(command.size() - 4);  // the end mark, as the trace shows it
        }
        commands.push_back(command);
    }
    return commands;
}

std::ptrdiff_t IndexOf(const std::vector<std::string>& commands, const std::string& prefix) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].rfind(prefix, 0) == 0) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

const char kMenuExitKeys[] = "EXIT, ESC=A,+++=A,---=A, PGU=A,PGD=A, CAR=A,CAL=A,CPU=A,CPD=A";

// A listing of every file below a folder, with its size, to see that nothing was written.
std::string Listing(const fs::path& folder) {
    std::string listing;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        listing +=
            e.path().string() + (e.is_regular_file() ? " " + std::to_string(e.file_size()) : "/") + "\n";
    }
    return listing;
}

struct FailureCase {
    const char* name;
    void (*prepare)(const ViewerMachine&);
    std::string printed;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailureTest, PrintsItsMessageWritesNothingAndEndsWithOne) {
    const FailureCase& c = GetParam();
    ViewerMachine machine;
    c.prepare(machine);
    const std::string before = Listing(machine.Dir());
    const auto started = std::chrono::steady_clock::now();
    ViewerRun run = machine.Start({});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(Listing(machine.Dir()), before) << "a failed start-up wrote to disk";
    // Two seconds of the machine's clock at ten times the host's: more than a tenth of a second.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100))
        << "the wait to read it";
    // The video mode is not touched before start-up reads it.
    EXPECT_EQ(IndexOf(Commands(run.trace), "MODE,"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartupFailureTest,
    ::testing::Values(
        FailureCase{"MissingTemp", [](const ViewerMachine& m) { fs::remove(m.Dir() / "TEMP"); },
                    "\nPagelot TEMPORARY directory not found - please re-install"},
        FailureCase{
            "ShortConfig",
            [](const ViewerMachine& m) { Write(m.Dir() / "PAGELOTD.CFG", ConfigRecord().substr(0, 292)); },
            "\nCan't retrieve CONFIG file - please RE-INSTALL!"},
        FailureCase{"MissingConfig", [](const ViewerMachine& m) { fs::remove(m.Dir() / "PAGELOTD.CFG"); },
                    "\nCan't retrieve CONFIG file - please RE-INSTALL!"},
        FailureCase{"ReadOnlyConfig",
                    [](const ViewerMachine& m) {
                        fs::permissions(
                            m.Dir() / "PAGELOTD.CFG",
                            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
                    },
                    "\nCan't retrieve CONFIG file - please RE-INSTALL!"},
        FailureCase{"ConfigOfAnotherVersion",
                    [](const ViewerMachine& m) { Write(m.Dir() / "PAGELOTD.CFG", ConfigRecord("1.0")); },
                    "\nCONFIG FILE does not have the correct version number - please RE-INSTALL"},
        FailureCase{"MissingLibrary", [](const ViewerMachine& m) { fs::remove(m.Dir() / "PAGELOTD.LBR"); },
                    "\n\tError finding Corvale file => C:\\PAGELOT\\PAGELOTD.LBR\n"},
        FailureCase{"MissingMessageFile",
                    [](const ViewerMachine& m) { fs::remove(m.Dir() / "PAGELOTD.MSG"); },
                    "\n\tError finding Corvale file => C:\\PAGELOT\\PAGELOTD.MSG\n"},
        FailureCase{"TemporaryDirectoryOfTheConfigMissing",
                    [](const ViewerMachine& m) {
                        Write(m.Dir() / "PAGELOTD.CFG", ConfigRecord("1.0a", 2, 1, "C:\\NOWHERE\\TEMP"));
                    },
                    "\n\tCould not create the swap file in C:\\NOWHERE\\TEMP. Please check that the disk is "
                    "not full or write-protected.\n"},
        FailureCase{"LibraryThatDoesNotOpen",
                    [](const ViewerMachine& m) { Write(m.Dir() / "PAGELOTD.LBR", "not a screen library"); },
                    "\n\t??? PAGELOTD.LBR\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& p) { return std::string(p.param.name); });

// The five buffers of start-up come from the far heap in this order (the program directory, the
// document path, the last directory, the scratch buffer, the temporary directory); a heap too small
// for the next one stops start-up with that buffer's message. (The program directory's few bytes
// always fit: the heap is never smaller than two paragraphs.)
struct MemoryCase {
    const char* name;
    const char* farHeapBytes;
    const char* printed;
};

void PrintTo(const MemoryCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupMemoryTest : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(StartupMemoryTest, BufferThatCannotBeHadStopsStartUp) {
    ViewerMachine machine;
    ViewerRun run = machine.Start({}, {}, {{"PAGELOT_FARHEAP", GetParam().farHeapBytes}});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, GetParam().printed);
}

INSTANTIATE_TEST_SUITE_P(
    Memory, StartupMemoryTest,
    ::testing::Values(MemoryCase{"DocumentPath", "100", "\n\tError getting file name memory\n"},
                      MemoryCase{"LastDirectory", "250", "\n\tError getting directory name memory\n"},
                      MemoryCase{"Scratch", "500", "\n\tError getting scratch buf memory\n"},
                      MemoryCase{"TemporaryDirectory", "720",
                                 "\n\tError getting temp directory name memory\n"}),
    [](const ::testing::TestParamInfo<MemoryCase>& p) { return std::string(p.param.name); });

TEST(ViewerStartup, OnEga) {
    ViewerMachine machine({"video = EGA"});
    ViewerRun run = machine.Start({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\n\tVideo monitor must be a VGA or SUPER VGA to run CORVALE\n");
}

TEST(ViewerStartup, OnDos2) {
    ViewerMachine machine({"dos = 2.11"});
    ViewerRun run = machine.Start({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\n\tYou must have DOS version 3 or above to run CORVALE\n");
}

TEST(ViewerStartup, WithoutADocumentFileOpenComesFirst) {
    ViewerMachine machine;
    ViewerRun run = machine.Start({"key ESC", "snap " + (machine.Root() / "menu.png").string()});
    EXPECT_EQ(run.status, 99) << "the script ends while the menu waits";
    EXPECT_EQ(run.out, "");
    const auto commands = Commands(run.trace);
    // Start-up in its order, then File Open (its dialog; Escape leaves it) before any menu input.
    const std::vector<std::string> order = {"OPTION,INITIAL",
                                            "MOUSE",
                                            "OPTION,DIRECTORY,SCREEN,C:\\PAGELOT\\TEMP",
                                            "LIBRARY,DISK,C:\\PAGELOT\\PAGELOTD.LBR/RC",
                                            "HSMENU,NAME,C:\\PAGELOT\\MAIN.MNU/RC",
                                            "MODE",
                                            "MODE,18",
                                            "USE,BKGROUND.AID/RC",
                                            "OPTION,COLOR,M=240",
                                            "MESSAGE,",
                                            "USE,OPENFILE.AID/RC",
                                            kMenuExitKeys};
    std::ptrdiff_t last = -1;
    for (const auto& command : order) {
        std::ptrdiff_t at = -1;
        for (std::size_t i = static_cast<std::size_t>(last + 1); i < commands.size(); ++i) {
            if (commands[i] == command) {
                at = static_cast<std::ptrdiff_t>(i);
                break;
            }
        }
        EXPECT_GT(at, last) << command << " missing or out of order in\n" << run.trace;
        if (at > last) {
            last = at;
        }
    }
    // The greyed items: file group and view group sent after the background, before the menu.
    for (const char* item : {"HSMENU,SELECT,-,FS", "HSMENU,SELECT,-,FC", "HSMENU,SELECT,-,FP",
                             "HSMENU,SELECT,-,VA", "HSMENU,SELECT,-,VG"}) {
        EXPECT_GE(IndexOf(commands, item), 0) << item;
    }
    // The menu waits for input: that is where the script ended.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.back(), kMenuExitKeys);
    // In the picture of the File menu, the greyed items are drawn without black: Close (text row 4),
    // Save As (5) and Print (7), while Printer Setup (8) and Exit (10) are black on grey.
    const Picture menu = ReadPng(machine.Root() / "menu.png");
    ASSERT_EQ(menu.rgb.size(), 640u * 480u * 3u);
    auto blackInRow = [&](int textRow) {
        int black = 0;
        for (int y = (textRow - 1) * 16; y < textRow * 16; ++y) {
            for (int x = 16; x < 150; ++x) {
                const unsigned char* p = &menu.rgb[(static_cast<std::size_t>(y) * 640 + x) * 3];
                black += (p[0] == 0 && p[1] == 0 && p[2] == 0) ? 1 : 0;
            }
        }
        return black;
    };
    for (int greyed : {4, 5, 7}) {
        EXPECT_EQ(blackInRow(greyed), 0) << "text row " << greyed;
    }
    for (int enabled : {8, 10}) {
        EXPECT_GT(blackInRow(enabled), 20) << "text row " << enabled;
    }
}

TEST(ViewerStartup, DocumentThatDoesNotExistStillStartsTheViewer) {
    ViewerMachine machine;
    ViewerRun run = machine.Start({"key RET", "key ESC"}, {"NOSUCH.PGL"});
    EXPECT_EQ(run.status, 99) << "the viewer runs on until the script is used up";
    EXPECT_EQ(run.out, "");
    const auto commands = Commands(run.trace);
    // Start-up went through (the full path was taken against the current directory C:\PAGELOT),
    // the view window tried the document before any menu input and said why it could not open it.
    EXPECT_GE(IndexOf(commands, "MODE,18"), 0);
    const auto view = IndexOf(commands, "EXIT, ESC=A,+++=A,---=A,UPA=A");
    const auto report = IndexOf(commands, "OPEN,KDXERROR.AID");
    const auto open = IndexOf(commands, "USE,OPENFILE.AID/RC");  // File Open
    const auto menu = IndexOf(commands, kMenuExitKeys);
    EXPECT_GE(view, 0) << run.trace;
    EXPECT_GT(report, view) << "the failed open is reported";
    EXPECT_NE(run.trace.find("C:\\PAGELOT\\NOSUCH.PGL"), std::string::npos) << run.trace;
    EXPECT_GT(open, report) << "File Open follows a document that did not open";
    EXPECT_GT(menu, open);
}

TEST(ViewerStartup, ReportNamingALongPathIsShownWhole) {
    ViewerMachine machine;
    std::string path = "C:\\DOCS";
    for (int i = 1; i <= 10; ++i) {
        path += "\\DIRNAME" + std::to_string(i);
    }
    path += "\\BROKEN.PGL";
    ASSERT_EQ(path.size(), 109u);
    std::string host = path.substr(3);
    std::replace(host.begin(), host.end(), '\\', '/');
    Write(machine.Dir().parent_path() / host, Slurp(kSamples / "letter.pgl").substr(0, 2000));
    ViewerRun run = machine.Start({"key RET"}, {path});
    // The error dialog's lines, put together again, are the whole report: a line cut at a blank
    // goes on after it, one cut after a backslash at once.
    const auto commands = Commands(run.trace);
    const auto dialog = IndexOf(commands, "OPEN,KDXERROR.AID");
    ASSERT_GE(dialog, 0) << run.trace;
    std::string shown;
    for (std::size_t i = static_cast<std::size_t>(dialog) + 1;
         i < commands.size() && commands[i] != "SCREEN,INPUT"; ++i) {
        const std::size_t equals = commands[i].find('=');
        if (commands[i].rfind("DISPLAY,ERROR_TXT,", 0) == 0 && equals != std::string::npos) {
            if (!shown.empty() && shown.back() != '\\') {
                shown += ' ';
            }
            shown += commands[i].substr(equals + 1);
        }
    }
    EXPECT_EQ(shown, "The document " + path + " could not be read. It may be damaged or cut short.");
}

TEST(ViewerStartup, DocumentNameTooLongForTheViewerIsRefused) {
    ViewerMachine machine;
    const std::string name = "C:\\" + std::string(60, 'A') + "\\" + std::string(70, 'B') + ".PGL";
    const std::string before = Listing(machine.Dir());
    ViewerRun run = machine.Start({}, {name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\n\tDocument name too long => " + name + "\n");
    EXPECT_EQ(Listing(machine.Dir()), before) << "the swap file is removed again";
}

// The exit question, reached from the menu bar's Exit title, answered with its Yes button.
TEST(ViewerExit, AnsweredYesEndsWithZeroAndPutsBackTheStartMode) {
    ViewerMachine machine;
    const std::string configBefore = Slurp(machine.Dir() / "PAGELOTD.CFG");
    ViewerRun run =
        machine.Start({"key ESC", "key ALT-X", "snap " + (machine.Root() / "exit.png").string(), "key RET"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const auto commands = Commands(run.trace);
    const auto question = IndexOf(commands, "OPEN, EXIT.AID/RC");
    ASSERT_GE(question, 0) << run.trace;
    EXPECT_EQ(commands[static_cast<std::size_t>(question) - 1], "EXIT,RET=A");
    // The mode found at start (3) is the last thing set.
    EXPECT_EQ(commands.back(), "MODE,3");
    // The swap file is gone, the configuration untouched.
    EXPECT_TRUE(fs::is_empty(machine.Dir() / "TEMP"));
    EXPECT_EQ(Slurp(machine.Dir() / "PAGELOTD.CFG"), configBefore);
    EXPECT_TRUE(fs::exists(machine.Root() / "exit.png"));
}

TEST(ViewerExit, FromTheFileMenu) {
    ViewerMachine machine;
    ViewerRun run = machine.Start({"key ESC", "key ALT-F", "text x", "key RET"});
    EXPECT_EQ(run.status, 0) << run.err << run.trace;
    const auto commands = Commands(run.trace);
    EXPECT_GE(IndexOf(commands, "OPEN, EXIT.AID/RC"), 0);
    EXPECT_EQ(commands.back(), "MODE,3");
}

TEST(ViewerExit, AnsweredOtherwiseGoesBackToTheMenu) {
    ViewerMachine machine;
    const fs::path before = machine.Root() / "before.png";
    const fs::path after = machine.Root() / "after.png";
    ViewerRun run = machine.Start(
        {"key ESC", "snap " + before.string(), "key ALT-X", "key ESC", "snap " + after.string()});
    EXPECT_EQ(run.status, 99) << "the script ends in the menu again";
    const auto commands = Commands(run.trace);
    const auto question = IndexOf(commands, "OPEN, EXIT.AID/RC");
    ASSERT_GE(question, 0) << run.trace;
    ASSERT_LT(static_cast<std::size_t>(question) + 2, commands.size());
    EXPECT_EQ(commands[static_cast<std::size_t>(question) + 1], "SCREEN,INPUT");
    EXPECT_EQ(commands[static_cast<std::size_t>(question) + 2], "CLOSE");
    EXPECT_EQ(IndexOf(commands, "MODE,3"), -1) << "no shutdown";
    EXPECT_EQ(commands.back(), kMenuExitKeys);
    // Where the question was, the screen is as it was before it. (The menu bar itself now marks the
    // Exit title, and the File menu was open in the first picture: those parts are left out.)
    const Picture was = ReadPng(before);
    const Picture is = ReadPng(after);
    ASSERT_EQ(was.rgb.size(), 640u * 480u * 3u);
    ASSERT_EQ(is.rgb.size(), was.rgb.size());
    int differing = 0;
    for (int y = 16; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (x < 240 && y < 190) {
                continue;
            }
            const std::size_t at = (static_cast<std::size_t>(y) * 640 + x) * 3;
            differing += (std::memcmp(&was.rgb[at], &is.rgb[at], 3) != 0) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(ViewerExit, FromTheViewWindowPutsTheViewBackOrLeavesCleanly) {
    ViewerMachine machine;
    fs::create_directories(machine.Dir().parent_path() / "DOCS");
    fs::copy_file(kSamples / "letter.pgl", machine.Dir().parent_path() / "DOCS" / "LETTER.PGL");
    const fs::path view = machine.Root() / "view.png";
    const fs::path question = machine.Root() / "question.png";
    const fs::path back = machine.Root() / "back.png";
    // Alt+X in the view asks the Exit question at once (Exit is a title of one command); Esc answers
    // No, Enter on the first button Yes.
    ViewerRun run = machine.Start({"snap " + view.string(), "key ALT-X", "snap " + question.string(),
                                   "key ESC", "snap " + back.string(), "key ALT-X", "key RET"},
                                  {"C:\\DOCS\\LETTER.PGL"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    const auto commands = Commands(run.trace);
    // The view screen is saved before the question, which takes its place, and put back after No.
    const auto save = IndexOf(commands, "SAVE,C:\\PAGELOT\\TEMP\\12345-01.tmp");
    ASSERT_GE(save, 0) << run.trace;
    EXPECT_EQ(commands[static_cast<std::size_t>(save) + 1], "USE, EXIT.AID/RC");
    EXPECT_GE(IndexOf(commands, "RESTORE,C:\\PAGELOT\\TEMP\\12345-01.tmp"), save);
    EXPECT_EQ(IndexOf(commands, "OPEN, EXIT.AID/RC"), -1);
    EXPECT_EQ(commands.back(), "MODE,3");
    // Back in the view after No, the screen is the view as it was.
    EXPECT_TRUE(Slurp(view) == Slurp(back)) << "the view screen was not put back as it was";
    EXPECT_TRUE(Slurp(view) != Slurp(question));
    // Neither the saved screen nor the swap file stays behind.
    EXPECT_TRUE(fs::is_empty(machine.Dir() / "TEMP"));
}

// Two viewers on one machine share its temporary directory. The first holds the claim to the fixed
// names of the screen images (here the test holds it, as a running viewer does, and has an image
// saved); a second viewer saves and puts back its own screen under names of its own and leaves the
// first's image alone.
TEST(ViewerExit, ASecondViewerKeepsItsScreenImageApart) {
    ViewerMachine machine;
    fs::create_directories(machine.Dir().parent_path() / "DOCS");
    fs::copy_file(kSamples / "letter.pgl", machine.Dir().parent_path() / "DOCS" / "LETTER.PGL");
    const fs::path temp = machine.Dir() / "TEMP";
    Write(temp / "12345-00.tmp", "");
    Write(temp / "12345-01.tmp", "the first viewer's screen");
    machine.BootHere();
    dos::Handle claim = 0;
    ASSERT_EQ(dos::Open("C:\\PAGELOT\\TEMP\\12345-00.tmp", dos::kAccessRead | dos::kShareDenyAll, &claim),
              dos::kOk);

    const fs::path view = machine.Root() / "view.png";
    const fs::path back = machine.Root() / "back.png";
    ViewerRun run = machine.Start(
        {"snap " + view.string(), "key ALT-X", "key ESC", "snap " + back.string(), "key ALT-X", "key RET"},
        {"C:\\DOCS\\LETTER.PGL"});
    dos::Close(claim);
    EXPECT_EQ(run.status, 0) << run.err;
    const auto commands = Commands(run.trace);
    EXPECT_EQ(IndexOf(commands, "SAVE,C:\\PAGELOT\\TEMP\\12345-01.tmp"), -1);
    const auto save = std::find_if(commands.begin(), commands.end(), [](const std::string& c) {
        return c.rfind("SAVE,C:\\PAGELOT\\TEMP\\", 0) == 0;
    });
    ASSERT_NE(save, commands.end()) << run.trace;
    const std::string own = save->substr(5);
    EXPECT_NE(own.find(".S01"), std::string::npos) << own;
    EXPECT_GE(IndexOf(commands, "RESTORE," + own), 0) << run.trace;
    EXPECT_TRUE(Slurp(view) == Slurp(back)) << "the second viewer did not get its own screen back";
    // The first's image and claim stay; nothing of the second's is left.
    EXPECT_EQ(Slurp(temp / "12345-01.tmp"), "the first viewer's screen");
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temp)) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"12345-00.tmp", "12345-01.tmp"}));
}

// A run that ends without the Exit command (its key script used up, as when its window is closed:
// the host then ends it through exit()) leaves neither the swap file nor a saved screen image behind.
struct EndCase {
    const char* name;
    std::vector<std::string> keys;
    bool screenSaved;  // the view's screen image was saved to the temporary directory
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class RunEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(RunEndTest, LeavesTheTemporaryDirectoryEmpty) {
    ViewerMachine machine;
    fs::create_directories(machine.Dir().parent_path() / "DOCS");
    fs::copy_file(kSamples / "letter.pgl", machine.Dir().parent_path() / "DOCS" / "LETTER.PGL");
    ViewerRun run = machine.Start(GetParam().keys, {"C:\\DOCS\\LETTER.PGL"});
    EXPECT_EQ(run.status, 99) << run.err;
    EXPECT_EQ(IndexOf(Commands(run.trace), "SAVE,C:\\PAGELOT\\TEMP\\12345-01.tmp") >= 0,
              GetParam().screenSaved);
    EXPECT_TRUE(fs::is_empty(machine.Dir() / "TEMP")) << Listing(machine.Dir() / "TEMP");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunEndTest,
    ::testing::Values(EndCase{"WhileTheDocumentIsShown", {}, false},
                      // The exit question is over the view, whose screen image is saved meanwhile.
                      EndCase{"WhileADialogIsOverTheView", {"key ALT-X"}, true}),
    [](const ::testing::TestParamInfo<EndCase>& p) { return std::string(p.param.name); });

// A screen library that lacks one of the viewer's parts: its screens are compiled from the viewer's
// sources without one of them.
void CompileLibraryWithout(const ViewerMachine& machine, const std::string& leftOut) {
    std::vector<std::string> args = {"-o", (machine.Dir() / "PAGELOTD.LBR").string(),
                                     (kScreens / "icons.scr").string()};
    for (const char* source : {"main.scr", "menu.scr", "messages.scr", "scrollbars.scr"}) {
        if (source != leftOut) {
            args.push_back((kScreens / "viewer" / source).string());
        }
    }
    const auto result = testsupport::RunProgram(PAGELOT_HSCOMP, args);
    ASSERT_EQ(result.status, 0) << result.err;
}

struct ReportCase {
    const char* name;
    const char* leftOut;  // screen source left out of the library
    const char* text;     // the start of the report's text
    bool modeWasRead;     // the start mode was read before the failure, and is put back (and the
                          // graphics mode was up: the report is a dialog; before, it is printed)
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

class StartupReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(StartupReportTest, ScreenThatDoesNotOpenIsReportedWhereItCanBeRead) {
    const ReportCase& c = GetParam();
    ViewerMachine machine;
    CompileLibraryWithout(machine, c.leftOut);
    const fs::path report = machine.Root() / "report.png";
    ViewerRun run = machine.Start({"snap " + report.string(), "key RET"});
    EXPECT_EQ(run.status, 1) << run.err;
    const auto commands = Commands(run.trace);
    const auto dialog = IndexOf(commands, "OPEN,KDXERROR.AID");
    if (c.modeWasRead) {
        // In graphics mode the dialog shows the text.
        EXPECT_EQ(run.out, "");
        ASSERT_GE(dialog, 0) << run.trace;
        EXPECT_EQ(commands[static_cast<std::size_t>(dialog) + 1], "SCREEN,XVAR,ERROR_TXT");
        EXPECT_EQ(IndexOf(commands, std::string("DISPLAY,ERROR_TXT,1=") + c.text), dialog + 2) << run.trace;
        EXPECT_TRUE(fs::exists(report));
    } else {
        // The menu file is loaded while the screen is still in text mode, where the library would
        // show nothing: the report is printed like the other start-up messages.
        EXPECT_EQ(run.out.rfind(std::string("\n\t") + c.text, 0), 0u) << run.out;
        EXPECT_EQ(dialog, -1) << run.trace;
        EXPECT_FALSE(fs::exists(report));
    }
    EXPECT_EQ(IndexOf(commands, "MODE,3") >= 0, c.modeWasRead);
    EXPECT_TRUE(fs::is_empty(machine.Dir() / "TEMP")) << "the swap file is removed";
}

INSTANTIATE_TEST_SUITE_P(
    Reports, StartupReportTest,
    ::testing::Values(ReportCase{"MenuFile", "menu.scr", "Could not show MAIN.MNU (screen", false},
                      ReportCase{"Background", "main.scr", "Could not show BKGROUND.AID", true}),
    [](const ::testing::TestParamInfo<ReportCase>& p) { return std::string(p.param.name); });

}  // namespace
