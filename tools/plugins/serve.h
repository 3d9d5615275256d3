// pagelot serve is a plug-in of pagelot (pagelot-serve.so), loaded only when the command runs, so that
// the other commands never load the HTTP server, SQLite and the TLS libraries they bring. Like the text
// plug-in it builds on pagelot's reader and renderer, which the executable exports.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pagelot::serve {

inline constexpr std::string_view kSynopsis =
    "DIR [--listen ADDRESS:PORT] [--token-file FILE] [--cache DIR] [--workers N] [--timeout S]";
inline constexpr std::string_view kSummary = "serves a folder of documents to web browsers";

struct Plugin {
    // `pagelot serve ARGS`: the exit status.
    int (*runServe)(const std::vector<std::string>& args);
};

}  // namespace pagelot::serve

// The plug-in's one entry.
extern "C" const pagelot::serve::Plugin* PagelotServePlugin();
