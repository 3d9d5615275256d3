// libFuzzer target: the fuzzer's bytes as the message file. Message lines are looked up by number and
// their placeholders filled with every format of parameters, as a report does.
#include <cstdint>
#include <cstring>

#include "src/status/kdxsts.h"
#include "src/status/kdxsts_text.h"
#include "tests/fuzz/fuzz_machine.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::Machine();
    std::snprintf(g_IniFileName, sizeof g_IniFileName, "C:\\FUZZ.MSG");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzsupport::WriteHostFile(fuzzsupport::DriveC() + "/FUZZ.MSG", data, size);
    // The numbers a report asks for: one named by the first byte, and some the programs use.
    const int numbers[] = {size > 0 ? data[0] : 0, 1, 34, 88, 106, 199, 1000, -1};
    static const char kText[] = "C:\\DOCS\\A LONG NAME THAT FILLS THE LINE.PGL";
    for (int number : numbers) {
        for (int size : {2, 16, 128, 512}) {
            char buffer[512];
            std::memset(buffer, 0x55, sizeof buffer);
            if (KDXSTS_ReadMessageLine(number, size, buffer) != 0) {
                continue;
            }
            char line[512];
            std::memcpy(line, buffer, sizeof line);
            for (int format = KDXSTS_FMT_VERBATIM; format <= KDXSTS_FMT_TEXT_NUM; ++format) {
                const bool firstText = format == KDXSTS_FMT_TEXT || format == KDXSTS_FMT_TEXT_TEXT ||
                                       format == KDXSTS_FMT_TEXT_NUM;
                const bool secondText = format == KDXSTS_FMT_TEXT_TEXT || format == KDXSTS_FMT_NUM_TEXT;
                const KDXPARAM p1 = firstText ? reinterpret_cast<KDXPARAM>(kText) : -32768;
                const KDXPARAM p2 = secondText ? reinterpret_cast<KDXPARAM>(kText) : 0x7FFFFFFF;
                std::memcpy(buffer, line, sizeof buffer);
                KDXSTS_FormatMessage(format, p1, p2, size, buffer);
            }
        }
    }
    return 0;
}
