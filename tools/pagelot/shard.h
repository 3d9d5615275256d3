// Shares of an archive for a batch system's job array: `--shard I/N` gives a run only share I of N
// (from 0, as Slurm's SLURM_ARRAY_TASK_ID), and every share keeps a report of what it did beside the
// outputs, which `pagelot report` sums.
//
// The rule does not depend on the order in which folders are read, nor on the machine: the documents
// are taken by their paths relative to the folder named on the command line, largest first (by the
// pages their headers count; ties by a stable hash of the relative path, then the path), each given
// to the share with the fewest pages so far (ties to the lowest share). Every task of the array lists
// the same archive and so makes the same shares.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pagelot/options.h"

namespace pagelot {

struct Share {
    int index = 0;  // from 0
    int count = 1;
};

// "I/N" into a share; "" takes SLURM_ARRAY_TASK_ID (less SLURM_ARRAY_TASK_MIN) and
// SLURM_ARRAY_TASK_COUNT. nullopt and `error` when neither makes one.
std::optional<Share> ParseShare(const std::string& text, std::string* error);

// `--shard [I/N]` into *share: the I/N that follows it, if one does, else the batch system's array
// task; refused when neither makes a share.
Option ShardOption(std::optional<Share>* share);

// The pages the document's header counts, 0 when it cannot be read as a KDX header.
int HeaderPageCount(const std::string& path);

// FNV-1a, 64 bits: the same on every machine.
std::uint64_t StableHash(std::string_view text);

// The documents (by index into `relative`) of `share`, in the order given.
std::vector<std::size_t> ShareOf(const std::vector<std::string>& relative, const std::vector<int>& pages,
                                 Share share);

// A document found in a folder or named, with its path relative to the folder (as given when named).
struct ArchiveDocument {
    std::string path;
    std::string relative;
};

// The documents that `inputs` name: a file as given (relative: its normal form), a folder by its .pgl
// files (any case of the extension) in name order (relative: to the folder). "cannot list FOLDER: why"
// in `error` when a folder cannot be read.
std::vector<ArchiveDocument> FindDocuments(const std::vector<std::string>& inputs, std::string* error);

// The report of one share's run, a JSON line a document, written and flushed as each ends, so that a
// share that is killed leaves a true record of what it finished. File:
// DIR/pagelot-share-I-of-N.HOST.PID.jsonl (its own for each run, so that two runs of one share never
// write into one file).
class ShareReport {
  public:
    ShareReport() = default;
    ~ShareReport();
    ShareReport(const ShareReport&) = delete;
    ShareReport& operator=(const ShareReport&) = delete;

    // Starts the report: the share, its documents and pages, and the whole archive's. "" or why not.
    std::string Open(const std::string& folder, const std::string& command, Share share, int documents,
                     long pages, int archiveDocuments, long archivePages);
    // status: "done", "skipped" (complete from an earlier run) or "failed".
    void Document(const std::string& relative, int pages, const std::string& status, const std::string& reason,
                  double seconds);
    // The run ended: "complete" or "stopped".
    void Close(const std::string& how);
    bool open() const { return file_ != nullptr; }

  private:
    void Line(const std::string& json);
    std::FILE* file_ = nullptr;
};

// Picks share `share` of `documents` (all of the archive), and opens its report in `outDir`: the
// documents of the share, or "" in `error`.
std::vector<ArchiveDocument> TakeShare(const std::vector<ArchiveDocument>& documents, Share share,
                                       const std::string& outDir, const std::string& command,
                                       ShareReport* report, std::string* error);

}  // namespace pagelot
