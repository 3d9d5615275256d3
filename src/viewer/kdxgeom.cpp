// Geometry of the view window: the image window on the screen, the part of the reduced page it
// shows, zooming, scrolling, and the scroll bars with their sliders (screens and icons of the screen
// library placed with MERGE commands, in text cells of 8 x 16 pixels counted from 1).
#include "src/viewer/kdxgeom.h"

#include <cstdlib>
#include <cstring>

#include "src/display/kdxdisp.h"
#include "src/engine/kdxpage.h"
#include "src/hsc/hsc.h"
#include "src/viewer/kdxview.h"

namespace {

// Scroll steps in reduced pixels, indexed as the zoom table (resolution row, zoom level).
constexpr std::int16_t kSmallH[5][8] = {
    {0, 0, 0, 0, 0, 11, 5, 1},    {0, 0, 0, 30, 17, 11, 5, 1},    {0, 0, 40, 30, 17, 11, 7, 2},
    {0, 0, 60, 40, 25, 15, 8, 3}, {0, 85, 70, 50, 35, 20, 10, 4},
};
// Both small tables have 5 rows and 8 columns, matching the limits that Row and Level put on their
// results. Higher levels show a smaller reduced page, so the steps shrink along a row: in the last
// row the vertical step falls from 85 at level 1 to 10 at level 7.
constexpr std::int16_t kSmallV[5][8] = {
    {0, 0, 0, 0, 0, 11, 7, 3},     {0, 0, 0, 30, 17, 11, 7, 3},     {0, 0, 40, 30, 17, 11, 7, 3},
    {0, 0, 60, 40, 25, 15, 10, 5}, {0, 85, 70, 50, 35, 20, 15, 10},
};
// The large steps are the distance of one click in a scroll bar, through LargeHStep and
// LargeVStep. The scroll functions cut a step down at the page's edge, so a large value cannot
// push the window past it.
constexpr std::int16_t kLargeH[5][8] = {
    {0, 0, 0, 0, 0, 25, 15, 5},       {0, 0, 0, 300, 100, 25, 15, 5},      {0, 0, 325, 300, 100, 25, 15, 5},
    {0, 0, 400, 325, 125, 40, 20, 8}, {0, 500, 450, 350, 150, 70, 20, 10},
};
constexpr std::int16_t kLargeV[5][8] = {
    {0, 0, 0, 0, 0, 100, 75, 50},           {0, 0, 0, 300, 175, 100, 75, 50},
    {0, 0, 325, 300, 200, 125, 85, 60},     {0, 0, 400, 375, 250, 175, 100, 70},
    {0, 550, 450, 410, 275, 200, 125, 100},
};

// The default image window of every level that has a factor.
constexpr std::int16_t kWinX0 = 0;
constexpr std::int16_t kWinY0 = 49;
// The right and bottom edges are exclusive, so the full window is 623 - 0 = 623 columns wide and
// 447 - 49 = 398 rows high.
constexpr std::int16_t kWinX1 = 623;
constexpr std::int16_t kWinY1 = 447;

constexpr std::uint16_t kHTrackLeft = 16;
constexpr std::uint16_t kHTrackLen = 591;
constexpr std::uint16_t kVTrackTop = 64;
constexpr std::uint16_t kHSliderY = 450;
constexpr std::uint16_t kHTravel = 574;
// The travel while the horizontal bar is shown. The slider's lowest position is then 64 + 352 =
// 416, text row 27; without the horizontal bar 16 more pixels take it to row 28.
constexpr std::uint16_t kVTravel = 352;
// Used for both bars: the width freed when the vertical one is absent and the height freed when
// the horizontal one is.
constexpr std::uint16_t kBarWidth = 16;

// An unknown resolution row falls back to row 1, not to the nearest valid one, which keeps the
// step tables from being read out of range.
std::uint16_t Row(const tagKdxView* v) {
    return v->wResRow < 5 ? v->wResRow : 1;
}
std::uint16_t Level(const tagKdxView* v) {
    return v->wZoomLevel < 8 ? v->wZoomLevel : 7;
}

// The page's size as the display decodes it. A page scanned at twice the resolution across as down
// (200 x 100 dpi) has every row doubled when decoded, while its page information gives the stored
// height: the view must scroll over the doubled height to reach the bottom half of the page.
std::int32_t PageWide(const tagKdxView* v) {
    return v->pageInfo.wWidth;
}
// Worked out in 32 bits, since twice a 16-bit height may not fit in 16 bits.
std::int32_t PageHigh(const tagKdxView* v) {
    return KDXPAGE_RowsDoubled(&v->page.c) != 0 ? 2 * std::int32_t{v->pageInfo.wHeight} : v->pageInfo.wHeight;
}

// The mouse position of the last click, in text cells.
void MouseCell(int* row, int* col) {
    // The command leaves its answer in the shared HsString as "row,column", so it has to be read
    // before another command is sent. For "29,75" atoi stops at the comma and gives row 29, and
    // the text after the comma gives column 75.
    HS("MOUSE,COORD,TEST");
    *row = std::atoi(HsString);
    const char* comma = std::strchr(HsString, ',');
    *col = comma != nullptr ? std::atoi(comma + 1) : 0;
}

}  // namespace

// A result of 0 means that this resolution has no view at this level; the window is then empty and
// ComputeGeometry does nothing.
std::uint16_t ViewFactor(const tagKdxView* lpView) {
    return ZoomFactor(Row(lpView), Level(lpView));
}
std::int16_t SmallHStep(const tagKdxView* lpView) {
    return kSmallH[Row(lpView)][Level(lpView)];
}
std::int16_t SmallVStep(const tagKdxView* lpView) {
    return kSmallV[Row(lpView)][Level(lpView)];
}
std::int16_t LargeHStep(const tagKdxView* lpView) {
    return kLargeH[Row(lpView)][Level(lpView)];
}
std::int16_t LargeVStep(const tagKdxView* lpView) {
    return kLargeV[Row(lpView)][Level(lpView)];
}

// Puts the full window back. ComputeGeometry shrinks, shifts and enlarges the window in place, so
// this must run before each call of it; otherwise the window fitted to the previous zoom level
// would be taken as the full one.
void SetWindowRect(tagKdxView* lpView) {
    const bool bLevel = ViewFactor(lpView) != 0;
    lpView->iWinX0 = bLevel ? kWinX0 : 0;
    lpView->iWinY0 = bLevel ? kWinY0 : 0;
    lpView->iWinX1 = bLevel ? kWinX1 : 0;
    lpView->iWinY1 = bLevel ? kWinY1 : 0;
    lpView->iWinWide = static_cast<std::int16_t>(lpView->iWinX1 - lpView->iWinX0);
    lpView->iWinHigh = static_cast<std::int16_t>(lpView->iWinY1 - lpView->iWinY0);
    lpView->wOrgX = static_cast<std::uint16_t>(lpView->iWinX0);
    lpView->wOrgY = static_cast<std::uint16_t>(lpView->iWinY0);
}

// The right column and the bottom row bound the part shown the way the region does: one past the last
// column and row in the window. (Counted as the last ones, the page's last column and row would lie
// under the window's frame when scrolled to an edge, and outside the region when the window shrinks
// to the page, and a page one reduced pixel wide or high could not be shown at all.)
void ComputeGeometry(tagKdxView* lpView) {
    tagKdxView* v = lpView;
    const std::int32_t f = ViewFactor(v);
    if (f == 0) {
        return;
    }
    const std::int16_t iTableX0 = v->iWinX0;
    const std::int16_t iTableX1 = v->iWinX1;

    std::int32_t left = v->iRegLeft / f;
    std::int32_t top = v->iRegTop / f;
    const std::int32_t cols = (PageWide(v) + f - 1) / f;
    const std::int32_t rows = (PageHigh(v) + f - 1) / f;
    v->wRedWide = static_cast<std::uint16_t>(cols);
    v->wRedHigh = static_cast<std::uint16_t>(rows);

    std::int32_t right;
    if (cols - left > v->iWinWide) {
        right = left + v->iWinWide;
    } else {
        const std::int32_t e = left + v->iWinWide - cols;
        if (left - e > 0) {
            left -= e;
            right = left + v->iWinWide;
        } else {
            left = 0;
            right = cols;
            v->iWinX1 = static_cast<std::int16_t>(v->iWinX0 + cols);
        }
    }

    // A window narrower than the table's is centred, on a byte boundary of the screen.
    const std::int32_t d = iTableX1 - v->iWinX1;
    if (d > 7) {
        const std::int32_t s = ((d / 2) + 7) / 8 * 8;
        v->iWinX0 = static_cast<std::int16_t>(v->iWinX0 + s);
        v->iWinX1 = static_cast<std::int16_t>(v->iWinX1 + s);
        v->wOrgX = static_cast<std::uint16_t>(v->iWinX0);
    }

    // A bar is shown only where there is something to scroll: a page whose whole width is in the
    // window has none (its slider would stand at the right end with nowhere to go).
    v->bHBarShown = v->iWinX0 == iTableX0 && !(left == 0 && right == cols) ? 1 : 0;
    if (!v->bHBarShown) {
        v->iWinY1 = static_cast<std::int16_t>(v->iWinY1 + kBarWidth);
        v->iWinHigh = static_cast<std::int16_t>(v->iWinHigh + kBarWidth);
    }

    std::int32_t bottom;
    if (rows - top > v->iWinHigh) {
        bottom = top + v->iWinHigh;
    } else {
        const std::int32_t e = top + v->iWinHigh - rows;
        if (top - e > 0) {
            top -= e;
            bottom = top + v->iWinHigh;
        } else {
            top = 0;
            bottom = rows;
            v->iWinY1 = static_cast<std::int16_t>(v->iWinY0 + rows);
        }
    }

    v->bVBarShown = v->iWinY1 < v->iWinY0 + v->iWinHigh || (top == 0 && bottom == rows) ? 0 : 1;
    if (!v->bVBarShown && v->bHBarShown) {
        // The window takes the place of the vertical bar, as far as the page reaches; when that
        // takes in the rest of the page, nothing is left to scroll across either.
        const std::int32_t rest = v->iWinX0 + cols - v->iWinX1;
        const std::int32_t r = v->iWinX1 + kBarWidth < v->iWinX0 + cols ? kBarWidth : rest;
        right += r;
        v->iWinX1 = static_cast<std::int16_t>(v->iWinX1 + r);
        v->iWinWide = static_cast<std::int16_t>(v->iWinWide + r);
        if (left == 0 && right == cols) {
            v->bHBarShown = 0;
        }
    }

    v->iLeftCol = static_cast<std::int16_t>(left);
    v->iTopRow = static_cast<std::int16_t>(top);
    v->iRightCol = static_cast<std::int16_t>(right);
    v->iBottomRow = static_cast<std::int16_t>(bottom);
}

// The resolution row, zoom level, page information and region must be set beforehand.
// ComputeGeometry comes first because the vertical track's length and travel depend on whether it
// shows the horizontal bar.
void InitGeometry(tagKdxView* lpView) {
    SetWindowRect(lpView);
    ComputeGeometry(lpView);
    lpView->wHTrackLeft = kHTrackLeft;
    lpView->wHTrackLen = kHTrackLen;
    lpView->wVTrackTop = kVTrackTop;
    const std::uint16_t wBottom = lpView->bHBarShown ? 432 : 448;
    // Both ends count, giving 432 - 64 + 1 = 369 with the horizontal bar and 385 without it.
    lpView->wVTrackLen = static_cast<std::uint16_t>(wBottom - kVTrackTop + 1);
    lpView->wHSliderX = kHTrackLeft;
    lpView->wHSliderY = kHSliderY;
    lpView->wHSliderOff = 0;
    lpView->wHSliderTravel = kHTravel;
    lpView->wVSliderX = 626;
    lpView->wVSliderY = kVTrackTop;
    lpView->wVSliderOff = 0;
    lpView->wVSliderTravel = lpView->bHBarShown ? kVTravel : kVTravel + kBarWidth;
}

// Turns the part shown back into page pixels. Because the reduced size was rounded up, the region
// can end slightly past the page: 567 columns at factor 3 give 1701 for a page 1700 wide.
void SetRegion(tagKdxView* lpView) {
    const std::int32_t f = ViewFactor(lpView);
    lpView->iRegLeft = static_cast<std::int16_t>(lpView->iLeftCol * f);
    lpView->iRegTop = static_cast<std::int16_t>(lpView->iTopRow * f);
    lpView->iRegRight = static_cast<std::int16_t>(lpView->iRightCol * f);
    lpView->iRegBottom = static_cast<std::int16_t>(lpView->iBottomRow * f);
}

// Returns 1 when the view moved and 0 at the edge. It erases the slider and computes its new
// place, but drawing the slider and the image again is left to the caller.
std::int16_t ScrollRight(tagKdxView* lpView, std::int16_t n) {
    const std::int32_t last = lpView->wRedWide;
    if (lpView->iRightCol >= last) {
        return 0;
    }
    // The last step is shortened to end exactly at the edge: at right column 980 of 1000, a step
    // of 100 becomes 20. Both columns then move by the same n, so the width shown stays the same.
    if (lpView->iRightCol + n >= last) {
        n = static_cast<std::int16_t>(last - lpView->iRightCol);
    }
    // The erasing icon goes where wHSliderOff points, so it must be drawn before UpdateHSlider
    // changes the offset.
    DrawHSlider(lpView, 0);
    lpView->iLeftCol = static_cast<std::int16_t>(lpView->iLeftCol + n);
    lpView->iRightCol = static_cast<std::int16_t>(lpView->iRightCol + n);
    UpdateHSlider(lpView);
    return 1;
}

std::int16_t ScrollLeft(tagKdxView* lpView, std::int16_t n) {
    if (lpView->iLeftCol <= 0) {
        return 0;
    }
    if (lpView->iLeftCol - n <= 0) {
        // Only iLeftCol columns remain on this side, so this step ends at column 0.
        n = lpView->iLeftCol;
    }
    DrawHSlider(lpView, 0);
    lpView->iLeftCol = static_cast<std::int16_t>(lpView->iLeftCol - n);
    lpView->iRightCol = static_cast<std::int16_t>(lpView->iRightCol - n);
    UpdateHSlider(lpView);
    return 1;
}

std::int16_t ScrollDown(tagKdxView* lpView, std::int16_t n) {
    // wRedHigh already includes doubled rows, so the scroll reaches the real end of such a page.
    const std::int32_t last = lpView->wRedHigh;
    if (lpView->iBottomRow >= last) {
        return 0;
    }
    if (lpView->iBottomRow + n >= last) {
        n = static_cast<std::int16_t>(last - lpView->iBottomRow);
    }
    DrawVSlider(lpView, 0);
    lpView->iTopRow = static_cast<std::int16_t>(lpView->iTopRow + n);
    lpView->iBottomRow = static_cast<std::int16_t>(lpView->iBottomRow + n);
    UpdateVSlider(lpView);
    return 1;
}

std::int16_t ScrollUp(tagKdxView* lpView, std::int16_t n) {
    if (lpView->iTopRow <= 0) {
        return 0;
    }
    if (lpView->iTopRow - n <= 0) {
        n = lpView->iTopRow;
    }
    DrawVSlider(lpView, 0);
    lpView->iTopRow = static_cast<std::int16_t>(lpView->iTopRow - n);
    lpView->iBottomRow = static_cast<std::int16_t>(lpView->iBottomRow - n);
    UpdateVSlider(lpView);
    return 1;
}

namespace {

std::int16_t ZoomTo(tagKdxView* lpView, std::uint16_t wLevel) {
    // The image area and both sliders are erased first, while the window, offsets and bar flags
    // still describe what is on the screen. After the new geometry is computed, their old places
    // are no longer known.
    ClearImageArea(lpView);
    DrawHSlider(lpView, 0);
    DrawVSlider(lpView, 0);
    lpView->wZoomLevel = wLevel;
    SetWindowRect(lpView);
    ComputeGeometry(lpView);
    UpdateHSlider(lpView);
    // The travel follows the new bHBarShown and must be set before UpdateVSlider, which scales the
    // offset by it. UpdateVSlider also sets the column of the vertical bar, so it has to precede
    // showing the screen.
    lpView->wVSliderTravel = lpView->bHBarShown ? kVTravel : kVTravel + kBarWidth;
    UpdateVSlider(lpView);
    ShowViewScreen(lpView);
    return 1;
}

}  // namespace

std::int16_t ZoomIn(tagKdxView* lpView) {
    const std::uint16_t wLevel = Level(lpView);
    // Lower levels enlarge the page. Level 0 is tested first so that no factor is looked up for
    // level -1; a factor of 0 means that this resolution cannot be enlarged further.
    if (wLevel == 0 || ZoomFactor(Row(lpView), wLevel - 1) == 0) {
        return 0;
    }
    return ZoomTo(lpView, static_cast<std::uint16_t>(wLevel - 1));
}

std::int16_t ZoomOut(tagKdxView* lpView) {
    const std::uint16_t wLevel = Level(lpView);
    if (wLevel >= 7) {
        return 0;
    }
    return ZoomTo(lpView, static_cast<std::uint16_t>(wLevel + 1));
}

std::int16_t ZoomDefault(tagKdxView* lpView) {
    if (lpView->wZoomLevel == lpView->wDefaultLevel) {
        return 0;
    }
    return ZoomTo(lpView, lpView->wDefaultLevel);
}

std::int16_t VBarClick(tagKdxView* lpView) {
    int row = 0;
    int col = 0;
    MouseCell(&row, &col);
    const double y = (row - 1) * 16.0 - lpView->wVTrackTop;
    const double dLen = lpView->wVTrackLen != 0 ? lpView->wVTrackLen : 1;
    // The click's share of the track is turned into a page row and compared with the top row; only
    // the sign is used, and the distance is always the large step. A click in text row 17 is 256 -
    // 64 = 192 pixels down a track of 369; with 1100 rows that is row 572, so a view starting at
    // row 100 scrolls down.
    const int t = static_cast<int>(lpView->wRedHigh * y / dLen - lpView->iTopRow);
    const std::int16_t n = LargeVStep(lpView);
    if (t < 0) {
        return ScrollUp(lpView, n);
    }
    if (t > 0) {
        // At the bottom of the page a click beyond the top row's position cannot scroll down, so
        // it scrolls up instead.
        return ScrollDown(lpView, n) != 0 ? 1 : ScrollUp(lpView, n);
    }
    return 0;
}

std::int16_t HBarClick(tagKdxView* lpView) {
    int row = 0;
    int col = 0;
    MouseCell(&row, &col);
    const double x = (col - 1) * 8.0 - lpView->wHTrackLeft;
    const double dLen = lpView->wHTrackLen != 0 ? lpView->wHTrackLen : 1;
    // The same comparison with cells 8 pixels wide: column 40 is 312 - 16 = 296 pixels along a
    // track of 591, which for 1000 columns is column 500. A view starting at column 600 therefore
    // scrolls left.
    const int t = static_cast<int>(lpView->wRedWide * x / dLen - lpView->iLeftCol);
    const std::int16_t n = LargeHStep(lpView);
    if (t < 0) {
        return ScrollLeft(lpView, n);
    }
    if (t > 0) {
        return ScrollRight(lpView, n) != 0 ? 1 : ScrollLeft(lpView, n);
    }
    return 0;
}

namespace {

// The text cells where the sliders are drawn (DrawVSlider, DrawHSlider): the vertical slider's row,
// the horizontal slider's first column (the icons are two cells wide, one high).
int VSliderRow(const tagKdxView* lpView) {
    const int p = kVTrackTop + lpView->wVSliderOff;
    return p / 16 + 1 + (p % 16 != 0 ? 1 : 0);
}
int HSliderCol(const tagKdxView* lpView) {
    const int p = kHTrackLeft + lpView->wHSliderOff;
    return p / 8 + 1 + (p % 8 != 0 ? 1 : 0);
}

// The first of `total` reduced pixels to show in a window of `shown` for a slider at `offset` of its
// `travel`: the inverse of the slider's placement, so that the slider lands on the cell it was
// dragged to; at either end of the travel the page's end.
std::int32_t FirstForOffset(int offset, int travel, std::int32_t total, std::int32_t shown) {
    const std::int32_t last = total > shown ? total - shown : 0;
    if (offset <= 0 || travel <= 0) {
        return 0;
    }
    if (offset >= travel) {
        return last;
    }
    const auto first = static_cast<std::int32_t>(static_cast<double>(offset) / travel * total);
    return first < last ? first : last;
}

}  // namespace

std::int16_t PressOnVSlider(const tagKdxView* lpView) {
    int row = 0;
    int col = 0;
    MouseCell(&row, &col);
    return lpView->bVBarShown && row == VSliderRow(lpView) ? 1 : 0;
}

std::int16_t PressOnHSlider(const tagKdxView* lpView) {
    int row = 0;
    int col = 0;
    MouseCell(&row, &col);
    const int first = HSliderCol(lpView);
    return lpView->bHBarShown && (col == first || col == first + 1) ? 1 : 0;
}

std::int16_t VSliderTo(tagKdxView* lpView, int iRow) {
    const int offset = (iRow - 1) * 16 - kVTrackTop;
    const std::int32_t shown = lpView->iBottomRow - lpView->iTopRow;
    const std::int32_t first =
        FirstForOffset(offset, lpView->wVSliderTravel, lpView->wRedHigh, shown);
    if (first > lpView->iTopRow) {
        return ScrollDown(lpView, static_cast<std::int16_t>(first - lpView->iTopRow));
    }
    if (first < lpView->iTopRow) {
        return ScrollUp(lpView, static_cast<std::int16_t>(lpView->iTopRow - first));
    }
    return 0;
}

std::int16_t HSliderTo(tagKdxView* lpView, int iCol) {
    const int offset = (iCol - 1) * 8 - kHTrackLeft;
    const std::int32_t shown = lpView->iRightCol - lpView->iLeftCol;
    const std::int32_t first = FirstForOffset(offset, lpView->wHSliderTravel, lpView->wRedWide, shown);
    if (first > lpView->iLeftCol) {
        return ScrollRight(lpView, static_cast<std::int16_t>(first - lpView->iLeftCol));
    }
    if (first < lpView->iLeftCol) {
        return ScrollLeft(lpView, static_cast<std::int16_t>(lpView->iLeftCol - first));
    }
    return 0;
}

void UpdateHSlider(tagKdxView* lpView) {
    // The right edge is tested first because the proportion below uses the left column, which
    // stays short of the full width, and would never bring the slider to the end of its track.
    // Elsewhere, left column 250 of 1000 gives 0.25 * 574 = 143.
    if (lpView->iRightCol >= lpView->wRedWide) {
        lpView->wHSliderOff = kHTravel;
    } else if (lpView->iLeftCol == 0 || lpView->wRedWide == 0) {
        lpView->wHSliderOff = 0;
    } else {
        lpView->wHSliderOff =
            static_cast<std::uint16_t>(static_cast<double>(lpView->iLeftCol) / lpView->wRedWide * kHTravel);
    }
}

void UpdateVSlider(tagKdxView* lpView) {
    if (lpView->iBottomRow >= lpView->wRedHigh) {
        lpView->wVSliderOff = lpView->wVSliderTravel;
    } else if (lpView->iTopRow == 0 || lpView->wRedHigh == 0) {
        lpView->wVSliderOff = 0;
    } else {
        lpView->wVSliderOff = static_cast<std::uint16_t>(static_cast<double>(lpView->iTopRow) /
                                                         lpView->wRedHigh * lpView->wVSliderTravel);
    }
    // Moves the position to a text column that starts at or after the window's right edge: 623
    // becomes 631, which lies in column 79. The slider and the vertical bar both use it, so they
    // stay aligned when the window's width changes.
    lpView->wVSliderX = static_cast<std::uint16_t>(lpView->iWinX1 + (lpView->iWinX1 % 8 != 0 ? 8 : 0));
}

void DrawHSlider(tagKdxView* lpView, std::int16_t bShow) {
    if (!lpView->bHBarShown) {
        return;
    }
    // The pixel position is rounded up to the next text cell. Offset 143 gives pixel 159, which is
    // drawn in column 21, starting at pixel 160. Erasing uses the same sum and so hits the same
    // cell as long as the offset is unchanged.
    const int p = kHTrackLeft + lpView->wHSliderOff;
    HS("MERGE,%s,%d,%d", bShow ? "HSLIDE.ICO" : "HCLEAR.ICO", kHSliderY / 16 + 1,
       p / 8 + 1 + (p % 8 != 0 ? 1 : 0));
}

void DrawVSlider(tagKdxView* lpView, std::int16_t bShow) {
    if (!lpView->bVBarShown) {
        return;
    }
    const int p = kVTrackTop + lpView->wVSliderOff;
    HS("MERGE,%s,%d,%d", bShow ? "VSLIDE.ICO" : "VCLEAR.ICO", p / 16 + 1 + (p % 16 != 0 ? 1 : 0),
       lpView->wVSliderX / 8 + 1);
}

void DrawVScrollBar(tagKdxView* lpView) {
    HS("MERGE,%s,%d,%d/RC/FIELD", lpView->bHBarShown ? "VSCRBAR2.AID" : "VSCRBAR1.AID", 4,
       lpView->wVSliderX / 8 + 1);
}

void DrawHScrollBar(tagKdxView* /*lpView*/) {
    HS("MERGE,%s,%d,%d/RC/FIELD", "HSCR_BAR.AID", 4, 0);
}

void ClearImageArea(tagKdxView* lpView) {
    // The cleared area includes one pixel around the window, except on the left when the window
    // starts at 0. The width is counted from x, so the right end is the same in both cases: a
    // window from 32 to 599 gives x = 31 and width 569.
    const std::int32_t x = lpView->iWinX0 - 1 < 0 ? 0 : lpView->iWinX0 - 1;
    const std::int32_t y = lpView->iWinY0 - 1;
    KDXDISP_FillRect(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                     static_cast<std::uint16_t>(lpView->iWinX1 + 1 - x),
                     static_cast<std::uint16_t>(lpView->iWinY1 - lpView->iWinY0 + 2), 8);
}

// The frame lies outside the rectangle, whose x1 and y1 are exclusive. The top and bottom strips
// include the corners and the side strips fill only the height between them, so no pixel is
// painted twice. x0 and y0 must be at least t, since the unsigned casts turn -1 into 65535.
void DrawFrame(std::int16_t x0, std::int16_t y0, std::int16_t x1, std::int16_t y1, std::int16_t t,
               std::uint8_t c) {
    const auto u = [](std::int32_t v) { return static_cast<std::uint16_t>(v); };
    KDXDISP_FillRect(u(x0 - t), u(y0 - t), u(x1 - x0 + 2 * t), u(t), c);
    KDXDISP_FillRect(u(x0 - t), u(y1), u(x1 - x0 + 2 * t), u(t), c);
    KDXDISP_FillRect(u(x0 - t), u(y0), u(t), u(y1 - y0), c);
    KDXDISP_FillRect(u(x1), u(y0), u(t), u(y1 - y0), c);
}
