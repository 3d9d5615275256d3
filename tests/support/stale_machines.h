// Test programs that keep one machine folder a process ("machine-PID") remove the folders of processes
// that have ended, so that repeated runs (CTest starts one process a test) do not fill the disk.
// Header-only: the benchmarks and fuzz targets that share these machines link no test library.
#pragma once

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace testsupport {

inline void RemoveEndedProcessesMachines(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("machine-", 0) != 0) {
            continue;
        }
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + 8, &end, 10);
        if (end == name.c_str() + 8 || *end != '\0' || pid <= 0) {
            continue;
        }
        if (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
}

}  // namespace testsupport
