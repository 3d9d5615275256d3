// The printer port: every byte of a job goes out through KDXPRT_SendBytes. On a parallel port the
// BIOS status is read before each chunk: a busy printer is waited for, paper out, a time-out or an
// I/O error show a dialog until the fault clears or the user gives up with ESC. A port that takes
// none of the bytes of a write is a printer fault too (a printer switched off, a device that cannot
// be opened, a spooler that has ended): the I/O error dialog, whose retry writes again. A file or a
// serial port is only written. Once the user has stopped the job, a fault ends a send at once.
#include <cstring>

#include "src/hsc/hsc.h"
#include "src/print/kdxprt.h"
#include "src/status/kdxsts.h"

namespace {

constexpr std::uint8_t kFaults = dos::kPrinterPaperOut | dos::kPrinterIoError | dos::kPrinterTimeOut;

// For the length of one send a DOS critical error (a printer that stops taking bytes) only beeps
// and fails the write, which the send loop then deals with itself.
// A printer that stays busy this long (hundredths of a second of the machine's clock) has timed
// out, as the BIOS's own wait for a busy printer ends: the job then shows the time-out dialog
// instead of waiting for ever.
constexpr long kBusyLimit = 10 * 100;
constexpr long kDayHundredths = 24L * 60 * 60 * 100;

long ClockHundredths() {
    std::uint8_t h = 0;
    std::uint8_t m = 0;
    std::uint8_t s = 0;
    std::uint8_t hs = 0;
    dos::GetTime(&h, &m, &s, &hs);
    return ((h * 60L + m) * 60 + s) * 100 + hs;
}

// A job without the screen (the command-line printer) has no console to beep on: its standard output
// may be the printer stream itself.
dos::CriticalAnswer BeepAndFail(const dos::CriticalError&) {
    static constexpr char kBell = 0x07;
    if (!KDXPRT_IsBatch()) {
        std::uint16_t wDone = 0;
        dos::Write(1, &kBell, 1, &wDone);
    }
    return {dos::CriticalAction::kFail, 0};
}

// The fault dialog of one screen, waited on until a key ends it: true when that key was ESC.
bool FaultDialogCancelled(const char* szScreen) {
    HS("OPEN,%s", szScreen);
    HS("SCREEN,INPUT");
    const bool bEscape = std::strncmp(HsKey, "ESC", 3) == 0;
    HS("CLOSE");
    return bEscape;
}

// A write that the port refused: the I/O error dialog; 1 when the user gives up, 0 to write again.
std::int16_t RefusedWriteWait() {
    if (KDXPRT_IsBatch() || g_kdxPrintJob.bStopped != 0) {
        return 1;
    }
    return FaultDialogCancelled("KDXPRNTE.AID") ? 1 : 0;
}

// The job is stopped; after a fault the user gave up on, the port is not tried again in this job
// (not even for the end-of-job byte).
std::uint16_t Cancelled(bool bFault) {
    g_kdxPrintJob.bStopped = bFault ? 2 : (g_kdxPrintJob.bStopped != 0 ? g_kdxPrintJob.bStopped : 1);
    return KDXPRT_CANCELLED;
}

struct HandlerScope {
    dos::CriticalErrorHandler saved = dos::SetCriticalErrorHandler(BeepAndFail);
    ~HandlerScope() { dos::SetCriticalErrorHandler(saved); }
};

}  // namespace

std::uint8_t KDXPRT_PortStatus() {
    const std::uint8_t bStatus = g_kdxPrintJob.wPort == 0
                                     ? dos::kPrinterNotBusy
                                     : dos::PrinterStatus(static_cast<std::uint8_t>(g_kdxPrintJob.wPort - 1));
    g_kdxPrintJob.bLastStatus = bStatus;
    return bStatus;
}

bool KDXPRT_AskStop() {
    if (KDXPRT_IsBatch()) {
        return true;
    }
    return KDXSTS_Message(KDXPRT_STS_STOP, "", KDXSTS_FMT_VERBATIM, 0, 0) == 0;
}

std::int16_t KDXPRT_ErrorWait() {
    std::uint8_t bStatus = g_kdxPrintJob.bLastStatus;
    while ((bStatus & kFaults) != 0) {
        if (KDXPRT_IsBatch() || g_kdxPrintJob.bStopped != 0) {
            // Nobody can clear the fault, or the job is stopped already: the job stops as if ESC
            // had been pressed in the dialog.
            return 1;
        }
        if (FaultDialogCancelled((g_kdxPrintJob.bLastStatus & dos::kPrinterIoError) != 0 ? "KDXPRNTE.AID"
                                                                                        : "KDXPRNTO.AID")) {
            return 1;
        }
        bStatus = KDXPRT_PortStatus();
    }
    return 0;
}

std::uint16_t KDXPRT_SendBytes(const void* lpData, std::uint16_t wLength, std::uint16_t* lpWritten) {
    if (g_kdxPrintJob.bStopped == 2) {
        *lpWritten = 0;
        return KDXPRT_CANCELLED;
    }
    const HandlerScope handler;
    const auto* lpBytes = static_cast<const std::uint8_t*>(lpData);
    const std::uint16_t wChunk = g_kdxPrintJob.wPort != 0 ? 2000 : wLength;
    *lpWritten = 0;
    while (*lpWritten < wLength) {
        bool bEscape = false;
        const long lBusySince = ClockHundredths();
        for (;;) {
            const std::uint8_t bStatus = KDXPRT_PortStatus();
            if ((bStatus & (dos::kPrinterNotBusy | kFaults)) != 0) {
                break;
            }
            if (KDXPRT_EscapePressed()) {
                bEscape = true;
                break;
            }
            if ((ClockHundredths() - lBusySince + kDayHundredths) % kDayHundredths >= kBusyLimit) {
                g_kdxPrintJob.bLastStatus = static_cast<std::uint8_t>(bStatus | dos::kPrinterTimeOut);
                break;
            }
        }
        if (KDXPRT_ErrorWait() == 1) {
            return Cancelled(true);
        }
        if (!bEscape) {
            bEscape = KDXPRT_EscapePressed();
        }
        if (bEscape && KDXPRT_AskStop()) {
            return Cancelled(false);
        }
        const std::uint16_t wRemaining = static_cast<std::uint16_t>(wLength - *lpWritten);
        const std::uint16_t wPart = wRemaining < wChunk ? wRemaining : wChunk;
        std::uint16_t wDone = 0;
        dos::Write(g_kdxPrintJob.hOut, lpBytes + *lpWritten, wPart, &wDone);
        if (wDone != 0) {
            *lpWritten = static_cast<std::uint16_t>(*lpWritten + wDone);
            continue;
        }
        if (g_kdxPrintJob.wPort == 0) {
            return KDXPRT_WRITEFAIL;
        }
        // The status may show why (paper out); otherwise the refusal is the fault itself.
        const std::uint8_t bStatus = KDXPRT_PortStatus();
        if ((bStatus & kFaults) != 0 ? KDXPRT_ErrorWait() == 1 : RefusedWriteWait() == 1) {
            return Cancelled(true);
        }
    }
    return KDXPRT_SENT;
}

std::int16_t KDXPRT_RowResult(std::uint16_t wResult, std::uint16_t /*wWritten*/, std::uint16_t /*wRow*/) {
    if ((wResult & KDXPRT_WRITEFAIL) != 0) {
        g_kdxPrintJob.bWriteFailed = 1;
        return 0;
    }
    return (wResult & 1) != 0 ? 0 : 1;
}
