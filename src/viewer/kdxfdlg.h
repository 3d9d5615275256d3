// The file chooser of Open, Save As and Print to File, its three scrolling lists, and the viewer's
// DOS critical-error handler.
//
// The dialog is the screen "OPENFILE.AID": a path entry (FILEPATH), the drive, directory and file
// lists (DISK_DRIVE, DIR_NAME, FILE_NAME), the current path (CUR_PATH) and OK and Cancel. Each list
// shows a window of its items and a slider that the program draws itself from icons over a track
// of icon fields.
#pragma once

#include <cstdint>

#include "platform/dos/dos.h"

// One scrolling list. Positions count items from 0; the dialog owns the items and the array.
struct tagListBox {
    char** lpItems;          // heap array of heap copies of the item strings
    std::uint16_t wCount;    // number of items
    std::int16_t iTop;       // first visible item
    std::int16_t iBottom;    // last visible item
    std::int16_t iFirst;     // first item (0)
    std::int16_t iLast;      // last item (count - 1)
    std::uint16_t wVisible;  // visible lines: the smaller of count and the field's lines
    const char* lpSlider;    // icon drawing the slider
    const char* lpClear;     // icon erasing it
    std::int16_t iSliderCol;
    std::int16_t iSliderRow;  // where the slider was last drawn
    std::int16_t iTrackTop;
    std::int16_t iTrackBottom;
    char szField[15];  // the list's screen field
};

// Modes of the dialog.
enum : std::int16_t { kFdOpen = 1, kFdSaveAs = 2, kFdPrintFile = 3 };

// Fields of the dialog (the current field).
enum : std::int16_t { kFdPath = 0, kFdDrives = 1, kFdDirs = 2, kFdFiles = 3, kFdButtons = 8 };

// The dialog's state for one call; zero-filled when the dialog starts.
struct tagFileDialog {
    std::int16_t iCurField;
    std::uint8_t cPrevField;
    char szDrive[3];       // "C:"
    char szDir[256];       // "\DOCS\" (the root: "\")
    char szFileName[256];  // "LETTER.PGL"
    char szFilter[256];    // "*.PGL"
    tagListBox drives;     // list 1
    tagListBox dirs;       // list 2
    tagListBox files;      // list 3
    tagListBox* lpActive;  // the list of the current field
    std::int16_t iMode;
};

// The file chooser: 1 with the full path of the chosen file in szResult (at least 260 bytes), 0 when
// cancelled or when its screen cannot be opened. Modes 2 and 3 refuse the open document and the
// program's own files and ask before an existing file is replaced.
std::int16_t FileDialog(char* szResult, const char* szTitle, std::int16_t iMode);

// The DOS critical-error handler of the viewer, installed at the end of start-up.
dos::CriticalAnswer FileDialogHardError(const dos::CriticalError& error);

// ---- The lists (used by the dialog) ---------------------------------------------------------------

void LbFree(tagListBox* lpList);
// Frees the list, reads its items through DOS and fills its field.
void LbBuildDrives(tagFileDialog* lpDlg);
void LbBuildDirs(tagFileDialog* lpDlg);
void LbBuildFiles(tagFileDialog* lpDlg);
void LbFill(tagFileDialog* lpDlg, tagListBox* lpList);
void LbScrollDown(tagFileDialog* lpDlg, tagListBox* lpList);
void LbScrollUp(tagFileDialog* lpDlg, tagListBox* lpList);
void LbPageDown(tagFileDialog* lpDlg, tagListBox* lpList);
void LbPageUp(tagFileDialog* lpDlg, tagListBox* lpList);
// Takes the slider's track from its top and bottom icons.
void LbSliderGeometry(tagListBox* lpList, const char* szTopIcon, const char* szBottomIcon);
void LbDrawSlider(tagListBox* lpList);
void LbEraseSlider(tagListBox* lpList);
// A press on a list's track pages towards it; a press on the slider drags it until the button comes up.
void LbTrackClick(tagFileDialog* lpDlg);
void LbArrowDown(tagFileDialog* lpDlg);
void LbArrowUp(tagFileDialog* lpDlg);
// Finds the next item beginning with c after the cursor item and shows it: 1 when found. The line of
// the found item (from 0) goes to *lpLine when it is not null.
std::int16_t LbLetterSearch(tagFileDialog* lpDlg, tagListBox* lpList, char c, std::int16_t* lpLine);
void LbShowPath(tagFileDialog* lpDlg);
// Looks a field or icon name up: 1 when it names one (the current field changes), else 0.
std::int16_t FdLookupField(tagFileDialog* lpDlg, const char* szName);
// The list box of a field number, or null.
tagListBox* FdListOf(tagFileDialog* lpDlg, std::int16_t iField);
