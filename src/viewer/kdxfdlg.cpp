// The file chooser (Open, Save As and Print to File), the Open command and the viewer's DOS
// critical-error handler.
#include "src/viewer/kdxfdlg.h"

#include <strings.h>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "src/hsc/hsc.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxview.h"
#include "src/viewer/viewer.h"

namespace {

// A yes/no question: Yes replaces the file, so it opens on No.
constexpr KDXSTATUS kStsQuestionReplace = KDXSTS_Code(0x30, KDXSTS_QUESTION, 86) | KDXSTS_NO_FIRST;

constexpr KDXSTATUS kStsNoScreen = KDXSTS_Code(0x30, KDXSTS_ERROR, 77);
constexpr KDXSTATUS kStsEmptyPath = KDXSTS_Code(0x30, KDXSTS_ERROR, 78);
constexpr KDXSTATUS kStsDriveNotReady = KDXSTS_Code(0x30, KDXSTS_ERROR, 80);
constexpr KDXSTATUS kStsLongExtension = KDXSTS_Code(0x30, KDXSTS_ERROR, 84);
constexpr KDXSTATUS kStsLongName = KDXSTS_Code(0x30, KDXSTS_ERROR, 85);
constexpr KDXSTATUS kStsBadPath = KDXSTS_Code(0x30, KDXSTS_ERROR, 89);
constexpr KDXSTATUS kStsNoPrintToOwn = KDXSTS_Code(0x30, KDXSTS_ERROR, 99);
constexpr KDXSTATUS kStsNoSaveOverSelf = KDXSTS_Code(0x30, KDXSTS_ERROR, 100);
constexpr KDXSTATUS kStsNoReplaceOwn = KDXSTS_Code(0x30, KDXSTS_ERROR, 101);
constexpr KDXSTATUS kStsNoMatch = KDXSTS_Code(0x30, KDXSTS_ERROR, 122);

constexpr char kScreen[] = "OPENFILE.AID";
constexpr const char* kSavedScreen = kScreenImage1;
constexpr char kPathField[] = "FILEPATH";
constexpr char kTitleField[] = "MENU_TITLE";
constexpr char kPathExitKeys[] = "ESC=A,LEA=V,TAB=N,BAT=P,RET=V,PGU=A,PGD=A";
constexpr char kListExitKeys[] = "ESC=A,?\?\?=V,TAB=N,BAT=P,RET=V,PGU=A,PGD=A";
// Added to the exit keys while the cursor is in a list, so that a digit ends the input and reaches
// the letter search: "CH5" searches for its third character, '5'. In the path field digits have to
// stay ordinary text.
constexpr char kDigitExitKeys[] = "CH0=V,CH1=V,CH2=V,CH3=V,CH4=V,CH5=V,CH6=V,CH7=V,CH8=V,CH9=V";
// Size of the path buffers here. FullPathOf and DriveDirOf write up to this many bytes, so a
// buffer handed to them, the szResult of FileDialog included, must be at least this large.
constexpr int kResultBytes = 260;

// FdLookupField stores the index of the matching entry in iCurField, so the order here must agree
// with the kFd field constants.
const char* const kFieldTable[] = {"FILEPATH", "DISK_DRIVE", "DIR_NAME", "FILE_NAME"};

struct IconRow {
    const char* lpName;
    std::int16_t iGroup;
};
// iGroup goes into iCurField unchanged. Groups 1 to 3 therefore make a click on a scroll-bar icon
// count as being in the list with the same field number, and 8 stands for the OK and Cancel icons.
const IconRow kIconTable[] = {
    {"ICO_LBUP01", 1}, {"ICO_LBSB00", 1}, {"ICO_LBSB01", 1}, {"ICO_LBSB02", 1}, {"ICO_LBSB03", 1},
    {"ICO_LBDN01", 1}, {"ICO_LBUP02", 2}, {"ICO_LBSB10", 2}, {"ICO_LBSB11", 2}, {"ICO_LBSB12", 2},
    {"ICO_LBSB13", 2}, {"ICO_LBSB14", 2}, {"ICO_LBSB15", 2}, {"ICO_LBSB16", 2}, {"ICO_LBSB17", 2},
    {"ICO_LBDN02", 2}, {"ICO_LBUP03", 3}, {"ICO_LBSB20", 3}, {"ICO_LBSB21", 3}, {"ICO_LBSB22", 3},
    {"ICO_LBSB23", 3}, {"ICO_LBSB24", 3}, {"ICO_LBSB25", 3}, {"ICO_LBSB26", 3}, {"ICO_LBSB27", 3},
    {"ICO_LBDN03", 3}, {"ICO_OK", 8},     {"ICO_CANCEL", 8},
};
static_assert(sizeof kIconTable / sizeof kIconTable[0] == 28);

// The program's own files, which Save As and Print to File never replace.
const char* const kProtectedNames[] = {"PAGELOTD.EXE", "NPAGELOT.EXE", "PAGELOTD.LBR",
                                       "PAGELOTD.MSG", "PAGELOTD.CFG", "PAGELOTD.BAT"};

// The texts joined into out, cut to its size.
void Join(char* out, std::size_t size, std::initializer_list<const char*> parts) {
    // The result is terminated even when cut, provided size is at least 1: a size of 4 keeps three
    // characters. No part may lie inside out, because out is overwritten while the parts are still
    // being read.
    std::size_t n = 0;
    for (const char* part : parts) {
        for (const char* p = part; *p != '\0' && n + 1 < size; ++p) {
            out[n++] = *p;
        }
    }
    out[n] = '\0';
}

bool HasWildcard(const char* text) {
    return std::strpbrk(text, "*?") != nullptr;
}

// The full DOS path of a name into out (kResultBytes); false when DOS cannot resolve it or it is too
// long for the viewer's path buffers.
bool FullPathOf(const char* name, char* out) {
    if (dos::FullPath(name, out, kResultBytes) != dos::kOk) {
        return false;
    }
    // Leaves 13 bytes of a kPathBytes buffer free, as much as an 8.3 name of 12 characters and its
    // terminator takes. The directory branch of AcceptCurrent keeps to the same limit.
    return std::strlen(out) < static_cast<std::size_t>(kPathBytes - 13);
}

// The current directory of a drive ("D:\WORK"), when the drive answers: asking it goes through the
// critical-error handler for a drive that is not ready.
bool DriveDirOf(char cLetter, char* out) {
    const int drive = std::toupper(static_cast<unsigned char>(cLetter)) - 'A';
    if (drive < 0 || drive >= 26) {
        return false;
    }
    char buffer[64];
    // The call counts drives from 1, while drive counts from 0: for 'D' drive is 3 and 4 is
    // passed.
    if (dos::GetCurrentDirectory(static_cast<std::uint8_t>(drive + 1), buffer) != dos::kOk) {
        return false;
    }
    // DOS gives the directory without drive and leading backslash, so both are put in front. At
    // the root the result is "D:\", three characters that already end in a backslash; callers test
    // for a length above 3 before they add one.
    std::snprintf(out, kResultBytes, "%c:\\%s", 'A' + drive, buffer);
    return dos::ChangeDirectory(out) == dos::kOk;
}

// fnsplit: "C:", "\DIR\", "NAME", ".EXT".
void SplitPath(const char* path, char* drive, char* dir, char* name, char* ext) {
    // Splits "D:\WORK\A.PGL" into "D:", "\WORK\", "A" and ".PGL". drive needs 3 bytes and the
    // other three 256 each; parts that are absent become empty strings.
    drive[0] = dir[0] = name[0] = ext[0] = '\0';
    const char* p = path;
    if (p[0] != '\0' && p[1] == ':') {
        drive[0] = p[0];
        drive[1] = ':';
        drive[2] = '\0';
        p += 2;
    }
    const char* slash = std::strrchr(p, '\\');
    // A path that ends in a backslash goes wholly into dir and leaves name and ext empty.
    // ApplyTypedPath relies on this when it adds a backslash to a directory.
    const char* base = slash != nullptr ? slash + 1 : p;
    std::snprintf(dir, 256, "%.*s", static_cast<int>(base - p), p);
    const char* dot = std::strrchr(base, '.');
    if (dot == nullptr) {
        // Without a dot, dot points at the terminator, so the whole base becomes the name and ext
        // stays empty. With several dots the last one counts: "A.B.C" gives "A.B" and ".C".
        dot = base + std::strlen(base);
    }
    std::snprintf(name, 256, "%.*s", static_cast<int>(dot - base), base);
    Join(ext, 256, {dot});
}

// True for the form "C:\" alone, not for "C:" or "C:\DOS". Callers accept such a path as a
// directory without asking DirectoryExists.
bool IsDriveRoot(const char* path) {
    return std::strlen(path) == 3 && path[1] == ':' && path[2] == '\\';
}

void RedrawSliders(tagFileDialog* d) {
    LbDrawSlider(&d->files);
    LbDrawSlider(&d->dirs);
    LbDrawSlider(&d->drives);
}

// Shows a message and then draws the three sliders again. The format follows from whether a text
// is given. The answer is passed back for the replace question, where callers take 2 as a refusal.
unsigned Report(tagFileDialog* d, KDXSTATUS code, const char* text = nullptr) {
    const unsigned r = KDXSTS_Message(code, "", text != nullptr ? KDXSTS_FMT_TEXT : KDXSTS_FMT_VERBATIM,
                                      reinterpret_cast<KDXPARAM>(text), 0);
    RedrawSliders(d);
    return r;
}

// Moves the cursor and iCurField together, so that the next key is handled for the field the
// cursor is really in. cPrevField is left as it was.
void FocusPath(tagFileDialog* d) {
    d->iCurField = kFdPath;
    HS("SCREEN,FIRST,%s", kPathField);
}

// The text cursor after the typed text.
void CursorAfterPath() {
    // RECOVER puts the content of the field into HsString. Positions count from 1, so after a text
    // of 5 characters the cursor goes to position 6.
    HS("SCREEN,RECOVER,%s", kPathField);
    HS("SCREEN,POSCURS,%d", static_cast<int>(std::strlen(HsString)) + 1);
}

void RefocusPath(tagFileDialog* d) {
    FocusPath(d);
    CursorAfterPath();
}

// The candidate of a typed text: "" for an empty text, the text itself when it names a drive, else
// the text in the dialog's directory.
void BuildCandidate(const tagFileDialog* d, const char* text, char* out) {
    // With the dialog at "C:" and "\DOCS\", the text "A.PGL" becomes "C:\DOCS\A.PGL", while
    // "D:A.PGL" is passed on as typed. The empty text is taken first, so that text[1] is read only
    // when there is a first character.
    if (text[0] == '\0') {
        out[0] = '\0';
    } else if (text[1] == ':') {
        Join(out, kResultBytes, {text});
    } else {
        Join(out, kResultBytes, {d->szDrive, d->szDir, text});
    }
}

bool EqualsNoCase(const char* a, const char* b) {
    return strcasecmp(a, b) == 0;
}

// Why Save As or Print to File may not write to a path: the open document (Save As copies it, and
// cannot copy it over itself) or one of the program's own files; 0 when it may.
KDXSTATUS RefusalOf(const tagFileDialog* d, const char* path) {
    const bool bSaveAs = d->iMode == kFdSaveAs;
    if (g_bDocOpen && EqualsNoCase(path, g_lpDocPath)) {
        return bSaveAs ? kStsNoSaveOverSelf : kStsNoPrintToOwn;
    }
    for (const char* name : kProtectedNames) {
        char joined[kResultBytes];
        char full[kResultBytes];
        std::snprintf(joined, sizeof joined, "%s\\%s", g_lpProgDir, name);
        if (EqualsNoCase(path, joined) || (FullPathOf(joined, full) && EqualsNoCase(path, full))) {
            return bSaveAs ? kStsNoReplaceOwn : kStsNoPrintToOwn;
        }
    }
    return 0;
}

// 8.3 checks of a name and its extension (the dot included): 1 when they pass, else reported.
bool LengthsPass(tagFileDialog* d, const char* name, const char* ext) {
    if (std::strlen(name) > 8) {
        Report(d, kStsLongName);
        return false;
    }
    // The dot is counted, so ".PGL" has length 4 and just passes.
    if (std::strlen(ext) > 4) {
        Report(d, kStsLongExtension);
        return false;
    }
    return true;
}

// The chosen file: drive + directory + file name, as a full path into the result; the dialog and
// the last directory follow it.
bool BuildChosen(tagFileDialog* d, char* szResult) {
    char joined[kResultBytes * 2];
    Join(joined, sizeof joined, {d->szDrive, d->szDir, d->szFileName});
    // The drive, directory and file name in the dialog must be set before this call, since the
    // result is built from them. On failure they stay as they are and the last directory is not
    // touched.
    if (!FullPathOf(joined, szResult)) {
        Report(d, kStsBadPath);
        return false;
    }
    char name[256];
    char ext[256];
    SplitPath(szResult, d->szDrive, d->szDir, name, ext);
    // The next dialog starts in this directory. It is recorded before the caller asks ModeAccepts,
    // so it changes even if the file is then refused.
    Join(g_lpLastDir, kPathBytes, {d->szDrive, d->szDir});
    return true;
}

// What the mode allows for a chosen path: 1 accept, 0 stay in the dialog.
bool ModeAccepts(tagFileDialog* d, const char* path) {
    if (d->iMode == kFdOpen) {
        return true;
    }
    if (const KDXSTATUS refusal = RefusalOf(d, path); refusal != 0) {
        Report(d, refusal);
        return false;
    }
    if (FileExists(path)) {
        return Report(d, kStsQuestionReplace, path) != 2;
    }
    return true;
}

void RebuildDirs(tagFileDialog* d) {
    // The slider is erased while the list still has its old contents and is drawn again from the
    // new ones.
    LbEraseSlider(&d->dirs);
    LbBuildDirs(d);
    LbDrawSlider(&d->dirs);
}

void RebuildFiles(tagFileDialog* d) {
    LbEraseSlider(&d->files);
    LbBuildFiles(d);
    LbDrawSlider(&d->files);
}

// The dialog's directory on its drive becomes DOS's current directory there.
void ChangeToDialogDir(const tagFileDialog* d) {
    char path[kResultBytes + 4];
    Join(path, sizeof path, {d->szDrive, d->szDir});
    dos::ChangeDirectory(path);
}

// The typed path after TAB out of FILEPATH, or RET on a path that names no file: a wildcard becomes
// the filter, a directory or drive becomes the dialog's. False when it was refused (and said why).
bool ApplyTypedPath(tagFileDialog* d) {
    HS("SCREEN,RECOVER,%s", kPathField);
    char candidate[kResultBytes];
    char path[kResultBytes + 2];
    BuildCandidate(d, HsString, candidate);
    if (candidate[0] == '\0' || !FullPathOf(candidate, path)) {
        Report(d, kStsBadPath);
        return false;
    }
    const bool bWild = HasWildcard(path);
    const bool bRoot = IsDriveRoot(path);
    const bool bDir = !bWild && (bRoot || DirectoryExists(path));
    const bool bFile = !bDir && FileExists(path);
    if (!bFile && !bDir) {
        if (bRoot) {
            const std::uint8_t cHome = dos::GetCurrentDrive();
            const int drive = path[0] - 'A';
            dos::SelectDrive(static_cast<std::uint8_t>(drive));
            const bool bSelected = dos::GetCurrentDrive() == drive;
            dos::SelectDrive(cHome);
            if (!bSelected) {
                Report(d, kStsBadPath);
                return false;
            }
        } else {
            // The folder the name stands in must exist. A pattern in it that matches nothing is
            // taken as the filter, after saying so; a plain name that names nothing is no pattern:
            // in Open nothing is there to open, in Save As and Print to File it is the new file.
            char folder[kResultBytes + 2];
            Join(folder, sizeof folder, {path});
            char* slash = std::strrchr(folder, '\\');
            if (slash != nullptr) {
                slash[slash - folder == 2 ? 1 : 0] = '\0';
            }
            if (slash == nullptr || !(IsDriveRoot(folder) || DirectoryExists(folder))) {
                Report(d, kStsBadPath);
                return false;
            }
            if (!bWild && d->iMode == kFdOpen) {
                Report(d, kStsBadPath);
                return false;
            }
            char current[kResultBytes * 2];
            Join(current, sizeof current, {d->szDrive, d->szDir, d->szFilter});
            if (bWild && !EqualsNoCase(current, path)) {
                Report(d, kStsNoMatch);
            }
        }
    }
    const bool bNewName = !bFile && !bDir && !bRoot && !bWild;
    if (bDir && !bRoot) {
        std::strcat(path, "\\");
    }
    char drive[3];
    char dir[256];
    char name[256];
    char ext[256];
    SplitPath(path, drive, dir, name, ext);
    bool bFilterChanged = false;
    if (bNewName) {
        Join(d->szFileName, sizeof d->szFileName, {name, ext});
    } else if (name[0] != '\0' || ext[0] != '\0') {
        char filter[512];
        Join(filter, sizeof filter, {name, ext});
        if (std::strcmp(filter, d->szFilter) != 0) {
            Join(d->szFilter, sizeof d->szFilter, {filter});
            bFilterChanged = true;
        }
    }
    bool bDriveChanged = false;
    if (!EqualsNoCase(drive, d->szDrive)) {
        if (!LbLetterSearch(d, &d->drives, drive[0], nullptr)) {
            Report(d, kStsBadPath);
            return false;
        }
        Join(d->szDrive, sizeof d->szDrive, {drive});
        bDriveChanged = true;
    }
    bool bDirChanged = false;
    if (std::strcmp(dir, d->szDir) != 0) {
        Join(d->szDir, sizeof d->szDir, {dir});
        bDirChanged = true;
    }
    if (bDriveChanged || bDirChanged) {
        RebuildDirs(d);
    }
    if (bDriveChanged || bDirChanged || bFilterChanged) {
        RebuildFiles(d);
        Join(d->szFileName, sizeof d->szFileName, {name, ext});
    }
    if (bDriveChanged || bDirChanged) {
        ChangeToDialogDir(d);
    }
    if (bDriveChanged) {
        LbFill(d, &d->drives);
    }
    return true;
}

// A typed text that ends with a backslash names a folder, and it must exist: DOS's full path drops
// the backslash, so that a missing one would be taken for a file of that name.
bool NamesMissingFolder(const char* candidate, const char* full) {
    const std::size_t length = std::strlen(candidate);
    return length > 0 && (candidate[length - 1] == '\\' || candidate[length - 1] == '/') &&
           !IsDriveRoot(full) && !DirectoryExists(full);
}

// A typed text checked as the change of field does: false after reporting an empty or unknown path.
bool CandidateHasPath(tagFileDialog* d, char* candidate, char* full) {
    HS("SCREEN,RECOVER,%s", kPathField);
    BuildCandidate(d, HsString, candidate);
    if (candidate[0] == '\0') {
        Report(d, kStsEmptyPath);
        return false;
    }
    if (!FullPathOf(candidate, full) || NamesMissingFolder(candidate, full)) {
        Report(d, kStsBadPath);
        return false;
    }
    return true;
}

void ChangeOfField(tagFileDialog* d) {
    HS("SCREEN,CURRENT");
    char left[sizeof HsName];
    Join(left, sizeof left, {HsName});
    HS("SCREEN,NEXT");
    if (std::strcmp(HsName, left) != 0 && std::strncmp(HsName, "NO_FIELD", 8) != 0) {
        char entered[sizeof HsName];
        Join(entered, sizeof entered, {HsName});
        if (d->iCurField == kFdPath || d->iCurField == kFdButtons) {
            HS("SCREEN,EXITKEY");
            if (std::strcmp(HsKey, "TAB") == 0) {
                char candidate[kResultBytes];
                char full[kResultBytes];
                if (!CandidateHasPath(d, candidate, full) || !ApplyTypedPath(d)) {
                    FocusPath(d);
                    return;
                }
                LbShowPath(d);
            }
        }
        FdLookupField(d, entered);
        if (tagListBox* list = FdListOf(d, d->iCurField)) {
            HS("EXIT, %s,%s", kListExitKeys, kDigitExitKeys);
            d->lpActive = list;
        } else {
            HS("EXIT, %s", kPathExitKeys);
        }
        return;
    }
    if (d->iCurField == kFdPath) {
        HS("SCREEN,EXITKEY");
        if (std::strcmp(HsKey, "LEA") == 0) {
            HS("SCREEN,POSCURS");
            HS("SCREEN,POSCURS,%d", HsInt > 1 ? HsInt - 1 : 1);
        } else {
            CursorAfterPath();
        }
    }
}

// A drive chosen in its list: the dialog moves to that drive's current directory.
void ChooseDrive(tagFileDialog* d, const char* text) {
    char current[kResultBytes];
    if (text[0] != d->szDrive[0] && DriveDirOf(text[0], current)) {
        std::snprintf(d->szDrive, sizeof d->szDrive, "%c:", text[0]);
        LbFill(d, &d->drives);
        Join(d->szDir, sizeof d->szDir, {current + 2, std::strlen(current) > 3 ? "\\" : ""});
        RebuildDirs(d);
        RebuildFiles(d);
        LbShowPath(d);
    }
}

// A directory chosen in its list: the dialog goes down into it, or up with "..".
void ChooseDirectory(tagFileDialog* d, const char* text) {
    if (text[0] != '.') {
        const std::size_t length = std::strlen(d->szDir) + std::strlen(text) + 1;
        if (length + 2 >= static_cast<std::size_t>(kPathBytes - 13)) {
            Report(d, kStsBadPath);
            return;
        }
        std::strcat(d->szDir, text);
        std::strcat(d->szDir, "\\");
    } else if (std::strcmp(text, "..") == 0) {
        char* last = std::strrchr(d->szDir, '\\');
        if (last != nullptr && last != d->szDir) {
            *last = '\0';
            last = std::strrchr(d->szDir, '\\');
            last[1] = '\0';
        }
    }
    RebuildDirs(d);
    RebuildFiles(d);
    ChangeToDialogDir(d);
    LbShowPath(d);
    // The new directory's list is shown from its top: the cursor goes to its first line,
    // not to a line that the shorter list may have left empty.
    HS("SCREEN,FIRST,%s, %d", d->dirs.szField, 1);
}

// RET in a list: a drive or directory is gone into, a file is accepted when the mode takes it.
bool AcceptListLine(tagFileDialog* d, tagListBox* list, char* szResult) {
    d->lpActive = list;
    if (list->wCount == 0) {
        return false;
    }
    HS("SCREEN,RECOVER,%s", list->szField);
    const int item = list->iTop + HsInt - 1;
    if (item < list->iFirst || item > list->iLast) {
        return false;
    }
    const char* text = list->lpItems[item];
    if (list == &d->drives) {
        ChooseDrive(d, text);
        return false;
    }
    if (list == &d->dirs) {
        ChooseDirectory(d, text);
        return false;
    }
    Join(d->szFileName, sizeof d->szFileName, {text});
    if (BuildChosen(d, szResult) && ModeAccepts(d, szResult)) {
        return true;
    }
    CursorAfterPath();
    return false;
}

// The parts of a typed path, as SplitPath gives them.
struct tagTypedPath {
    char szDrive[3];
    char szDir[256];
    char szName[256];
    char szExt[256];
};

// Takes the typed path's folder and name as the dialog's.
void TakeTypedPath(tagFileDialog* d, const tagTypedPath* typed) {
    Join(d->szFileName, sizeof d->szFileName, {typed->szName, typed->szExt});
    Join(d->szDrive, sizeof d->szDrive, {typed->szDrive});
    Join(d->szDir, sizeof d->szDir, {typed->szDir});
}

// A typed name of a file that exists: accepted when the mode takes it.
bool AcceptTypedFile(tagFileDialog* d, const tagTypedPath* typed, char* szResult) {
    if (!LengthsPass(d, typed->szName, typed->szExt)) {
        CursorAfterPath();
        return false;
    }
    TakeTypedPath(d, typed);
    if (BuildChosen(d, szResult) && ModeAccepts(d, szResult)) {
        return true;
    }
    CursorAfterPath();
    return false;
}

// A typed name of a new file (Save As, Print to File): accepted when its folder exists and the
// viewer may write there.
bool AcceptNewFile(tagFileDialog* d, const tagTypedPath* typed, bool bWild, char* szResult) {
    if (bWild) {
        Beep();
        return false;
    }
    if (!LengthsPass(d, typed->szName, typed->szExt)) {
        CursorAfterPath();
        return false;
    }
    char folder[kResultBytes];
    Join(folder, sizeof folder, {typed->szDrive, typed->szDir});
    if (std::strlen(folder) > 3) {
        folder[std::strlen(folder) - 1] = '\0';
    }
    if (!(IsDriveRoot(folder) || DirectoryExists(folder))) {
        Report(d, kStsBadPath);
        CursorAfterPath();
        return false;
    }
    TakeTypedPath(d, typed);
    if (!BuildChosen(d, szResult)) {
        return false;
    }
    if (const KDXSTATUS refusal = RefusalOf(d, szResult); refusal != 0) {
        Report(d, refusal);
        CursorAfterPath();
        return false;
    }
    return true;
}

// RET in the name field: a file is accepted; a folder or a filter is gone to.
bool AcceptTypedText(tagFileDialog* d, char* szResult) {
    char candidate[kResultBytes];
    char path[kResultBytes];
    if (!CandidateHasPath(d, candidate, path)) {
        return false;
    }
    char current[kResultBytes];
    if (!DriveDirOf(path[0], current)) {
        CursorAfterPath();
        return false;
    }
    tagTypedPath typed;
    SplitPath(path, typed.szDrive, typed.szDir, typed.szName, typed.szExt);
    const bool bWild = HasWildcard(path);
    const bool bDir = !bWild && (IsDriveRoot(path) || DirectoryExists(path));
    if (!bWild && !bDir && FileExists(path)) {
        return AcceptTypedFile(d, &typed, szResult);
    }
    if (d->iMode != kFdOpen && !bDir && typed.szName[0] != '\0') {
        return AcceptNewFile(d, &typed, bWild, szResult);
    }
    if (!ApplyTypedPath(d)) {
        CursorAfterPath();  // the typed text stays, to be mended
        return false;
    }
    HS("DISPLAY,%s=%s", kPathField, d->szFilter);  // offered selected, the cursor after it
    LbShowPath(d);
    return false;
}

// RET: 1 when a file was accepted.
bool AcceptCurrent(tagFileDialog* d, char* szResult) {
    HS("SCREEN,CURRENT");
    FdLookupField(d, HsName);
    if (tagListBox* list = FdListOf(d, d->iCurField)) {
        return AcceptListLine(d, list, szResult);
    }
    if (d->iCurField != kFdPath) {
        return false;
    }
    return AcceptTypedText(d, szResult);
}

// The OK icon: 1 when a file was accepted.
bool AcceptOk(tagFileDialog* d, char* szResult) {
    char candidate[kResultBytes];
    if (d->cPrevField == kFdFiles) {
        if (d->files.wCount == 0) {
            FocusPath(d);
            return false;
        }
        HS("SCREEN,RECOVER,%s", d->files.szField);
        const int item = d->files.iTop + HsInt - 1;
        if (item < d->files.iFirst || item > d->files.iLast) {
            FocusPath(d);
            return false;
        }
        Join(d->szFileName, sizeof d->szFileName, {d->files.lpItems[item]});
        Join(candidate, sizeof candidate, {d->szDrive, d->szDir, d->szFileName});
    } else {
        HS("SCREEN,RECOVER,%s", kPathField);
        BuildCandidate(d, HsString, candidate);
        char current[kResultBytes];
        if (candidate[0] != '\0' && candidate[1] == ':' && !DriveDirOf(candidate[0], current)) {
            RefocusPath(d);
            return false;
        }
    }
    char path[kResultBytes];
    if (candidate[0] != '\0' && FullPathOf(candidate, path) && NamesMissingFolder(candidate, path)) {
        Report(d, kStsBadPath);
        RefocusPath(d);
        return false;
    }
    if (candidate[0] != '\0' && FullPathOf(candidate, path) && !HasWildcard(path) && !DirectoryExists(path) &&
        !IsDriveRoot(path)) {
        char name[256];
        char ext[256];
        SplitPath(path, d->szDrive, d->szDir, name, ext);
        if (!LengthsPass(d, name, ext)) {
            RefocusPath(d);
            return false;
        }
        Join(d->szFileName, sizeof d->szFileName, {name, ext});
        if (!BuildChosen(d, szResult)) {
            return false;
        }
        if (d->iMode == kFdOpen) {
            if (FileExists(szResult)) {
                return true;
            }
            Report(d, kStsBadPath);
            RefocusPath(d);
            return false;
        }
        if (const KDXSTATUS refusal = RefusalOf(d, szResult); refusal != 0) {
            Report(d, refusal);
            CursorAfterPath();
            return false;
        }
        if (!FileExists(szResult)) {
            return true;
        }
        if (Report(d, kStsQuestionReplace, szResult) == 2) {
            FocusPath(d);
            return false;
        }
        return true;
    }
    Beep();
    FocusPath(d);
    return false;
}

// Open and Save As start in the folder of the open document, where the user works; Print to File
// and a viewer without a document start in the last directory.
const char* StartFolder(std::int16_t iMode) {
    static char folder[kPathBytes];
    const char* lpLastSlash = std::strrchr(g_lpDocPath, '\\');
    if (iMode == kFdPrintFile || !g_bDocOpen || lpLastSlash == nullptr || g_lpDocPath[1] != ':') {
        return g_lpLastDir;
    }
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(lpLastSlash - g_lpDocPath + 1), g_lpDocPath);
    return folder;
}

// The open document's file name, without its folder.
const char* DocumentName() {
    const char* lpLastSlash = std::strrchr(g_lpDocPath, '\\');
    return lpLastSlash != nullptr ? lpLastSlash + 1 : g_lpDocPath;
}

// The field name is copied, but slider and clear are kept as pointers and must outlive the list;
// the callers pass string literals.
void InitList(tagListBox* list, const char* field, const char* slider, const char* clear) {
    Join(list->szField, sizeof list->szField, {field});
    list->lpSlider = slider;
    list->lpClear = clear;
}

}  // namespace

// Finds the field or icon whose table name begins szName, so extra characters after that name do
// not matter. On a hit the old iCurField moves to cPrevField, even if the field is the same one;
// on a miss 0 is returned and nothing changes.
std::int16_t FdLookupField(tagFileDialog* d, const char* szName) {
    for (int i = 3; i >= 0; --i) {
        if (std::strncmp(szName, kFieldTable[i], std::strlen(kFieldTable[i])) == 0) {
            d->cPrevField = static_cast<std::uint8_t>(d->iCurField);
            d->iCurField = static_cast<std::int16_t>(i);
            return 1;
        }
    }
    for (int i = static_cast<int>(sizeof kIconTable / sizeof kIconTable[0]) - 1; i >= 0; --i) {
        if (std::strncmp(szName, kIconTable[i].lpName, std::strlen(kIconTable[i].lpName)) == 0) {
            d->cPrevField = static_cast<std::uint8_t>(d->iCurField);
            d->iCurField = kIconTable[i].iGroup;
            return 1;
        }
    }
    return 0;
}

// A null result marks the path field and the icons; callers use it to tell these from the three
// lists.
tagListBox* FdListOf(tagFileDialog* d, std::int16_t iField) {
    switch (iField) {
        case kFdDrives:
            return &d->drives;
        case kFdDirs:
            return &d->dirs;
        case kFdFiles:
            return &d->files;
        default:
            return nullptr;
    }
}

namespace {

// The drive and folder the dialog starts in, with the filter of its mode.
void StartDialogPath(tagFileDialog* d, std::int16_t iMode, char cHome) {
    Join(d->szFilter, sizeof d->szFilter, {iMode == kFdPrintFile ? "*.*" : "*.PGL"});
    char start[kResultBytes * 2];
    char name[256];
    char ext[256];
    Join(start, sizeof start, {StartFolder(iMode), d->szFilter});
    SplitPath(start, d->szDrive, d->szDir, name, ext);
    if (d->szDrive[0] == '\0') {
        d->szDrive[0] = cHome;
        d->szDrive[1] = ':';
    }
    if (d->szDir[0] == '\0') {
        std::strcpy(d->szDir, "\\");
    }
}

// The drive, directory and file lists filled and shown with their sliders, each from its top.
void ShowLists(tagFileDialog* d) {
    InitList(&d->drives, "DISK_DRIVE", "VSLID1.ICO", "VCLR1.ICO");
    InitList(&d->dirs, "DIR_NAME", "VSLID2.ICO", "VCLR2.ICO");
    InitList(&d->files, "FILE_NAME", "VSLID3.ICO", "VCLR3.ICO");
    LbBuildDrives(d);
    LbBuildDirs(d);
    LbBuildFiles(d);
    d->iCurField = 0;
    d->cPrevField = 0;

    LbSliderGeometry(&d->drives, "ICO_LBSB00", "ICO_LBSB03");
    LbDrawSlider(&d->drives);
    HS("SCREEN,FIRST,%s", d->drives.szField);
    LbSliderGeometry(&d->dirs, "ICO_LBSB10", "ICO_LBSB17");
    LbDrawSlider(&d->dirs);
    HS("SCREEN,FIRST,%s, %d", d->dirs.szField, 1);
    LbSliderGeometry(&d->files, "ICO_LBSB20", "ICO_LBSB27");
    LbDrawSlider(&d->files);
    HS("SCREEN,FIRST,%s, %d", d->files.szField, 1);
}

// The cursor in the name field, which comes selected: Save As offers the document's own name to be
// changed, the others the filter.
void OfferName(tagFileDialog* d, std::int16_t iMode) {
    HS("SCREEN,FIRST,%s", kPathField);
    d->iCurField = kFdPath;
    HS("DISPLAY,%s=%s", kPathField, iMode == kFdSaveAs && g_bDocOpen ? DocumentName() : d->szFilter);
    LbShowPath(d);
    HS("EXIT, %s", kPathExitKeys);
    HS("MOUSE,DOUBLECLICK=RET");
}

// PGD and PGU: the list under the cursor by a page, its slider drawn again.
void PageList(tagFileDialog* d, tagListBox* list, bool bDown) {
    if (list == nullptr) {
        return;
    }
    LbEraseSlider(list);
    if (bDown) {
        LbPageDown(d, list);
    } else {
        LbPageUp(d, list);
    }
    LbDrawSlider(list);
}

// The cursor back into the field it is in (the name field, or the list its group names).
void RefocusField(tagFileDialog* d) {
    if (d->iCurField == kFdPath) {
        HS("SCREEN,FIRST,%s", kPathField);
        return;
    }
    if (d->iCurField < 0 || d->iCurField > 3) {
        d->iCurField = kFdPath;
    }
    HS("SCREEN,FIRST,%s", d->iCurField == kFdPath ? kPathField : FdListOf(d, d->iCurField)->szField);
}

// What the key that ended an input does. True when the dialog is done: *piResult 0 when it was
// left, else szResult holds the file accepted.
bool DialogKey(tagFileDialog* d, const char* key, char* szResult, std::int16_t* piResult) {
    tagListBox* lpCurList = FdListOf(d, d->iCurField);
    if (std::strcmp(key, "*A*") == 0) {
        ChangeOfField(d);
    } else if (key[0] == '1' || key[0] == '2' || key[0] == '3') {
        LbTrackClick(d);
    } else if (key[0] == 'E') {
        *piResult = 0;
        return true;
    } else if (std::strcmp(key, "RET") == 0) {
        return AcceptCurrent(d, szResult);
    } else if (std::strcmp(key, "*D*") == 0) {
        if (d->lpActive != nullptr && d->lpActive->iBottom != d->lpActive->iLast) {
            LbScrollDown(d, d->lpActive);
        }
    } else if (std::strcmp(key, "PGD") == 0) {
        PageList(d, lpCurList, true);
    } else if (key[0] == 'P' && key[1] == 'D') {
        LbArrowDown(d);
    } else if (std::strcmp(key, "*U*") == 0) {
        if (d->lpActive != nullptr && d->lpActive->iTop != d->lpActive->iFirst) {
            LbScrollUp(d, d->lpActive);
        }
    } else if (std::strcmp(key, "PGU") == 0) {
        PageList(d, lpCurList, false);
    } else if (key[0] == 'P' && key[1] == 'U') {
        LbArrowUp(d);
    } else if (key[0] == '?' || key[0] == 'C') {
        if (lpCurList != nullptr && key[1] != '\0' && key[2] != '\0') {
            LbLetterSearch(d, lpCurList, key[2], nullptr);
        }
    } else if (std::strcmp(key, "OKK") == 0) {
        // A click on OK comes straight from the field the cursor is in: that field is the one
        // left for the icons.
        if (d->iCurField != kFdButtons) {
            d->cPrevField = static_cast<std::uint8_t>(d->iCurField);
            d->iCurField = kFdButtons;
        }
        return AcceptOk(d, szResult);
    } else if (std::strcmp(key, "*B*") == 0) {
        d->iCurField = kFdPath;  // entered from a button: its text comes selected
    } else if (key[0] == '9') {
        RefocusField(d);
    }
    return false;
}

}  // namespace

std::int16_t FileDialog(char* szResult, const char* szTitle, std::int16_t iMode) {
    static tagFileDialog s_dialog;  // one dialog at a time; zero-filled for each
    tagFileDialog* d = &s_dialog;
    std::memset(d, 0, sizeof *d);
    d->iMode = iMode;
    std::int16_t iResult = 1;

    // The current directory of the current drive, put back at the end.
    char saved[kResultBytes];
    const char cHome = static_cast<char>('A' + dos::GetCurrentDrive());
    const bool bSaved = DriveDirOf(cHome, saved);
    if (bSaved && g_lpLastDir[0] == ' ') {
        Join(g_lpLastDir, kPathBytes, {saved, std::strlen(saved) > 3 ? "\\" : ""});
    }

    HS(iMode == kFdPrintFile ? "OPEN,%s/RC" : "USE,%s/RC", kScreen);
    if (HsRc != 0) {
        KDXSTS_Message(kStsNoScreen, "", KDXSTS_FMT_TEXT_NUM, reinterpret_cast<KDXPARAM>(kScreen), HsRc);
        return 0;
    }
    void* lpOuter = g_lpFileDialog;
    g_lpFileDialog = d;
    HS("DISPLAY,%s=%s", kTitleField, szTitle);
    StartDialogPath(d, iMode, cHome);
    ShowLists(d);
    OfferName(d, iMode);

    bool bDone = false;
    while (!bDone) {
        HS("SCREEN,INPUT/CONTROL/RC");
        char key[4];
        Join(key, sizeof key, {HsKey});
        bDone = DialogKey(d, key, szResult, &iResult);
    }

    LbFree(&d->drives);
    LbFree(&d->dirs);
    LbFree(&d->files);
    g_lpFileDialog = lpOuter;
    if (bSaved) {
        dos::SelectDrive(static_cast<std::uint8_t>(saved[0] - 'A'));
        dos::ChangeDirectory(saved);
    }
    if (iMode == kFdPrintFile) {
        HS("CLOSE");
    }
    return iResult;
}

// Each branch answers with a failure, so the DOS call that met the error returns to its caller,
// where for example DriveDirOf gives false. Only a drive that is not ready is reported to the
// user; errors of character devices are sorted out first by the top bit of the device word.
dos::CriticalAnswer FileDialogHardError(const dos::CriticalError& error) {
    constexpr std::uint16_t kCharacterDevice = 0x8000;
    constexpr std::uint16_t kNotReady = 2;
    constexpr std::uint16_t kFailedCall = 0xFFFF;
    if ((error.deviceWord & kCharacterDevice) != 0) {
        return {dos::CriticalAction::kFail, kFailedCall};
    }
    if ((error.errorCode & 0xFF) == kNotReady) {
        KDXSTS_Message(kStsDriveNotReady, "", KDXSTS_FMT_VERBATIM, 0, 0);
        // While Save As copies, the flag records the error for that copy. Otherwise, if a file
        // dialog is open, its sliders are drawn again after the message.
        if (g_iCommand == kCmdSaveAsCopy) {
            g_bSaveDriveError = 1;
        } else if (g_lpFileDialog != nullptr) {
            RedrawSliders(static_cast<tagFileDialog*>(g_lpFileDialog));
        }
        return {dos::CriticalAction::kFail, kNotReady};
    }
    return {dos::CriticalAction::kFail, kFailedCall};
}

std::int16_t CmdOpen() {
    const bool bViewActive = g_bViewActive != 0;
    if (bViewActive) {
        SaveViewScreen(kSavedScreen);
    }
    char szPath[264];
    const std::int16_t iChosen = FileDialog(szPath, "  Open File  ", kFdOpen);
    if (iChosen == 0) {
        if (bViewActive) {
            PutBackViewScreen(kSavedScreen);
            HandViewKey(" ");
            return 0;
        }
        return ShowBackground();
    }
    // The chosen document is opened before the one shown is let go: one that does not open (its
    // report said why) leaves the view as it was.
    tagKdxDocument next;
    if (KDXDOC_Open(&next, szPath, KDXDOC_READ_DENYWRITE) != 1) {
        if (bViewActive) {
            PutBackViewScreen(kSavedScreen);
            HandViewKey(" ");
            return 0;
        }
        ShowBackground();
        return 0;
    }
    if (bViewActive) {
        DeleteTempFile(g_lpTempDir, ScreenImageName(kSavedScreen));
    }
    if (CmdClose() != 1) {
        KDXDOC_Close(&next, 1);
        return iChosen;
    }
    g_lpView->doc = next;  // the view takes it as it is (RunViewWindow does not open it again)
    Join(g_lpDocPath, kPathBytes, {szPath});
    const std::int16_t iShown = RunViewWindow();
    if (iShown == 0) {
        ShowBackground();
    }
    return iShown;
}
