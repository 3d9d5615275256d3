// pagelot serve: a folder of KDX documents in the browser. An HTTP server (cpp-httplib) answers the
// pages of tools/serve/web and a JSON and PNG API; the documents are read and drawn by worker
// processes, each one reader of the system; pictures are kept in a cache folder, the archive's list
// and texts in an SQLite index there. Nothing is ever written into the archive folder.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "tools/pagelot/commands.h"
#include "tools/plugins/serve.h"
#include "tools/serve/archive.h"
#include "tools/serve/cache.h"
#include "tools/serve/index.h"
#include "tools/serve/web_assets.h"
#include "tools/serve/worker.h"
#include "tools/text/store.h"

// Turns a command line into a running HTTP server over one folder. RunServe checks the arguments,
// the folder, the token and the cache, builds Server and stays in its Run until a stop signal. A
// request goes through Guard, then to a handler; those that name a document resolve it with Find
// and answer from the kept files, from a worker of the pool or, for downloads, from a separate
// export process. Handlers run on many threads at once and share the pool, the index and the cache
// folders. The worker processes enter through RunServe too, and leave it early for WorkerMain.
extern char** environ;

namespace pagelot::serve {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kName = "serve";

// The defaults and limits in this text are written by hand: a change to Options, to the table in
// ParseArgs or to the 504 answer of the worker pool has to be repeated here.
constexpr std::string_view kUsage =
    R"(Usage: pagelot serve DIR [--listen ADDRESS:PORT] [--token-file FILE] [--cache DIR] [--workers N]
                         [--timeout SECONDS]

Serves the KDX documents of DIR and of its folders (found by their signature, whatever their names)
to web browsers: an archive page with a thumbnail, the page count, size and date of every document,
a filter and a search over names, note texts and the pages' recognised text (what `pagelot text`
put into the same cache); a document page with its pages as the viewer shows them, its notes, the
words a search found marked, and downloads as PDF or TIFF. Nothing is written into DIR.

  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:8080; port 0 takes a free port). Any
                         address but 127.0.0.1 and [::1] needs --token-file.
  --token-file FILE      a secret of at least 128 bits, made by you (32 hex digits or 22 base-64
                         characters, on the file's first line): a browser shows it once as
                         ?token=SECRET and keeps it in a cookie; requests without it get 401
  --cache DIR            where pictures and the index are kept (default $XDG_CACHE_HOME/pagelot,
                         else ~/.cache/pagelot)
  --workers N            worker processes that read and draw documents (default: the cores it
                         may run on)
  --timeout SECONDS      a worker that takes longer over one document is stopped and replaced,
                         and the request fails with 504 (default 30)

The first line on standard output is the address served. Standard error gets a line for every
request (time, status, bytes, duration, request) and the index's progress. The HTTP API is described
in tools/pagelot/README.md. Ends on Ctrl+C or SIGTERM with status 0.

Exit status: 0 stopped, 1 bad arguments, or the server could not start.
)";

// An export that takes longer is stopped.
constexpr int kExportTimeoutS = 300;

// Two fields carry a marker until they are set: workers 0 means no --workers was given (the option
// itself starts at 1) and RunServe fills in the number of cores; workerFd -1 means this process is
// the server and not one of its workers.
struct Options {
    std::string dir;
    std::string host = "127.0.0.1";
    int port = 8080;
    std::string tokenFile;
    std::string cache;
    int workers = 0;
    int timeoutS = 30;  // a worker that gives no answer in this time is stopped and replaced
    int workerFd = -1;  // the server starts its workers as `pagelot serve --worker FD`
};

// Takes the whole range of int, so each caller checks the range it needs; a false return means the
// text was refused.
bool ParseInt(const std::string& text, int* value) {
    return ReadNumber(text, INT_MIN, INT_MAX, value);
}

// ADDRESS:PORT into o->host and o->port: "" or what is wrong.
std::string TakeListen(const std::string& v, Options* o) {
    // The last colon splits address from port, since an IPv6 address has colons of its own:
    // "[::1]:8080" splits at index 5 into "[::1]" and 8080. A missing address, as in ":8080", is
    // refused.
    const std::size_t colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0 ||
        !ReadNumber(std::string_view(v).substr(colon + 1), 0, 65535, &o->port)) {
        return "--listen wants ADDRESS:PORT, for example 127.0.0.1:8080 or [::1]:8080";
    }
    // The brackets only mark an IPv6 address on the command line. They are taken off here because
    // IsLoopback and the bind want "::1"; Server::Run puts them back for the address it prints.
    o->host = v.substr(0, colon);
    if (o->host.size() > 2 && o->host.front() == '[' && o->host.back() == ']') {
        o->host = o->host.substr(1, o->host.size() - 2);
    }
    return "";
}

// Returns "" or the sentence to show as a usage error. The table holds pointers into *o, so the
// options are written there while ParseOptions runs, and *o may be partly filled when a problem is
// returned.
std::string ParseArgs(const Args& args, Options* o) {
    const OptionTable table{
        .options = {Value("--listen", "--listen wants ADDRESS:PORT",
                          [o](const std::string& v) { return TakeListen(v, o); }),
                    Text("--token-file", &o->tokenFile, "--token-file wants a file", Empty::kTaken),
                    Text("--cache", &o->cache, "--cache wants a folder", Empty::kTaken),
                    Number("--workers", &o->workers, 1, 256, "--workers wants a number from 1 to 256"),
                    Number("--timeout", &o->timeoutS, 1, 3600, "--timeout wants seconds, from 1 to 3600"),
                    Number("--worker", &o->workerFd, 0, INT_MAX, "--worker is the server's own")},
        .operand = OneOperand(&o->dir, "one folder only")};
    if (const std::string problem = ParseOptions(args, table); !problem.empty()) {
        return problem;
    }
    // A worker is started as `pagelot serve --worker 3`, with no folder, so a missing folder is an
    // error only for the server.
    if (o->dir.empty() && o->workerFd < 0) {
        return "no folder given";
    }
    return "";
}

bool IsLoopback(const std::string& host) {
    return host == "127.0.0.1" || host == "::1" || host == "localhost";
}

// A relative path in either variable is passed over, since it would move the cache with the
// working directory. With neither variable usable the result is "", and RunServe then asks for
// --cache.
std::string DefaultCache() {
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/pagelot";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::string(home) + "/.cache/pagelot";
    }
    return "";
}

// Works byte by byte on UTF-8, so "é" becomes "%C3%A9" and a space "%20". The slash stays, to keep
// paths readable; "&", "=", "?" and line breaks are encoded, so a value cannot split a query, a
// header or a log line. The unsigned char matters: a negative char would give a wrong index into
// kHex.
std::string PercentEncode(const std::string& text) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// File names and texts need not be valid UTF-8, and dump() throws on a bad byte by default; with
// `replace` it writes the replacement character and the rest of the answer survives.
std::string Dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void SendJson(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(Dump(body), "application/json");
}

void SendError(httplib::Response& res, int status, const std::string& message) {
    SendJson(res, status, json{{"error", message}});
}

// The time of a log line, in UTC with milliseconds.
std::string LogTime() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    // gmtime_r fills this call's own tm; gmtime would share one static buffer among the threads
    // that log at the same time.
    gmtime_r(&seconds, &tm);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    char full[48];
    std::snprintf(full, sizeof full, "%s.%03dZ", text, static_cast<int>(ms));
    return full;
}

// The request as the log shows it: the token never.
std::string LoggedTarget(const httplib::Request& req) {
    // httplib hands over path and parameters decoded, so they are encoded again here; a line break
    // in a name shows as %0A and the log keeps one line per request.
    std::string target = PercentEncode(req.path);
    char sep = '?';
    for (const auto& [key, value] : req.params) {
        target += sep + PercentEncode(key) + "=" + (key == "token" ? std::string("(hidden)") : PercentEncode(value));
        sep = '&';
    }
    return target;
}

// Walks the "; "-separated pairs and returns the first value with this name, or "" when there is
// none. In "a=1; pagelot_token=x" the second part starts with a space, which is cut before the
// comparison. Comparing with the "=" included keeps a cookie named pagelot_token2 from matching.
std::string CookieValue(const httplib::Request& req, const std::string& name) {
    const std::string cookies = req.get_header_value("Cookie");
    std::size_t at = 0;
    while (at < cookies.size()) {
        std::size_t end = cookies.find(';', at);
        if (end == std::string::npos) {
            end = cookies.size();
        }
        std::string part = cookies.substr(at, end - at);
        const std::size_t first = part.find_first_not_of(' ');
        part = first == std::string::npos ? "" : part.substr(first);
        if (part.compare(0, name.size() + 1, name + "=") == 0) {
            return part.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return "";
}

// Set when a request reaches the pre-routing handler and read by the logger. Both run on the
// thread that serves the connection, so thread_local is enough and needs no lock.
thread_local Clock::time_point t_requestStart;
// Tells whether t_requestStart belongs to the request being logged. The logger clears it, so a
// request refused before the pre-routing handler is logged with 0 ms and not with the time of the
// one before it on this thread.
thread_local bool t_timed = false;

// Owns what the handlers share: the worker pool, the two caches on disk, the index and the HTTP
// server. The constructor already starts the worker processes; listening, scanning and waiting for
// signals begin in Run. Problem() has to be checked in between, because a failed pool or index is
// only recorded there and not thrown.
class Server {
  public:
    Server(const Options& o, std::string root, std::string token, std::string program, std::string cacheDir)
        : options_(o),
          root_(std::move(root)),
          token_(std::move(token)),
          program_(std::move(program)),
          pool_(program_, o.workers),
          pictures_(cacheDir + "/pictures"),
          exportsDir_(cacheDir + "/exports"),
          exports_(o.workers),
          index_(root_, cacheDir + "/index.sqlite", pool_, o.workers, o.timeoutS * 1000) {
        std::error_code ec;
        fs::create_directories(exportsDir_, ec);
        // The text index that `pagelot text` fills, in the cache folder above this archive's part.
        std::string unused;
        // cacheDir is one archive's part of the cache, so its parent is the folder all archives of
        // that cache share. A null store is allowed for: Words then answers with no boxes.
        texts_ = text::Store::Open((fs::path(cacheDir).parent_path() / "text.sqlite").string(), &unused);
        // The index gets a bare pointer, while texts_ keeps the ownership and has to outlive
        // index_.
        index_.UseTexts(texts_.get());
    }

    // Either of these stops the start; a picture cache that cannot be used does not, which is why
    // CacheProblem is separate and RunServe only warns about it.
    std::string Problem() const {
        if (!pool_.error().empty()) {
            return pool_.error();
        }
        return index_.error();
    }
    const std::string& CacheProblem() const { return pictures_.error(); }

    int Run() {
        Routes();
        int port = options_.port;
        // For port 0 the system picks a port and the call returns it, or a negative number on
        // failure; the assignment inside the condition lets the lines below print the real port.
        const bool bound = port == 0 ? (port = http_.bind_to_any_port(options_.host)) > 0
                                     : http_.bind_to_port(options_.host, port);
        if (!bound) {
            std::cerr << "pagelot serve: cannot listen on " << options_.host << ":" << options_.port << ": "
                      << std::strerror(errno) << "\n";
            return 1;
        }
        const std::string shown = options_.host.find(':') != std::string::npos ? "[" + options_.host + "]" : options_.host;
        // Printed only after the bind, so a program that reads this line knows the port is held.
        // std::endl flushes, or the line would wait in the buffer when standard output is a pipe.
        std::cout << "http://" << shown << ":" << port << "/" << std::endl;
        std::cerr << "pagelot serve: serving " << root_ << " at http://" << shown << ":" << port << "/ with "
                  << options_.workers << " worker(s)"
                  << (token_.empty() ? "" : "; open it once with ?token= and the secret of the token file") << "\n";
        // Started after the bind, so a server that cannot listen leaves without having begun a
        // scan.
        index_.Start();
        StopOnSignals();
        // Blocks until the signal thread calls http_.stop(). Returning from here lets RunServe
        // destroy the Server, and with it the pool, which ends the workers.
        http_.listen_after_bind();
        return 0;
    }

  private:
    void StopOnSignals() {
        // The signals are blocked in every thread; this one waits for them and stops the server.
        std::thread([this] {
            sigset_t set;
            sigemptyset(&set);
            for (int s : {SIGINT, SIGTERM, SIGHUP}) {
                sigaddset(&set, s);
            }
            int signal = 0;
            // sigwait needs the signals blocked in all threads, otherwise the default action would
            // end the process. RunServe blocks them before any of the server's threads exist, and
            // new threads inherit that mask.
            sigwait(&set, &signal);
            std::cerr << "pagelot serve: stopping\n";
            http_.stop();
        }).detach();
    }

    void Routes() {
        // A connection holds its thread while it is kept alive: enough threads for a few hundred
        // browsers at once, bounded all the same.
        const int threads = std::max(256, 8 * options_.workers);
        // The pool passes 256 threads only above 32 workers: 4 workers give 256, 64 give 512.
        // httplib takes ownership of the queue returned here.
        http_.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
        // Answers go out whole at once: without it, a delayed acknowledgement holds every answer 40 ms.
        http_.set_tcp_nodelay(true);
        http_.set_keep_alive_max_count(1000);
        // Only GET and HEAD are served, and neither needs a body, so larger ones are refused by
        // httplib.
        http_.set_payload_max_length(64 * 1024);
        // Runs before the route lookup. Handled means Guard has already written the answer and no
        // route is tried; Unhandled lets the request go on.
        http_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            t_requestStart = Clock::now();
            t_timed = true;
            return Guard(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                   : httplib::Server::HandlerResponse::Handled;
        });
        http_.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            SetSafetyHeaders(res);
            // Handlers that fail have set their own JSON message through SendError; only an answer
            // without a body, such as httplib's 404 for an unknown path, gets one here.
            if (res.body.empty()) {
                SendError(res, res.status, res.status == 404 ? "not found" : "the request cannot be answered");
            }
        });
        http_.set_logger([](const httplib::Request& req, const httplib::Response& res) {
            const double ms = t_timed ? std::chrono::duration<double, std::milli>(Clock::now() - t_requestStart).count() : 0;
            t_timed = false;
            std::size_t bytes = res.body.size();
            // An export is streamed and never sits in res.body, so its size is taken from the
            // Content-Length header.
            if (bytes == 0 && res.has_header("Content-Length")) {
                bytes = std::strtoull(res.get_header_value("Content-Length").c_str(), nullptr, 10);
            }
            char line[96];
            std::snprintf(line, sizeof line, " %d %zu %.1fms ", res.status, bytes, ms);
            std::string text = LogTime() + line + req.method + " " + LoggedTarget(req) + "\n";
            // One fwrite for the finished line: stdio locks the stream for each call, so lines
            // from different threads do not mix.
            std::fwrite(text.data(), 1, text.size(), stderr);
        });

        http_.Get("/", [this](const httplib::Request& req, httplib::Response& res) { Asset(req, res, "archive.html"); });
        http_.Get("/view", [this](const httplib::Request& req, httplib::Response& res) { Asset(req, res, "document.html"); });
        // The pattern has no slash, and Asset looks the name up in the built-in table, so this
        // route opens no file on disk.
        http_.Get(R"(/web/([a-z0-9_.-]+))", [this](const httplib::Request& req, httplib::Response& res) {
            Asset(req, res, req.matches[1]);
        });
        http_.Get("/api/archive", [this](const httplib::Request&, httplib::Response& res) {
            SendJson(res, 200, index_.Archive());
        });
        http_.Get("/api/status", [this](const httplib::Request&, httplib::Response& res) {
            SendJson(res, 200, json{{"index", index_.Progress()}, {"workers", pool_.Pids()}, {"replaced", pool_.Replaced()}});
        });
        http_.Get("/api/search", [this](const httplib::Request& req, httplib::Response& res) {
            if (!req.has_param("q")) {
                return SendError(res, 400, "no q= given");
            }
            const std::string q = req.get_param_value("q");
            // Counted in bytes, so a text with accented letters reaches the limit with fewer than
            // 200 characters. Words has the same limit, so a search accepted here can be marked on
            // its pages too.
            if (q.size() > 200) {
                return SendError(res, 400, "the search text is too long");
            }
            SendJson(res, 200, index_.Search(q, 100));
        });
        http_.Get("/api/document", [this](const httplib::Request& req, httplib::Response& res) { Document(req, res); });
        http_.Get("/api/page", [this](const httplib::Request& req, httplib::Response& res) { Picture(req, res, false); });
        http_.Get("/api/thumbnail", [this](const httplib::Request& req, httplib::Response& res) { Picture(req, res, true); });
        http_.Get("/api/export", [this](const httplib::Request& req, httplib::Response& res) { Export(req, res); });
        http_.Get("/api/words", [this](const httplib::Request& req, httplib::Response& res) { Words(req, res); });
    }

    // The policy allows scripts and styles only from this server and none inline, so new page code
    // has to go into a file under /web/ and not into the HTML. Pictures may also come from blob:
    // URLs made by the page's own script.
    static void SetSafetyHeaders(httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' blob:; object-src 'none'; base-uri 'none'; "
                       "form-action 'self'; frame-ancestors 'none'");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("Referrer-Policy", "no-referrer");
        res.set_header("X-Frame-Options", "DENY");
    }

    // Every request passes here first: the safety headers, the methods, the token. False when it has
    // been answered.
    bool Guard(const httplib::Request& req, httplib::Response& res) {
        SetSafetyHeaders(res);
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            SendError(res, 405, "only GET and HEAD");
            return false;
        }
        // Empty only when no token file was given: RunServe stops when a token file yields no
        // token, and without one it accepts loopback addresses only.
        if (token_.empty()) {
            return true;
        }
        // Looked at before the cookie, so a wrong token in the address is refused even from a
        // browser whose cookie is right, and a right one sets the cookie again.
        if (req.has_param("token")) {
            if (!SameToken(req.get_param_value("token"), token_)) {
                SendError(res, 401, "wrong token");
                return false;
            }
            // Kept by the browser from now on; the address loses the secret at once.
            res.set_header("Set-Cookie", "pagelot_token=" + token_ + "; HttpOnly; SameSite=Strict; Path=/");
            // The address is rebuilt without the token: /view?path=a.kdx&token=S is sent on to
            // /view?path=a.kdx. The parameters arrive decoded and must be encoded again, or a "&"
            // in a file name would cut the path short.
            std::string target = PercentEncode(req.path);
            char sep = '?';
            for (const auto& [key, value] : req.params) {
                if (key != "token") {
                    target += sep + PercentEncode(key) + "=" + PercentEncode(value);
                    sep = '&';
                }
            }
            res.status = 303;
            res.set_header("Location", target);
            res.set_header("Cache-Control", "no-store");
            return false;
        }
        // Without the cookie CookieValue gives "", which is compared like any other wrong value;
        // token_ is not empty at this point.
        if (!SameToken(CookieValue(req, "pagelot_token"), token_)) {
            SendError(res, 401, "this server wants its token: open the address once with ?token=");
            return false;
        }
        return true;
    }

    // The answers carry nosniff, so browsers refuse a script or style sheet sent under the wrong
    // type: a new kind of asset needs its line here, or it goes out as application/octet-stream.
    static std::string ContentType(const std::string& name) {
        const auto ends = [&](const char* tail) {
            const std::size_t n = std::strlen(tail);
            return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
        };
        return ends(".html")  ? "text/html; charset=utf-8"
               : ends(".css") ? "text/css; charset=utf-8"
               : ends(".js")  ? "text/javascript; charset=utf-8"
               : ends(".png") ? "image/png"
               : ends(".svg") ? "image/svg+xml"
                              : "application/octet-stream";
    }

    // The ETag is made from the asset's content, so it changes when a new build changes the asset.
    // "no-cache" lets the browser keep its copy but makes it ask each time, and an unchanged asset
    // then costs only a 304.
    void Asset(const httplib::Request& req, httplib::Response& res, const std::string& name) {
        for (const WebAsset& asset : WebAssets()) {
            if (asset.name == name) {
                const std::string etag = "\"" + KeyName(std::string(asset.data)) + "\"";
                res.set_header("ETag", etag);
                res.set_header("Cache-Control", "no-cache");
                if (Matches(req, etag)) {
                    res.status = 304;
                    return;
                }
                res.set_content(std::string(asset.data), ContentType(name).c_str());
                return;
            }
        }
        SendError(res, 404, "not found");
    }

    // A browser may send several tags, or a weak one such as W/"abc". Searching for the quoted tag
    // inside the header finds it in both forms, and the quotes keep part of a longer tag from
    // matching. "*" matches whatever is there.
    static bool Matches(const httplib::Request& req, const std::string& etag) {
        const std::string presented = req.get_header_value("If-None-Match");
        return !presented.empty() && (presented.find(etag) != std::string::npos || presented == "*");
    }

    // The document a request names, or false when it has been answered with why not.
    bool Find(const httplib::Request& req, httplib::Response& res, std::string* relative, Located* file) {
        if (!req.has_param("path")) {
            SendError(res, 400, "no path= given");
            return false;
        }
        *relative = req.get_param_value("path");
        *file = Locate(root_, *relative);
        // An empty host is how Locate refuses a path; status and problem then say why. *relative
        // stays as the client sent it, and the handlers use it in answers and cache keys.
        if (file->host.empty()) {
            SendError(res, file->status, file->problem);
            return false;
        }
        return true;
    }

    // A worker's failure as the answer to the request.
    static void SendWorkerFailure(httplib::Response& res, const json& head) {
        // The defaults matter for Picture, which also comes here with a head that has no status
        // because only the picture was missing: that is answered with 500 and the general message.
        SendError(res, head.value("status", 500), head.value("error", "the document could not be read"));
    }

    void Document(const httplib::Request& req, httplib::Response& res) {
        std::string relative;
        Located file;
        if (!Find(req, res, &relative, &file)) {
            return;
        }
        // Waits first for an idle worker, without a limit, and then at most the timeout for its
        // answer: --timeout 30 is passed as 30000 ms.
        WorkerAnswer answer = pool_.Run(json{{"op", "document"}, {"file", file.host}, {"name", relative}}, options_.timeoutS * 1000);
        // A "status" in the head marks a failure. The pool puts one there itself: 503 when no
        // worker could be started, 504 on a timeout, 500 when the worker died.
        if (answer.head.contains("status")) {
            return SendWorkerFailure(res, answer.head);
        }
        answer.head["path"] = relative;
        answer.head["bytes"] = file.bytes;
        // The same value Picture compares with v=, so a page that passes it on gets pictures the
        // browser may keep without asking again.
        answer.head["version"] = VersionOf(file);
        SendJson(res, 200, answer.head);
    }

    // The search's words (the letters and digits of q=, each a word's start) in the recognised text of a
    // page: their boxes in parts of the page (0 to 1 across and down), for the page to mark them.
    void Words(const httplib::Request& req, httplib::Response& res) {
        std::string relative;
        Located file;
        if (!Find(req, res, &relative, &file)) {
            return;
        }
        int page = 1;
        if (!req.has_param("page") || !ParseInt(req.get_param_value("page"), &page) || page < 1 || page > 65535) {
            return SendError(res, 400, "page= wants a page number from 1");
        }
        const std::string q = req.has_param("q") ? req.get_param_value("q") : "";
        if (q.size() > 200) {
            return SendError(res, 400, "the search text is too long");
        }
        const std::vector<std::string> terms = SearchTerms(q);
        json boxes = json::array();
        std::string unreadable;
        const std::string content = text::ContentKey(file.host, &unreadable);
        const std::optional<text::PageText> page_text =
            texts_ != nullptr && !content.empty() && !terms.empty() ? texts_->LatestPage(content, page) : std::nullopt;
        // Also skipped when there is no text store, no content key, no search word or no text for
        // this page: the answer is then 200 with an empty list, not an error. The size test keeps
        // the divisions below from dividing by zero.
        if (page_text && page_text->width > 0 && page_text->height > 0) {
            const double w = page_text->width, h = page_text->height;
            for (const text::Block& block : page_text->blocks) {
                for (const text::Paragraph& paragraph : block.paragraphs) {
                    for (const text::Line& line : paragraph.lines) {
                        for (const text::Word& word : line.words) {
                            if (MatchesTerm(word.text, terms)) {
                                const text::Box& b = word.box;
                                // On a page 1000 wide and 2000 high, a word from left 100 to right
                                // 300 and from top 500 to bottom 540 gives x 0.1, y 0.25, width
                                // 0.2 and height 0.02, whatever size the browser shows the page
                                // at.
                                boxes.push_back({{"x", b.left / w}, {"y", b.top / h}, {"width", (b.right - b.left) / w},
                                                 {"height", (b.bottom - b.top) / h}, {"word", word.text}});
                            }
                        }
                    }
                }
            }
        }
        SendJson(res, 200, json{{"path", relative}, {"page", page}, {"boxes", boxes}});
    }

    // The words of a search, lower case, letters and digits only.
    static std::vector<std::string> SearchTerms(const std::string& q) {
        std::vector<std::string> terms;
        std::string term;
        // The added space ends the last term, which would otherwise stay in `term`: "Foo-Bar 12"
        // gives foo, bar and 12. Bytes from 0x80 on count as letters, so the UTF-8 bytes of one
        // character stay together.
        for (const char c : q + " ") {
            const auto u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || u >= 0x80) {
                term += static_cast<char>(std::tolower(u));
            } else if (!term.empty()) {
                terms.push_back(term);
                term.clear();
            }
        }
        return terms;
    }

    // A word of the page matches when its letters and digits start with one of the terms, as the
    // search's prefix query does.
    static bool MatchesTerm(const std::string& word, const std::vector<std::string>& terms) {
        // Reduced by the same rule as the search terms, so the two can be compared: "(Invoice),"
        // becomes "invoice" and is found by "inv". A change to the rule in SearchTerms has to be
        // made here too.
        std::string plain;
        for (const char c : word) {
            const auto u = static_cast<unsigned char>(c);
            if (std::isalnum(u) || u >= 0x80) {
                plain += static_cast<char>(std::tolower(u));
            }
        }
        // rfind with position 0 tests only the start of the word. A word made of punctuation alone
        // is empty by now and matches nothing.
        return std::any_of(terms.begin(), terms.end(),
                           [&](const std::string& t) { return !plain.empty() && plain.rfind(t, 0) == 0; });
    }

    // Serves page pictures and thumbnails by the same steps, from the cheapest to the dearest: the
    // browser's own copy (304), the kept picture, then a worker that draws it.
    void Picture(const httplib::Request& req, httplib::Response& res, bool thumbnail) {
        std::string relative;
        Located file;
        if (!Find(req, res, &relative, &file)) {
            return;
        }
        // A thumbnail keeps page 1 and factor 0. Factor 0 is refused for a page, so a thumbnail's
        // request and cache key differ from those of every page picture.
        int page = 1, factor = 0;
        // Starts as the value for "full", which is why that mode has no branch of its own below
        // and is only kept from being refused.
        std::uint16_t notes = 0x10;
        if (!thumbnail) {
            if (!req.has_param("page") || !ParseInt(req.get_param_value("page"), &page) || page < 1 || page > 65535) {
                return SendError(res, 400, "page= wants a page number from 1");
            }
            if (!req.has_param("factor") || !ParseInt(req.get_param_value("factor"), &factor) ||
                (factor != 1 && factor != 2 && factor != 3 && factor != 4 && factor != 8)) {
                return SendError(res, 400, "factor= wants 1, 2, 3, 4 or 8");
            }
            const std::string mode = req.has_param("notes") ? req.get_param_value("notes") : "full";
            if (mode == "none") {
                notes = 0;
            } else if (mode == "collapsed") {
                notes = 0x20;
            } else if (mode != "full") {
                return SendError(res, 400, "notes= wants full, collapsed or none");
            }
        } else {
            notes = 0;
        }
        // The key names the file's version: a document changed on disk is drawn again.
        const std::string version = VersionOf(file);
        // The zero bytes keep the parts apart: without them name "a" with version "12" and name
        // "a1" with version "2" would give the same key. A file name cannot contain a zero byte.
        const std::string name = KeyName(relative + '\0' + version + '\0' + std::to_string(page) + '\0' +
                                         std::to_string(factor) + '\0' + std::to_string(notes)) + ".png";
        const std::string etag = "\"" + name.substr(0, 32) + "\"";
        res.set_header("ETag", etag);
        // An address that names the version it shows never changes; any other is asked again.
        res.set_header("Cache-Control", req.has_param("v") && req.get_param_value("v") == version
                                            ? "private, max-age=31536000, immutable"
                                            : "private, no-cache");
        // Comes before the cache lookup, since the tag is made from the request and the file's
        // version alone: a browser that has the picture is answered without reading it or using a
        // worker.
        if (Matches(req, etag)) {
            res.status = 304;
            return;
        }
        if (std::optional<std::string> kept = pictures_.Load(name)) {
            res.set_content(std::move(*kept), "image/png");
            return;
        }
        WorkerAnswer answer = pool_.Run(json{{"op", "page"}, {"file", file.host}, {"name", relative}, {"page", page},
                                             {"factor", factor}, {"notes", notes}},
                                        options_.timeoutS * 1000);
        if (answer.head.contains("status") || answer.body.empty()) {
            res.set_header("Cache-Control", "no-store");
            return SendWorkerFailure(res, answer.head);
        }
        // Kept only when the file did not change while it was drawn.
        if (VersionOf(Locate(root_, relative)) == version) {
            pictures_.Store(name, answer.body);
        }
        // Moved only now, after Store has had the body; moving it earlier would leave an empty
        // picture to keep.
        res.set_content(std::move(answer.body), "image/png");
    }

    void Export(const httplib::Request& req, httplib::Response& res) {
        std::string relative;
        Located file;
        if (!Find(req, res, &relative, &file)) {
            return;
        }
        const std::string format = req.has_param("format") ? req.get_param_value("format") : "";
        if (format != "pdf" && format != "tif") {
            return SendError(res, 400, "format= wants pdf or tif");
        }
        const std::string notes = req.has_param("notes") ? req.get_param_value("notes") : "full";
        if (notes != "full" && notes != "collapsed" && notes != "none") {
            return SendError(res, 400, "notes= wants full, collapsed or none");
        }
        const std::string version = VersionOf(file);
        // Version, format and notes are all part of the name, so a repeated download finds its
        // file with stat and starts no process, while a changed document or another choice of
        // notes leads to another file.
        const std::string output =
            exportsDir_ + "/" + KeyName(relative + '\0' + version + '\0' + format + '\0' + notes) + "." + format;
        struct stat st {};
        if (stat(output.c_str(), &st) != 0) {
            // As many exports at once as there are workers: a crowd of downloads cannot start a
            // crowd of processes.
            exports_.acquire();
            std::string problem = RunExport(file.host, output, notes);
            exports_.release();
            if (!problem.empty()) {
                // RunExport's message goes to the client as it stands, so it should name no paths
                // of the server.
                return SendError(res, 422, problem);
            }
        }
        // Sent from the file as the client takes it: a large export is never held in memory.
        auto file_ = std::shared_ptr<std::FILE>(std::fopen(output.c_str(), "rb"), [](std::FILE* f) {
            if (f != nullptr) {
                std::fclose(f);
            }
        });
        // After a fresh export st was never filled, since the first stat failed. Asking the open
        // descriptor gives the size of the very file that will be sent, even if the name is
        // replaced meanwhile.
        if (!file_ || fstat(fileno(file_.get()), &st) != 0) {
            return SendError(res, 500, "the exported file cannot be read");
        }
        // Only the last extension is replaced and the folders are dropped: "in/a.b.kdx" as pdf is
        // offered as "a.b.pdf".
        std::string base = fs::path(relative).stem().string() + "." + format;
        const std::string disposition = req.has_param("inline") ? "inline" : "attachment";
        res.set_header("Content-Disposition", disposition + "; filename*=UTF-8''" + PercentEncode(base));
        res.set_header("Cache-Control", "private, no-cache");
        // httplib calls the lambda with a growing offset until the announced size has been sent.
        // 150000 bytes take three calls: 65536, 65536 and 18928. The lambda's copy of file_ keeps
        // the file open after this handler has returned.
        res.set_content_provider(
            static_cast<std::size_t>(st.st_size), format == "pdf" ? "application/pdf" : "image/tiff",
            [file_](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char chunk[65536];
                if (std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) != 0) {
                    return false;
                }
                const std::size_t n = std::fread(chunk, 1, std::min(length, sizeof chunk), file_.get());
                // Reading nothing means the file ended before the announced size; false then
                // breaks off the transfer, as it also does when the client is gone.
                return n > 0 && sink.write(chunk, n);
            });
    }

    // `pagelot export` of one document into `output`, on a machine of its own: "" or why it failed.
    std::string RunExport(const std::string& input, const std::string& output, const std::string& notes) {
        // The arguments go straight to the new process and through no shell, so spaces and quotes
        // in a file name need no escaping. argv points into these strings, so args must not change
        // or go away before the spawn.
        std::vector<std::string> args = {program_, "export", input, "--out", output, "--notes", notes};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::strncmp(*e, "PAGELOT_MACHINE=", 16) != 0) {
                env.emplace_back(*e);
            }
        }
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Standard output belongs to the server, whose first line is the address a caller reads;
        // the export's own output would mix with it. Its errors still reach the server's standard
        // error.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        // A blocked signal stays blocked across exec, and the server blocks SIGTERM: without the
        // empty mask the SIGTERM sent at the deadline would not reach the export.
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program_.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (spawned != 0) {
            return "the export could not be started";
        }
        int status = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(kExportTimeoutS);
        // With WNOHANG, waitpid returns 0 while the export still runs, so this loop checks every 5
        // ms whether it has ended or the deadline has passed. Fetching the status also removes the
        // ended process from the system's table.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                kill(pid, SIGTERM);
                waitpid(pid, &status, 0);
                return "the export took too long";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // An export ended by a signal has no exit status, so WIFEXITED is tested first.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return "the document could not be exported";
        }
        return "";
    }

    // Members are built in this order and destroyed in reverse, and that order matters: pool_ uses
    // program_, and index_ uses root_, pool_ and texts_. index_ has to stay below them so that it
    // is gone before the pool and the store it refers to.
    Options options_;
    std::string root_;
    std::string token_;
    std::string program_;
    WorkerPool pool_;
    PictureCache pictures_;
    std::string exportsDir_;
    // 256 is the most the semaphore can be built with and equals the limit of --workers and the
    // cap in RunServe; raising the number of workers means raising it here too.
    std::counting_semaphore<256> exports_;
    std::unique_ptr<text::Store> texts_;
    ArchiveIndex index_;
    httplib::Server http_;
};

int RunServe(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    Options o;
    if (std::string error = ParseArgs(args, &o); !error.empty()) {
        return UsageError(kName, error);
    }
    // Taken before the folder is checked, since a worker has none on its command line. From here
    // on the process only serves requests from its socket.
    if (o.workerFd >= 0) {
        return WorkerMain(o.workerFd);
    }
    std::error_code ec;
    // The real path, without links or "..", so that the same archive gets the same cache part
    // however it was named, and so that the comparison with the cache folder below compares like
    // with like.
    const fs::path root = fs::canonical(o.dir, ec);
    if (ec || !fs::is_directory(root, ec)) {
        std::cerr << "pagelot serve: " << o.dir << " is not a folder\n";
        return 1;
    }
    std::string token;
    if (!o.tokenFile.empty()) {
        std::string problem;
        token = ReadToken(o.tokenFile, &problem);
        // A token file that gives no token ends the program; going on would leave token_ empty,
        // which Guard takes as no token wanted.
        if (token.empty()) {
            std::cerr << "pagelot serve: " << problem << "\n";
            return 1;
        }
    } else if (!IsLoopback(o.host)) {
        return UsageError(kName, "listening on " + o.host + " needs --token-file: anyone on the network could read the archive");
    }
    if (o.workers == 0) {
        o.workers = std::min(Processors(), 256);
    }
    const std::string cacheBase = o.cache.empty() ? DefaultCache() : o.cache;
    if (cacheBase.empty()) {
        return UsageError(kName, "no cache folder: give --cache DIR");
    }
    // Each archive its own part of the cache; the archive itself never holds it.
    const std::string cacheDir = cacheBase + "/archive-" + KeyName(root.string()).substr(0, 16);
    fs::create_directories(cacheDir, ec);
    const fs::path cacheReal = fs::canonical(cacheDir, ec);
    if (ec) {
        std::cerr << "pagelot serve: cannot make the cache folder " << cacheDir << "\n";
        return 1;
    }
    const std::string rootText = root.string();
    // The slash is part of the comparison: for the root /srv/a the cache /srv/a/c is refused,
    // while /srv/ab/c is a different folder and allowed.
    if (cacheReal.string().compare(0, rootText.size() + 1, rootText + "/") == 0) {
        std::cerr << "pagelot serve: the cache may not lie inside the archive: nothing is written there\n";
        return 1;
    }
    // The signals go to the thread that stops the server, not to the threads serving requests.
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&set, s);
    }
    // Has to come before the Server is built, because its threads take over the mask of the thread
    // that creates them. Child processes are started with an empty mask instead.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // Writing to a connection whose other end has closed would otherwise end the whole server; now
    // the write fails and only that one request is lost.
    signal(SIGPIPE, SIG_IGN);
    // The path of the running program itself, used for workers and exports, so they run the same
    // program whatever PATH or the working directory says.
    const std::string program = fs::read_symlink("/proc/self/exe", ec).string();
    Server server(o, rootText, token, program, cacheReal.string());
    if (const std::string problem = server.Problem(); !problem.empty()) {
        std::cerr << "pagelot serve: " << problem << "\n";
        return 1;
    }
    if (!server.CacheProblem().empty()) {
        std::cerr << "pagelot serve: " << server.CacheProblem() << "; pictures are not kept\n";
    }
    return server.Run();
}

}  // namespace

}  // namespace pagelot::serve

// C linkage keeps the name unmangled, so it can be looked up by name. The static object lives as
// long as the program, and the caller must not free it.
extern "C" const pagelot::serve::Plugin* PagelotServePlugin() {
    static const pagelot::serve::Plugin plugin{pagelot::serve::RunServe};
    return &plugin;
}
