// The keyboard as DOS offers it to a program in text mode: function 08h waits for a character,
// 0Bh tells whether one is waiting. The characters come from the host's input, which the program
// entry connects; a DOS layer without it (tests) reads Enter.
#include "platform/dos/dos.h"
#include "platform/dos/program.h"

namespace dos {
namespace {

ConsoleInput s_input;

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

}  // namespace dos
