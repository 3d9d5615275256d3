/*
 * Keeps recognised pages in an SQLite index, so that a document need not be recognised twice and
 * can be searched. ContentKey hashes a file; that key and the engine string lead to a document
 * number, under which PutPage replaces a page in one transaction and PageOf rebuilds it from its
 * rows. The Store methods that take keys or a query hold mutex_ while they use the connection,
 * whereas DocumentId and PageOf take no lock and rely on their caller's. CacheFolder chooses the
 * folder for cached data.
 */
#include "tools/text/store.h"

#include <openssl/evp.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace pagelot::text {

namespace {

namespace fs = std::filesystem;

// Version 2: documents by a number of their own, so that the rows of a page's words carry no key of
// 64 hex digits each. An index of an earlier version is a cache: it is dropped and made again.
constexpr int kSchemaVersion = 2;
// Run at each opening, hence IF NOT EXISTS. PutPage fills pages, areas and words by column
// position, so a change of columns here needs the same change there and a new kSchemaVersion. In
// text_search, doc and page are stored to lead back to the page but are not searched.
constexpr const char* kSchema = R"(
PRAGMA journal_mode = WAL;
CREATE TABLE IF NOT EXISTS text_documents (
    id INTEGER PRIMARY KEY, content TEXT NOT NULL, engine TEXT NOT NULL, UNIQUE (content, engine));
CREATE TABLE IF NOT EXISTS text_pages (
    doc INTEGER NOT NULL, page INTEGER NOT NULL,
    width INTEGER NOT NULL, height INTEGER NOT NULL, dpi_x REAL NOT NULL, dpi_y REAL NOT NULL,
    text TEXT NOT NULL,
    PRIMARY KEY (doc, page)) WITHOUT ROWID;
-- Blocks, paragraphs and lines: a paragraph has line -1, a block paragraph and line -1.
CREATE TABLE IF NOT EXISTS text_areas (
    doc INTEGER NOT NULL, page INTEGER NOT NULL,
    block INTEGER NOT NULL, paragraph INTEGER NOT NULL, line INTEGER NOT NULL,
    left INTEGER NOT NULL, top INTEGER NOT NULL, right INTEGER NOT NULL, bottom INTEGER NOT NULL,
    PRIMARY KEY (doc, page, block, paragraph, line)) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS text_words (
    doc INTEGER NOT NULL, page INTEGER NOT NULL,
    block INTEGER NOT NULL, paragraph INTEGER NOT NULL, line INTEGER NOT NULL, word INTEGER NOT NULL,
    text TEXT NOT NULL, confidence INTEGER NOT NULL,
    left INTEGER NOT NULL, top INTEGER NOT NULL, right INTEGER NOT NULL, bottom INTEGER NOT NULL,
    PRIMARY KEY (doc, page, block, paragraph, line, word)) WITHOUT ROWID;
CREATE VIRTUAL TABLE IF NOT EXISTS text_search USING fts5(text, doc UNINDEXED, page UNINDEXED);
)";

// Also run on a new file, whose version is 0; IF EXISTS makes that harmless.
constexpr const char* kDropOld = R"(
DROP TABLE IF EXISTS text_search; DROP TABLE IF EXISTS text_words; DROP TABLE IF EXISTS text_areas;
DROP TABLE IF EXISTS text_pages; DROP TABLE IF EXISTS text_documents;
)";

// A prepared statement, finalized with the object.
class Statement {
  public:
    // After a failed prepare stmt_ stays null and ok_ false, so later binds and steps do nothing
    // and report failure; finalizing null is allowed.
    Statement(sqlite3* db, const char* sql) { ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK; }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return ok_; }
    Statement& Bind(int i, const std::string& v) {
        // ok_ stays false after the first failure, so a chain of binds needs one check, at Run or
        // Step. SQLITE_TRANSIENT makes SQLite copy the text, so `v` may be gone before the
        // statement runs.
        ok_ = ok_ && sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT) == SQLITE_OK;
        return *this;
    }
    Statement& Bind(int i, int v) {
        ok_ = ok_ && sqlite3_bind_int(stmt_, i, v) == SQLITE_OK;
        return *this;
    }
    Statement& Bind(int i, long long v) {
        ok_ = ok_ && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
        return *this;
    }
    Statement& Bind(int i, double v) {
        ok_ = ok_ && sqlite3_bind_double(stmt_, i, v) == SQLITE_OK;
        return *this;
    }
    // True while a row is there.
    bool Step() { return ok_ && sqlite3_step(stmt_) == SQLITE_ROW; }
    // Runs a statement that returns no rows.
    bool Run() {
        ok_ = ok_ && sqlite3_step(stmt_) == SQLITE_DONE;
        // A statement must be reset before it can be bound again; PutPage runs the same two
        // inserts for many areas and words.
        sqlite3_reset(stmt_);
        return ok_;
    }
    int Int(int col) const { return sqlite3_column_int(stmt_, col); }
    long long Int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    double Real(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string Text(int col) const {
        // The text is fetched before its length, the order SQLite asks for, as the fetch may
        // convert the value. NULL reads as "".
        const unsigned char* t = sqlite3_column_text(stmt_, col);
        return t ? std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(stmt_, col)) : "";
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

// Expects four neighbouring columns in the order left, top, right, bottom.
Box BoxAt(const Statement& s, int first) {
    return {s.Int(first), s.Int(first + 1), s.Int(first + 2), s.Int(first + 3)};
}

}  // namespace

std::unique_ptr<Store> Store::Open(const std::string& path, std::string* error) {
    std::error_code ec;
    // The result is not looked at: if the folder cannot be made, opening the file fails and
    // reports it. A bare file name has no parent folder and passes.
    fs::create_directories(fs::path(path).parent_path(), ec);
    sqlite3* db = nullptr;
    // NOMUTEX turns off SQLite's own locking of the connection, so mutex_ has to keep threads
    // apart.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        *error = "cannot open the text index " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        // A failed open can still leave a handle that must be closed, but only after its message
        // has been read.
        sqlite3_close(db);
        return nullptr;
    }
    // Several processes may fill one index: a writer waits for another rather than failing.
    sqlite3_busy_timeout(db, 30000);
    char* message = nullptr;
    int version = 0;
    {
        // The inner scope finalizes this statement before the setup runs: SQLite refuses to drop a
        // table while the connection still has a statement reading.
        Statement v(db, "PRAGMA user_version");
        version = v.Step() ? v.Int(0) : 0;
    }
    // The version is written last. If an earlier step fails, the old number stays and the next
    // opening starts over.
    const std::string setup = std::string(version != kSchemaVersion ? kDropOld : "") + kSchema +
                              "PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    if (sqlite3_exec(db, setup.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        *error = "cannot use the text index " + path + ": " + (message ? message : sqlite3_errmsg(db));
        sqlite3_free(message);
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<Store>(new Store(db));
}

Store::~Store() {
    // sqlite3_close refuses while statements are open; here each Statement is local to a method
    // and is finalized by then.
    sqlite3_close(db_);
}

// The number of the document in the index; 0 when it has none (and `make` is false).
long long Store::DocumentId(const std::string& content, const std::string& engine, bool make) {
    Statement find(db_, "SELECT id FROM text_documents WHERE content=? AND engine=?");
    find.Bind(1, content).Bind(2, engine);
    if (find.Step()) {
        return find.Int64(0);
    }
    if (!make) {
        return 0;
    }
    // PutPage calls this inside its write transaction, so no other process can add the same pair
    // between the search and the insert.
    Statement add(db_, "INSERT INTO text_documents (content, engine) VALUES (?, ?)");
    // SQLite numbers these rows from 1, which leaves 0 free to mean none, or a failed insert.
    return add.Bind(1, content).Bind(2, engine).Run() ? sqlite3_last_insert_rowid(db_) : 0;
}

std::optional<PageText> Store::Page(const std::string& content, const std::string& engine, int page) {
    std::lock_guard lock(mutex_);
    return PageOf(DocumentId(content, engine, false), page);
}

std::optional<PageText> Store::LatestPage(const std::string& content, int page) {
    std::lock_guard lock(mutex_);
    // The highest number wins, and a number is given when an engine first stores a page of this
    // content. Writing a page again under an earlier engine does not raise its number. The join
    // passes over engines that lack this page.
    Statement latest(db_, "SELECT d.id FROM text_documents d JOIN text_pages p ON p.doc = d.id "
                          "WHERE d.content = ? AND p.page = ? ORDER BY d.id DESC LIMIT 1");
    latest.Bind(1, content).Bind(2, page);
    return latest.Step() ? PageOf(latest.Int64(0), page) : std::nullopt;
}

std::vector<Store::Hit> Store::Search(const std::string& ftsQuery, int limit) {
    std::lock_guard lock(mutex_);
    std::vector<Hit> hits;
    // The snippet has at most 16 tokens, with matches between the control characters 2 and 3,
    // which the caller can replace by its own marks. Ordering by rank puts the best match first.
    Statement s(db_, "SELECT d.content, s.page, snippet(text_search, 0, char(2), char(3), '…', 16) "
                     "FROM text_search s JOIN text_documents d ON d.id = s.doc "
                     "WHERE text_search MATCH ? ORDER BY rank LIMIT ?");
    s.Bind(1, ftsQuery).Bind(2, limit);
    // `ftsQuery` is in FTS5 syntax. A malformed one makes Step return false, so it looks like a
    // search without hits.
    while (s.Step()) {
        hits.push_back({s.Text(0), s.Int(1), s.Text(2)});
    }
    return hits;
}

std::optional<PageText> Store::PageOf(long long doc, int page) {
    Statement head(db_, "SELECT width, height, dpi_x, dpi_y FROM text_pages WHERE doc=? AND page=?");
    head.Bind(1, doc).Bind(2, page);
    // A document number of 0 means unknown, so callers can pass on what DocumentId gives.
    if (doc == 0 || !head.Step()) {
        return std::nullopt;
    }
    PageText out{head.Int(0), head.Int(1), head.Real(2), head.Real(3), {}};
    // The order does the work: -1 sorts before 0, so the rows (0,-1,-1), (0,0,-1), (0,0,0) bring a
    // block, then its paragraph, then its line. Each parent is there before its children, and the
    // stored numbers match the vector positions.
    Statement areas(db_, "SELECT block, paragraph, line, left, top, right, bottom FROM text_areas "
                         "WHERE doc=? AND page=? ORDER BY block, paragraph, line");
    areas.Bind(1, doc).Bind(2, page);
    while (areas.Step()) {
        const int b = areas.Int(0), p = areas.Int(1), l = areas.Int(2);
        const Box box = BoxAt(areas, 3);
        // Tested first, because a block's row has line -1 as well.
        if (p < 0) {
            out.blocks.push_back({box, {}});
        } else if (l < 0 && b < static_cast<int>(out.blocks.size())) {
            out.blocks[b].paragraphs.push_back({box, {}});
        } else if (b < static_cast<int>(out.blocks.size()) && p < static_cast<int>(out.blocks[b].paragraphs.size())) {
            out.blocks[b].paragraphs[p].lines.push_back({box, {}});
        }
    }
    Statement words(db_, "SELECT block, paragraph, line, text, confidence, left, top, right, bottom FROM text_words "
                         "WHERE doc=? AND page=? ORDER BY block, paragraph, line, word");
    words.Bind(1, doc).Bind(2, page);
    while (words.Step()) {
        const auto b = static_cast<std::size_t>(words.Int(0)), p = static_cast<std::size_t>(words.Int(1)),
                   l = static_cast<std::size_t>(words.Int(2));
        // A word whose line is not there is left out instead of indexing past the end. A negative
        // number turns huge in the cast and fails the same test.
        if (b < out.blocks.size() && p < out.blocks[b].paragraphs.size() &&
            l < out.blocks[b].paragraphs[p].lines.size()) {
            // Confidences are kept in tenths of a percent.
            out.blocks[b].paragraphs[p].lines[l].words.push_back(
                {words.Text(3), BoxAt(words, 5), static_cast<float>(words.Int(4)) / 10.0f});
        }
    }
    return out;
}

std::string Store::PutPage(const std::string& content, const std::string& engine, int page,
                           const PageText& text) {
    std::lock_guard lock(mutex_);
    const auto fail = [&](const char* what) {
        // The message is built before ROLLBACK, which would replace the connection's last error.
        std::string e = std::string("cannot keep the text (") + what + "): " + sqlite3_errmsg(db_);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return e;
    };
    // Takes the write lock at once, so any wait for another process happens here and not halfway
    // through the inserts.
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("begin");
    }
    const long long doc = DocumentId(content, engine, true);
    if (doc == 0) {
        return fail("document");
    }
    // Clearing first lets a page be put again. text_search has no key to refuse a second row, so
    // without its DELETE the old text would still be found.
    for (const char* sql : {"DELETE FROM text_pages WHERE doc=?1 AND page=?2",
                            "DELETE FROM text_areas WHERE doc=?1 AND page=?2",
                            "DELETE FROM text_words WHERE doc=?1 AND page=?2",
                            "DELETE FROM text_search WHERE doc=?1 AND page=?2"}) {
        Statement s(db_, sql);
        if (!s.Bind(1, doc).Bind(2, page).Run()) {
            return fail("delete");
        }
    }
    // The same plain text goes into the page's row and the search table, so a search sees words in
    // reading order.
    const std::string plain = PlainText(text);
    Statement head(db_, "INSERT INTO text_pages VALUES (?,?,?,?,?,?,?)");
    head.Bind(1, doc).Bind(2, page).Bind(3, text.width).Bind(4, text.height);
    head.Bind(5, text.dpiX).Bind(6, text.dpiY).Bind(7, plain);
    Statement search(db_, "INSERT INTO text_search (text, doc, page) VALUES (?,?,?)");
    search.Bind(1, plain).Bind(2, doc).Bind(3, page);
    if (!head.Run() || !search.Run()) {
        return fail("page");
    }
    Statement area(db_, "INSERT INTO text_areas VALUES (?,?,?,?,?,?,?,?,?)");
    Statement word(db_, "INSERT INTO text_words VALUES (?,?,?,?,?,?,?,?,?,?,?,?)");
    // Reuses one prepared insert; -1 for `p` and `l` marks a block, -1 for `l` alone a paragraph.
    const auto putArea = [&](int b, int p, int l, const Box& box) {
        return area.Bind(1, doc).Bind(2, page).Bind(3, b).Bind(4, p).Bind(5, l).Bind(6, box.left).Bind(7, box.top)
            .Bind(8, box.right).Bind(9, box.bottom).Run();
    };
    // After the first failure the remaining inserts are skipped, and the whole page is rolled back
    // below.
    bool ok = true;
    for (std::size_t b = 0; b < text.blocks.size(); ++b) {
        const Block& block = text.blocks[b];
        ok = ok && putArea(static_cast<int>(b), -1, -1, block.box);
        for (std::size_t p = 0; p < block.paragraphs.size(); ++p) {
            ok = ok && putArea(static_cast<int>(b), static_cast<int>(p), -1, block.paragraphs[p].box);
            for (std::size_t l = 0; l < block.paragraphs[p].lines.size(); ++l) {
                const Line& line = block.paragraphs[p].lines[l];
                ok = ok && putArea(static_cast<int>(b), static_cast<int>(p), static_cast<int>(l), line.box);
                for (std::size_t w = 0; w < line.words.size() && ok; ++w) {
                    const Word& x = line.words[w];
                    // A confidence of 93.27 is stored as 933 and read back as 93.3.
                    ok = word.Bind(1, doc).Bind(2, page).Bind(3, static_cast<int>(b)).Bind(4, static_cast<int>(p))
                             .Bind(5, static_cast<int>(l)).Bind(6, static_cast<int>(w)).Bind(7, x.text)
                             .Bind(8, static_cast<int>(std::lround(x.confidence * 10))).Bind(9, x.box.left)
                             .Bind(10, x.box.top).Bind(11, x.box.right).Bind(12, x.box.bottom).Run();
                }
            }
        }
    }
    if (!ok) {
        return fail("words");
    }
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("commit");
    }
    return "";
}

bool Store::HasPage(const std::string& content, const std::string& engine, int page) {
    std::lock_guard lock(mutex_);
    Statement s(db_, "SELECT 1 FROM text_pages WHERE doc=? AND page=?");
    // An unknown document gives 0, which matches no row, since PutPage stops when it gets that
    // number.
    s.Bind(1, DocumentId(content, engine, false)).Bind(2, page);
    return s.Step();
}

int Store::PagesKept(const std::string& content, const std::string& engine) {
    std::lock_guard lock(mutex_);
    // Pages without words count too, as PutPage writes their text_pages row all the same. That
    // tells a blank page from one not yet read.
    Statement s(db_, "SELECT count(*) FROM text_pages WHERE doc=?");
    s.Bind(1, DocumentId(content, engine, false));
    return s.Step() ? s.Int(0) : 0;
}

// The key is the SHA-256 of the bytes in hex, so a renamed or moved file keeps its stored text.
std::string ContentKey(const std::string& path, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot read " + path;
        return "";
    }
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    // The last, short read sets the fail state but still delivers bytes, hence the gcount test. A
    // file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(in.gcount()));
    }
    // Tells a read error from the plain end of the file; otherwise the key would stand for only
    // part of the content.
    if (in.bad()) {
        *error = "cannot read " + path;
        return "";
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string hex;
    // Two hex digits and the terminating null that snprintf writes.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::string CacheFolder(const std::string& given) {
    if (!given.empty()) {
        return given;
    }
    // A relative path is ignored, as the XDG rules ask. A folder passed in `given` is used as it
    // is, without "pagelot" added.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg == '/') {
        return (fs::path(xdg) / "pagelot").string();
    }
    const char* home = std::getenv("HOME");
    // Without HOME the result is /tmp/.cache/pagelot. The folder is only named here, not made.
    return (fs::path(home ? home : "/tmp") / ".cache" / "pagelot").string();
}

}  // namespace pagelot::text
