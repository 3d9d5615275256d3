/*
 * Keeps an SQLite index of the archive in step with the disk and answers listings and searches
 * from it. Start launches one thread, Run, which scans everything once and then only the folders
 * that inotify reports, or everything at intervals where watching fails. Scan compares disk and
 * table, Read has the worker pool open what changed, and Store writes the rows. Archive, Search
 * and Progress may run meanwhile: dbMutex_ guards the one database connection, watchMutex_ the
 * watches and faultMutex_ the unreadable folders.
 */
#include "tools/serve/index.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <map>

#include "tools/serve/archive.h"
#include "tools/text/store.h"

namespace pagelot::serve {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Bump when the tables change: an index of another layout is made again.
constexpr int kSchemaVersion = 3;

// texts_fts holds only the word index and takes the bodies from texts by id, so the two triggers
// must keep them in step. FTS5 needs the old body to remove its words, hence the special 'delete'
// row. There is no trigger for UPDATE: change a text by deleting its row and inserting a new one.
constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS documents(path TEXT PRIMARY KEY, folder TEXT NOT NULL, bytes INTEGER,
                                     modified INTEGER, version TEXT, pages INTEGER, fault TEXT,
                                     content TEXT);
CREATE INDEX IF NOT EXISTS documents_folder ON documents(folder);
CREATE INDEX IF NOT EXISTS documents_content ON documents(content);
CREATE TABLE IF NOT EXISTS texts(id INTEGER PRIMARY KEY, path TEXT NOT NULL, page INTEGER, kind TEXT,
                                 body TEXT);
CREATE INDEX IF NOT EXISTS texts_path ON texts(path);
CREATE VIRTUAL TABLE IF NOT EXISTS texts_fts USING fts5(body, content='texts', content_rowid='id');
CREATE TRIGGER IF NOT EXISTS texts_added AFTER INSERT ON texts BEGIN
    INSERT INTO texts_fts(rowid, body) VALUES (new.id, new.body);
END;
CREATE TRIGGER IF NOT EXISTS texts_removed AFTER DELETE ON texts BEGIN
    INSERT INTO texts_fts(texts_fts, rowid, body) VALUES ('delete', old.id, old.body);
END;
)";

// The two bytes every KDX document starts with.
constexpr char kSignature[2] = {'Q', 'd'};

// Folders that changed are read again once events have been quiet this long.
constexpr int kSettleMs = 150;
// Without inotify, the whole archive is scanned again this often.
constexpr int kRescanMs = 30000;

// Owns one prepared statement and finalizes it at the end of its scope. When the SQL could not be
// prepared, stmt_ stays null and Step and Done return false. Parameters count from 1, columns from
// 0.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int i, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the result of
        // ParentOf may be gone before the statement runs.
        sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int i, std::int64_t value) {
        sqlite3_bind_int64(stmt_, i, value);
        return *this;
    }
    Statement& BindNull(int i) {
        sqlite3_bind_null(stmt_, i);
        return *this;
    }
    bool Step() { return stmt_ != nullptr && sqlite3_step(stmt_) == SQLITE_ROW; }
    // For statements that give no rows. The reset and the cleared bindings make the statement
    // ready for the next round of a loop; a parameter not bound again is then NULL.
    bool Done() {
        const int rc = stmt_ != nullptr ? sqlite3_step(stmt_) : SQLITE_ERROR;
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        return rc == SQLITE_DONE;
    }
    // NULL becomes "", so use IsNull where the two must be told apart. The byte count is asked for
    // after the text, since it refers to the form the text was last converted to.
    std::string Text(int column) {
        const auto* text = sqlite3_column_text(stmt_, column);
        return text != nullptr ? std::string(reinterpret_cast<const char*>(text),
                                             static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                               : std::string();
    }
    std::int64_t Int(int column) { return sqlite3_column_int64(stmt_, column); }
    bool IsNull(int column) { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

// The archive's own folder is "", so paths at the top carry no leading slash, which Locate would
// refuse.
std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// "a/b/c" gives "a/b", and "c" gives "", the archive's own folder.
std::string ParentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// With the scope "a", the folder "a" is always inside, "a/b" only when recursive, and "ab" never,
// because the character after the prefix is not '/'. The scope "" with recursive takes in
// everything.
bool InScope(const std::string& folder, const std::string& scope, bool recursive) {
    if (folder == scope) {
        return true;
    }
    return recursive && (scope.empty() || (folder.size() > scope.size() && folder.compare(0, scope.size(), scope) == 0 &&
                                           folder[scope.size()] == '/'));
}

bool HasSignature(const std::string& host) {
    // O_NONBLOCK keeps the open from waiting for a writer if a named pipe has taken the file's
    // place since it was checked.
    const int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    char head[2] = {};
    const bool match = read(fd, head, 2) == 2 && std::memcmp(head, kSignature, 2) == 0;
    close(fd);
    return match;
}

// Whole seconds in UTC; the fraction is cut off, so 1500000000 ns gives "1970-01-01T00:00:01Z".
std::string IsoTime(std::int64_t ns) {
    const std::time_t seconds = static_cast<std::time_t>(ns / 1000000000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// The words of a search as an FTS5 query: each word a quoted prefix, all of them wanted.
std::string MatchQuery(const std::string& text) {
    // Quoting turns FTS5's operators into ordinary words, and a quote inside a word is doubled:
    // red "fox becomes "red"* """fox"*. Blank input gives "", which Search must not pass to MATCH.
    std::string query;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        std::string word;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
            word += text[i] == '"' ? "\"\"" : std::string(1, text[i]);
            ++i;
        }
        if (!word.empty()) {
            query += (query.empty() ? "\"" : " \"") + word + "\"*";
        }
    }
    return query;
}

}  // namespace

// Opens the database and sets up its tables; a failure leaves its reason in error_.
// SQLITE_OPEN_NOMUTEX turns off SQLite's own lock on the connection, so once Start has run, any
// use of db_ must hold dbMutex_.
ArchiveIndex::ArchiveIndex(std::string root, const std::string& database, WorkerPool& pool, int threads,
                           int timeoutMs)
    : root_(std::move(root)), pool_(pool), threads_(threads < 1 ? 1 : threads), timeoutMs_(timeoutMs) {
    if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        error_ = "cannot open the index " + database + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
        return;
    }
    // Waits up to 5 s for a lock held by another connection before a statement fails as busy.
    sqlite3_busy_timeout(db_, 5000);
    int version = 0;
    {
        // The inner block finalizes this statement before the tables are dropped: SQLite refuses a
        // DROP while a read is still open on the connection.
        Statement s(db_, "PRAGMA user_version");
        if (s.Step()) {
            version = static_cast<int>(s.Int(0));
        }
    }
    // A new database reports version 0 and comes through here too; IF EXISTS makes the drops do
    // nothing then.
    if (version != kSchemaVersion) {
        Exec("DROP TABLE IF EXISTS texts_fts; DROP TABLE IF EXISTS texts; DROP TABLE IF EXISTS documents;");
    }
    // The version is written last, so when a step before it fails, the old number stays and the
    // next start makes the tables again.
    if (!Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") || !Exec(kSchema) ||
        !Exec(("PRAGMA user_version=" + std::to_string(kSchemaVersion)).c_str())) {
        error_ = "cannot set up the index " + database + ": " + sqlite3_errmsg(db_);
    }
    // Run polls the read end, and the destructor writes to the other to end a wait that may have
    // no timeout. poll skips a descriptor of -1.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        wake_[0] = wake_[1] = -1;
    }
}

ArchiveIndex::~ArchiveIndex() {
    // The order matters: stop_ is set before the write, so that the woken thread sees it, and the
    // thread is joined before the descriptors and the database it uses are closed.
    stop_ = true;
    if (wake_[1] >= 0) {
        [[maybe_unused]] const ssize_t n = write(wake_[1], "x", 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int fd : {inotify_, wake_[0], wake_[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    sqlite3_close(db_);
}

bool ArchiveIndex::Exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void ArchiveIndex::Start() {
    // Call it once at most: assigning to a std::thread that is still running ends the program. The
    // thread holds this, so the object must stay where it is.
    thread_ = std::thread([this] { Run(); });
}

void ArchiveIndex::Watch(const std::string& folder) {
    if (inotify_ < 0) {
        return;
    }
    // Adding a folder that is already watched returns the same descriptor, so repeated scans only
    // rewrite its entry. IN_CLOSE_WRITE reports a file when its writer closes it, not at each
    // write.
    const int wd = inotify_add_watch(inotify_, Join(root_, folder).c_str(),
                                     IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW);
    if (wd >= 0) {
        std::lock_guard lock(watchMutex_);
        watches_[wd] = folder;
    } else if (!unwatched_.exchange(true)) {
        // Past the system's limit of watches: changes there are found by the full rescans.
        std::cerr << "pagelot serve: " << Join(root_, folder) << " cannot be watched (" << std::strerror(errno)
                  << "): the archive is scanned every " << kRescanMs / 1000 << " s\n";
    }
}

// Lists the documents of a folder in found and the folders seen in folders. An unreadable folder
// is noted for Archive and the walk goes on with the others.
void ArchiveIndex::Collect(const std::string& folder, bool recursive, std::vector<Candidate>* found,
                           std::set<std::string>* folders) {
    folders->insert(folder);
    const std::string hostFolder = folder.empty() ? root_ : root_ + "/" + folder;
    DIR* dir = opendir(hostFolder.c_str());
    if (dir == nullptr) {
        if (errno == ENOENT) {
            return;  // gone since it was seen
        }
        std::lock_guard lock(faultMutex_);
        unreadableFolders_[folder] = std::string("it cannot be read: ") + std::strerror(errno);
        return;
    }
    std::vector<std::string> subfolders;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || stop_) {
            continue;
        }
        const std::string rel = Join(folder, name);
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // Folders are entered only where they are, never through a link: no loops, nothing outside.
        if (S_ISDIR(st.st_mode)) {
            subfolders.push_back(rel);
            continue;
        }
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
            continue;
        }
        // Locate follows a link to a file and refuses it when it leads out of the archive. The
        // first bytes decide what counts as a document; its name plays no part.
        const Located file = Locate(root_, rel);
        if (!file.host.empty() && HasSignature(file.host)) {
            found->push_back({rel, file.host, file.bytes, file.modifiedNs, VersionOf(file)});
        }
    }
    // Closed before going deeper, so the number of open descriptors does not grow with the depth
    // of the tree.
    closedir(dir);
    for (const std::string& sub : subfolders) {
        if (recursive) {
            Collect(sub, true, found, folders);
        } else {
            // Named but not entered. Scan does not watch it either; a folder that newly appears
            // has an event of its own, which makes Run scan it whole.
            folders->insert(sub);
        }
    }
}

// Brings the rows of one folder, or of the whole tree below it, in line with the disk. When the
// folder is gone, nothing is found and all its rows in scope are removed. It returns only after
// Read has finished with the changed documents.
void ArchiveIndex::Scan(const std::string& folder, bool recursive) {
    {
        // Faults in scope are forgotten first; Collect notes again those that still hold.
        std::lock_guard lock(faultMutex_);
        for (auto it = unreadableFolders_.begin(); it != unreadableFolders_.end();) {
            it = InScope(it->first, folder, recursive) ? unreadableFolders_.erase(it) : std::next(it);
        }
    }
    std::vector<Candidate> found;
    std::set<std::string> folders;
    Collect(folder, recursive, &found, &folders);
    for (const std::string& f : folders) {
        if (recursive || f == folder) {
            Watch(f);
        }
    }
    // What the index holds for this part of the archive.
    std::map<std::string, std::string> known;
    {
        std::lock_guard lock(dbMutex_);
        Statement s(db_, "SELECT path, folder, version FROM documents");
        while (s.Step()) {
            if (InScope(s.Text(1), folder, recursive)) {
                known[s.Text(0)] = s.Text(2);
            }
        }
    }
    std::vector<Candidate> changed;
    // If the index knows a, b and c at v1 and the disk has a at v1, b at v2 and a new d, then b
    // and d are read, and c stays behind in known to be deleted.
    for (const Candidate& c : found) {
        auto it = known.find(c.path);
        if (it == known.end() || it->second != c.version) {
            changed.push_back(c);
        }
        if (it != known.end()) {
            known.erase(it);
        }
    }
    // What is left is gone from the disk.
    if (!known.empty()) {
        std::lock_guard lock(dbMutex_);
        // One transaction for all the deletions, instead of a commit for each statement. Deleting
        // from texts also clears the word index through its trigger.
        Exec("BEGIN");
        Statement texts(db_, "DELETE FROM texts WHERE path = ?");
        Statement docs(db_, "DELETE FROM documents WHERE path = ?");
        for (const auto& [path, unused] : known) {
            texts.Bind(1, path).Done();
            docs.Bind(1, path).Done();
        }
        Exec("COMMIT");
    }
    Read(changed);
}

// Starts up to threads_ readers over one shared list and waits for them all. done_ and total_
// start afresh on each call, so Progress shows the current or latest batch, not a sum.
void ArchiveIndex::Read(const std::vector<Candidate>& changed) {
    if (changed.empty()) {
        return;
    }
    const auto begin = Clock::now();
    total_ = static_cast<int>(changed.size());
    done_ = 0;
    std::atomic<std::size_t> next{0};
    std::mutex logMutex;
    auto lastLog = begin;
    std::vector<std::thread> readers;
    for (int t = 0; t < threads_; ++t) {
        readers.emplace_back([&] {
            // next++ is atomic, so each index goes to exactly one thread. stop_ is looked at
            // between documents; a request already with a worker is waited for.
            for (std::size_t i; !stop_ && (i = next++) < changed.size();) {
                const Candidate& c = changed[i];
                // Runs without dbMutex_, so searches go on while workers read; only Store takes
                // the lock, for its writes.
                WorkerAnswer answer = pool_.Run(json{{"op", "document"}, {"file", c.host}, {"name", c.path}}, timeoutMs_);
                Store(c, answer.head);
                ++done_;
                std::lock_guard lock(logMutex);
                if (Clock::now() - lastLog > std::chrono::seconds(2)) {
                    lastLog = Clock::now();
                    std::cerr << "pagelot serve: index: " << done_ << " of " << total_ << " documents read\n";
                }
            }
        });
    }
    // The threads use locals of this function by reference and must end before it returns.
    for (std::thread& t : readers) {
        t.join();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    char line[160];
    std::snprintf(line, sizeof line, "pagelot serve: index: %d document(s) read in %.2f s (%.0f a second)\n",
                  done_.load(), seconds, seconds > 0 ? done_ / seconds : 0.0);
    std::cerr << line;
}

// Replaces everything the index holds about one document. A failed read is stored as well, with 0
// pages and its fault; as the row carries the file's version, Scan does not read that document
// again until the version changes.
void ArchiveIndex::Store(const Candidate& c, const json& answer) {
    std::string fault;
    std::int64_t pages = 0;
    if (answer.contains("status")) {
        fault = answer.value("error", "it cannot be read");
    } else {
        pages = static_cast<std::int64_t>(answer.value("pages", json::array()).size());
        fault = answer.value("fault", "");
    }
    // The content key by which the text index of `pagelot text` knows the document.
    std::string unreadable;
    // Computed before the lock is taken, so that searches do not wait for it.
    const std::string content = text::ContentKey(c.host, &unreadable);
    std::lock_guard lock(dbMutex_);
    Exec("BEGIN");
    // Without this, a document read a second time would keep its old texts beside the new ones.
    Statement(db_, "DELETE FROM texts WHERE path = ?").Bind(1, c.path).Done();
    Statement doc(db_, "INSERT OR REPLACE INTO documents(path, folder, bytes, modified, version, pages, fault, "
                       "content) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    doc.Bind(1, c.path).Bind(2, ParentOf(c.path)).Bind(3, static_cast<std::int64_t>(c.bytes)).Bind(4, c.modifiedNs)
        .Bind(5, c.version).Bind(6, pages);
    // No fault is stored as NULL, not "", because Archive tests for NULL to decide whether to
    // report one.
    if (fault.empty()) {
        doc.BindNull(7);
    } else {
        doc.Bind(7, fault);
    }
    doc.Bind(8, content);
    doc.Done();
    Statement text(db_, "INSERT INTO texts(path, page, kind, body) VALUES (?, ?, ?, ?)");
    const std::size_t slash = c.path.rfind('/');
    // The file name is indexed as a text of page 1, so a search finds documents by name too:
    // "a/b/plan" adds "plan".
    text.Bind(1, c.path).Bind(2, std::int64_t{1}).Bind(3, std::string("name"))
        .Bind(4, slash == std::string::npos ? c.path : c.path.substr(slash + 1)).Done();
    // Notes without text are skipped, and one that names no page counts for page 1.
    for (const json& note : answer.value("notes", json::array())) {
        const std::string body = note.value("text", "");
        if (!body.empty()) {
            text.Bind(1, c.path).Bind(2, note.value("page", std::int64_t{1})).Bind(3, std::string("note"))
                .Bind(4, body).Done();
        }
    }
    Exec("COMMIT");
}

// The body of the index thread. It collects changed folders in dirty and scans them once things
// are quiet; full asks for a scan of everything instead.
void ArchiveIndex::Run() {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) {
        std::cerr << "pagelot serve: no inotify (" << std::strerror(errno) << "): the archive is scanned every "
                  << kRescanMs / 1000 << " s\n";
    }
    // inotify is opened before this scan, because Scan sets the watches as it goes. ready_ turns
    // true only after the whole archive has been read once.
    Scan("", true);
    ++scans_;
    ready_ = true;
    std::set<std::string> dirty;
    bool full = false;
    auto lastFull = Clock::now();
    auto dirtySince = Clock::now();
    while (!stop_) {
        pollfd p[2] = {{wake_[0], POLLIN, 0}, {inotify_, POLLIN, 0}};
        const bool rescans = inotify_ < 0 || unwatched_;
        // Pending changes wait 150 ms for quiet. With none, the wait is 30 s if some folder cannot
        // be watched, and otherwise lasts until an event or the wake pipe ends it.
        const int timeout = !dirty.empty() || full ? kSettleMs : rescans ? kRescanMs : -1;
        // Without inotify only the pipe is polled, and p[1].revents keeps its initial 0.
        const int ready = poll(p, inotify_ < 0 ? 1 : 2, timeout);
        if (stop_) {
            break;
        }
        if (ready > 0 && (p[1].revents & POLLIN) != 0) {
            alignas(inotify_event) char events[16384];
            ssize_t n;
            // The descriptor does not block, so this empties the queue and stops when read fails
            // for want of events.
            while ((n = read(inotify_, events, sizeof events)) > 0) {
                for (char* at = events; at < events + n;) {
                    const auto* e = reinterpret_cast<const inotify_event*>(at);
                    // Events vary in length: a fixed header, then e->len bytes of name, which may
                    // be 0.
                    at += sizeof(inotify_event) + e->len;
                    if ((e->mask & IN_Q_OVERFLOW) != 0) {
                        full = true;  // events were lost
                        continue;
                    }
                    std::lock_guard lock(watchMutex_);
                    auto w = watches_.find(e->wd);
                    if (w == watches_.end()) {
                        continue;
                    }
                    // The kernel has dropped this watch, as it does when a folder is deleted, and
                    // its descriptor means nothing any more. The parent is read again, and the
                    // missing entry makes the folder count as unknown below.
                    if ((e->mask & IN_IGNORED) != 0) {
                        if (dirty.empty()) {
                            dirtySince = Clock::now();
                        }
                        dirty.insert(ParentOf(w->second));
                        watches_.erase(w);
                        continue;
                    }
                    if (dirty.empty()) {
                        dirtySince = Clock::now();
                    }
                    dirty.insert(w->second);
                    // A subfolder that came or went is listed itself, since scanning its parent
                    // does not enter it.
                    if ((e->mask & IN_ISDIR) != 0 && e->len > 0) {
                        dirty.insert(Join(w->second, e->name));
                    }
                }
            }
            // Settle: read the folders again once events stop coming, or a second after the first
            // when they never stop.
            if (dirty.empty() || Clock::now() - dirtySince < std::chrono::seconds(1)) {
                // Back to poll for another 150 ms. If events keep coming every 100 ms, that wait
                // never runs out, and the one-second limit lets the scan start.
                continue;
            }
        } else if (ready != 0) {
            // Only an expired wait (ready is 0) goes on to the scans; after an interrupted poll
            // the wait starts again.
            continue;
        }
        // A full scan covers every folder in dirty, so the set is emptied with it.
        if (full || (rescans && Clock::now() - lastFull >= std::chrono::milliseconds(kRescanMs))) {
            Scan("", true);
            lastFull = Clock::now();
            full = false;
            dirty.clear();
        } else {
            // A folder that appeared is read whole; one that changed, only its own entries.
            for (const std::string& folder : dirty) {
                bool known;
                {
                    std::lock_guard lock(watchMutex_);
                    known = false;
                    // watches_ is keyed by descriptor, so finding a folder by name means going
                    // through all of it.
                    for (const auto& [wd, f] : watches_) {
                        known = known || f == folder;
                    }
                }
                struct stat st {};
                const bool exists = lstat(Join(root_, folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                // A folder that is gone is scanned recursively too, so that the rows of everything
                // below it are removed and not just its own.
                Scan(folder, !known || !exists);
            }
            dirty.clear();
        }
        ++scans_;
    }
}

// Takes dbMutex_ itself; Archive and Search call it after their own locked blocks have ended.
json ArchiveIndex::Progress() {
    std::int64_t documents = 0;
    {
        std::lock_guard lock(dbMutex_);
        Statement s(db_, "SELECT count(*) FROM documents");
        if (s.Step()) {
            documents = s.Int(0);
        }
    }
    return json{{"ready", ready_.load()},
                {"read", done_.load()},
                {"toRead", total_.load()},
                {"documents", documents},
                {"scans", scans_.load()}};
}

// Rows and unreadable folders are copied under separate locks, one after the other, so the two
// lists may come from slightly different moments.
json ArchiveIndex::Archive() {
    json documents = json::array();
    {
        std::lock_guard lock(dbMutex_);
        Statement s(db_, "SELECT path, bytes, modified, version, pages, fault FROM documents ORDER BY path");
        while (s.Step()) {
            json d{{"path", s.Text(0)}, {"bytes", s.Int(1)}, {"modified", IsoTime(s.Int(2))}, {"version", s.Text(3)},
                   {"pages", s.Int(4)}};
            if (!s.IsNull(5)) {
                d["fault"] = s.Text(5);
            }
            documents.push_back(std::move(d));
        }
    }
    json folders = json::array();
    {
        std::lock_guard lock(faultMutex_);
        for (const auto& [folder, fault] : unreadableFolders_) {
            folders.push_back({{"path", folder}, {"fault", fault}});
        }
    }
    return json{{"documents", documents}, {"folders", folders}, {"index", Progress()}};
}

// Joins two sources: names and notes from this database, then page text from texts_ when it is
// set. A blank search gives an empty list with the progress still attached.
json ArchiveIndex::Search(const std::string& text, int limit) {
    json hits = json::array();
    const std::string query = MatchQuery(text);
    if (!query.empty()) {
        std::lock_guard lock(dbMutex_);
        // \x02 and \x03 mark the words that matched in the context; the page shows them marked.
        Statement s(db_, "SELECT t.path, t.page, t.kind, snippet(texts_fts, 0, char(2), char(3), '…', 16) "
                         "FROM texts_fts JOIN texts t ON t.id = texts_fts.rowid "
                         "WHERE texts_fts MATCH ? ORDER BY rank LIMIT ?");
        // rank puts the best matches first, and each context is a snippet of at most 16 tokens.
        s.Bind(1, query).Bind(2, static_cast<std::int64_t>(limit));
        while (s.Step()) {
            hits.push_back({{"path", s.Text(0)}, {"page", s.Int(1)}, {"kind", s.Text(2)}, {"context", s.Text(3)}});
        }
    }
    // The recognised text of the pages, for every document of that content (a copy has the same).
    if (!query.empty() && texts_ != nullptr) {
        for (const text::Store::Hit& h : texts_->Search(query, limit)) {
            // Locked anew for each hit, after texts_ has finished its own search, so that search
            // does not hold up the index.
            std::lock_guard lock(dbMutex_);
            Statement s(db_, "SELECT path FROM documents WHERE content = ? ORDER BY path");
            s.Bind(1, h.content);
            // The cap is for both sources together: with a limit of 20, up to 20 hits come from
            // above, and page text may fill the list to 40, copies included.
            while (s.Step() && static_cast<int>(hits.size()) < 2 * limit) {
                hits.push_back({{"path", s.Text(0)}, {"page", h.page}, {"kind", "text"}, {"context", h.context}});
            }
        }
    }
    return json{{"hits", hits}, {"index", Progress()}};
}

}  // namespace pagelot::serve
