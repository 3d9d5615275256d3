// Reading a command text and writing a reply, in the layout the programs parse (platform/hs/README.md).
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

namespace hs {

inline constexpr std::size_t kBufferSize = 125;
inline constexpr char kEndMark = 0x01;
// A value never reaches position 108 of the reply.
inline constexpr std::size_t kValueEnd = 107;

struct Command {
    std::string text;               // the command as sent, without its end mark
    std::string verb;               // upper case
    std::string rest;               // everything after the first comma, options removed
    std::vector<std::string> args;  // `rest` split at commas, blanks around each removed
    std::set<std::string> options;  // "RC", "FIELD", "CONTROL", "PARALLEL" (upper case)
};

// The command text ends at the first 0x01 (or 0 byte, or the end of the buffer).
std::string CommandText(const char* buffer);
Command ParseCommand(const std::string& text);

// Writes a reply into the 125-byte buffer: status '0' or '1' (with a 3-character key), or '2'
// with its digit. Values are cut where the layout ends.
void WriteValueReply(char* buffer, char type, const std::string& value);
void WriteKeyReply(char* buffer, char type, const std::string& key, const std::string& value);
void WriteErrorReply(char* buffer, int digit);
std::string ReplyText(const char* buffer);  // up to and including the end mark

// A line of the trace: bytes below 32 shown as <HH>, the end mark as <01>.
std::string Readable(const std::string& bytes);

}  // namespace hs
