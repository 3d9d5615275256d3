// The critical-error interrupt (24h).
//
// When DOS meets a hardware error it cannot pass over (a drive that is not ready, a printer out of
// paper) it calls the handler at vector 24h from inside the failing call, with AH describing the
// error (bit 7 set for a character device; bit 0 set for a write; bits 3, 4 and 5 saying whether
// fail, retry and ignore are allowed), AL the drive, and the error code in the low byte of DI. The
// handler answers ignore, retry, abort or fail. An answer that is not allowed becomes fail; abort
// ends the program.
#include <cstdlib>

#include "platform/dos/machine.h"

namespace dos {
namespace {

constexpr std::uint16_t kAllowFail = 0x0800;
constexpr std::uint16_t kAllowRetry = 0x1000;
constexpr std::uint16_t kAllowIgnore = 0x2000;
constexpr std::uint16_t kCharacterDevice = 0x8000;
constexpr std::uint16_t kWriting = 0x0100;

bool s_inHandler = false;

// Runs the handler once. Returns kRetryCode, kIgnoreCode or the error the failing call returns.
std::uint16_t Ask(const CriticalError& error, bool ignoreAllowed, std::uint16_t dosError) {
    Machine& machine = TheMachine();
    if (machine.criticalHandler == nullptr || s_inHandler) {
        return Fail(dosError);  // DOS's own answer for a program without a handler: fail
    }
    s_inHandler = true;
    const CriticalAnswer answer = machine.criticalHandler(error);
    s_inHandler = false;
    switch (answer.action) {
        case CriticalAction::kRetry:
            return kRetryCode;
        case CriticalAction::kIgnore:
            if (ignoreAllowed) {
                return kIgnoreCode;
            }
            break;
        case CriticalAction::kAbort:
            std::exit(1);
        case CriticalAction::kFail:
            break;
    }
    Fail(kFailOnInt24);
    return answer.action == CriticalAction::kFail && answer.failValue != 0
               ? answer.failValue
               : static_cast<std::uint16_t>(kFailOnInt24);
}

}  // namespace

std::uint16_t CheckDriveReady(std::uint8_t drive, bool writing) {
    Machine& machine = TheMachine();
    // A drive that stops answering takes its last access and is not ready from then on.
    Drive& d = machine.drives[drive];
    if (d.stopAfter > 0) {
        --d.stopAfter;
    } else if (d.stopAfter == 0) {
        d.ready = false;
    }
    while (!machine.drives[drive].ready) {
        CriticalError error{};
        error.deviceWord =
            static_cast<std::uint16_t>(kAllowFail | kAllowRetry | (writing ? kWriting : 0) | drive);
        error.errorCode = 0x02;  // drive not ready
        error.deviceName = "";
        const std::uint16_t answer = Ask(error, false, kDriveNotReady);
        if (answer != kRetryCode) {
            return answer;
        }
    }
    return kOk;
}

std::uint16_t RaiseDiskError(std::uint8_t drive, std::uint16_t errorCode, bool writing,
                             std::uint16_t dosError) {
    CriticalError error{};
    error.deviceWord =
        static_cast<std::uint16_t>(kAllowFail | kAllowRetry | (writing ? kWriting : 0) | drive);
    error.errorCode = errorCode;
    error.deviceName = "";
    return Ask(error, false, dosError);
}

std::uint16_t RaiseDeviceError(const std::string& device, std::uint16_t errorCode, bool writing,
                               std::uint16_t dosError) {
    CriticalError error{};
    error.deviceWord = static_cast<std::uint16_t>(kCharacterDevice | kAllowFail | kAllowRetry | kAllowIgnore |
                                                  (writing ? kWriting : 0));
    error.errorCode = errorCode;
    error.deviceName = device.c_str();
    return Ask(error, true, errorCode == 0x02 ? static_cast<std::uint16_t>(kDriveNotReady) : dosError);
}

CriticalErrorHandler SetCriticalErrorHandler(CriticalErrorHandler handler) {
    Machine& machine = TheMachine();
    const CriticalErrorHandler old = machine.criticalHandler;
    machine.criticalHandler = handler;
    return old;
}

CriticalErrorHandler GetCriticalErrorHandler() {
    return TheMachine().criticalHandler;
}

void SetDriveReady(char letter, bool ready) {
    const int drive = (letter | 0x20) - 'a';
    if (drive >= 0 && drive < 26) {
        TheMachine().drives[drive].ready = ready;
    }
}

}  // namespace dos
