/*
 * Holds the table of subcommands, filled by static registrations before main runs, and the helpers
 * that commands share for usage errors, worker counts, note modes and single-document runs. Option
 * callbacks answer with an empty string to accept a word or with a message to refuse it;
 * RunOnOneDocument passes such a message to UsageError, whose 1 becomes the exit status.
 */
#include "tools/pagelot/commands.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "src/engine/kdxpd.h"

namespace pagelot {

namespace {

// A function-local table, so that registrations from other files' static initialisers find it built.
std::vector<Command>& Table() {
    static std::vector<Command> table;
    return table;
}

}  // namespace

CommandRegistration::CommandRegistration(const Command& command) {
    auto& table = Table();
    table.push_back(command);
    // Static initialisers of different files run in no fixed order, so each insertion sorts again.
    std::sort(table.begin(), table.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
}

// The span points into the table's storage, which a later registration may reallocate: take it
// once static initialisation is over.
std::span<const Command> Commands() {
    return Table();
}

int UsageError(std::string_view command, std::string_view message) {
    std::cerr << "pagelot";
    if (!command.empty()) {
        std::cerr << ' ' << command;
    }
    std::cerr << ": " << message << "\n";
    std::cerr << "Try 'pagelot " << (command.empty() ? "" : std::string(command) + " ") << "--help'.\n";
    return 1;
}

int Processors() {
    cpu_set_t set;
    // Fails when the kernel's CPU mask is larger than cpu_set_t; the online count then serves,
    // with sysconf's -1 raised to 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

bool ParseNoteMode(std::string_view word, std::uint16_t* mode) {
    if (word == "none") {
        *mode = KDXNOTE_MODE_NONE;
    } else if (word == "full") {
        *mode = KDXNOTE_MODE_FULL;
    } else if (word == "collapsed") {
        *mode = KDXNOTE_MODE_COLLAPSED;
    } else {
        // *mode keeps its earlier value, so a caller's default survives a refused word.
        return false;
    }
    return true;
}

Option NotesOption(std::uint16_t* mode) {
    // The callback keeps the pointer, so *mode must outlive the returned Option.
    return Value("--notes", kNoteModeWanted, [mode](const std::string& word) {
        return ParseNoteMode(word, mode) ? std::string() : std::string(kNoteModeWanted);
    });
}

int RunOnOneDocument(const Args& args, std::string_view command, std::string_view usage,
                     int (*work)(const std::string& path)) {
    if (WantsHelp(args)) {
        std::cout << usage;
        return 0;
    }
    constexpr std::string_view kOneDocument = "expected one document and no options";
    std::vector<std::string> documents;
    // The operand is stored before the count is checked: the first gives size 1 and passes, the
    // second gives 2 and is refused.
    const OptionTable table{.operand = [&](const std::string& operand) {
                                documents.push_back(operand);
                                return documents.size() > 1 ? std::string(kOneDocument) : std::string();
                            },
                            .unknown = [&](const std::string&) { return std::string(kOneDocument); }};
    if (const std::string problem = ParseOptions(args, table); !problem.empty()) {
        return UsageError(command, problem);
    }
    if (documents.empty()) {
        return UsageError(command, "no document given");
    }
    return work(documents[0]);
}

}  // namespace pagelot
