// The subcommands of `pagelot`. Each lives in its own .cpp file of this folder and registers itself
// with a static CommandRegistration, so a new command joins by adding its file:
//
//     namespace {
//     int RunRender(const pagelot::Args& args) { ... }
//     const pagelot::CommandRegistration registration{{"render", "FILE.pgl PAGE OUT.png",
//                                                      "draws a page as the viewer shows it", RunRender}};
//     }
//
// A command returns the process exit status: 0 success, 1 bad arguments or unreadable input, other
// values as its usage text says.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/pagelot/options.h"

namespace pagelot {

// The arguments after the command's name.
using Args = std::vector<std::string>;

struct Command {
    std::string_view name;
    std::string_view synopsis;  // arguments, as in "pack [OPTIONS] OUT.pgl PAGE..."
    std::string_view summary;   // one line for `pagelot --help`
    int (*run)(const Args& args);
};

class CommandRegistration {
  public:
    explicit CommandRegistration(const Command& command);
};

// The registered commands, sorted by name.
std::span<const Command> Commands();

// Writes "pagelot: MESSAGE" and a hint to stderr and returns 1, for bad arguments.
int UsageError(std::string_view command, std::string_view message);

// The processors this process may run on (a batch system's task or taskset may give it fewer than the
// machine has): the default of every --jobs.
int Processors();

// The note mode a word of --notes names: none, full or collapsed, as the engine's render flags
// (KDXNOTE_MODE_*); false for any other word, which kNoteModeWanted answers.
bool ParseNoteMode(std::string_view word, std::uint16_t* mode);
inline constexpr std::string_view kNoteModeWanted = "--notes wants none, full or collapsed";
// --notes MODE into *mode.
Option NotesOption(std::uint16_t* mode);

// A command that takes exactly one document and no options: answers --help with its usage, refuses
// anything else, and runs `work` on the document.
int RunOnOneDocument(const Args& args, std::string_view command, std::string_view usage,
                     int (*work)(const std::string& path));

}  // namespace pagelot
