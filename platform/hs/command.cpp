/*
 * Cuts a command buffer into a verb, arguments and options, and lays out replies in a buffer of
 * the same fixed size. A command goes through CommandText and then ParseCommand. A reply is
 * written by one of the three Write functions, which clear the buffer first, and ReplyText reads
 * it back. No state is kept between calls.
 */
#include "platform/hs/command.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dos/upper.h"

namespace hs {

namespace {

std::string Trim(const std::string& s) {
    std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) {
        return "";
    }
    std::size_t b = s.find_last_not_of(' ');
    return s.substr(a, b - a + 1);
}

}  // namespace

std::string CommandText(const char* buffer) {
    std::size_t n = 0;
    while (n < kBufferSize && buffer[n] != kEndMark && buffer[n] != '\0') {
        ++n;
    }
    return std::string(buffer, n);
}

Command ParseCommand(const std::string& text) {
    Command c;
    c.text = text;
    std::string body = text;
    // Options stand at the end: "/RC", "/FIELD", "/CONTROL", "/PARALLEL", in any order.
    static const char* const kOptions[] = {"RC", "FIELD", "CONTROL", "PARALLEL"};
    bool found = true;
    // Takes one option off the end per pass and stops at a last slash whose word is no option, so
    // slashes inside a value survive: "SAVE,A/B/RC" loses "/RC" and keeps "A/B".
    while (found) {
        found = false;
        std::string trimmed = body;
        while (!trimmed.empty() && trimmed.back() == ' ') {
            trimmed.pop_back();
        }
        std::size_t slash = trimmed.rfind('/');
        if (slash == std::string::npos) {
            break;
        }
        std::string word = dos::UpperCase(Trim(trimmed.substr(slash + 1)));
        for (const char* option : kOptions) {
            if (word == option) {
                c.options.insert(word);
                body = trimmed.substr(0, slash);
                found = true;
            }
        }
    }
    std::size_t comma = body.find(',');
    c.verb = dos::UpperCase(Trim(body.substr(0, comma)));
    if (comma != std::string::npos) {
        c.rest = body.substr(comma + 1);
        std::size_t start = 0;
        // Empty pieces are kept so that argument positions hold: a rest of "A,,B" gives three
        // arguments, the middle one empty.
        while (true) {
            std::size_t next = c.rest.find(',', start);
            c.args.push_back(
                Trim(c.rest.substr(start, next == std::string::npos ? std::string::npos : next - start)));
            if (next == std::string::npos) {
                break;
            }
            start = next + 1;
        }
    }
    return c;
}

void WriteValueReply(char* buffer, char type, const std::string& value) {
    std::memset(buffer, 0, kBufferSize);
    buffer[0] = '0';
    buffer[1] = type;
    // At most 105 bytes fit after the two leading ones, so the end mark lands at index 107 at the
    // latest.
    std::size_t n = std::min(value.size(), kValueEnd - 2);
    std::memcpy(buffer + 2, value.data(), n);
    buffer[2 + n] = kEndMark;
}

void WriteKeyReply(char* buffer, char type, const std::string& key, const std::string& value) {
    std::memset(buffer, 0, kBufferSize);
    buffer[0] = '1';
    buffer[1] = type;
    // Cut or padded to three characters, so the value starts at index 6 whatever the key.
    std::string k = key.substr(0, 3);
    k.resize(3, ' ');
    std::memcpy(buffer + 2, k.data(), 3);
    buffer[5] = ' ';
    std::size_t n = std::min(value.size(), kValueEnd - 6);
    std::memcpy(buffer + 6, value.data(), n);
    buffer[6 + n] = kEndMark;
}

void WriteErrorReply(char* buffer, int digit) {
    std::memset(buffer, 0, kBufferSize);
    buffer[0] = '2';
    buffer[1] = ' ';
    buffer[2] = static_cast<char>('0' + std::clamp(digit, 0, 9));
    buffer[3] = kEndMark;
}

std::string ReplyText(const char* buffer) {
    std::size_t n = 0;
    while (n < kBufferSize && buffer[n] != kEndMark) {
        ++n;
    }
    // The extra one takes in the end mark; if none was found, the minimum keeps the length at the
    // buffer size.
    return std::string(buffer, std::min(n + 1, kBufferSize));
}

std::string Readable(const std::string& bytes) {
    std::string out;
    for (char ch : bytes) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c < 32 || c == 127) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

}  // namespace hs
