// The entry of every DOS program of the stand-in PC: boots the machine, gives the program its
// current drive and directory and its DOS command line, and makes sure that the capture of the
// screen is written however the program ends.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/host/host.h"

namespace {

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
    host::KeepWindowPlaceIn(dos::MachineFolderPath() + "/window.ini");
    EnterWorkingDirectory();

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
