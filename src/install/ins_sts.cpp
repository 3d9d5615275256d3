// The installer's copy of the status module (see ins_sts.h).
#include "src/install/ins_sts.h"

#include <cstring>

#include "src/hsc/hsc.h"
#include "src/status/kdxsts_text.h"

namespace {

constexpr int kBufferBytes = 512;
char s_buffer[kBufferBytes];

constexpr int kMaxLines = 6;
constexpr std::size_t kLineWidth = 40;

// Shows the text line by line in ERROR_TXT. A line ends at a "|", else at the newline, else at the
// end of the text; a longer line ends at its last blank within 40 characters. The character at
// which a line ended is not shown.
void ShowLines(const char* text) {
    const std::size_t length = std::strlen(text);
    std::size_t s = 0;
    for (int i = 0; i < kMaxLines && s < length; ++i) {
        const char* bar = std::strchr(text + s, '|');
        const char* newline = std::strchr(text + s, '\n');
        std::size_t end = (bar != nullptr)       ? static_cast<std::size_t>(bar - text)
                          : (newline != nullptr) ? static_cast<std::size_t>(newline - text)
                                                 : length;
        std::size_t next = end + 1;
        if (end - s > kLineWidth) {
            end = s + kLineWidth;
            while (end > s && text[end] != ' ') {
                --end;
            }
            if (end == s && text[s] != ' ') {
                // No blank: cut at 40 characters; the 41st begins the next line (nothing is dropped).
                end = s + kLineWidth;
                next = end;
            } else {
                next = end + 1;
            }
        }
        if (end - s >= 2) {
            HS("DISPLAY,ERROR_TXT,%d=%.*s", i + 1, static_cast<int>(end - s), text + s);
        }
        if (end >= length || end + 1 >= length) {
            break;
        }
        s = next;
    }
}

}  // namespace

KDXSTATUS KDXSTS_LoadMessage(KDXSTATUS stat, int buffer_size, char* buffer) {
    return KDXSTS_ReadMessageLine(INSSTS_MessageNumber(stat), buffer_size, buffer);
}

unsigned KDXSTS_Message(KDXSTATUS code, const char* version_id, int format, KDXPARAM param1,
                        KDXPARAM param2) {
    const bool found = KDXSTS_LoadMessage(code, kBufferBytes, s_buffer) == 0;
    if (found) {
        KDXSTS_FormatMessage(format, param1, param2, kBufferBytes, s_buffer);
    }
    if (!KDXSTS_HookReport(code, format, param1, param2, s_buffer, nullptr, 0)) {
        KDXSTS_DisplayMessage(code, s_buffer, version_id, nullptr, 0);
    }
    return found ? 0 : 1;
}

unsigned KDXSTS_DisplayMessage(KDXSTATUS code, const char* text, const char* /*version*/, const char* file,
                               int line) {
    if (KDXSTS_HookReport(code, 0, 0, 0, text, file, line)) {
        return 0;
    }
    switch (code & 3) {
        case 1:
            HS("ERROR,%s", text);
            return 0;
        case 2:
            HS("OPEN,COVERICO.AID");
            HS("OPEN,INSERROR.AID");
            break;
        case 3:
            HS("OPEN,COVERICO.AID");
            HS("OPEN,INSFATAL.AID");
            break;
        default:
            break;
    }
    ShowLines(text);
    HS("SCREEN,INPUT");
    HS("CLOSE");
    HS("CLOSE");
    return 0;
}
