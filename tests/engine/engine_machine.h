// A stand-in PC for the engine's tests: a machine of its own under the test output folder (C: is a
// folder of it), heaps of the size a test asks for, a message file whose every engine message shows
// its number and both parameters ("34|{1}|{2}"), and the reports captured as they are made.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/status/kdxsts.h"

namespace kdxtest {

struct Report {
    KDXSTATUS code;
    std::string text;  // "<message>|<param1>|<param2>" as the message file formats it
    int format = 0;    // 0 for an internal consistency check
    std::string file;  // the consistency check's source name and line
    int line = 0;
};

class EngineMachine {
  public:
    // farBytes / nearBytes: heap sizes (0 = the machine's defaults, about 400 KB and below 64 KB).
    explicit EngineMachine(std::uint32_t farBytes = 0, std::uint32_t nearBytes = 0);
    ~EngineMachine();
    EngineMachine(const EngineMachine&) = delete;
    EngineMachine& operator=(const EngineMachine&) = delete;

    // Writes a file into C:\ and returns its DOS name.
    std::string WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes);
    std::string HostPath(const std::string& name) const;  // host path of a file in C:\ .
    std::string DosDir() const;                           // "C:\"
    std::string HostDir() const { return cDrive_; }
    // "F:\", a disk on which files may grow by kFullDiskBytes in all during the test program.
    static std::string FullDiskDir() { return "F:\\"; }
    static constexpr std::uint32_t kFullDiskBytes = 60000;

    // Creates the swap file in this machine's folder (closed and deleted with the machine).
    void OpenSwap();

    // The reports made since the last call, in order.
    std::vector<Report> TakeReports();
    // The codes only.
    std::vector<KDXSTATUS> TakeCodes();

    static void ResizeHeaps(std::uint32_t farBytes, std::uint32_t nearBytes);

  private:
    std::string root_;
    std::string cDrive_;
};

}  // namespace kdxtest
