// The stand-in PC for tests that read and write files through the DOS layer. One machine is booted
// per test program (its drive C: a fresh host directory); each MessageMachine empties C: and removes
// what it wrote when it ends.
#pragma once

#include <filesystem>
#include <string>

class MessageMachine {
  public:
    MessageMachine();
    ~MessageMachine();
    MessageMachine(const MessageMachine&) = delete;
    MessageMachine& operator=(const MessageMachine&) = delete;

    // The host directory of drive C:.
    const std::filesystem::path& DriveC() const;
    // Writes a file (bytes as given) at a path below C: ("PL/PAGELOTD.CFG").
    void WriteMessageFile(const std::string& path, const std::string& bytes) const;
    std::string ReadFile(const std::string& path) const;
};
