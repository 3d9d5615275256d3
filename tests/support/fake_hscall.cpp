/*
 * Replaces the library's entry point with one that logs each command and answers at once. HSCALL
 * cuts the command from the buffer, records it, asks reply for an answer and writes that back over
 * the same buffer. The log and the reply function are globals shared by the whole test program, so
 * they carry over between tests until Reset.
 */
#include "tests/support/fake_hscall.h"

#include <cstring>

#include "platform/hs/hscall.h"

namespace fake_hs {

std::vector<std::string> commands;
std::function<std::string(const std::string&)> reply;
std::string lastBuffer;

void Reset() {
    commands.clear();
    reply = nullptr;
}

std::vector<std::string> CommandsStartingWith(const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& command : commands) {
        if (command.rfind(prefix, 0) == 0) {
            found.push_back(command);
        }
    }
    return found;
}

}  // namespace fake_hs

extern "C" void HSCALL(char* buffer) {
    const char* end = static_cast<const char*>(std::memchr(buffer, 0x01, 125));
    std::string command(buffer,
                        end != nullptr ? static_cast<std::size_t>(end - buffer) : std::strlen(buffer));
    fake_hs::commands.push_back(command);
    fake_hs::lastBuffer.assign(buffer, 125);
    std::string answer = fake_hs::reply ? fake_hs::reply(command) : std::string("0A");
    // The library leaves its reply in the buffer, ended by 0x01; bytes after it keep what was there.
    std::memcpy(buffer, answer.data(), answer.size());
    // An answer that fills all 125 bytes leaves no room for the end mark.
    if (answer.size() < 125) {
        buffer[answer.size()] = 0x01;
    }
}
