// A test machine booted in the test's own process, for tests that read and write files through the
// DOS layer, with helpers that put files on its drive C: and read them back.
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/machine_fixture.h"

class MessageMachine {
  public:
    MessageMachine();

    // The host directory of drive C:.
    std::filesystem::path DriveC() const;
    // Writes a file (bytes as given) at a path below C: ("PL/PAGELOTD.CFG"), making its folders.
    void WriteMessageFile(const std::string& path, const std::string& bytes) const;
    std::string ReadFile(const std::string& path) const;

  private:
    testsupport::TempMachine machine_;
};
