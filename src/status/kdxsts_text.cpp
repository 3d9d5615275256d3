// Message file lines and placeholders, shared by the viewer's and the installer's status modules.
//
// A message is the line "Message<number>=<text>" of a plain text file; other lines (and sections
// such as the viewer's help text) are ignored. In a text, "{" up to the next "}" is a placeholder:
// the character after "{" selects the parameter ('1' or '2'; anything else gives "###").
#include "src/status/kdxsts_text.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/heap.h"
#include "platform/dos/stream.h"

char g_IniFileName[260];

namespace {

KDXSTS_TEXTHOOK s_pfnTextHook;
void* s_lpTextHookContext;
KDXSTS_REPORTHOOK s_pfnReportHook;
void* s_lpReportHookContext;

constexpr int kLineBytes = 500;  // lines are read up to 499 characters
const char kNoParameter[] = "###";

// The text that stands for one parameter: a number in decimal, a text, or "###".
const char* ParameterText(bool isNumber, bool isText, KDXPARAM param, char* numberText) {
    if (isNumber) {
        // The parameter was a 32-bit long on the original machine.
        std::snprintf(numberText, 12, "%ld", static_cast<long>(static_cast<std::int32_t>(param)));
        return numberText;
    }
    if (isText && param != 0) {
        return reinterpret_cast<const char*>(param);
    }
    return kNoParameter;
}

// Writes the text with its placeholders replaced into out (when out is not null) and returns the
// length of the result.
std::size_t Substitute(const char* text, const char* p1, const char* p2, char* out) {
    std::size_t n = 0;
    auto put = [&](const char* s, std::size_t len) {
        if (out != nullptr) {
            std::memcpy(out + n, s, len);
        }
        n += len;
    };
    const char* p = text;
    while (*p != '\0') {
        if (*p != '{') {
            put(p, 1);
            ++p;
            continue;
        }
        const char* value = (p[1] == '1') ? p1 : (p[1] == '2') ? p2 : kNoParameter;
        put(value, std::strlen(value));
        const char* close = std::strchr(p + 1, '}');
        p = (close != nullptr) ? close + 1 : p + std::strlen(p);
    }
    if (out != nullptr) {
        out[n] = '\0';
    }
    return n;
}

}  // namespace

KDXSTATUS KDXSTS_ReadMessageLine(int number, int buffer_size, char* buffer) {
    buffer[0] = '\0';
    dos::Stream* file = dos::OpenStream(g_IniFileName, "r");
    if (file == nullptr) {
        return KDXSTS_NOFILE;
    }
    char key[24];
    std::snprintf(key, sizeof key, "Message%d=", number);
    const std::size_t keyLength = std::strlen(key);

    char line[kLineBytes];
    while (dos::ReadLine(line, sizeof line, file) != nullptr) {
        if (std::strncmp(line, key, keyLength) == 0) {
            std::strncpy(buffer, line + keyLength, static_cast<std::size_t>(buffer_size) - 1);
            buffer[buffer_size - 1] = '\0';
            break;
        }
    }
    dos::CloseStream(file);
    return (buffer[0] != '\0') ? 0 : KDXSTS_NOLINE;
}

KDXSTATUS KDXSTS_FormatMessage(int format, KDXPARAM param1, KDXPARAM param2, int buffer_size, char* buffer) {
    if (format == KDXSTS_FMT_VERBATIM) {
        return 0;
    }
    const bool known = format >= KDXSTS_FMT_NUM && format <= KDXSTS_FMT_TEXT_NUM;
    const bool num1 = known && (format == 2 || format == 4 || format == 6);
    const bool text1 = known && (format == 3 || format == 5 || format == 7);
    const bool num2 = known && (format == 4 || format == 7);
    const bool text2 = known && (format == 5 || format == 6);
    char number1[12];
    char number2[12];
    const char* p1 = ParameterText(num1, text1, param1, number1);
    const char* p2 = ParameterText(num2, text2, param2, number2);

    // The work block is sized for the result itself: a text may use a parameter more than once.
    const std::size_t needed = Substitute(buffer, p1, p2, nullptr) + 1;
    const std::size_t planned = std::strlen(p1) + std::strlen(p2) + std::strlen(buffer) + 64;
    char* work = static_cast<char*>(dos::NearAlloc(needed > planned ? needed : planned));
    if (work == nullptr) {
        return KDXSTS_NOMEMORY;
    }
    const std::size_t length = Substitute(buffer, p1, p2, work);
    KDXSTATUS status = KDXSTS_TOOLONG;
    if (length < static_cast<std::size_t>(buffer_size)) {
        std::memcpy(buffer, work, length + 1);
        status = 0;
    }
    dos::NearFree(work);
    return status;
}

void KDXSTS_SetTextHook(KDXSTS_TEXTHOOK pfnHook, void* lpContext) {
    s_pfnTextHook = pfnHook;
    s_lpTextHookContext = lpContext;
}

void KDXSTS_SetReportHook(KDXSTS_REPORTHOOK pfnHook, void* lpContext) {
    s_pfnReportHook = pfnHook;
    s_lpReportHookContext = lpContext;
}

bool KDXSTS_HookReport(KDXSTATUS code, int format, KDXPARAM param1, KDXPARAM param2, const char* text,
                       const char* file, int line) {
    if (s_pfnTextHook == nullptr && s_pfnReportHook == nullptr) {
        return false;
    }
    char shown[512];
    std::snprintf(shown, sizeof shown, "%.*s", static_cast<int>(std::strcspn(text, "\r\n")), text);
    if (s_pfnReportHook != nullptr) {
        const KDXSTS_REPORT report = {code, format, param1, param2, shown, file, line};
        s_pfnReportHook(&report, s_lpReportHookContext);
    }
    if (s_pfnTextHook != nullptr) {
        s_pfnTextHook(code, shown, s_lpTextHookContext);
    }
    return true;
}
