// The entry of every DOS program of the stand-in PC: boots the machine, gives the program its
// current drive and directory and its DOS command line, and makes sure that the capture of the
// screen is written however the program ends.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/host/host.h"
#include "platform/host/window.h"

namespace {

// The character a host key stands for on the DOS console (0 for a key without one).
int ConsoleCharacter(const host::Event& event) {
    if (event.kind == host::EventKind::kChar) {
        return event.key.empty() ? 0 : static_cast<unsigned char>(event.key[0]);
    }
    if (event.kind != host::EventKind::kKey) {
        return -1;  // the mouse: no character
    }
    if (event.key == "RET") {
        return 13;
    }
    if (event.key == "ESC") {
        return 27;
    }
    if (event.key == "TAB") {
        return 9;
    }
    if (event.key == "BKS") {
        return 8;
    }
    return 0;
}

int s_pendingCharacter = -1;  // taken by a poll, not yet read

int ConsoleWait() {
    if (s_pendingCharacter >= 0) {
        const int c = s_pendingCharacter;
        s_pendingCharacter = -1;
        return c;
    }
    for (;;) {
        const int c = ConsoleCharacter(host::WaitEvent());
        if (c >= 0) {
            return c;
        }
    }
}

int ConsolePoll() {
    while (s_pendingCharacter < 0) {
        const std::optional<host::Event> event = host::PollEvent();
        if (!event) {
            return -1;
        }
        s_pendingCharacter = ConsoleCharacter(*event);
    }
    return s_pendingCharacter;
}

void CaptureAtExit() {
    host::WriteFinalCapture();
}

[[noreturn]] void CaptureOnTerminate() {
    const char* what = "an unknown exception";
    std::string text;
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::exception& e) {
            text = e.what();
            what = text.c_str();
        } catch (...) {
        }
    }
    std::fprintf(stderr, "pagelot: the program ended by an uncaught exception: %s\n", what);
    host::WriteFinalCapture();
    std::abort();
}

// The program starts in the DOS directory that stands for the host's working directory, unless it
// was started by another program's command interpreter: then the DOS layer has given it the current
// drive and directories of its parent (PAGELOT_DOS_DRIVE).
void EnterWorkingDirectory() {
    if (std::getenv("PAGELOT_DOS_DRIVE") != nullptr) {
        return;
    }
    std::error_code error;
    const std::string dosName = dos::DosNameOf(std::filesystem::current_path(error).string());
    if (error || dosName.size() < 2 || dosName[1] != ':') {
        return;
    }
    dos::SelectDrive(static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(dosName[0])) - 'A'));
    dos::ChangeDirectory(dosName.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::error_code error;
    std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        executable = std::filesystem::absolute(argv[0], error);
    }
    const std::string failure = dos::BootMachine(executable.string());
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    std::atexit(CaptureAtExit);
    std::set_terminate(CaptureOnTerminate);
    host::CatchEndSignals();
    host::SetEndRequestHandler(dos::RaiseBreak);
    host::detail::UseWindow();
    host::KeepWindowPlaceIn(dos::MachineFolderPath() + "/window.ini");
    EnterWorkingDirectory();
    dos::SetConsoleInput({ConsoleWait, ConsolePoll});
    dos::SetDeviceWaitCheck(host::DeviceWaitShouldStop);

    std::vector<std::string> arguments(argv, argv + argc);
    std::string self = dos::DosNameOf(executable.string());
    arguments[0] = self.empty() ? executable.filename().string() : self;
    std::vector<char*> dosArgv;
    for (std::string& argument : arguments) {
        dosArgv.push_back(argument.data());
    }
    dosArgv.push_back(nullptr);
    return DosMain(argc, dosArgv.data());
}
