// pagelot report DIR: sums the reports that the shares of an array left in DIR (shard.h).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "tools/pagelot/commands.h"

namespace pagelot {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kUsage = R"(Usage: pagelot report DIR

Sums the reports that the shares of `pagelot export --shard` or `pagelot text --shard` left in DIR
(pagelot-share-I-of-N.HOST.PID.jsonl, a JSON line a document): the documents and pages done, those
that failed with their reasons, the documents and shares missing (not reported done by any run of
their share: a share that was killed, cancelled or never ran), and the time the shares took. A
document done by a later run of its share counts as done.

Exit status: 0 every document of every share done, 1 bad arguments or no report in DIR,
2 documents missing or failed (so that a script submits the array again until it is 0).
)";

struct ShareState {
    // Stays -1 until a first line gives a count; Sum then takes the share as expecting 0
    // documents.
    int expected = -1;  // documents of the share, from its runs' first lines
    long expectedPages = 0;
    std::map<std::string, json> documents;  // the last line of each document, done preferred
    double seconds = 0;
    std::set<std::string> runs;
};

// What the report files of a folder say, each share's runs together.
struct Reports {
    int of = 0;  // shares in the array
    // Stays -1 when no first line gives the archive's size; Sum then adds nothing for shares that
    // never reported.
    int archiveDocuments = -1;
    long archivePages = 0;
    std::string command;
    std::map<int, ShareState> shares;
    int unreadable = 0;  // lines cut short
};

// The sums over every share of the array.
struct Totals {
    // A document counts once, as done or failed; missing is worked out from the expected counts,
    // not from lines read.
    int done = 0, failed = 0, missing = 0;
    long pages = 0;
    double seconds = 0, longest = 0;
    std::vector<std::string> failures, missingShares;
};

// The report files in `folder`, in name order: "" or why there are none.
std::string ListReports(const std::string& folder, std::vector<fs::path>* files) {
    std::error_code ec;
    // If the folder can't be opened, the iterator starts at its end: the loop is skipped and ec
    // holds the reason. Hence ec is tested before the empty list, which would otherwise give the
    // wrong message.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match only at the start, so this is a prefix test.
        if (name.rfind("pagelot-share-", 0) == 0 && entry.path().extension() == ".jsonl") {
            files->push_back(entry.path());
        }
    }
    if (ec) {
        return "cannot list " + folder + ": " + ec.message();
    }
    if (files->empty()) {
        return "no share reports (pagelot-share-*.jsonl) in " + folder;
    }
    // Directory order is unspecified. Sorting makes the result repeatable, since between two
    // failed lines for one document the later file's reason is kept.
    std::sort(files->begin(), files->end());
    return "";
}

// A run's first line: its share, and what the share and the whole archive hold.
void ReadShareLine(const json& j, const fs::path& file, int* share, Reports* r) {
    *share = j.value("share", -1);
    // Each run repeats these figures, so the largest is kept rather than a sum, which would count
    // a rerun share twice.
    r->of = std::max(r->of, j.value("of", 0));
    r->command = j.value("command", r->command);
    r->archiveDocuments = std::max(r->archiveDocuments, j.value("archive_documents", -1));
    r->archivePages = std::max(r->archivePages, j.value("archive_pages", 0L));
    // The entry is made even if no document line follows, so a share killed right after its first
    // line has all its documents counted as missing.
    ShareState& s = r->shares[*share];
    s.expected = std::max(s.expected, j.value("documents", -1));
    s.expectedPages = std::max(s.expectedPages, j.value("pages", 0L));
    s.runs.insert(file.filename().string());
}

// A document's line: a done one is kept over a failed one of another run.
void ReadDocumentLine(const json& j, ShareState* s) {
    const std::string doc = j.value("document", "");
    // Any status but "failed" counts as done, a line without one included; Sum applies the same
    // test.
    const bool done = j.value("status", "") != "failed";
    auto it = s->documents.find(doc);
    // A done line always replaces what is there, a failed one only another failed one. Failed,
    // done, failed across three runs thus ends as done, whatever the file order.
    if (it == s->documents.end() || done || it->second.value("status", "") == "failed") {
        s->documents[doc] = j;
    }
    // Time adds up over every line, so documents done again in a later run count each time.
    s->seconds += j.value("seconds", 0.0);
}

Reports ReadReports(const std::vector<fs::path>& files) {
    Reports r;
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::string line;
        // Reset for each file: document lines ahead of a valid first line belong to no known share
        // and are skipped, without counting as unreadable.
        int share = -1;
        while (std::getline(in, line)) {
            // With exceptions turned off, a bad line comes back as a discarded value and reading
            // goes on with the next one.
            const json j = json::parse(line, nullptr, false);
            if (j.is_discarded() || !j.is_object()) {
                ++r.unreadable;  // a line cut short by a kill
            } else if (j.value("event", "") == "share") {
                ReadShareLine(j, file, &share, &r);
            } else if (j.contains("document") && share >= 0) {
                ReadDocumentLine(j, &r.shares[share]);
            }
        }
    }
    return r;
}

Totals Sum(const Reports& r) {
    Totals t;
    int known = 0;
    // Shares count from 0. One numbered at or beyond the array's size is left out of the sums.
    for (int i = 0; i < r.of; ++i) {
        auto it = r.shares.find(i);
        if (it == r.shares.end()) {
            t.missingShares.push_back(std::to_string(i));
            continue;
        }
        const ShareState& s = it->second;
        // Adds up what the reporting shares should hold. With an archive of 10 documents and two
        // of three shares expecting 4 and 3, known is 7 and the silent share accounts for 3
        // missing.
        known += std::max(0, s.expected);
        int reported = 0;
        for (const auto& [doc, j] : s.documents) {
            // Failed documents count as reported, so they aren't missing too: 5 expected with 3
            // done and 1 failed leaves 1 missing.
            ++reported;
            if (j.value("status", "") == "failed") {
                ++t.failed;
                t.failures.push_back(doc + ": " + j.value("reason", std::string("failed")));
            } else {
                ++t.done;
                t.pages += j.value("pages", 0);
            }
        }
        t.missing += std::max(0, s.expected - reported);
        t.seconds += s.seconds;
        // A share's time covers all its runs together, not its longest run.
        t.longest = std::max(t.longest, s.seconds);
    }
    // The documents of shares that never reported: what the archive holds beyond the others.
    t.missing += r.archiveDocuments >= 0 ? std::max(0, r.archiveDocuments - known) : 0;
    return t;
}

void PrintTotals(const Reports& r, const Totals& t) {
    std::cout << (r.command.empty() ? "shares" : r.command) << " in " << r.of << " share" << (r.of == 1 ? "" : "s")
              << " of an archive of " << r.archiveDocuments << " documents (" << r.archivePages << " pages)\n"
              << "  done:    " << t.done << " documents, " << t.pages << " pages\n"
              << "  failed:  " << t.failed << " documents\n"
              << "  missing: " << t.missing << " documents";
    if (!t.missingShares.empty()) {
        std::cout << " (shares never reported:";
        // Lists at most 20 share numbers; the dots below show that there are more.
        for (std::size_t i = 0; i < t.missingShares.size() && i < 20; ++i) {
            std::cout << " " << t.missingShares[i];
        }
        std::cout << (t.missingShares.size() > 20 ? " ..." : "") << ")";
    }
    std::cout << "\n";
    char time[96];
    // Formatted apart from std::cout, whose number format stays unchanged.
    std::snprintf(time, sizeof time, "  time:    %.1f s in all, %.1f s the longest share\n", t.seconds, t.longest);
    std::cout << time;
    for (const std::string& f : t.failures) {
        std::cout << "  failed " << f << "\n";
    }
    if (r.unreadable > 0) {
        std::cout << "  " << r.unreadable << " report line" << (r.unreadable == 1 ? " was" : "s were")
                  << " cut short (a share killed while it wrote)\n";
    }
}

int Report(const std::string& folder) {
    std::vector<fs::path> files;
    if (const std::string problem = ListReports(folder, &files); !problem.empty()) {
        std::cerr << "pagelot report: " << problem << "\n";
        return 1;
    }
    const Reports reports = ReadReports(files);
    const Totals totals = Sum(reports);
    PrintTotals(reports, totals);
    // Unreadable lines don't change the status by themselves: a document whose only line was cut
    // short already shows up as missing.
    return totals.failed == 0 && totals.missing == 0 ? 0 : 2;
}

int RunReport(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    std::vector<std::string> folders;
    // A non-empty return is the error text. The operand is stored first, so a second one brings
    // the size to 2 and is refused.
    const OptionTable table{.operand = [&](const std::string& operand) {
        folders.push_back(operand);
        return folders.size() > 1 || operand.empty() ? "one folder only" : "";
    }};
    if (const std::string problem = ParseOptions(args, table); !problem.empty()) {
        return UsageError("report", problem);
    }
    if (folders.empty()) {
        return UsageError("report", "no folder given");
    }
    return Report(folders[0]);
}

const CommandRegistration registration{
    {"report", "DIR", "sums the reports of the shares of an array run", RunReport}};

}  // namespace

}  // namespace pagelot
