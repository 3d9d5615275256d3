// Printing with the real viewer, headless, on a stand-in PC laid out as an installation leaves it:
// Print from the menu (a page range, copies and collation) to LPT1 mapped to a file, Print to File
// through the file chooser, Printer Setup kept in PAGELOTD.CFG, the printer's status dialogs through
// the scripted port status, and ESC while printing. What the viewer prints is compared with what
// `pagelot print` makes of the same pages, byte for byte.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host/png_read.h"
#include "tests/support/config_record.h"
#include "tests/support/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDisk = PAGELOT_DISK_DIR;
const fs::path kSamples = PAGELOT_SAMPLES_DIR;
const std::string kPagelot = PAGELOT_EXE;

using testsupport::Slurp;

using testsupport::Write;

std::string ConfigRecord(int printer, int port) {
    return testsupport::ConfigRecord(printer, port, "C:\\PAGELOT\\TEMP");
}

struct ViewerRun {
    int status = -1;
    std::string out;
    std::string err;
    std::string trace;
};

class PrintMachine {
  public:
    explicit PrintMachine(const std::vector<std::string>& printerStatus = {},
                          const std::vector<std::string>& devices = {},
                          const std::vector<std::string>& machineLines = {}) {
        if (!machineLines.empty()) {
            machine_.addIniLines("machine", machineLines);
        }
        const fs::path out = Root() / "lpt1.prn";
        machine_.addIniLines("devices", devices.empty() ? std::vector<std::string>{"LPT1 = file " + out.string()}
                                                        : devices);
        if (!printerStatus.empty()) {
            machine_.addIniLines("printer", printerStatus);
        }
        fs::create_directories(Dir() / "TEMP");
        fs::copy_file(kDisk / "PAGELOTD.EX_", Dir() / "PAGELOTD.EXE");
        for (const char* file : {"PAGELOTD.LBR", "PAGELOTD.MSG"}) {
            fs::copy_file(kDisk / file, Dir() / file);
        }
        fs::copy_file(kSamples / "letter.pgl", Dir() / "LETTER.PGL");
        Write(Dir() / "PAGELOTD.CFG", ConfigRecord(3, 1));  // HPLaser III on LPT1
    }
    fs::path Root() const { return machine_.path(); }
    fs::path Dir() const { return machine_.hostPath("C:\\PAGELOT"); }
    fs::path Lpt1() const { return Root() / "lpt1.prn"; }
    fs::path Snap(const std::string& name) const { return Root() / (name + ".png"); }
    std::map<std::string, std::string> Env() const { return machine_.env(); }

    ViewerRun Start(const std::vector<std::string>& keys) const {
        const fs::path script = Root() / "keys.txt";
        const fs::path trace = Root() / "hs.log";
        std::string lines;
        for (const auto& k : keys) {
            lines += k + "\n";
        }
        Write(script, lines);
        fs::remove(trace);
        auto env = machine_.env();
        env["PAGELOT_HOST"] = "headless";
        env["PAGELOT_KEYS"] = script.string();
        env["PAGELOT_CAPTURE"] = (Root() / "capture.png").string();
        env["PAGELOT_HSLOG"] = trace.string();
        const testsupport::RunResult r = testsupport::RunProgram(
            (Dir() / "PAGELOTD.EXE").string(), {"LETTER.PGL"}, env, std::nullopt, 60, Dir().string());
        EXPECT_FALSE(r.timedOut) << "the viewer did not end";
        return {r.status, r.out, r.err, Slurp(trace)};
    }

    // The stream pagelot print makes of the sample letter (notes shown in full, as the viewer starts).
    std::string Expected(const std::string& type, const std::vector<std::string>& extra = {}) const {
        const fs::path out = Root() / ("expected." + type);
        std::vector<std::string> args = {
            "print",     (kSamples / "letter.pgl").string(), "--printer", type, "--notes", "full", "--out",
            out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const testsupport::RunResult r = testsupport::RunProgram(kPagelot, args, {}, std::nullopt, 60);
        EXPECT_EQ(r.status, 0) << r.err;
        return Slurp(out);
    }

  private:
    testsupport::TempMachine machine_;
};

// Where two screen captures differ above the message line (the bottom row, which tells the end of
// a job), or "" when they do not.
std::string ViewDifference(const fs::path& a, const fs::path& b) {
    testpng::Image one;
    testpng::Image two;
    if (!testpng::Read(a.string(), &one) || !testpng::Read(b.string(), &two)) {
        return "a capture did not read";
    }
    if (one.width != two.width || one.height != two.height) {
        return "the captures differ in size";
    }
    for (int y = 0; y < one.height - 16; ++y) {
        for (int x = 0; x < one.width; ++x) {
            if (one.Pixel(x, y) != two.Pixel(x, y)) {
                return "pixel " + std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return "";
}

// Leaving the viewer from the view: Exit in the menu bar, then Yes.
const std::vector<std::string> kLeave = {"key ALT-X", "key RET", "key RET"};

std::vector<std::string> Then(std::vector<std::string> keys, const std::vector<std::string>& more) {
    keys.insert(keys.end(), more.begin(), more.end());
    return keys;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(PrintViewer, PrintsAPageRangeInCollatedCopiesToLpt1) {
    PrintMachine machine;
    // PAGES: 4 (a range); STARTPAGE 2, ENDPAGE 3; COPIES 2; COLLATE stays checked.
    const ViewerRun run = machine.Start(
        Then({"snap " + machine.Snap("before").string(), "key ALT-F", "text p", "text 4", "key TAB",
              "key TAB", "text 2", "key TAB", "text 3", "key TAB", "key TAB", "text 2",
              "snap " + machine.Snap("dialog").string(), "key RET", "snap " + machine.Snap("after").string()},
             kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.trace.find("DISPLAY,PRINTTO=HPLaser III"), std::string::npos);
    EXPECT_NE(run.trace.find("OPEN,KDXPRNTC.AID"), std::string::npos);
    EXPECT_NE(run.trace.find("DISPLAY,COPY_COUNT=2 of 2"), std::string::npos);
    // The message line says that it is done: two pages in two copies.
    EXPECT_NE(run.trace.find("MESSAGE,Printed 4 pages to LPT1"), std::string::npos);
    const std::string printed = Slurp(machine.Lpt1());
    ASSERT_FALSE(printed.empty());
    EXPECT_TRUE(printed == machine.Expected("laser3", {"--pages", "2-3", "--copies", "2", "--collate"}))
        << "the viewer's job differs from pagelot print's";
    // The page on the screen is the one that was there before.
    EXPECT_EQ(ViewDifference(machine.Snap("before"), machine.Snap("after")), "");
}

TEST(PrintViewer, ThePrintDialogOpensAgainWithTheRangeCopiesAndCollationChosenLast) {
    PrintMachine machine;
    // Pages 2 to 3, 2 copies, not collated (the blank unchecks COLLATE); then Print again with
    // nothing changed, and a third time to see the fields.
    const ViewerRun run = machine.Start(Then(
        {"key ALT-F", "text p", "text 4", "key TAB", "key TAB", "text 2", "key TAB", "text 3", "key TAB",
         "key TAB", "text 2", "key TAB", "text  ", "key RET", "key ALT-F", "text p", "key RET", "key ALT-F",
         "text p", "snap " + machine.Snap("again").string(), "key ESC"},
        kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string job = machine.Expected("laser3", {"--pages", "2-3", "--copies", "2"});
    EXPECT_TRUE(Slurp(machine.Lpt1()) == job + job) << "the second job is not the first one again";
    const std::size_t third = run.trace.rfind("USE,PRTPAX.AID");
    ASSERT_NE(third, std::string::npos);
    const std::string shown = run.trace.substr(third);
    for (const char* field : {"DISPLAY,PAGES=4", "DISPLAY,STARTPAGE=2", "DISPLAY,ENDPAGE=3", "DISPLAY,COPIES=2",
                              "DISPLAY,COLLATE=0"}) {
        EXPECT_NE(shown.find(field), std::string::npos) << field;
    }
}

TEST(PrintViewer, PrintToFileThroughTheFileChooser) {
    PrintMachine machine;
    // The check box PRT2FILE is clicked (screen row 19, column 14); the chooser's name entry starts
    // with "*.*".
    const ViewerRun run = machine.Start(
        Then({"snap " + machine.Snap("before").string(), "key ALT-F", "text p", "text 2", "click 19 14",
              "key RET", "snap " + machine.Snap("chooser").string(), "key BKS", "key BKS", "key BKS",
              "text C:\\OUT.PRN", "key RET", "snap " + machine.Snap("after").string()},
             kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.trace.find("Print to File"), std::string::npos);
    const fs::path out = machine.Root() / "C" / "OUT.PRN";
    ASSERT_TRUE(fs::exists(out)) << run.trace.substr(run.trace.size() > 3000 ? run.trace.size() - 3000 : 0);
    EXPECT_TRUE(Slurp(out) == machine.Expected("laser3", {"--pages", "1"}));
    EXPECT_TRUE(Slurp(machine.Lpt1()).empty());
    EXPECT_NE(run.trace.find("MESSAGE,Printed 1 page to C:\\OUT.PRN"), std::string::npos);
    // The view comes back as it was, without the print dialog's picture or a report of a lost image.
    EXPECT_EQ(ViewDifference(machine.Snap("before"), machine.Snap("after")), "");
}

TEST(PrintViewer, PrinterSetupIsKeptInTheConfiguration) {
    PrintMachine machine;
    // The list opens on the printer in use (line 3); four lines down is "Epson 9 Pin"; port LPT2.
    const ViewerRun run =
        machine.Start(Then({"key ALT-F", "text r", "key DNA", "key DNA", "key DNA", "key DNA", "key DNA",
                            "snap " + machine.Snap("list").string(), "key RET", "text 2",
                            "snap " + machine.Snap("setup").string(), "key RET"},
                           kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string cfg = Slurp(machine.Dir() / "PAGELOTD.CFG");
    ASSERT_EQ(cfg.size(), 293u);
    EXPECT_EQ(cfg[20], 7);
    EXPECT_EQ(cfg[22], 2);
    EXPECT_EQ(cfg.substr(37, 15), "C:\\PAGELOT\\TEMP");
    // After a restart the print dialog names them, with draft quality for the 9-pin printer.
    const ViewerRun again = machine.Start(
        Then({"key ALT-F", "text p", "snap " + machine.Snap("print").string(), "key ESC"}, kLeave));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE(again.trace.find("DISPLAY,PRINTTO=Epson 9 Pin"), std::string::npos);
    EXPECT_NE(again.trace.find("DISPLAY,PORT=LPT2"), std::string::npos);
    EXPECT_NE(again.trace.find("DISPLAY,DRAFT_LETR=1"), std::string::npos);
}

TEST(PrintViewer, ThePrinterStatusDialogsAndRetry) {
    // Ready for the start and the first sends, then out of paper, then an I/O error, then ready.
    PrintMachine machine({"LPT1 = 0x90*3, 0x20, 0x08, 0x90"});
    const ViewerRun run = machine.Start(
        Then({"key ALT-F", "text p", "text 2", "key RET", "snap " + machine.Snap("paperout").string(),
              "key RET", "snap " + machine.Snap("ioerror").string(), "key RET"},
             kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t paper = run.trace.find("OPEN,KDXPRNTO.AID");
    const std::size_t error = run.trace.find("OPEN,KDXPRNTE.AID");
    ASSERT_NE(paper, std::string::npos);
    ASSERT_NE(error, std::string::npos);
    EXPECT_LT(paper, error);
    EXPECT_TRUE(Slurp(machine.Lpt1()) == machine.Expected("laser3", {"--pages", "1"}))
        << "retrying loses or repeats nothing";
}

TEST(PrintViewer, APortThatTakesNothingIsAPrinterFaultAndCancelGivesTheViewBack) {
    struct Case {
        const char* what;
        std::string device;
    };
    std::vector<Case> cases = {
        {"a command that fails at once", "LPT1 = command /bin/false"},
        {"a command that takes nothing", "LPT1 = command /bin/true"},
        {"a device that cannot be opened", "LPT1 = file /nonexistent/dir/lpt1.prn"},
        {"a command that stops reading", "LPT1 = command /bin/sleep 30"},
    };
    if (fs::exists("/usr/bin/lp")) {
        cases.push_back({"lp to a queue that is not there", "LPT1 = command /usr/bin/lp -d pagelot-nosuchqueue"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrintMachine machine({}, {c.device, "timeout = 0.5"});
        // All pages; the refusal shows the I/O error dialog, whose Retry (RET) writes again and shows
        // it again; ESC in it stops the job, and the view is back (the menu's Exit works).
        const ViewerRun run = machine.Start(Then({"key ALT-F", "text p", "key RET", "snap " +
                                                  machine.Snap("refused").string(), "key RET", "key ESC"},
                                                 kLeave));
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Count(run.trace, "OPEN,KDXPRNTE.AID"), 2u);
        const std::size_t closed = run.trace.rfind("OPEN,KDXPRNTE.AID");
        EXPECT_EQ(run.trace.find("OPEN,KDXPRNTE.AID", closed + 1), std::string::npos);
        EXPECT_NE(run.trace.find("EXIT.AID", closed), std::string::npos) << "the view is not back";
        EXPECT_LE(run.out.size(), 4u) << "a bell for each refused write at most";
        EXPECT_EQ(run.trace.find("MESSAGE,Printed"), std::string::npos) << "a stopped job is not done";
    }
}

// A signal while the viewer waits on a command that stopped reading: the viewer ends as its own
// exit would (status 0, its swap file gone), and the command is stopped with it.
TEST(PrintViewer, SigtermWhileACommandTakesNothingEndsTheViewerAndTheCommand) {
    const fs::path pidFile = fs::path(testsupport::TestOutputFolder()) / "print-sigterm-command.pid";
    fs::remove(pidFile);
    PrintMachine machine({}, {"LPT1 = command /bin/sh -c \"echo $$ >" + pidFile.string() + "; exec sleep 60\"",
                              "timeout = 60"});
    const fs::path script = machine.Root() / "keys.txt";
    Write(script, "key ALT-F\ntext p\nkey RET\n");
    std::map<std::string, std::string> env = machine.Env();
    env["PAGELOT_HOST"] = "headless";
    env["PAGELOT_KEYS"] = script.string();
    const pid_t viewer = fork();
    ASSERT_GE(viewer, 0);
    if (viewer == 0) {
        for (const auto& [name, value] : env) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (chdir(machine.Dir().c_str()) != 0) {
            _exit(126);
        }
        execl((machine.Dir() / "PAGELOTD.EXE").c_str(), "PAGELOTD.EXE", "LETTER.PGL", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 10000 && Slurp(pidFile).empty(); ++i) {
        usleep(1000);
    }
    const pid_t command = std::atoi(Slurp(pidFile).c_str());
    ASSERT_GT(command, 0);
    usleep(300000);  // the pipe is full long before the job is done
    kill(viewer, SIGTERM);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 10000 && (ended = waitpid(viewer, &status, WNOHANG)) == 0; ++i) {
        usleep(1000);
    }
    if (ended == 0) {
        kill(viewer, SIGKILL);
        waitpid(viewer, &status, 0);
    }
    bool gone = false;
    for (int i = 0; i < 2000 && !gone; ++i) {
        gone = kill(command, 0) != 0;
        usleep(gone ? 0 : 1000);
    }
    if (!gone) {
        kill(command, SIGKILL);
    }
    ASSERT_NE(ended, 0) << "the viewer did not end on SIGTERM";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(gone) << "the command is left running";
    EXPECT_TRUE(fs::is_empty(machine.Dir() / "TEMP")) << "the swap file is left";
}

// A printer that stays busy (selected, never ready) times out as the BIOS's wait would: the
// time-out dialog, and Esc stops the job. The machine's clock runs 1000 times as fast.
TEST(PrintViewer, APrinterThatStaysBusyTimesOut) {
    PrintMachine machine({"LPT1 = 0x10"}, {}, {"clock = 1000"});
    const ViewerRun run = machine.Start(Then({"key ALT-F", "text p", "key RET", "key ESC"}, kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.trace, "OPEN,KDXPRNTO.AID"), 1u);
    EXPECT_NE(run.trace.find("EXIT.AID", run.trace.rfind("OPEN,KDXPRNTO.AID")), std::string::npos)
        << "the view is not back";
}

TEST(PrintViewer, APrinterThatIsOutOfPaperBeforeTheJobIsReported) {
    PrintMachine machine({"LPT1 = 0x30"});
    const ViewerRun run = machine.Start(Then(
        {"key ALT-F", "text p", "key RET", "snap " + machine.Snap("report").string(), "key RET"}, kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.trace.find("OPEN,KDXERROR.AID"), std::string::npos);
    EXPECT_EQ(run.trace.find("OPEN,KDXPRINT.AID"), std::string::npos);
    EXPECT_TRUE(Slurp(machine.Lpt1()).empty());
}

TEST(PrintViewer, EscWhilePrintingAsksAndYesStops) {
    PrintMachine machine;
    const ViewerRun run = machine.Start(Then({"key ALT-F", "text p", "key RET", "poll ESC",
                                              "snap " + machine.Snap("question").string(), "key RET"},
                                             kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.trace, "OPEN,KDXYESNO.AID"), 1u);
    const std::string printed = Slurp(machine.Lpt1());
    const std::string whole = machine.Expected("laser3");
    EXPECT_LT(printed.size(), whole.size());
    EXPECT_EQ(whole.compare(0, printed.size(), printed), 0) << "what was printed is the start of the job";
}

TEST(PrintViewer, EscWhilePrintingAnsweredNoLosesNothing) {
    PrintMachine machine;
    const ViewerRun run =
        machine.Start(Then({"key ALT-F", "text p", "key RET", "poll ESC", "key RIA", "key RET"}, kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Count(run.trace, "OPEN,KDXYESNO.AID"), 1u);
    EXPECT_TRUE(Slurp(machine.Lpt1()) == machine.Expected("laser3"));
}

TEST(PrintViewer, APageOutOfRangeIsReportedAndNothingPrints) {
    PrintMachine machine;
    // PAGES 3 (one page), ONE_PAGE 6 of a 3-page document; the report, then Cancel.
    const ViewerRun run =
        machine.Start(Then({"key ALT-F", "text p", "text 3", "key TAB", "text 6", "key TAB",
                            "snap " + machine.Snap("report").string(), "key RET", "key ESC"},
                           kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.trace.find("The page to print must be from 1 to 3."), std::string::npos);
    EXPECT_NE(run.trace.find("SCREEN,FIRST, ONE_PAGE"), std::string::npos)
        << "the cursor goes back to the field";
    EXPECT_EQ(run.trace.find("OPEN,KDXPRINT.AID"), std::string::npos);
    EXPECT_TRUE(Slurp(machine.Lpt1()).empty());
}

TEST(PrintViewer, CancellingThePrintFileNameReturnsToTheDialog) {
    PrintMachine machine;
    const ViewerRun run = machine.Start(Then({"key ALT-F", "text p", "click 19 14", "key RET", "key ESC",
                                              "snap " + machine.Snap("back").string(), "key ESC"},
                                             kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t chooser = run.trace.find("Print to File");
    ASSERT_NE(chooser, std::string::npos);
    EXPECT_NE(run.trace.find("SCREEN,FIRST,PRT2FILE", chooser), std::string::npos);
    EXPECT_EQ(run.trace.find("OPEN,KDXPRINT.AID"), std::string::npos);
    EXPECT_TRUE(Slurp(machine.Lpt1()).empty());
}

// With the mouse: a click on the printer box's down arrow opens the list, one click on a line
// chooses it ("Epson 9 Pin", line 7), a click on LPT2 and one on OK.
TEST(PrintViewer, PrinterSetupWithTheMouse) {
    PrintMachine machine;
    const ViewerRun run = machine.Start(Then({"key ALT-F", "text r", "click 10 49", "snap " + machine.Snap("list").string(),
                                             "click 18 35", "click 14 31", "click 19 31"},
                                            kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string cfg = Slurp(machine.Dir() / "PAGELOTD.CFG");
    ASSERT_EQ(cfg.size(), 293u);
    EXPECT_EQ(cfg[20], 7) << "Epson 9 Pin";
    EXPECT_EQ(cfg[22], 2) << "LPT2";
}

// A click into the page field selects its number ("1", the current page): 3 typed replaces it, and
// leaving the field chooses that page.
TEST(PrintViewer, APageFieldClickedIntoIsTypedAnew) {
    PrintMachine machine;
    const ViewerRun run =
        machine.Start(Then({"key ALT-F", "text p", "click 12 28", "text 3", "key TAB", "key RET"}, kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.trace.find("OPEN,KDXERROR.AID"), std::string::npos) << "no page out of range";
    EXPECT_TRUE(Slurp(machine.Lpt1()) == machine.Expected("laser3", {"--pages", "3"}));
}

TEST(PrintViewer, SetupFromThePrintDialogSetsTheQualityOfTheNewPrinter) {
    PrintMachine machine;
    // Shift+Tab from PAGES reaches Setup; the list, four lines down: "Epson 9 Pin".
    const ViewerRun run = machine.Start(
        Then({"key ALT-F", "text p", "key BAT", "key RET", "key DNA", "key DNA", "key DNA", "key DNA",
              "key DNA", "key RET", "key RET", "snap " + machine.Snap("dialog").string(), "key ESC"},
             kLeave));
    EXPECT_EQ(run.status, 0) << run.err;
    const std::size_t setup = run.trace.find("OPEN,PRTSET.AID");
    ASSERT_NE(setup, std::string::npos);
    EXPECT_NE(run.trace.find("DISPLAY,PRINTTO=Epson 9 Pin", setup), std::string::npos);
    EXPECT_NE(run.trace.find("DISPLAY,DRAFT_LETR=1", setup), std::string::npos);
    EXPECT_EQ(Slurp(machine.Dir() / "PAGELOTD.CFG")[20], 7);
}

}  // namespace
