// The print dialog, printer setup with its list of printers, and the Print and Printer Setup
// commands of the menu. The dialogs fill the print settings of the run; the Print command then runs
// the print job with them, to the port of the settings or to a file chosen in the file chooser.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "src/hsc/hsc.h"
#include "src/print/kdxprt.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxfdlg.h"
#include "src/viewer/kdxprtdlg.h"
#include "src/viewer/kdxview.h"
#include "src/viewer/viewer.h"

namespace {

constexpr KDXSTATUS kStsNoPages = KDXSTS_Code(0x25, KDXSTS_ERROR, 92);
constexpr KDXSTATUS kStsNoPrintDlg = KDXSTS_Code(0x12, KDXSTS_ERROR, 77);  // PRTPAX.AID
constexpr KDXSTATUS kStsNoSetup = KDXSTS_Code(0x08, KDXSTS_ERROR, 77);  // PRTSET.AID
constexpr KDXSTATUS kStsNoDrop = KDXSTS_Code(0x37, KDXSTS_ERROR, 77);  // PRTDROP.AID
constexpr KDXSTATUS kStsOnePage = KDXSTS_Code(0x1C, KDXSTS_ERROR, 94);
constexpr KDXSTATUS kStsStartPage = KDXSTS_Code(0x3D, KDXSTS_ERROR, 102);
constexpr KDXSTATUS kStsEndPage = KDXSTS_Code(0x1A, KDXSTS_ERROR, 81);
constexpr KDXSTATUS kStsPrinted = KDXSTS_Code(0x25, KDXSTS_INFO, 230);     // the message line after a job
constexpr KDXSTATUS kStsPrintedOne = KDXSTS_Code(0x25, KDXSTS_INFO, 231);  // the same for one page

constexpr const char* kPrintExits = "EXIT,ESC=A,RET=V,TAB=N,BAT=P";
constexpr const char* kSetupExits = "EXIT,ESC=A,DNA=V,TAB=N,BAT=P,RET=V";
constexpr const char* kSavedScreen = kScreenImage2;
// The view under the print dialog: not the name the dialog saves itself under around the file chooser.
constexpr const char* kSavedView = kScreenImage1;

// The fields of the print dialog in their tab order.
constexpr const char* kFields[] = {"PAGES",   "ONE_PAGE", "STARTPAGE", "ENDPAGE",    "DRAFT_LETR", "COPIES",
                                   "COLLATE", "PRT2FILE", "ICO_OK",    "ICO_CANCEL", "ICO_SETUP"};
constexpr int kFieldCount = 11;
constexpr int kFirstIcon = 8;
constexpr int kPrt2File = 7;

// Gives -1 for a name outside the tab order, so callers test the result before they use it as an
// index.
int FieldIndex(const char* szName) {
    for (int i = 0; i < kFieldCount; ++i) {
        if (std::strcmp(kFields[i], szName) == 0) {
            return i;
        }
    }
    return -1;
}

// Looks at the HsKey of the moment: after SCREEN,EXITKEY the same test applies to the key that
// ended the field, no longer to the *A* or *B* event.
bool IsKey(const char* szKey) {
    return std::strncmp(HsKey, szKey, 3) == 0;
}

std::int16_t Recover(const char* szField) {
    HS("SCREEN,RECOVER,%s", szField);
    return HsInt;
}

bool Checked(const char* szField) {
    HS("SCREEN,RECOVER,%s", szField);
    return HsString[0] == 'Y';
}

// The name of the field in HsName, without its padding.
void CurrentField(char* szName, std::size_t size) {
    HS("SCREEN,CURRENT");
    std::snprintf(szName, size, "%s", HsName);
    strtrim(szName, 0);
}

// The result is the one-based choice of DRAFT_LETR. ReadPrintFields stores it less one, so
// printers below 7 start with cQuality 1, which CmdPrint turns into bit 0x8000 of the mode word.
int DefaultQuality(std::uint16_t wPrinter) {
    return wPrinter < 7 ? 2 : 1;
}

std::uint16_t PageCount() {
    return g_lpView->docInfo.wPageCount;
}

std::int16_t ReadPrintFields() {
    const std::int16_t iPages = Recover("PAGES");
    const std::uint16_t wCount = PageCount();
    tagPrintSettings* s = g_lpPrint;
    s->cRangeChoice = static_cast<std::uint8_t>(iPages > 0 ? iPages - 1 : 0);
    switch (iPages) {
        case 2:
            s->wFirstPage = s->wLastPage = static_cast<std::uint16_t>(g_lpView->wCurPage + 1);
            break;
        case 3:
            if (KDXPRT_CheckPageField("ONE_PAGE", wCount) == 0) {
                HS("SCREEN,FIRST,%s", "ONE_PAGE");
                return 0;
            }
            s->wFirstPage = s->wLastPage = static_cast<std::uint16_t>(Recover("ONE_PAGE"));
            break;
        case 4:
            for (const char* szField : {"STARTPAGE", "ENDPAGE"}) {
                if (KDXPRT_CheckPageField(szField, wCount) == 0) {
                    HS("SCREEN,FIRST,%s", szField);
                    return 0;
                }
            }
            s->wFirstPage = static_cast<std::uint16_t>(Recover("STARTPAGE"));
            s->wLastPage = static_cast<std::uint16_t>(Recover("ENDPAGE"));
            break;
        default:
            s->wFirstPage = 1;
            s->wLastPage = wCount;
            break;
    }
    // No copies, or more than the copies word can count, print once or 9999 times.
    std::int16_t iCopies = Recover("COPIES");
    s->wCopies = static_cast<std::uint16_t>(iCopies < 1 ? 1 : (iCopies > 9999 ? 9999 : iCopies));
    s->wCollate = Checked("COLLATE") ? 0x8000 : 0;
    s->bCopiesChosen = 1;
    // The page fields as they stand, for the next time (whichever range choice used them).
    s->wOnePage = static_cast<std::uint16_t>(Recover("ONE_PAGE"));
    s->wRangeStart = static_cast<std::uint16_t>(Recover("STARTPAGE"));
    s->wRangeEnd = static_cast<std::uint16_t>(Recover("ENDPAGE"));
    const std::int16_t iQuality = Recover("DRAFT_LETR");
    s->cQuality = static_cast<std::uint8_t>(iQuality > 0 ? iQuality - 1 : 0);
    return 1;
}

// The page fields' first values: what the dialog was last accepted with in this run while it fits
// the open document (a single page within it, a range in order within it), else the current page
// and the last page.
struct PageFields {
    std::int16_t iOne, iStart, iEnd;
};
PageFields FirstPageFields(const tagPrintSettings* s, std::uint16_t wCount, int iCurrent) {
    PageFields fields{static_cast<std::int16_t>(iCurrent), static_cast<std::int16_t>(iCurrent),
                      static_cast<std::int16_t>(s->wLastPage)};
    if (s->wOnePage >= 1 && s->wOnePage <= wCount) {
        fields.iOne = static_cast<std::int16_t>(s->wOnePage);
    }
    if (s->wRangeStart >= 1 && s->wRangeStart <= s->wRangeEnd && s->wRangeEnd <= wCount) {
        fields.iStart = static_cast<std::int16_t>(s->wRangeStart);
        fields.iEnd = static_cast<std::int16_t>(s->wRangeEnd);
    }
    return fields;
}

void ShowPrinterFields() {
    HS("DISPLAY,%s=%s", "PRINTTO", g_lpPrint->lpPrinterName);
    HS("DISPLAY,%s=%s", "PORT", g_lpPrint->lpPortName);
}

}  // namespace

// The start is compared only with the end, and the end with both the start and wHighest, so a
// range is valid only when both fields pass. With 10 pages and a range of 3 to 12, STARTPAGE
// passes as 3 is not above 12, and ENDPAGE then fails as 12 is above 10. A field name other than
// these three gives 1.
std::int16_t KDXPRT_CheckPageField(const char* szField, std::uint16_t wHighest) {
    const std::int16_t iOne = Recover("ONE_PAGE");
    const std::int16_t iStart = Recover("STARTPAGE");
    const std::int16_t iEnd = Recover("ENDPAGE");
    Recover("PAGES");
    if (std::strcmp(szField, "ONE_PAGE") == 0) {
        if (iOne <= 0 || iOne > wHighest) {
            KDXSTS_Message(kStsOnePage, "", KDXSTS_FMT_NUM, wHighest, 0);
            return 0;
        }
    } else if (std::strcmp(szField, "STARTPAGE") == 0) {
        if (iStart <= 0 || iStart > iEnd) {
            KDXSTS_Message(kStsStartPage, "", KDXSTS_FMT_NUM, iEnd, 0);
            return 0;
        }
    } else if (std::strcmp(szField, "ENDPAGE") == 0) {
        if (iEnd < iStart || iEnd > wHighest) {
            KDXSTS_Message(kStsEndPage, "", KDXSTS_FMT_NUM_NUM, iStart, wHighest);
            return 0;
        }
    }
    return 1;
}

std::int16_t KDXPRT_PrinterList(tagPrintSettings* lpCopy) {
    HS("MOUSE,DOUBLECLICK=RET");
    HS("EXIT,ESC=A,RET=V,TAB=V,BAT=P");
    HS("OPEN,%s/RC", "PRTDROP.AID");
    if (HsRc != 0) {
        KDXSTS_Message(kStsNoDrop, "", KDXSTS_FMT_TEXT_NUM, reinterpret_cast<KDXPARAM>("PRTDROP.AID"), HsRc);
        return 0;
    }
    if (lpCopy->wPrinter >= 1 && lpCopy->wPrinter < kPrinterCount) {
        HS("SCREEN,FIRST,%s,%d", "PRTSELECT", lpCopy->wPrinter);
    } else {
        HS("SCREEN,FIRST,%s", "PRTSELECT");
    }
    std::int16_t iResult = 0;
    for (;;) {
        HS("SCREEN,INPUT/CONTROL/RC");
        if (IsKey("ESC")) {
            break;
        }
        // A click on a line (*C*) chooses it, as Enter does.
        if (IsKey("RET") || IsKey("TAB") || IsKey("*C*")) {
            const std::int16_t i = Recover("PRTSELECT");
            if (i >= 1 && i < kPrinterCount) {
                lpCopy->wPrinter = static_cast<std::uint16_t>(i);
                lpCopy->lpPrinterName = g_aPrinterNames[i];
                iResult = 1;
            }
            break;
        }
    }
    HS("CLOSE");
    return iResult;
}

std::int16_t KDXPRT_SetupDialog(std::int16_t iCaller) {
    // All changes go to this copy, so Escape drops them by simply leaving the loop; RET is the one
    // key that writes them back.
    tagPrintSettings copy = *g_lpPrint;
    HS("MOUSE,DOUBLECLICK=AFB");
    HS("%s", kSetupExits);
    // From the print dialog the screen is opened on top and closed again, because that dialog
    // still has to read its own fields afterwards. USE is kept for a call from the menu over an
    // active view, where CmdPrinterSetup has saved the view and puts it back.
    const bool bUse = g_bViewActive != 0 && iCaller != kSetupFromPrintDialog;
    HS("%s,%s/RC", bUse ? "USE" : "OPEN", "PRTSET.AID");
    if (HsRc != 0) {
        KDXSTS_Message(kStsNoSetup, "", KDXSTS_FMT_TEXT_NUM, reinterpret_cast<KDXPARAM>("PRTSET.AID"), HsRc);
        return 0;
    }
    HS("SCREEN, FIRST, %s", "PRTNAME");
    HS("DISPLAY,%s=%s", "PRTNAME", copy.lpPrinterName);
    HS("DISPLAY,%s=%d", "PRTPORT", copy.wPort);
    for (;;) {
        HS("SCREEN,INPUT/CONTROL/RC");
        if (IsKey("ESC")) {
            break;
        }
        if (IsKey("DNA")) {
            const std::int16_t iChosen = KDXPRT_PrinterList(&copy);
            HS("MOUSE,DOUBLECLICK=AFB");
            HS("%s", kSetupExits);
            if (iChosen != 0) {
                HS("DISPLAY,%s=%s", "PRTNAME", copy.lpPrinterName);
                HS("SCREEN,FIRST,%s", "PRTPORT");
            }
        } else if (IsKey("RET")) {
            const std::int16_t iPort = Recover("PRTPORT");
            // A port outside 1 to kPortCount - 1 is passed over: the copy keeps its earlier port,
            // and the rest is still accepted.
            if (iPort >= 1 && iPort < kPortCount) {
                copy.wPort = static_cast<std::uint16_t>(iPort);
                copy.lpPortName = g_aPortNames[iPort];
            }
            *g_lpPrint = copy;
            WriteConfigFile();
            break;
        } else if (IsKey("*A*")) {
            HS("SCREEN,EXITKEY");
            if (!IsKey("*C*")) {
                HS("%s", kSetupExits);
            }
        } else if (IsKey("*B*")) {
            HS("%s", kPrintExits);
        }
    }
    if (!bUse) {
        HS("CLOSE");
    }
    // Escape also ends here, so 1 tells the caller that the dialog was shown, not that something
    // changed.
    return 1;
}

namespace {

// A run of the print dialog: the field the cursor is in (by kFields), and the page numbers last
// shown in ONE_PAGE, STARTPAGE and ENDPAGE, so that a change to one of them chooses its range.
struct tagPrintDialogRun {
    int iCur;
    std::int16_t aiRemembered[3];
};

// The dialog's keys and screen; false after reporting a screen that does not open.
bool OpenPrintDialog() {
    HS("MOUSE,DOUBLECLICK=AFB");
    HS("%s", kPrintExits);
    HS("USE,%s/RC", "PRTPAX.AID");
    if (HsRc != 0) {
        KDXSTS_Message(kStsNoPrintDlg, "", KDXSTS_FMT_TEXT_NUM, reinterpret_cast<KDXPARAM>("PRTPAX.AID"),
                       HsRc);
        return false;
    }
    return true;
}

// The fields as the dialog opens: the range, copies and collation come back as they were last
// accepted in this run.
void ShowPrintFields(tagPrintDialogRun* run) {
    const tagPrintSettings* s = g_lpPrint;
    const int iCurrent = g_lpView->wCurPage + 1;
    HS("SCREEN, FIRST, %s", "PAGES");
    ShowPrinterFields();
    const PageFields first = FirstPageFields(s, PageCount(), iCurrent);
    HS("DISPLAY,%s=%d", "PAGES", s->cRangeChoice + 1);
    HS("DISPLAY,%s=%d", "ONE_PAGE", first.iOne);
    HS("DISPLAY,%s=%d", "STARTPAGE", first.iStart);
    HS("DISPLAY,%s=%d", "ENDPAGE", first.iEnd);
    HS("DISPLAY,%s=%d", "DRAFT_LETR", DefaultQuality(s->wPrinter));
    HS("DISPLAY,%s=%d", "COPIES", s->bCopiesChosen != 0 ? s->wCopies : 1);
    HS("DISPLAY,%s=%d", "COLLATE", s->bCopiesChosen != 0 ? (s->wCollate != 0 ? 1 : 0) : 1);
    run->iCur = 0;
    run->aiRemembered[0] = first.iOne;
    run->aiRemembered[1] = first.iStart;
    run->aiRemembered[2] = first.iEnd;
}

// Back from a dialog of its own (the file chooser, printer setup): the dialog's keys again, the
// cursor in field iField.
void BackInPrintDialog(tagPrintDialogRun* run, int iField) {
    HS("MOUSE,DOUBLECLICK=AFB");
    HS("%s", kPrintExits);
    run->iCur = iField;
    HS("SCREEN,FIRST,%s", kFields[run->iCur]);
}

// RET: true when the fields are good and, printing to a file, a file was chosen (szFile).
bool AcceptPrintFields(tagPrintDialogRun* run, char* szFile) {
    if (ReadPrintFields() == 0) {
        return false;
    }
    if (!Checked("PRT2FILE")) {
        return true;
    }
    HS("SAVE,%s\\%s", g_lpTempDir, ScreenImageName(kSavedScreen));
    const std::int16_t iChosen = FileDialog(szFile, "Print to File", kFdPrintFile);
    HS("RESTORE,%s\\%s", g_lpTempDir, ScreenImageName(kSavedScreen));
    DeleteTempFile(g_lpTempDir, ScreenImageName(kSavedScreen));
    if (iChosen == 0) {
        szFile[0] = '\0';
        BackInPrintDialog(run, kPrt2File);
        return false;
    }
    if (ReadPrintFields() == 0) {
        szFile[0] = '\0';
        return false;
    }
    return true;
}

// The Setup icon: printer setup over the dialog, whose printer fields then show its choice.
void SetupFromPrintDialog(tagPrintDialogRun* run) {
    if (KDXPRT_SetupDialog(kSetupFromPrintDialog) != 0) {
        ShowPrinterFields();
        HS("DISPLAY,%s=%d", "DRAFT_LETR", DefaultQuality(g_lpPrint->wPrinter));
    }
    BackInPrintDialog(run, kFieldCount - 1);
}

// A page field (1 to 3) left for another field: a changed number chooses its range, and a range
// chosen is checked. False when the check refused the number, the cursor staying in the field.
bool PageFieldLeft(tagPrintDialogRun* run, int iLeft) {
    HS("SCREEN,NEXT");
    char szNext[16];
    std::snprintf(szNext, sizeof szNext, "%s", HsName);
    strtrim(szNext, 0);
    if (std::strcmp(szNext, "PAGES") != 0) {
        const std::int16_t iValue = Recover(kFields[iLeft]);
        if (iValue != run->aiRemembered[iLeft - 1]) {
            run->aiRemembered[iLeft - 1] = iValue;
            HS("DISPLAY,%s=%d", "PAGES", iLeft == 1 ? 3 : 4);
        }
    }
    const std::int16_t iPages = Recover("PAGES");
    if ((iPages == 3 && iLeft == 1) || (iPages == 4 && iLeft >= 2)) {
        if (KDXPRT_CheckPageField(kFields[iLeft], PageCount()) == 0) {
            HS("SCREEN,CURRENT");
            HS("SCREEN,FIRST, %s", kFields[iLeft]);
            run->iCur = iLeft;
            return false;
        }
    }
    return true;
}

// *A*: the cursor leaves a field; TAB and BAT take it on by the dialog's order.
void PrintFieldLeft(tagPrintDialogRun* run) {
    char szName[16];
    CurrentField(szName, sizeof szName);
    const int iLeft = FieldIndex(szName);
    if (iLeft >= 1 && iLeft <= 3 && !PageFieldLeft(run, iLeft)) {
        return;
    }
    HS("SCREEN,EXITKEY");
    if (iLeft >= 0 && (IsKey("TAB") || IsKey("BAT"))) {
        run->iCur = IsKey("TAB") ? (iLeft + 1) % kFieldCount : (iLeft + kFieldCount - 1) % kFieldCount;
        HS("SCREEN,FIRST,%s", kFields[run->iCur]);
    }
}

// *B*: the cursor enters a field; from an icon, TAB goes round to the first field and BAT back to
// Print to File.
void PrintFieldEntered(tagPrintDialogRun* run) {
    char szName[16];
    CurrentField(szName, sizeof szName);
    const int iNamed = FieldIndex(szName);
    if (run->iCur >= kFirstIcon) {
        HS("SCREEN,EXITKEY");
        if (IsKey("TAB")) {
            run->iCur = 0;
            HS("SCREEN,FIRST,%s", kFields[run->iCur]);
        } else if (IsKey("BAT")) {
            if (iNamed != kPrt2File) {
                HS("SCREEN,FIRST,%s", kFields[kPrt2File]);
            }
            run->iCur = kPrt2File;
        } else if (iNamed >= 0) {
            run->iCur = iNamed;
        }
    } else if (iNamed >= 0) {
        run->iCur = iNamed;
    }
}

}  // namespace

std::int16_t KDXPRT_PrintDialog(char* szFile) {
    szFile[0] = '\0';
    if (PageCount() == 0) {
        KDXSTS_Message(kStsNoPages, "", KDXSTS_FMT_VERBATIM, 0, 0);
        return 0;
    }
    if (!OpenPrintDialog()) {
        return 0;
    }
    tagPrintDialogRun run;
    ShowPrintFields(&run);
    for (;;) {
        HS("SCREEN,INPUT/CONTROL/RC");
        if (IsKey("ESC")) {
            return 0;
        }
        if (IsKey("RET")) {
            if (AcceptPrintFields(&run, szFile)) {
                return 1;
            }
        } else if (IsKey("SET")) {
            SetupFromPrintDialog(&run);
        } else if (IsKey("*A*")) {
            PrintFieldLeft(&run);
        } else if (IsKey("*B*")) {
            PrintFieldEntered(&run);
        }
    }
}

namespace {

// Tells in the message line that the job is done ("Printed 4 pages to LPT1"), so that a user whose
// printer is out of sight knows it happened.
void ShowPrinted(std::uint16_t wPages, const char* szDest) {
    char szText[200];
    if (KDXSTS_LoadMessage(wPages == 1 ? kStsPrintedOne : kStsPrinted, sizeof szText, szText) != 0 ||
        KDXSTS_FormatMessage(KDXSTS_FMT_NUM_TEXT, wPages, reinterpret_cast<KDXPARAM>(szDest), sizeof szText,
                             szText) != 0) {
        return;
    }
    szText[std::strcspn(szText, "\r\n")] = '\0';
    HS("MESSAGE,%s", szText);
}

}  // namespace

std::int16_t CmdPrint() {
    if (!g_bViewActive) {
        return 1;
    }
    HS("MESSAGE,");  // the word of an earlier job goes
    SaveViewScreen(kSavedView);
    char szFile[264] = "";
    char szDest[264] = "";
    std::uint16_t wPrinted = 0;  // pages printed, for the message line
    std::int16_t iResult = 1;
    if (KDXPRT_PrintDialog(szFile) == 1) {
        HS("USE,%s/RC", "BKGROUND.AID");
        const tagPrintSettings* s = g_lpPrint;
        const std::uint16_t wMode =
            static_cast<std::uint16_t>(s->wPrinter * 256 + (s->cQuality != 0 ? 0x8000 : 0));
        const std::uint16_t wFirst = s->wFirstPage;
        const std::uint16_t wCount = static_cast<std::uint16_t>(s->wLastPage - s->wFirstPage + 1);
        iResult =
            KDXPRT_PrintPages(&g_lpView->doc, &g_lpView->page, wMode, static_cast<std::uint16_t>(wFirst - 1),
                              wCount, static_cast<std::uint16_t>(s->wCopies | s->wCollate), g_lpDocPath,
                              szFile[0] != '\0' ? szFile : s->lpPortName);
        if (iResult == 0) {
            wPrinted = static_cast<std::uint16_t>(wCount * s->wCopies);
        }
        std::snprintf(szDest, sizeof szDest, "%s", szFile[0] != '\0' ? szFile : s->lpPortName);
    }
    if (g_bSaveDriveError) {
        g_lpLastDir[0] = ' ';
        g_bSaveDriveError = 0;
    }
    PutBackViewScreen(kSavedView);
    HandViewKey(" ");
    if (wPrinted != 0) {
        ShowPrinted(wPrinted, szDest);
    }
    return iResult;
}

// With a view active the result is 1 whatever the dialog returned. Without one there is no saved
// screen to put back, so the background is drawn again and its success decides the result.
std::int16_t CmdPrinterSetup() {
    if (g_bViewActive) {
        SaveViewScreen(kSavedScreen);
    }
    KDXPRT_SetupDialog(kSetupFromMenu);
    if (g_bViewActive) {
        PutBackViewScreen(kSavedScreen);
        HandViewKey(" ");
        return 1;
    }
    return ShowBackground() == 1 ? 1 : 0;
}
