// The status module: reports a status code with the text of its message in the dialog of its kind.
// The viewer's dialogs are KDXINFO, KDXERROR, KDXFATAL, KDXYESNO (KDXDBERR for internal consistency
// checks; a warning is the screen library's one-line error message); the installer's are INSERROR and
// INSFATAL over COVERICO. The dialogs hold a text array field ERROR_TXT.
#include "src/status/kdxsts.h"

#include <cstdio>
#include <cstring>

#include "src/hsc/hsc.h"
#include "src/status/kdxsts_text.h"

namespace {

constexpr int kBufferBytes = 512;
char s_buffer[kBufferBytes];

constexpr int kKindQuestion = 4;

std::uint8_t s_bScreenUp = 1;
std::uint8_t s_bProgram = KDXSTS_VIEWER_PROGRAM;

bool Installer() {
    return s_bProgram == KDXSTS_INSTALLER_PROGRAM;
}

int KindOf(KDXSTATUS code) {
    return (((code >> 16) & 0x300) == 0x200) ? kKindQuestion : static_cast<int>(code & 3);
}

// Where the display line that starts at s ends, for lines of at most w characters: at the next
// newline when it comes within w, else at the last blank, else just after the last backslash (a
// path), else at w.
std::size_t LineEnd(const char* text, std::size_t length, std::size_t s, std::size_t w) {
    const char* newline = std::strchr(text + s, '\n');
    const std::size_t e = (newline != nullptr) ? static_cast<std::size_t>(newline - text) : length;
    if (s + w >= e) {
        return e;
    }
    const std::size_t m = s + w;
    // A line that begins with the blank at which the previous line ended cannot end there again:
    // it would never move on, and the rest of the text would not be shown.
    for (std::size_t p = m; p > s; --p) {
        if (text[p] == ' ') {
            return p;
        }
    }
    for (std::size_t p = m; p-- > s;) {
        if (text[p] == '\\') {
            return p + 1;
        }
    }
    return m;
}

// The viewer's dialogs: the text in the n lines of ERROR_TXT, w characters a line.
void ShowViewerLines(const char* text, int n, std::size_t w) {
    const std::size_t length = std::strlen(text);
    std::size_t s = 0;
    bool bWrapped = false;  // the line goes on from one cut at a blank
    for (int i = 0; i < n && s < length; ++i) {
        std::size_t end = LineEnd(text, length, s, w);
        if (end - s >= 2) {
            // The blank at which the text was cut is not shown at the start of the next line.
            std::size_t from = s;
            while (bWrapped && from < end && text[from] == ' ') {
                ++from;
            }
            HS("DISPLAY,ERROR_TXT,%d=%.*s", i + 1, static_cast<int>(end - from), text + from);
        }
        bWrapped = text[end] == ' ';
        s = (text[end] == '\n') ? end + 1 : end;
    }
}

constexpr int kMaxLines = 6;
constexpr std::size_t kLineWidth = 40;

// The installer's dialogs: the text line by line in ERROR_TXT. A line ends at a "|", else at the newline, else at the
// end of the text; a longer line ends at its last blank within 40 characters. The character at
// which a line ended is not shown.
void ShowInstallerLines(const char* text) {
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
    const int number = Installer() ? KDXSTS_InstallerMessageNumber(stat) : KDXSTS_MessageNumber(stat);
    return KDXSTS_ReadMessageLine(number, buffer_size, buffer);
}

unsigned KDXSTS_Message(KDXSTATUS code, const char* version_id, int format, KDXPARAM param1,
                        KDXPARAM param2) {
    const bool found = KDXSTS_LoadMessage(code, kBufferBytes, s_buffer) == 0;
    if (found) {
        KDXSTS_FormatMessage(format, param1, param2, kBufferBytes, s_buffer);
    }
    if (Installer()) {
        // No questions; 1 tells that the message was not found.
        if (!KDXSTS_HookReport(code, format, param1, param2, s_buffer, nullptr, 0)) {
            KDXSTS_DisplayMessage(code, s_buffer, version_id, nullptr, 0);
        }
        return found ? 0 : 1;
    }
    if (KDXSTS_HookReport(code, format, param1, param2, s_buffer, nullptr, 0)) {
        return (KindOf(code) == kKindQuestion) ? 2 : 0;
    }
    if (!found) {
        KDXSTS_DisplayMessage(code, s_buffer, version_id, nullptr, 0);
        return 3;
    }
    return KDXSTS_DisplayMessage(code, s_buffer, version_id, nullptr, 0);
}

namespace {

unsigned ShowInstallerDialog(KDXSTATUS code, const char* text) {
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
    ShowInstallerLines(text);
    HS("SCREEN,INPUT");
    HS("CLOSE");
    HS("CLOSE");
    return 0;
}

}  // namespace

unsigned KDXSTS_DisplayMessage(KDXSTATUS code, const char* text, const char* /*version*/, const char* file,
                               int line) {
    if (Installer()) {
        return KDXSTS_HookReport(code, 0, 0, 0, text, file, line) ? 0 : ShowInstallerDialog(code, text);
    }
    const int kind = KindOf(code);
    if (KDXSTS_HookReport(code, 0, 0, 0, text, file, line)) {
        return (kind == kKindQuestion) ? 2 : 0;
    }
    if (!s_bScreenUp) {
        // The line end that the message file gave the text is printed by the format itself. A
        // message that could not be read still says which report it was.
        std::size_t length = std::strlen(text);
        while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r')) {
            --length;
        }
        if (length > 0) {
            std::printf("\n\t%.*s\n", static_cast<int>(length), text);
        } else {
            std::printf("\n\t%08lX\n", static_cast<unsigned long>(code));
        }
        std::fflush(stdout);
        return (kind == kKindQuestion) ? 2 : 0;
    }
    std::size_t width = 40;
    bool question = false;

    if (file != nullptr) {
        HS("OPEN,KDXDBERR.AID");
        const char* name = std::strrchr(file, '\\');
        name = (name != nullptr) ? name + 1 : file;
        const char* dot = std::strchr(name, '.');
        const int nameLength = static_cast<int>((dot != nullptr) ? dot - name : std::strlen(name));
        HS("DISPLAY,FILENAME=%.*s", nameLength, name);
        HS("DISPLAY,LINENUMBER=%d", line);
        static const char* const kTypes[] = {nullptr, "WARNING", "ERROR", "FATAL", nullptr};
        if (kTypes[kind] != nullptr) {
            HS("DISPLAY,MSGTYPE=%s", kTypes[kind]);
        }
    } else {
        switch (kind) {
            case 0:
                HS("OPEN,KDXINFO.AID");
                width = 30;
                break;
            case 1:
                HS("ERROR,%s", text);
                return 0;
            case 2:
                HS("OPEN,KDXERROR.AID");
                break;
            case 3:
                HS("OPEN,KDXFATAL.AID");
                break;
            default:
                HS("OPEN,KDXYESNO.AID");
                if ((code & KDXSTS_NO_FIRST) != 0) {
                    HS("SCREEN,FIRST,NO");
                }
                width = 30;
                question = true;
                break;
        }
    }

    HS("SCREEN,XVAR,ERROR_TXT");
    ShowViewerLines(text, HsInt, width);

    HS("SCREEN,INPUT");
    const unsigned result = (question && HsKey[0] != 'Y') ? 2 : 0;
    HS("CLOSE");
    return result;
}

void KDXSTS_SetScreenUp(std::uint8_t bUp) {
    s_bScreenUp = bUp;
}

void KDXSTS_SetProgram(std::uint8_t bProgram) {
    s_bProgram = bProgram;
}
