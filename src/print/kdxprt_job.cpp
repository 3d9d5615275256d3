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

std::uint16_t SendString(const char* lpText, std::uint16_t wLength) {
    std::uint16_t wWritten = 0;
    if (wLength == 0) {
        return KDXPRT_SENT;
    }
    return KDXPRT_SendBytes(lpText, wLength, &wWritten);
}

}  // namespace

void KDXPRT_PageGeometry(std::uint16_t wWidth, std::uint16_t wHeight, std::int16_t* lpRegion,
                         std::uint16_t* lpScale, std::uint16_t wMode, std::uint16_t bRotate) {
    const std::int32_t xext = bRotate != 0 ? wHeight : wWidth;
    const std::int32_t yext = bRotate != 0 ? wWidth : wHeight;
    const tagKdxPrinter* lpPrinter = KDXPRT_Printer(wMode);
    if (lpPrinter == nullptr || lpPrinter->wMode == KDXPRT_POSTSCRIPT) {
        const int angle = bRotate != 0 ? 90 : 0;
        std::int32_t sx = xext * 9 / 25;
        std::int32_t sy = yext * 9 / 25;
        const std::int32_t n = (yext / 21 > xext / 16 ? yext / 21 : xext / 16) + 1;
        if (n > 100) {
            const std::int32_t m = n / 4 + 1;
            sx = sx * 25 / m;
            sy = sy * 25 / m;
        }
        std::int32_t tx = (604 - sx) / 2;
        if (bRotate != 0) {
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
        lpRegion[0] = 0;
        lpRegion[1] = 0;
        lpRegion[2] = static_cast<std::int16_t>(wWidth);
        lpRegion[3] = static_cast<std::int16_t>(wHeight);
        return;
    }
    const std::int32_t pw = KDXPRT_SHEET_WIDE - lpPrinter->wLeftMargin;
    const std::int32_t ph = KDXPRT_SHEET_HIGH - lpPrinter->wTopMargin;
    if ((pw & ~7) >= xext && yext <= (ph & ~7)) {
        g_kdxPrintJob.wPrintFit = 200;
    } else {
        g_kdxPrintJob.wPrintFit = 0;
        const bool bDense = (wMode & KDXPRT_DENSE) != 0 && lpPrinter->bKeepDense != 0;
        const std::int32_t xd = lpPrinter->wXdpi * (bDense ? 2 : 1);
        const std::int32_t yd = lpPrinter->wYdpi * (bDense ? 2 : 1);
        if (yext / (ph / 100) < xext / (pw / 100)) {
            lpScale[0] = static_cast<std::uint16_t>(xext);
            lpScale[1] = static_cast<std::uint16_t>((pw / 100) * xd / 2);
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
    job.wPort = 0;
    job.bLastStatus = 0;
    job.bWriteFailed = 0;
    job.wBarShown = 0;
    job.bEscapePending = 0;
    job.bStopped = 0;
    job.lpFirstBuffer = nullptr;
    job.lpSecondBuffer = nullptr;
    KDXDISP_SetPrinterRowWriter(KDXPRT_WriteRow);

    // A device is written as it is opened; a file, old or new, through its work file. The open of an
    // old file, denied to others, tells that nobody else has it in hand.
    dos::Handle hOut = 0;
    char szWork[kWorkPathBytes] = "";
    bool bOpened = dos::Open(szDest, dos::kAccessWrite | dos::kShareDenyAll, &hOut) == 0;
    std::uint16_t wInfo = 0;
    const bool bDevice =
        bOpened && dos::GetDeviceInfo(hOut, &wInfo) == 0 && (wInfo & dos::kDevInfoCharDevice) != 0;
    if (bOpened && !bDevice) {
        dos::Close(hOut);
        bOpened = CreateWorkFile(szDest, szWork, sizeof szWork, &hOut);
    } else if (!bOpened && dos::ExtendedError() == dos::kFileNotFound) {
        bOpened = CreateWorkFile(szDest, szWork, sizeof szWork, &hOut);
    }
    job.hOut = hOut;
    // No return from here on leaves the work file behind.
    auto dropWork = [&] {
        if (szWork[0] != '\0') {
            dos::Delete(szWork);
            szWork[0] = '\0';
        }
    };
    char szUpper[264];
    Upper(szDest, szUpper, sizeof szUpper);
    {
        char szHead[6] = {};
        for (int i = 0; i < 5 && szUpper[i] != '\0'; ++i) {
            szHead[i] = szUpper[i];
        }
        if (std::strcmp(szHead, "PRN") == 0 || std::strcmp(szHead, "LPT1") == 0) {
            job.wPort = 1;
        } else if (std::strcmp(szHead, "LPT2") == 0) {
            job.wPort = 2;
        } else if (std::strcmp(szHead, "LPT3") == 0) {
            job.wPort = 3;
        }
    }
    const std::uint8_t bStatus = KDXPRT_PortStatus();
    // A printer that answers time-out, or paper out while selected, is not started on.
    constexpr std::uint8_t kNoPaper = dos::kPrinterPaperOut | dos::kPrinterSelected;
    if (bStatus == dos::kPrinterTimeOut || bStatus == kNoPaper || !bOpened) {
        if (bOpened) {
            dos::Close(hOut);
        }
        dropWork();
        if (bStatus == dos::kPrinterTimeOut) {
            KDXSTS_Message(KDXPRT_STS_TIMEOUT, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szUpper), 0);
        } else if (bStatus == kNoPaper) {
            KDXSTS_Message(KDXPRT_STS_NOPAPER, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szUpper), 0);
        } else {
            KDXSTS_Message(KDXPRT_STS_NOOPEN, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szDest), 0);
        }
        return KDXPRT_NOTSTARTED;
    }

    if (bDevice) {
        // Raw mode: the printer gets every byte as it is.
        dos::SetDeviceInfo(hOut, dos::kDevInfoCharDevice | dos::kDevInfoNotAtEnd | dos::kDevInfoRawMode);
    }
    const tagKdxPrinter* lpPrinter = KDXPRT_Printer(wMode);
    if (lpPrinter == nullptr) {
        dos::Close(hOut);
        dropWork();
        KDXSTS_Message(KDXPRT_STS_NOOPEN, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szDest), 0);
        return KDXPRT_NOTSTARTED;
    }
    const bool bPostScript = lpPrinter->wMode == KDXPRT_POSTSCRIPT;
    std::uint16_t wResult = SendString(lpPrinter->lpInit, lpPrinter->wInitLen);
    if ((wResult & 1) != 0) {
        dos::Close(hOut);
        dropWork();
        return static_cast<std::int16_t>(wResult);
    }
    wMode = static_cast<std::uint16_t>((wMode & KDXPRT_TYPEMASK) |
                                       (lpPrinter->bKeepDense != 0 ? wMode & KDXPRT_DENSE : 0));
    KDXPRT_BuildTables(wMode);

    const bool bCollated = (wCopies & 0x8000) != 0;
    std::uint16_t wJobCopies = bCollated ? static_cast<std::uint16_t>(wCopies & 0x7FFF) : 1;
    std::uint16_t wPageCopies = bCollated ? 1 : wCopies;
    if (wJobCopies == 0) {
        wJobCopies = 1;
    }
    if (wPageCopies == 0) {
        wPageCopies = 1;
    }
    ScreenF("OPEN,%s", wJobCopies == 1 && wPageCopies == 1 ? "KDXPRINT.AID" : "KDXPRNTC.AID");
    {
        char szName[264];
        NamePart(szSource, szName, sizeof szName);
        ScreenF("DISPLAY,SRC_NAME=%s", szName);
        NamePart(szDest, szName, sizeof szName);
        ScreenF("DISPLAY,DST_NAME=%s", szName);
    }

    const std::uint16_t wScreenPage = lpPage->c.wPageNumber;
    const std::uint16_t wRenderFlags = static_cast<std::uint16_t>(KDXDISP_GetLastFlags() & KDXDISP_NOTEMODE);
    bool bBuffers = true;
    if (lpPrinter->wFirstBuffer != 0) {
        job.lpFirstBuffer = static_cast<std::uint8_t*>(KDXMEM_Alloc(lpPrinter->wFirstBuffer, KDXMEM_NOZERO));
        bBuffers = job.lpFirstBuffer != nullptr;
    }
    if (bBuffers) {
        job.lpSecondBuffer =
            static_cast<std::uint8_t*>(KDXMEM_Alloc(lpPrinter->wSecondBuffer, KDXMEM_NOZERO));
        bBuffers = job.lpSecondBuffer != nullptr;
    }
    if (!bBuffers) {
        wResult = KDXPRT_NOMEMORY;
    }
    bool bStop = !bBuffers;
    for (std::uint16_t k = 1; k <= wJobCopies && !bStop; ++k) {
        if (wJobCopies != 1) {
            ScreenF("DISPLAY,COPY_COUNT=%d of %d", k, wJobCopies);
        }
        for (std::uint16_t i = 0; i < wPageCount && (wResult & 1) == 0 && !bStop; ++i) {
            const std::uint16_t p = static_cast<std::uint16_t>(wFirstPage + i);
            KDXPAGE_Release(lpDoc, lpPage, 0);
            if (KDXPAGE_Load(lpDoc, p, 0xFFFF, lpPage) != 1) {
                wResult = KDXPRT_NOMEMORY;
                break;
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
                wResult = static_cast<std::uint16_t>(wResult | 1);
                bStop = true;
                break;
            }
            KDXPAGE_BuildTints();
            std::int16_t aiRegion[4] = {0, 0, 0, 0};
            std::uint16_t awScale[4] = {0, 0, 0, 0};
            KDXPRT_PageGeometry(lpPage->c.wPixWide_use, lpPage->c.wPixHigh_use, aiRegion, awScale, wMode,
                                bRotate);
            if (!bPostScript && bRotate != 0 &&
                KDXPRT_RotatePage(lpDoc, lpPage, aiRegion, wRenderFlags) != 1) {
                wResult = static_cast<std::uint16_t>(wResult | 1);
                bStop = true;
                break;
            }
            for (std::uint16_t j = 1; j <= wPageCopies; ++j) {
                KDXPRT_ResetCopy();
                if (wPageCopies != 1) {
                    ScreenF("DISPLAY,COPY_COUNT=%d of %d", j, wPageCopies);
                }
                const std::uint16_t wStart =
                    bPostScript ? SendString(job.szPageHeader,
                                             static_cast<std::uint16_t>(std::strlen(job.szPageHeader)))
                                : SendString(lpPrinter->lpPageStart, lpPrinter->wPageStartLen);
                if ((wStart & 1) != 0) {
                    wResult = static_cast<std::uint16_t>(wResult | wStart);
                    bStop = true;
                    break;
                }
                job.wBarShown = 0;
                std::int16_t iRender;
                if (job.wPrintFit == 200 || bPostScript) {
                    iRender = KDXDISP_ShowRegion(lpDoc, lpPage, wMode, 1, 0, 0, aiRegion[0], aiRegion[1],
                                                 aiRegion[2], aiRegion[3], wRenderFlags, 4);
                } else {
                    iRender = KDXPRT_ScalePage(lpDoc, lpPage, wMode, awScale[0], awScale[1], awScale[2],
                                               awScale[3], aiRegion, wRenderFlags);
                }
                if (iRender != 1) {
                    wResult = static_cast<std::uint16_t>(wResult | 1);
                }
                if ((wResult & 1) != 0 || job.bWriteFailed != 0) {
                    bStop = true;
                    break;
                }
                const std::uint16_t wEnd = SendString(lpPrinter->lpPageEnd, lpPrinter->wPageEndLen);
                if ((wEnd & 1) != 0) {
                    wResult = static_cast<std::uint16_t>(wResult | wEnd);
                    bStop = true;
                    break;
                }
            }
        }
    }

    if (bPostScript && bBuffers) {
        SendString("\x04", 1);
    }
    if (dos::Close(hOut) != dos::kOk && szWork[0] != '\0') {
        job.bWriteFailed = 1;  // the file's last bytes did not reach the disk
    }
    KDXMEM_Free(job.lpFirstBuffer);
    KDXMEM_Free(job.lpSecondBuffer);
    job.lpFirstBuffer = nullptr;
    job.lpSecondBuffer = nullptr;
    // The complete job takes the print file's name in one step: an old file of that name is never
    // deleted first. Anything less leaves no file of the job.
    if (szWork[0] != '\0' && wResult == 0 && job.bWriteFailed == 0 &&
        dos::ReplaceFile(szWork, szDest) == dos::kOk) {
        szWork[0] = '\0';
    } else if (szWork[0] != '\0' && wResult == 0) {
        job.bWriteFailed = 1;
    }
    dropWork();
    if (job.wPort == 0 && job.bWriteFailed != 0) {
        KDXSTS_Message(KDXPRT_STS_WRITE, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szUpper), 0);
        wResult = static_cast<std::uint16_t>(wResult | 1);
    }
    Screen("CLOSE");
    KDXPAGE_Release(lpDoc, lpPage, 0);
    if (KDXPAGE_Load(lpDoc, wScreenPage, 0xFFFF, lpPage) != 1) {
        return KDXPRT_NOMEMORY;
    }
    return static_cast<std::int16_t>(wResult);
}
