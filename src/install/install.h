// The installer: its flow (install.cpp) and the file operations it touches the disk with
// (insfile.cpp). Operations and the exit code use 0 for success and 3 for failure or cancellation;
// every failure is reported where it is found, through the installer's message boxes.
#pragma once

#include <cstdint>

#include "src/status/kdxsts.h"

// Installation types.
enum : std::uint8_t {
    kInstSingleUser = 0,
    kInstNetUser = 1,
    kInstNetAdmin = 2,
    kInstNetUserNoAutoexec = 3,
    kInstNetUserEnvFull = 5,
    kInstNetUserNoEnv = 6,
    kInstNetUserPreset = 7,
};

// The drive current at the start (1 = A; 0: the exit does not go back to it) and its directory.
extern std::int16_t g_iCurrDrive;
extern char g_szCurrDir[256];
// The installation directory existed before this run (set by CreateDirectory).
extern std::uint8_t g_bOldDir;
// How many levels of the installation directory this run made, the directory itself counted (the
// exit after a failure removes them again); 0 when it was there.
extern std::uint8_t g_bNewDir;
// The installation directory, ending with a backslash once it is settled.
extern char* g_lpPLDir;

// Message codes of the installer's copy of the status module: the number in bits 2-15, the kind in
// bits 0-1 (2 an error box, 3 a fatal box).
constexpr KDXSTATUS InsError(int number) {
    return KDXSTS_Code(0, KDXSTS_ERROR, static_cast<unsigned>(number), 0);
}
constexpr KDXSTATUS InsFatal(int number) {
    return KDXSTS_Code(0, KDXSTS_FATAL, static_cast<unsigned>(number), 0);
}

// True when the drive (0 = A) is a network drive.
bool IsNetworkDrive(std::uint8_t drive);
// Settles the installation directory typed by the user (the buffer holds 256 bytes and gets a
// trailing backslash): 0 = settled, the directory is current; 1 = ask again; 3 = the earlier
// installation could not be backed up (reported; it is as it was, where the drive allowed).
int CreateDirectory(char* lpFullPath, std::uint8_t bUserType);
// Makes the directory "D:\\A\\B" (no trailing backslash) and every missing level above it: the number
// of levels made, or -1 (those made are removed again) when one cannot be made.
int MakeDirectories(const char* lpDir);
// Removes the directory and the levels above it, iLevels of them in all (empty ones only).
void RemoveMadeDirectories(const char* lpDir, int iLevels);
// 1 when lpFile exists but cannot be replaced; sets *HasPLFiles when it exists.
int EraseNotOK(const char* lpFile, std::uint8_t* HasPLFiles);
// Copies lpSrc to lpDest under COPYFILE.AID with its progress bar; a key stops it (EXITYN.AID).
int CopyFile(const char* lpDest, const char* lpSrc);
// Writes a small file whole.
int WriteFile(const char* lpDest, const void* lpBuffer, std::uint16_t wFileSize);
// Appends lpSysInst as a line of lpDir + "AUTOEXEC.BAT" (lpDir the root of the boot drive, or null).
int AppendAutoexec(const char* lpDir, const char* lpSysInst);
// Deletes the product files, and the backups of an earlier installation, in the current directory.
void RemoveAll();
void RemoveRenames();
// Gives every present file of an earlier installation in the current directory its backup name
// (a backup left by a run that did not finish is kept as it is): 0, or 3 after a rename that failed
// was reported and the renamed files were given their names again.
int BackUpEarlierFiles();
// Gives every backup in the current directory its earlier name again: 0, or 3 when one stays.
int RestoreRenames();
// After a whole installation that wrote no configuration, the earlier one stays (not a backup).
void KeepEarlierConfig();

// Ends the installer: text mode, the clean-up (bCUFlag: remove what was installed and bring back an
// earlier installation; else delete its backups), back to the start directory, exit with retVal.
[[noreturn]] void ExitInstall(int retVal, int bCUFlag);
// Sets the video mode through the BIOS video service.
void set_crt_mode(int mode);
