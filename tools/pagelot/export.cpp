// pagelot export: KDX documents to PDF or multi-page TIFF. One document to a named file, or many into
// a folder, converted by worker processes (the reader is single-threaded: each worker is one reader
// with its own machine), with a progress bar, a line for each failure, and a run that can be
// interrupted and started again: finished outputs made from their documents as they are now are not
// made again.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/kdxwrite/kdxfile.h"
#include "tools/pagelot/cleanup.h"
#include "tools/pagelot/commands.h"
#include "tools/pagelot/export.h"
#include "tools/pagelot/progress.h"
#include "tools/pagelot/shard.h"
#include "tools/pagelot/reader.h"

namespace pagelot::exporter {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "export";

constexpr std::string_view kUsage =
    R"(Usage: pagelot export FILE.pgl --out OUT.pdf|OUT.tif [--pages A-B] [--notes MODE] [--text]
       pagelot export FILE.pgl|FOLDER... --out-dir DIR --format pdf|tif [--notes MODE] [--jobs N]
                      [--force] [--text [--lang LANGS] [--cache DIR]]

Converts KDX documents into PDF or multi-page TIFF files that other programs read. Every page keeps
its physical size: its image is coded losslessly in CCITT Group 4 with the page's resolution (a fax
page of 200 x 100 dpi stays at its true height).

  --out FILE        one document into FILE; .pdf gives PDF, .tif or .tiff gives TIFF
  --pages A-B       with --out: only pages A to B (counted from 1), or only page A
  --notes MODE      full (the default, as the viewer starts), collapsed or none:
                      full       notes of types 1 and 2 drawn into the page as the viewer draws them
                                 (framed with a shadow, or laid over the page), type-3 areas tinted
                      collapsed  type-1 notes as the viewer's small framed boxes, tinted as markers
                      none       the pages alone
                    In a PDF the notes of types 1 and 2 are drawn over the page's image in an
                    optional content group "Notes", which a reader can hide; the tints are highlight
                    annotations in the viewer's colours, and each note's text is the contents of its
                    annotation. A TIFF is black and white: it has no place for tints or texts, so it
                    gets only the notes drawn into the page.
  --out-dir DIR     every document (a FOLDER stands for its .pgl files) into DIR, each named after
                    its document; DIR is made when missing
  --format FORMAT   pdf or tif: with --out-dir, and with an --out of - (standard output), a device
                    or a FIFO, which get the file once it is complete
  --jobs N          with --out-dir: documents converted at once (default: the number of processors)
  --force           with --out-dir: convert every document, also those whose output is done (an
                    output is otherwise taken as done whatever options made it)
  --shard [I/N]     with --out-dir: only share I of N of the documents (from 0; without I/N, the
                    batch system's SLURM_ARRAY_TASK_ID of SLURM_ARRAY_TASK_COUNT), split by a rule that
                    every task of an array agrees on (the documents' paths relative to the FOLDER
                    given, balanced by pages); the share's report, a JSON line a document, is kept in
                    DIR as pagelot-share-I-of-N.HOST.PID.jsonl, and `pagelot report DIR` sums them
  --text            PDF only: every page gets its recognised text as an invisible layer over its
                    words, so that PDF readers find, select and copy them; the text comes from the
                    text index when `pagelot text` read the page before, else it is read now (about
                    a second a page) and kept there
  --lang LANGS      with --text: the languages of the pages (default eng), as for `pagelot text`
  --cache DIR       with --text: the cache folder of the text index (as for `pagelot text`)

Each output is written under a temporary name and renamed when it is complete, so an interrupted run
leaves no partial file; an output that records it was made from its document as the document is now
(its size, time and a hash of its bytes) is taken as done and not made again, so a
run over an archive can be started again where it stopped. With --out-dir a progress bar is shown on
standard error when it is a terminal, and every document that fails gets a line saying why; the
others go on.

Exit status: 0 all converted, 1 bad arguments or a document that failed (with --out-dir, any
document), 2 with --out, a document that is not sound (no output is written).
)";

struct Options {
    std::vector<std::string> inputs;
    std::string out;
    std::string outDir;
    std::optional<Share> share;  // --shard
    bool text = false;      // --text
    std::string languages;  // --lang
    std::optional<Format> format;
    DocumentOptions document;
    int jobs = 0;
    bool pagesGiven = false;
    bool force = false;
};

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

std::optional<Format> FormatOfName(const std::string& path) {
    const std::string ext = Lower(fs::path(path).extension().string());
    if (ext == ".pdf") {
        return Format::kPdf;
    }
    if (ext == ".tif" || ext == ".tiff") {
        return Format::kTiff;
    }
    return std::nullopt;
}

// --pages A-B or A into the document options: "" or what is wrong.
std::string TakePages(const std::string& v, Options* o) {
    const std::size_t dash = v.find('-');
    int first = 0, last = 0;
    const bool ok = dash == std::string::npos
                        ? ReadNumber(v, 1, INT_MAX, &first) && ReadNumber(v, 1, INT_MAX, &last)
                        : ReadNumber(std::string_view(v).substr(0, dash), 1, INT_MAX, &first) &&
                              ReadNumber(std::string_view(v).substr(dash + 1), first, INT_MAX, &last);
    if (!ok) {
        return "--pages wants A-B or A, pages counted from 1, A not after B";
    }
    o->document.firstPage = first;
    o->document.lastPage = last;
    o->pagesGiven = true;
    return "";
}

// The options one by one, into *o: "" or what is wrong.
std::string ReadOptions(const Args& args, Options* o) {
    const OptionTable table{
        .options = {Text("--out", &o->out, "--out wants a file name", Empty::kRefused),
                    Text("--out-dir", &o->outDir, "--out-dir wants a folder", Empty::kRefused),
                    Value("--format", "--format wants pdf or tif",
                          [o](const std::string& v) {
                              if (v != "pdf" && v != "tif" && v != "tiff") {
                                  return "--format wants pdf or tif";
                              }
                              o->format = v == "pdf" ? Format::kPdf : Format::kTiff;
                              return "";
                          }),
                    NotesOption(&o->document.notes),
                    Value("--pages", "--pages wants A-B or A, pages counted from 1, A not after B",
                          [o](const std::string& v) { return TakePages(v, o); }),
                    Number("--jobs", &o->jobs, 1, 1024, "--jobs wants a number from 1 to 1024"),
                    Flag("--force", &o->force),
                    ShardOption(&o->share),
                    Flag("--text", &o->text),
                    Text("--lang", &o->languages, "--lang wants languages such as eng or eng+deu", Empty::kRefused),
                    Text("--cache", &o->document.textCache, "--cache wants a folder", Empty::kRefused)},
        .operand = [o](const std::string& a) {
            o->inputs.push_back(a);
            return "";
        }};
    return ParseOptions(args, table);
}

// With --out: one document, and the format that the name of --out or --format gives. "" or what is
// wrong.
std::string CheckOneDocument(Options* o) {
    if (o->inputs.size() != 1) {
        return "--out takes one document; use --out-dir for several";
    }
    if (o->jobs != 0 || o->force || o->share) {
        return std::string(o->jobs != 0 ? "--jobs" : o->force ? "--force" : "--shard") + " goes with --out-dir";
    }
    // Standard output, a device or a FIFO has no extension to tell the format: --format does.
    const std::optional<Format> named = FormatOfName(o->out);
    if (o->format && named && *o->format != *named) {
        return "--format and the extension of --out disagree";
    }
    if (!o->format) {
        o->format = named;
    }
    if (!o->format) {
        return "--out must name a .pdf, .tif or .tiff file (or give --format for -, a device or a FIFO)";
    }
    std::error_code ec;
    if (fs::equivalent(o->inputs[0], o->out, ec)) {
        return "--out names the document itself";
    }
    return "";
}

// With --out-dir: "" or what is wrong.
std::string CheckManyDocuments(const Options& o) {
    if (!o.format) {
        return "--out-dir wants --format pdf or --format tif";
    }
    if (o.pagesGiven) {
        return "--pages goes with --out (one document)";
    }
    return "";
}

// --text and the options that go with it: "" or what is wrong.
std::string CheckText(Options* o) {
    if (o->text && o->document.format != Format::kPdf) {
        return "--text makes a PDF's text layer: a TIFF has no place for it";
    }
    if (!o->text && (!o->languages.empty() || !o->document.textCache.empty())) {
        return std::string(o->languages.empty() ? "--cache" : "--lang") + " goes with --text";
    }
    if (o->text) {
        o->document.textLanguages = o->languages.empty() ? "eng" : o->languages;
    }
    return "";
}

// "" or what is wrong.
std::string ParseArgs(const Args& args, Options* o) {
    if (const std::string problem = ReadOptions(args, o); !problem.empty()) {
        return problem;
    }
    if (o->inputs.empty()) {
        return "no document given";
    }
    if (o->out.empty() == o->outDir.empty()) {
        return "give either --out FILE (one document) or --out-dir DIR";
    }
    if (const std::string problem = o->out.empty() ? CheckManyDocuments(*o) : CheckOneDocument(o);
        !problem.empty()) {
        return problem;
    }
    o->document.format = *o->format;
    return CheckText(o);
}

// ---- signals ------------------------------------------------------------------------------------

volatile sig_atomic_t g_stopSignal = 0;

// The signal mask of the runner's waits. Outside them the stop signals are held back, so that one that
// comes after the runner looked for a stop request is taken by its next wait (ppoll lets it in
// atomically) instead of waiting for the next event of a worker.
sigset_t g_inWaits;

// In a process that converts: the partial output goes, then the signal ends the process as it would
// have without the handler.
void EndOnSignal(int sig) {
    RemovePartialOutput();
    signal(sig, SIG_DFL);
    // Handle blocks the signals while a handler runs, so this one is delivered when EndOnSignal
    // returns, with the default action now in place. The parent can then see in the wait status
    // which signal ended the worker.
    raise(sig);
}

// Just notes the signal; Runner and ExportMany act on it outside the handler.
void NoteStop(int sig) {
    g_stopSignal = sig;
}

// sa_flags stays 0, without SA_RESTART, so a blocking read, poll or waitpid returns with EINTR
// when a signal is handled. The loops that repeat on EINTR and the stop test in Runner::Run build
// on this.
void Handle(int sig, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigfillset(&action.sa_mask);
    sigaction(sig, &action, nullptr);
}

// In a worker this replaces the NoteStop handlers inherited from ExportMany through fork. The
// crash signals are taken as well, so that a fault during a conversion also goes through
// RemovePartialOutput.
void HandleInConverter() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) {
        Handle(sig, EndOnSignal);
    }
    // A closed pipe, or a file that reaches the size limit, shows up as a failed write, reported as
    // such.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

// ---- progress -----------------------------------------------------------------------------------

std::string Describe(const std::string& input, const std::string& message) {
    return "pagelot export: " + input + ": " + message;
}

// ---- one document ---------------------------------------------------------------------------------

int ExportOne(const Options& o) {
    HandleInConverter();
    Converter converter;
    if (!converter.error().empty()) {
        std::cerr << "pagelot export: " << converter.error() << "\n";
        return 1;
    }
    ProgressBar bar(1);
    Progress progress;
    progress.opened = [&](int pages) { bar.Opened(pages); };
    progress.pageDone = [&] { bar.Page(); };
    const Outcome outcome = converter.Convert(o.inputs[0], o.out, o.document, progress);
    bar.DocumentDone(outcome.pages > 0);
    bar.Finish();
    for (const std::string& w : outcome.warnings) {
        std::cerr << Describe(o.inputs[0], "warning: " + w) << "\n";
    }
    if (outcome.kind != Outcome::kDone) {
        std::cerr << Describe(o.inputs[0], outcome.message) << "\n";
        return outcome.kind == Outcome::kDamaged ? 2 : 1;
    }
    (o.out == "-" ? std::cerr : std::cout) << o.out << ": " << outcome.pages << " page" << (outcome.pages == 1 ? "" : "s") << " from "
              << o.inputs[0] << "\n";
    return 0;
}

// ---- many documents -----------------------------------------------------------------------------

struct Task {
    std::string input;
    std::string output;
};

// Events from a worker, one line each: "O task pages", "P task", "W task text", "F task text",
// "D task". Texts have their line breaks as 0x1F.
std::string Escape(std::string text) {
    // A line break ends an event, so one inside a text would cut it in two; Runner::Event turns
    // 0x1F back.
    std::replace(text.begin(), text.end(), '\n', '\x1f');
    return text;
}

bool WriteAll(int fd, const std::string& text) {
    return kdxwrite::WriteAll(fd, text.data(), text.size()) == 0;
}

// A worker's round: converts the tasks the parent names on taskFd until it closes it; the exit status.
int ServeTasks(Converter& converter, const std::vector<Task>& tasks, const DocumentOptions& options,
               int taskFd, int eventFd) {
    // Holds what was read but not yet used: a read can end within a number, or bring more than one
    // line.
    std::string pending;
    char buffer[256];
    for (;;) {
        const std::size_t newline = pending.find('\n');
        if (newline == std::string::npos) {
            const ssize_t n = read(taskFd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // End of file is how the parent says there is no more work: Runner::Assign closes
                // its end of the pipe.
                return 0;
            }
            pending.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        const int index = std::atoi(pending.substr(0, newline).c_str());
        pending.erase(0, newline + 1);
        if (index < 0 || static_cast<std::size_t>(index) >= tasks.size()) {
            return 3;
        }
        const std::string id = std::to_string(index);
        bool ok = true;
        // A Converter that could not start answers its tasks with failures rather than ending the
        // worker, so each document gets its own line.
        if (!converter.error().empty()) {
            ok = WriteAll(eventFd, "F " + id + " " + Escape(converter.error()) + "\n");
        } else {
            Progress progress;
            progress.opened = [&](int pages) {
                // After one failed write, ok keeps the later ones from being tried; Convert still
                // has to return before the worker leaves.
                ok = ok && WriteAll(eventFd, "O " + id + " " + std::to_string(pages) + "\n");
            };
            progress.pageDone = [&] { ok = ok && WriteAll(eventFd, "P " + id + "\n"); };
            const Outcome outcome =
                converter.Convert(tasks[index].input, tasks[index].output, options, progress);
            for (const std::string& w : outcome.warnings) {
                ok = ok && WriteAll(eventFd, "W " + id + " " + Escape(w) + "\n");
            }
            // Must be the last event of a task: on D or F the parent clears the worker's current
            // task and hands out the next, so the warnings go first.
            ok = ok && WriteAll(eventFd,
                                (outcome.kind == Outcome::kDone ? "D " + id
                                                                : "F " + id + " " + Escape(outcome.message)) +
                                    "\n");
        }
        if (!ok) {
            return 0;
        }
    }
}

// A worker process: its machine and swap file go into the scratch folder the parent made for it and
// removes after it (also when a signal ended it); _exit leaves the parent's state alone.
[[noreturn]] void WorkerMain(const std::vector<Task>& tasks, const DocumentOptions& options, int taskFd,
                             int eventFd, const std::string& scratch) {
    setenv("TMPDIR", scratch.c_str(), 1);
    HandleInConverter();
    sigprocmask(SIG_SETMASK, &g_inWaits, nullptr);
    int status = 0;
    {
        Converter converter;
        status = ServeTasks(converter, tasks, options, taskFd, eventFd);
    }
    _exit(status);
}

void RemoveScratch(const std::string& folder) {
    // Errors are ignored: a folder that cannot be removed must not stop the run.
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

struct Worker {
    pid_t pid = -1;
    std::string scratch;  // the folder of its machine and swap file
    int lock = -1;        // held on the folder while the run lives (and shared by the worker)
    int taskFd = -1;
    int eventFd = -1;
    std::string events;
    int current = -1;  // the task it works on
};

class Runner {
  public:
    // `report`: the share's report (or nullptr), which names the tasks by `relative`.
    Runner(const std::vector<Task>& tasks, const std::vector<std::size_t>& todo,
           const DocumentOptions& options, int jobs, ProgressBar& bar, ShareReport* report,
           const std::vector<std::string>& relative)
        : tasks_(tasks), todo_(todo), options_(options), jobs_(jobs), bar_(bar), report_(report),
          relative_(relative) {}

    // Number of documents that failed; -1 when the run was stopped by a signal.
    int Run() {
        for (int i = 0; i < jobs_ && next_ < todo_.size(); ++i) {
            if (!Spawn()) {
                break;
            }
        }
        while (!workers_.empty()) {
            if (g_stopSignal != 0) {
                Stop();
                return -1;
            }
            std::vector<pollfd> fds;
            for (const Worker& w : workers_) {
                fds.push_back({w.eventFd, POLLIN, 0});
            }
            if (ppoll(fds.data(), fds.size(), nullptr, &g_inWaits) < 0) {
                continue;  // a signal: looked at above
            }
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents != 0) {
                    Read(workers_[i]);
                }
            }
            Reap();
        }
        // Tasks no worker could take (the workers could not be started).
        for (; next_ < todo_.size(); ++next_) {
            Fail(todo_[next_], "cannot start a process to convert it");
        }
        return failed_;
    }

  private:
    bool Spawn() {
        std::string scratch = (TempRoot() / "pagelot-job-XXXXXX").string();
        if (mkdtemp(scratch.data()) == nullptr) {
            return false;
        }
        // A later run takes a folder whose lock is free for one that a run killed outright left.
        const int lock = open(scratch.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (lock >= 0) {
            flock(lock, LOCK_EX | LOCK_NB);
        }
        int taskPipe[2], eventPipe[2];
        if (pipe2(taskPipe, O_CLOEXEC) != 0) {
            RemoveScratch(scratch);
            return false;
        }
        if (pipe2(eventPipe, O_CLOEXEC) != 0) {
            close(taskPipe[0]);
            close(taskPipe[1]);
            RemoveScratch(scratch);
            return false;
        }
        std::cout.flush();
        std::cerr.flush();
        const pid_t pid = fork();
        if (pid < 0) {
            for (int fd : {taskPipe[0], taskPipe[1], eventPipe[0], eventPipe[1]}) {
                close(fd);
            }
            RemoveScratch(scratch);
            return false;
        }
        if (pid == 0) {
            for (const Worker& w : workers_) {
                close(w.taskFd);
                close(w.eventFd);
            }
            close(taskPipe[1]);
            close(eventPipe[0]);
            WorkerMain(tasks_, options_, taskPipe[0], eventPipe[1], scratch);
        }
        close(taskPipe[0]);
        close(eventPipe[1]);
        Worker w;
        w.pid = pid;
        w.scratch = scratch;
        w.lock = lock;
        w.taskFd = taskPipe[1];
        w.eventFd = eventPipe[0];
        workers_.push_back(w);
        Assign(workers_.back());
        return true;
    }

    void Assign(Worker& w) {
        if (next_ < todo_.size() && g_stopSignal == 0) {
            w.current = static_cast<int>(todo_[next_++]);
            started_[w.current] = std::chrono::steady_clock::now();
            if (WriteAll(w.taskFd, std::to_string(w.current) + "\n")) {
                return;
            }
            // The worker is gone; its end of the pipe shows that below.
        }
        close(w.taskFd);
        w.taskFd = -1;
    }

    void Read(Worker& w) {
        char buffer[4096];
        // One read for each report of poll, as a second could block. An unfinished line stays in
        // w.events for the next round.
        const ssize_t n = read(w.eventFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            return;
        }
        if (n <= 0) {
            close(w.eventFd);
            w.eventFd = -1;
            return;
        }
        w.events.append(buffer, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = w.events.find('\n')) != std::string::npos;) {
            std::string line = w.events.substr(0, nl);
            w.events.erase(0, nl + 1);
            Event(w, line);
        }
    }

    void Event(Worker& w, const std::string& line) {
        if (line.size() < 3) {
            return;
        }
        const char kind = line[0];
        const std::size_t space = line.find(' ', 2);
        const int task = std::atoi(line.substr(2, space - 2).c_str());
        std::string text = space == std::string::npos ? "" : line.substr(space + 1);
        std::replace(text.begin(), text.end(), '\x1f', '\n');
        if (task < 0 || static_cast<std::size_t>(task) >= tasks_.size()) {
            return;
        }
        switch (kind) {
            case 'O':
                opened_.insert(task);
                pages_[task] = std::atoi(text.c_str());
                bar_.Opened(pages_[task]);
                break;
            case 'P':
                bar_.Page();
                break;
            case 'W':
                bar_.Say(Describe(tasks_[task].input, "warning: " + text));
                break;
            case 'F':
                Fail(static_cast<std::size_t>(task), text);
                w.current = -1;
                Assign(w);
                break;
            case 'D':
                Record(static_cast<std::size_t>(task), "done", "");
                bar_.DocumentDone(opened_.count(task) != 0);
                w.current = -1;
                Assign(w);
                break;
            default:
                break;
        }
    }

    void Record(std::size_t task, const char* status, const std::string& why) {
        if (report_ != nullptr) {
            const auto start = started_.find(static_cast<int>(task));
            const double seconds =
                start == started_.end()
                    ? 0
                    : std::chrono::duration<double>(std::chrono::steady_clock::now() - start->second).count();
            const auto pages = pages_.find(static_cast<int>(task));
            report_->Document(relative_[task], pages == pages_.end() ? 0 : pages->second, status, why, seconds);
        }
    }

    void Fail(std::size_t task, const std::string& why) {
        Record(task, "failed", why);
        ++failed_;
        bar_.Say(Describe(tasks_[task].input, why));
        bar_.DocumentDone(opened_.count(static_cast<int>(task)) != 0);
    }

    // Workers whose pipe has closed have ended: what they left undone failed, and a new worker takes
    // the remaining tasks.
    void Reap() {
        for (std::size_t i = 0; i < workers_.size();) {
            Worker& w = workers_[i];
            if (w.eventFd >= 0) {
                ++i;
                continue;
            }
            int status = 0;
            while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            RemoveScratch(w.scratch);
            if (w.lock >= 0) {
                close(w.lock);
            }
            if (w.taskFd >= 0) {
                close(w.taskFd);
            }
            const int lost = w.current;
            workers_.erase(workers_.begin() + static_cast<std::ptrdiff_t>(i));
            // While the run stops, a worker ended by the same signal leaves its document for the next
            // run.
            if (lost >= 0 && g_stopSignal == 0) {
                Fail(static_cast<std::size_t>(lost), WIFSIGNALED(status)
                                                         ? "the conversion ended with signal " +
                                                               std::to_string(WTERMSIG(status)) + " (" +
                                                               strsignal(WTERMSIG(status)) + ")"
                                                         : "the conversion ended unexpectedly");
            }
            if (next_ < todo_.size() && g_stopSignal == 0 && lost >= 0) {
                Spawn();
            }
        }
    }

    // Every worker removes its partial output and ends; the run ends when all have.
    void Stop() {
        for (Worker& w : workers_) {
            kill(w.pid, SIGTERM);
        }
        for (Worker& w : workers_) {
            int status = 0;
            while (waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
            }
            RemoveScratch(w.scratch);
            if (w.lock >= 0) {
                close(w.lock);
            }
            if (w.taskFd >= 0) {
                close(w.taskFd);
            }
            if (w.eventFd >= 0) {
                close(w.eventFd);
            }
        }
        workers_.clear();
    }

    const std::vector<Task>& tasks_;
    const std::vector<std::size_t>& todo_;
    const DocumentOptions& options_;
    int jobs_;
    ProgressBar& bar_;
    std::vector<Worker> workers_;
    std::size_t next_ = 0;
    int failed_ = 0;
    std::set<int> opened_;  // tasks whose document said how many pages it has
    ShareReport* report_;
    const std::vector<std::string>& relative_;
    std::map<int, int> pages_;
    std::map<int, std::chrono::steady_clock::time_point> started_;
};

// An output is done when it records that it was made from the document as it is now: its size, its
// time and the hash of its bytes. An output replaced meanwhile, or made by an older pagelot that kept
// no record, is made again.
bool IsDone(const Task& task, Format format) {
    struct stat out {};
    if (stat(task.output.c_str(), &out) != 0 || !S_ISREG(out.st_mode)) {
        return false;
    }
    const std::string recorded = RecordedSource(task.output, format);
    return !recorded.empty() && recorded == SourceRecord(task.input);
}

// The documents of the run, as named or found in folders, only those of its share with --shard
// (whose report is then open): "" or why not. The output folder is made on the way.
std::string TakeDocuments(const Options& o, ShareReport* report, std::vector<ArchiveDocument>* documents) {
    std::string error;
    *documents = FindDocuments(o.inputs, &error);
    if (!error.empty()) {
        return error;
    }
    std::error_code ec;
    fs::create_directories(o.outDir, ec);
    if (!fs::is_directory(o.outDir, ec)) {
        return "cannot make the folder " + o.outDir;
    }
    if (o.share) {
        *documents = TakeShare(*documents, *o.share, o.outDir, "export", report, &error);
    }
    return error;
}

// One output name for each document: two documents of one name would write the same file, and no
// output may replace its own document. "" or why not.
std::string MakeTasks(const Options& o, const std::vector<ArchiveDocument>& documents, std::vector<Task>* tasks) {
    const std::string extension = o.document.format == Format::kPdf ? ".pdf" : ".tif";
    std::map<std::string, std::string> byOutput;
    for (const ArchiveDocument& d : documents) {
        const std::string& input = d.path;
        Task task{input, (fs::path(o.outDir) / (fs::path(input).stem().string() + extension)).string()};
        if (auto [it, fresh] = byOutput.emplace(Lower(task.output), input); !fresh) {
            return it->second + " and " + input + " would both be written to " + task.output;
        }
        std::error_code ec;
        if (fs::equivalent(task.input, task.output, ec)) {
            return input + " would be replaced by its own output";
        }
        tasks->push_back(task);
    }
    return "";
}

// What earlier runs left: their workers' folders (and the reader's machine and swap folders of
// earlier versions), and partial outputs in DIR.
void RemoveLeftovers(const std::string& outDir) {
    cleanup::RemoveAbandonedFolders(TempRoot().string(), {"pagelot-job-", "pagelot-swap-", "pagelot-machine-"});
    if (const int stale = RemoveStalePartials(outDir); stale > 0) {
        std::cerr << "pagelot export: removed " << stale << " partial file" << (stale == 1 ? "" : "s")
                  << " that an earlier run left in " << outDir << "\n";
    }
}

// The tasks whose output is not done yet (all with --force); those done are reported skipped.
std::vector<std::size_t> TasksToDo(const Options& o, const std::vector<Task>& tasks,
                                   const std::vector<ArchiveDocument>& documents, ShareReport* report) {
    std::vector<std::size_t> todo;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (!o.force && IsDone(tasks[i], o.document.format)) {
            report->Document(documents[i].relative, HeaderPageCount(tasks[i].input), "skipped", "", 0);
        } else {
            todo.push_back(i);
        }
    }
    return todo;
}

// A stop signal is noted, and let in only in the runner's waits (g_inWaits).
void NoteStopsInWaits() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        Handle(sig, NoteStop);
        sigaddset(&stops, sig);
    }
    sigprocmask(SIG_BLOCK, &stops, &g_inWaits);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        sigdelset(&g_inWaits, sig);
    }
    signal(SIGPIPE, SIG_IGN);
}

int ExportMany(const Options& o) {
    ShareReport report;
    std::vector<ArchiveDocument> documents;
    std::vector<Task> tasks;
    std::string error = TakeDocuments(o, &report, &documents);
    if (error.empty()) {
        error = MakeTasks(o, documents, &tasks);
    }
    if (!error.empty()) {
        std::cerr << "pagelot export: " << error << "\n";
        return 1;
    }
    RemoveLeftovers(o.outDir);
    const std::vector<std::size_t> todo = TasksToDo(o, tasks, documents, &report);
    const int skipped = static_cast<int>(tasks.size() - todo.size());
    const int jobs =
        std::min<int>(o.jobs != 0 ? o.jobs : Processors(), std::max<int>(1, static_cast<int>(todo.size())));
    ProgressBar bar(static_cast<int>(todo.size()));
    NoteStopsInWaits();
    std::vector<std::string> relative;
    for (const ArchiveDocument& d : documents) {
        relative.push_back(d.relative);
    }
    Runner runner(tasks, todo, o.document, jobs, bar, report.open() ? &report : nullptr, relative);
    const int failed = runner.Run();
    sigprocmask(SIG_SETMASK, &g_inWaits, nullptr);
    report.Close(failed < 0 ? "stopped" : "complete");
    if (failed < 0) {
        bar.Clear();
        std::cerr << "pagelot export: stopped; the documents not converted are left for the next run\n";
        signal(g_stopSignal, SIG_DFL);
        raise(g_stopSignal);
        return 1;
    }
    bar.Finish();
    const int converted = static_cast<int>(todo.size()) - failed;
    std::cout << tasks.size() << " document" << (tasks.size() == 1 ? "" : "s") << ": " << converted
              << " converted, " << skipped << " already done, " << failed << " failed\n";
    return failed == 0 ? 0 : 1;
}

int RunExport(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    Options o;
    if (const std::string error = ParseArgs(args, &o); !error.empty()) {
        return UsageError(kName, error);
    }
    // ParseArgs has made sure that exactly one of out and outDir is set.
    return o.out.empty() ? ExportMany(o) : ExportOne(o);
}

const CommandRegistration registration{
    {kName, "FILE.pgl --out OUT.pdf|OUT.tif", "convert documents to PDF or multi-page TIFF", RunExport}};

}  // namespace

}  // namespace pagelot::exporter
