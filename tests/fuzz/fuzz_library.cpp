// libFuzzer target: the screen library's two loaders. The fuzzer's bytes as a library file
// ("PAGELOTD.LBR") read into screens, icons and menus, opened through the library's own LIBRARY
// command as the programs open it, and as a screen image file ("12345-01.tmp") put back on the screen.
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/hs/hscall.h"
#include "platform/hs/libfile.h"
#include "platform/hs/state.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

void Send(const std::string& command) {
    char buffer[125] = {};
    std::memcpy(buffer, command.data(), std::min<std::size_t>(command.size(), 110));
    buffer[std::min<std::size_t>(command.size(), 110)] = 0x01;
    HSCALL(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Machine();
    // No input is ever waited for here; should a loader ask, it gets ESC.
    hs::SetEventSource(hs::EventSource{[] { return host::Event{host::EventKind::kKey, "ESC"}; },
                                       []() -> std::optional<host::Event> { return std::nullopt; }});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    hs::Library library;
    std::string error;
    bool wrongVersion = false;
    if (hs::ReadLibrary(data, size, &library, &error, &wrongVersion)) {
        // What was read is written again and must read back.
        const std::vector<std::uint8_t> again = hs::WriteLibrary(library);
        hs::Library second;
        if (!hs::ReadLibrary(again.data(), again.size(), &second, &error)) {
            __builtin_trap();
        }
    }
    hs::Screen screen;
    hs::DecodeScreen(data, size, &screen);

    const std::string c = fuzzsupport::DriveC();
    fuzzsupport::WriteHostFile(c + "/FUZZ.LBR", data, size);
    fuzzsupport::WriteHostFile(c + "/12345-01.TMP", data, size);
    Send("OPTION,INITIAL");
    Send("MODE,18");
    Send("LIBRARY,DISK,C:\\FUZZ.LBR/RC");
    hs::RestoreScreenFile("C:\\12345-01.TMP");
    return 0;
}
