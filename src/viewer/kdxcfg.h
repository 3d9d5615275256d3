// The configuration of a run: the record of "PAGELOTD.CFG" (kdxcfgrec.h), the printers and ports
// its indexes name, and the print settings of a run.
#pragma once

#include <cstdint>

#include "src/config/kdxcfgrec.h"

// The printers and ports an index of the record names. The printer code of the print job is the
// printer index times 256.
inline constexpr int kPrinterCount = 11;
inline constexpr int kPortCount = 8;
extern const char* const g_aPrinterNames[kPrinterCount];
extern const char* const g_aPortNames[kPortCount];

// The print settings of the run: filled at start-up from the configuration, changed by the print
// and printer-setup dialogs.
struct tagPrintSettings {
    std::uint16_t wPrinter;     // index into the printer list
    std::uint16_t wPort;        // index into the port list
    const char* lpPrinterName;  // the printer list entry of that index
    const char* lpPortName;     // the port list entry of that index
    std::uint16_t wFirstPage;   // first page to print, from 1
    std::uint16_t wLastPage;    // last page to print, from 1
    std::uint16_t wCopies;      // number of copies
    std::uint16_t wCollate;     // 0x8000 when copies are collated, else 0
    std::uint8_t cQuality;      // 0 draft, 1 letter quality
    std::uint8_t cRangeChoice;  // page-range choice of the print dialog, 0 to 3
    // What the print dialog was last accepted with in this run, for the next time it opens: its
    // page fields (0 until then) and whether copies and collation were chosen at all.
    std::uint16_t wOnePage;      // ONE_PAGE
    std::uint16_t wRangeStart;   // STARTPAGE
    std::uint16_t wRangeEnd;     // ENDPAGE
    std::uint8_t bCopiesChosen;  // wCopies and wCollate hold the user's choice
};

// Finds the base directory, checks its TEMP directory, reads and checks the configuration record and
// fills the print settings: 1, or 0 after printing why to standard output.
std::int16_t ReadConfigFile();
// Writes the printer and port of the print settings into the record and the record into
// "PAGELOTD.CFG" in the parent directory of the temporary directory: 1 when all 293 bytes were
// written.
std::int16_t WriteConfigFile();
