// Go To Page: the dialog that asks for a page number, and its menu command (also run by a click on
// the view's page counter).
#include <cstring>

#include "src/hsc/hsc.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxdlg.h"
#include "src/viewer/kdxview.h"
#include "src/viewer/viewer.h"

namespace {

constexpr KDXSTATUS kStsNoPages = KDXSTS_Code(0x31, KDXSTS_ERROR, 91);  // the document has no pages
constexpr KDXSTATUS kStsNoScreen = KDXSTS_Code(0x31, KDXSTS_ERROR, 77);  // a screen did not open
constexpr KDXSTATUS kStsPageRange = KDXSTS_Code(0x31, KDXSTS_ERROR, 102);  // a page number out of range
constexpr char kScreen[] = "GOTO.AID";
constexpr const char* kSavedScreen = kScreenImage1;
// A second image name, because the range message can come up while the first image still holds the
// view saved by CmdGotoPage.
constexpr const char* kMessageScreen = kScreenImage2;

}  // namespace

// Works in page numbers from 1, while wCurPage counts from 0. *lpPage is written only when 1 is
// returned; no pages, a screen that does not open and ESC all give 0 and leave it alone.
std::int16_t GotoPageDialog(std::uint16_t* lpPage) {
    const std::uint16_t wCount = g_lpView->docInfo.wPageCount;
    if (wCount == 0) {
        KDXSTS_Message(kStsNoPages, "", KDXSTS_FMT_VERBATIM, 0, 0);
        return 0;
    }
    HS("EXIT,ESC=A,TAB=N,BAT=P,RET=V,FK3=V,FK4=V");
    HS("USE,%s/RC", kScreen);
    if (HsRc != 0) {
        KDXSTS_Message(kStsNoScreen, "", KDXSTS_FMT_TEXT_NUM, reinterpret_cast<KDXPARAM>(kScreen), HsRc);
        return 0;
    }
    HS("DISPLAY,%s=%d", "LASTPAGE", wCount);
    HS("DISPLAY,%s=%d", "GOTOPAGE", g_lpView->wCurPage + 1);
    HS("SCREEN,FIRST,%s", "GOTOPAGE");
    // 0 is no valid page number, so it keeps the loop going until a key yields a page. With wCount
    // at least 1, FK4 ends the loop too.
    std::uint16_t wResult = 0;
    while (wResult == 0) {
        HS("SCREEN,INPUT/RC");
        if (std::strcmp(HsKey, "ESC") == 0) {
            return 0;
        }
        if (std::strcmp(HsKey, "RET") == 0) {
            HS("SCREEN,RECOVER,%s", "GOTOPAGE");
            if (HsInt >= 1 && HsInt <= wCount) {
                wResult = static_cast<std::uint16_t>(HsInt);
            } else {
                // The dialog is saved around the message and put back, so that input can go on in
                // the same loop.
                HS("SAVE,%s\\%s", g_lpTempDir, kMessageScreen);
                KDXSTS_Message(kStsPageRange, "", KDXSTS_FMT_NUM, wCount, 0);
                HS("RESTORE,%s\\%s", g_lpTempDir, kMessageScreen);
                HS("SCREEN,FIRST,%s", "GOTOPAGE");
            }
        } else if (std::strcmp(HsKey, "FK3") == 0) {
            wResult = 1;
        } else if (std::strcmp(HsKey, "FK4") == 0) {
            wResult = wCount;
        }
    }
    *lpPage = wResult;
    return 1;
}

std::int16_t CmdGotoPage() {
    if (!g_bViewActive) {
        return 1;
    }
    SaveViewScreen(kSavedScreen);
    std::uint16_t wPage = 0;
    const std::int16_t iResult = GotoPageDialog(&wPage);
    // Choosing the current page counts as no move: with wCurPage 4, an entry of 5 equals 4 + 1 and
    // takes the branch that puts the view back, yet the command still returns 1.
    if (iResult != 0 && wPage != g_lpView->wCurPage + 1) {
        g_lpView->wCurPage = static_cast<std::uint16_t>(wPage - 1);
        HandViewKey("G");
    } else {
        PutBackViewScreen(kSavedScreen);
        HandViewKey(" ");
    }
    // Must follow the branches above, since PutBackViewScreen still needs the image.
    DeleteTempFile(g_lpTempDir, ScreenImageName(kSavedScreen));
    g_szMenuItem[0] = '\0';
    return iResult;
}
