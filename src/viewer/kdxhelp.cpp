// The help text viewer (the "[Help]" section of the message file, a window at a time), and the two
// help commands of the menu.
//
// The text is never held in memory: a table of line starts, made once a run, lets each window be
// read by one seek and one read a line.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/dos/heap.h"
#include "platform/dos/stream.h"
#include "src/display/kdxdisp.h"
#include "src/hsc/hsc.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxdlg.h"
#include "src/viewer/kdxview.h"
#include "src/viewer/viewer.h"

namespace {

constexpr KDXSTATUS kStsHelpUnreadable = KDXSTS_Code(0x32, KDXSTS_ERROR, 35);  // no help text in the file
constexpr KDXSTATUS kStsHelpFile = KDXSTS_Code(0x32, KDXSTS_ERROR, 115);  // the message file did not open
constexpr KDXSTATUS kStsNoHelpScreen = KDXSTS_Code(0x05, KDXSTS_ERROR, 77);  // the help screen did not open
constexpr KDXSTATUS kStsNoAboutScreen = KDXSTS_Code(0x22, KDXSTS_ERROR, 77);  // the version box did not open
constexpr char kHelpScreen[] = "HLPUSING.AID";
constexpr char kAboutScreen[] = "HLPABOUT.AID";
constexpr const char* kSavedScreen = kScreenImage1;

constexpr int kTableEntries = 499;
constexpr int kLineBytes = 66;
constexpr int kShownChars = 64;
constexpr int kSliderTop = 10;  // the slider moves over rows 10 to 23 at column 74
constexpr int kSliderSteps = 13;
constexpr int kSliderCol = 74;

std::uint16_t s_aLineStart[kTableEntries];
std::uint16_t s_wLines;     // help lines indexed; 0 until the first call
std::uint16_t s_wTopLimit;  // M: the top lines reachable are 0 to M - 1

// Opens the screen over the saved view, or in a window of its own: 1, or 0 after the report.
bool OpenHelpScreen(const char* szScreen, KDXSTATUS failure) {
    if (g_bViewActive) {
        SaveViewScreen(kSavedScreen);
        HS("USE,%s/RC", szScreen);
    } else {
        HS("OPEN,%s/RC", szScreen);
    }
    if (HsRc != 0) {
        KDXSTS_Message(failure, "", KDXSTS_FMT_TEXT_NUM, reinterpret_cast<KDXPARAM>(szScreen), HsRc);
        return false;
    }
    return true;
}

void CloseHelpScreen(bool bOpened) {
    if (g_bViewActive) {
        PutBackViewScreen(kSavedScreen);
    } else if (bOpened) {
        HS("CLOSE");
    }
    HandViewKey(" ");
}

}  // namespace

std::int16_t IndexHelpText(char* szLine, std::uint16_t wSize) {
    dos::Stream* lpFile = dos::OpenStream(g_IniFileName, "r");
    if (lpFile == nullptr) {
        KDXSTS_Message(kStsHelpFile, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(g_IniFileName), 0);
        return 0;
    }
    s_wLines = 0;
    bool bFound = false;
    while (!bFound && dos::ReadLine(szLine, wSize, lpFile) != nullptr) {
        const bool bWhole = std::strchr(szLine, '\n') != nullptr;
        bFound = std::strncmp(szLine, "[Help]", 6) == 0;
        // A line longer than the buffer is read to its end before the next one is looked at.
        for (bool bEnd = bWhole; !bEnd && dos::ReadLine(szLine, wSize, lpFile) != nullptr;) {
            bEnd = std::strchr(szLine, '\n') != nullptr;
        }
    }
    if (bFound) {
        int n = 0;
        s_aLineStart[n++] = static_cast<std::uint16_t>(dos::TellStream(lpFile));
        // The table ends the text it can hold: lines beyond its entries are not shown.
        while (n < kTableEntries && dos::ReadLine(szLine, kLineBytes, lpFile) != nullptr) {
            const std::size_t length = std::strlen(szLine);
            if (length > 0 && szLine[length - 1] != '\n') {
                // Cut: the next line starts after the last blank, or after 64 characters.
                const char* blank = std::strrchr(szLine, ' ');
                const long back = blank != nullptr ? static_cast<long>(szLine + length - blank - 1) : 1;
                if (back > 0) {
                    dos::SeekStream(lpFile, -static_cast<std::int32_t>(back), 1);
                }
            }
            s_aLineStart[n++] = static_cast<std::uint16_t>(dos::TellStream(lpFile));
        }
        s_wLines = static_cast<std::uint16_t>(n - 1);
    }
    dos::CloseStream(lpFile);
    return s_wLines > 0 ? 1 : 0;
}

void ShowHelp() {
    KDXDISP_FillRect(32, 80, 576, 1, 0);
    KDXDISP_FillRect(32, 80, 1, 352, 0);
    KDXDISP_FillRect(32, 431, 576, 1, 0);
    KDXDISP_FillRect(607, 80, 1, 352, 0);
    HS("SCREEN,XVAR,HELP_TEXT");
    const int iRows = HsInt;
    int iTop = 1;
    int iStep = -1;
    HS("EXIT,ESC=A,PGU=V,PGD=V,UPA=V,DNA=V,HOM=V,END=V");
    if (s_wTopLimit == 0) {
        char szLine[kLineBytes];
        if (!IndexHelpText(szLine, kLineBytes)) {
            KDXSTS_Message(kStsHelpUnreadable, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(g_IniFileName),
                           0);
            return;
        }
        // The last window ends with the last line.
        s_wTopLimit = static_cast<std::uint16_t>(std::max(1, s_wLines - iRows + 1));
    }
    const int iLimit = s_wTopLimit;
    dos::Stream* lpFile = dos::OpenStream(g_IniFileName, "r");
    if (lpFile == nullptr) {
        KDXSTS_Message(kStsHelpFile, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(g_IniFileName), 0);
        return;
    }
    int iSlider = 0;
    HS("MERGE,%s,%d,%d", "VSLIDE.ICO", kSliderTop, kSliderCol);
    HsKey[0] = '\0';
    while (std::strcmp(HsKey, "ESC") != 0) {
        iStep = iStep < 0 ? std::max(iStep, -iTop) : std::min(iStep, iLimit - iTop - 1);
        if (iStep == 0) {
            HS("BEEP");
        } else {
            iTop += iStep;
            for (int i = 0; i < iRows; ++i) {
                const int line = iTop + i;
                char szText[kShownChars + 2] = "";
                if (line < s_wLines) {
                    const int length = std::min(s_aLineStart[line + 1] - s_aLineStart[line], kShownChars);
                    dos::SeekStream(lpFile, s_aLineStart[line], 0);
                    if (length > 0 && dos::ReadLine(szText, length + 1, lpFile) == nullptr) {
                        szText[0] = '\0';
                    }
                    for (char* p = szText; *p != '\0'; ++p) {
                        if (*p == '\n') {
                            *p = '\0';
                            break;
                        }
                        if (static_cast<unsigned char>(*p) < 32) {
                            *p = ' ';
                        }
                    }
                }
                HS("DISPLAY,HELP_TEXT,%d=%s", i + 1, szText);
            }
            int iNew = iLimit > 1 ? iTop * kSliderSteps / (iLimit - 1) : 0;
            if (iNew == 0 && iTop != 0) {
                iNew = 1;
            }
            if (iNew != iSlider) {
                HS("MERGE,%s,%d,%d", "VCLEAR.ICO", iSlider + kSliderTop, kSliderCol);
                iSlider = iNew;
                HS("MERGE,%s,%d,%d", "VSLIDE.ICO", iSlider + kSliderTop, kSliderCol);
            }
        }
        HS("SCREEN,INPUT/RC");
        switch (HsKey[0]) {
            case '1': {
                HS("MOUSE,COORD");
                const int row = (HsString[0] - '0') * 10 + (HsString[1] - '0');
                if (row == iSlider + kSliderTop) {
                    iStep = 0;
                } else if (static_cast<unsigned>(row - kSliderTop) < static_cast<unsigned>(iSlider)) {
                    iStep = -(iRows - 1);
                } else {
                    iStep = iRows - 1;
                }
                break;
            }
            case 'D':
                iStep = 1;
                break;
            case 'E':
                iStep = iLimit;
                break;
            case 'H':
                iStep = -iTop;
                break;
            case 'P':
                iStep = HsKey[2] == 'U' ? -(iRows - 1) : iRows - 1;
                break;
            case 'U':
                iStep = -1;
                break;
            default:
                break;
        }
    }
    dos::CloseStream(lpFile);
}

std::int16_t CmdHelpUsing() {
    const bool bOpened = OpenHelpScreen(kHelpScreen, kStsNoHelpScreen);
    if (bOpened) {
        ShowHelp();
    }
    CloseHelpScreen(bOpened);
    return bOpened ? 1 : 0;
}

std::int16_t CmdAbout() {
    HS("EXIT,ESC=A");
    const bool bOpened = OpenHelpScreen(kAboutScreen, kStsNoAboutScreen);
    if (bOpened) {
        HS("DISPLAY,%s=%s", "VERSION", kPagelotVersion);
        HS("SCREEN,INPUT");
    }
    CloseHelpScreen(bOpened);
    return bOpened ? 1 : 0;
}
