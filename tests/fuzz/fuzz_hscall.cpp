// libFuzzer target: the screen library's command interpreter. Each line of the fuzzer's bytes is one
// command text sent through HSCALL, as the programs send them, after the library was reset, the
// display put in mode 18 and PAGELOTD.LBR opened. A command that waits for input gets keys from a
// fixed round (arrows, Return, Tab, a letter, Escape), and Escape alone after the first 64. A screen
// whose exits Escape is not one of waits for ever, as it would for a person who only pressed Escape:
// after kMaxWaits the input is given up (the rest of its commands too).
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/hs/hscall.h"
#include "platform/hs/state.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

int g_waits = 0;
constexpr int kMaxWaits = 4096;

struct GiveUp {};

host::Event NextKey() {
    if (g_waits >= kMaxWaits) {
        throw GiveUp{};
    }
    static const char* const kRound[] = {"DNA", "RET", "TAB", "UPA", "RIA", "ESC", "LEA", "BAT", "PGD", "ESC"};
    const int n = g_waits++;
    if (n >= 64) {
        return host::Event{host::EventKind::kKey, "ESC"};
    }
    if (n % 7 == 3) {
        return host::Event{host::EventKind::kChar, "A"};
    }
    return host::Event{host::EventKind::kKey, kRound[n % 10]};
}

void Send(const std::string& command) {
    char buffer[125] = {};
    const std::size_t n = std::min<std::size_t>(command.size(), 110);
    std::memcpy(buffer, command.data(), n);
    buffer[n] = 0x01;
    HSCALL(buffer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string c = fuzzsupport::Machine({"TEMP"}) + "/c";
    for (const char* name : {"PAGELOTD.LBR", "INSTALL.LBR"}) {
        std::filesystem::copy_file(std::filesystem::path(PAGELOT_RESOURCES) / name, c + "/" + name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    hs::SetEventSource(hs::EventSource{NextKey, []() -> std::optional<host::Event> {
                                           if (g_waits >= kMaxWaits) {
                                               throw GiveUp{};
                                           }
                                           if (g_waits++ % 3 == 0) {
                                               return host::Event{host::EventKind::kKey, "ESC"};
                                           }
                                           return std::nullopt;
                                       },
                                       {}, {}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    g_waits = 0;
    Send("OPTION,INITIAL");
    Send("MODE,18");
    Send("LIBRARY,DISK,C:\\PAGELOTD.LBR/RC");
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    try {
        for (int commands = 0; start <= text.size() && commands < 64; ++commands) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) {
                end = text.size();
            }
            Send(text.substr(start, end - start));
            start = end + 1;
        }
    } catch (const GiveUp&) {
        // The next input starts from a reset library.
    }
    return 0;
}
