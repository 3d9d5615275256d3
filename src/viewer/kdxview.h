// The document view window: the view state of the whole run, opening a document, loading and showing
// its pages, the window's key loop, the title strip, and the menu commands that act on the view.
#pragma once

#include <cstdint>

#include "src/engine/kdxdoc.h"
#include "src/engine/kdxpage.h"

// The view state. It begins with the open document, so that a pointer to the view is also a pointer
// to the document for the engine, the display, the print job and Save As.
struct tagKdxView {
    tagKdxDocument doc;           // the open document
    tagKdxDocInfo docInfo;        // KDXDOC_GetInfo: the number of pages
    tagKdxPageDescriptor page;    // the page being shown
    tagKdxPageInfo pageInfo;      // KDXPAGE_GetInfo: note count, size, scan resolution
    std::uint16_t wCurPage;       // index of the page shown, from 0
    std::int16_t iLoadValue;      // -1: the privilege value given to KDXPAGE_Load
    std::uint16_t wOutputMode;    // 1: the screen, for KDXDISP_ShowRegion
    std::uint16_t wFirstShow;     // 1 once the first page of a document has been shown
    std::uint16_t wResRow;        // 0..4: row of the zoom tables
    std::uint16_t wZoomLevel;     // 0..7: column of the zoom tables
    std::uint16_t wDefaultLevel;  // level taken when a document is first shown: 5
    std::uint16_t wOrgX, wOrgY;   // screen position of the image window, for the display
    std::int16_t iRegLeft, iRegTop, iRegRight, iRegBottom;  // part of the page shown, page pixels
    std::uint8_t cNoteMode;                                 // 0 (notes hidden), 16 or 32
    std::uint16_t wColorLevels;                             // 4
    std::int16_t iWinX0, iWinY0, iWinX1, iWinY1;            // image window on the screen
    std::int16_t iWinWide, iWinHigh;                        // x1 - x0, y1 - y0
    std::int16_t iLeftCol, iTopRow, iRightCol, iBottomRow;  // part shown, reduced pixels
    std::uint16_t wRedWide, wRedHigh;                       // page size / factor, rounded up
    std::uint16_t wVTrackTop, wVTrackLen;                   // vertical scroll track
    std::uint16_t wHTrackLeft, wHTrackLen;                  // horizontal scroll track
    std::uint16_t wVSliderX, wVSliderY, wVSliderOff, wVSliderTravel;
    std::uint16_t wHSliderX, wHSliderY, wHSliderOff, wHSliderTravel;
    std::uint8_t bVBarShown;
    std::uint8_t bHBarShown;
};

// The window: opens the document of g_lpDocPath when no document is shown yet, else resumes with
// g_lpViewKey as its first key; runs the key loop until a menu key or a failure. 1, or 0 when the
// document did not open or a page was not shown (the menu item is then "^": File Open again).
std::int16_t RunViewWindow();
std::int16_t OpenDocument(const char* szPath, tagKdxView* lpView);
std::int16_t PreparePage(tagKdxView* lpView);
std::int16_t SetPage(tagKdxView* lpView, std::uint16_t wIndex);
std::int16_t GotoPage(tagKdxView* lpView, std::uint16_t wIndex);
std::int16_t ShowPage(tagKdxView* lpView);
void CloseDocument(tagKdxView* lpView);
void SetViewItemStates(tagKdxView* lpView);
void ShowTitle(tagKdxView* lpView);
void ShowPageNumber(std::uint16_t wPage, std::uint16_t wCount);
void ShowViewScreen(tagKdxView* lpView);
void DrawSliders(tagKdxView* lpView);

// Around the dialogs of menu commands while the view is active.
void SaveViewScreen(const char* szFile);
void PutBackViewScreen(const char* szFile);
// The key the window takes first when it is resumed ("CCC", "+++", "---", "CPU", "CPD", "G", "***", " ").
void HandViewKey(const char* szKey);
// Stores a note display mode (0, 16, 32) in the view; a change sets g_bRedraw.
void SetNoteMode(std::uint8_t cMode);

// Run by start-up after its last screen step: notes shown in full from the start.
void ViewStartupNotes();

// Menu commands (command table entries 1, 6-10, 12, 13, 14-15 and 19). CmdViewKey and CmdNoteStyle
// tell their entries apart by g_iCommand.
std::int16_t CmdClose();
std::int16_t CmdViewKey();
std::int16_t CmdShowNotes();
std::int16_t CmdHideNotes();
std::int16_t CmdNoteStyle();
std::int16_t CmdResume();
