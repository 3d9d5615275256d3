// libFuzzer target: the key-script reader of the stand-in PC's host. The fuzzer's bytes as a script,
// parsed and, when it parses, played to its end the way waiting and polling programs take it.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<host::detail::ScriptAction> actions;
    std::string error;
    if (!host::detail::ParseScript(text, "fuzz.keys", &actions, &error)) {
        if (error.rfind("fuzz.keys:", 0) != 0) {
            __builtin_trap();  // a fault is always named by the script's name and line
        }
        return 0;
    }
    host::detail::ScriptPlayer player(std::move(actions));
    int snaps = 0;
    for (int i = 0; i < 100000; ++i) {
        std::optional<host::Event> event = (i % 3 == 0) ? player.NextForPoll() : std::nullopt;
        if (!event) {
            event = player.NextForWait([&](const std::string&) { ++snaps; });
            if (!event) {
                break;
            }
        }
        if ((event->x < 0 || event->x > 639 || event->y < 0 || event->y > 479) &&
            event->kind != host::EventKind::kKey && event->kind != host::EventKind::kChar) {
            __builtin_trap();  // a pointer event off the screen
        }
    }
    return 0;
}
