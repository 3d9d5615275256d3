// pagelot print: the viewer's print job without the viewer. The same code makes the same printer
// streams (PostScript, HP PCL, dot-matrix and bubble-jet bands) into a file or a host print command;
// no dialog is shown, and Ctrl+C stops the job as ESC would, leaving no file.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/kdxwrite/kdxfile.h"
#include "tools/pagelot/commands.h"
#include "tools/pagelot/output.h"

#include "platform/dos/program.h"
#include "src/display/kdxdisp.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/print/kdxprt.h"
#include "tools/pagelot/reader.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: pagelot print FILE.pgl --printer TYPE [--pages A-B] [--copies N] [--collate] [--dense]\n"
    "                     [--notes none|full|collapsed] --out OUT\n"
    "\n"
    "Prints pages A to B (counted from 1; default all pages; --pages N prints page N) in N copies\n"
    "(default 1) as the viewer's print job does, into the file OUT, or to a host print command\n"
    "with --out '|COMMAND ARGS' (run without a shell, the stream on its standard input), e.g.\n"
    "--out '|lp -d QUEUE'. Without --collate each page is printed N times before the next one;\n"
    "with it the whole range is printed N times. The notes are printed in full (the default, as\n"
    "the viewer prints them), collapsed, or not at all; tinted areas are printed whenever notes are.\n"
    "\n"
    "TYPE is one of postscript, laser2, laser3, laser4, deskjet, bubblejet, epson9, epson24, ibm9,\n"
    "ibm24 (PostScript; HP LaserJet II, III, IV; HP DeskJet; Canon Bubble Jet; Epson 9-pin and\n"
    "24-pin; IBM 9-pin and 24-pin). --dense prints the two 9-pin types at 240 x 144 dots per inch\n"
    "instead of 120 x 72. Pages that do not fit the printable area of a letter-size sheet are\n"
    "scaled down; pages marked for landscape printing are turned (by the page header on PostScript).\n"
    "\n"
    "OUT is written only when the job is complete; until then an existing OUT is left as it was\n"
    "(a symbolic link is followed to its file, whose mode is kept). OUT may be - (standard output),\n"
    "a device or a FIFO, which get the stream once the job is complete.\n"
    "\n"
    "Exit status: 0 printed, 1 bad arguments or unreadable input, 2 not a sound document,\n"
    "3 the job failed (the reason is printed; also a command that is not found, does not take\n"
    "the whole stream or ends with a status other than 0), 4 stopped by Ctrl+C. SIGTERM, SIGHUP\n"
    "and SIGQUIT stop the job as Ctrl+C does and then end the run by that signal. A command that\n"
    "takes nothing for 15 seconds (the machine's [devices] timeout) fails the job; a command of a\n"
    "job that is stopped or fails is stopped too.\n";

// The print job's report of an output that could not be written (message 79).
constexpr std::uint32_t kWriteFailed = 0x0423813E;

// The order matters: the index plus 1 is the type number, which goes into the high byte of the
// job's mode. The --dense check relies on it too, with 7 for epson9 and 9 for ibm9, and so does
// the closing message in Print.
constexpr const char* kTypes[] = {"postscript", "laser2", "laser3",  "laser4", "deskjet",
                                  "bubblejet",  "epson9", "epson24", "ibm9",   "ibm24"};

struct Options {
    std::string input;
    std::string output;
    int type = 0;  // 1 to 10
    int first = 1;
    int last = 0;  // 0: the last page
    int copies = 1;
    bool collate = false;
    bool dense = false;
    std::uint16_t notes = 0x10;  // in full, as the viewer shows and prints them when it starts
};

// A printer type by its name into o->type: "" or what is wrong.
std::string TakePrinter(const std::string& v, Options* o) {
    o->type = 0;
    for (int t = 0; t < 10; ++t) {
        if (v == kTypes[t]) {
            o->type = t + 1;
        }
    }
    return o->type == 0 ? "unknown printer type '" + v + "'" : "";
}

// A-B or N into o->first and o->last: "" or what is wrong.
std::string TakePages(const std::string& v, Options* o) {
    const std::size_t dash = v.find('-');
    if (dash == std::string::npos) {
        if (!pagelot::ReadNumber(v, 1, INT_MAX, &o->first)) {
            return "--pages wants A-B or N, pages counted from 1";
        }
        o->last = o->first;
    } else if (!pagelot::ReadNumber(std::string_view(v).substr(0, dash), 1, INT_MAX, &o->first) ||
               !pagelot::ReadNumber(std::string_view(v).substr(dash + 1), o->first, INT_MAX, &o->last)) {
        return "--pages wants A-B with 1 <= A <= B";
    }
    return "";
}

std::string ParseArgs(const pagelot::Args& args, Options* o) {
    const pagelot::OptionTable table{
        .options = {pagelot::Value("--printer", "--printer wants a printer type",
                                   [o](const std::string& v) { return TakePrinter(v, o); }),
                    pagelot::Value("--pages", "--pages wants A-B or N",
                                   [o](const std::string& v) { return TakePages(v, o); }),
                    pagelot::Number("--copies", &o->copies, 1, 9999, "--copies wants a number from 1 to 9999"),
                    pagelot::Flag("--collate", &o->collate),
                    pagelot::Flag("--dense", &o->dense),
                    pagelot::NotesOption(&o->notes),
                    pagelot::Value("--out", "--out wants a file name or '|COMMAND'",
                                   [o](const std::string& v) {
                                       if (v.empty() || v == "|") {
                                           return "--out wants a file name or '|COMMAND'";
                                       }
                                       o->output = v;
                                       return "";
                                   })},
        .operand = pagelot::OneOperand(&o->input, "one document only")};
    if (const std::string problem = pagelot::ParseOptions(args, table); !problem.empty()) {
        return problem;
    }
    if (o->input.empty()) {
        return "no document given";
    }
    if (o->type == 0) {
        return "no --printer given";
    }
    if (o->output.empty()) {
        return "no --out given";
    }
    if (o->dense && o->type != 7 && o->type != 9) {
        return "--dense is for epson9 and ibm9 only";
    }
    if (o->output[0] != '|') {
        std::error_code ec;
        if (fs::equivalent(o->input, o->output, ec)) {
            return "--out names the document itself";
        }
        if (fs::is_directory(o->output, ec)) {
            return "--out names a directory";
        }
    }
    return "";
}

// The signal that stopped the run (SIGINT, SIGTERM, SIGHUP or SIGQUIT), 0 while none came.
volatile std::sig_atomic_t g_stopSignal = 0;
// The port of the run that feeds the --out command ("" when OUT is a file).
std::string g_commandPort;

std::int16_t Interrupted() {
    if (g_stopSignal == 0) {
        return 0;
    }
    // The command is stopped too, so that it never takes the part it has for a whole job.
    if (!g_commandPort.empty()) {
        dos::StopDeviceCommand(g_commandPort);
    }
    return 1;
}

// From here on a stop signal stops the job as ESC would (a write into a command that stopped
// reading gives up at once); before the job starts it only ends the run. A second one ends the
// run at once.
struct StopSignals {
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = [](int sig) { g_stopSignal = sig; };
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        for (int sig : kSignals) {
            sigaction(sig, &action, nullptr);
        }
        // A signal that comes between two waits of a write into a stalled command is seen at the
        // next wait, not only when it interrupts one.
        dos::SetDeviceWaitCheck([] { return g_stopSignal != 0; });
    }
    ~StopSignals() {
        dos::SetDeviceWaitCheck(nullptr);
        for (int sig : kSignals) {
            std::signal(sig, SIG_DFL);
        }
    }
};

// What went wrong with the command of --out '|COMMAND', from what the port of the run saw.
std::string CommandProblem(const std::string& command, const std::string& port) {
    const int startError = dos::CommandStartError(port);
    if (startError == ENOENT) {
        return "the command " + command + " was not found";
    }
    if (startError != 0) {
        return "the command " + command + " could not be started: " + std::strerror(startError);
    }
    if (dos::CommandWasStopped(port)) {
        return "the command " + command + " stopped reading the stream and was ended";
    }
    const int status = dos::LastCommandStatus(port);
    if (status > 128) {
        return "the command " + command + " was ended by signal " + std::to_string(status - 128) +
               " before it took the whole stream";
    }
    if (status > 0) {
        return "the command " + command + " ended with status " + std::to_string(status) +
               " before it took the whole stream";
    }
    return "the command " + command + " ended before it took the whole stream";
}

// What a failed job's result means (the print job's own codes never reach the user bare).
const char* JobFailure(std::int16_t iResult) {
    if (iResult == KDXPRT_NOTSTARTED) {
        return "the job did not start";
    }
    if (iResult == KDXPRT_NOMEMORY) {
        return "a page could not be loaded, or memory ran out";
    }
    return "the job stopped while writing the stream";
}

// One print job from the command line to its output. Each step says what went wrong itself and gives
// the exit status (0 to go on); what a step made is undone when the run ends, by the members that own
// it: the loaded page, the work file of OUT (removed unless committed), the document, the swap file
// and the machine.
class PrintRun {
  public:
    explicit PrintRun(const Options& o) : o_(o) {}

    int Run() {
        if (const int status = OpenDocument(); status != 0) {
            return status;
        }
        if (const int status = LoadFirstPage(); status != 0) {
            return status;
        }
        if (const int status = OpenDestination(); status != 0) {
            return status;
        }
        if (g_stopSignal != 0) {
            std::cerr << "pagelot print: stopped; nothing was written\n";
            return 4;
        }
        const int status = Finish(PrintPages());
        if (status == 0) {
            (o_.output == "-" ? std::cerr : std::cout)
                << (pipe_ ? o_.output.substr(1) : o_.output) << ": pages " << o_.first << " to " << last_ << ", "
                << o_.copies << (o_.copies == 1 ? " copy" : " copies") << ", " << kTypes[o_.type - 1] << "\n";
        }
        return status;
    }

  private:
    // The page a job starts from, released when the job is done with it.
    struct LoadedPage {
        tagKdxDocument* doc = nullptr;
        std::unique_ptr<tagKdxPageDescriptor> page;
        void Release() {
            if (doc != nullptr) {
                KDXPAGE_Release(doc, page.get(), 0);
                doc = nullptr;
            }
        }
        ~LoadedPage() { Release(); }
    };

    // A command's failure is told by its name, not by the serial port of this run that fed it.
    void PrintReports() const {
        std::vector<pagelot::Report> reports = session_.reports();
        if (pipe_) {
            std::erase_if(reports, [](const pagelot::Report& r) { return r.code == kWriteFailed; });
        }
        std::cerr << pagelot::FormatReports(reports, "pagelot print: ");
    }

    // The machine, its swap file and the document, with the pages asked for in it.
    int OpenDocument() {
        if (!session_.error().empty()) {
            std::cerr << "pagelot print: " << session_.error() << "\n";
            return 1;
        }
        swap_.emplace(session_);
        if (!swap_->error().empty()) {
            std::cerr << "pagelot print: " << swap_->error() << "\n";
            return 1;
        }
        pagelot::OpenDocument(session_, o_.input, opened_);
        if (opened_.result != 1) {
            std::cerr << "pagelot print: " << o_.input << ": "
                      << (opened_.result < 0 ? opened_.problem : "does not open as a KDX document") << "\n";
            PrintReports();
            return opened_.result < 0 ? 1 : 2;
        }
        tagKdxDocInfo info{};
        if (KDXDOC_GetInfo(opened_.doc.get(), &info) != 1 || info.wPageCount == 0) {
            std::cerr << "pagelot print: " << o_.input << " has no pages\n";
            return 2;
        }
        last_ = o_.last == 0 ? info.wPageCount : o_.last;
        if (o_.first > info.wPageCount || last_ > info.wPageCount) {
            std::cerr << "pagelot print: the document has " << info.wPageCount
                      << (info.wPageCount == 1 ? " page\n" : " pages\n");
            return 1;
        }
        return 0;
    }

    // The job loads the page it finds in the descriptor again at its end, as the viewer's page.
    int LoadFirstPage() {
        auto page = std::make_unique<tagKdxPageDescriptor>();
        KDXPAGE_Init(page.get());
        if (KDXPAGE_Load(opened_.doc.get(), static_cast<std::uint16_t>(o_.first - 1), 0xFFFF, page.get()) != 1) {
            std::cerr << "pagelot print: page " << o_.first << " does not load\n";
            PrintReports();
            return 2;
        }
        page_.page = std::move(page);
        page_.doc = opened_.doc.get();
        return 0;
    }

    // A new file beside OUT, renamed into place when the job is complete, or a serial port of this
    // run that feeds the command.
    int OpenDestination() {
        pipe_ = o_.output[0] == '|';
        if (pipe_) {
            g_commandPort = "COM4";
            if (!dos::MapDeviceToCommand("COM4", o_.output.substr(1))) {
                std::cerr << "pagelot print: --out '|' wants a command\n";
                return 1;
            }
            dosDest_ = "COM4";
            return 0;
        }
        // The job writes through the machine, so the work file has a name DOS reaches.
        if (const std::string problem = output_.Begin(o_.output, pagelot::Output::WorkName::kDos);
            !problem.empty()) {
            std::cerr << "pagelot print: " << problem << "\n";
            return 1;
        }
        dosDest_ = session_.DosName(output_.work());
        if (dosDest_.empty()) {
            std::cerr << "pagelot print: no drive of the machine reaches " << o_.output << "\n";
            return 1;
        }
        session_.ShowFileAs(dosDest_, o_.output);  // the stream goes there once it is whole
        return 0;
    }

    std::int16_t PrintPages() {
        KDXPRT_SetBatchMode(Interrupted);
        KDXDISP_SetLastFlags(o_.notes);
        const std::uint16_t wMode = static_cast<std::uint16_t>(o_.type * 256 + (o_.dense ? 0x8000 : 0));
        const std::uint16_t wCopies = static_cast<std::uint16_t>(o_.copies | (o_.collate ? 0x8000 : 0));
        const std::int16_t iResult = KDXPRT_PrintPages(
            opened_.doc.get(), page_.page.get(), wMode, static_cast<std::uint16_t>(o_.first - 1),
            static_cast<std::uint16_t>(last_ - o_.first + 1), wCopies, o_.input.c_str(), dosDest_.c_str());
        KDXPRT_SetBatchMode(nullptr);
        page_.Release();
        return iResult;
    }

    // What the job's result and its command's status make of the run; a complete file is put in place.
    int Finish(std::int16_t iResult) {
        if (iResult != 0) {
            output_.Discard();
            if (g_stopSignal != 0) {
                std::cerr << "pagelot print: stopped; "
                          << (pipe_ ? "the command was stopped too" : "nothing was written") << "\n";
                return 4;
            }
            std::cerr << "pagelot print: "
                      << (pipe_ ? CommandProblem(o_.output.substr(1), dosDest_)
                                : std::string(JobFailure(iResult)) + "; nothing was written")
                      << "\n";
            PrintReports();
            return 3;
        }
        if (pipe_) {
            if (dos::LastCommandStatus(dosDest_) != 0) {
                std::cerr << "pagelot print: the command " << o_.output.substr(1) << " ended with status "
                          << dos::LastCommandStatus(dosDest_) << "\n";
                return 3;
            }
            return 0;
        }
        if (const std::string problem = output_.Commit(); !problem.empty()) {
            std::cerr << "pagelot print: " << problem << "\n";
            return 3;
        }
        return 0;
    }

    const Options& o_;
    const StopSignals stopSignals_;
    pagelot::ReaderSession session_;
    std::optional<pagelot::TempSwap> swap_;
    pagelot::OpenedDocument opened_;
    LoadedPage page_;
    pagelot::Output output_;
    bool pipe_ = false;
    std::string dosDest_;  // what the job writes into: COM4 or the work file's DOS name
    int last_ = 0;         // the last page to print
};

int RunPrint(const pagelot::Args& args) {
    if (pagelot::WantsHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    Options o;
    const std::string error = ParseArgs(args, &o);
    if (!error.empty()) {
        return pagelot::UsageError("print", error);
    }
    const int status = PrintRun(o).Run();
    // Stopped by a signal other than Ctrl+C, with everything it made removed: the run ends by that
    // signal, as the one who sent it expects.
    if (g_stopSignal != 0 && g_stopSignal != SIGINT) {
        std::signal(g_stopSignal, SIG_DFL);
        std::raise(g_stopSignal);
    }
    return status;
}

// main finds this entry by its name in pagelot::Commands(), and the texts here are what a command
// listing has to show.
const pagelot::CommandRegistration registration{
    {"print", "FILE.pgl --printer TYPE [--pages A-B] [--copies N] [--collate] --out OUT",
     "prints pages as the viewer does, into a printer stream", RunPrint}};

}  // namespace
