// The file chooser's three lists: building them through DOS directory searches, showing a window of
// their items, scrolling and paging, the slider drawn from icons, the letter search, and the
// shortened current path.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/heap.h"
#include "src/hsc/hsc.h"
#include "src/status/kdxsts.h"
#include "src/viewer/kdxfdlg.h"
#include "src/viewer/viewer.h"

namespace {

constexpr KDXSTATUS kStsNoListMemory = KDXSTS_Code(0x00, KDXSTS_ERROR, 199);  // no memory for a list
constexpr char kMarkField[] = "ARROWFIELD";
constexpr char kDriveField[] = "DISK_DRIVE";
constexpr char kPathField[] = "CUR_PATH";
constexpr char kDriveMark = 26;  // the arrow before the dialog's drive

// The field's lines all empty.
void ClearField(tagListBox* lpList) {
    HS("SCREEN,XVAR,%s", lpList->szField);
    const int n = HsInt;
    for (int i = 1; i <= n; ++i) {
        HS("DISPLAY,%s,%d=", lpList->szField, i);
    }
}

// The list's items: wTotal names that `each` hands one by one to the function it is given. Without
// memory for the array or an item, the report and an empty list.
template <typename Each>
void MakeItems(tagListBox* lpList, std::uint16_t wTotal, Each each) {
    if (wTotal == 0) {
        ClearField(lpList);
        return;
    }
    lpList->lpItems = static_cast<char**>(dos::FarAlloc(static_cast<std::uint32_t>(wTotal * sizeof(char*))));
    bool bOk = lpList->lpItems != nullptr;
    if (bOk) {
        std::memset(lpList->lpItems, 0, wTotal * sizeof(char*));
        each([&](const char* name) {
            // wTotal comes from an earlier count, so names beyond it are dropped instead of
            // running past the array. After a failed copy the remaining names are passed over as
            // well.
            if (!bOk || lpList->wCount >= wTotal) {
                return;
            }
            char* copy = static_cast<char*>(dos::FarAlloc(static_cast<std::uint32_t>(std::strlen(name) + 1)));
            if (copy == nullptr) {
                bOk = false;
                return;
            }
            std::strcpy(copy, name);
            // wCount rises only after a copy has succeeded, which lets LbFree release a half-built
            // list by freeing exactly the filled slots.
            lpList->lpItems[lpList->wCount++] = copy;
        });
    }
    if (!bOk) {
        KDXSTS_Message(kStsNoListMemory, "", KDXSTS_FMT_VERBATIM, 0, 0);
        LbFree(lpList);
        ClearField(lpList);
    }
}

// The window at the top of a freshly built list.
void SetGeometry(tagListBox* lpList) {
    // An empty list keeps the zeros LbFree left; wCount - 1 would make iLast -1.
    if (lpList->wCount == 0) {
        return;
    }
    lpList->iFirst = lpList->iTop = 0;
    lpList->iLast = static_cast<std::int16_t>(lpList->wCount - 1);
    HS("SCREEN,XVAR,%s", lpList->szField);
    // With 30 items and a field of 12 lines, wVisible is 12 and iBottom 11; with 5 items they are
    // 5 and 4, and LbFill blanks the other lines.
    lpList->wVisible = static_cast<std::uint16_t>(std::min<int>(lpList->wCount, HsInt));
    lpList->iBottom = static_cast<std::int16_t>(lpList->iTop + lpList->wVisible - 1);
}

// The names of a search's entries that pass the test, sorted; a ".." first when asked for and DOS
// gave none.
template <typename Test>
void BuildFromSearch(tagFileDialog* lpDlg, tagListBox* lpList, const char* szPattern,
                     std::uint8_t cAttributes, bool bAddParent, Test accept) {
    // The old items go before the search, so a build that finds nothing or runs out of memory ends
    // with an empty list, not with the previous names.
    LbFree(lpList);
    // Count first, then list: the array is allocated once at its size.
    std::uint16_t wCount = 0;
    bool bParentSeen = false;
    dos::FindData found;
    for (std::uint16_t rc = dos::FindFirst(szPattern, cAttributes, &found); rc == dos::kOk;
         rc = dos::FindNext(&found)) {
        if (std::strcmp(found.name, "..") == 0) {
            bParentSeen = true;
        }
        if (accept(found)) {
            ++wCount;
        }
    }
    // Seven accepted entries without a ".." among them give a list of 8 when the parent is asked
    // for.
    const bool bExtraParent = bAddParent && !bParentSeen;
    MakeItems(lpList, static_cast<std::uint16_t>(wCount + (bExtraParent ? 1 : 0)), [&](auto add) {
        if (bExtraParent) {
            add("..");
        }
        // Pattern, attributes and test must match those of the counting search. If the directory
        // changed in between, surplus names are cut off at the counted total, and missing ones
        // only leave unused slots behind wCount.
        for (std::uint16_t rc = dos::FindFirst(szPattern, cAttributes, &found); rc == dos::kOk;
             rc = dos::FindNext(&found)) {
            if (accept(found)) {
                add(found.name);
            }
        }
    });
    // The order is by character code, and an added ".." is sorted along with the rest. After an
    // empty or failed build both ends are null and nothing is compared.
    std::sort(lpList->lpItems, lpList->lpItems + lpList->wCount,
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    SetGeometry(lpList);
    if (lpList->wCount != 0) {
        LbFill(lpDlg, lpList);
    }
}

}  // namespace

// Needs lpItems to be null or an array from MakeItems, and may be called again on an emptied list.
// The track, column and icons of the slider are kept, since they belong to the screen and not to
// the items.
void LbFree(tagListBox* lpList) {
    if (lpList->lpItems != nullptr) {
        for (std::uint16_t i = 0; i < lpList->wCount; ++i) {
            dos::FarFree(lpList->lpItems[i]);
        }
        dos::FarFree(lpList->lpItems);
    }
    lpList->lpItems = nullptr;
    lpList->wCount = 0;
    lpList->wVisible = 0;
    lpList->iTop = lpList->iBottom = lpList->iFirst = lpList->iLast = 0;
}

void LbBuildDrives(tagFileDialog* lpDlg) {
    tagListBox* lpList = &lpDlg->drives;
    LbFree(lpList);
    char szLetters[26];
    std::uint16_t n = 0;
    // A drive exists when DOS lets it become the current drive.
    const std::uint8_t cHome = dos::GetCurrentDrive();
    // Drives count from 0: if drive 3 can be selected, DOS then reports 3 as current and 'D' is
    // kept. The home drive is selected again after each try, so the probing leaves the current
    // drive unchanged.
    for (int d = 0; d < 26; ++d) {
        dos::SelectDrive(static_cast<std::uint8_t>(d));
        if (dos::GetCurrentDrive() == d) {
            szLetters[n++] = static_cast<char>('A' + d);
        }
        dos::SelectDrive(cHome);
    }
    MakeItems(lpList, n, [&](auto add) {
        for (std::uint16_t i = 0; i < n; ++i) {
            const char item[3] = {szLetters[i], ':', '\0'};
            add(item);
        }
    });
    SetGeometry(lpList);
    if (lpList->wCount == 0) {
        return;
    }
    std::int16_t iLine = 0;
    // The cursor goes onto the dialog's drive, before and after the field is filled.
    LbLetterSearch(lpDlg, lpList, lpDlg->szDrive[0], &iLine);
    HS("SCREEN,FIRST,%s, %d", kDriveField, iLine + 1);
    LbFill(lpDlg, lpList);
    HS("SCREEN,FIRST,%s, %d", kDriveField, iLine + 1);
}

void LbBuildDirs(tagFileDialog* lpDlg) {
    char szPattern[300];
    std::snprintf(szPattern, sizeof szPattern, "%s%s*.*", lpDlg->szDrive, lpDlg->szDir);
    // The root has no parent directory, so no ".." is added there.
    const bool bRoot = std::strcmp(lpDlg->szDir, "\\") == 0;
    BuildFromSearch(lpDlg, &lpDlg->dirs, szPattern, dos::kAttrDirectory, !bRoot, [](const dos::FindData& f) {
        // A DOS search for directories returns ordinary files too, hence this test. It wants
        // exactly the directory attribute, so a directory that is also read-only is left out.
        return f.attribute == dos::kAttrDirectory && std::strcmp(f.name, ".") != 0;
    });
}

void LbBuildFiles(tagFileDialog* lpDlg) {
    char szPattern[600];
    std::snprintf(szPattern, sizeof szPattern, "%s%s%s", lpDlg->szDrive, lpDlg->szDir, lpDlg->szFilter);
    // The search attribute does the selecting here, so the test takes whatever DOS returns.
    BuildFromSearch(lpDlg, &lpDlg->files, szPattern, dos::kAttrNormal, false,
                    [](const dos::FindData&) { return true; });
}

void LbFill(tagFileDialog* lpDlg, tagListBox* lpList) {
    HS("SCREEN,XVAR,%s", lpList->szField);
    const int n = HsInt;
    const bool bDrives = lpList == &lpDlg->drives;
    int item = lpList->iTop;
    int shown = 0;
    for (int i = 1; i <= n; ++i) {
        if (lpList->wCount != 0 && item < lpList->wCount && shown < lpList->wVisible) {
            const char* text = lpList->lpItems[item];
            HS("DISPLAY,%s,%d=%s", lpList->szField, i, text);
            if (bDrives) {
                HS("DISPLAY,%s,%d=%c", kMarkField, i, text[0] == lpDlg->szDrive[0] ? kDriveMark : ' ');
            }
            ++item;
            ++shown;
        } else {
            HS("DISPLAY,%s,%d=", lpList->szField, i);
            if (bDrives) {
                HS("DISPLAY,%s,%d=", kMarkField, i);
            }
        }
    }
}

// Does not check the end of the list itself: the caller must make sure that iBottom is short of
// iLast, as Arrow does.
void LbScrollDown(tagFileDialog* lpDlg, tagListBox* lpList) {
    if (lpList->wCount == 0) {
        return;
    }
    LbEraseSlider(lpList);
    ++lpList->iTop;
    ++lpList->iBottom;
    LbFill(lpDlg, lpList);
    LbDrawSlider(lpList);
}

// Needs iTop to be past iFirst; at the first item iTop would become -1 and LbFill would read
// before the array.
void LbScrollUp(tagFileDialog* lpDlg, tagListBox* lpList) {
    if (lpList->wCount == 0) {
        return;
    }
    LbEraseSlider(lpList);
    --lpList->iTop;
    --lpList->iBottom;
    LbFill(lpDlg, lpList);
    LbDrawSlider(lpList);
}

// The slider is left to the caller, who erases it before and draws it after, as LbTrackClick does.
void LbPageDown(tagFileDialog* lpDlg, tagListBox* lpList) {
    if (lpList->wCount == 0) {
        return;
    }
    // With nothing left below, only the cursor moves, to the last item shown.
    if (lpList->iBottom == lpList->iLast) {
        HS("SCREEN,FIRST,%s,%d", lpList->szField, lpList->iBottom - lpList->iTop + 1);
        return;
    }
    const int below = lpList->iLast - lpList->iBottom;
    // With 25 items, 10 visible and iBottom 19, 5 items remain below, so the step is 5 and the
    // window becomes 15 to 24, still full.
    const int step = std::min<int>(lpList->wVisible, below);
    lpList->iTop = static_cast<std::int16_t>(lpList->iTop + step);
    lpList->iBottom = static_cast<std::int16_t>(lpList->iBottom + step);
    LbFill(lpDlg, lpList);
}

void LbPageUp(tagFileDialog* lpDlg, tagListBox* lpList) {
    if (lpList->wCount == 0) {
        return;
    }
    if (lpList->iTop == lpList->iFirst) {
        HS("SCREEN,FIRST,%s,1", lpList->szField);
        return;
    }
    const int above = lpList->iTop - lpList->iFirst;
    // With 10 visible and iTop 4, the step is 4, so the window lands on the first item and not
    // before it.
    const int step = std::min<int>(lpList->wVisible, above);
    lpList->iTop = static_cast<std::int16_t>(lpList->iTop - step);
    lpList->iBottom = static_cast<std::int16_t>(lpList->iBottom - step);
    LbFill(lpDlg, lpList);
}

// The position arrives as "row,column" text, and atoi stops at the comma, giving the row. The
// column is taken from the top icon alone because the track is vertical. Drawing and erasing use
// these values, so this has to run before them.
void LbSliderGeometry(tagListBox* lpList, const char* szTopIcon, const char* szBottomIcon) {
    HS("SCREEN,COORD,%s", szTopIcon);
    lpList->iTrackTop = static_cast<std::int16_t>(std::atoi(HsString));
    const char* comma = std::strchr(HsString, ',');
    lpList->iSliderCol = static_cast<std::int16_t>(comma != nullptr ? std::atoi(comma + 1) : 0);
    HS("SCREEN,COORD,%s", szBottomIcon);
    lpList->iTrackBottom = static_cast<std::int16_t>(std::atoi(HsString));
}

namespace {

// The track row of the slider for a window of the list from item iTop to item iBottom.
int SliderRow(const tagListBox* lpList, int iTop, int iBottom) {
    int row;
    if (lpList->wCount == 0 || iBottom == lpList->iLast) {
        row = lpList->iTrackBottom;
    } else if (iTop == lpList->iFirst) {
        row = lpList->iTrackTop;
    } else {
        const float part = static_cast<float>(iTop) / static_cast<float>(lpList->wCount);
        row = lpList->iTrackTop +
              static_cast<int>(part * static_cast<float>(lpList->iTrackBottom - lpList->iTrackTop));
    }
    // Between the ends the slider never stands on an end of the track.
    if (row == lpList->iTrackTop && iTop != lpList->iFirst) {
        row = lpList->iTrackTop + 1;
    }
    if (row == lpList->iTrackBottom && iBottom != lpList->iLast) {
        row = lpList->iTrackBottom - 1;
    }
    return row;
}

// The window's top item for the slider dropped at a row: the first window whose slider stands
// nearest to it, so that the slider lands on that row wherever a window puts it there.
int TopForSliderRow(const tagListBox* lpList, int iRow) {
    const int iMaxTop = std::max<int>(lpList->iFirst, lpList->iLast - lpList->wVisible + 1);
    int best = lpList->iFirst;
    int bestDistance = -1;
    for (int t = lpList->iFirst; t <= iMaxTop; ++t) {
        const int distance = std::abs(SliderRow(lpList, t, t + lpList->wVisible - 1) - iRow);
        if (bestDistance < 0 || distance < bestDistance) {
            best = t;
            bestDistance = distance;
        }
    }
    return best;
}

// A press on the slider drags it: the list follows the pointer along the track, shown at each row,
// until the button comes up (MOUSE,DRAG answers "D,row,col" while it is held, then "U,...").
void DragSlider(tagFileDialog* lpDlg, tagListBox* lpList) {
    for (;;) {
        HS("MOUSE,DRAG");
        const bool bHeld = HsString[0] == 'D';
        const char* lpRow = std::strchr(HsString, ',');
        if (lpRow == nullptr) {
            break;
        }
        const int iTop = TopForSliderRow(lpList, std::atoi(lpRow + 1));
        if (iTop != lpList->iTop) {
            LbEraseSlider(lpList);
            lpList->iTop = static_cast<std::int16_t>(iTop);
            lpList->iBottom = static_cast<std::int16_t>(iTop + lpList->wVisible - 1);
            LbFill(lpDlg, lpList);
            LbDrawSlider(lpList);
        }
        if (!bHeld) {
            break;
        }
    }
}

}  // namespace

void LbDrawSlider(tagListBox* lpList) {
    const int row = SliderRow(lpList, lpList->iTop, lpList->iBottom);
    HS("MERGE,%s,%d,%d", lpList->lpSlider, row, lpList->iSliderCol);
    lpList->iSliderRow = static_cast<std::int16_t>(row);
}

void LbEraseSlider(tagListBox* lpList) {
    HS("MERGE,%s,%d,%d", lpList->lpClear, lpList->iSliderRow, lpList->iSliderCol);
}

namespace {

// The list of the icon clicked (an arrow or a piece of the track) becomes the active list and gets
// the cursor; null when the icon belongs to none.
tagListBox* ClickedList(tagFileDialog* lpDlg) {
    HS("SCREEN,NEXT");
    // The icon's list is found through the field name in HsName, so the lookup must directly
    // follow the step to the next field.
    FdLookupField(lpDlg, HsName);
    tagListBox* lpList = FdListOf(lpDlg, lpDlg->iCurField);
    if (lpList != nullptr) {
        lpDlg->lpActive = lpList;
        HS("SCREEN,FIRST,%s", lpList->szField);
    }
    return lpList;
}

}  // namespace

void LbTrackClick(tagFileDialog* lpDlg) {
    tagListBox* lpList = ClickedList(lpDlg);
    if (lpList == nullptr || lpList->wCount == 0) {
        return;
    }
    HS("MOUSE,COORD,TEST");
    const int row = std::atoi(HsString);
    if (row == lpList->iSliderRow) {
        DragSlider(lpDlg, lpList);
        return;
    }
    LbEraseSlider(lpList);
    if (row < lpList->iSliderRow) {
        LbPageUp(lpDlg, lpList);
    } else {
        LbPageDown(lpDlg, lpList);
    }
    LbDrawSlider(lpList);
}

namespace {

// Moves the cursor inside the window while it can, scrolls by one item when the cursor is on the
// window's edge, and does nothing at the end of the list.
void Arrow(tagFileDialog* lpDlg, bool bDown) {
    tagListBox* lpList = ClickedList(lpDlg);
    if (lpList == nullptr || lpList->wCount == 0) {
        return;
    }
    HS("SCREEN,RECOVER,%s", lpList->szField);
    const int line = HsInt;
    const int item = lpList->iTop + line - 1;
    if (bDown) {
        if (item != lpList->iBottom) {
            HS("SCREEN,FIRST,%s, %d", lpList->szField, line + 1);
        } else if (lpList->iBottom != lpList->iLast) {
            LbScrollDown(lpDlg, lpList);
        }
    } else {
        if (item != lpList->iTop) {
            HS("SCREEN,FIRST,%s, %d", lpList->szField, line - 1);
        } else if (lpList->iTop != lpList->iFirst) {
            LbScrollUp(lpDlg, lpList);
        }
    }
}

}  // namespace

void LbArrowDown(tagFileDialog* lpDlg) {
    Arrow(lpDlg, true);
}

void LbArrowUp(tagFileDialog* lpDlg) {
    Arrow(lpDlg, false);
}

std::int16_t LbLetterSearch(tagFileDialog* lpDlg, tagListBox* lpList, char c, std::int16_t* lpLine) {
    if (lpList->wCount == 0) {
        return 0;
    }
    HS("SCREEN,RECOVER,%s", lpList->szField);
    int cursor = lpList->iTop + HsInt - 1;
    cursor = std::clamp(cursor, static_cast<int>(lpList->iFirst), static_cast<int>(lpList->iLast));
    // DOS names are upper case: a letter is looked for in either case, as it is typed.
    const auto begins = [&](int i) {
        return std::toupper(static_cast<unsigned char>(lpList->lpItems[i][0])) ==
               std::toupper(static_cast<unsigned char>(c));
    };
    int found = -1;
    for (int i = cursor + 1; i <= lpList->iLast && found < 0; ++i) {
        if (begins(i)) {
            found = i;
        }
    }
    for (int i = lpList->iFirst; i < cursor && found < 0; ++i) {
        if (begins(i)) {
            found = i;
        }
    }
    if (found < 0) {
        return 0;
    }
    if (found < lpList->iTop || found > lpList->iBottom) {
        // Bring the item into the middle of the window where the list allows it.
        lpList->iTop = lpList->iFirst;
        lpList->iBottom = static_cast<std::int16_t>(lpList->iFirst + lpList->wVisible - 1);
        while (lpList->iTop + lpList->wVisible / 2 < found && lpList->iBottom != lpList->iLast) {
            ++lpList->iTop;
            ++lpList->iBottom;
        }
    }
    const std::int16_t line = static_cast<std::int16_t>(found - lpList->iTop);
    if (lpLine != nullptr) {
        *lpLine = line;
    }
    LbEraseSlider(lpList);
    LbFill(lpDlg, lpList);
    HS("SCREEN,FIRST,%s, %d", lpList->szField, line + 1);
    LbDrawSlider(lpList);
    return 1;
}

void LbShowPath(tagFileDialog* lpDlg) {
    char szText[600];
    std::snprintf(szText, sizeof szText, "%s%s%s", lpDlg->szDrive, lpDlg->szDir, lpDlg->szFilter);
    const int length = static_cast<int>(std::strlen(szText));
    if (length >= 50) {
        // The drive, "..\..", and the end of the directory from a backslash on.
        const int dirLength = static_cast<int>(std::strlen(lpDlg->szDir));
        // At a length of 60 the first 16 characters of the directory go. The 44 left and the 5 of
        // "..\.." make 49, and starting at the next backslash only shortens that.
        int from = std::max(0, length - 44);
        const char* cut = from < dirLength ? std::strchr(lpDlg->szDir + from, '\\') : nullptr;
        if (cut == nullptr) {
            // When no backslash follows that point, the text starts at the directory's last one.
            cut = std::strrchr(lpDlg->szDir, '\\');
        }
        char szShort[600];
        std::snprintf(szShort, sizeof szShort, "%s..\\..%s%s", lpDlg->szDrive, cut, lpDlg->szFilter);
        // A long last part or filter can still pass 49 characters, so the end is cut off here.
        szShort[49] = '\0';
        std::strcpy(szText, szShort);
    }
    HS("DISPLAY,%s=%s", kPathField, szText);
}
