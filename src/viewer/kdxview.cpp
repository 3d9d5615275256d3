// The document view window: opening a document, loading and showing its pages, the window's key
// loop, the title strip, and the menu commands that act on the view.
//
// The window is not closed when the user goes to the menu bar: it leaves with g_bViewActive set, the
// document stays open and the page loaded, and the menu loop resumes it afterwards with a key that
// says what the menu command wants done.
#include "src/viewer/kdxview.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "src/display/kdxdisp.h"
#include "src/hsc/hsc.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxgeom.h"
#include "src/viewer/viewer.h"

namespace {

constexpr const char* kExitList =
    "ESC=A,+++=A,---=A,UPA=A,DNA=A,LEA=A,RIA=A,PGU=A,PGD=A,CAR=A,CAL=A,CPU=A,CPD=A";
constexpr KDXSTATUS kStsNoPages = KDXSTS_Code(0x19, KDXSTS_ERROR, 91);  // the document has no pages
constexpr KDXSTATUS kStsNoScreen = KDXSTS_Code(0x28, KDXSTS_ERROR, 77);  // a screen did not open
constexpr std::uint8_t kInk = 0;
constexpr std::uint8_t kPaper = 7;
constexpr std::uint16_t kLabelY = 27;

char& ItemState(int entry) {
    return g_lpCommands[entry].cState;
}

void SetItem(int entry, bool bGrey) {
    ItemState(entry) = bGrey ? '-' : '+';
}

// What a key does in the window.
enum class KeyAction { kNone, kRedraw, kLeave };

// The window's commands, by the screen library's exact key names: the exit keys of kExitList, the
// keys the scroll bars' icons and tracks give (1.. vertical, 2.. horizontal), the page counter (3PG),
// the menu bar's titles (a click, or Alt and the title's letter) and the keys the menu commands hand
// to the window. Any other key, the double click "AFB" among them, does nothing here.
enum class KeyCommand {
    kZoomIn,
    kZoomOut,
    kZoomDefault,
    kSmallLeft,
    kSmallRight,
    kSmallUp,
    kSmallDown,
    kLargeLeft,
    kLargeRight,
    kLargeUp,
    kLargeDown,
    kVBarClick,
    kHBarClick,
    kPreviousPage,
    kNextPage,
    kFirstPage,
    kLastPage,
    kCurrentPage,
    kGoToPage,
    kRedraw,
    kMenu,
};

struct KeyEntry {
    const char* szKey;
    KeyCommand command;
    const char* szMenuItem;  // kMenu: the menu item the menu starts at
};

constexpr KeyEntry kKeyTable[] = {
    {"+++", KeyCommand::kZoomIn, nullptr},
    {"---", KeyCommand::kZoomOut, nullptr},
    {"CCC", KeyCommand::kZoomDefault, nullptr},
    {"LEA", KeyCommand::kSmallLeft, nullptr},
    {"RIA", KeyCommand::kSmallRight, nullptr},
    {"UPA", KeyCommand::kSmallUp, nullptr},
    {"DNA", KeyCommand::kSmallDown, nullptr},
    {"CAL", KeyCommand::kLargeLeft, nullptr},
    {"CAR", KeyCommand::kLargeRight, nullptr},
    {"PGU", KeyCommand::kLargeUp, nullptr},
    {"PGD", KeyCommand::kLargeDown, nullptr},
    {"1UP", KeyCommand::kVBarClick, nullptr},
    {"1TR", KeyCommand::kVBarClick, nullptr},
    {"1DN", KeyCommand::kVBarClick, nullptr},
    {"2LT", KeyCommand::kHBarClick, nullptr},
    {"2TR", KeyCommand::kHBarClick, nullptr},
    {"2RT", KeyCommand::kHBarClick, nullptr},
    {"CPU", KeyCommand::kPreviousPage, nullptr},
    {"CPD", KeyCommand::kNextPage, nullptr},
    {"HOM", KeyCommand::kFirstPage, nullptr},
    {"END", KeyCommand::kLastPage, nullptr},
    {"3PG", KeyCommand::kGoToPage, nullptr},
    {"G", KeyCommand::kCurrentPage, nullptr},
    {"***", KeyCommand::kRedraw, nullptr},
    {"ESC", KeyCommand::kMenu, "X"},
    {"XIT", KeyCommand::kMenu, "X"},
    {"ANN", KeyCommand::kMenu, "AS"},
    {"FIL", KeyCommand::kMenu, "FO"},
    {"HLP", KeyCommand::kMenu, "HU"},
    {"VEW", KeyCommand::kMenu, "VA"},
};

// The entry of a key name (the library pads names with blanks), or null: the blank key and every
// key the window does not know do nothing.
const KeyEntry* FindKey(const char* szKey) {
    const std::size_t n = std::strcspn(szKey, " ");
    for (const KeyEntry& entry : kKeyTable) {
        if (std::strlen(entry.szKey) == n && std::strncmp(entry.szKey, szKey, n) == 0) {
            return &entry;
        }
    }
    return nullptr;
}

void DrawSlider(tagKdxView* v, bool bVertical) {
    if (bVertical) {
        DrawVSlider(v, 1);
    } else {
        DrawHSlider(v, 1);
    }
}

// A zoom step: both sliders change; a beep when the view is at the end of the zoom table.
KeyAction ZoomKey(tagKdxView* v, std::int16_t (*fn)(tagKdxView*)) {
    if (fn(v) == 0) {
        Beep();
        return KeyAction::kNone;
    }
    DrawHSlider(v, 1);
    DrawVSlider(v, 1);
    return KeyAction::kRedraw;
}

// A scroll by n across the page or down it, its slider following; a beep at the page's edge.
KeyAction ScrollKey(tagKdxView* v, std::int16_t (*fn)(tagKdxView*, std::int16_t), std::int16_t n,
                    bool bVertical) {
    if (fn(v, n) == 0) {
        Beep();
        return KeyAction::kNone;
    }
    DrawSlider(v, bVertical);
    return KeyAction::kRedraw;
}

// A click on a scroll bar's arrow or track, away from its slider.
KeyAction BarClick(tagKdxView* v, std::int16_t (*fn)(tagKdxView*), bool bVertical) {
    if (fn(v) == 0) {
        Beep();
        return KeyAction::kNone;
    }
    DrawSlider(v, bVertical);
    return KeyAction::kRedraw;
}

// A press on a slider drags it: the view follows the pointer along the bar, drawn at each cell,
// until the button comes up (MOUSE,DRAG answers "D,row,col" while it is held, then "U,...").
KeyAction DragSlider(tagKdxView* v, bool bVertical, std::int16_t* lpResult) {
    for (;;) {
        HS("MOUSE,DRAG");
        const bool bHeld = HsString[0] == 'D';
        const char* lpRow = std::strchr(HsString, ',');
        const char* lpCol = lpRow != nullptr ? std::strchr(lpRow + 1, ',') : nullptr;
        if (lpCol == nullptr) {
            break;
        }
        const int iCell = std::atoi(bVertical ? lpRow + 1 : lpCol + 1);
        if ((bVertical ? VSliderTo(v, iCell) : HSliderTo(v, iCell)) != 0) {
            DrawSlider(v, bVertical);
            if (ShowPage(v) != 1) {
                g_bViewActive = 0;
                *lpResult = 0;
                return KeyAction::kLeave;
            }
        }
        if (!bHeld) {
            break;
        }
    }
    return KeyAction::kNone;
}

// A turn to page wIndex, or a beep when the document has no page that way.
KeyAction TurnTo(tagKdxView* v, bool bRefused, std::uint16_t wIndex, std::int16_t* lpResult) {
    if (bRefused) {
        Beep();
        return KeyAction::kNone;
    }
    if (GotoPage(v, wIndex) != 1) {
        // The page did not load: the window closes the document and goes back to the menu.
        g_bViewActive = 0;
        *lpResult = 0;
        return KeyAction::kLeave;
    }
    return KeyAction::kRedraw;
}

// The window leaves for a menu command, the view staying active behind it.
KeyAction LeaveFor(const char* szItem, const char** lpItem) {
    *lpItem = szItem;
    g_bViewActive = 1;
    return KeyAction::kLeave;
}

KeyAction DoKey(tagKdxView* v, const char* key, const char** lpItem, std::int16_t* lpResult) {
    const KeyEntry* lpEntry = FindKey(key);
    if (lpEntry == nullptr) {
        return KeyAction::kNone;
    }
    const std::uint16_t wLast =
        v->docInfo.wPageCount != 0 ? static_cast<std::uint16_t>(v->docInfo.wPageCount - 1) : 0;

    switch (lpEntry->command) {
        case KeyCommand::kZoomIn:
            return ZoomKey(v, ZoomIn);
        case KeyCommand::kZoomOut:
            return ZoomKey(v, ZoomOut);
        case KeyCommand::kZoomDefault:
            return ZoomKey(v, ZoomDefault);
        case KeyCommand::kSmallLeft:
            return ScrollKey(v, ScrollLeft, SmallHStep(v), false);
        case KeyCommand::kSmallRight:
            return ScrollKey(v, ScrollRight, SmallHStep(v), false);
        case KeyCommand::kSmallUp:
            return ScrollKey(v, ScrollUp, SmallVStep(v), true);
        case KeyCommand::kSmallDown:
            return ScrollKey(v, ScrollDown, SmallVStep(v), true);
        case KeyCommand::kLargeLeft:
            return ScrollKey(v, ScrollLeft, LargeHStep(v), false);
        case KeyCommand::kLargeRight:
            return ScrollKey(v, ScrollRight, LargeHStep(v), false);
        case KeyCommand::kLargeUp:
            return ScrollKey(v, ScrollUp, LargeVStep(v), true);
        case KeyCommand::kLargeDown:
            return ScrollKey(v, ScrollDown, LargeVStep(v), true);
        case KeyCommand::kVBarClick:
            return PressOnVSlider(v) != 0 ? DragSlider(v, true, lpResult) : BarClick(v, VBarClick, true);
        case KeyCommand::kHBarClick:
            return PressOnHSlider(v) != 0 ? DragSlider(v, false, lpResult) : BarClick(v, HBarClick, false);
        case KeyCommand::kPreviousPage:
            return TurnTo(v, v->wCurPage == 0, static_cast<std::uint16_t>(v->wCurPage - 1), lpResult);
        case KeyCommand::kNextPage:
            return TurnTo(v, v->wCurPage >= wLast, static_cast<std::uint16_t>(v->wCurPage + 1), lpResult);
        case KeyCommand::kFirstPage:
            return TurnTo(v, v->wCurPage == 0, 0, lpResult);
        case KeyCommand::kLastPage:
            return TurnTo(v, v->wCurPage >= wLast, wLast, lpResult);
        case KeyCommand::kCurrentPage:
            return TurnTo(v, false, v->wCurPage, lpResult);
        case KeyCommand::kGoToPage:
            // The page counter: Go To Page, whose handed key the loop takes next.
            g_bViewActive = 1;
            ShowPageNumber(static_cast<std::uint16_t>(v->wCurPage + 1), v->docInfo.wPageCount);
            CmdGotoPage();
            return KeyAction::kNone;
        case KeyCommand::kRedraw:
            return KeyAction::kRedraw;
        case KeyCommand::kMenu:
            return LeaveFor(lpEntry->szMenuItem, lpItem);
    }
    return KeyAction::kNone;
}

// The note commands' last step: the window redraws the page only when the notes shown changed and
// the page has notes; otherwise the next render takes the new mode.
void NoteStep(bool bChanged) {
    if (!g_bViewActive) {
        return;
    }
    const bool bRedraw = bChanged && g_lpView->pageInfo.wNoteCount != 0;
    HandViewKey(bRedraw ? "***" : " ");
    if (!bRedraw) {
        KDXDISP_SetLastFlags(
            static_cast<std::uint16_t>((g_bRedraw ? KDXDISP_RELOAD : 0) + g_lpView->cNoteMode));
    }
}

}  // namespace

std::int16_t RunViewWindow() {
    tagKdxView* v = g_lpView;
    HS("EXIT, DOS");
    HS("MOUSE,DOUBLECLICK=AFB");
    HS("EXIT, %s", kExitList);
    const char* lpItem = "X";
    std::int16_t iResult = 1;
    bool bLoop = true;

    if (!g_bViewActive) {
        if (OpenDocument(g_lpDocPath, v) != 1 || ShowPage(v) != 1) {
            g_bViewActive = 0;
            iResult = 0;
            lpItem = "^";
            bLoop = false;
        }
    }

    while (bLoop) {
        char szKey[8];
        if (g_bViewActive) {
            g_bViewActive = 0;
            std::snprintf(szKey, sizeof szKey, "%s", g_lpViewKey != nullptr ? g_lpViewKey : " ");
            // A key handed over is taken once: a later resume without a new key has nothing to do.
            g_lpViewKey = " ";
        } else {
            SetViewItemStates(v);
            ShowTitle(v);
            HS("SCREEN,INPUT/RC");
            std::snprintf(szKey, sizeof szKey, "%s", HsKey);
        }
        const KeyAction action = DoKey(v, szKey, &lpItem, &iResult);
        if (action == KeyAction::kLeave) {
            break;
        }
        if (action == KeyAction::kRedraw && ShowPage(v) != 1) {
            g_bViewActive = 0;
            iResult = 0;
            break;
        }
    }

    if (!g_bViewActive) {
        CloseDocument(v);
    }
    if (iResult == 0) {
        // A document that did not open or show is closed: nothing of it stays on the screen.
        ShowBackground();
    }
    std::snprintf(g_szMenuItem, sizeof g_szMenuItem, "%s", lpItem);
    return iResult;
}

std::int16_t OpenDocument(const char* szPath, tagKdxView* lpView) {
    lpView->wCurPage = 0;
    lpView->iLoadValue = -1;
    lpView->wOutputMode = 1;
    lpView->wColorLevels = 4;
    // A new document is first shown at the default level of its resolution.
    lpView->wFirstShow = 0;
    // A document that File Open has opened already, before it let the one shown go, is taken as
    // it is.
    if (lpView->doc.wOpenMarker != KDXDOC_OPEN &&
        KDXDOC_Open(&lpView->doc, szPath, KDXDOC_READ_DENYWRITE) != 1) {
        return 0;
    }
    if (KDXDOC_GetInfo(&lpView->doc, &lpView->docInfo) != 1) {
        KDXDOC_Close(&lpView->doc, 1);
        return 0;
    }
    SetFileItems('+');
    g_lpPrint->wLastPage = lpView->docInfo.wPageCount;
    g_bDocOpen = 1;
    dos::SetTitleFile(szPath);  // the window's title names the document as the host does
    lpView->iRegLeft = lpView->iRegTop = lpView->iRegRight = lpView->iRegBottom = 0;
    return PreparePage(lpView) == 1 ? 1 : 0;
}

std::int16_t PreparePage(tagKdxView* lpView) {
    if (KDXDOC_GetInfo(&lpView->doc, &lpView->docInfo) != 1) {
        return 0;
    }
    if (lpView->docInfo.wPageCount == 0) {
        KDXSTS_Message(kStsNoPages, "", KDXSTS_FMT_VERBATIM, 0, 0);
        return 0;
    }
    if (SetPage(lpView, lpView->wCurPage) != 1) {
        return 0;
    }
    g_lpPrint->wFirstPage = static_cast<std::uint16_t>(lpView->wCurPage + 1);
    InitGeometry(lpView);
    UpdateHSlider(lpView);
    UpdateVSlider(lpView);
    ShowViewScreen(lpView);
    DrawSliders(lpView);
    return 1;
}

std::int16_t SetPage(tagKdxView* lpView, std::uint16_t wIndex) {
    if (KDXPAGE_Load(&lpView->doc, wIndex, static_cast<std::uint16_t>(lpView->iLoadValue), &lpView->page) !=
            1 ||
        KDXPAGE_GetInfo(&lpView->doc, &lpView->page, &lpView->pageInfo) != 1) {
        return 0;
    }
    lpView->wResRow = ResolutionRow(lpView->pageInfo.wDpi);
    if (lpView->wFirstShow == 0) {
        lpView->wFirstShow = 1;
        lpView->wDefaultLevel = kDefaultZoomLevel;
        lpView->wZoomLevel = kDefaultZoomLevel;
    } else {
        while (lpView->wZoomLevel < 7 && ZoomFactor(lpView->wResRow, lpView->wZoomLevel) == 0) {
            ++lpView->wZoomLevel;
        }
    }
    SetViewItemStates(lpView);
    return 1;
}

std::int16_t GotoPage(tagKdxView* lpView, std::uint16_t wIndex) {
    if (KDXPAGE_Release(&lpView->doc, &lpView->page, 0) != 1) {
        return 0;
    }
    lpView->wCurPage = wIndex;
    lpView->iRegTop = 0;
    return PreparePage(lpView);
}

std::int16_t ShowPage(tagKdxView* lpView) {
    SetRegion(lpView);
    const std::uint16_t wFlags =
        static_cast<std::uint16_t>((g_bRedraw ? KDXDISP_RELOAD : 0) | lpView->cNoteMode);
    const std::int16_t iResult =
        KDXDISP_ShowRegion(&lpView->doc, &lpView->page, lpView->wOutputMode, ViewFactor(lpView),
                           lpView->wOrgX, lpView->wOrgY, lpView->iRegLeft, lpView->iRegTop, lpView->iRegRight,
                           lpView->iRegBottom, wFlags, static_cast<std::int16_t>(lpView->wColorLevels));
    g_bRedraw = 0;
    if (iResult == 1) {
        DrawFrame(lpView->iWinX0, lpView->iWinY0, lpView->iWinX1, lpView->iWinY1, 1, 0);
    }
    return iResult;
}

void CloseDocument(tagKdxView* lpView) {
    if (!g_bDocOpen) {
        return;
    }
    KDXPAGE_Release(&lpView->doc, &lpView->page, 0);
    KDXDOC_Close(&lpView->doc, 1);
    g_bDocOpen = 0;
    g_bViewActive = 0;
    dos::SetTitleFile("");
    // Without a document the file and view commands have nothing to act on.
    SetFileItems('-');
    SetViewItems('-');
    SendFileItemStates();
    SendViewItemStates();
}

void SetViewItemStates(tagKdxView* lpView) {
    SetViewItems('+');
    const std::uint16_t wCount = lpView->docInfo.wPageCount;
    if (lpView->wZoomLevel == lpView->wDefaultLevel) {
        SetItem(kCmdViewAll, true);
    }
    if (ViewFactor(lpView) == 1) {
        SetItem(kCmdViewAll + 1, true);
    }
    if (lpView->wZoomLevel == 7) {
        SetItem(kCmdViewAll + 2, true);
    }
    if (lpView->wCurPage == 0) {
        SetItem(kCmdViewAll + 3, true);
    }
    if (lpView->wCurPage + 1 == wCount) {
        SetItem(kCmdViewAll + 4, true);
    }
    if (wCount == 1) {
        SetItem(kCmdGotoPage, true);
    }
    SendViewItemStates();
}

void ShowTitle(tagKdxView* lpView) {
    char* lpName = std::strrchr(g_lpDocPath, '\\');
    lpName = lpName != nullptr ? lpName + 1 : g_lpDocPath;
    for (char* p = lpName; *p != '\0'; ++p) {
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    }
    KDXDISP_DrawLabel(30, kLabelY, kInk, kPaper, "File:");
    KDXDISP_DrawLabel(76, kLabelY, kInk, kPaper, lpName);
    ShowPageNumber(static_cast<std::uint16_t>(lpView->wCurPage + 1), lpView->docInfo.wPageCount);
}

void ShowPageNumber(std::uint16_t wPage, std::uint16_t wCount) {
    char szLabel[16];
    std::snprintf(szLabel, sizeof szLabel, "%d of %d", wPage, wCount);
    std::uint16_t x = 254;
    if (wPage >= 10) {
        x = static_cast<std::uint16_t>(x - 8);
    }
    if (wPage >= 100) {
        x = static_cast<std::uint16_t>(x - 8);
    }
    KDXDISP_DrawLabel(x, kLabelY, kInk, kPaper, szLabel);
}

void ShowViewScreen(tagKdxView* lpView) {
    HS("USE,%s", "MAIN.AID");
    if (HsRc != 0) {
        KDXSTS_Message(kStsNoScreen, "", KDXSTS_FMT_TEXT_NUM, reinterpret_cast<KDXPARAM>("MAIN.AID"), HsRc);
        return;
    }
    if (lpView->bVBarShown) {
        DrawVScrollBar(lpView);
    }
    if (lpView->bHBarShown) {
        DrawHScrollBar(lpView);
    }
    DrawFrame(1, 17, 639, 46, 1, 8);
    DrawFrame(2, 18, 639, 47, 1, 15);
    KDXDISP_FillRect(1, 47, 640, 1, 8);
    KDXDISP_FillRect(639, 17, 1, 32, 8);
}

void DrawSliders(tagKdxView* lpView) {
    DrawHSlider(lpView, 1);
    DrawVSlider(lpView, 1);
}

void SaveViewScreen(const char* szFile) {
    HS("SAVE,%s\\%s", g_lpTempDir, ScreenImageName(szFile));
}

void PutBackViewScreen(const char* szFile) {
    ShowViewScreen(g_lpView);
    DrawSliders(g_lpView);
    // The page is drawn under the saved image as well: when the image could not be saved (a full
    // disk) or read back, the view still shows its page.
    if (g_bDocOpen) {
        ShowPage(g_lpView);
    }
    HS("RESTORE,%s\\%s", g_lpTempDir, ScreenImageName(szFile));
    DeleteTempFile(g_lpTempDir, ScreenImageName(szFile));
}

void HandViewKey(const char* szKey) {
    g_lpViewKey = szKey;
    g_szMenuItem[0] = '\0';
}

void SetNoteMode(std::uint8_t cMode) {
    if (cMode != g_lpView->cNoteMode) {
        g_lpView->cNoteMode = cMode;
        g_bRedraw = 1;
    }
}

void ViewStartupNotes() {
    SetNoteMode(KDXNOTE_MODE_FULL);
    g_bRedraw = 0;
    g_cNoteStyle = KDXNOTE_MODE_FULL;
    SendNoteItemStates();
}

std::int16_t CmdClose() {
    if (g_bDocOpen) {
        CloseDocument(g_lpView);
    }
    g_bOpenAtStart = 0;
    SetFileItems('-');
    SetViewItems('-');
    SendViewItemStates();
    return ShowBackground() == 1 ? 1 : 0;
}

std::int16_t CmdViewKey() {
    static constexpr const char* kKeys[5] = {"CCC", "+++", "---", "CPU", "CPD"};
    const int i = g_iCommand - kCmdViewAll;
    if (g_bViewActive && i >= 0 && i < 5) {
        HandViewKey(kKeys[i]);
    }
    return 1;
}

std::int16_t CmdShowNotes() {
    bool bChanged = false;
    if (ItemState(kCmdShowNotes) != '-') {
        SetItem(kCmdShowNotes, true);
        SetItem(kCmdHideNotes, false);
        SetNoteMode(g_cNoteStyle);
        SetItem(kCmdNotesCollapsed, g_cNoteStyle == KDXNOTE_MODE_COLLAPSED);
        SetItem(kCmdNotesFull, g_cNoteStyle == KDXNOTE_MODE_FULL);
        SendNoteItemStates();
        bChanged = true;
    }
    NoteStep(bChanged);
    return 1;
}

std::int16_t CmdHideNotes() {
    bool bChanged = false;
    if (ItemState(kCmdHideNotes) != '-') {
        SetNoteMode(KDXNOTE_MODE_NONE);
        SetItem(kCmdShowNotes, false);
        SetItem(kCmdHideNotes, true);
        SetItem(kCmdNotesCollapsed, true);
        SetItem(kCmdNotesFull, true);
        SendNoteItemStates();
        bChanged = true;
    }
    NoteStep(bChanged);
    return 1;
}

std::int16_t CmdNoteStyle() {
    const bool bCollapsed = g_iCommand == kCmdNotesCollapsed;
    const std::uint8_t cStyle = bCollapsed ? KDXNOTE_MODE_COLLAPSED : KDXNOTE_MODE_FULL;
    bool bChanged = false;
    if (g_cNoteStyle != cStyle) {
        SetNoteMode(cStyle);
        g_cNoteStyle = cStyle;
        SetItem(kCmdNotesCollapsed, bCollapsed);
        SetItem(kCmdNotesFull, !bCollapsed);
        SendNoteItemStates();
        bChanged = true;
    }
    NoteStep(bChanged);
    return 1;
}

std::int16_t CmdResume() {
    if (g_bViewActive) {
        if (RunViewWindow() == 0) {
            ShowBackground();
        }
    } else {
        ShowBackground();
    }
    return 1;
}
