// Start-up and shutdown of the viewer.
//
// Until the screen library is known to work, start-up failures are printed to standard output;
// from the swap file on they are reported through the message file, and those reports too are
// printed until the library is loaded and the graphics mode set.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/heap.h"
#include "platform/vga/vga.h"
#include "src/engine/kdxmem.h"
#include "src/hsc/hsc.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxfdlg.h"
#include "src/viewer/kdxview.h"
#include "src/viewer/viewer.h"

namespace {

// The fixed records the globals point at.
PLcfg s_cfg;
tagPrintSettings s_print;
tagKdxView s_view;

bool s_bSwapFile;  // the swap file was created and must be removed at the end

// The temporary directory as it was when the swap file was made: the clean-up at exit may run after
// shutdown has freed g_lpTempDir.
char s_szExitTempDir[kPathBytes];
bool s_bExitCleanUp;  // CleanUpAtExit is registered

constexpr KDXSTATUS kStsNoMenuFile = KDXSTS_Code(0x19, KDXSTS_ERROR, 77);  // a screen file did not open

const char kProductName[] = "CORVALE";
const char kLibraryFile[] = "PAGELOTD.LBR";
const char kMessageFile[] = "PAGELOTD.MSG";
const char kMenuFile[] = "MAIN.MNU";
constexpr std::uint16_t kAdapterVga = 8;
constexpr std::uint16_t kAdapterSuperVga = 0x88;

// A buffer of the far heap, or null after printing why.
char* AllocateBuffer(std::uint32_t size, const char* failure) {
    char* buffer = static_cast<char*>(dos::FarAlloc(size));
    if (buffer == nullptr) {
        std::printf("%s", failure);
    }
    return buffer;
}

void FreeBuffer(char*& buffer) {
    dos::FarFree(buffer);
    buffer = nullptr;
}

// The first argument as a full path in g_lpDocPath. A name that DOS cannot resolve is kept as typed
// (opening it reports the failure); one too long for the buffer is refused.
bool TakeDocumentName(const char* argument) {
    const char* path = argument;
    if (dos::FullPath(argument, g_lpScratch, kScratchBytes) == dos::kOk) {
        path = g_lpScratch;
    }
    if (std::strlen(path) >= static_cast<std::size_t>(kPathBytes)) {
        std::printf("\n\tDocument name too long => %s\n", argument);
        return false;
    }
    std::strcpy(g_lpDocPath, path);
    g_bOpenAtStart = 1;
    return true;
}

// A run can also end through exit() without the Exit command: its window closed, its key script used
// up, a fatal DOS failure. Then nothing of the run may stay in the temporary directory. After a
// normal end this finds nothing left to do.
void CleanUpAtExit() {
    KDXMEM_CloseSwapFile();
    for (const char* name : {kScreenImage1, kScreenImage2}) {
        DeleteTempFile(s_szExitTempDir, ScreenImageName(name));
    }
    ReleaseScreenImages();
}

}  // namespace

namespace {

// DOS 3 or later and a VGA; false after printing what is missing.
bool MachineFits() {
    std::uint8_t major = 0;
    std::uint8_t minor = 0;
    dos::GetVersion(&major, &minor);
    if (major < 3) {
        std::printf("\n\tYou must have DOS version %d or above to run %s\n", 3, kProductName);
        return false;
    }
    const std::uint16_t adapter = vga::AdapterCode();
    if (adapter != kAdapterVga && adapter != kAdapterSuperVga) {
        std::printf("\n\tVideo monitor must be a VGA or SUPER VGA to run %s\n", kProductName);
        return false;
    }
    return true;
}

// The program directory: the executable's full path, cut at its last backslash. A program file
// named with a leading N is the network user's viewer.
bool TakeProgramDirectory(int argc, char** argv) {
    const char* self = (argc > 0 && argv[0] != nullptr) ? argv[0] : "";
    const char* lastSlash = std::strrchr(self, '\\');
    const std::size_t dirLength = (lastSlash != nullptr) ? static_cast<std::size_t>(lastSlash - self) : 0;
    g_lpProgDir =
        AllocateBuffer(static_cast<std::uint32_t>(dirLength + 1), "\n\tError getting kdx path memory\n");
    if (g_lpProgDir == nullptr) {
        return false;
    }
    std::memcpy(g_lpProgDir, self, dirLength);
    g_lpProgDir[dirLength] = '\0';
    const char* lpFileName = (lastSlash != nullptr) ? lastSlash + 1 : self;
    g_bNetwork = std::toupper(static_cast<unsigned char>(lpFileName[0])) == 'N' ? 1 : 0;
    return true;
}

// The buffers of the document's path, the last directory, the scratch text and the temporary
// directory; false after printing which could not be had.
bool AllocateNames() {
    g_lpDocPath = AllocateBuffer(kPathBytes, "\n\tError getting file name memory\n");
    if (g_lpDocPath == nullptr) {
        return false;
    }
    g_lpDocPath[0] = '\0';
    g_lpLastDir = AllocateBuffer(kPathBytes, "\n\tError getting directory name memory\n");
    if (g_lpLastDir == nullptr) {
        return false;
    }
    std::memset(g_lpLastDir, 0, kPathBytes);
    g_lpLastDir[0] = ' ';
    g_lpScratch = AllocateBuffer(kScratchBytes, "\n\tError getting scratch buf memory\n");
    if (g_lpScratch == nullptr) {
        return false;
    }
    g_lpTempDir = AllocateBuffer(kPathBytes, "\n\tError getting temp directory name memory\n");
    if (g_lpTempDir == nullptr) {
        return false;
    }
    g_lpTempDir[0] = '\0';
    return true;
}

// The swap file in the temporary directory, the screen images claimed beside it, and the clean-up
// that removes them whatever way the run ends.
bool OpenSwapFile() {
    HS("OPTION,DIRECTORY,SCREEN,%s", g_lpTempDir);
    std::snprintf(g_IniFileName, sizeof g_IniFileName, "%s\\%s", g_lpProgDir, kMessageFile);
    if (!KDXMEM_OpenSwapFile(g_lpTempDir)) {
        return false;
    }
    s_bSwapFile = true;
    ClaimScreenImages(g_lpTempDir, KDXMEM_SwapFilePath());
    if (!s_bExitCleanUp) {
        std::snprintf(s_szExitTempDir, sizeof s_szExitTempDir, "%s", g_lpTempDir);
        s_bExitCleanUp = std::atexit(CleanUpAtExit) == 0;
    }
    return true;
}

// The screen library and the message file in the program directory, the library loaded, the far
// heap sound and the menu file named; false after reporting what failed.
bool LoadScreenLibrary() {
    for (const char* name : {kLibraryFile, kMessageFile}) {
        std::snprintf(g_lpScratch, kScratchBytes, "%s\\%s", g_lpProgDir, name);
        if (!FileExists(g_lpScratch)) {
            std::printf("\n\tError finding Corvale file => %s\n", g_lpScratch);
            return false;
        }
    }
    HS("LIBRARY,DISK,%s\\%s/RC", g_lpProgDir, kLibraryFile);
    if (HsRc != 0) {
        std::printf("\n\t??? %s\n", kLibraryFile);
        return false;
    }
    if (const char* szProblem = KDXMEM_CheckFarHeap(); szProblem != nullptr) {
        std::printf("%s", szProblem);
        return false;
    }
    HS("HSMENU,NAME,%s\\%s/RC", g_lpProgDir, kMenuFile);
    if (HsRc != 0) {
        KDXSTS_Message(kStsNoMenuFile, "", KDXSTS_FMT_TEXT_NUM, reinterpret_cast<KDXPARAM>(kMenuFile), HsRc);
        return false;
    }
    return true;
}

// The graphics mode (the mode found is put back at shutdown), from which reports go to the screen.
void EnterGraphicsMode() {
    HS("MODE");
    g_iStartMode = HsInt;
    if (g_iStartMode != vga::kModeGraphics) {
        HS("MODE,%d", vga::kModeGraphics);
    }
    KDXSTS_SetScreenUp(1);
}

}  // namespace

std::int16_t ViewerStartup(int argc, char** argv) {
    KDXSTS_SetScreenUp(0);  // until the library and the graphics mode are up, reports are printed
    HS("OPTION,INITIAL");
    if (!MachineFits()) {
        return 0;
    }
    HS("MOUSE");
    if (!TakeProgramDirectory(argc, argv) || !AllocateNames()) {
        return 0;
    }
    g_lpCommands = g_aCommandTable;
    g_lpView = &s_view;
    g_lpPrint = &s_print;
    g_lpCfg = &s_cfg;
    if (!ReadConfigFile() || !OpenSwapFile()) {
        return 0;
    }
    if (argc > 1 && !TakeDocumentName(argv[1])) {
        return 0;
    }
    if (!LoadScreenLibrary()) {
        return 0;
    }
    EnterGraphicsMode();
    if (!ShowBackground()) {
        return 0;
    }
    if (!g_bOpenAtStart) {
        std::strcpy(g_szMenuItem, "^");
    }
    ViewStartupNotes();
    dos::SetCriticalErrorHandler(FileDialogHardError);
    return 1;
}

void ViewerShutdown() {
    if (g_bDocOpen) {
        CloseDocument(g_lpView);
    }
    if (g_iStartMode != 0) {
        HS("MODE,%d", g_iStartMode);
    }
    KDXSTS_SetScreenUp(0);
    FreeBuffer(g_lpProgDir);
    FreeBuffer(g_lpDocPath);
    FreeBuffer(g_lpLastDir);
    FreeBuffer(g_lpScratch);
    FreeBuffer(g_lpTempDir);
    if (s_bSwapFile) {
        KDXMEM_CloseSwapFile();
        s_bSwapFile = false;
    }
}
