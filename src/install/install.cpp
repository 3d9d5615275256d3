// INSTALL, the installer: puts the product on a machine for a single user (no option), as the
// shared copy of a network (-N) or as a network user's own directory (-L).
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/vga/vga.h"
#include "src/config/findenv.h"
#include "src/config/kdxcfgrec.h"
#include "src/hsc/hsc.h"
#include "src/install/install.h"

// Runs the installation from start to finish in DosMain, as numbered steps that end in
// ExitInstall. The early steps check the environment, the installer's own files, the command line
// and the file handles; then the directory is settled, files are copied, and the configuration and
// any start-up lines are written. The globals here record where to return to and which directory
// to undo, so they must be filled before an exit that depends on them. Exits before the copy pass
// 0 as the clean-up flag, and failures from the copy onwards pass 1, so that installed files are
// removed and backups restored.
std::int16_t g_iCurrDrive;
char g_szCurrDir[256];
char* g_lpPLDir;

namespace {

// Set by a break (Ctrl+C, or the machine asked to end the program): from then on every input is
// Escape, so the installation stops as the user's own Escape would stop it, with its clean-up.
std::uint8_t g_bBreak;

// This run made the installation's TEMP (a failure removes it again, also from a directory that was
// there before).
std::uint8_t g_bNewTemp;

bool OnBreak() {
    g_bBreak = 1;
    return true;
}

const char kTempText[] =
    "\nA temporary directory must be established in order to run Pagelot install.\n"
    "This can be done by adding the following line to your AUTOEXEC.BAT file:\n"
    "\n"
    "    SET TEMP=C:\\TEMP\n"
    "\n"
    "and creating a directory 'TEMP' on C:.\n"
    "\n"
    "You must reboot after doing this before trying to install again.\n"
    "\n"
    "Press any key to exit. ";
const char kFilesText[] =
    "\nThere are not enough file handles available to complete the installation.\n"
    "Please edit your CONFIG.SYS file to add 8 to the number after 'FILES=' or\n"
    "if there is no such text in your file, add the line,\n"
    "\n"
    "           FILES=16\n"
    "\n"
    "You must reboot after doing this before trying to install again.\n"
    "\n"
    "\n"
    "Press any key to exit. ";

// DosMain tests for this many by opening INSTALL.EXE repeatedly before anything is installed.
constexpr int kHandlesNeeded = 7;

// What each type copies from the disk.
const char* const kSingleUserFiles[] = {"PAGELOTD.EX_", "PAGELOTD.LBR", "PAGELOTD.MSG", "README.TXT"};
// INSTALL.OVR travels under this name and becomes INSTALL.LBR in the shared directory once all
// files are copied.
const char* const kNetAdminFiles[] = {"PAGELOTD.EX_", "PAGELOTD.LBR", "PAGELOTD.MSG", "INSTALL.EXE",
                                      "INSTALL.OVR",  "INSTALL.MSG",  "README.TXT"};

// dir + name into out; a path that does not fit becomes empty (it then fails to open), never a
// shorter path that could name another file.
void JoinName(char* out, std::size_t size, const char* dir, const char* name) {
    const std::size_t dirLength = std::strlen(dir);
    const std::size_t nameLength = std::strlen(name);
    // The sum must leave one byte for the terminator: with 256 bytes, 255 characters fit and 256
    // do not. No separator is added, so dir has to end with its own backslash.
    if (dirLength + nameLength >= size) {
        out[0] = '\0';
        return;
    }
    std::memcpy(out, dir, dirLength);
    std::memcpy(out + dirLength, name, nameLength + 1);
}

// Whether two directory names (with or without a trailing backslash) name the same directory.
bool SameDirectory(const char* lpA, const char* lpB) {
    char szA[128];
    char szB[128];
    // A name that cannot be resolved counts as different, which leaves the verdict on it to
    // CreateDirectory.
    if (dos::FullPath(lpA, szA, sizeof szA) != dos::kOk || dos::FullPath(lpB, szB, sizeof szB) != dos::kOk) {
        return false;
    }
    for (char* p : {szA, szB}) {
        const std::size_t length = std::strlen(p);
        // The length test spares a root such as "C:\", which would otherwise turn into "C:", a
        // name for the drive's current directory.
        if (length > 3 && p[length - 1] == '\\') {
            p[length - 1] = '\0';
        }
    }
    return std::strcmp(szA, szB) == 0;
}

void WaitForKey() {
    // The text has no newline after "Press any key", so it may still sit in the output buffer when
    // the wait begins.
    std::fflush(stdout);
    dos::ReadCharacter();
}

bool IsOptionMark(char c) {
    return c == '\\' || c == '-' || c == '/';
}

// The configuration record of the installation: the earlier one when its backup is here and of
// this version, else the defaults with the installation's TEMP directory.
void PrepareConfig(PLcfg* sCfg, const char* szPLDir) {
    std::memset(sCfg, 0, sizeof *sCfg);
    dos::Handle handle = 0;
    if (dos::Open("PAGELOTD.$05", dos::kAccessRead, &handle) == dos::kOk) {
        std::uint8_t bytes[kPLcfgBytes];
        std::uint16_t got = 0;
        const bool read = dos::Read(handle, bytes, sizeof bytes, &got) == dos::kOk && got == kPLcfgBytes;
        dos::Close(handle);
        if (read) {
            DecodeConfigRecord(bytes, sCfg);
            if (std::strncmp(sCfg->szVersion, kPagelotVersion, sizeof sCfg->szVersion) == 0) {
                return;
            }
            std::memset(sCfg, 0, sizeof *sCfg);
        }
    }
    std::strncpy(sCfg->szVersion, kPagelotVersion, 19);
    sCfg->iPLPrntr = 2;
    sCfg->iPLPort = 1;
    std::snprintf(sCfg->szPLDir, sizeof sCfg->szPLDir, "%.251sTEMP", szPLDir);
}

// Gives an installed file its final name in the installation directory; a failure is reported
// with that name (the caller ends with the clean-up).
int RenameInstalled(const char* szPLDir, const char* lpFrom, const char* lpTo) {
    char szFrom[256];
    char szTo[256];
    JoinName(szFrom, sizeof szFrom, szPLDir, lpFrom);
    JoinName(szTo, sizeof szTo, szPLDir, lpTo);
    if (dos::Rename(szFrom, szTo) != dos::kOk) {
        KDXSTS_Message(InsFatal(208), "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szTo), 0);
        return 3;
    }
    return 0;
}

// Writes the record in its encoded form of kPLcfgBytes, not the structure as it lies in memory.
// WriteFile reports a failure, so callers only have to leave.
int WriteConfig(const PLcfg* sCfg, const char* szPLDir) {
    char szDst[256];
    JoinName(szDst, sizeof szDst, szPLDir, "PAGELOTD.CFG");
    std::uint8_t bytes[kPLcfgBytes];
    EncodeConfigRecord(sCfg, bytes);
    return WriteFile(szDst, bytes, kPLcfgBytes);
}

}  // namespace

void set_crt_mode(int mode) {
    vga::SetMode(static_cast<std::uint8_t>(mode));
}

void ExitInstall(int retVal, int bCUFlag) {
    set_crt_mode(vga::kModeText);
    if (bCUFlag) {
        RemoveAll();
        if (g_bOldDir) {
            RestoreRenames();
        }
    } else if (retVal == 0) {
        // The backups go only once the new installation is whole; after an Escape before the copy
        // those a run that did not finish left are kept for the next one.
        KeepEarlierConfig();
        RemoveRenames();
    }
    if (retVal == 3 && g_bNewTemp) {
        dos::RemoveDirectory("TEMP");  // made by this run in a directory that was there before
    }
    if (retVal == 3 && g_bNewDir && !g_bOldDir && g_lpPLDir != nullptr) {
        dos::RemoveDirectory("TEMP");
        dos::ChangeDirectory("\\");  // the root: every level made may go, none is current
        char szDir[256];
        std::snprintf(szDir, sizeof szDir, "%s", g_lpPLDir);
        const std::size_t length = std::strlen(szDir);
        if (length > 0 && szDir[length - 1] == '\\') {
            szDir[length - 1] = '\0';
        }
        RemoveMadeDirectories(szDir, g_bNewDir);
    }
    if (g_iCurrDrive != 0) {
        dos::SelectDrive(static_cast<std::uint8_t>(g_iCurrDrive - 1));
        dos::ChangeDirectory(g_szCurrDir);
    }
    std::fflush(stdout);
    std::exit(retVal);
}

namespace {

// What one run of the installer knows, from step to step.
struct tagInstallRun {
    int argc;
    char** argv;
    const char* lpTmpDir;     // the temporary directory (TEMP, else TMP)
    char szLoc[260];          // where the installer was started from, with a trailing backslash
    char szPLDir[256];        // the installation directory (g_lpPLDir points here)
    char szBaseDir[4];        // the boot drive's root, for a network user's AUTOEXEC.BAT
    std::uint8_t bInstallType;
    std::uint16_t wStatus;    // 200: the command line is not understood
    std::uint16_t bDirSet;    // the installation directory is settled
};

// How a step ends: the run goes on, or leaves with an exit status and, with bCleanUp, after removing
// what was installed and bringing back an earlier installation (ExitInstall).
struct tagStepEnd {
    bool bGoOn;
    int iStatus;
    int bCleanUp;
};
constexpr tagStepEnd kGoOn{true, 0, 0};
constexpr tagStepEnd Leave(int iStatus, int bCleanUp) {
    return {false, iStatus, bCleanUp};
}

// The graphics mode, and where the run started.
tagStepEnd NoteWhereTheRunStarted(tagInstallRun*) {
    dos::SetBreakHandler(OnBreak);
    set_crt_mode(vga::kModeGraphics);
    g_iCurrDrive = static_cast<std::int16_t>(dos::GetCurrentDrive() + 1);
    char current[64] = {};
    dos::GetCurrentDirectory(0, current);
    std::snprintf(g_szCurrDir, sizeof g_szCurrDir, "%c:\\%s", 'A' + g_iCurrDrive - 1, current);
    return kGoOn;
}

// The temporary directory, where the screen library keeps its saved screens.
tagStepEnd FindTheTemporaryDirectory(tagInstallRun* r) {
    r->lpTmpDir = std::getenv("TEMP");
    if (r->lpTmpDir == nullptr) {
        r->lpTmpDir = std::getenv("TMP");
    }
    if (r->lpTmpDir == nullptr || r->lpTmpDir[0] == '\0') {
        std::printf("%s", kTempText);
        WaitForKey();
        return Leave(3, 0);
    }

    HS("OPTION, DIRECTORY, SCREEN, %s", r->lpTmpDir);
    return kGoOn;
}

// Where the installer was started from, and its own files there.
tagStepEnd OpenTheOwnFiles(tagInstallRun* r) {
    char szCmd[100] = {};
    char szDrv[4] = {};
    char szDir[256] = {};
    std::snprintf(szCmd, sizeof szCmd, "%.79s", r->argc > 0 && r->argv[0] != nullptr ? r->argv[0] : "");
    for (char* p = szCmd; *p != '\0'; ++p) {
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    const char* lpRest = szCmd;
    if (szCmd[0] != '\0' && szCmd[1] == ':') {
        std::snprintf(szDrv, sizeof szDrv, "%.2s", szCmd);
        lpRest = szCmd + 2;
    }
    const char* lpSlash = std::strrchr(lpRest, '\\');
    if (lpSlash != nullptr) {
        std::snprintf(szDir, sizeof szDir, "%.*s", static_cast<int>(lpSlash - lpRest + 1), lpRest);
    }
    std::snprintf(r->szLoc, sizeof r->szLoc, "%s%s", szDrv, szDir);
    JoinName(g_IniFileName, sizeof g_IniFileName, r->szLoc, "INSTALL.MSG");
    char szLibrary[260];
    JoinName(szLibrary, sizeof szLibrary, r->szLoc, "INSTALL.LBR");
    dos::Handle hMsg = 0;
    dos::Handle hLib = 0;
    const std::uint16_t wMsgError = dos::Open(g_IniFileName, dos::kAccessRead, &hMsg);
    const std::uint16_t wLibError = wMsgError == dos::kOk ? dos::Open(szLibrary, dos::kAccessRead, &hLib) : 0;
    if (wMsgError != dos::kOk || wLibError != dos::kOk) {
        if (wMsgError == dos::kOk) {
            dos::Close(hMsg);
        }
        const std::uint16_t wError = wMsgError != dos::kOk ? wMsgError : wLibError;
        if (wError == dos::kTooManyOpenFiles) {
            std::printf("%s", kFilesText);
            WaitForKey();
        } else {
            std::printf(wMsgError != dos::kOk ? "\nINSTALL.MSG???" : "\nINSTALL.LBR???");
        }
        return Leave(3, 0);
    }
    dos::Close(hMsg);
    dos::Close(hLib);
    return kGoOn;
}

// The screens.
tagStepEnd LoadTheScreens(tagInstallRun* r) {
    HS("LIBRARY, DISK, %s%s/RC", r->szLoc, "INSTALL.LBR");
    if (HsRc != 0) {
        std::printf("\nINSTALL.LBR???");
        return Leave(3, 0);
    }
    return kGoOn;
}

// Keys typed ahead are not taken as answers.
tagStepEnd DropKeysTypedAhead(tagInstallRun*) {
    while (dos::CharacterWaiting()) {
        HS("BEEP");
        dos::ReadCharacter();
    }
    return kGoOn;
}

// The directory offered (PL on the drive of the temporary directory) and the installation type.
tagStepEnd ChooseTheInstallationType(tagInstallRun* r) {
    char szOption[4] = {};
    char szRemoteDrv[16] = " :\\";
    std::snprintf(r->szPLDir, sizeof r->szPLDir, " :\\PL");
    r->szPLDir[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r->lpTmpDir[0])));

    // The installation type.
    if (r->argc > 1) {
        std::snprintf(szOption, sizeof szOption, "%.3s", r->argv[1]);
        for (char* p = szOption; *p != '\0'; ++p) {
            *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        }
        if (!IsOptionMark(szOption[0]) || szOption[2] != '\0') {
            r->wStatus = 200;
        }
        if (szOption[1] == 'L') {
            const char* lpSetString = std::getenv("PL");
            char szPreset[256] = {};
            if (lpSetString != nullptr) {
                JoinName(szPreset, sizeof szPreset, lpSetString, "\\");  // empty when too long
            }
            if (szPreset[0] != '\0' && szPreset[1] != '\0') {
                std::memcpy(r->szPLDir, szPreset, sizeof r->szPLDir);
                r->bDirSet = 1;
                HS("OPEN,NETUSERR.AID");
                r->bInstallType = kInstNetUserPreset;
            } else {
                HS("OPEN,NETUSER.AID");
                r->bInstallType = kInstNetUser;
                r->szBaseDir[0] = static_cast<char>('A' + dos::GetBootDrive() - 1);
            }
        } else if (szOption[1] == 'N') {
            HS("OPEN,NETADMIN.AID");
            r->bInstallType = kInstNetAdmin;
            // The default drive: the first network drive where a file can be made.
            for (char letter = 'C'; letter <= 'P'; ++letter) {
                if (!IsNetworkDrive(static_cast<std::uint8_t>(letter - 'A'))) {
                    continue;
                }
                r->szPLDir[0] = letter;
                std::memset(szRemoteDrv, 0, sizeof szRemoteDrv);
                std::snprintf(szRemoteDrv, sizeof szRemoteDrv, "%c:\\", letter);
                dos::Handle probe = 0;
                if (dos::CreateUnique(szRemoteDrv, dos::kAttrNormal, &probe) == dos::kOk) {
                    dos::Close(probe);
                    dos::Delete(szRemoteDrv);
                    break;
                }
            }
        } else {
            r->wStatus = 200;
            HS("OPEN,SINGUSER.AID");
            r->bInstallType = kInstSingleUser;
        }
        if (r->argc > 2) {
            r->wStatus = 200;
        }
    } else {
        HS("OPEN,SINGUSER.AID");
        r->bInstallType = kInstSingleUser;
    }
    return kGoOn;
}

// The version, and a command line that is not understood.
tagStepEnd ShowTheVersion(tagInstallRun* r) {
    HS("DISPLAY,VERS_A=%s", kPagelotVersion);
    if (r->wStatus != 0) {
        KDXSTS_Message(InsFatal(200), "", KDXSTS_FMT_VERBATIM, 0, 0);
        return Leave(3, 0);
    }
    return kGoOn;
}

// Enough file handles for the installation.
tagStepEnd CheckTheFileHandles(tagInstallRun* r) {
    {
        dos::Handle handles[kHandlesNeeded];
        char szExe[260];
        JoinName(szExe, sizeof szExe, r->szLoc, "INSTALL.EXE");
        int n = 0;
        while (n < kHandlesNeeded && dos::Open(szExe, dos::kAccessRead, &handles[n]) == dos::kOk) {
            ++n;
        }
        for (int i = 0; i < n; ++i) {
            dos::Close(handles[i]);
        }
        if (n < kHandlesNeeded) {
            KDXSTS_Message(InsFatal(214), "", KDXSTS_FMT_NUM_NUM, kHandlesNeeded - n, 15 - n);
            return Leave(3, 0);
        }
    }
    return kGoOn;
}

// The first screen.
tagStepEnd ShowTheFirstScreen(tagInstallRun*) {
    HS("SCREEN, FIRST, ICO_CONTIN");
    HS("SCREEN,INPUT");
    if (std::strcmp(HsKey, "ESC") == 0) {
        return Leave(3, 0);
    }
    return kGoOn;
}

// The installation directory, asked until it is settled.
tagStepEnd AskForTheDirectory(tagInstallRun* r) {
    HS("OPEN,COVERMID.AID");
    if (!r->bDirSet) {
        HS("OPEN,DIRNAME.AID");
    }
    g_lpPLDir = r->szPLDir;
    while (!r->bDirSet) {
        HS("DISPLAY,DIRNAME=%s", r->szPLDir);
        HS("SCREEN,POSCURS,%d", static_cast<int>(std::strlen(r->szPLDir)) + 1);
        HS("EXIT,RET=V,ESC=A");
        HS("SCREEN,INPUT/RC");
        if (std::strcmp(HsKey, "ESC") == 0) {
            return Leave(3, 0);
        }
        HS("SCREEN,RECOVER,DIRNAME");
        std::snprintf(r->szPLDir, sizeof r->szPLDir, "%s", HsString);
        // The disk's own directory would lose its files to the backups and the clean-up.
        if (SameDirectory(r->szPLDir, r->szLoc)) {
            KDXSTS_Message(InsError(216), "", KDXSTS_FMT_VERBATIM, 0, 0);
            continue;
        }
        const int iSettled = CreateDirectory(r->szPLDir, r->bInstallType);
        if (iSettled == 3) {
            return Leave(3, 0);
        }
        if (iSettled == 0) {
            r->bDirSet = 1;
            HS("CLOSE");
        }
    }
    return kGoOn;
}

// A preset directory is made current here, so that TEMP, the earlier configuration and the clean-up after a failure are all about that directory and never about the one the run began in.
tagStepEnd SettleAPresetDirectory(tagInstallRun* r) {
    if (r->bInstallType == kInstNetUserPreset) {
        char szUserDir[256];
        std::snprintf(szUserDir, sizeof szUserDir, "%s", r->szPLDir);
        szUserDir[std::strlen(szUserDir) - 1] = '\0';
        if (szUserDir[0] != '\0' && szUserDir[1] == ':') {
            dos::SelectDrive(
                static_cast<std::uint8_t>(std::toupper(static_cast<unsigned char>(szUserDir[0])) - 'A'));
        }
        g_bOldDir = 1;
        if (dos::ChangeDirectory(szUserDir) != dos::kOk) {
            g_bOldDir = 0;
            const int iMade = MakeDirectories(szUserDir);
            if (iMade <= 0 || dos::ChangeDirectory(szUserDir) != dos::kOk) {
                RemoveMadeDirectories(szUserDir, iMade);
                KDXSTS_Message(InsError(205), "", KDXSTS_FMT_VERBATIM, 0, 0);
                return Leave(3, 0);
            }
            g_bNewDir = static_cast<std::uint8_t>(iMade);
        } else if (BackUpEarlierFiles() != 0) {
            return Leave(3, 0);
        }
    }
    return kGoOn;
}

// The files of the type.
tagStepEnd CopyTheFiles(tagInstallRun* r) {
    char szSrc[256];
    char szDst[256];
    const char* const* lpFiles = nullptr;
    std::size_t nFiles = 0;
    if (r->bInstallType == kInstSingleUser) {
        lpFiles = kSingleUserFiles;
        nFiles = sizeof kSingleUserFiles / sizeof kSingleUserFiles[0];
    } else if (r->bInstallType == kInstNetAdmin) {
        lpFiles = kNetAdminFiles;
        nFiles = sizeof kNetAdminFiles / sizeof kNetAdminFiles[0];
    }
    if (nFiles != 0) {
        HS("OPEN,COPYFILE.AID");
        for (std::size_t i = 0; i < nFiles; ++i) {
            JoinName(szSrc, sizeof szSrc, r->szLoc, lpFiles[i]);
            JoinName(szDst, sizeof szDst, r->szPLDir, lpFiles[i]);
            if (CopyFile(szDst, szSrc) == 3) {
                HS("CLOSE");
                return Leave(3, 1);
            }
        }
        HS("CLOSE");
    }
    return kGoOn;
}

// The viewer's work directory.
tagStepEnd MakeTheWorkDirectory(tagInstallRun*) {
    const std::uint16_t wTempError = dos::MakeDirectory("TEMP");
    g_bNewTemp = wTempError == dos::kOk ? 1 : 0;
    if (wTempError != dos::kOk && wTempError != dos::kAccessDenied) {
        KDXSTS_Message(InsError(205), "", KDXSTS_FMT_VERBATIM, 0, 0);
        return Leave(3, 1);
    }
    return kGoOn;
}

// The configuration, and what the type does afterwards.
tagStepEnd ConfigureTheType(tagInstallRun* r) {
    PLcfg sCfg;
    char szDst[256];
    char szSetInst[264];
    PrepareConfig(&sCfg, r->szPLDir);
    if (r->bInstallType == kInstSingleUser) {
        if (WriteConfig(&sCfg, r->szPLDir) != 0) {
            return Leave(3, 1);
        }
        if (RenameInstalled(r->szPLDir, "PAGELOTD.EX_", "PAGELOTD.EXE") != 0) {
            return Leave(3, 1);
        }
        g_iCurrDrive = 0;
    } else if (r->bInstallType == kInstNetUser || r->bInstallType == kInstNetUserPreset) {
        if (WriteConfig(&sCfg, r->szPLDir) != 0) {
            return Leave(3, 1);
        }
        char szBatch[300];
        std::snprintf(szBatch, sizeof szBatch, "%sNPAGELOT.EXE %%1", r->szLoc);
        JoinName(szDst, sizeof szDst, r->szPLDir, "PAGELOTD.BAT");
        if (WriteFile(szDst, szBatch, static_cast<std::uint16_t>(std::strlen(szBatch))) != 0) {
            return Leave(3, 1);
        }
        if (r->bInstallType == kInstNetUser) {
            std::snprintf(szSetInst, sizeof szSetInst, "SET PLT=%.*s",
                          static_cast<int>(std::strlen(r->szPLDir) - 1), r->szPLDir);
            HS("OPEN,NETUSER2.AID");
            HS("DISPLAY,SET_INST=%s", szSetInst);
            HS("SCREEN, FIRST, ICO_CONTIN");
            HS("SCREEN,INPUT/RC");
            const bool bRet = std::strcmp(HsKey, "RET") == 0;
            HS("CLOSE");
            if (g_bBreak) {
                return Leave(3, 1);
            }
            if (!bRet || AppendAutoexec(r->szBaseDir, szSetInst) == 3) {
                r->bInstallType = kInstNetUserNoAutoexec;
                KDXSTS_Message(InsError(215), "", KDXSTS_FMT_VERBATIM, 0, 0);
            }
            const int iEnv = PutGlobalEnv(szSetInst + 4);
            if (iEnv == 1) {
                r->bInstallType = kInstNetUserNoEnv;
            } else if (iEnv == 2) {
                r->bInstallType = kInstNetUserEnvFull;
            }
        }
        g_iCurrDrive = 0;
    } else if (r->bInstallType == kInstNetAdmin) {
        if (RenameInstalled(r->szPLDir, "PAGELOTD.EX_", "NPAGELOT.EXE") != 0 ||
            RenameInstalled(r->szPLDir, "INSTALL.OVR", "INSTALL.LBR") != 0) {
            return Leave(3, 1);
        }
    }
    return kGoOn;
}

// The final screen.
tagStepEnd ShowTheFinalScreen(tagInstallRun* r) {
    const char* lpFinal = "SINGUSR2.AID";
    switch (r->bInstallType) {
        case kInstNetUser:
            lpFinal = "NETUSER3.AID";
            break;
        case kInstNetAdmin:
            lpFinal = "NETADMN2.AID";
            break;
        case kInstNetUserNoAutoexec:
            lpFinal = "NETUSER4.AID";
            break;
        case kInstNetUserEnvFull:
            lpFinal = "NETUSER6.AID";
            break;
        case kInstNetUserNoEnv:
            lpFinal = "NETUSER5.AID";
            break;
        case kInstNetUserPreset:
            lpFinal = "NETUSER7.AID";
            break;
        default:
            break;
    }
    HS("OPEN,%s", lpFinal);
    r->szPLDir[std::strlen(r->szPLDir) - 1] = '\0';
    HS("DISPLAY,DIR_NAME=%s", r->szPLDir);
    HS("EXIT,RET=V,ESC=A");
    HS("SCREEN,INPUT/RC");
    HS("CLOSE");
    return Leave(0, 0);
}

// The steps of an installation, in their order.
tagStepEnd RunInstallation(tagInstallRun* r) {
    using Step = tagStepEnd (*)(tagInstallRun*);
    static constexpr Step kSteps[] = {
        NoteWhereTheRunStarted,
        FindTheTemporaryDirectory,
        OpenTheOwnFiles,
        LoadTheScreens,
        DropKeysTypedAhead,
        ChooseTheInstallationType,
        ShowTheVersion,
        CheckTheFileHandles,
        ShowTheFirstScreen,
        AskForTheDirectory,
        SettleAPresetDirectory,
        CopyTheFiles,
        MakeTheWorkDirectory,
        ConfigureTheType,
        ShowTheFinalScreen,
    };
    for (const Step step : kSteps) {
        const tagStepEnd end = step(r);
        if (!end.bGoOn) {
            return end;
        }
    }
    return Leave(0, 0);
}

}  // namespace

int DosMain(int argc, char** argv) {
    KDXSTS_SetProgram(KDXSTS_INSTALLER_PROGRAM);
    tagInstallRun run{};
    run.argc = argc;
    run.argv = argv;
    std::snprintf(run.szBaseDir, sizeof run.szBaseDir, " :\\");
    run.bInstallType = kInstSingleUser;
    // Every way out of the run goes through ExitInstall, which runs the clean-up the step asked for.
    const tagStepEnd end = RunInstallation(&run);
    ExitInstall(end.iStatus, end.bCleanUp);
}
