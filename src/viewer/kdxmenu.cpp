// The menu bar: taking a command from it, decoding item codes, and the item states.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "src/hsc/hsc.h"
#include "src/status/kdxsts.h"
#include "src/viewer/commands.h"
#include "src/viewer/viewer.h"

namespace {

constexpr KDXSTATUS kStsNoBackground = KDXSTS_Code(0x1A, KDXSTS_ERROR, 77);  // a screen did not open
const char kBackgroundScreen[] = "BKGROUND.AID";
// DecodeMenuCode must know each key listed here: ESC lands in its 'E' case, +++ and --- in the
// sign cases, and the other six in the default case.
const char kMenuExitKeys[] = "ESC=A,+++=A,---=A, PGU=A,PGD=A, CAR=A,CAL=A,CPU=A,CPD=A";

// Table entries of the item groups, in the order they are sent.
constexpr int kFileGroup[] = {2, 1, 3};
constexpr int kViewGroup[] = {6, 7, 8, 9, 10, 11};
constexpr int kNoteGroup[] = {12, 13, 14, 15};

// The scroll keys that the menu hands on to an active view window.
const char* const kViewScrollKeys[] = {"PGU", "PGD", "CAR", "CAL", "CPU", "CPD"};

// Sends the states as the table holds them. SetGroup changes only the table, so a new state
// reaches the menu only when the group is sent afterwards.
template <std::size_t N>
void SendGroup(const int (&group)[N]) {
    for (int entry : group) {
        SetMenuItemState(g_lpCommands[entry].lpCode, g_lpCommands[entry].cState);
    }
}

template <std::size_t N>
void SetGroup(const int (&group)[N], char state) {
    for (int entry : group) {
        g_lpCommands[entry].cState = state;
    }
}

// A code that names no command runs nothing, as the Escape key does.
std::int16_t NothingToRun() {
    g_iCommand = kCmdResume;
    return 0;
}

}  // namespace

std::int16_t DecodeMenuCode(const char* code) {
    const char second = (code[0] != '\0') ? code[1] : '\0';
    // The position of the second letter in seconds picks the command at the same position, so both
    // lists must keep the same order and length. For "FO", 'O' is at index 1 of "COPRSX", which
    // gives command 0. An empty second letter is ruled out first, because strchr would match the
    // terminator and index past the list.
    auto pick = [&](const char* seconds, std::initializer_list<std::int16_t> commands) -> std::int16_t {
        const char* at = (second != '\0') ? std::strchr(seconds, second) : nullptr;
        if (at == nullptr) {
            return NothingToRun();
        }
        g_iCommand = commands.begin()[at - seconds];
        return 1;
    };
    switch (code[0]) {
        case '+':
            g_iCommand = 7;
            return 1;
        case '-':
            g_iCommand = 8;
            return 1;
        case 'A':
            return pick("CEHS", {14, 15, 13, 12});
        case 'E':
            g_iCommand = kCmdResume;
            return 0;
        case 'F':
            return pick("COPRSX", {1, 0, 3, 4, 2, 5});
        case 'H':
            return pick("AU", {18, 17});
        case 'V':
            return pick("AGIOPT", {6, 11, 7, 8, 9, 10});
        case 'X':
            if (second == '\0') {
                g_iCommand = kCmdExit;
                return 1;
            }
            // With a view active, "XS" returns 1 with the resume command; without one it runs
            // nothing.
            if (std::strcmp(code, "XS") == 0 && g_bViewActive) {
                g_iCommand = kCmdResume;
                return 1;
            }
            return NothingToRun();
        default:
            g_iCommand = kCmdResume;
            if (g_bViewActive) {
                for (const char* key : kViewScrollKeys) {
                    if (std::strcmp(code, key) == 0) {
                        // Points at the constant table, not at code, because the caller's buffer
                        // is gone once GetMenuCommand returns.
                        g_lpViewKey = key;
                    }
                }
            }
            return 1;
    }
}

// A preset g_szMenuItem is used once and then cleared. '^' opens at once without reading the menu;
// other text places the menu on that item and waits for input, even over an active view. With no
// preset, an active view resumes without input.
std::int16_t GetMenuCommand() {
    if (g_szMenuItem[0] != '\0') {
        if (g_szMenuItem[0] == '^') {
            g_iCommand = kCmdOpen;
            g_szMenuItem[0] = '\0';
            return 1;
        }
        HS("HSMENU,FIRST,%s", g_szMenuItem);
        g_szMenuItem[0] = '\0';
    } else if (g_bViewActive) {
        g_iCommand = kCmdResume;
        return 1;
    }

    HS("EXIT, DOS");
    HS("MOUSE,DOUBLECLICK=AFB");
    SetExitKeys(kMenuExitKeys);
    HS("HSMENU,INPUT/RC");

    char code[sizeof HsString];
    // A key text starting with "*M" means the item code is in HsString; otherwise the key name
    // itself is the code.
    std::strcpy(code, std::strncmp(HsKey, "*M", 2) == 0 ? HsString : HsKey);
    return DecodeMenuCode(code);
}

void SetMenuItemState(const char* code, char state) {
    char command[32];
    // The fixed text and the state take 16 characters, so codes longer than 15 are cut.
    std::snprintf(command, sizeof command, "HSMENU,SELECT,%c,%s", state, code);
    HS3(command);
}

void SendFileItemStates() {
    SendGroup(kFileGroup);
}

void SendViewItemStates() {
    SendGroup(kViewGroup);
}

void SendNoteItemStates() {
    SendGroup(kNoteGroup);
}

void SetFileItems(char state) {
    SetGroup(kFileGroup, state);
}

void SetViewItems(char state) {
    SetGroup(kViewGroup, state);
}

void SetExitKeys(const char* list) {
    HS("EXIT, %s", list);
}

std::int16_t ShowBackground() {
    HS("USE,%s/RC", kBackgroundScreen);
    // On failure the menu gets no states, since they are sent only once the screen is in use.
    if (HsRc != 0) {
        KDXSTS_Message(kStsNoBackground, "", KDXSTS_FMT_TEXT_NUM,
                       reinterpret_cast<KDXPARAM>(kBackgroundScreen), HsRc);
        return 0;
    }
    HS("OPTION,COLOR,M=240");
    HS("MESSAGE,");
    SendFileItemStates();
    SendViewItemStates();
    return 1;
}
