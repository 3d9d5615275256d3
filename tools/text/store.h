// The recognised text of documents, kept in an SQLite database in the cache (`text.sqlite`), keyed
// by the document's content (the SHA-256 of its bytes) and by the recogniser (Tesseract's version and
// the languages), so that a document renamed or copied is not recognised again, and a run that was
// stopped goes on with the pages it had not done. Words are kept with their boxes and confidences,
// with the lines, paragraphs and blocks they stand in, and every page's text in a full-text index.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/text/page_text.h"

struct sqlite3;

namespace pagelot::text {

class Store {
  public:
    // Opens (making it when missing) the database at `path`; nullptr and `error` when it cannot.
    static std::unique_ptr<Store> Open(const std::string& path, std::string* error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Page `page` (from 1) of the document, when it has been recognised.
    std::optional<PageText> Page(const std::string& content, const std::string& engine, int page);
    bool HasPage(const std::string& content, const std::string& engine, int page);
    // Keeps a recognised page, replacing what was kept of it; "" or what went wrong.
    std::string PutPage(const std::string& content, const std::string& engine, int page,
                        const PageText& text);
    // How many of the document's pages are kept.
    int PagesKept(const std::string& content, const std::string& engine);

    // A page of the document as it was last recognised, by any recogniser.
    std::optional<PageText> LatestPage(const std::string& content, int page);

    // Pages whose text matches an FTS5 query, best first: the document's content key, the page, and
    // the words around the match, the matching ones between \x02 and \x03.
    struct Hit {
        std::string content;
        int page;
        std::string context;
    };
    std::vector<Hit> Search(const std::string& ftsQuery, int limit);

  private:
    explicit Store(sqlite3* db) : db_(db) {}
    long long DocumentId(const std::string& content, const std::string& engine, bool make);
    std::optional<PageText> PageOf(long long doc, int page);
    sqlite3* db_;
    std::mutex mutex_;
};

// The content key of a host file: the SHA-256 of its bytes, in hex; "" and `error` when unreadable.
std::string ContentKey(const std::string& path, std::string* error);

// The cache folder: `--cache` when given, else $XDG_CACHE_HOME/pagelot, else ~/.cache/pagelot.
std::string CacheFolder(const std::string& given);

}  // namespace pagelot::text
