// Printing: the printer table and the job state, the printer port, the PostScript, PCL, dot-matrix
// and bubble-jet row writers, scaling and turning pages, and the print job.
//
// A job sends every byte through KDXPRT_SendBytes to one output (a parallel port, a serial port or
// a file). Rows of page pixels (eight pixels a byte, leftmost in bit 7, a set bit black) reach the
// writer of the printer type through KDXPRT_WriteRow, either unscaled from the page walk of the
// display in printer mode or from the scaler.
//
// The printer mode word carries the printer type t (1 to 10) in bits 8 to 11 and, in bit 15, the
// higher density of the two 9-pin printers.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"
#include "src/status/kdxsts.h"

struct tagKdxDocument;
struct tagKdxPageDescriptor;

// ---- Printer table ----------------------------------------------------------------------------

inline constexpr int KDXPRT_TYPES = 10;
inline constexpr std::uint16_t KDXPRT_DENSE = 0x8000;
inline constexpr std::uint16_t KDXPRT_TYPEMASK = 0x0F00;

inline constexpr std::uint16_t KDXPRT_POSTSCRIPT = 0x100;
inline constexpr std::uint16_t KDXPRT_LASER2 = 0x200;
inline constexpr std::uint16_t KDXPRT_LASER3 = 0x300;
inline constexpr std::uint16_t KDXPRT_LASER4 = 0x400;
inline constexpr std::uint16_t KDXPRT_DESKJET = 0x500;
inline constexpr std::uint16_t KDXPRT_BUBBLEJET = 0x600;
inline constexpr std::uint16_t KDXPRT_EPSON9 = 0x700;
inline constexpr std::uint16_t KDXPRT_EPSON24 = 0x800;
inline constexpr std::uint16_t KDXPRT_IBM9 = 0x900;
inline constexpr std::uint16_t KDXPRT_IBM24 = 0xA00;

// One printer type (row v = t - 1 of the table). Margins are in pixels of 1/200 inch, resolutions
// in dots per inch; the dense resolution is 0 for types without the dense mode.
struct tagKdxPrinter {
    const char* szName;       // as listed to the user
    std::uint16_t wMode;      // t x 0x100
    std::uint8_t bKeepDense;  // bit 15 of the mode is kept
    const char* lpInit;       // initialisation string
    std::uint16_t wInitLen;   //
    const char* lpPageStart;  // page start string (PostScript: the page header, built per page)
    std::uint16_t wPageStartLen;
    const char* lpPageEnd;  // page end string
    std::uint16_t wPageEndLen;
    std::uint16_t wFirstBuffer;   // bytes of the first work buffer, 0 = none
    std::uint16_t wSecondBuffer;  // bytes of the second work buffer
    std::uint16_t wLeftMargin;    //
    std::uint16_t wTopMargin;     //
    std::uint16_t wXdpi, wYdpi;   //
};
extern const tagKdxPrinter g_aKdxPrinters[KDXPRT_TYPES];

// The row of a mode's type, or null for a mode that names no type.
const tagKdxPrinter* KDXPRT_Printer(std::uint16_t wMode);

// The sheet, in pixels of 1/200 inch.
inline constexpr std::uint16_t KDXPRT_SHEET_WIDE = 1700;
inline constexpr std::uint16_t KDXPRT_SHEET_HIGH = 2200;

// ---- Job-wide state ---------------------------------------------------------------------------

struct tagKdxPrintJob {
    dos::Handle hOut;              // the output
    std::uint16_t wPort;           // parallel port 1 to 3, 0 for a file or a serial port
    std::uint8_t bLastStatus;      // the last printer status read
    std::uint16_t bWriteFailed;    // a write to a file or serial port wrote nothing
    std::uint16_t wPrintFit;       // 200: the page prints unscaled; 0: scaled
    char szPageHeader[400];        // the PostScript page header of the current page
    std::uint16_t wBarShown;       // blocks of the progress bar shown
    std::uint8_t* lpFirstBuffer;   // the row slots of the band writers; the PCL rows waiting to go out
    std::uint8_t* lpSecondBuffer;  // rows, seed row and band of the writers
    std::uint8_t bEscapePending;   // ESC was taken while the progress bar let keys through
    std::uint8_t bStopped;         // 1: the user stopped the job; 2: gave up on a fault of the port
};
extern tagKdxPrintJob g_kdxPrintJob;

// Draws a bar of up to wSteps blocks in PAGE_COMPL for a position between first and end; returns the
// percentage. Draws only when the bar grows, then lets the screen library take keys (ESC).
std::uint16_t KDXPRT_ShowProgress(std::uint32_t dwPos, std::uint32_t dwFirst, std::uint32_t dwEnd,
                                  std::uint16_t wSteps);

// Jobs without the screen library (the command-line printer): while set, the printing code sends no
// screen command and asks the hook whether the user wants to stop (1 = stop, as ESC answered Yes).
using KDXPRT_CancelFn = std::int16_t (*)();
void KDXPRT_SetBatchMode(KDXPRT_CancelFn fnCancelled);
bool KDXPRT_IsBatch();

// ---- Port and status --------------------------------------------------------------------------

// Send results: 0 all written, 1 cancelled, 4 nothing written to a file or serial port.
inline constexpr std::uint16_t KDXPRT_SENT = 0;
inline constexpr std::uint16_t KDXPRT_CANCELLED = 1;
inline constexpr std::uint16_t KDXPRT_WRITEFAIL = 4;

std::uint16_t KDXPRT_SendBytes(const void* lpData, std::uint16_t wLength, std::uint16_t* lpWritten);
std::uint8_t KDXPRT_PortStatus();
std::int16_t KDXPRT_ErrorWait();
std::int16_t KDXPRT_RowResult(std::uint16_t wResult, std::uint16_t wWritten, std::uint16_t wRow);
// ESC seen since the last call (the polled exit key, or a key the progress bar took); in batch mode
// the cancel hook's answer.
bool KDXPRT_EscapePressed();
// Asks whether to stop printing (message 96): true for Yes.
bool KDXPRT_AskStop();

// ---- Row writers ------------------------------------------------------------------------------

std::int16_t KDXPRT_WriteRow(std::uint16_t wMode, std::uint16_t wRow, std::uint16_t wWidth,
                             std::uint16_t wFirstRow, std::uint16_t wEndRow, std::uint8_t* lpBits);
void KDXPRT_ResetCopy();
// The rows of a job to a PCL printer (wMode) wait in its first work buffer, of wBytes, and go out
// a chunk at a time rather than in a send a row: fewer writes, the same bytes. Any other mode, or 0
// bytes: every row is sent at once. KDXPRT_FlushRows sends what waits (a send result; a failed
// write marks the job, as a row's does).
void KDXPRT_QueueRows(std::uint16_t wMode, std::uint16_t wBytes);
std::uint16_t KDXPRT_FlushRows();
void KDXPRT_BuildTables(std::uint16_t wMode);
std::int16_t KDXPRT_PsRow(std::uint16_t wRow, std::uint16_t wWidth, const std::uint8_t* lpBits);
std::int16_t KDXPRT_PclRow(std::uint16_t wRow, std::uint16_t wWidth, std::uint16_t bCompress,
                           const std::uint8_t* lpBits);
std::int16_t KDXPRT_PclSend(const std::uint8_t* lpData, std::uint16_t wLength, std::uint16_t wRow,
                            std::uint16_t bCompress);
std::int16_t KDXPRT_DotRow9(std::uint16_t wRow, std::uint16_t wWidth, const std::uint8_t* lpBits);
std::int16_t KDXPRT_DotRow9Dense(std::uint16_t wRow, std::uint16_t wWidth, const std::uint8_t* lpBits);
std::int16_t KDXPRT_DotRow24(std::uint16_t wRow, std::uint16_t wWidth, const std::uint8_t* lpBits);
std::int16_t KDXPRT_BubbleRow(std::uint16_t wRow, std::uint16_t wWidth, const std::uint8_t* lpBits);

// The pixel rules of the band writers on single pixels (for their tables and the tests): bits of
// the result from the left in the high bits, as many as the rule gives.
std::uint8_t KDXPRT_FiveToThree(std::uint8_t bFive);  // 5 bits (bit 4 = p0) -> 3 bits (bit 2 = o0)
std::uint16_t KDXPRT_TenToNine(std::uint16_t wTen);   // 10 bits (bit 9 = p0) -> 9 bits (bit 8 = p0)
// Two source bytes of a 200-dot row as three bytes of a 300-dot row, each pair (a, b) -> (a, a AND b, b).
void KDXPRT_Expand3of2(std::uint8_t b0, std::uint8_t b1, std::uint8_t* lpOut3);

// ---- Scaling and turning ----------------------------------------------------------------------

// The step table of s source units to d output units (d lengths and the end mark 255) into lpTable.
void KDXPRT_BuildSteps(std::uint16_t s, std::uint16_t d, std::uint8_t* lpTable);
std::int16_t KDXPRT_ScalePage(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wMode,
                              std::uint16_t sx, std::uint16_t dx, std::uint16_t sy, std::uint16_t dy,
                              std::int16_t* lpRegion, std::uint16_t wRenderFlags);
std::int16_t KDXPRT_RotatePage(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::int16_t* lpRegion,
                               std::uint16_t wRenderFlags);

// ---- The print job ----------------------------------------------------------------------------

// Results of KDXPRT_PrintPages: 0 printed, 2 not started, 4 out of memory or a page did not load;
// any other odd value: cancelled or stopped by a failure while printing.
inline constexpr std::int16_t KDXPRT_DONE = 0;
inline constexpr std::int16_t KDXPRT_NOTSTARTED = 2;
inline constexpr std::int16_t KDXPRT_NOMEMORY = 4;

std::int16_t KDXPRT_PrintPages(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wMode,
                               std::uint16_t wFirstPage, std::uint16_t wPageCount, std::uint16_t wCopies,
                               const char* szSource, const char* szDest);
// Region (left, top, right, bottom) and scale record (sx, dx, sy, dy) of a page of W x H pixels.
void KDXPRT_PageGeometry(std::uint16_t wWidth, std::uint16_t wHeight, std::int16_t* lpRegion,
                         std::uint16_t* lpScale, std::uint16_t wMode, std::uint16_t bRotate);

// Status codes reported by the printing code.
inline constexpr std::uint32_t KDXPRT_STS_TIMEOUT = KDXSTS_Code(0x23, KDXSTS_ERROR, 217);
inline constexpr std::uint32_t KDXPRT_STS_NOPAPER = KDXSTS_Code(0x23, KDXSTS_ERROR, 218);
inline constexpr std::uint32_t KDXPRT_STS_NOOPEN = KDXSTS_Code(0x23, KDXSTS_ERROR, 97);
inline constexpr std::uint32_t KDXPRT_STS_WRITE = KDXSTS_Code(0x23, KDXSTS_ERROR, 79);
inline constexpr std::uint32_t KDXPRT_STS_STOP = KDXSTS_Code(0x23, KDXSTS_QUESTION, 96);
inline constexpr std::uint32_t KDXPRT_STS_SCALE = KDXSTS_Code(0x23, KDXSTS_ERROR, 88);
inline constexpr std::uint32_t KDXPRT_STS_NOMEMORY = KDXSTS_Code(0x23, KDXSTS_ERROR, 199, KDXSTS_VIEWER_BIT);
