/*
 * Splits an archive among the tasks of a job array without any exchange between them, and logs
 * what each task did. FindDocuments lists the inputs; TakeShare weighs them by their header's
 * pages, lets ShareOf deal them out and opens the report, which then takes a line from each
 * Document call and a last one from Close. Each task computes the whole split and keeps its own
 * part. A change to the weights, the order or the hash must therefore reach all tasks of an array
 * together, or documents are done twice or left out.
 */
#include "tools/pagelot/shard.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <numeric>

namespace pagelot {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Takes the full range of int; ParseShare checks afterwards whether the numbers make a share.
bool ParseCount(std::string_view text, int* value) {
    return ReadNumber(text, INT_MIN, INT_MAX, value);
}

std::string Now() {
    const std::time_t t = std::time(nullptr);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
    return text;
}

std::string HostName() {
    // Zero-filled and offered one byte short, so that a name cut to fit still ends in a zero byte.
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "host";
}

}  // namespace

// Sets `error` only when it returns nullopt. SLURM_ARRAY_TASK_MIN may be absent and then counts as
// 0, but one that is set and unreadable is refused like a missing id. With --array=1-100, task 100
// becomes share 99 of 100.
std::optional<Share> ParseShare(const std::string& text, std::string* error) {
    Share share;
    if (text.empty()) {
        const char* id = std::getenv("SLURM_ARRAY_TASK_ID");
        const char* count = std::getenv("SLURM_ARRAY_TASK_COUNT");
        const char* min = std::getenv("SLURM_ARRAY_TASK_MIN");
        int first = 0;
        if (id == nullptr || count == nullptr || !ParseCount(id, &share.index) || !ParseCount(count, &share.count) ||
            (min != nullptr && !ParseCount(min, &first))) {
            *error = "--shard without I/N takes SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT, which are not set";
            return std::nullopt;
        }
        // An array numbered from 1 (--array=1-100) is the same shares as one from 0.
        share.index -= first;
    } else {
        const std::size_t slash = text.find('/');
        if (slash == std::string::npos || !ParseCount(std::string_view(text).substr(0, slash), &share.index) ||
            !ParseCount(std::string_view(text).substr(slash + 1), &share.count)) {
            *error = "--shard wants I/N (share I of N, counted from 0)";
            return std::nullopt;
        }
    }
    // ShareOf allocates one load entry a share, which the upper limit keeps bounded, and an index
    // below the count is sure to match one of those entries.
    if (share.count < 1 || share.count > 1000000 || share.index < 0 || share.index >= share.count) {
        *error = "--shard " + std::to_string(share.index) + "/" + std::to_string(share.count) +
                 ": the share must be from 0 to N - 1";
        return std::nullopt;
    }
    return share;
}

// The option keeps the pointer `share` and writes through it when it is taken, so the target must
// live at least as long as the option.
Option ShardOption(std::optional<Share>* share) {
    return Option{.name = "--shard",
                  .takes = Takes::kOptionalValue,
                  .isValue = [](std::string_view next) {
                      // Tells a share from an input that follows a bare --shard: `3/16` is taken
                      // as the value, `scans/a.pgl` starts with no digit and is left alone.
                      return next.find('/') != std::string_view::npos && !next.empty() &&
                             std::isdigit(static_cast<unsigned char>(next[0]));
                  },
                  .take = [share](const std::string& given) {
                      std::string error;
                      *share = ParseShare(given, &error);
                      return *share ? std::string() : error;
                  }};
}

std::vector<ArchiveDocument> FindDocuments(const std::vector<std::string>& inputs, std::string* error) {
    std::vector<ArchiveDocument> documents;
    for (const std::string& input : inputs) {
        std::error_code ec;
        // A path that does not exist is no directory either, so it is listed like a named file and
        // no error is set here.
        if (!fs::is_directory(input, ec)) {
            documents.push_back({input, fs::path(input).lexically_normal().string()});
            continue;
        }
        std::vector<std::string> found;
        // Lists the folder itself, not its subfolders. If it cannot be opened the iterator is
        // already at its end, the loop is skipped and `ec` keeps the reason.
        for (const auto& entry : fs::directory_iterator(input, ec)) {
            std::string extension = entry.path().extension().string();
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (entry.is_regular_file(ec) && extension == ".pgl") {
                found.push_back(entry.path().string());
            }
        }
        if (ec) {
            *error = "cannot list " + input + ": " + ec.message();
            return {};
        }
        // Directory iteration has no defined order, so the names are sorted to list a folder the
        // same way each time.
        std::sort(found.begin(), found.end());
        for (const std::string& f : found) {
            // x.pgl in /mnt/a becomes just x.pgl, so the hash and the split stay the same where
            // the archive is mounted elsewhere.
            documents.push_back({f, fs::path(f).lexically_relative(input).string()});
        }
    }
    return documents;
}

// A file shorter than the 38 bytes, or without the two leading letters, counts 0 pages, the same
// as a header that says 0. For little-endian fields, bytes 36 and 37 of 0x2C and 0x01 give 0x012C,
// 300 pages.
int HeaderPageCount(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[38] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[0] != 'Q' || header[1] != 'd') {
        return 0;
    }
    // Byte 12: 0 for little-endian fields, anything else for the other order.
    return header[12] == 0 ? header[36] | header[37] << 8 : header[36] << 8 | header[37];
}

std::uint64_t StableHash(std::string_view text) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (const char c : text) {
        // The cast matters above 0x7F: where char is signed, such a byte would be sign-extended
        // and the hash would differ between machines.
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return h;
}

std::vector<std::size_t> ShareOf(const std::vector<std::string>& relative, const std::vector<int>& pages,
                                 Share share) {
    std::vector<std::size_t> order(relative.size());
    std::iota(order.begin(), order.end(), 0);
    // A document's weight is its pages; one whose header cannot be read still counts as one.
    const auto weight = [&](std::size_t i) { return std::max(1, pages[i]); };
    // Two documents compare equal only when weight and relative path both match. std::sort is not
    // stable, so any other tie could fall differently from one machine to the next and break the
    // split.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (weight(a) != weight(b)) {
            return weight(a) > weight(b);
        }
        const std::uint64_t ha = StableHash(relative[a]), hb = StableHash(relative[b]);
        return ha != hb ? ha < hb : relative[a] < relative[b];
    });
    std::vector<long> load(static_cast<std::size_t>(share.count), 0);
    std::vector<std::size_t> mine;
    for (const std::size_t i : order) {
        // min_element returns the first of equal loads, which settles ties. Weights 10, 6, 5 and 3
        // over two shares: 10 goes to share 0, 6 and 5 to share 1 (11), then 3 to share 0 (13).
        const auto least = static_cast<std::size_t>(std::min_element(load.begin(), load.end()) - load.begin());
        // Each weight is at least 1, so the load grows every time; with 0, a run of unreadable
        // documents would all land on one share.
        load[least] += weight(i);
        if (static_cast<int>(least) == share.index) {
            mine.push_back(i);
        }
    }
    // Back from dealing order to the order of the input.
    std::sort(mine.begin(), mine.end());
    return mine;
}

// Closes without an end line, so a report that lacks one belongs to a run that did not get to
// Close.
ShareReport::~ShareReport() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

std::string ShareReport::Open(const std::string& folder, const std::string& command, Share share, int documents,
                              long pages, int archiveDocuments, long archivePages) {
    const std::string host = HostName();
    const fs::path path = fs::path(folder) / ("pagelot-share-" + std::to_string(share.index) + "-of-" +
                                             std::to_string(share.count) + "." + host + "." +
                                             std::to_string(getpid()) + ".jsonl");
    file_ = std::fopen(path.c_str(), "a");
    if (file_ == nullptr) {
        return "cannot write the share's report " + path.string();
    }
    Line(json{{"event", "share"}, {"command", command}, {"share", share.index}, {"of", share.count},
              {"documents", documents}, {"pages", pages}, {"archive_documents", archiveDocuments},
              {"archive_pages", archivePages}, {"host", host}, {"pid", getpid()}, {"time", Now()}}
             .dump());
    return "";
}

void ShareReport::Document(const std::string& relative, int pages, const std::string& status,
                           const std::string& reason, double seconds) {
    if (file_ != nullptr) {
        // Paths need not be valid UTF-8, on which a plain dump() throws; `replace` substitutes the
        // bad bytes instead. The -1 keeps the object on one line, and 1.23456 seconds is stored as
        // 1.235.
        Line(json{{"document", relative}, {"pages", pages}, {"status", status}, {"reason", reason},
                  {"seconds", std::round(seconds * 1000) / 1000}}
                 .dump(-1, ' ', false, json::error_handler_t::replace));
    }
}

void ShareReport::Close(const std::string& how) {
    if (file_ != nullptr) {
        Line(json{{"event", "end"}, {"status", how}, {"time", Now()}}.dump());
        std::fclose(file_);
        file_ = nullptr;
    }
}

void ShareReport::Line(const std::string& text) {
    // One line, on the disk before the next document starts: what a killed share leaves is true.
    std::fputs((text + "\n").c_str(), file_);
    // Must come before fdatasync, which covers only what has left the stdio buffer.
    std::fflush(file_);
    fdatasync(fileno(file_));
}

// Sets `error` in either case and returns the share's documents even when the report could not be
// opened, so callers must look at `error` and not at an empty result.
std::vector<ArchiveDocument> TakeShare(const std::vector<ArchiveDocument>& documents, Share share,
                                       const std::string& outDir, const std::string& command,
                                       ShareReport* report, std::string* error) {
    std::vector<std::string> relative;
    std::vector<int> pages;
    long archivePages = 0;
    for (const ArchiveDocument& d : documents) {
        relative.push_back(d.relative);
        pages.push_back(HeaderPageCount(d.path));
        archivePages += pages.back();
    }
    std::vector<ArchiveDocument> mine;
    long minePages = 0;
    for (const std::size_t i : ShareOf(relative, pages, share)) {
        mine.push_back(documents[i]);
        // Adds the header's own count, 0 for an unreadable one, not the weight of at least 1 used
        // for dealing.
        minePages += pages[i];
    }
    *error = report->Open(outDir, command, share, static_cast<int>(mine.size()), minePages,
                          static_cast<int>(documents.size()), archivePages);
    return mine;
}

}  // namespace pagelot
