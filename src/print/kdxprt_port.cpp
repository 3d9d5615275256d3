// The printer port: every byte of a job goes out through KDXPRT_SendBytes. On a parallel port the
// BIOS status is read before each chunk: a busy printer is waited for, paper out, a time-out or an
// I/O error show a dialog until the fault clears or the user gives up with ESC. A file or a serial
// port is only written.
#include <cstring>

#include "src/hsc/hsc.h"
#include "src/print/kdxprt.h"
#include "src/status/kdxsts.h"

namespace {

constexpr std::uint8_t kFaults = dos::kPrinterPaperOut | dos::kPrinterIoError | dos::kPrinterTimeOut;

// For the length of one send a DOS critical error (a printer that stops taking bytes) only beeps
// and fails the write, which the send loop then deals with itself.
dos::CriticalAnswer BeepAndFail(const dos::CriticalError&) {
    static constexpr char kBell = 0x07;
    std::uint16_t wDone = 0;
    dos::Write(1, &kBell, 1, &wDone);
    return {dos::CriticalAction::kFail, 0};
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
        if (KDXPRT_IsBatch()) {
            // Nobody can clear the fault: the job stops as if ESC had been pressed in the dialog.
            return 1;
        }
        const bool bIoError = (g_kdxPrintJob.bLastStatus & dos::kPrinterIoError) != 0;
        HS("OPEN,%s", bIoError ? "KDXPRNTE.AID" : "KDXPRNTO.AID");
        HS("SCREEN,INPUT");
        const bool bEscape = std::strncmp(HsKey, "ESC", 3) == 0;
        HS("CLOSE");
        if (bEscape) {
            return 1;
        }
        bStatus = KDXPRT_PortStatus();
    }
    return 0;
}

std::uint16_t KDXPRT_SendBytes(const void* lpData, std::uint16_t wLength, std::uint16_t* lpWritten) {
    const HandlerScope handler;
    const auto* lpBytes = static_cast<const std::uint8_t*>(lpData);
    const std::uint16_t wChunk = g_kdxPrintJob.wPort != 0 ? 2000 : wLength;
    *lpWritten = 0;
    while (*lpWritten < wLength) {
        bool bEscape = false;
        for (;;) {
            const std::uint8_t bStatus = KDXPRT_PortStatus();
            if ((bStatus & (dos::kPrinterNotBusy | kFaults)) != 0) {
                break;
            }
            if (KDXPRT_EscapePressed()) {
                bEscape = true;
                break;
            }
        }
        if (KDXPRT_ErrorWait() == 1) {
            return KDXPRT_CANCELLED;
        }
        if (!bEscape) {
            bEscape = KDXPRT_EscapePressed();
        }
        if (bEscape && KDXPRT_AskStop()) {
            return KDXPRT_CANCELLED;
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
        KDXPRT_PortStatus();
        if (KDXPRT_ErrorWait() == 1) {
            return KDXPRT_CANCELLED;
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
