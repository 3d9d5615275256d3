// The stand-in PC's machine as the DOS layer keeps it inside one program: the settings read from
// machine.ini, the drives with their current directories, the handle table, the critical-error
// vector and the mapping of conventional memory. Internal to platform/dos.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos/dos.h"

namespace dos {

struct HeapSizes {
    std::uint32_t farBytes = 409600;
    std::uint32_t nearBytes = 60000;
};
// The [memory] sizes of the booted machine, or the defaults.
HeapSizes MachineHeapSizes();
// Re-creates the heaps that hold no block with the machine's sizes (called by BootMachine).
void ConfigureHeapsFromMachine();

struct Drive {
    bool present = false;
    std::string host;  // host folder of the root, without a trailing slash ("/" stays "/")
    bool remote = false;
    bool ready = true;
    bool ram = false;  // a RAM disk: a commit does not wait for the host's disk
    // Bytes the files on the drive may still grow by in this program (a disk that fills up); -1 =
    // as much as the host has.
    long long free = -1;
    // Accesses the drive still answers in this program before it stops answering (then it is not
    // ready for good); -1 = no end.
    long long stopAfter = -1;
    std::string current;  // current directory without drive or leading backslash, upper case
};

// Where a character device writes: a host file (appended), a host command fed on its standard input,
// or nowhere.
struct DeviceTarget {
    std::string file;
    std::vector<std::string> command;
};

// A printer port's status byte for successive int 17h reads; the last value holds from then on.
struct PrinterScript {
    std::vector<std::uint8_t> values{0x90};
    std::size_t next = 0;
    std::uint8_t Peek() const { return values[next < values.size() ? next : values.size() - 1]; }
    std::uint8_t Take() {
        const std::uint8_t value = Peek();
        if (next + 1 < values.size()) {
            ++next;
        }
        return value;
    }
};

// A printer that goes out of paper or off line after so many bytes in this program, for so many looks
// at its status; then it is ready again (paper put in, switched on line).
struct PrinterFault {
    long long after = -1;  // bytes written to the port before the fault; -1 = none
    std::uint8_t status = 0;
    int looks = 0;
    long long written = 0;
};

// Faults injected through [faults]: files whose reads fail at a byte, files that another program
// holds, printers that stop in the middle of a job.
struct Faults {
    struct ReadError {
        std::string dosPath;  // "C:\DIR\NAME"
        std::uint32_t offset = 0;
    };
    std::vector<ReadError> readErrors;
    std::vector<std::string> locked;  // DOS paths
    std::array<PrinterFault, 3> printers;
};

struct OpenFile;

struct Machine {
    bool booted = false;
    std::string folder;   // the machine's folder (absolute)
    std::string iniPath;  // folder + "/machine.ini"
    std::string executable;
    std::map<std::string, std::map<std::string, std::string>>
        ini;  // section -> key -> value (lower-case names)

    std::uint8_t dosMajor = 6;
    std::uint8_t dosMinor = 22;
    std::uint8_t bootDrive = 2;  // 0 = A
    std::string video = "VGA";
    int files = 20;
    int clockRate = 1;  // the machine's clock runs this many times as fast as the host's
    std::chrono::steady_clock::time_point bootedAt;  // host time at boot, the clock's start
    std::time_t bootedWall = 0;                      // the time of day then
    HeapSizes heaps;
    std::uint16_t environmentBytes = 1024;
    std::vector<std::pair<std::string, std::string>> environment;  // [environment], in file order

    std::array<Drive, 26> drives;
    std::uint8_t currentDrive = 2;
    std::map<std::string, DeviceTarget> devices;  // "LPT1", "COM1", ... ("PRN" is LPT1)
    int commandTimeoutMs = 15000;  // a command device that takes no byte for this long timed out
    std::array<PrinterScript, 3> printers;
    Faults faults;

    std::vector<std::shared_ptr<OpenFile>> handles;
    CriticalErrorHandler criticalHandler = nullptr;
    std::uint16_t lastError = 0;

    std::uint8_t* memory = nullptr;  // 640 KB of conventional memory, mapped from the machine's file
    std::uint16_t programPsp = 0;
    // A machine of one program (BootPrivateMachine), without a folder: its memory and its sharing
    // rules are the program's own.
    bool privateMachine = false;
    std::uint32_t runDrives = 0;  // bit i: drive i was added for this run (AddRunDrive)
};

// The machine of this program; boots the one named by PAGELOT_MACHINE first when none is booted
// (a failure ends the program with its one-line message and status 1).
Machine& TheMachine();
bool MachineBooted();

// Keeps `code` as the last error (function 59h) and returns it.
std::uint16_t Fail(std::uint16_t code);

// ---- Names (names.cpp) ---------------------------------------------------------------------------

struct DosPath {
    std::uint8_t drive = 0;          // 0 = A
    std::vector<std::string> parts;  // upper-case components below the root
    std::string Text() const;        // "C:\DIR\NAME"
};
// Splits and folds a DOS path against the current drive and directory. Errors: invalid drive, path
// not found (".." above the root, empty components, bad characters).
std::uint16_t ParseDosPath(const char* path, DosPath* out);
// The host path of a DOS path: every existing component found case-insensitively; components that do
// not exist are kept as written. `existingParent` tells whether the parent folder exists.
std::string HostPathFor(const DosPath& path, bool* existingParent = nullptr);
// The device a name stands for ("LPT1", "PRN", "CON", "NUL", ...) or "" (DOS finds a device by its
// base name in any directory and with any extension).
std::string DeviceNameOf(const DosPath& path);
bool IsDeviceName(const std::string& upperBase);
// True when a name holds the wildcards '*' or '?'.
inline bool HasWildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}
// The host name of the file the program's window names (SetTitleFile), or "" for none.
std::string TitleFileName();

// Whether a host name is hidden on the host (it begins with a dot): a hidden entry for DOS.
inline bool IsHiddenHostName(const std::string& hostName) {
    return !hostName.empty() && hostName[0] == '.';
}
// Valid 8.3 DOS name of a host entry ("" when the host name cannot be a DOS name).
std::string DosEntryName(const std::string& hostName);
// The DOS names of a host folder's entries, with their host names: a valid 8.3 name stands for
// itself, any other name gets an alias ("INVOIC~1.PGL") unique in the folder, given in the order of
// the host names so that it stays while the folder does not change. Host names hidden on the host
// (a leading dot) get theirs after all others; DOS sees those entries as hidden.
std::vector<std::pair<std::string, std::string>> FolderDosNames(const std::string& folder);

// ---- Drives and critical errors (critical.cpp) ---------------------------------------------------

// Checks a drive before an access; a drive that is not ready goes through interrupt 24h.
// Returns 0 when the call may go on, else the error it must return.
std::uint16_t CheckDriveReady(std::uint8_t drive, bool writing);
// A disk error of a drive that is ready (a sector that cannot be read: code 0Bh) through the
// critical-error handler; fail and retry allowed. Returns kRetryCode or the error to return.
std::uint16_t RaiseDiskError(std::uint8_t drive, std::uint16_t errorCode, bool writing,
                             std::uint16_t dosError);
// Whether the file at a DOS path ("C:\DIR\NAME") is held by another program through [faults].
bool LockedByFault(const std::string& dosPath);
// Raises interrupt 24h for a failing character device: returns 0 for retry (the caller tries again),
// kIgnoreCode for ignore (the caller pretends success), or the error to return.
inline constexpr std::uint16_t kRetryCode = 0;
inline constexpr std::uint16_t kIgnoreCode = 0xFFFE;
std::uint16_t RaiseDeviceError(const std::string& device, std::uint16_t errorCode, bool writing,
                               std::uint16_t dosError);

// ---- Devices (devices.cpp) -------------------------------------------------------------------------

struct DeviceStream;  // an open device output (host file or command), connected at its first write
std::shared_ptr<DeviceStream> NewDeviceStream();
// Writes to a device; 0 or an error (critical errors already handled).
std::uint16_t WriteDevice(DeviceStream& stream, const std::string& device, const void* buffer,
                          std::uint16_t count, std::uint16_t* done);
void CloseDeviceTarget(DeviceStream& stream);
// Drops what LastCommandStatus knows of the device (it feeds a new command).
void ForgetCommandStatus(const std::string& device);

// ---- Files (files.cpp) -----------------------------------------------------------------------------

// Closes every handle (a machine being replaced, or the program ending).
void CloseAllHandles();
// What programs that no longer run left in the share folder: lock files that no open file holds,
// and the files they made by create unique that nobody has open (called when the machine boots).
void ClearStaleShareFiles();

// ---- Conventional memory (memory.cpp) --------------------------------------------------------------

// Maps the machine's memory image, laying it out first when the machine is new. "" or an error.
std::string MapConventionalMemory(Machine& machine);
void UnmapConventionalMemory(Machine& machine);
// A program that boots on a machine whose memory holds no program (the one before it ended while its
// blocks were swapped out) gets its blocks in the free memory, as the command interpreter's EXEC
// would give them (exec.cpp).
void ClaimMemoryAtBoot();
// NAME=value strings of the master environment as they are in memory now.
std::vector<std::pair<std::string, std::string>> MasterEnvironmentStrings(const Machine& machine);

}  // namespace dos
