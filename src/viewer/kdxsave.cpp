// Save As: a byte-for-byte copy of the open document under a new name, with its progress and a key
// to stop it, and the menu command that then shows the copy.
//
// The copy is written to a new file of the destination's folder and takes the destination's name
// only when it is complete, so that a failed or stopped copy never leaves part of a file behind, and
// never costs the file it was to replace.
#include <strings.h>
#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "src/hsc/hsc.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxdlg.h"
#include "src/viewer/kdxfdlg.h"
#include "src/viewer/kdxview.h"
#include "src/viewer/viewer.h"

namespace {

constexpr KDXSTATUS kStsNoScreen = KDXSTS_Code(0x33, KDXSTS_ERROR, 77);  // the progress screen did not open
constexpr KDXSTATUS kStsSeek = KDXSTS_Code(0x33, KDXSTS_ERROR, 36);  // the source position
constexpr KDXSTATUS kStsRead = KDXSTS_Code(0x33, KDXSTS_ERROR, 35);  // the source cannot be read
constexpr KDXSTATUS kStsCreate = KDXSTS_Code(0x33, KDXSTS_ERROR, 115);  // the destination cannot be made
constexpr KDXSTATUS kStsWrite = KDXSTS_Code(0x33, KDXSTS_ERROR, 196);  // the destination cannot be written
constexpr char kScreen[] = "SAVE_AS.AID";
constexpr const char* kSavedScreen = kScreenImage1;
constexpr std::uint16_t kBlockBytes = 2048;
constexpr int kBarCells = 29;

const char* NamePart(const char* path) {
    const char* slash = std::strrchr(path, '\\');
    return slash != nullptr ? slash + 1 : path;
}

// The bar grows to the cells of the percentage; it is drawn only when it gets longer.
void ShowCopyProgress(int iPercent, int* lpShown) {
    const int cells = iPercent * kBarCells / 100;
    if (cells > *lpShown) {
        char bar[kBarCells + 1];
        std::memset(bar, 0xDB, static_cast<std::size_t>(cells));
        bar[cells] = '\0';
        HS("DISPLAY,PAGE_COMPL=%s", bar);
        *lpShown = cells;
    }
}

}  // namespace

std::int16_t SaveDocumentAs(const char* szDest, tagKdxDocument* lpDoc, const char* szSource) {
    g_bSaveDriveError = 0;
    HS("USE,%s/RC", kScreen);
    if (HsRc != 0) {
        KDXSTS_Message(kStsNoScreen, "", KDXSTS_FMT_TEXT_NUM, reinterpret_cast<KDXPARAM>(kScreen), HsRc);
        return 0;
    }
    const dos::Handle hSource = lpDoc->file.hFile;
    std::uint32_t dwKept = 0;
    std::uint32_t dwLength = 0;
    std::uint32_t dwAt = 0;
    if (dos::Seek(hSource, 0, dos::kSeekCurrent, &dwKept) != dos::kOk ||
        dos::Seek(hSource, 0, dos::kSeekSet, &dwAt) != dos::kOk) {
        KDXSTS_Message(kStsSeek, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szSource), 0);
        return 0;
    }
    if (dos::Seek(hSource, 0, dos::kSeekEnd, &dwLength) != dos::kOk ||
        dos::Seek(hSource, 0, dos::kSeekSet, &dwAt) != dos::kOk) {
        return 0;
    }

    // The new file in the destination's folder.
    char szWork[kPathBytes + 16];
    const char* lpName = NamePart(szDest);
    std::snprintf(szWork, sizeof szWork, "%.*s", static_cast<int>(lpName - szDest), szDest);
    dos::Handle hDest = 0;
    if (std::strlen(szDest) >= static_cast<std::size_t>(kPathBytes) ||
        dos::CreateUnique(szWork, dos::kAttrNormal, &hDest) != dos::kOk) {
        if (!g_bSaveDriveError) {
            KDXSTS_Message(kStsCreate, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szDest), 0);
        }
        dos::Seek(hSource, static_cast<std::int32_t>(dwKept), dos::kSeekSet, &dwAt);
        return 0;
    }
    HS("DISPLAY,%s=%s", "SRC_NAME", NamePart(szSource));
    HS("DISPLAY,%s=%s", "DST_NAME", lpName);
    int iShown = 0;

    static char s_aBlock[kBlockBytes];
    std::uint32_t dwTotal = 0;
    std::uint16_t wRead = 0;
    bool bCancelled = false;
    bool bFailed = false;
    do {
        HS("SCREEN,INPUT/PARALLEL");
        if (std::strcmp(HsKey, "*N*") != 0) {
            bCancelled = true;
            break;
        }
        if (dos::Read(hSource, s_aBlock, kBlockBytes, &wRead) != dos::kOk) {
            KDXSTS_Message(kStsRead, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szSource), 0);
            bFailed = true;
            break;
        }
        std::uint16_t wWritten = 0;
        const std::uint16_t rc = wRead != 0 ? dos::Write(hDest, s_aBlock, wRead, &wWritten) : 0;
        if (g_bSaveDriveError) {
            bFailed = true;
            break;
        }
        if (rc != dos::kOk || wWritten != wRead) {
            KDXSTS_Message(kStsWrite, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szDest), 0);
            bFailed = true;
            break;
        }
        dwTotal += wWritten;
        const int iPercent =
            dwLength != 0 ? static_cast<int>(static_cast<double>(dwTotal) / dwLength * 100.0) : 100;
        ShowCopyProgress(iPercent, &iShown);
        HS("DISPLAY,%s=%d", "PERCENT", iPercent);
    } while (wRead != 0);

    bool bDone = !bCancelled && !bFailed;
    if (dos::Close(hDest) != dos::kOk && bDone) {
        KDXSTS_Message(kStsWrite, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szDest), 0);
        bDone = false;
    }
    if (bDone) {
        // The complete copy takes the destination's place in one step: the file it replaces is
        // never deleted first, and keeps its own (long) host name.
        if (dos::ReplaceFile(szWork, szDest) != dos::kOk) {
            KDXSTS_Message(kStsWrite, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szDest), 0);
            bDone = false;
        }
    }
    if (!bDone) {
        dos::Delete(szWork);
    }
    if (dos::Seek(hSource, static_cast<std::int32_t>(dwKept), dos::kSeekSet, &dwAt) != dos::kOk) {
        KDXSTS_Message(kStsSeek, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szSource), 0);
        return 0;
    }
    return bDone ? 1 : 0;
}

std::int16_t CmdSaveAs() {
    if (!g_bViewActive) {
        return 0;
    }
    SaveViewScreen(kSavedScreen);
    char szPath[264];
    std::int16_t iResult = 0;
    if (FileDialog(szPath, "   Save As   ", kFdSaveAs) && strcasecmp(szPath, g_lpDocPath) != 0) {
        HS("USE,%s/RC", "BKGROUND.AID");
        g_iCommand = kCmdSaveAsCopy;
        iResult = SaveDocumentAs(szPath, &g_lpView->doc, g_lpDocPath);
        g_iCommand = kCmdSaveAs;
        if (g_bSaveDriveError) {
            g_lpLastDir[0] = ' ';
            g_bSaveDriveError = 0;
        }
    }
    if (iResult == 1) {
        DeleteTempFile(g_lpTempDir, ScreenImageName(kSavedScreen));
        if (CmdClose() == 1) {
            std::snprintf(g_lpDocPath, kPathBytes, "%.*s", kPathBytes - 1, szPath);
            if (RunViewWindow() == 0) {
                ShowBackground();
            }
        }
    } else {
        PutBackViewScreen(kSavedScreen);
        HandViewKey(" ");
    }
    return iResult;
}
