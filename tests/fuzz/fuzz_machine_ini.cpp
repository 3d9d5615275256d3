// libFuzzer target: machine.ini, read as every program of the stand-in PC reads it when it boots its
// machine. Two machine folders take turns, so that every input is a fresh boot: the settings are
// parsed, the drives and devices completed, conventional memory mapped and the environment set up.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dos/program.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

namespace fs = std::filesystem;

std::string g_folders[2];
int g_turn = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string root = fuzzsupport::Machine();
    for (int i = 0; i < 2; ++i) {
        g_folders[i] = root + "/m" + std::to_string(i);
        fs::create_directories(g_folders[i]);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = g_folders[g_turn];
    g_turn ^= 1;
    fuzzsupport::WriteHostFile(folder + "/machine.ini", data, size);
    setenv("PAGELOT_MACHINE", folder.c_str(), 1);
    dos::BootMachine("/proc/self/exe");
    return 0;
}
