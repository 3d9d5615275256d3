// A DOS program for the launcher's tests. As a parent ("run COMMAND..."), it prints the memory chain,
// runs the command through the launcher with TEMP as the swap location, and prints the launcher's
// result and the chain again. As a child ("child [clear-temp] [draw]"), it prints the chain as it
// finds it, may draw on the screen and wait for a key, and may delete the files in TEMP (the swap
// file among them).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/host/host.h"
#include "platform/launch/launch.h"
#include "platform/vga/vga.h"

namespace {

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// "segment:flag:owner:size" for every block after DOS's own, and the PSP.
std::string Chain() {
    std::string text = "psp=" + std::to_string(dos::GetPsp());
    std::uint16_t lolSegment = 0;
    std::uint16_t lolOffset = 0;
    dos::GetListOfLists(&lolSegment, &lolOffset);
    std::uint16_t segment = Get16(dos::FarPointer(lolSegment, static_cast<std::uint16_t>(lolOffset - 2)));
    while (segment < 0xA000) {
        const std::uint8_t* p = dos::FarPointer(segment, 0);
        text += " " + std::to_string(segment) + ":" + static_cast<char>(p[0]) + ":" +
                std::to_string(Get16(p + 1)) + ":" + std::to_string(Get16(p + 3));
        if (p[0] != 'M') {
            break;
        }
        segment = static_cast<std::uint16_t>(segment + Get16(p + 3) + 1);
    }
    return text;
}

}  // namespace

int DosMain(int argc, char** argv) {
    const char* temp = std::getenv("TEMP");
    if (argc > 1 && std::strcmp(argv[1], "run") == 0) {
        std::string command;
        for (int i = 2; i < argc; ++i) {
            command += (i > 2 ? " " : "") + std::string(argv[i]);
        }
        vga::SetMode(vga::kModeGraphics);
        vga::WriteMemory(0, 0xFF);  // a mark on the parent's screen
        std::printf("before %s\n", Chain().c_str());
        std::fflush(stdout);
        const int result =
            launcher::RunChild(temp != nullptr ? temp : "", launcher::kSwapToDisk, command.c_str());
        std::printf("result %d\n", result);
        std::printf("after %s\n", Chain().c_str());
        std::printf("screen %d %d\n", vga::GetMode(), vga::ReadMemory(0));
        return 0;
    }
    std::printf("child %s\n", Chain().c_str());
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "draw") == 0) {
            vga::SetMode(vga::kModeGraphics);
            for (std::uint32_t offset = 0; offset < 80 * 480; ++offset) {
                vga::WriteMemory(offset, 0xAA);
            }
            const host::Event key = host::WaitEvent();
            std::printf("child key %s\n", key.key.c_str());
        } else if (std::strcmp(argv[i], "clear-temp") == 0 && temp != nullptr) {
            dos::FindData found;
            std::string pattern = std::string(temp) + "\\*.*";
            for (std::uint16_t e = dos::FindFirst(pattern.c_str(), 0, &found); e == dos::kOk;
                 e = dos::FindNext(&found)) {
                dos::Delete((std::string(temp) + "\\" + found.name).c_str());
            }
        }
    }
    std::fflush(stdout);
    return 7;
}
