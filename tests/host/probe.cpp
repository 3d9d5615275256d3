// A DOS program for the tests of the program entry: prints what it was given (its DOS argv, the
// current drive and directory), draws a white pixel at the top left, and ends the way its first
// argument says: "return" (status 5), "exit" (exit(7)), "throw" (an uncaught exception) or "wait"
// (waits for input).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/host/host.h"
#include "platform/vga/vga.h"

int DosMain(int argc, char** argv) {
    char directory[64] = {};
    dos::GetCurrentDirectory(0, directory);
    std::printf("argc=%d\nargv0=%s\ncurrent=%c:\\%s\n", argc, argv[0], 'A' + dos::GetCurrentDrive(),
                directory);
    for (int i = 1; i < argc; ++i) {
        std::printf("arg%d=%s\n", i, argv[i]);
    }
    std::fflush(stdout);
    vga::SetMode(vga::kModeGraphics);
    vga::OutPort(vga::kGraphicsIndex, 5);
    vga::OutPort(vga::kGraphicsData, 2);
    vga::OutPort(vga::kGraphicsIndex, 8);
    vga::OutPort(vga::kGraphicsData, 0x80);
    vga::WriteMemory(0, 15);
    const char* how = argc > 1 ? argv[1] : "return";
    if (std::strcmp(how, "exit") == 0) {
        std::exit(7);
    }
    if (std::strcmp(how, "throw") == 0) {
        throw std::runtime_error("probe");
    }
    if (std::strcmp(how, "wait") == 0) {
        host::WaitEvent();
    }
    return 5;
}
