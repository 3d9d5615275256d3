// pagelot text (in the text plug-in): the recognised text of documents. The reader decodes the pages in this thread (a page
// takes milliseconds); recognisers in threads of their own read them (a page takes about a second),
// and every page read is kept in the text index in the cache at once, so that a run that is stopped
// goes on where it stopped and a document renamed or copied is not read again. The files asked for
// (plain text, hOCR, ALTO) are written from the index once all of a document's pages are there.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "tools/kdxwrite/bitmap.h"
#include "tools/pagelot/commands.h"
#include "tools/pagelot/export.h"
#include "tools/pagelot/output.h"
#include "tools/pagelot/progress.h"
#include "tools/pagelot/shard.h"
#include "tools/text/formats.h"
#include "tools/text/recognise.h"
#include "tools/text/store.h"

namespace pagelot::text {

int RunText(const Args& args);

}  // namespace pagelot::text

namespace pagelot {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    R"(Usage: pagelot text FILE.pgl|FOLDER... [--lang eng[+deu...]] [--jobs N]
                    [--format txt|hocr|alto] [--out-dir DIR] [--cache DIR] [--shard [I/N]]

Recognises the text of the pages of KDX documents (Tesseract) and keeps it in the text index of the
cache (words with their boxes and confidences, lines, paragraphs, each page's text), where
`pagelot serve` searches it and `pagelot export --text` takes it. A FOLDER stands for its .pgl
files. Every page read is kept at once: a run that is stopped goes on where it stopped, and a document
whose content was read before (under any name) is not read again.

  --lang LANGS     the languages of the pages, as Tesseract names them, joined by + (default eng);
                   each needs its Debian package (tesseract-ocr-deu for deu)
  --jobs N         pages recognised at once (default: the number of processors)
  --format FORMAT  txt (default; pages apart by a form feed), hocr, or alto (ALTO XML 4)
  --out-dir DIR    one file a document in DIR, named after it (.txt, .hocr, .xml), written under a
                   temporary name and renamed when complete; without it the text goes to standard
                   output, each document's after a line "==> NAME <==" when there are several
  --cache DIR      the cache folder (default $XDG_CACHE_HOME/pagelot, else ~/.cache/pagelot)
  --shard [I/N]    with --out-dir: only share I of N of the documents, as for `pagelot export`
                   (without I/N, Slurm's array task); the share's report is kept in DIR

A progress bar is shown on standard error when it is a terminal; each document that fails gets a line
saying why, and the others go on. A page without text gives an empty text.

Exit status: 0 all read, 1 bad arguments or a document that failed.
)";

struct Options {
    std::vector<std::string> inputs;
    std::string languages = "eng";
    int jobs = 0;
    text::Format format = text::Format::kTxt;
    std::string outDir;
    std::string cache;
    std::optional<Share> share;
};

std::string ParseArgs(const Args& args, Options* o) {
    const OptionTable table{
        .options = {Text("--lang", &o->languages, "--lang wants languages such as eng or eng+deu", Empty::kRefused),
                    Number("--jobs", &o->jobs, 1, 256, "--jobs wants a number from 1 to 256"),
                    Value("--format", "--format wants txt, hocr or alto",
                          [o](const std::string& v) {
                              if (v == "txt") {
                                  o->format = text::Format::kTxt;
                              } else if (v == "hocr") {
                                  o->format = text::Format::kHocr;
                              } else if (v == "alto") {
                                  o->format = text::Format::kAlto;
                              } else {
                                  return "--format wants txt, hocr or alto";
                              }
                              return "";
                          }),
                    Text("--out-dir", &o->outDir, "--out-dir wants a folder", Empty::kRefused),
                    ShardOption(&o->share),
                    Text("--cache", &o->cache, "--cache wants a folder", Empty::kRefused)},
        .operand = [o](const std::string& a) {
            o->inputs.push_back(a);
            return "";
        }};
    if (const std::string problem = ParseOptions(args, table); !problem.empty()) {
        return problem;
    }
    if (o->share && o->outDir.empty()) {
        return "--shard goes with --out-dir (its report is kept there)";
    }
    return o->inputs.empty() ? "no document given" : "";
}

volatile sig_atomic_t g_stop = 0;

void NoteStop(int sig) {
    g_stop = sig;
}

// A document of the run and what is left of it.
struct Document {
    std::string input;
    std::string relative;  // to the folder it was found in
    std::chrono::steady_clock::time_point start;
    std::string content;  // its content key
    std::string output;   // the file to write, "" for standard output
    int pages = 0;
    std::atomic<int> left{0};  // pages still to be read
    std::mutex mutex;
    std::string failure;  // why it failed, "" while it has not
};

// A page waiting for a recogniser.
struct Job {
    Document* document;
    int page;  // from 1
    kdxwrite::Bitmap image;
    double dpiX, dpiY;
};

// The pages between the reader and the recognisers; a bounded queue, so that the reader never holds
// more than a few pages a recogniser.
class Queue {
  public:
    explicit Queue(std::size_t limit) : limit_(limit) {}
    void Push(Job job) {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return jobs_.size() < limit_; });
        jobs_.push_back(std::move(job));
        ready_.notify_one();
    }
    // The next page, or none once the queue is closed and empty.
    std::optional<Job> Pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || closed_; });
        if (jobs_.empty()) {
            return std::nullopt;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        room_.notify_one();
        return job;
    }
    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        ready_.notify_all();
    }
    // Drops what waits (a stop): the pages are read by the next run.
    void Drop() {
        std::lock_guard lock(mutex_);
        jobs_.clear();
        room_.notify_all();
    }

  private:
    std::size_t limit_;
    std::deque<Job> jobs_;
    bool closed_ = false;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
};

// Collects the pages the reader gives, and queues those the index does not hold yet.
class PageCollector : public exporter::PageWriter {
  public:
    PageCollector(Document& document, Queue& queue, text::Store& store, const std::string& engine)
        : document_(document), queue_(queue), store_(store), engine_(engine) {}

    std::string BeginPage(const exporter::PageLayout& layout) override {
        layout_ = layout;
        wanted_ = !store_.HasPage(document_.content, engine_, layout.number);
        image_ = kdxwrite::Bitmap(layout.width, 0);
        if (wanted_) {
            image_.bits.reserve(static_cast<std::size_t>(image_.Stride()) * layout.height);
        }
        return "";
    }
    std::string AddRow(const std::uint8_t* row) override {
        if (wanted_) {
            image_.bits.insert(image_.bits.end(), row, row + image_.Stride());
            ++image_.height;
        }
        return "";
    }
    std::string EndPage(const std::vector<exporter::NoteMark>&) override {
        if (wanted_ && g_stop == 0) {
            queue_.Push({&document_, layout_.number, std::move(image_), layout_.dpiX, layout_.dpiY});
            ++queued_;
        } else if (!wanted_) {
            ++kept_;
        }
        return g_stop != 0 ? "stopped" : "";
    }
    std::string Finish() override { return ""; }
    int queued() const { return queued_; }
    int kept() const { return kept_; }

  private:
    int queued_ = 0;
    int kept_ = 0;
    Document& document_;
    Queue& queue_;
    text::Store& store_;
    const std::string& engine_;
    exporter::PageLayout layout_;
    bool wanted_ = false;
    kdxwrite::Bitmap image_;
};

// Writes `bytes` to `path` as every output of pagelot is written (output.h). One at a time: the
// recognisers' threads may finish documents at once.
std::string WriteWhole(const std::string& path, const std::string& bytes) {
    static std::mutex one;
    std::lock_guard lock(one);
    Output out;
    if (std::string e = out.Begin(path); !e.empty()) {
        return e;
    }
    std::FILE* file = std::fopen(out.work().c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                         std::fflush(file) == 0;
    const int error = errno;
    if (file != nullptr && std::fclose(file) != 0 && written) {
        out.Discard();
        return WriteProblem(path, errno);
    }
    if (!written) {
        out.Discard();
        return WriteProblem(path, error != 0 ? error : EIO);
    }
    return out.Commit();
}

class Run {
  public:
    Run(const Options& o, text::Store& store, const std::string& engine, ProgressBar& bar)
        : o_(o), store_(store), engine_(engine), bar_(bar) {}

    // The document's pages from the index, in the format asked for.
    std::string Rendered(const Document& d) {
        std::vector<text::PageText> pages;
        for (int p = 1; p <= d.pages; ++p) {
            pages.push_back(store_.Page(d.content, engine_, p).value_or(text::PageText{}));
        }
        return text::WriteDocument(o_.format, pages, fs::path(d.input).filename().string(), engine_);
    }

    // All pages of `d` are in the index: its file, or its text on standard output.
    void Complete(Document& d) {
        Record(d, "done", "");
        if (d.output.empty()) {
            std::lock_guard lock(outputMutex_);
            finished_[&d] = Rendered(d);
            return;
        }
        if (std::string e = WriteWhole(d.output, Rendered(d)); !e.empty()) {
            Fail(d, e);
        }
    }

    void Fail(Document& d, const std::string& why) {
        std::lock_guard lock(d.mutex);
        if (d.failure.empty()) {
            d.failure = why;
            Record(d, "failed", why);
            std::lock_guard out(outputMutex_);
            bar_.Say("pagelot text: " + d.input + ": " + why);
        }
    }

    void Recognise(Queue& queue) {
        text::Recogniser recogniser(o_.languages);
        while (std::optional<Job> job = queue.Pop()) {
            if (g_stop != 0) {
                continue;
            }
            const text::PageText read = recogniser.Read(job->image, job->dpiX, job->dpiY);
            if (std::string e = store_.PutPage(job->document->content, engine_, job->page, read); !e.empty()) {
                Fail(*job->document, e);
            }
            {
                std::lock_guard lock(outputMutex_);
                bar_.Page();
            }
            if (job->document->left.fetch_sub(1) == 1 && job->document->failure.empty()) {
                Complete(*job->document);
                std::lock_guard lock(outputMutex_);
                bar_.DocumentDone(true);
            }
        }
    }

    // Reads every document into the queue; the recognisers do the rest.
    void Feed(std::vector<std::unique_ptr<Document>>& documents, Queue& queue) {
        exporter::Converter converter;
        if (!converter.error().empty()) {
            for (auto& d : documents) {
                Fail(*d, converter.error());
            }
            return;
        }
        exporter::DocumentOptions options;
        options.notes = KDXNOTE_MODE_NONE;
        for (auto& owned : documents) {
            Document& d = *owned;
            if (g_stop != 0) {
                break;
            }
            std::string error;
            d.start = std::chrono::steady_clock::now();
            d.content = text::ContentKey(d.input, &error);
            if (d.content.empty()) {
                Fail(d, error);
                continue;
            }
            PageCollector collector(d, queue, store_, engine_);
            // Until the reader is through, no page that the recognisers finish can be the last one.
            constexpr int kReading = 1 << 30;
            d.left = kReading;
            exporter::Progress progress;
            progress.opened = [&](int pages) {
                d.pages = pages;
                std::lock_guard lock(outputMutex_);
                bar_.Opened(pages);
            };
            exporter::Outcome outcome = converter.Read(d.input, collector, options, progress);
            if (outcome.kind != exporter::Outcome::kDone) {
                if (g_stop == 0) {
                    Fail(d, outcome.message);
                }
                d.left -= kReading;
                continue;
            }
            // What is left are the pages queued and not read yet; none: the document is complete now.
            recognised_ += collector.queued();
            fromIndex_ += collector.kept();
            const int unread = kReading - collector.queued();
            if (d.left.fetch_sub(unread) == unread) {
                Complete(d);
                std::lock_guard lock(outputMutex_);
                bar_.DocumentDone(true);
            }
        }
    }

    // The texts for standard output, in the documents' order.
    void Print(const std::vector<std::unique_ptr<Document>>& documents) {
        for (const auto& d : documents) {
            auto it = finished_.find(d.get());
            if (it == finished_.end() || !d->failure.empty()) {
                continue;
            }
            if (documents.size() > 1) {
                std::cout << "==> " << d->input << " <==\n";
            }
            std::cout << it->second;
        }
    }

    void SetReport(ShareReport* report) { report_ = report; }
    void Record(Document& d, const char* status, const std::string& why) {
        if (report_ != nullptr) {
            std::lock_guard lock(reportMutex_);
            report_->Document(d.relative, d.pages, status, why,
                              std::chrono::duration<double>(std::chrono::steady_clock::now() - d.start).count());
        }
    }

    int recognised() const { return recognised_; }
    int fromIndex() const { return fromIndex_; }

  private:
    ShareReport* report_ = nullptr;
    std::mutex reportMutex_;
    int recognised_ = 0;
    int fromIndex_ = 0;
    const Options& o_;
    text::Store& store_;
    const std::string& engine_;
    ProgressBar& bar_;
    std::mutex outputMutex_;
    std::map<const Document*, std::string> finished_;
};

}  // namespace

namespace {

// The documents of the run, as named or found in folders, only those of its share with --shard:
// "" or why not.
std::string TakeDocuments(const Options& o, ShareReport* report, std::vector<std::unique_ptr<Document>>* documents) {
    std::string error;
    std::vector<ArchiveDocument> archive = FindDocuments(o.inputs, &error);
    if (!error.empty()) {
        return error;
    }
    if (o.share) {
        std::error_code ec;
        fs::create_directories(o.outDir, ec);
        archive = TakeShare(archive, *o.share, o.outDir, "text", report, &error);
        if (!error.empty()) {
            return error;
        }
    }
    for (const ArchiveDocument& a : archive) {
        documents->push_back(std::make_unique<Document>());
        documents->back()->input = a.path;
        documents->back()->relative = a.relative;
    }
    return "";
}

// With --out-dir, each document's file in it, never two into one: "" or why not.
std::string NameOutputs(const Options& o, const std::vector<std::unique_ptr<Document>>& documents) {
    std::error_code ec;
    fs::create_directories(o.outDir, ec);
    if (!fs::is_directory(o.outDir, ec)) {
        return "cannot make the folder " + o.outDir;
    }
    std::map<std::string, std::string> byOutput;
    for (const auto& d : documents) {
        d->output = (fs::path(o.outDir) / (fs::path(d->input).stem().string() + text::Extension(o.format))).string();
        if (auto [it, fresh] = byOutput.emplace(d->output, d->input); !fresh) {
            return it->second + " and " + d->input + " would both be written to " + d->output;
        }
    }
    return "";
}

// Reads the documents in this thread and recognises their pages in `jobs` others. False when a stop
// signal came, with what was queued dropped.
bool Recognise(Run& run, std::vector<std::unique_ptr<Document>>& documents, int jobs) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction action {};
        action.sa_handler = NoteStop;
        sigaction(sig, &action, nullptr);
    }
    signal(SIGPIPE, SIG_IGN);
    Queue queue(static_cast<std::size_t>(2 * jobs));
    std::vector<std::thread> recognisers;
    for (int i = 0; i < jobs; ++i) {
        recognisers.emplace_back([&] { run.Recognise(queue); });
    }
    run.Feed(documents, queue);
    if (g_stop != 0) {
        queue.Drop();
    }
    queue.Close();
    for (std::thread& t : recognisers) {
        t.join();
    }
    return g_stop == 0;
}

// The line that sums a run of several documents or into a folder (on standard error, so that
// standard output holds only the texts).
void Summarise(const Options& o, const std::vector<std::unique_ptr<Document>>& documents, const Run& run,
               std::ptrdiff_t failed) {
    if (!o.outDir.empty() || documents.size() > 1) {
        std::cerr << documents.size() << " document" << (documents.size() == 1 ? "" : "s") << ": "
                  << documents.size() - static_cast<std::size_t>(failed) << " read, " << failed << " failed; "
                  << run.recognised() << " pages recognised, " << run.fromIndex() << " from the index\n";
    }
}

}  // namespace

int text::RunText(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    Options o;
    if (const std::string error = ParseArgs(args, &o); !error.empty()) {
        return UsageError("text", error);
    }
    {
        // The languages are checked before anything is read.
        text::Recogniser probe(o.languages);
        if (!probe.error().empty()) {
            std::cerr << "pagelot text: " << probe.error() << "\n";
            return 1;
        }
    }
    ShareReport report;
    std::vector<std::unique_ptr<Document>> documents;
    std::string error = TakeDocuments(o, &report, &documents);
    if (error.empty() && !o.outDir.empty()) {
        error = NameOutputs(o, documents);
    }
    const std::string index = (fs::path(text::CacheFolder(o.cache)) / "text.sqlite").string();
    std::unique_ptr<text::Store> store = error.empty() ? text::Store::Open(index, &error) : nullptr;
    if (!store) {
        std::cerr << "pagelot text: " << error << "\n";
        return 1;
    }
    const std::string engine = text::Recogniser(o.languages).Engine();
    ProgressBar bar(static_cast<int>(documents.size()));
    Run run(o, *store, engine, bar);
    run.SetReport(report.open() ? &report : nullptr);
    const bool whole = Recognise(run, documents, o.jobs != 0 ? o.jobs : Processors());
    report.Close(whole ? "complete" : "stopped");
    if (!whole) {
        bar.Clear();
        std::cerr << "pagelot text: stopped; the pages read are kept, the next run goes on from there\n";
        signal(g_stop, SIG_DFL);
        raise(g_stop);
        return 1;
    }
    bar.Finish();
    run.Print(documents);
    const auto failed = std::count_if(documents.begin(), documents.end(),
                                      [](const auto& d) { return !d->failure.empty(); });
    Summarise(o, documents, run, failed);
    return failed == 0 ? 0 : 1;
}

}  // namespace pagelot
