// The installer's file operations: settling the installation directory with the backup of an
// earlier installation, the copy with its progress bar, small files, the line added to AUTOEXEC.BAT
// and the clean-ups of the exit.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/heap.h"
#include "src/hsc/hsc.h"
#include "src/install/install.h"

// Works on bare file names in the current directory, so CreateDirectory has to make the
// installation directory current before the backup, delete and restore helpers mean anything. It
// moves an earlier installation's files aside under the names in kBackups; afterwards either
// RemoveRenames drops them or RemoveAll followed by RestoreRenames brings them back. Copying and
// small writes take full paths instead, report their own failures and return 3, leaving a partial
// file for the exit's clean-up. The two flags here carry the directory's state to ExitInstall,
// which decides from them whether to restore backups or remove the directory.
std::uint8_t g_bOldDir;
std::uint8_t g_bNewDir;

namespace {

// The product files, and the names an earlier installation's copy of each keeps while the new one is
// copied (none for the overlay). Tested, renamed, put back and deleted in this order.
struct ProductFile {
    const char* lpFile;
    const char* lpBackup;
};
const ProductFile kProductFiles[] = {
    {"INSTALL.EXE", "INSTALL.$01"},   {"INSTALL.MSG", "INSTALL.$02"},   {"INSTALL.LBR", "INSTALL.$03"},
    {"INSTALL.OVR", nullptr},         {"PAGELOTD.EX_", "PAGELOTD.$01"}, {"PAGELOTD.EXE", "PAGELOTD.$02"},
    {"NPAGELOT.EXE", "NPAGELOT.$01"}, {"PAGELOTD.MSG", "PAGELOTD.$04"}, {"PAGELOTD.LBR", "PAGELOTD.$03"},
    {"PAGELOTD.CFG", "PAGELOTD.$05"}, {"PAGELOTD.BAT", "PAGELOTD.$06"}, {"README.TXT", "README.$01"},
};

const char kConfigFile[] = "PAGELOTD.CFG";
const char kConfigBackup[] = "PAGELOTD.$05";

// Whether a file of that name is in the current directory.
bool FileThere(const char* lpFile) {
    std::uint8_t attributes = 0;
    return dos::GetAttributes(lpFile, &attributes) == dos::kOk;
}

constexpr std::uint16_t kCopyBufferBytes = 4096;
constexpr int kProgressCells = 55;
constexpr char kFullBlock = static_cast<char>(219);

void Report(KDXSTATUS code, int format = KDXSTS_FMT_VERBATIM, KDXPARAM param1 = 0, KDXPARAM param2 = 0) {
    KDXSTS_Message(code, "", format, param1, param2);
}

// Shows a question over the cover and answers whether Continue (RET) was chosen.
bool AskContinue(const char* lpScreen) {
    HS("OPEN,COVERICO.AID");
    HS("OPEN,%s", lpScreen);
    HS("SCREEN, FIRST, ICO_CONTIN");
    HS("SCREEN, INPUT");
    // The key is read before the two CLOSE commands, one for each OPEN, take the question and its
    // cover away.
    const bool bRet = std::strcmp(HsKey, "RET") == 0;
    HS("CLOSE");
    HS("CLOSE");
    return bRet;
}

void CutBackslash(char* lpPath) {
    const std::size_t length = std::strlen(lpPath);
    if (length > 0 && lpPath[length - 1] == '\\') {
        lpPath[length - 1] = '\0';
    }
}

// Ends a refused attempt for CreateDirectory: a code of 0 means that the user has already answered
// a question, so no message box follows. The trailing backslash is cut so that the input field
// shows the path without the one CreateDirectory added.
int AskAgain(char* lpFullPath, KDXSTATUS code) {
    if (code != 0) {
        Report(code);
    }
    CutBackslash(lpFullPath);
    return 1;
}

}  // namespace

bool IsNetworkDrive(std::uint8_t drive) {
    std::uint16_t info = 0;
    return dos::DriveDeviceInfo(static_cast<std::uint8_t>(drive + 1), &info) == dos::kOk &&
           (info & dos::kDevInfoDriveRemote) != 0;
}

namespace {

int SettleDirectory(char* lpFullPath, std::uint8_t bUserType);

}  // namespace

// A directory that is asked again comes back as it was typed: the backslash that is appended to
// settle it is cut again, and a backslash the user typed is kept.
int CreateDirectory(char* lpFullPath, std::uint8_t bUserType) {
    const std::size_t typed = std::strlen(lpFullPath);
    const bool bTypedBackslash = typed > 0 && lpFullPath[typed - 1] == '\\';
    const int iResult = SettleDirectory(lpFullPath, bUserType);
    const std::size_t length = std::strlen(lpFullPath);
    if (iResult != 0 && bTypedBackslash && length + 1 < 256 &&
        (length == 0 || lpFullPath[length - 1] != '\\')) {
        lpFullPath[length] = '\\';
        lpFullPath[length + 1] = '\0';
    }
    return iResult;
}

namespace {

int SettleDirectory(char* lpFullPath, std::uint8_t bUserType) {
    if (lpFullPath[0] == '\0') {
        Report(InsError(204));
        return 1;
    }
    std::size_t length = std::strlen(lpFullPath);
    if (lpFullPath[length - 1] != '\\') {
        if (length + 1 >= 256) {
            return AskAgain(lpFullPath, InsError(205));
        }
        lpFullPath[length++] = '\\';
        lpFullPath[length] = '\0';
    }

    // Drive and directory.
    if (length < 2 || lpFullPath[1] != ':' || !std::isalpha(static_cast<unsigned char>(lpFullPath[0]))) {
        return AskAgain(lpFullPath, InsError(201));
    }
    const char* lpDir = lpFullPath + 2;
    if (lpDir[0] == '\0' || std::strcmp(lpDir, "\\") == 0) {
        return AskAgain(lpFullPath, InsError(202));
    }
    if (lpDir[0] != '\\') {
        return AskAgain(lpFullPath, InsError(213));
    }

    // A drive typed in lower case is the same drive.
    lpFullPath[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(lpFullPath[0])));
    const std::uint8_t drive = static_cast<std::uint8_t>(lpFullPath[0] - 'A');
    dos::SelectDrive(drive);
    if (dos::GetCurrentDrive() != drive) {
        return AskAgain(lpFullPath, InsError(203));
    }

    if (bUserType == kInstNetAdmin) {
        if (!IsNetworkDrive(drive)) {
            if (!AskContinue("NNETWORK.AID")) {
                return AskAgain(lpFullPath, 0);
            }
        }
    }

    char szDir[256];
    std::snprintf(szDir, sizeof szDir, "%s", lpFullPath);
    CutBackslash(szDir);
    g_bOldDir = dos::ChangeDirectory(szDir) == dos::kOk ? 1 : 0;
    g_bNewDir = 0;

    if (!g_bOldDir) {
        const int iMade = MakeDirectories(szDir);
        if (iMade <= 0 || dos::ChangeDirectory(szDir) != dos::kOk) {
            RemoveMadeDirectories(szDir, iMade);
            return AskAgain(lpFullPath, InsError(205));
        }
        g_bNewDir = static_cast<std::uint8_t>(iMade);
        return 0;
    }

    std::uint8_t HasPLFiles = 0;
    for (const ProductFile& f : kProductFiles) {
        if (EraseNotOK(f.lpFile, &HasPLFiles)) {
            return AskAgain(lpFullPath, InsError(212));
        }
    }
    // Backups left by a run that did not finish are an earlier installation too.
    for (const ProductFile& b : kProductFiles) {
        if (b.lpBackup == nullptr) {
            continue;
        }
        HasPLFiles = static_cast<std::uint8_t>(HasPLFiles | (FileThere(b.lpBackup) ? 1 : 0));
    }
    if (!HasPLFiles) {
        return 0;
    }
    if (!AskContinue("DIRFOUND.AID")) {
        return AskAgain(lpFullPath, 0);
    }
    return BackUpEarlierFiles() == 0 ? 0 : 3;
}

}  // namespace

int BackUpEarlierFiles() {
    for (const ProductFile& b : kProductFiles) {
        if (b.lpBackup == nullptr) {
            continue;
        }
        if (!FileThere(b.lpFile)) {
            continue;
        }
        // A backup that is there already was made by a run that did not finish: it holds the
        // earlier installation's file, and what has the file's name now is that run's copy, which
        // gives way to this run's.
        if (FileThere(b.lpBackup)) {
            if (dos::Delete(b.lpFile) != dos::kOk) {
                Report(InsError(212));
                RestoreRenames();
                return 3;
            }
            continue;
        }
        if (dos::Rename(b.lpFile, b.lpBackup) != dos::kOk) {
            Report(InsFatal(208), KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(b.lpBackup));
            RestoreRenames();
            return 3;
        }
    }
    return 0;
}

int MakeDirectories(const char* lpDir) {
    // From the first level below the root ("C:\" is three characters) down to the directory itself.
    char szLevel[256];
    const std::size_t length = std::strlen(lpDir);
    if (length >= sizeof szLevel || length < 4) {
        return -1;
    }
    int iMade = 0;
    for (std::size_t end = 4; end <= length; ++end) {
        if (end < length && lpDir[end] != '\\') {
            continue;
        }
        std::memcpy(szLevel, lpDir, end);
        szLevel[end] = '\0';
        std::uint8_t attributes = 0;
        if (dos::GetAttributes(szLevel, &attributes) == dos::kOk && (attributes & dos::kAttrDirectory) != 0) {
            continue;
        }
        if (dos::MakeDirectory(szLevel) != dos::kOk) {
            RemoveMadeDirectories(szLevel, iMade + 1);  // szLevel itself is not there: no harm
            return -1;
        }
        ++iMade;
    }
    return iMade;
}

void RemoveMadeDirectories(const char* lpDir, int iLevels) {
    char szLevel[256];
    std::snprintf(szLevel, sizeof szLevel, "%s", lpDir);
    for (int i = 0; i < iLevels; ++i) {
        dos::RemoveDirectory(szLevel);
        char* lpSlash = std::strrchr(szLevel, '\\');
        if (lpSlash == nullptr || lpSlash - szLevel < 3) {
            return;
        }
        *lpSlash = '\0';
    }
}

// Tries the file by opening it for writing, which changes nothing in it. Access denied, as for a
// read-only file, gives 1 and leaves *HasPLFiles alone; other errors, such as a file not found,
// count as no obstacle.
int EraseNotOK(const char* lpFile, std::uint8_t* HasPLFiles) {
    dos::Handle handle = 0;
    const std::uint16_t error = dos::Open(lpFile, dos::kAccessReadWrite | dos::kShareDenyWrite, &handle);
    if (error == dos::kOk) {
        *HasPLFiles = 1;
        dos::Close(handle);
        return 0;
    }
    return error == dos::kAccessDenied ? 1 : 0;
}

// Returns 3 on a failure or when the user stops the copy, and 0 once the source has been read to
// its end. A partial destination is not deleted here: DosMain answers 3 with ExitInstall(3, 1),
// whose RemoveAll covers the copied names.
int CopyFile(const char* lpDest, const char* lpSrc) {
    // The name shown: the source's name and extension, ".EX_" shown as ".EXE".
    const char* lpName = std::strrchr(lpSrc, '\\');
    lpName = lpName != nullptr ? lpName + 1 : lpSrc;
    // Thirteen bytes hold an 8.3 name: eight characters, the dot, three more and the terminator.
    char szName[13] = {};
    std::snprintf(szName, sizeof szName, "%s", lpName);
    char* lpExt = std::strrchr(szName, '.');
    if (lpExt != nullptr && std::strcmp(lpExt, ".EX_") == 0) {
        std::strcpy(lpExt, ".EXE");
    }
    HS("DISPLAY,FILE_NAME=%s", szName);
    HS("DISPLAY,SHOW_PROGR=");

    char* lpBuffer = static_cast<char*>(dos::FarAlloc(kCopyBufferBytes));
    if (lpBuffer == nullptr) {
        Report(InsFatal(206));
        return 3;
    }
    dos::Handle hSrc = 0;
    if (dos::Open(lpSrc, dos::kAccessRead, &hSrc) != dos::kOk) {
        dos::FarFree(lpBuffer);
        Report(InsFatal(207), KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(lpSrc));
        return 3;
    }
    dos::Handle hDest = 0;
    if (dos::Create(lpDest, dos::kAttrNormal, &hDest) != dos::kOk) {
        dos::Close(hSrc);
        dos::FarFree(lpBuffer);
        Report(InsFatal(208), KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(lpDest));
        return 3;
    }

    std::uint32_t dwFileSize = 0;
    // Seeking to the end yields the size for the progress bar; without the seek back to the start
    // the first read would find the end of the file at once.
    dos::Seek(hSrc, 0, dos::kSeekEnd, &dwFileSize);
    std::uint32_t dwStart = 0;
    dos::Seek(hSrc, 0, dos::kSeekSet, &dwStart);
    std::uint32_t dwBytesWritten = 0;
    char szDisplayString[kProgressCells + 1] = {};
    int iCells = 0;
    HS("MOUSE,YES");

    int result = 0;
    for (;;) {
        HS("SCREEN,INPUT/PARALLEL");
        // Any HsKey other than "*N*" counts as a key pressed during the copy and brings up the
        // question. Only ESC there stops the copy; every other answer goes on with the next block.
        if (std::strcmp(HsKey, "*N*") != 0) {
            HS("OPEN,COVERICO.AID");
            HS("OPEN,EXITYN.AID");
            HS("SCREEN, FIRST, ICO_CONTIN");
            HS("SCREEN,INPUT/RC");
            const bool bStop = std::strcmp(HsKey, "ESC") == 0;
            HS("CLOSE");
            HS("CLOSE");
            if (bStop) {
                result = 3;
                break;
            }
            HS("SCREEN,INPUT/PARALLEL");
        }
        std::uint16_t wRead = 0;
        if (dos::Read(hSrc, lpBuffer, kCopyBufferBytes, &wRead) != dos::kOk) {
            Report(InsFatal(209));
            result = 3;
            break;
        }
        if (wRead == 0) {
            break;
        }
        // A disk that fills up takes fewer bytes than asked without an error: that too is a failed
        // write, or a cut-short file would count as copied.
        std::uint16_t wWritten = 0;
        if (dos::Write(hDest, lpBuffer, wRead, &wWritten) != dos::kOk || wWritten != wRead) {
            Report(InsFatal(210));
            result = 3;
            break;
        }
        dwBytesWritten += wWritten;
        // For a file of 10000 bytes the first block gives 4096 * 55 / 10000 + 1 = 23 cells, the
        // second 46, and the last 56, which is capped to 55. The test for a size of 0 keeps the
        // division valid.
        std::uint32_t cells =
            dwFileSize != 0 ? dwBytesWritten * kProgressCells / dwFileSize + 1 : kProgressCells;
        if (cells > kProgressCells) {
            cells = kProgressCells;
        }
        // Cells are only ever added, and the array is zero-filled with one byte beyond the 55
        // cells, so the string stays terminated.
        while (iCells < static_cast<int>(cells)) {
            szDisplayString[iCells++] = kFullBlock;
        }
        HS("DISPLAY,SHOW_PROGR=%s", szDisplayString);
    }

    // A finished, failed or stopped copy comes through here alike, so the buffer and both handles
    // are released in each case. The date and time need the handles and are therefore copied
    // before the files are closed.
    dos::FarFree(lpBuffer);
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    if (dos::GetFileDateTime(hSrc, &date, &time) == dos::kOk) {
        dos::SetFileDateTime(hDest, date, time);
    }
    dos::Close(hDest);
    dos::Close(hSrc);
    return result;
}

int WriteFile(const char* lpDest, const void* lpBuffer, std::uint16_t wFileSize) {
    dos::Handle handle = 0;
    if (dos::Create(lpDest, dos::kAttrNormal, &handle) != dos::kOk) {
        Report(InsFatal(208), KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(lpDest));
        return 3;
    }
    std::uint16_t written = 0;
    const std::uint16_t error = dos::Write(handle, lpBuffer, wFileSize, &written);
    // Closed before the result is judged, so that a failed write does not keep the handle. A short
    // write counts as failure even when DOS reports no error.
    dos::Close(handle);
    if (error != dos::kOk || written != wFileSize) {
        Report(InsFatal(210));
        return 3;
    }
    return 0;
}

int AppendAutoexec(const char* lpDir, const char* lpSysInst) {
    char szFileName[80];
    dos::Handle handle = 0;
    bool bOpen = false;
    if (lpDir != nullptr) {
        std::snprintf(szFileName, sizeof szFileName, "%sAUTOEXEC.BAT", lpDir);
        bOpen = dos::Open(szFileName, dos::kAccessReadWrite, &handle) == dos::kOk;
    }
    // The open does not create a file, so AUTOEXEC.BAT must exist. A null lpDir or a failed first
    // try falls back to drive C, and this name is also the one the loop below changes.
    if (!bOpen) {
        std::strcpy(szFileName, "C:\\AUTOEXEC.BAT");
        bOpen = dos::Open(szFileName, dos::kAccessReadWrite, &handle) == dos::kOk;
    }
    while (!bOpen) {
        HS("OPEN,BOOTDISK.AID");
        HS("SCREEN, FIRST, DRIVE_NAME");
        HS("EXIT,RET=V,ESC=A");
        HS("SCREEN,INPUT/RC");
        const bool bRet = std::strcmp(HsKey, "RET") == 0;
        HS("SCREEN,RECOVER,DRIVE_NAME");
        if (HsString[0] != '\0') {
            // Only the drive letter is replaced: typing "a" turns C:\AUTOEXEC.BAT into
            // A:\AUTOEXEC.BAT. An empty field tries the same drive again.
            szFileName[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(HsString[0])));
        }
        HS("CLOSE");
        if (!bRet) {
            return 3;
        }
        bOpen = dos::Open(szFileName, dos::kAccessReadWrite, &handle) == dos::kOk;
        if (!bOpen) {
            Report(InsError(211));
        }
    }

    // Read as a text file: the end-of-file mark (Ctrl+Z) ends it, and the new line goes over the mark.
    char cLastChar = '\0';
    std::uint32_t dwEnd = 0;
    for (;;) {
        char chunk[512];
        std::uint16_t got = 0;
        if (dos::Read(handle, chunk, sizeof chunk, &got) != dos::kOk) {
            dos::Close(handle);
            return 3;
        }
        if (got == 0) {
            break;
        }
        bool bMark = false;
        for (std::uint16_t i = 0; i < got; ++i) {
            if (chunk[i] == '\x1A') {
                bMark = true;
                break;
            }
            // A CR LF pair reads as one line feed, so the last character is the pair's LF.
            cLastChar = chunk[i];
            ++dwEnd;
        }
        if (bMark) {
            break;
        }
    }
    std::uint32_t dwAt = 0;
    // dwEnd counts the bytes before the mark, so it is also the mark's offset. A file holding "A",
    // CR, LF and Ctrl+Z gives 3, and the new line starts on the mark.
    if (dos::Seek(handle, static_cast<std::int32_t>(dwEnd), dos::kSeekSet, &dwAt) != dos::kOk) {
        dos::Close(handle);
        return 3;
    }

    const std::size_t length = std::strlen(lpSysInst);
    std::uint16_t written = 0;
    std::uint16_t done = 0;
    bool bFailed = false;
    // A last line without a line feed is ended first, or the new command would be joined to it. An
    // empty file needs no such break.
    if (dwEnd > 0 && cLastChar != '\n') {
        bFailed = dos::Write(handle, "\r\n", 2, &done) != dos::kOk || done != 2;
    }
    if (!bFailed) {
        bFailed = dos::Write(handle, lpSysInst, static_cast<std::uint16_t>(length), &written) != dos::kOk ||
                  written != length;
    }
    if (!bFailed) {
        bFailed = dos::Write(handle, "\r\n", 2, &done) != dos::kOk || done != 2;
    }
    // Whatever followed the mark is not part of the file for DOS; it must not become commands now.
    // After a failed write the file is cut back to what it held, so that no half line stays.
    if (bFailed) {
        dos::Seek(handle, static_cast<std::int32_t>(dwEnd), dos::kSeekSet, &dwAt);
    }
    // A DOS write of zero bytes sets the file's end at the current position: behind the new line
    // after success, at dwEnd after the seek back.
    dos::Write(handle, "", 0, &done);
    dos::Close(handle);
    return !bFailed && written == length ? 0 : 3;
}

void RemoveAll() {
    for (const ProductFile& f : kProductFiles) {
        dos::Delete(f.lpFile);
    }
}

void RemoveRenames() {
    for (const ProductFile& b : kProductFiles) {
        if (b.lpBackup == nullptr) {
            continue;
        }
        dos::Delete(b.lpBackup);
    }
}

int RestoreRenames() {
    int result = 0;
    for (const ProductFile& b : kProductFiles) {
        if (b.lpBackup == nullptr) {
            continue;
        }
        if (FileThere(b.lpBackup) && dos::Rename(b.lpBackup, b.lpFile) != dos::kOk) {
            result = 3;  // it stays under its backup name, for the next run to bring back
        }
    }
    return result;
}

void KeepEarlierConfig() {
    if (!FileThere(kConfigFile) && FileThere(kConfigBackup)) {
        dos::Rename(kConfigBackup, kConfigFile);
    }
}
