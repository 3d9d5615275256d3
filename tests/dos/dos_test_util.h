// Small helpers shared by the DOS layer's tests.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "platform/dos/dos.h"
#include "tests/support/machine_fixture.h"

namespace dostest {

inline void WriteHostFile(const std::string& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << bytes;
}

inline std::string ReadHostFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

// Runs the second DOS program of the tests on `machine`.
inline testsupport::RunResult RunHelper(const testsupport::TempMachine& machine,
                                        const std::vector<std::string>& args) {
    return testsupport::RunProgram(DOS_HELPER, args, machine.env(), std::nullopt, 30);
}

}  // namespace dostest
