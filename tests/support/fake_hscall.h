// A stand-in for the screen library's entry, for tests of the modules that talk to it: it records
// every command and answers with the reply a test chooses.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace fake_hs {

// Every command received, without its end mark.
extern std::vector<std::string> commands;
// The reply to a command (without the end mark; the fake appends 0x01). The default answers
// "0A" (a value, empty) to everything.
extern std::function<std::string(const std::string& command)> reply;

// The buffer as the last command reached the library (125 bytes).
extern std::string lastBuffer;

void Reset();

// Replies of the library's layout.
inline std::string Value(char type, const std::string& value) {
    return std::string("0") + type + value;
}
inline std::string Key(const std::string& key, const std::string& value = "") {
    return "1A" + key + " " + value;
}
inline std::string Error(int digit) {
    return "2A" + std::to_string(digit);
}

// The commands that begin with prefix, in order.
std::vector<std::string> CommandsStartingWith(const std::string& prefix);

}  // namespace fake_hs
