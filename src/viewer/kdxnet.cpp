// The network user's start-up: the installer run from inside the viewer when the user has no
// directory of his own yet, or his configuration is of another version.
#include <cstdio>
#include <cstdlib>

#include "platform/launch/launch.h"
#include "src/viewer/viewer.h"

namespace {

const char kInstaller[] = "INSTALL.EXE";

}  // namespace

std::int16_t RunInstaller() {
    const char* lpSwap = std::getenv("TEMP");
    if (lpSwap == nullptr) {
        lpSwap = std::getenv("TMP");
    }
    if (lpSwap == nullptr) {
        std::printf("\nNeed TMP variable in your AUTOEXEC.BAT to run Corvale install");
        return 0;
    }
    std::snprintf(g_lpScratch, kScratchBytes, "%s\\%s -L", g_lpProgDir, kInstaller);
    // Whether the user was set up shows in PLT afterwards; the installer's exit code is not looked at.
    const int code = launcher::RunChild(lpSwap, launcher::kSwapToDisk, g_lpScratch);
    if (code != 0) {
        std::printf("\nError loading Corvale INSTALL program - code = %d", code);
        return 0;
    }
    return 1;
}
