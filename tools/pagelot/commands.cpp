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
    std::sort(table.begin(), table.end(), [](const Command& a, const Command& b) { return a.name < b.name; });
}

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
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN)));
}

bool WantsHelp(const Args& args) {
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a == "-h" || a == "--help"; });
}

bool ParseNoteMode(std::string_view word, std::uint16_t* mode) {
    if (word == "none") {
        *mode = KDXNOTE_MODE_NONE;
    } else if (word == "full") {
        *mode = KDXNOTE_MODE_FULL;
    } else if (word == "collapsed") {
        *mode = KDXNOTE_MODE_COLLAPSED;
    } else {
        return false;
    }
    return true;
}

int RunOnOneDocument(const Args& args, std::string_view command, std::string_view usage,
                     int (*work)(const std::string& path)) {
    if (WantsHelp(args)) {
        std::cout << usage;
        return 0;
    }
    if (args.size() != 1 || args[0].starts_with("-")) {
        return UsageError(command,
                          args.empty() ? "no document given" : "expected one document and no options");
    }
    return work(args[0]);
}

}  // namespace pagelot
