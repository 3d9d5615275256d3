// The screen library's state between commands: the open library file, the window stack, the
// exit list, the menu bar and the options. One instance for the program (the library is a resident
// driver on the real machine); files of platform/hs share it through this header.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/hs/draw.h"
#include "platform/hs/libfile.h"
#include "platform/hs/model.h"

namespace hs {

// Reply digits of status '2' (platform/hs/README.md).
enum Rc : int {
    kRcSyntax = 1,    // unknown command, or arguments that cannot be read
    kRcNoFile = 2,    // a file that cannot be opened or read
    kRcDamaged = 3,   // a library, menu or screen-image file that is damaged or of another version
    kRcNoMember = 4,  // no such screen, partial screen, icon or menu in the open library
    kRcNoField = 5,   // no such field in the window
    kRcNoWindow = 6,  // no window to work on
    kRcWrite = 7,     // a file that cannot be written
    kRcValue = 8,     // a value out of range (element index, cursor position, colour, mode)
    kRcNoMenu = 9,    // no menu bar loaded, or no such menu item
};

// What a field holds while its window is up.
struct FieldValue {
    std::string text;                // entry, number, display, drop; check "Y"/"N"
    int choice = 0;                  // choice: 1..n (0: none)
    std::vector<std::string> lines;  // text and list fields
    int cursorLine = 1;              // list: 1-based
    int cursorPos = 1;               // entry: 1-based character position
    int scroll = 0;                  // entry: characters hidden at the left
    // Entry and number: the whole text is selected (the field was entered afresh, or given its
    // value while it has the cursor): a typed character replaces it, BKS and DEL remove it.
    bool selected = false;
};

struct Window {
    Screen screen;      // fields and elements, merged ones included, placed relative to origin
    int originRow = 1;  // the screen cell (1, 1) lies at this place of the display
    int originCol = 1;
    bool opened = false;  // opened by OPEN: `under` holds what it covers
    CellRect covered;
    std::vector<std::uint8_t> under;
    std::vector<FieldValue> values;  // one for each field of `screen`
    int cursor = -1;                 // the field with the cursor, or -1
    int pending = -1;                // the field the last input was about to enter (SCREEN,NEXT)
    int pendingLine = 0;             // where a click in that field landed (list line, text position)
    // The field in which the last input ended (SCREEN,CURRENT), until the next input; -2: none yet,
    // SCREEN,CURRENT then names the field with the cursor.
    int endedIn = -2;
    bool polling = false;  // after "MOUSE,YES": SCREEN,EXITKEY looks for a waiting key
};

struct MenuState {
    std::optional<Menu> menu;
    std::map<std::string, bool> greyed;  // by item code
    std::string first;                   // the item of the next menu input
    std::string last;                    // the item the last menu input ended on
    // The title by which the last input left for the menu bar (a click on it, or Alt and its
    // letter), or -1: the next menu input goes on with that title as if it had been chosen there.
    int titleTaken = -1;
};

struct State {
    Library library;
    bool haveLibrary = false;
    std::string libraryPath;
    std::vector<Window> windows;  // windows[0] is the base screen (never opened)
    std::vector<ExitEntry> exitList;
    KeyName doubleClickKey;
    KeyName exitKey;  // the key that ended the last input
    std::string screenDirectory;
    std::uint8_t messageColour = 0xF0;  // high nibble paper, low nibble ink
    std::string message;
    bool errorShown = false;
    int beeps = 0;
    bool overwrite = false;  // after INS typing replaces the character under the cursor
    MenuState menu;
    // The arrow or track that the left button went down on and still holds: its key comes again.
    struct Held {
        KeyName key;
        int row = 0;
        int col = 0;
        std::string screen;  // the screen of the window it is on
        std::chrono::steady_clock::time_point next;
    };
    std::optional<Held> held;
    std::deque<host::Event> unread;  // events taken while watching a held button, not yet used
};

State& TheState();

// BEEP, and the library's own beeps (a key that does nothing there): counted, and sounded by the host.
inline void Beep() {
    ++TheState().beeps;
    host::Bell();
}

// ---- members ----
const Screen* FindScreen(const std::string& name);
const Icon* FindIcon(const std::string& name);

// ---- windows (window.cpp) ----
Window* TopWindow();
// Shows `screen` in a new window (open = true) or in place of the top window's screen.
void ShowScreen(const Screen& screen, bool open);
void CloseWindow();
// Draws a partial screen with its cell (1, 1) at (row, col); with addFields its fields, mouse areas
// and icon keys join the top window.
void MergeScreen(const Screen& partial, int row, int col, bool addFields);
void DrawField(const Window& w, int index);
void DrawMessageLine();
void ShowError(const std::string& text);
int FindField(const Window& w, const std::string& name);
// The next (step +1) or previous (-1) field of the tab order after `from`, or -1.
int NextTabField(const Window& w, int from, int step);
void SetCursor(Window& w, int index);
// Selects the whole text of an entry or number field and puts the cursor after it.
void SelectText(Window& w, int index);
void SetFieldValue(Window& w, int index, const std::string& value);
// The cell at which a field's element lies on the display.
int AbsRow(const Window& w, int row);
int AbsCol(const Window& w, int col);
int FieldAt(const Window& w, int row, int col, int* line);
void DrawMenuBar(int highlight);

// ---- input (input.cpp) ----
// Where input events come from: host::WaitEvent and host::PollEvent unless a test gives its own.
struct EventSource {
    std::function<host::Event()> wait;
    std::function<std::optional<host::Event>()> poll;
    // Whether a held button can be seen (host::LiveInput), and the clock of its repeats; empty: the
    // host's and the steady clock.
    std::function<bool()> live;
    std::function<std::chrono::steady_clock::time_point()> now;
};
void SetEventSource(EventSource source);
host::Event WaitInput();
std::optional<host::Event> PollInput();
struct InputResult {
    KeyName key;
    std::string value;
};
// SCREEN,INPUT: control reports the control codes; parallel returns at once.
std::optional<InputResult> RunInput(bool control, bool parallel, int* rc);
// SCREEN,EXITKEY in a polling window: takes a waiting key, if any.
void PollExitKey();
// MOUSE,DRAG: waits until the pointer, its button held, moves to another cell ("D,row,col") or the
// button comes up ("U,row,col").
std::string DragStep();

// ---- menu (menu.cpp) ----
std::optional<InputResult> RunMenu(int* rc);

// ---- save files (savefile.cpp) ----
// Reads a whole file (at most 4 MB) through DOS; false when it cannot be opened or read.
bool ReadDosFile(const std::string& path, std::vector<std::uint8_t>* bytes);
int SaveScreenFile(const std::string& dosPath);
int RestoreScreenFile(const std::string& dosPath);

}  // namespace hs
