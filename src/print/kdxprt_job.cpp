// The print job: a range of pages in copies to a port or a file, with the progress dialog. Each page
// is loaded, placed on a letter-size sheet, turned for the raster printers when it is marked for
// landscape printing, and its rows go out unscaled through the page walk in printer mode or scaled
// to the printable area; the page that was on the screen is loaded again at the end.
//
// A print file is written to a new file of its folder and takes its own name only when the job is
// complete, so that a job that fails or is stopped never leaves part of a file under that name, and
// never costs the file it was to replace.
#include <cctype>
#include <cstdio>
#include <cstring>

#include "src/display/kdxdisp.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/hsc/hsc.h"
#include "src/print/kdxprt.h"
#include "src/status/kdxsts.h"

namespace {

// A print file's path, and that of its work file (its folder and a generated name).
constexpr std::size_t kWorkPathBytes = 280;

// The text goes through "%s" so that a percent sign in a command is not taken as a format. In
// batch mode nothing reaches the screen library.
void Screen(const char* szCommand) {
    if (!KDXPRT_IsBatch()) {
        HS("%s", szCommand);
    }
}

template <typename... Args>
void ScreenF(const char* szFormat, Args... args) {
    if (!KDXPRT_IsBatch()) {
        HS(szFormat, args...);
    }
}

// The name part of a path (after the last ':' and the last '\'), upper-cased.
void NamePart(const char* szPath, char* szOut, std::size_t size) {
    const char* p = szPath;
    for (const char* q = szPath; *q != '\0'; ++q) {
        if (*q == ':' || *q == '\\') {
            p = q + 1;
        }
    }
    std::size_t i = 0;
    for (; p[i] != '\0' && i + 1 < size; ++i) {
        // The cast matters because toupper is undefined for negative values, which accented
        // characters can have in a plain char.
        szOut[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[i])));
    }
    szOut[i] = '\0';
}

void Upper(const char* szIn, char* szOut, std::size_t size) {
    std::size_t i = 0;
    for (; szIn[i] != '\0' && i + 1 < size; ++i) {
        szOut[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(szIn[i])));
    }
    szOut[i] = '\0';
}

// The work file of a print file: a new file of the destination's folder, its name into szWork.
bool CreateWorkFile(const char* szDest, char* szWork, std::size_t size, dos::Handle* lpOut) {
    const char* lpName = szDest;
    for (const char* q = szDest; *q != '\0'; ++q) {
        if (*q == ':' || *q == '\\') {
            lpName = q + 1;
        }
    }
    const auto wFolder = static_cast<std::size_t>(lpName - szDest);
    if (wFolder + 14 > size) {
        szWork[0] = '\0';
        return false;
    }
    std::memcpy(szWork, szDest, wFolder);
    szWork[wFolder] = '\0';
    if (dos::CreateUnique(szWork, dos::kAttrNormal, lpOut) != dos::kOk) {
        szWork[0] = '\0';
        return false;
    }
    return true;
}

// An empty string counts as sent without touching the port. This lets the job send every table
// string without asking whether the printer type has one.
std::uint16_t SendString(const char* lpText, std::uint16_t wLength) {
    std::uint16_t wWritten = 0;
    if (wLength == 0) {
        return KDXPRT_SENT;
    }
    return KDXPRT_SendBytes(lpText, wLength, &wWritten);
}

// The output of a job. A device is written as it is opened; a print file, old or new, through its
// work file, which takes the file's name only when the job is complete.
struct JobOutput {
    dos::Handle hOut = 0;
    bool bOpened = false;
    bool bDevice = false;
    const char* szDest = nullptr;
    char szWork[kWorkPathBytes] = "";  // the work file, empty for a device
    char szUpper[264] = "";            // the destination upper-cased, as the messages name it
};

// The open of an old file, denied to others, tells that nobody else has it in hand.
void OpenOutput(const char* szDest, JobOutput* lpOut) {
    lpOut->szDest = szDest;
    lpOut->bOpened = dos::Open(szDest, dos::kAccessWrite | dos::kShareDenyAll, &lpOut->hOut) == 0;
    std::uint16_t wInfo = 0;
    lpOut->bDevice = lpOut->bOpened && dos::GetDeviceInfo(lpOut->hOut, &wInfo) == 0 &&
                     (wInfo & dos::kDevInfoCharDevice) != 0;
    if (lpOut->bOpened && !lpOut->bDevice) {
        dos::Close(lpOut->hOut);
        lpOut->bOpened = CreateWorkFile(szDest, lpOut->szWork, sizeof lpOut->szWork, &lpOut->hOut);
    } else if (!lpOut->bOpened && dos::ExtendedError() == dos::kFileNotFound) {
        lpOut->bOpened = CreateWorkFile(szDest, lpOut->szWork, sizeof lpOut->szWork, &lpOut->hOut);
    }
    Upper(szDest, lpOut->szUpper, sizeof lpOut->szUpper);
}

// Every way out of a job ends here. The complete job (bKeep) gives its work file the print file's
// name in one step, so that an old file of that name is never deleted first; anything less leaves
// no file of the job. False when the bytes of a print file did not all reach it.
bool CloseOutput(JobOutput* lpOut, bool bKeep) {
    bool bComplete = true;
    if (lpOut->bOpened && dos::Close(lpOut->hOut) != dos::kOk && lpOut->szWork[0] != '\0') {
        bComplete = false;  // the file's last bytes did not reach the disk
    }
    lpOut->bOpened = false;
    if (bKeep && bComplete && lpOut->szWork[0] != '\0') {
        if (dos::ReplaceFile(lpOut->szWork, lpOut->szDest) == dos::kOk) {
            lpOut->szWork[0] = '\0';
        } else {
            bComplete = false;
        }
    }
    if (lpOut->szWork[0] != '\0') {
        dos::Delete(lpOut->szWork);
        lpOut->szWork[0] = '\0';
    }
    return bComplete;
}

void ResetJob() {
    tagKdxPrintJob& job = g_kdxPrintJob;
    job.wPort = 0;
    job.bLastStatus = 0;
    job.bWriteFailed = 0;
    job.wBarShown = 0;
    job.bEscapePending = 0;
    job.bStopped = 0;
    job.lpFirstBuffer = nullptr;
    job.lpSecondBuffer = nullptr;
}

// The parallel port a destination names (PRN is LPT1), or 0.
std::uint16_t PortOfDestination(const char* szUpper) {
    char szHead[6] = {};
    for (int i = 0; i < 5 && szUpper[i] != '\0'; ++i) {
        szHead[i] = szUpper[i];
    }
    if (std::strcmp(szHead, "PRN") == 0 || std::strcmp(szHead, "LPT1") == 0) {
        return 1;
    }
    if (std::strcmp(szHead, "LPT2") == 0) {
        return 2;
    }
    return std::strcmp(szHead, "LPT3") == 0 ? 3 : 0;
}

// A destination that did not open, or a printer that answers time-out or paper out while selected,
// is not started on: reported, false.
bool ReadyToStart(const JobOutput& out) {
    const std::uint8_t bStatus = KDXPRT_PortStatus();
    constexpr std::uint8_t kNoPaper = dos::kPrinterPaperOut | dos::kPrinterSelected;
    if (bStatus == dos::kPrinterTimeOut) {
        KDXSTS_Message(KDXPRT_STS_TIMEOUT, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(out.szUpper), 0);
    } else if (bStatus == kNoPaper) {
        KDXSTS_Message(KDXPRT_STS_NOPAPER, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(out.szUpper), 0);
    } else if (!out.bOpened) {
        KDXSTS_Message(KDXPRT_STS_NOOPEN, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(out.szDest), 0);
    } else {
        return true;
    }
    return false;
}

// The printer of the mode, its port ready and its initialisation string sent; null when the job
// does not start, its output closed and *lpResult the job's result.
const tagKdxPrinter* StartJob(JobOutput* lpOut, std::uint16_t wMode, std::uint16_t* lpResult) {
    if (!ReadyToStart(*lpOut)) {
        CloseOutput(lpOut, false);
        *lpResult = KDXPRT_NOTSTARTED;
        return nullptr;
    }
    if (lpOut->bDevice) {
        // Raw mode: the printer gets every byte as it is.
        dos::SetDeviceInfo(lpOut->hOut,
                           dos::kDevInfoCharDevice | dos::kDevInfoNotAtEnd | dos::kDevInfoRawMode);
    }
    const tagKdxPrinter* lpPrinter = KDXPRT_Printer(wMode);
    if (lpPrinter == nullptr) {
        CloseOutput(lpOut, false);
        KDXSTS_Message(KDXPRT_STS_NOOPEN, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(lpOut->szDest), 0);
        *lpResult = KDXPRT_NOTSTARTED;
        return nullptr;
    }
    *lpResult = SendString(lpPrinter->lpInit, lpPrinter->wInitLen);
    if ((*lpResult & 1) != 0) {
        CloseOutput(lpOut, false);
        return nullptr;
    }
    return lpPrinter;
}

// Pages printed in copies: without collation each page wCopies times (the page copies), with it
// (bit 15) the whole range wCopies times (the job copies); 0 counts as 1.
void CountCopies(std::uint16_t wCopies, std::uint16_t* lpJobCopies, std::uint16_t* lpPageCopies) {
    const bool bCollated = (wCopies & 0x8000) != 0;
    *lpJobCopies = bCollated ? static_cast<std::uint16_t>(wCopies & 0x7FFF) : 1;
    *lpPageCopies = bCollated ? 1 : wCopies;
    if (*lpJobCopies == 0) {
        *lpJobCopies = 1;
    }
    if (*lpPageCopies == 0) {
        *lpPageCopies = 1;
    }
}

void OpenProgressDialog(bool bCopies, const char* szSource, const char* szDest) {
    ScreenF("OPEN,%s", bCopies ? "KDXPRNTC.AID" : "KDXPRINT.AID");
    char szName[264];
    NamePart(szSource, szName, sizeof szName);
    ScreenF("DISPLAY,SRC_NAME=%s", szName);
    NamePart(szDest, szName, sizeof szName);
    ScreenF("DISPLAY,DST_NAME=%s", szName);
}

// The work buffers of the printer type; false when one cannot be had.
bool TakeBuffers(const tagKdxPrinter* lpPrinter) {
    tagKdxPrintJob& job = g_kdxPrintJob;
    if (lpPrinter->wFirstBuffer != 0) {
        job.lpFirstBuffer = static_cast<std::uint8_t*>(KDXMEM_Alloc(lpPrinter->wFirstBuffer, KDXMEM_NOZERO));
        if (job.lpFirstBuffer == nullptr) {
            return false;
        }
    }
    job.lpSecondBuffer = static_cast<std::uint8_t*>(KDXMEM_Alloc(lpPrinter->wSecondBuffer, KDXMEM_NOZERO));
    return job.lpSecondBuffer != nullptr;
}

void FreeBuffers() {
    KDXPRT_QueueRows(0, 0);
    KDXMEM_Free(g_kdxPrintJob.lpFirstBuffer);
    KDXMEM_Free(g_kdxPrintJob.lpSecondBuffer);
    g_kdxPrintJob.lpFirstBuffer = nullptr;
    g_kdxPrintJob.lpSecondBuffer = nullptr;
}

// The pages of a started job, and how far it got: wResult is odd once it is cancelled or failed,
// and bStop ends it.
struct JobPages {
    tagKdxDocument* lpDoc;
    tagKdxPageDescriptor* lpPage;
    const tagKdxPrinter* lpPrinter;
    std::uint16_t wMode;
    bool bPostScript;
    std::uint16_t wRenderFlags;
    std::uint16_t wPageCopies;
    std::uint16_t wResult;
    bool bStop;
};

// Records a cancel or failure of the job (its send result, or 1) and stops it.
void StopJob(JobPages* lpJob, std::uint16_t wFailure) {
    lpJob->wResult = static_cast<std::uint16_t>(lpJob->wResult | wFailure);
    lpJob->bStop = true;
}

// One copy of the placed page: its start, its rows unscaled through the page walk in printer mode
// or scaled to the printable area, its end. False when the job stops.
bool PrintCopy(JobPages* lpJob, std::int16_t* aiRegion, const std::uint16_t* awScale) {
    tagKdxPrintJob& job = g_kdxPrintJob;
    const tagKdxPrinter* lpPrinter = lpJob->lpPrinter;
    const std::uint16_t wStart =
        lpJob->bPostScript
            ? SendString(job.szPageHeader, static_cast<std::uint16_t>(std::strlen(job.szPageHeader)))
            : SendString(lpPrinter->lpPageStart, lpPrinter->wPageStartLen);
    if ((wStart & 1) != 0) {
        StopJob(lpJob, wStart);
        return false;
    }
    job.wBarShown = 0;
    std::int16_t iRender;
    if (job.wPrintFit == 200 || lpJob->bPostScript) {
        iRender = KDXDISP_ShowRegion(lpJob->lpDoc, lpJob->lpPage, lpJob->wMode, 1, 0, 0, aiRegion[0],
                                     aiRegion[1], aiRegion[2], aiRegion[3], lpJob->wRenderFlags, 4);
    } else {
        iRender = KDXPRT_ScalePage(lpJob->lpDoc, lpJob->lpPage, lpJob->wMode, awScale[0], awScale[1],
                                   awScale[2], awScale[3], aiRegion, lpJob->wRenderFlags);
    }
    // The rows that wait go out with the page; a page that failed or was stopped sends no more.
    if (iRender != 1 || (KDXPRT_FlushRows() & 1) != 0) {
        lpJob->wResult = static_cast<std::uint16_t>(lpJob->wResult | 1);
    }
    if ((lpJob->wResult & 1) != 0 || job.bWriteFailed != 0) {
        lpJob->bStop = true;
        return false;
    }
    const std::uint16_t wEnd = SendString(lpPrinter->lpPageEnd, lpPrinter->wPageEndLen);
    if ((wEnd & 1) != 0) {
        StopJob(lpJob, wEnd);
        return false;
    }
    return true;
}

// Page p (the i-th of wPageCount) in its page copies: loaded, its dialog fields shown, placed on the
// sheet and turned for the raster printers when it is marked for landscape printing. False ends
// this pass over the pages: the job stops, or the page does not load (out of memory).
bool PrintPage(JobPages* lpJob, std::uint16_t p, std::uint16_t i, std::uint16_t wPageCount) {
    tagKdxDocument* lpDoc = lpJob->lpDoc;
    tagKdxPageDescriptor* lpPage = lpJob->lpPage;
    KDXPAGE_Release(lpDoc, lpPage, 0);
    if (KDXPAGE_Load(lpDoc, p, 0xFFFF, lpPage) != 1) {
        lpJob->wResult = KDXPRT_NOMEMORY;
        return false;
    }
    ScreenF("DISPLAY,PAGE_NUM=%d", p + 1);
    ScreenF("DISPLAY,PAGE_COUNT=%d", wPageCount - i - 1);
    Screen("DISPLAY,PAGE_COMPL=");
    Screen("MOUSE,YES");
    Screen("EXIT,ESC=A");
    tagKdxPageInfo info{};
    KDXPAGE_GetInfo(lpDoc, lpPage, &info);
    const std::uint16_t bRotate = info.cPrincipleRotate & 1;
    // The page is placed by its size as decoded (rows doubled for pages scanned at half the
    // vertical resolution), which is what the walk and the scaler give.
    if (lpPage->c.IsCompressInMem == 0 && KDXPAGE_Prepare(lpDoc, lpPage) != 1) {
        StopJob(lpJob, 1);
        return false;
    }
    KDXPAGE_BuildTints();
    std::int16_t aiRegion[4] = {0, 0, 0, 0};
    std::uint16_t awScale[4] = {0, 0, 0, 0};
    KDXPRT_PageGeometry(lpPage->c.wPixWide_use, lpPage->c.wPixHigh_use, aiRegion, awScale, lpJob->wMode,
                        bRotate);
    if (!lpJob->bPostScript && bRotate != 0 &&
        KDXPRT_RotatePage(lpDoc, lpPage, aiRegion, lpJob->wRenderFlags) != 1) {
        StopJob(lpJob, 1);
        return false;
    }
    for (std::uint16_t j = 1; j <= lpJob->wPageCopies; ++j) {
        KDXPRT_ResetCopy();
        if (lpJob->wPageCopies != 1) {
            ScreenF("DISPLAY,COPY_COUNT=%d of %d", j, lpJob->wPageCopies);
        }
        if (!PrintCopy(lpJob, aiRegion, awScale)) {
            return false;
        }
    }
    return true;
}
// One pass over the pages of the range, until the job stops or a page does not load.
void PrintRange(JobPages* lpJob, std::uint16_t wFirstPage, std::uint16_t wPageCount) {
    for (std::uint16_t i = 0; i < wPageCount && (lpJob->wResult & 1) == 0 && !lpJob->bStop; ++i) {
        if (!PrintPage(lpJob, static_cast<std::uint16_t>(wFirstPage + i), i, wPageCount)) {
            return;
        }
    }
}

// The end of a started job: the end-of-job byte of PostScript, the buffers freed, the output
// closed (a print file complete only when every byte reached it, reported otherwise), the progress
// dialog closed. The job's result.
std::uint16_t EndJob(const JobPages& pages, bool bBuffers, JobOutput* lpOut) {
    if (pages.bPostScript && bBuffers) {
        SendString("\x04", 1);
    }
    FreeBuffers();
    if (!CloseOutput(lpOut, pages.wResult == 0 && g_kdxPrintJob.bWriteFailed == 0)) {
        g_kdxPrintJob.bWriteFailed = 1;
    }
    std::uint16_t wResult = pages.wResult;
    if (g_kdxPrintJob.wPort == 0 && g_kdxPrintJob.bWriteFailed != 0) {
        KDXSTS_Message(KDXPRT_STS_WRITE, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(lpOut->szUpper), 0);
        wResult = static_cast<std::uint16_t>(wResult | 1);
    }
    Screen("CLOSE");
    return wResult;
}

}  // namespace

// Chooses how the page is placed and leaves the choice in the job: PostScript gets a finished page
// header, the raster types get wPrintFit and, only when the page does not fit, the scale record.
// Sizes are those before turning; bRotate swaps them here.
void KDXPRT_PageGeometry(std::uint16_t wWidth, std::uint16_t wHeight, std::int16_t* lpRegion,
                         std::uint16_t* lpScale, std::uint16_t wMode, std::uint16_t bRotate) {
    const std::int32_t xext = bRotate != 0 ? wHeight : wWidth;
    const std::int32_t yext = bRotate != 0 ? wWidth : wHeight;
    const tagKdxPrinter* lpPrinter = KDXPRT_Printer(wMode);
    if (lpPrinter == nullptr || lpPrinter->wMode == KDXPRT_POSTSCRIPT) {
        const int angle = bRotate != 0 ? 90 : 0;
        // Pixels of 1/200 inch become points of 1/72 inch, a factor of 9/25.
        std::int32_t sx = xext * 9 / 25;
        std::int32_t sy = yext * 9 / 25;
        // n passes 100 when the page is at least 1600 wide or 2100 high, and the size is then
        // reduced by about 100/n. A page of 1700 x 2200 gives n = 107 and m = 27, so 612 x 792
        // points shrink to 566 x 733.
        const std::int32_t n = (yext / 21 > xext / 16 ? yext / 21 : xext / 16) + 1;
        if (n > 100) {
            const std::int32_t m = n / 4 + 1;
            sx = sx * 25 / m;
            sy = sy * 25 / m;
        }
        std::int32_t tx = (604 - sx) / 2;
        if (bRotate != 0) {
            // A turn by 90 degrees swings the image to the left of the origin, so the origin moves
            // right by the image width to bring it back.
            tx += sx;
        }
        const std::int32_t ty = (784 - sy) / 2;
        // Rows carry (W + 7) div 8 bytes, so that a width that is not a multiple of 8 keeps its
        // rows apart.
        std::snprintf(
            g_kdxPrintJob.szPageHeader, sizeof g_kdxPrintJob.szPageHeader,
            "%d %d translate\n%d %d scale\n%d rotate\n/picstr %d string def\n%d %d 1 [%d 0 0 -%d 0 %d] "
            "{currentfile picstr readhexstring pop} image\n",
            static_cast<int>(tx), static_cast<int>(ty), static_cast<int>(sx), static_cast<int>(sy), angle,
            (wWidth + 7) / 8, wWidth, wHeight, wWidth, wHeight, wHeight);
        // The region stays unturned because the rotate operator in the header does the turning.
        // wPrintFit and lpScale are not set on this path, so callers must test for PostScript
        // first.
        lpRegion[0] = 0;
        lpRegion[1] = 0;
        lpRegion[2] = static_cast<std::int16_t>(wWidth);
        lpRegion[3] = static_cast<std::int16_t>(wHeight);
        return;
    }
    const std::int32_t pw = KDXPRT_SHEET_WIDE - lpPrinter->wLeftMargin;
    const std::int32_t ph = KDXPRT_SHEET_HIGH - lpPrinter->wTopMargin;
    // The printable size is rounded down to whole bytes: a width of 1650 admits pages up to 1648.
    // At 200 the row writers convert the resolution themselves and lpScale is left alone.
    if ((pw & ~7) >= xext && yext <= (ph & ~7)) {
        g_kdxPrintJob.wPrintFit = 200;
    } else {
        g_kdxPrintJob.wPrintFit = 0;
        const bool bDense = (wMode & KDXPRT_DENSE) != 0 && lpPrinter->bKeepDense != 0;
        const std::int32_t xd = lpPrinter->wXdpi * (bDense ? 2 : 1);
        const std::int32_t yd = lpPrinter->wYdpi * (bDense ? 2 : 1);
        // Finds the side that limits the page. 100 pixels are half an inch, which is why the dots
        // per inch are halved below. With 16 by 21 half inches, a page of 2550 x 3300 compares 157
        // with 159, so the width decides, and at 300 dots per inch 2550 units become 2400.
        if (yext / (ph / 100) < xext / (pw / 100)) {
            lpScale[0] = static_cast<std::uint16_t>(xext);
            lpScale[1] = static_cast<std::uint16_t>((pw / 100) * xd / 2);
            // The vertical pair uses the same source length as the horizontal one: these are
            // ratios, not row counts, and sharing the side keeps the proportions even when the two
            // resolutions differ.
            lpScale[2] = static_cast<std::uint16_t>(xext);
            lpScale[3] = static_cast<std::uint16_t>((pw / 100) * yd / 2);
        } else {
            lpScale[0] = static_cast<std::uint16_t>(yext);
            lpScale[1] = static_cast<std::uint16_t>((ph / 100) * xd / 2);
            lpScale[2] = static_cast<std::uint16_t>(yext);
            lpScale[3] = static_cast<std::uint16_t>((ph / 100) * yd / 2);
        }
    }
    lpRegion[0] = 0;
    lpRegion[1] = 0;
    lpRegion[2] = static_cast<std::int16_t>(xext);
    lpRegion[3] = static_cast<std::int16_t>(yext);
}

std::int16_t KDXPRT_PrintPages(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wMode,
                               std::uint16_t wFirstPage, std::uint16_t wPageCount, std::uint16_t wCopies,
                               const char* szSource, const char* szDest) {
    tagKdxPrintJob& job = g_kdxPrintJob;
    ResetJob();
    KDXDISP_SetPrinterRowWriter(KDXPRT_WriteRow);

    JobOutput out;
    OpenOutput(szDest, &out);
    job.hOut = out.hOut;
    job.wPort = PortOfDestination(out.szUpper);
    std::uint16_t wInit = 0;
    const tagKdxPrinter* lpPrinter = StartJob(&out, wMode, &wInit);
    if (lpPrinter == nullptr) {
        return static_cast<std::int16_t>(wInit);
    }
    JobPages pages{lpDoc, lpPage, lpPrinter, 0, lpPrinter->wMode == KDXPRT_POSTSCRIPT, 0, 1, wInit, false};
    pages.wMode = static_cast<std::uint16_t>((wMode & KDXPRT_TYPEMASK) |
                                             (lpPrinter->bKeepDense != 0 ? wMode & KDXPRT_DENSE : 0));
    KDXPRT_BuildTables(pages.wMode);
    std::uint16_t wJobCopies = 1;
    CountCopies(wCopies, &wJobCopies, &pages.wPageCopies);
    OpenProgressDialog(wJobCopies != 1 || pages.wPageCopies != 1, szSource, szDest);

    const std::uint16_t wScreenPage = lpPage->c.wPageNumber;
    pages.wRenderFlags = static_cast<std::uint16_t>(KDXDISP_GetLastFlags() & KDXDISP_NOTEMODE);
    const bool bBuffers = TakeBuffers(lpPrinter);
    if (bBuffers) {
        KDXPRT_QueueRows(pages.wMode, lpPrinter->wFirstBuffer);
    } else {
        pages.wResult = KDXPRT_NOMEMORY;
        pages.bStop = true;
    }
    for (std::uint16_t k = 1; k <= wJobCopies && !pages.bStop; ++k) {
        if (wJobCopies != 1) {
            ScreenF("DISPLAY,COPY_COUNT=%d of %d", k, wJobCopies);
        }
        PrintRange(&pages, wFirstPage, wPageCount);
    }
    const std::uint16_t wResult = EndJob(pages, bBuffers, &out);
    KDXPAGE_Release(lpDoc, lpPage, 0);
    if (KDXPAGE_Load(lpDoc, wScreenPage, 0xFFFF, lpPage) != 1) {
        return KDXPRT_NOMEMORY;
    }
    return static_cast<std::int16_t>(wResult);
}
