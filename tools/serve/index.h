// The archive's index for `pagelot serve`: every document of the folder (found by its signature,
// whatever its name), its pages, size, time and fault, and the texts to search (names and notes), in
// an SQLite database of the cache with a full-text table. Built in the background at start, kept up
// to date from inotify events, and rebuilt by a full rescan when events are lost or cannot be had.
#pragma once

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tools/serve/worker.h"
#include "tools/text/store.h"

namespace pagelot::serve {

class ArchiveIndex {
  public:
    // `root`: the archive folder's real path; `database`: the index file; `threads`: documents read at
    // once (each by a worker of the pool); `timeoutMs`: how long a worker may take over one.
    ArchiveIndex(std::string root, const std::string& database, WorkerPool& pool, int threads, int timeoutMs);
    ~ArchiveIndex();
    ArchiveIndex(const ArchiveIndex&) = delete;
    ArchiveIndex& operator=(const ArchiveIndex&) = delete;

    // "" when the database is open, else why not.
    const std::string& error() const { return error_; }

    // Starts the first scan and the watcher in the background.
    void Start();

    // The text index of `pagelot text` in the same cache, searched with the names and notes (or
    // nullptr: none).
    void UseTexts(text::Store* texts) { texts_ = texts; }

    // {"documents": [...], "folders": [...], "index": progress}
    nlohmann::json Archive();
    // {"hits": [{"path", "page", "kind", "context"}], "index": progress}
    nlohmann::json Search(const std::string& text, int limit);
    nlohmann::json Progress();

  private:
    struct Candidate {
        std::string path;  // relative to the root
        std::string host;  // its real path
        std::uint64_t bytes;
        std::int64_t modifiedNs;
        std::string version;  // as addresses carry it (archive.h)
    };

    void Run();
    // Scans `folder` (relative, "" the root) and, with `recursive`, every folder under it; reads the
    // documents that are new or changed and forgets those that are gone.
    void Scan(const std::string& folder, bool recursive);
    void Collect(const std::string& folder, bool recursive, std::vector<Candidate>* found,
                 std::set<std::string>* folders);
    void Read(const std::vector<Candidate>& changed);
    void Store(const Candidate& c, const nlohmann::json& answer);
    void Watch(const std::string& folder);
    bool Exec(const char* sql);

    std::string root_;
    text::Store* texts_ = nullptr;
    WorkerPool& pool_;
    int threads_;
    int timeoutMs_;
    std::string error_;
    sqlite3* db_ = nullptr;
    std::mutex dbMutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    int inotify_ = -1;
    std::atomic<bool> unwatched_{false};  // a folder could not be watched
    int wake_[2] = {-1, -1};
    std::mutex watchMutex_;
    std::map<int, std::string> watches_;  // watch descriptor -> folder
    // Progress of the scan running now.
    std::atomic<int> total_{0};
    std::atomic<int> done_{0};
    std::atomic<bool> ready_{false};
    std::atomic<int> scans_{0};
    std::mutex faultMutex_;
    std::map<std::string, std::string> unreadableFolders_;
};

}  // namespace pagelot::serve
