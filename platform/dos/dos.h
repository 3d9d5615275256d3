// The DOS services of the stand-in PC, as a DOS program calls them.
//
// Each function is one service of interrupt 21h (or of the BIOS), named for what it does, with the
// service number beside it. Services that can fail return the DOS error code (0 = success, the carry
// flag clear) and deliver their results through out-parameters, exactly as the registers would.
// The last error is also kept for function 59h (ExtendedError).
//
// Paths are DOS paths: backslashes, drive letters, case-insensitive names. The machine (drives,
// devices, memory) is the one named by PAGELOT_MACHINE; see platform/dos/README.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dos {

using Handle = std::uint16_t;

// Extended error codes (function 59h).
enum Error : std::uint16_t {
    kOk = 0x00,
    kInvalidFunction = 0x01,
    kFileNotFound = 0x02,
    kPathNotFound = 0x03,
    kTooManyOpenFiles = 0x04,
    kAccessDenied = 0x05,
    kInvalidHandle = 0x06,
    kInsufficientMemory = 0x08,
    kInvalidAccessCode = 0x0C,
    kInvalidDrive = 0x0F,
    kRemoveCurrentDirectory = 0x10,
    kNotSameDevice = 0x11,
    kNoMoreFiles = 0x12,
    kWriteProtected = 0x13,
    kDriveNotReady = 0x15,
    kWriteFault = 0x1D,
    kReadFault = 0x1E,
    kGeneralFailure = 0x1F,
    kSharingViolation = 0x20,
    kLockViolation = 0x21,
    kFileExists = 0x50,
    kFailOnInt24 = 0x53,
};

// Open modes (function 3Dh, AL): access in bits 0-2, sharing in bits 4-6.
enum OpenMode : std::uint8_t {
    kAccessRead = 0x00,
    kAccessWrite = 0x01,
    kAccessReadWrite = 0x02,
    kShareCompat = 0x00,
    kShareDenyAll = 0x10,
    kShareDenyWrite = 0x20,
    kShareDenyRead = 0x30,
    kShareDenyNone = 0x40,
};

// File attributes (functions 3Ch, 43h, 4Eh).
enum Attribute : std::uint8_t {
    kAttrNormal = 0x00,
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,
    kAttrSystem = 0x04,
    kAttrVolume = 0x08,
    kAttrDirectory = 0x10,
    kAttrArchive = 0x20,
};

enum SeekMethod : std::uint8_t { kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// ---- Process, version, drives and directories ------------------------------------------------

// 30h: the DOS version the machine reports.
void GetVersion(std::uint8_t* major, std::uint8_t* minor);
// 2Ch: the time of day of the machine's clock (which machine.ini may make run fast).
void GetTime(std::uint8_t* hour, std::uint8_t* minute, std::uint8_t* second, std::uint8_t* hundredths);
// 3305h: boot drive, 1 = A.
std::uint8_t GetBootDrive();
// 0Eh: select the current drive (0 = A); returns the number of drive letters (LASTDRIVE).
// Selecting a letter that does not exist leaves the current drive unchanged.
std::uint8_t SelectDrive(std::uint8_t drive);
// 19h: the current drive, 0 = A.
std::uint8_t GetCurrentDrive();
// 47h: current directory of a drive (0 = default, 1 = A) without drive and leading backslash,
// into a 64-byte buffer.
std::uint16_t GetCurrentDirectory(std::uint8_t drive, char* buffer64);
std::uint16_t ChangeDirectory(const char* path);  // 3Bh
std::uint16_t MakeDirectory(const char* path);    // 39h
std::uint16_t RemoveDirectory(const char* path);  // 3Ah
// 60h (TRUENAME): the full path "D:\DIR\NAME" of a name, resolved against the current drive and
// directory, upper-cased, "." and ".." folded. The buffer holds at least 128 bytes.
std::uint16_t FullPath(const char* path, char* buffer, std::size_t size);

// ---- Files ------------------------------------------------------------------------------------

std::uint16_t Create(const char* path, std::uint8_t attributes, Handle* handle);     // 3Ch
std::uint16_t CreateNew(const char* path, std::uint8_t attributes, Handle* handle);  // 5Bh
// 5Ah: create a file with a unique name in the directory `path` (ending in a backslash or not);
// DOS appends the generated name to `path`, which must have room for 13 more bytes.
std::uint16_t CreateUnique(char* path, std::uint8_t attributes, Handle* handle);
std::uint16_t Open(const char* path, std::uint8_t mode, Handle* handle);                               // 3Dh
std::uint16_t Close(Handle handle);                                                                    // 3Eh
std::uint16_t Read(Handle handle, void* buffer, std::uint16_t count, std::uint16_t* done);             // 3Fh
std::uint16_t Write(Handle handle, const void* buffer, std::uint16_t count, std::uint16_t* done);      // 40h
std::uint16_t Delete(const char* path);                                                                // 41h
std::uint16_t Seek(Handle handle, std::int32_t offset, std::uint8_t method, std::uint32_t* position);  // 42h
std::uint16_t GetAttributes(const char* path, std::uint8_t* attributes);                 // 4300h
std::uint16_t SetAttributes(const char* path, std::uint8_t attributes);                  // 4301h
std::uint16_t Rename(const char* from, const char* to);                                  // 56h
// Beyond DOS: renames `from` over an existing file `to` in one step (or to a new name, as 56h); the
// replaced file keeps its host name and permissions. Refused as 41h refuses a delete of `to`.
std::uint16_t ReplaceFile(const char* from, const char* to);
std::uint16_t GetFileDateTime(Handle handle, std::uint16_t* date, std::uint16_t* time);  // 5700h
std::uint16_t SetFileDateTime(Handle handle, std::uint16_t date, std::uint16_t time);    // 5701h
std::uint16_t Commit(Handle handle);                                                     // 68h
// 45h: a second handle on the same open file.
std::uint16_t Duplicate(Handle handle, Handle* copy);

// ---- Device control (44h) --------------------------------------------------------------------

// The bits of the device information word (4400h) of a handle: a character device has bit 7 set
// (then bit 5 is its raw mode, bit 6 "not at the end of input"); a file has it clear, its drive in bits
// 0-5, bit 6 while it has not been written and bit 15 on a remote drive.
inline constexpr std::uint16_t kDevInfoCharDevice = 0x0080;
inline constexpr std::uint16_t kDevInfoRawMode = 0x0020;
inline constexpr std::uint16_t kDevInfoNotAtEnd = 0x0040;
inline constexpr std::uint16_t kDevInfoFileDrive = 0x003F;
inline constexpr std::uint16_t kDevInfoFileNotWritten = 0x0040;
inline constexpr std::uint16_t kDevInfoFileRemote = 0x8000;
// The bit of a drive's device information (4409h) that says the drive is remote (a network drive).
inline constexpr std::uint16_t kDevInfoDriveRemote = 0x1000;

// 4400h: device information word of a handle.
std::uint16_t GetDeviceInfo(Handle handle, std::uint16_t* info);
// 4401h: set device information (only the low byte, character devices only).
std::uint16_t SetDeviceInfo(Handle handle, std::uint16_t info);
// 4409h: device information of a drive (1 = A, 0 = default): kDevInfoDriveRemote or 0.
std::uint16_t DriveDeviceInfo(std::uint8_t drive, std::uint16_t* info);

// ---- Find first / find next (4Eh, 4Fh) -------------------------------------------------------

// The disk transfer area a search fills; the reserved bytes carry the search state.
struct FindData {
    std::uint8_t reserved[21];
    std::uint8_t attribute;
    std::uint16_t time;
    std::uint16_t date;
    std::uint32_t size;
    char name[13];  // "NAME.EXT", terminated
};
// Normal search (attributes 0) finds files without the hidden, system or directory bits; asking for
// a bit also finds entries that carry it. "." and ".." are found in every directory but the root.
std::uint16_t FindFirst(const char* pattern, std::uint8_t attributes, FindData* found);
std::uint16_t FindNext(FindData* found);

// ---- Errors and the critical-error interrupt (59h, 24h) -------------------------------------

// 59h: the error of the last failed call.
std::uint16_t ExtendedError();

// What interrupt 24h receives: AH bit 7 set = not a disk error (character device or FAT);
// AL = drive for disk errors; the low byte of DI = the error (0 write-protected, 2 drive not
// ready, 9 printer out of paper, 0x0A write fault, 0x0C general failure).
struct CriticalError {
    std::uint16_t deviceWord;  // AX
    std::uint16_t errorCode;   // DI
    const char* deviceName;    // the device, for character devices; else ""
};
enum class CriticalAction : std::uint8_t { kIgnore = 0, kRetry = 1, kAbort = 2, kFail = 3 };
struct CriticalAnswer {
    CriticalAction action;
    // With kFail: the error the interrupted call returns to its caller (for example 2, or 0xFFFF).
    std::uint16_t failValue;
};
using CriticalErrorHandler = CriticalAnswer (*)(const CriticalError& error);
// 25h/35h on vector 24h. The default handler fails the call with the error of the device.
CriticalErrorHandler SetCriticalErrorHandler(CriticalErrorHandler handler);  // returns the old one
CriticalErrorHandler GetCriticalErrorHandler();

// ---- Conventional memory, environment and the command interpreter ---------------------------

// Bytes of the machine's conventional memory (segment:offset below A000:0000, shared by every
// program on the machine). Returns nullptr for an address at or beyond A000:0000.
std::uint8_t* FarPointer(std::uint16_t segment, std::uint16_t offset);
// 52h: the address of the list of lists; the word before it holds the first MCB's segment.
void GetListOfLists(std::uint16_t* segment, std::uint16_t* offset);
// 62h: the running program's PSP segment.
std::uint16_t GetPsp();

// The command interpreter named by COMSPEC runs a DOS command line and waits (the C library's
// system()). Returns the program's exit code, or -1 when it could not be run.
int RunCommand(const char* commandLine);

// ---- Console input (08h, 0Bh) ---------------------------------------------------------------

// 08h: waits for a character from the keyboard, without echo (13 for Enter, 27 for Esc, 0 for a key
// that has no character).
std::uint8_t ReadCharacter();
// 0Bh: whether a character is waiting.
bool CharacterWaiting();

// ---- The program's window (2Fh, AX=168Eh) ----------------------------------------------------

// The window's title names the file at this DOS path, by its host name ("Letter to Brandt 1994.pgl
// — Pagelot"); an empty path gives the plain title.
void SetTitleFile(const char* path);

// ---- Ctrl+Break (23h) --------------------------------------------------------------------------

// DOS calls the vector 23h when Ctrl+C or Ctrl+Break is pressed; its default ends the program. On
// this machine the host's requests to end (Ctrl+C in the terminal, SIGTERM, SIGHUP, the window
// closed) come here. A program's handler answers true when the program goes on and takes the break
// as a request to stop its work (its input then gives Escape); without one, or when it answers
// false, the program ends as its own exit would.
using BreakHandler = bool (*)();
BreakHandler SetBreakHandler(BreakHandler handler);  // 2523h; returns the old one
// For the program entry: runs the program's handler for a break; true when the program goes on.
bool RaiseBreak();

// ---- BIOS -------------------------------------------------------------------------------------

// Interrupt 17h function 2: status of printer port 0 = LPT1 .. 2 = LPT3, of these bits.
inline constexpr std::uint8_t kPrinterTimeOut = 0x01;
inline constexpr std::uint8_t kPrinterIoError = 0x08;
inline constexpr std::uint8_t kPrinterSelected = 0x10;
inline constexpr std::uint8_t kPrinterPaperOut = 0x20;
inline constexpr std::uint8_t kPrinterAcknowledge = 0x40;
inline constexpr std::uint8_t kPrinterNotBusy = 0x80;
std::uint8_t PrinterStatus(std::uint8_t port);

}  // namespace dos
