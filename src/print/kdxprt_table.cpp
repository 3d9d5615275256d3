// The printer table, the job-wide state and the progress bar of the print dialog.
#include <cstring>

#include "src/hsc/hsc.h"
#include "src/print/kdxprt.h"

namespace {

// Yields two initialisers, the text and its byte count without the closing null. The argument must
// be a literal or a char array, since sizeof on a pointer would give the pointer's size.
#define KDXPRT_STR(s) s, static_cast<std::uint16_t>(sizeof(s) - 1)

constexpr char kPclPageStart[] = "\033&l0O\033*p0x0Y\033*r1A";
constexpr char kPclPageEnd[] = "\033*rbC\033&l0H";
// The PCL types' first work buffer holds the rows that wait to be sent, four chunks of a parallel port.
constexpr std::uint16_t kPclQueue = 8000;
// The IBM 9-pin printers start with a line of 80 blanks, a carriage return and CAN.
constexpr char kIbm9Init[] =
    "                                                                                \r\x18";
// 80 blanks + CR + CAN = 82 bytes; a blank lost in editing stops the build.
static_assert(sizeof kIbm9Init - 1 == 82);

// The PostScript magic line first, by which spoolers and their filters know the stream, then the
// program's own header line, whose end-of-job byte clears the printer of an earlier job (printers
// in PostScript mode read both lines as comments).
constexpr char kPsInit[] = "%!PS-Adobe-3.0\n\x04%%Quillon Pagelot Postscript print\n";

KDXPRT_CancelFn s_fnCancelled = nullptr;
bool s_bBatch = false;

}  // namespace

const tagKdxPrinter g_aKdxPrinters[KDXPRT_TYPES] = {
    {"POSTSCRIPT", 0x100, 0, KDXPRT_STR(kPsInit), KDXPRT_STR(""),
     KDXPRT_STR("showpage\n"), 0, 2253, 0, 0, 0, 0},
    {"HPLaser II", 0x200, 0, KDXPRT_STR("\033E\033*t300R"), KDXPRT_STR(kPclPageStart),
     KDXPRT_STR(kPclPageEnd), kPclQueue, 2352, 100, 200, 300, 300},
    {"HPLaser III", 0x300, 0, KDXPRT_STR("\033E\033*t300R"), KDXPRT_STR(kPclPageStart),
     KDXPRT_STR(kPclPageEnd), kPclQueue, 2352, 100, 200, 300, 300},
    {"HPLaser IV", 0x400, 0, KDXPRT_STR("\033E\033*t300R"), KDXPRT_STR(kPclPageStart),
     KDXPRT_STR(kPclPageEnd), kPclQueue, 2352, 100, 200, 300, 300},
    {"HP DeskJet", 0x500, 0, KDXPRT_STR("\033E\033*t300R\033*p4N"), KDXPRT_STR(kPclPageStart),
     KDXPRT_STR(kPclPageEnd), kPclQueue, 2352, 100, 200, 300, 300},
    {"Canon Bubble Jet", 0x600, 0, KDXPRT_STR("\x18"), KDXPRT_STR(""), KDXPRT_STR("\x0c"), 8400, 8077, 100,
     100, 180, 180},
    {"Epson 9 Pin", 0x700, 1, KDXPRT_STR("\033@"), KDXPRT_STR(""), KDXPRT_STR("\x0c"), 5376, 2696, 100, 100,
     120, 72},
    {"Epson 24 Pin", 0x800, 0, KDXPRT_STR("\033@\0333\x18"), KDXPRT_STR(""), KDXPRT_STR("\x0c"), 8400, 8071,
     0, 50, 180, 180},
    {"IBM 9 Pin", 0x900, 1, KDXPRT_STR(kIbm9Init), KDXPRT_STR(""), KDXPRT_STR("\x0c"), 5376, 2696, 100, 100,
     120, 72},
    {"IBM 24 Pin", 0xA00, 0, KDXPRT_STR("\033@\0333\x18"), KDXPRT_STR(""), KDXPRT_STR("\x0c"), 8400, 8071, 0,
     50, 180, 180},
};

tagKdxPrintJob g_kdxPrintJob;

// A masked type of 0x300 gives t = 3 and so row 2, "HPLaser III". Type 0 or one past the table
// gives null, which callers must expect.
const tagKdxPrinter* KDXPRT_Printer(std::uint16_t wMode) {
    const unsigned t = (wMode & KDXPRT_TYPEMASK) >> 8;
    return t >= 1 && t <= KDXPRT_TYPES ? &g_aKdxPrinters[t - 1] : nullptr;
}

// Pointer and flag change together, so KDXPRT_EscapePressed can call the function without a null
// test. Passing null ends batch mode.
void KDXPRT_SetBatchMode(KDXPRT_CancelFn fnCancelled) {
    s_fnCancelled = fnCancelled;
    s_bBatch = fnCancelled != nullptr;
}

bool KDXPRT_IsBatch() {
    return s_bBatch;
}

bool KDXPRT_EscapePressed() {
    if (s_bBatch) {
        return s_fnCancelled() != 0;
    }
    HS("SCREEN,EXITKEY");
    // The poll has just replaced HsKey, so an ESC that KDXPRT_ShowProgress took earlier survives
    // only in bEscapePending. Clearing it below reports that key once.
    const bool bEscape = std::strncmp(HsKey, "ESC", 3) == 0 || g_kdxPrintJob.bEscapePending != 0;
    g_kdxPrintJob.bEscapePending = 0;
    return bEscape;
}

// With first 100, end 300, position 150 and 40 steps, the bar gets 50 * 40 / 200 = 10 blocks and
// the result is 25.
std::uint16_t KDXPRT_ShowProgress(std::uint32_t dwPos, std::uint32_t dwFirst, std::uint32_t dwEnd,
                                  std::uint16_t wSteps) {
    std::uint32_t dwCount = 0;
    std::uint32_t dwPercent = 0;
    // These two tests also keep the divisor below above zero: the last branch needs dwFirst <
    // dwPos < dwEnd.
    if (dwFirst >= dwPos) {
    } else if (dwEnd <= dwPos) {
        dwCount = wSteps;
        dwPercent = 100;
    } else {
        dwCount = (dwPos - dwFirst) * wSteps / (dwEnd - dwFirst);
        dwPercent = (dwPos - dwFirst) * 100 / (dwEnd - dwFirst);
    }
    // The bar is redrawn only when it grows; a position further back still returns its lower
    // percentage.
    if (dwCount > g_kdxPrintJob.wBarShown) {
        if (!s_bBatch) {
            char szBar[101];
            // The cap leaves room for the null in szBar[100]; wBarShown still records the uncapped
            // count.
            const std::uint32_t n = dwCount < 100 ? dwCount : 100;
            std::memset(szBar, 0xDB, n);
            szBar[n] = '\0';
            HS("DISPLAY,PAGE_COMPL=%s", szBar);
            HS("SCREEN,INPUT/PARALLEL");
            // The key taken here is the library's exit key until the next poll replaces it.
            if (std::strncmp(HsKey, "ESC", 3) == 0) {
                g_kdxPrintJob.bEscapePending = 1;
            }
        }
        g_kdxPrintJob.wBarShown = static_cast<std::uint16_t>(dwCount);
    }
    return static_cast<std::uint16_t>(dwPercent);
}
