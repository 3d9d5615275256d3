// Reports of the engine: every failure goes to the status module once, where it is found, with the
// empty module name that the engine's reports carry.
#pragma once

#include <cstdint>

#include "src/status/kdxsts.h"

inline void KdxReport(std::uint32_t dwCode, int iFormat, KDXPARAM param1, KDXPARAM param2) {
    KDXSTS_Message(dwCode, "", iFormat, param1, param2);
}

inline void KdxReportText(std::uint32_t dwCode, int iFormat, const char* szText,
                          const char* szText2 = nullptr) {
    KDXSTS_Message(dwCode, "", iFormat, reinterpret_cast<KDXPARAM>(szText),
                   reinterpret_cast<KDXPARAM>(szText2));
}
