// The viewer's shell: the globals that its parts share, start-up and shutdown, and small file helpers.
#pragma once

#include <cstdint>

#include "src/viewer/kdxcfg.h"

struct tagKdxView;
struct tagCommandEntry;

// ---- Viewer globals (created by start-up, freed by shutdown) ------------------------------------
extern char* g_lpProgDir;               // program directory, no trailing backslash
extern char* g_lpDocPath;               // 125 bytes: the document open or about to be opened
extern char* g_lpLastDir;               // 125 bytes: last directory of the file dialog; " " = unset
extern char* g_lpScratch;               // 300 bytes for building paths and command lines
extern char* g_lpTempDir;               // 125 bytes: the temporary directory, no trailing backslash
extern PLcfg* g_lpCfg;                  // the configuration record as read
extern tagPrintSettings* g_lpPrint;     // the print settings
extern tagKdxView* g_lpView;            // the view state
extern tagCommandEntry* g_lpCommands;   // the command table of the menu loop
extern std::int16_t g_iCommand;         // number of the command being run
extern char g_szMenuItem[10];           // item on which the next menu input starts; "" = none
extern const char* g_lpViewKey;         // key the view window takes first when it is resumed
extern std::uint8_t g_bOpenAtStart;     // a document was named on the command line
extern std::uint8_t g_bDocOpen;         // a document is open
extern std::uint8_t g_bViewActive;      // the view window is resumed after the running command
extern std::uint8_t g_bRedraw;          // the page must be decoded again before it is next shown
extern std::uint8_t g_cNoteStyle;       // note style used when notes are shown: 16 or 32
extern std::int16_t g_iStartMode;       // video mode found at start; 0 until read
extern std::int16_t g_bSaveDriveError;  // set by the critical-error handler while Save As copies
extern void* g_lpFileDialog;            // the file dialog that is open, for the critical-error handler
extern std::uint8_t g_bNetwork;         // the network user's viewer (program name starting with N)

inline constexpr int kPathBytes = 125;
inline constexpr int kScratchBytes = 300;

// Start-up: 1 when the viewer may run, 0 when it must stop (the reason has been printed or reported).
std::int16_t ViewerStartup(int argc, char** argv);
// The clean-up of every end: closes the document, puts back the start video mode, frees the globals
// and removes the swap file.
void ViewerShutdown();

// Network mode: runs "INSTALL.EXE -L" from the program directory through the child-program launcher
// and waits for it: 1 when it ran, else 0 after printing why.
std::int16_t RunInstaller();

// Returns when n seconds of the system clock have passed (between n - 1 and n seconds).
void WaitSeconds(int n);
// 1 when a search for the path with normal attributes finds an entry.
std::int16_t FileExists(const char* path);
// 1 when a search with the directory attribute finds an entry whose attributes are exactly 10h.
std::int16_t DirectoryExists(const char* path);
// 1 when dir\name was deleted.
std::int16_t DeleteTempFile(const char* dir, const char* name);
// Sounds the bell.
void Beep();

// The screen images saved around dialogs, kScreenImage1 (the screen under a dialog) and kScreenImage2
// (under a second dialog or a message over it) in the temporary directory, with the claim file
// kScreenImageClaim beside them. Several viewers may share that directory: the one that holds the claim file beside them
// (the first to start) keeps these names; any other names its images after its own swap file, so that
// no viewer puts back, or deletes, another's screen. ClaimScreenImages decides it once the swap file
// exists; ScreenImageName gives this viewer's name for one of the two; ReleaseScreenImages gives the
// claim up.
inline constexpr char kScreenImage1[] = "12345-01.tmp";
inline constexpr char kScreenImage2[] = "12345-02.tmp";
inline constexpr char kScreenImageClaim[] = "12345-00.tmp";
void ClaimScreenImages(const char* szTempDir, const char* szSwapPath);
const char* ScreenImageName(const char* szFixedName);
void ReleaseScreenImages();
