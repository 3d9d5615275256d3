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
    int expected = -1;  // documents of the share, from its runs' first lines
    long expectedPages = 0;
    std::map<std::string, json> documents;  // the last line of each document, done preferred
    double seconds = 0;
    std::set<std::string> runs;
};

int Report(const std::string& folder) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("pagelot-share-", 0) == 0 && entry.path().extension() == ".jsonl") {
            files.push_back(entry.path());
        }
    }
    if (ec || files.empty()) {
        std::cerr << "pagelot report: " << (ec ? "cannot list " + folder + ": " + ec.message()
                                               : "no share reports (pagelot-share-*.jsonl) in " + folder)
                  << "\n";
        return 1;
    }
    std::sort(files.begin(), files.end());
    int of = 0;
    int archiveDocuments = -1;
    long archivePages = 0;
    std::string command;
    std::map<int, ShareState> shares;
    int unreadable = 0;
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::string line;
        int share = -1;
        while (std::getline(in, line)) {
            const json j = json::parse(line, nullptr, false);
            if (j.is_discarded() || !j.is_object()) {
                ++unreadable;  // a line cut short by a kill
                continue;
            }
            if (j.value("event", "") == "share") {
                share = j.value("share", -1);
                of = std::max(of, j.value("of", 0));
                command = j.value("command", command);
                archiveDocuments = std::max(archiveDocuments, j.value("archive_documents", -1));
                archivePages = std::max(archivePages, j.value("archive_pages", 0L));
                ShareState& s = shares[share];
                s.expected = std::max(s.expected, j.value("documents", -1));
                s.expectedPages = std::max(s.expectedPages, j.value("pages", 0L));
                s.runs.insert(file.filename().string());
            } else if (j.contains("document") && share >= 0) {
                ShareState& s = shares[share];
                const std::string doc = j.value("document", "");
                const bool done = j.value("status", "") != "failed";
                auto it = s.documents.find(doc);
                if (it == s.documents.end() || done || it->second.value("status", "") == "failed") {
                    s.documents[doc] = j;
                }
                s.seconds += j.value("seconds", 0.0);
            }
        }
    }
    int done = 0, failed = 0, missing = 0, known = 0;
    long pages = 0;
    double seconds = 0, longest = 0;
    std::vector<std::string> failures, missingShares;
    for (int i = 0; i < of; ++i) {
        auto it = shares.find(i);
        if (it == shares.end()) {
            missingShares.push_back(std::to_string(i));
            continue;
        }
        const ShareState& s = it->second;
        known += std::max(0, s.expected);
        int reported = 0;
        for (const auto& [doc, j] : s.documents) {
            ++reported;
            if (j.value("status", "") == "failed") {
                ++failed;
                failures.push_back(doc + ": " + j.value("reason", std::string("failed")));
            } else {
                ++done;
                pages += j.value("pages", 0);
            }
        }
        missing += std::max(0, s.expected - reported);
        seconds += s.seconds;
        longest = std::max(longest, s.seconds);
    }
    // The documents of shares that never reported: what the archive holds beyond the others.
    const int unknown = archiveDocuments >= 0 ? std::max(0, archiveDocuments - known) : 0;
    missing += unknown;
    std::cout << (command.empty() ? "shares" : command) << " in " << of << " share" << (of == 1 ? "" : "s")
              << " of an archive of " << archiveDocuments << " documents (" << archivePages << " pages)\n"
              << "  done:    " << done << " documents, " << pages << " pages\n"
              << "  failed:  " << failed << " documents\n"
              << "  missing: " << missing << " documents";
    if (!missingShares.empty()) {
        std::cout << " (shares never reported:";
        for (std::size_t i = 0; i < missingShares.size() && i < 20; ++i) {
            std::cout << " " << missingShares[i];
        }
        std::cout << (missingShares.size() > 20 ? " ..." : "") << ")";
    }
    std::cout << "\n";
    char time[96];
    std::snprintf(time, sizeof time, "  time:    %.1f s in all, %.1f s the longest share\n", seconds, longest);
    std::cout << time;
    for (const std::string& f : failures) {
        std::cout << "  failed " << f << "\n";
    }
    if (unreadable > 0) {
        std::cout << "  " << unreadable << " report line" << (unreadable == 1 ? " was" : "s were")
                  << " cut short (a share killed while it wrote)\n";
    }
    return failed == 0 && missing == 0 ? 0 : 2;
}

int RunReport(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    std::vector<std::string> folders;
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
