/*
 * Keeps drive C: of the DOS layer in a host directory named after the process id, so test programs
 * running side by side do not share it. The first call of Machine() creates the directory and
 * boots; later calls return the same machine. Since MessageMachine objects share that drive, two
 * alive at once would delete each other's files.
 */
#include "tests/viewer/message_machine.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/dos/program.h"

namespace fs = std::filesystem;

namespace {

struct Booted {
    fs::path folder;
    fs::path driveC;
    Booted() {
        const char* out = std::getenv("PAGELOT_TEST_OUT");
        fs::path base = out != nullptr ? fs::path(out) : fs::temp_directory_path();
        folder = base / ("viewer-machine-" + std::to_string(::getpid()));
        driveC = folder / "c";
        fs::remove_all(folder);
        fs::create_directories(driveC);
        std::ofstream ini(folder / "machine.ini");
        ini << "[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 20\n[drives]\nC = " << driveC.string()
            << "\n";
        // Closing writes out the buffered settings before the boot needs them.
        ini.close();
        ::setenv("PAGELOT_MACHINE", folder.c_str(), 1);
        const std::string error = dos::BootMachine((folder / "test").string());
        // An empty text means the boot succeeded.
        if (!error.empty()) {
            throw std::runtime_error(error);
        }
    }
    ~Booted() { fs::remove_all(folder); }
};

Booted& Machine() {
    static Booted booted;
    return booted;
}

}  // namespace

MessageMachine::MessageMachine() {
    for (const auto& entry : fs::directory_iterator(Machine().driveC)) {
        fs::remove_all(entry.path());
    }
}

MessageMachine::~MessageMachine() {
    for (const auto& entry : fs::directory_iterator(Machine().driveC)) {
        // Owner rights are added first, since a directory left without them could not be emptied.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(entry.path());
    }
}

const fs::path& MessageMachine::DriveC() const {
    return Machine().driveC;
}

void MessageMachine::WriteMessageFile(const std::string& path, const std::string& bytes) const {
    const fs::path host = Machine().driveC / path;
    fs::create_directories(host.parent_path());
    std::ofstream file(host, std::ios::binary);
    file << bytes;
}

std::string MessageMachine::ReadFile(const std::string& path) const {
    std::ifstream file(Machine().driveC / path, std::ios::binary);
    // A file that cannot be opened gives an empty string, just as an empty file does.
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
