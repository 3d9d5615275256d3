// The screen command interface (see hsc.h).
//
// The library's reply, in HScommand: position 0 is the status ('0' a value, '1' an input ended by a
// key, '2' an error), position 1 the type letter ('A' text, 'E' integer, 'M' menu value, 'R' real,
// 'C' field reference). A value starts at position 2 (status '0') or 6 (status '1', after the three
// key characters and a separator) and runs to the byte 0x01, a carriage return, or position 108.
#include "src/hsc/hsc.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hs/hscall.h"

char HScommand[125];
std::int16_t HsRc;
char HsString[100];
std::int16_t HsInt;
float HsReal;
double HsRealD;
std::int16_t HsMenu;
char HsName[11];
std::int16_t HsIndex;
char HsKey[4];

namespace {

constexpr int kClearedBytes = 110;  // the part of the buffer cleared before each command
constexpr int kValueEnd = 108;      // position 108 is never part of a value
constexpr char kEndMark = 0x01;
// The longest command the library's buffer takes: the whole of HScommand but the end mark. A path of
// the viewer's buffers with a screen image's name after it must fit, never be cut into another name.
constexpr int kLongestCommand = static_cast<int>(sizeof HScommand) - 1;
// The error digit of a command that was not sent because it does not fit: as the library answers a
// command it cannot read.
constexpr std::int16_t kRcTooLong = 1;

// Reads a decimal number the way atoi does, kept to 16 bits as the library's integers are.
std::int16_t ReadInt(const char* text) {
    return static_cast<std::int16_t>(std::atoi(text));
}

void SetString(const char* value) {
    std::strncpy(HsString, value, sizeof HsString - 1);
    HsString[sizeof HsString - 1] = '\0';
    strtrim(HsString, sizeof HsString);
}

}  // namespace

char* strtrim(char* str, int lc) {
    if (lc != 0) {
        str[lc - 1] = '\0';
    }
    std::size_t n = std::strlen(str);
    while (n > 0 && str[n - 1] == ' ') {
        str[--n] = '\0';
    }
    return str;
}

int HS(const char* fmt, ...) {
    char command[sizeof HScommand];
    va_list args;
    va_start(args, fmt);
    const int length = std::vsnprintf(command, sizeof command, fmt, args);
    va_end(args);
    if (length < 0 || length > kLongestCommand) {
        // A command cut short could name another file or field: it is not sent, and the caller
        // finds it failed, as a command with "/RC" that the library refused.
        HsInt = 0;
        HsMenu = 0;
        HsIndex = 0;
        HsReal = 0.0f;
        HsRealD = 0.0;
        HsString[0] = '\0';
        HsName[0] = '\0';
        HsKey[0] = '\0';
        HsRc = kRcTooLong;
        return 0;
    }
    return HS3(command);
}

int HS2(int n) {
    int end = n;
    while (end < kValueEnd && HScommand[end] != kEndMark && HScommand[end] != '\r') {
        ++end;
    }
    HScommand[end] = '\0';
    const char* value = HScommand + n;

    switch (HScommand[1]) {
        case 'A':
            SetString(value);
            break;
        case 'E':
            HsInt = ReadInt(value);
            HsReal = HsInt;
            SetString(value);
            break;
        case 'M':
            HsMenu = ReadInt(value);
            SetString(value);
            break;
        case 'R':
            HsRealD = std::atof(value);
            HsReal = static_cast<float>(HsRealD);
            if (HsReal > -32768.0f && HsReal < 32767.0f) {
                HsInt = static_cast<std::int16_t>(HsReal);
            }
            SetString(value);
            break;
        case 'C': {
            std::strncpy(HsName, value, 10);
            HsName[10] = '\0';
            // The element index follows the 10-character name and one separator.
            HsIndex = (std::strlen(value) > 11) ? ReadInt(value + 11) : 0;
            break;
        }
        default:
            break;
    }
    return 0;
}

int HS3(const char* command) {
    std::memset(HScommand, 0, sizeof HScommand);
    std::strncpy(HScommand, command, kLongestCommand);
    HScommand[std::strlen(HScommand)] = kEndMark;

    HSCALL(HScommand);

    HsInt = 0;
    HsMenu = 0;
    HsIndex = 0;
    HsRc = 0;
    HsReal = 0.0f;
    HsRealD = 0.0;
    HsString[0] = '\0';
    HsName[0] = '\0';
    HsKey[0] = '\0';

    switch (HScommand[0]) {
        case '0':
            HS2(2);
            break;
        case '1':
            std::memcpy(HsKey, HScommand + 2, 3);
            HsKey[3] = '\0';
            HS2(6);
            break;
        case '2':
            HsRc = static_cast<std::int16_t>(HScommand[2] - '0');
            break;
        default:
            // The library never saw the command: nothing on the screen can be trusted, so no clean-up.
            std::fputs("\nDISPLAY.COM not loaded", stdout);
            std::fflush(stdout);
            std::exit(1);
    }
    return 0;
}
