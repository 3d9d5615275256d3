// libFuzzer target: the viewer's configuration reader. The fuzzer's bytes as "PAGELOTD.CFG" in the
// program's folder, read and checked as start-up reads it.
#include <cstdint>
#include <cstring>

#include "src/viewer/kdxcfg.h"
#include "src/viewer/viewer.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

char g_progDir[125] = "C:\\PAGELOT";
char g_scratch[300];
char g_tempDir[125];
PLcfg g_cfg;
tagPrintSettings g_print;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Machine({"PAGELOT", "PAGELOT/TEMP"});
    g_lpProgDir = g_progDir;
    g_lpScratch = g_scratch;
    g_lpTempDir = g_tempDir;
    g_lpCfg = &g_cfg;
    g_lpPrint = &g_print;
    // Start-up's messages go to standard output; the fuzzer has no use for them.
    std::freopen("/dev/null", "w", stdout);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::WriteHostFile(fuzzsupport::DriveC() + "/PAGELOT/PAGELOTD.CFG", data, size);
    std::memset(&g_cfg, 0, sizeof g_cfg);
    std::memset(&g_print, 0, sizeof g_print);
    if (ReadConfigFile() == 1) {
        // What was accepted names a printer and a port of the lists, and a terminated directory.
        if (g_print.lpPrinterName == nullptr || g_print.lpPortName == nullptr ||
            std::memchr(g_tempDir, 0, sizeof g_tempDir) == nullptr) {
            __builtin_trap();
        }
    }
    return 0;
}
