/*
 * Gives the calling process one booted machine, built lazily inside a function-local static and
 * shared by every later call. The first call makes a temporary host folder, queues it for deletion
 * at exit, writes its settings, points the environment at it and boots. The path helpers build on
 * that folder, so asking for the C: folder first also boots the machine.
 */
#include "tests/fuzz/fuzz_machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/dos/program.h"

namespace fuzzsupport {

namespace fs = std::filesystem;

namespace {

// Never destroyed: the exit handler that reads it may run after the statics are gone.
std::vector<std::string>& Doomed() {
    static auto* folders = new std::vector<std::string>;
    return *folders;
}

void RemoveAll() {
    // The error code overload keeps a folder that can't be removed from throwing here and stopping
    // the loop.
    for (const std::string& folder : Doomed()) {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
}

}  // namespace

void RemoveAtExit(const std::string& folder) {
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(RemoveAll); });
    Doomed().push_back(folder);
}

// Only the first call's arguments take effect; a target needing a folder such as TEMP must pass it
// before anything else calls this.
const std::string& Machine(const std::vector<std::string>& folders, const std::string& extraIni) {
    static const std::string root = [&] {
        std::error_code noTemp;
        fs::path root = fs::temp_directory_path(noTemp);
        if (noTemp || !fs::is_directory(root, noTemp)) {
            root = "/tmp";
        }
        std::string pattern = (root / "pagelot-fuzz-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so `pattern` then holds the real folder name.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("pagelot fuzz: mkdtemp");
            std::abort();
        }
        RemoveAtExit(pattern);
        fs::create_directories(fs::path(pattern) / "c");
        for (const std::string& f : folders) {
            fs::create_directories(fs::path(pattern) / "c" / f);
        }
        // The temporary stream closes at the end of this statement, so the text is on file before
        // the boot. `extraIni` continues the [drives] section unless it opens its own.
        std::ofstream(fs::path(pattern) / "machine.ini")
            << "[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 40\n[drives]\nC = " << pattern << "/c\n"
            << extraIni;
        setenv("PAGELOT_MACHINE", pattern.c_str(), 1);
        setenv("PAGELOT_HOST", "headless", 1);
        const std::string error = dos::BootMachine(fs::read_symlink("/proc/self/exe").string());
        if (!error.empty()) {
            std::fprintf(stderr, "pagelot fuzz: the machine does not boot: %s\n", error.c_str());
            std::abort();
        }
        return pattern;
    }();
    return root;
}

std::string DriveC() {
    return Machine() + "/c";
}

void WriteHostFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    // Truncation keeps a longer earlier input from leaving its tail; size 0 gives an empty file.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace fuzzsupport
