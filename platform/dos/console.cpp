// The keyboard as DOS offers it to a program in text mode: function 08h waits for a character,
// 0Bh tells whether one is waiting. The characters come from the host's input, which the program
// entry connects; a DOS layer without it (tests) reads Enter. The vector 23h (Ctrl+Break) is kept
// here too: the program entry hands it the host's requests to end.
#include "platform/dos/dos.h"
#include "platform/dos/program.h"

namespace dos {
namespace {

ConsoleInput s_input;
BreakHandler s_breakHandler = nullptr;

}  // namespace

void SetConsoleInput(const ConsoleInput& input) {
    s_input = input;
}

std::uint8_t ReadCharacter() {
    if (s_input.wait == nullptr) {
        return 13;
    }
    return static_cast<std::uint8_t>(s_input.wait());
}

bool CharacterWaiting() {
    return s_input.poll != nullptr && s_input.poll() >= 0;
}

BreakHandler SetBreakHandler(BreakHandler handler) {
    const BreakHandler old = s_breakHandler;
    s_breakHandler = handler;
    return old;
}

bool RaiseBreak() {
    return s_breakHandler != nullptr && s_breakHandler();
}

}  // namespace dos
