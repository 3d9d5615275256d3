// What a screen library file holds: screens (".AID"), partial screens merged into a window, icons
// (".ICO") and menu bars (".MNU"), as plain records. The compiler (tools/hscomp) builds them from
// their source text, libfile.cpp writes and reads them, and the library draws and runs them.
//
// Places are text cells of 8 x 16 pixels, 1-based. An element's row and column count from its
// screen's top left cell; a screen's own place is on the screen (rows 1-30, columns 1-80), or, for a
// partial screen, given by the MERGE command that draws it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hs {

// A colour number of the 16-colour palette, or kNoColour where the element keeps what is below.
inline constexpr std::uint8_t kNoColour = 0xFF;

enum class MemberKind : std::uint8_t { kScreen = 1, kIcon = 2, kMenu = 3 };

// A key name as the programs see it: three characters ("ESC", "RET", "1UP", "NO ").
using KeyName = std::string;

// One entry of an exit list: the key and what it does (A or V end the input, N moves to the next
// field, P to the previous one).
struct ExitEntry {
    KeyName key;
    char action = 'A';
};

enum class FrameStyle : std::uint8_t { kNone = 0, kSingle = 1, kDouble = 2 };

enum class FieldKind : std::uint8_t {
    kEntry = 1,    // text with a cursor, insert and delete
    kNumber = 2,   // an entry that takes digits and a leading minus; its value is a number
    kChoice = 3,   // one of 1..n options, each drawn at its own place
    kCheck = 4,    // a check box: "Y" when set, "N" when not
    kDisplay = 5,  // text shown, never takes the cursor
    kText = 6,     // an array of display-only lines (message and help texts)
    kList = 7,     // an array of lines with a cursor line
    kButton = 8,   // a button with a label; a click, or RET or the blank on it, gives its key
    kIcon = 9,     // an icon picture; a click gives its key
    kDrop = 10,    // a text shown in an entry box that takes the cursor but no typing
};

// A field takes the cursor (is in the tab order) when it is one of these kinds.
inline bool TakesCursor(FieldKind kind) {
    return kind == FieldKind::kEntry || kind == FieldKind::kNumber || kind == FieldKind::kChoice ||
           kind == FieldKind::kCheck || kind == FieldKind::kList || kind == FieldKind::kButton ||
           kind == FieldKind::kDrop;
}
// Leaving one of these fields is reported by the control code "*A*".
inline bool IsInputField(FieldKind kind) {
    return TakesCursor(kind) && kind != FieldKind::kButton;
}

struct ChoiceOption {
    int row = 0;
    int col = 0;
    std::string label;
};

struct Field {
    std::string name;  // at most 10 characters, upper case
    FieldKind kind = FieldKind::kDisplay;
    int row = 0;
    int col = 0;
    int width = 1;      // cells of one line (for buttons: the whole button)
    int lines = 1;      // for kText and kList
    int maxLength = 0;  // characters an entry holds (0: its width); longer texts scroll in the box
    std::uint8_t ink = kNoColour;
    std::uint8_t paper = kNoColour;
    bool tabStop = true;                  // false: a button or icon that only the mouse reaches
    KeyName key;                          // buttons and icons: the key a click gives
    std::string icon;                     // kIcon: the picture (an ".ICO" member)
    std::string label;                    // kButton, kCheck: the text beside or on it
    std::string value;                    // the value it starts with
    std::vector<std::string> lineValues;  // kText, kList: the lines it starts with
    std::vector<ChoiceOption> options;    // kChoice
};

// The characters an entry holds, and the last place its text cursor may stand: after the text, or
// on the last character when the text fills a box that does not scroll.
inline int EntryLimit(const Field& f) {
    return f.maxLength > 0 ? f.maxLength : f.width;
}
inline int CursorLimit(const Field& f) {
    return EntryLimit(f) > f.width ? EntryLimit(f) + 1 : EntryLimit(f);
}

enum class ElementKind : std::uint8_t {
    kText = 1,   // a text at a place
    kFill = 2,   // a rectangle of one character in one colour pair
    kBox = 3,    // a box-drawing frame, optionally with a title in its top edge
    kIcon = 4,   // an icon picture without a name (a mouse key is optional)
    kArea = 5,   // a mouse area that ends the input with its key
    kHLine = 6,  // a horizontal separator line across a box
};

struct Element {
    ElementKind kind = ElementKind::kText;
    int row = 0;
    int col = 0;
    int rows = 1;
    int cols = 1;
    std::uint8_t ink = kNoColour;
    std::uint8_t paper = kNoColour;
    std::uint8_t character = ' ';  // kFill
    FrameStyle style = FrameStyle::kSingle;
    std::string text;  // kText; kBox: the title; kIcon: the picture
    KeyName key;       // kArea; kIcon (optional)
};

struct Screen {
    std::string name;
    bool partial = false;      // placed by MERGE; draws no window of its own
    bool menuBar = false;      // its top row shows the menu bar
    bool messageLine = false;  // its bottom row is the message line
    bool shadow = false;
    bool ownKeys = false;  // only its own keys end an input: the program's exit list does not count
    int row = 1;
    int col = 1;
    int rows = 30;
    int cols = 80;
    std::uint8_t ink = 0;
    std::uint8_t paper = 7;
    FrameStyle frame = FrameStyle::kNone;
    std::uint8_t frameInk = 0;
    std::string title;  // drawn in the top row of the frame, on a title bar
    std::uint8_t titleInk = 15;
    std::uint8_t titlePaper = 1;
    std::vector<Element> elements;
    std::vector<Field> fields;  // in tab order
    std::vector<ExitEntry> exitKeys;
};

// A picture of cols x rows cells: each cell a character in a colour pair, then an optional pixel
// layer (cols*8 x rows*16 colour numbers, kNoColour where the cell shows through).
struct IconCell {
    std::uint8_t character = ' ';
    std::uint8_t ink = 0;
    std::uint8_t paper = 7;
};
struct Icon {
    std::string name;
    int rows = 1;
    int cols = 2;
    std::vector<IconCell> cells;       // rows*cols, row by row; empty: no cell layer
    std::vector<std::uint8_t> pixels;  // (rows*16) x (cols*8), row by row; empty: no pixel layer
};

struct MenuItem {
    std::string label;  // '&' marks the hot letter
    std::string code;   // what HSMENU,INPUT reports, e.g. "FO"
    bool separator = false;
};
struct MenuTitle {
    std::string label;  // '&' marks the hot letter (Alt+letter opens it)
    int col = 1;        // where the title starts on row 1
    std::string code;   // a title without items is chosen itself and reports this code
    KeyName key;        // the key a click on the title gives in a screen that shows the bar
    std::vector<MenuItem> items;
};
struct Menu {
    std::string name;
    std::vector<MenuTitle> titles;
};

// A library file's contents, members in the order of the file.
struct Library {
    std::vector<Screen> screens;
    std::vector<Icon> icons;
    std::vector<Menu> menus;
};

// Names compare without regard to case; members are named with their extension.

// Labels of menu titles, menu items and buttons mark their hot letter with '&' ("E&xit"): the label
// as shown, and the hot letter in capitals (0 when none is marked).
std::string PlainLabel(const std::string& label);
char HotLetter(const std::string& label);

}  // namespace hs
