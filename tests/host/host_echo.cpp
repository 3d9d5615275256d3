// A program of the window host that prints every input event it gets, one a line, and never stops
// asking for more: the end-to-end test drives it through X and reads what the host made of it.
#include <cstdio>

#include "platform/host/host.h"
#include "platform/host/window.h"
#include "platform/vga/vga.h"

int main() {
    host::detail::UseWindow();
    vga::SetMode(vga::kModeGraphics);
    for (;;) {
        const host::Event e = host::WaitEvent();
        static const char* const kKinds[] = {"key", "char", "down", "up", "double", "move"};
        std::printf("%s %s %d %d\n", kKinds[static_cast<int>(e.kind)], e.key.c_str(), e.row, e.col);
        std::fflush(stdout);
    }
}
