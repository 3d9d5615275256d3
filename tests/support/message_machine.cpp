/*
 * Boots a test machine in this process when constructed, then reads and writes its drive C:
 * directly through host paths, without passing through DOS calls.
 */
#include "tests/support/message_machine.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

MessageMachine::MessageMachine() {
    fs::create_directories(DriveC());
    machine_.setEnv();
}

fs::path MessageMachine::DriveC() const {
    return fs::path(machine_.hostPath("C:\\"));
}

void MessageMachine::WriteMessageFile(const std::string& path, const std::string& bytes) const {
    const fs::path host = DriveC() / path;
    fs::create_directories(host.parent_path());
    std::ofstream file(host, std::ios::binary);
    file << bytes;
}

std::string MessageMachine::ReadFile(const std::string& path) const {
    std::ifstream file(DriveC() / path, std::ios::binary);
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
