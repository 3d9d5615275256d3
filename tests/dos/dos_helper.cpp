// A second DOS program for the tests: boots the machine named by PAGELOT_MACHINE and carries out
// the commands of its command line, printing one line of result for each.
//   open PATH MODE       open with the mode byte (hex): "open 0" or "open ERROR EXTENDED"
//   delete PATH          "delete ERROR EXTENDED"
//   setenv NAME=VALUE    append to the master environment: "setenv ok" / "setenv full"
//   getenv NAME          "getenv VALUE" or "getenv -"
//   hostenv NAME         "hostenv VALUE" or "hostenv -" from the program's own environment (getenv)
//   writecwd PATH        write the current drive and directory into the DOS file PATH
//   unique DIR           create unique in DIR, kept open: "unique PATH" (the DOS path made)
//   close                closes the handle of the last unique: "close ERROR"
//   deleteunique         deletes the file of the last unique: "delete ERROR EXTENDED"
//   notready LETTER      the drive stops answering: every access fails from then on
//   kill                 ends at once by SIGKILL, as a program killed from outside (no clean-up)
//   exit N               end with status N
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "tests/dos/mcb_walk.h"

int main(int argc, char** argv) {
    dos::Handle lastUnique = 0;
    std::string lastUniquePath;
    const std::string failure = dos::BootMachine(argv[0]);
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 1;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string command = argv[i];
        if (command == "open" && i + 2 < argc) {
            dos::Handle handle = 0;
            const auto mode = static_cast<std::uint8_t>(std::strtoul(argv[i + 2], nullptr, 16));
            const std::uint16_t error = dos::Open(argv[i + 1], mode, &handle);
            if (error == 0) {
                std::printf("open 0\n");
            } else {
                std::printf("open %u %u\n", error, dos::ExtendedError());
            }
            i += 2;
        } else if (command == "delete" && i + 1 < argc) {
            const std::uint16_t error = dos::Delete(argv[++i]);
            std::printf("delete %u %u\n", error, error == 0 ? 0u : dos::ExtendedError());
        } else if (command == "setenv" && i + 1 < argc) {
            std::printf("setenv %s\n", dostest::AppendToMasterEnvironment(argv[++i]) ? "ok" : "full");
        } else if (command == "getenv" && i + 1 < argc) {
            const std::string name = std::string(argv[++i]) + "=";
            std::uint16_t bytes = 0;
            const std::uint16_t segment = dostest::MasterEnvironment(&bytes);
            std::string value = "-";
            for (const std::string& text : dostest::EnvironmentStrings(segment, bytes)) {
                if (text.rfind(name, 0) == 0) {
                    value = text.substr(name.size());
                }
            }
            std::printf("getenv %s\n", value.c_str());
        } else if (command == "hostenv" && i + 1 < argc) {
            const char* value = std::getenv(argv[++i]);
            std::printf("hostenv %s\n", value == nullptr ? "-" : value);
        } else if (command == "writecwd" && i + 1 < argc) {
            char directory[64];
            dos::GetCurrentDirectory(0, directory);
            std::string text =
                std::string(1, static_cast<char>('A' + dos::GetCurrentDrive())) + ":\\" + directory;
            dos::Handle handle = 0;
            std::uint16_t done = 0;
            if (dos::Create(argv[++i], dos::kAttrNormal, &handle) != 0 ||
                dos::Write(handle, text.data(), static_cast<std::uint16_t>(text.size()), &done) != 0) {
                return 2;
            }
            dos::Close(handle);
        } else if (command == "unique" && i + 1 < argc) {
            char path[128];
            std::snprintf(path, sizeof path, "%s", argv[++i]);
            dos::Handle handle = 0;
            const std::uint16_t error = dos::CreateUnique(path, dos::kAttrNormal, &handle);
            lastUnique = handle;
            lastUniquePath = path;
            std::printf("unique %s\n", error == 0 ? path : "-");
        } else if (command == "deleteunique") {
            const std::uint16_t error = dos::Delete(lastUniquePath.c_str());
            std::printf("delete %u %u\n", error, error == 0 ? 0u : dos::ExtendedError());
        } else if (command == "close") {
            std::printf("close %u\n", dos::Close(lastUnique));
        } else if (command == "notready" && i + 1 < argc) {
            dos::SetDriveReady(argv[++i][0], false);
        } else if (command == "kill") {
            std::fflush(stdout);
            std::raise(SIGKILL);
        } else if (command == "exit" && i + 1 < argc) {
            return std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "dos_helper: unknown command %s\n", command.c_str());
            return 2;
        }
        std::fflush(stdout);
    }
    return 0;
}
