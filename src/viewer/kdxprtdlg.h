// The print and printer-setup dialogs of the viewer (their commands, CmdPrint and CmdPrinterSetup,
// are in commands.h).
#pragma once

#include <cstdint>

#include "src/viewer/kdxcfg.h"

// Callers of the setup dialog.
enum : std::int16_t { kSetupFromMenu = 4, kSetupFromPrintDialog = 3 };

// The print dialog: 1 to print with the print settings it filled, 0 when cancelled or when it
// cannot be shown. When printing to a file, szFile (264 bytes) receives the path, else "".
std::int16_t KDXPRT_PrintDialog(char* szFile);
// Printer setup: 1 (the settings and the configuration file hold the choice when it was accepted),
// or 0 when its screen cannot be shown.
std::int16_t KDXPRT_SetupDialog(std::int16_t iCaller);
// The list of printers: 1 when one was chosen (its index and name are in lpCopy), else 0.
std::int16_t KDXPRT_PrinterList(tagPrintSettings* lpCopy);
// 1 when the page-number field is valid against the highest page, else 0 after a report.
std::int16_t KDXPRT_CheckPageField(const char* szField, std::uint16_t wHighest);
