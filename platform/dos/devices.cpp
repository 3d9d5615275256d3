// Character devices (PRN, LPT1-3, AUX, COM1-4) and the BIOS printer service.
//
// A DOS program opens a device by its name, in any directory and with any extension, and writes to
// it as to a file. The machine says where each device's bytes go: appended to a host file, or fed
// to the standard input of a host command that is started with an argument vector (never through a
// shell) at the first write and waited for at the close. A device that cannot take the bytes raises
// the critical-error interrupt as a printer would: out of paper (9), not ready (2) or write fault
// (0Ah). A command that takes no byte for the machine's printer time-out is a printer that timed out
// (not ready), as is a write that a signal for the program interrupts, so that a program never waits
// for ever on a command that stopped reading.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <map>
#include <thread>

#include "platform/dos/machine.h"
#include "platform/dos/program.h"

extern char** environ;

namespace dos {

struct DeviceStream {
    int fd = -1;
    pid_t pid = -1;
    bool broken = false;   // the target took no more (it could not be opened, the command ended)
    bool stalled = false;  // the command took nothing for the time-out, or a signal came
    std::string device;    // the device whose command this stream feeds
};

namespace {

// The records below are never destroyed: the machine's files, devices among them, are closed when
// the program ends, after the statics made later than the machine are gone.

// How the last command each device fed in this run ended.
std::map<std::string, int>& CommandEnds() {
    static auto* ends = new std::map<std::string, int>;
    return *ends;
}

// Why the last command of each device could not be started (an errno value).
std::map<std::string, int>& CommandStartErrors() {
    static auto* errors = new std::map<std::string, int>;
    return *errors;
}

// The commands that run now, by device; and the devices whose command the program asked to stop,
// or whose last command the machine stopped (it took nothing, or did not end after its input).
std::map<std::string, pid_t>& RunningCommands() {
    static auto* running = new std::map<std::string, pid_t>;
    return *running;
}
std::map<std::string, bool>& StoppedCommands() {
    static auto* stopped = new std::map<std::string, bool>;
    return *stopped;
}

bool (*s_waitCheck)() = nullptr;

std::chrono::milliseconds CommandTimeout() {
    return std::chrono::milliseconds(TheMachine().commandTimeoutMs);
}

bool StartCommand(const std::vector<std::string>& command, DeviceStream* stream) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return false;
    }
    // A command that ends early must not take the program with it: its writes fail instead.
    std::signal(SIGPIPE, SIG_IGN);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& word : command) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int result = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(pipeEnds[0]);
    if (result != 0) {
        ::close(pipeEnds[1]);
        if (!stream->device.empty()) {
            CommandStartErrors()[stream->device] = result;
        }
        return false;
    }
    // The program's side does not block: a command that stops reading is waited for in bounded
    // steps (WriteToCommand).
    ::fcntl(pipeEnds[1], F_SETFL, ::fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK);
    stream->fd = pipeEnds[1];
    stream->pid = pid;
    return true;
}

bool Connect(const std::string& device, DeviceStream* stream) {
    const Machine& machine = TheMachine();
    const auto found = machine.devices.find(device);
    if (found == machine.devices.end()) {
        return false;
    }
    const DeviceTarget& target = found->second;
    if (!target.command.empty()) {
        stream->device = device;
        CommandStartErrors().erase(device);
        StoppedCommands().erase(device);
        if (!StartCommand(target.command, stream)) {
            return false;
        }
        RunningCommands()[device] = stream->pid;
        return true;
    }
    if (!target.file.empty()) {
        stream->fd = ::open(target.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        return stream->fd >= 0;
    }
    stream->fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return stream->fd >= 0;
}

// The printer port a device writes through (PRN is LPT1), for its status.
int PortOfDevice(const std::string& device) {
    if (device == "PRN" || device == "LPT1") {
        return 0;
    }
    if (device == "LPT2") {
        return 1;
    }
    if (device == "LPT3") {
        return 2;
    }
    return -1;
}

// One write into a command's pipe: what it took (> 0), 0 when it took nothing for the time-out or
// a signal interrupted the wait (the stream is stalled), -1 when the command has ended.
ssize_t WriteToCommand(DeviceStream& stream, const std::uint8_t* bytes, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + CommandTimeout();
    for (;;) {
        const ssize_t put = ::write(stream.fd, bytes, count);
        if (put > 0) {
            return put;
        }
        if (put < 0 && errno != EAGAIN && errno != EINTR) {
            return -1;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            stream.stalled = true;
            return 0;
        }
        // In short steps, so that the program's own reasons to give up (its window closed, Escape)
        // are seen while it waits.
        pollfd waiting{stream.fd, POLLOUT, 0};
        if (::poll(&waiting, 1, static_cast<int>(std::min<long long>(left.count(), 100))) < 0 && errno == EINTR) {
            stream.stalled = true;  // a signal for the program: it ends at its next look for input
            return 0;
        }
        if ((waiting.revents & POLLOUT) == 0 && s_waitCheck != nullptr && s_waitCheck()) {
            stream.stalled = true;
            return 0;
        }
    }
}

// Waits for a command whose input is closed. One that does not end within the time-out, or that
// stalled or was cut off, is stopped (SIGTERM, then SIGKILL): the program never waits for ever.
int EndCommand(DeviceStream& stream) {
    const bool stop = stream.stalled || stream.broken || StoppedCommands()[stream.device];
    const auto patience = stop ? std::chrono::milliseconds(0) : CommandTimeout();
    const auto start = std::chrono::steady_clock::now();
    bool termed = false;
    for (int status = 0;;) {
        const pid_t waited = ::waitpid(stream.pid, &status, WNOHANG);
        if (waited == stream.pid) {
            if (termed && WIFSIGNALED(status)) {
                StoppedCommands()[stream.device] = true;
            }
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (waited < 0 && errno != EINTR) {
            return -1;
        }
        const auto waitedFor = std::chrono::steady_clock::now() - start;
        if (!termed && waitedFor >= patience) {
            ::kill(stream.pid, SIGTERM);
            termed = true;
        } else if (termed && waitedFor >= patience + std::chrono::seconds(2)) {
            ::kill(stream.pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace

std::shared_ptr<DeviceStream> NewDeviceStream() {
    return std::make_shared<DeviceStream>();
}

std::uint16_t WriteDevice(DeviceStream& stream, const std::string& device, const void* buffer,
                          std::uint16_t count, std::uint16_t* done) {
    *done = 0;
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    std::size_t total = 0;
    for (;;) {
        // A printer that reports paper out, time-out or an I/O error takes nothing.
        std::uint16_t errorCode = 0xFFFF;
        const int port = PortOfDevice(device);
        // A printer that stops in the middle of a job ([faults]): its bytes up to the fault are
        // taken, then its status says why it stopped for as many looks as the fault lasts.
        PrinterFault* fault =
            port >= 0 ? &TheMachine().faults.printers[static_cast<std::size_t>(port)] : nullptr;
        if (fault != nullptr && (fault->after < 0 || fault->looks == 0)) {
            fault = nullptr;
        }
        std::size_t room = count;
        if (port >= 0) {
            std::uint8_t status = TheMachine().printers[port].Peek();
            if (fault != nullptr && fault->written >= fault->after) {
                status = fault->status;
                --fault->looks;
            } else if (fault != nullptr) {
                room = total + static_cast<std::size_t>(
                                   std::min<long long>(count - total, fault->after - fault->written));
            }
            errorCode = (status & kPrinterPaperOut) != 0  ? 0x09
                        : (status & kPrinterIoError) != 0 ? 0x0A
                        : (status & kPrinterTimeOut) != 0 ? 0x02
                                                          : 0xFFFF;
        }
        if (errorCode == 0xFFFF) {
            if (stream.broken || stream.stalled) {
                // A write after a failed one tries the target afresh, as a printer switched off
                // and on again: a file is opened again, a command that ended started again, one
                // that stalled is given another time-out.
                if (stream.broken) {
                    CloseDeviceTarget(stream);
                    stream = DeviceStream{};
                }
                stream.stalled = false;
            }
            if (stream.fd < 0 && !stream.broken && !Connect(device, &stream)) {
                stream.broken = true;
            }
            while (!stream.broken && !stream.stalled && total < room) {
                const ssize_t put = stream.pid > 0 ? WriteToCommand(stream, bytes + total, room - total)
                                                   : ::write(stream.fd, bytes + total, room - total);
                if (put < 0 && errno == EINTR && stream.pid <= 0) {
                    continue;
                }
                if (put == 0 && stream.stalled) {
                    break;
                }
                if (put <= 0) {
                    stream.broken = true;
                    break;
                }
                total += static_cast<std::size_t>(put);
                if (fault != nullptr) {
                    fault->written += put;
                }
            }
            if (total == count) {
                *done = count;
                return kOk;
            }
            if (!stream.broken && !stream.stalled && total == room) {
                continue;  // the fault is reached: the next look at the status raises it
            }
            errorCode = stream.stalled ? 0x02 : 0x0A;
        }
        const std::uint16_t answer = RaiseDeviceError(device, errorCode, true, kWriteFault);
        if (answer == kIgnoreCode) {
            *done = count;
            return kOk;
        }
        if (answer != kRetryCode) {
            *done = static_cast<std::uint16_t>(total);
            return answer;
        }
    }
}

void CloseDeviceTarget(DeviceStream& stream) {
    if (stream.fd >= 0) {
        ::close(stream.fd);
        stream.fd = -1;
    }
    if (stream.pid > 0) {
        RunningCommands().erase(stream.device);
        const int end = EndCommand(stream);
        if (end >= 0) {
            CommandEnds()[stream.device] = end;
        }
        stream.pid = -1;
    }
}

// Interrupt 17h function 2. Each read takes the next value of the port's status script.
std::uint8_t PrinterStatus(std::uint8_t port) {
    Machine& machine = TheMachine();
    if (port > 2) {
        return kPrinterTimeOut;
    }
    const std::uint8_t status = machine.printers[port].Take();
    PrinterFault& fault = machine.faults.printers[port];
    if (fault.after >= 0 && fault.looks > 0 && fault.written >= fault.after) {
        --fault.looks;
        return fault.status;
    }
    return status;
}

void ForgetCommandStatus(const std::string& device) {
    CommandEnds().erase(device);
    CommandStartErrors().erase(device);
    StoppedCommands().erase(device);
}

void SetDeviceWaitCheck(bool (*check)()) {
    s_waitCheck = check;
}

void StopDeviceCommand(const std::string& device) {
    StoppedCommands()[device] = true;
    const auto found = RunningCommands().find(device);
    if (found != RunningCommands().end()) {
        ::kill(found->second, SIGTERM);
    }
}

bool CommandWasStopped(const std::string& device) {
    const auto found = StoppedCommands().find(device);
    return found != StoppedCommands().end() && found->second;
}

int CommandStartError(const std::string& device) {
    const auto found = CommandStartErrors().find(device);
    return found != CommandStartErrors().end() ? found->second : 0;
}

int LastCommandStatus(const std::string& device) {
    const auto found = CommandEnds().find(device);
    return found != CommandEnds().end() ? found->second : -1;
}

}  // namespace dos
