// pagelot: the command-line companion of the Pagelot viewer. It makes KDX documents from page images
// and looks into existing ones; each subcommand is a file of this folder (commands.h).
#include <iostream>

#include "tools/pagelot/commands.h"
#include "tools/pagelot/version.h"

namespace {

void PrintUsage(std::ostream& out) {
    out << "Usage: pagelot COMMAND [ARGUMENTS]\n"
           "\n"
           "Makes and inspects KDX scanned documents (.pgl).\n"
           "\n"
           "Commands:\n";
    // Summaries line up at column 12: "  info" has 6 characters and gets 6 blanks. A head of 12 or
    // more characters still gets one blank, which also keeps the unsigned subtraction from
    // wrapping.
    for (const pagelot::Command& command : pagelot::Commands()) {
        std::string head = "  " + std::string(command.name);
        out << head << std::string(head.size() < 12 ? 12 - head.size() : 1, ' ') << command.summary << "\n";
    }
    out << "\n"
           "'pagelot COMMAND --help' describes a command and its options; 'pagelot --version' (or -V)\n"
           "gives the version and the libraries it was built with.\n"
           "Exit status: 0 success, 1 bad arguments or unreadable input, 2 a document that is not sound.\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        // Usage shown for a missing command is an error, so it goes to standard error with status
        // 1; the same text on request goes to standard output with status 0.
        PrintUsage(std::cerr);
        return 1;
    }
    std::string name = argv[1];
    if (name == "-h" || name == "--help" || name == "help") {
        PrintUsage(std::cout);
        return 0;
    }
    if (name == "-V" || name == "--version") {
        std::cout << pagelot::VersionText();
        return 0;
    }
    for (const pagelot::Command& command : pagelot::Commands()) {
        if (command.name == name) {
            // The command gets only what follows its own name; with argc 2 the range is empty.
            pagelot::Args args(argv + 2, argv + argc);
            return command.run(args);
        }
    }
    return pagelot::UsageError("", "unknown command '" + name + "'");
}
