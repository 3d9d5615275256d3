/*
 * Gives engine tests one DOS machine per process, booted when the first EngineMachine is built,
 * with a new folder on its C: drive for each object. Reports travel from the engine through
 * CaptureReport into g_reports, which TakeReports and TakeCodes drain. The hook, heaps, message
 * file name and report list belong to the process, not to an object, so two EngineMachine objects
 * alive together would disturb each other.
 */
#include "tests/engine/engine_machine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/dos/heap.h"
#include "platform/dos/program.h"
#include "src/engine/kdxmem.h"
#include "tests/support/stale_machines.h"

namespace kdxtest {

namespace {

namespace fs = std::filesystem;

std::vector<Report> g_reports;

// Copies both texts into strings, so a Report does not depend on the engine's buffers afterwards;
// a null pointer becomes an empty string.
void CaptureReport(const KDXSTS_REPORT* report, void*) {
    g_reports.push_back({report->code, report->lpszText != nullptr ? report->lpszText : "", report->format,
                         report->lpszFile != nullptr ? report->lpszFile : "", report->iLine});
}

// Every message the engine (and the decoder under it) reports.
constexpr int kMessages[] = {29, 30, 31, 32, 33,  34,  36,  52,  57,  59,
                             83, 87, 88, 93, 103, 104, 105, 106, 107, 108, 115, 199};

// One machine for the whole test program; each EngineMachine works in a fresh folder of its C: drive.
const std::string& MachineRoot() {
    static const std::string root = [] {
        testsupport::RemoveEndedProcessesMachines(fs::path(PAGELOT_TEST_OUT) / "engine");
        const fs::path base = fs::path(PAGELOT_TEST_OUT) / "engine" / ("machine-" + std::to_string(getpid()));
        // Process numbers come round again, so an old folder of the same name is removed first.
        fs::remove_all(base);
        fs::create_directories(base / "c");
        fs::create_directories(base / "f");
        std::ofstream ini(base / "machine.ini");
        ini << "[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 40\n[drives]\nC = "
            << (base / "c").string() << "\nF = " << (base / "f").string()
            << "\n[drive F]\nfree = " << EngineMachine::kFullDiskBytes << "\n";
        ini.close();
        setenv("PAGELOT_MACHINE", base.c_str(), 1);
        const std::string error = dos::BootMachine(fs::read_symlink("/proc/self/exe").string());
        // Throwing here leaves the static unset, so the next MachineRoot call runs the whole
        // set-up again.
        if (!error.empty()) {
            throw std::runtime_error("machine did not boot: " + error);
        }
        std::ofstream msg(base / "c" / "ENGINE.MSG");
        for (int n : kMessages) {
            msg << "Message" << n << "=" << n << "|{1}|{2}\r\n";
        }
        return base.string();
    }();
    return root;
}

int g_folder = 0;

}  // namespace

EngineMachine::EngineMachine(std::uint32_t farBytes, std::uint32_t nearBytes) {
    root_ = MachineRoot();
    const std::string folder = "T" + std::to_string(++g_folder);
    cDrive_ = (fs::path(root_) / "c" / folder).string();
    fs::create_directories(cDrive_);
    ResizeHeaps(farBytes, nearBytes);
    std::snprintf(g_IniFileName, sizeof g_IniFileName, "C:\\ENGINE.MSG");
    g_reports.clear();
    KDXSTS_SetReportHook(CaptureReport, nullptr);
}

// Closes the swap file while the hook is still set, so a report made during the close still
// reaches g_reports.
EngineMachine::~EngineMachine() {
    KDXMEM_CloseSwapFile();
    KDXSTS_SetReportHook(nullptr, nullptr);
}

void EngineMachine::OpenSwap() {
    if (KDXMEM_OpenSwapFile(DosDir().c_str()) != 1) {
        throw std::runtime_error("no swap file in " + DosDir());
    }
}

// Zero picks a default: 400 * 1024 = 409600 far bytes, or 60 * 1024 = 61440 near bytes, which
// stays below 65536.
void EngineMachine::ResizeHeaps(std::uint32_t farBytes, std::uint32_t nearBytes) {
    dos::ResetHeaps(farBytes != 0 ? farBytes : 400u * 1024u, nearBytes != 0 ? nearBytes : 60u * 1024u);
}

std::string EngineMachine::DosDir() const {
    return "C:\\" + fs::path(cDrive_).filename().string() + "\\";
}

std::string EngineMachine::HostPath(const std::string& name) const {
    return (fs::path(cDrive_) / name).string();
}

std::string EngineMachine::WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(HostPath(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return DosDir() + name;
}

std::vector<Report> EngineMachine::TakeReports() {
    std::vector<Report> out;
    out.swap(g_reports);
    return out;
}

// Drains the list through TakeReports, so the texts of these reports are gone afterwards.
std::vector<KDXSTATUS> EngineMachine::TakeCodes() {
    std::vector<KDXSTATUS> codes;
    for (const Report& r : TakeReports()) {
        codes.push_back(r.code);
    }
    return codes;
}

}  // namespace kdxtest
