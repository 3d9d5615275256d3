// HSCALL: the command interpreter. Each command is read, carried out and answered in place; every
// command and its reply is appended to the trace file named by PAGELOT_HSLOG.
#include "platform/hs/hscall.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "platform/dos/dos.h"
#include "platform/dos/upper.h"
#include "platform/host/host.h"
#include "platform/hs/command.h"
#include "platform/hs/source.h"
#include "platform/hs/state.h"
#include "platform/vga/vga.h"

namespace hs {

// One object carries everything that lasts between calls: the library, the windows, the menu, the
// exit list and the events not yet read. The commands here and the input loop both reach it
// through this function. It is built on first use and lives until the program ends, so what one
// call leaves in it is what the next one finds.
State& TheState() {
    static State state;
    return state;
}

// The wanted name is upper-cased but the stored names are compared as they stand; with duplicates
// the first one wins. The pointer leads into the loaded library, so a LIBRARY command that
// replaces the library makes it dangle: use it within the same command and do not store it.
const Screen* FindScreen(const std::string& name) {
    std::string upper = dos::UpperCase(name);
    for (const Screen& s : TheState().library.screens) {
        if (s.name == upper) {
            return &s;
        }
    }
    return nullptr;
}

// Works as FindScreen does, with the same limit on how long the pointer may be kept. The input
// loop also calls it to learn how many rows and columns an icon covers when it tests a click.
const Icon* FindIcon(const std::string& name) {
    std::string upper = dos::UpperCase(name);
    for (const Icon& i : TheState().library.icons) {
        if (i.name == upper) {
            return &i;
        }
    }
    return nullptr;
}

namespace {

// The outcome of one command: a value, an ended input, or a failure digit with the message the
// library shows itself when the command has no "/RC".
struct Reply {
    // HSCALL picks the reply writer by this kind. The key counts for kKey, rc and message for
    // kError, and the type letter for the other two.
    enum class Kind { kValue, kKey, kError } kind = Kind::kValue;
    char type = 'A';
    std::string key;
    std::string value;
    int rc = 0;
    std::string message;
};

// The numeric answers below pass 'E' as the type and the field references pass 'C'; everything
// else stays 'A'.
Reply Value(const std::string& value, char type = 'A') {
    Reply r;
    r.type = type;
    r.value = value;
    return r;
}
Reply Key(const std::string& key, const std::string& value = "") {
    Reply r;
    r.kind = Reply::Kind::kKey;
    r.key = key;
    r.value = value;
    return r;
}
Reply Fail(int rc, const std::string& message) {
    Reply r;
    r.kind = Reply::Kind::kError;
    r.rc = rc;
    r.message = message;
    return r;
}

// Reads a decimal number with optional blanks after it: "12 " gives 12, while "12x" and an empty
// text are refused. On refusal *value keeps what it had. No range is checked here, so a caller
// that needs one must test it after the call.
bool ReadNumber(const std::string& text, int* value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    while (*end == ' ') {
        ++end;
    }
    if (*end != '\0') {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

// Cuts after the last backslash, colon or slash, so "C:MAIN" gives "MAIN". A path without any of
// them comes back whole, and one that ends in a separator gives an empty name.
std::string BaseName(const std::string& path) {
    std::size_t cut = path.find_last_of("\\:/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// ---- the commands -------------------------------------------------------------------------

Reply Option(const Command& c) {
    State& st = TheState();
    std::string what = c.args.empty() ? "" : dos::UpperCase(c.args[0]);
    if (what == "INITIAL") {
        // INITIAL forgets the windows, keys, menu and unread input of the previous dialog, but
        // keeps the loaded library and the screen directory. It changes the state alone; nothing
        // is redrawn here.
        st.windows.clear();
        st.exitList.clear();
        st.doubleClickKey.clear();
        st.exitKey.clear();
        st.message.clear();
        st.messageColour = 0xF0;
        st.menu = MenuState{};
        st.overwrite = false;
        st.held.reset();
        st.unread.clear();
        return Value("");
    }
    if (what == "DIRECTORY" && c.args.size() >= 3 && dos::UpperCase(c.args[1]) == "SCREEN") {
        // Kept as given, with or without a backslash at its end; SavePath adds one when it is
        // needed.
        st.screenDirectory = c.args[2];
        return Value("");
    }
    if (what == "COLOR" || what == "COLOUR") {
        // The settings take effect one by one, so with "M=31,M=999" the colour is already 31 when
        // the second is refused. COLOR with no setting at all succeeds and changes nothing.
        for (std::size_t i = 1; i < c.args.size(); ++i) {
            std::size_t eq = c.args[i].find('=');
            int n = 0;
            if (eq == std::string::npos || dos::UpperCase(c.args[i].substr(0, eq)) != "M" ||
                !ReadNumber(c.args[i].substr(eq + 1), &n) || n < 0 || n > 255) {
                return Fail(kRcValue, "colour setting not understood: " + c.args[i]);
            }
            st.messageColour = static_cast<std::uint8_t>(n);
        }
        return Value("");
    }
    return Fail(kRcSyntax, "unknown option: " + c.rest);
}

Reply Library(const Command& c) {
    State& st = TheState();
    if (c.args.size() < 2 || dos::UpperCase(c.args[0]) != "DISK") {
        return Fail(kRcSyntax, "LIBRARY,DISK,file expected");
    }
    // The path is cut from the raw text after the first comma and not taken from args[1], so a
    // file name that has a comma in it stays in one piece: "DISK,A,B.LIB" gives "A,B.LIB".
    std::string path = c.rest.substr(c.rest.find(',') + 1);
    while (!path.empty() && path.front() == ' ') {
        path.erase(path.begin());
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadDosFile(path, &bytes)) {
        return Fail(kRcNoFile, "Screen library " + path + " cannot be read");
    }
    // Read into a local object first, so a file that cannot be read or is damaged leaves the
    // library in use untouched. The hs:: is needed because the plain name Library means the
    // function here.
    hs::Library library;
    std::string error;
    if (!ReadLibrary(bytes.data(), bytes.size(), &library, &error)) {
        return Fail(kRcDamaged, "Screen library " + path + ": " + error);
    }
    // From here on, pointers that FindScreen or FindIcon gave out earlier are no longer valid.
    st.library = std::move(library);
    st.haveLibrary = true;
    st.libraryPath = path;
    return Value("");
}

Reply Mode(const Command& c) {
    if (c.args.empty()) {
        // Without an argument the command asks for the mode instead of setting it.
        return Value(std::to_string(vga::GetMode()), 'E');
    }
    int mode = 0;
    if (!ReadNumber(c.args[0], &mode) || mode < 0 || mode > 255) {
        return Fail(kRcValue, "video mode not understood: " + c.args[0]);
    }
    vga::SetMode(static_cast<std::uint8_t>(mode));
    // The windows belong to the old mode and are forgotten with it. SCREEN commands that need a
    // window then fail with kRcNoWindow until OPEN or USE shows a screen again.
    TheState().windows.clear();
    return Value("");
}

Reply Mouse(const Command& c) {
    State& st = TheState();
    if (c.args.empty()) {
        return Value("YES");
    }
    std::string what = dos::UpperCase(c.args[0]);
    if (what.rfind("DOUBLECLICK=", 0) == 0) {
        // The key follows the twelve characters of "DOUBLECLICK=" and is taken from the argument
        // as typed, so its case is kept.
        std::string key = c.args[0].substr(12);
        if (key.empty() || key.size() > 3) {
            return Fail(kRcValue, "double-click key not understood: " + key);
        }
        // Key names are padded to three characters throughout the input code and compared whole,
        // so "F1" has to become "F1 " to be found.
        key.resize(3, ' ');
        st.doubleClickKey = key;
        return Value("");
    }
    if (what == "COORD") {
        int row = 1;
        int col = 1;
        host::MousePosition(&row, &col);
        char text[16];
        // TEST drops the leading zeros: row 5, column 12 is answered as "5,12" with it and as
        // "05,12" without.
        if (c.args.size() >= 2 && dos::UpperCase(c.args[1]) == "TEST") {
            std::snprintf(text, sizeof text, "%d,%d", row, col);
        } else {
            std::snprintf(text, sizeof text, "%02d,%02d", row, col);
        }
        return Value(text);
    }
    if (what == "DRAG") {
        // This waits: DragStep returns when the pointer moves, a mouse button event comes or
        // Escape is pressed, and it also stops the key repeat of a held press.
        return Value(DragStep());
    }
    if (what == "YES") {
        // The flag belongs to the top window and decides whether SCREEN,EXITKEY looks for new
        // input. With no window there is nothing to set, and the command still succeeds.
        if (Window* w = TopWindow()) {
            w->polling = true;
        }
        return Value("");
    }
    if (what == "NO") {
        if (Window* w = TopWindow()) {
            w->polling = false;
        }
        return Value("");
    }
    return Fail(kRcSyntax, "unknown mouse command: " + c.rest);
}

Reply OpenOrUse(const Command& c, bool open) {
    if (c.args.empty() || c.args[0].empty()) {
        return Fail(kRcSyntax, c.verb + " needs a screen name");
    }
    const Screen* screen = FindScreen(c.args[0]);
    // A partial screen cannot stand as a window of its own and is answered like a missing one;
    // MERGE does accept it.
    if (screen == nullptr || screen->partial) {
        return Fail(kRcNoMember, "Screen " + dos::UpperCase(c.args[0]) + " is not in the screen library");
    }
    if (!vga::InGraphicsMode()) {
        return Fail(kRcNoWindow, "Screen " + dos::UpperCase(c.args[0]) + " needs the graphics mode");
    }
    // The limit of 16 windows holds for OPEN alone; USE is not counted against it.
    if (open && TheState().windows.size() >= 16) {
        return Fail(kRcNoWindow, "Too many windows open for " + dos::UpperCase(c.args[0]));
    }
    // ShowScreen is given a copy, so nothing done to it there reaches the screen kept in the
    // library.
    Screen copy = *screen;
    ShowScreen(copy, open);
    return Value("");
}

Reply Merge(const Command& c) {
    int row = 0;
    int col = 0;
    if (c.args.size() < 3 || !ReadNumber(c.args[1], &row) || !ReadNumber(c.args[2], &col)) {
        return Fail(kRcSyntax, "MERGE,name,row,column expected");
    }
    std::string name = dos::UpperCase(c.args[0]);
    // Icons are looked up before screens, so an icon hides a screen of the same name.
    if (const Icon* icon = FindIcon(name)) {
        DrawIcon(*icon, row, col);
        return Value("");
    }
    const Screen* screen = FindScreen(name);
    if (screen == nullptr) {
        return Fail(kRcNoMember, "Screen " + name + " is not in the screen library");
    }
    Screen copy = *screen;
    MergeScreen(copy, row, col, c.options.count("FIELD") != 0);
    return Value("");
}

std::string SavePath(const std::string& path) {
    const State& st = TheState();
    // The screen directory is put before a bare file name; a path with a backslash or a colon
    // already says where it lies and is kept. The test for an empty directory also guards
    // dir.back() below, which needs at least one character.
    if (path.find_first_of("\\:") == std::string::npos && !st.screenDirectory.empty()) {
        std::string dir = st.screenDirectory;
        if (dir.back() != '\\') {
            dir += '\\';
        }
        return dir + path;
    }
    return path;
}

Reply SaveRestore(const Command& c, bool save) {
    if (c.rest.empty()) {
        return Fail(kRcSyntax, c.verb + " needs a file name");
    }
    // Leading blanks are skipped. For a text of nothing but blanks the search finds no start, and
    // the text is then taken from 0, because substr would throw on that result.
    std::string path = SavePath(c.rest.substr(
        c.rest.find_first_not_of(' ') == std::string::npos ? 0 : c.rest.find_first_not_of(' ')));
    // Both functions return 0 for success or the failure digit, which is passed on as it is.
    int rc = save ? SaveScreenFile(path) : RestoreScreenFile(path);
    if (rc != 0) {
        return Fail(
            rc, std::string(save ? "Screen image cannot be saved in " : "Screen image cannot be read from ") +
                    path);
    }
    return Value("");
}

// Builds the fixed form of a field reference: the name padded or cut to ten characters, a blank,
// then the element. An entry CITY gives "CITY", six blanks and " 0"; a list gives its cursor line
// instead of 0. An index of -1 gives NO_FIELD and 0.
std::string FieldReference(const Window& w, int index) {
    std::string name = index >= 0 ? w.screen.fields[static_cast<std::size_t>(index)].name : "NO_FIELD";
    name.resize(10, ' ');
    int element = 0;
    if (index >= 0) {
        const Field& f = w.screen.fields[static_cast<std::size_t>(index)];
        if (f.kind == FieldKind::kList) {
            element = w.values[static_cast<std::size_t>(index)].cursorLine;
        }
    }
    return name + " " + std::to_string(element);
}

// The index of the field that argument `arg` of a SCREEN command names in w, or -1.
int NamedField(const Window& w, const Command& c, std::size_t arg) {
    return c.args.size() > arg ? FindField(w, c.args[arg]) : -1;
}

Reply NoSuchField(const Window& w, const Command& c) {
    return Fail(kRcNoField, "No field " + (c.args.size() > 1 ? dos::UpperCase(c.args[1]) : std::string()) +
                                " in " + w.screen.name);
}

// SCREEN,FIRST,field[,element]: the cursor to a field (and a line of it).
Reply ScreenFirst(Window& w, const Command& c) {
    const int index = NamedField(w, c, 1);
    if (index < 0) {
        return NoSuchField(w, c);
    }
    const Field& f = w.screen.fields[static_cast<std::size_t>(index)];
    int element = 0;
    if (c.args.size() > 2) {
        // The element is checked before anything is changed, so a refused one leaves the cursor
        // and the field as they were. Elements count from 1 up to the lines of the field.
        if (!ReadNumber(c.args[2], &element) || element < 1 || element > f.lines) {
            return Fail(kRcValue, "No element " + c.args[2] + " in field " + f.name);
        }
        w.values[static_cast<std::size_t>(index)].cursorLine = element;
    }
    SetCursor(w, index);
    // Put there by the program, an entry or number is entered afresh even when the cursor was
    // in it already.
    SelectText(w, index);
    DrawField(w, index);
    return Value("");
}

// SCREEN,NEXT: the cursor to the field an input asked for, else the next one.
Reply ScreenNext(Window& w, const Command&) {
    // An input that ended on its way to another field, or on a clicked one, left that field in
    // pending, and it goes before the tab order.
    int target = w.pending >= 0 ? w.pending : NextTabField(w, w.cursor, +1);
    if (target >= 0) {
        const Field& f = w.screen.fields[static_cast<std::size_t>(target)];
        // The pending field may be a button or an icon that was clicked. One that does not take
        // the cursor is still named in the reply, but the cursor stays where it is.
        if (TakesCursor(f.kind)) {
            // pendingLine is the place of the click within the field, 0 when there was none. In a
            // list it is the line; in an entry it is a visible cell, so the scroll is added: cell
            // 3 with a scroll of 10 is position 13, held to one place past the end of the text.
            if (w.pending == target && w.pendingLine > 0) {
                FieldValue& v = w.values[static_cast<std::size_t>(target)];
                if (f.kind == FieldKind::kList) {
                    v.cursorLine = w.pendingLine;
                } else if (f.kind == FieldKind::kEntry || f.kind == FieldKind::kNumber) {
                    v.cursorPos =
                        std::min(w.pendingLine + v.scroll, static_cast<int>(v.text.size()) + 1);
                }
            }
            SetCursor(w, target);
        }
    }
    // Used up by this call: a second NEXT goes on from the cursor by the tab order, and the next
    // input does not take the click again.
    w.pending = -1;
    return Value(FieldReference(w, target), 'C');
}

// SCREEN,CURRENT: the field the last input ended in.
Reply ScreenCurrent(Window& w, const Command&) {
    // The field the last input ended in, even when SCREEN,NEXT or SCREEN,FIRST has moved the
    // cursor since: a dialog that checks the field it left puts the cursor back by this name.
    return Value(FieldReference(w, w.endedIn >= -1 ? w.endedIn : w.cursor), 'C');
}

// SCREEN,RECOVER,field: a field's value.
Reply ScreenRecover(Window& w, const Command& c) {
    const int index = NamedField(w, c, 1);
    if (index < 0) {
        return NoSuchField(w, c);
    }
    const Field& f = w.screen.fields[static_cast<std::size_t>(index)];
    const FieldValue& v = w.values[static_cast<std::size_t>(index)];
    // The kind of the field decides what its value is: a choice gives the number of its option and
    // a list the number of its cursor line, not their texts. A text field gives its first line, or
    // nothing when it has none. The other kinds give their text, which for a check mark that has
    // been switched is "Y" or "N".
    switch (f.kind) {
        case FieldKind::kNumber:
            return Value(v.text, 'E');
        case FieldKind::kChoice:
            return Value(std::to_string(v.choice), 'E');
        case FieldKind::kList:
            return Value(std::to_string(v.cursorLine), 'E');
        case FieldKind::kText:
            return Value(v.lines.empty() ? "" : v.lines[0]);
        default:
            return Value(v.text);
    }
}

// SCREEN,POSCURS[,position]: the cursor's place in the entry that has it, asked or set.
Reply ScreenPosCursor(Window& w, const Command& c) {
    if (w.cursor < 0) {
        return Fail(kRcNoField, "No field has the cursor");
    }
    const Field& f = w.screen.fields[static_cast<std::size_t>(w.cursor)];
    FieldValue& v = w.values[static_cast<std::size_t>(w.cursor)];
    if (c.args.size() < 2) {
        return Value(std::to_string(v.cursorPos), 'E');
    }
    int pos = 0;
    if (!ReadNumber(c.args[1], &pos)) {
        return Fail(kRcSyntax, "SCREEN,POSCURS,number expected");
    }
    // Other kinds of field have no text position to set; for them the command succeeds without
    // doing anything.
    if (f.kind == FieldKind::kEntry || f.kind == FieldKind::kNumber) {
        // Positions count from 1, and the last one allowed is just past the text unless
        // CursorLimit is lower. For "ABCDE", asking for 9 gives at most 6, and 0 gives 1.
        pos = std::clamp(pos, 1, std::min(static_cast<int>(v.text.size()) + 1, CursorLimit(f)));
        v.cursorPos = pos;
        v.selected = false;  // the program places the cursor to go on editing there
        // Scrolls just far enough to bring the cursor into view. With a width of 10 and no scroll,
        // position 15 gives a scroll of 5, which shows positions 6 to 15; going back to position 3
        // then gives a scroll of 2.
        if (v.cursorPos - 1 < v.scroll) {
            v.scroll = v.cursorPos - 1;
        } else if (v.cursorPos - v.scroll > f.width) {
            v.scroll = v.cursorPos - f.width;
        }
        DrawField(w, w.cursor);
    }
    return Value("");
}

// SCREEN,XVAR,field: the lines of a field.
Reply ScreenLines(Window& w, const Command& c) {
    const int index = NamedField(w, c, 1);
    if (index < 0) {
        return NoSuchField(w, c);
    }
    return Value(std::to_string(w.screen.fields[static_cast<std::size_t>(index)].lines), 'E');
}

// SCREEN,COORD,field: the row and column of a field on the screen.
Reply ScreenCoordinates(Window& w, const Command& c) {
    const int index = NamedField(w, c, 1);
    if (index < 0) {
        return NoSuchField(w, c);
    }
    const Field& f = w.screen.fields[static_cast<std::size_t>(index)];
    return Value(std::to_string(AbsRow(w, f.row)) + "," + std::to_string(AbsCol(w, f.col)));
}

Reply ScreenCommand(const Command& c) {
    State& st = TheState();
    std::string what = c.args.empty() ? "" : dos::UpperCase(c.args[0]);
    // INPUT and EXITKEY come before the window test below: RunInput reports a missing window
    // through rc, and EXITKEY can answer without one.
    if (what == "INPUT") {
        int rc = 0;
        auto result = RunInput(c.options.count("CONTROL") != 0, c.options.count("PARALLEL") != 0, &rc);
        if (!result) {
            return Fail(rc, "No screen to take input on");
        }
        return Key(result->key, result->value);
    }
    if (what == "EXITKEY") {
        // Looks for new input only when the top window is polling, and then stores "*N*" if there
        // was none. Otherwise the key stored last is answered again.
        PollExitKey();
        return Key(st.exitKey);
    }
    Window* w = TopWindow();
    if (w == nullptr) {
        return Fail(kRcNoWindow, "No screen is shown");
    }
    using SubCommand = Reply (*)(Window&, const Command&);
    // These handlers take the window by reference, so the test above has to come first. A new
    // subcommand that works on the top window needs just a row here and a function of the same
    // form.
    static const std::pair<std::string_view, SubCommand> kSubCommands[] = {
        {"FIRST", ScreenFirst},   {"NEXT", ScreenNext},     {"CURRENT", ScreenCurrent},
        {"RECOVER", ScreenRecover}, {"POSCURS", ScreenPosCursor}, {"XVAR", ScreenLines},
        {"COORD", ScreenCoordinates},
    };
    for (const auto& [name, run] : kSubCommands) {
        if (what == name) {
            return run(*w, c);
        }
    }
    return Fail(kRcSyntax, "unknown SCREEN command: " + c.rest);
}

Reply Display(const Command& c) {
    // The raw text is split at its first '=', since the value may hold commas and further equal
    // signs: "CITY,2=A=B" is field CITY, element 2, value "A=B".
    std::size_t eq = c.rest.find('=');
    if (eq == std::string::npos) {
        return Fail(kRcSyntax, "DISPLAY,field=value expected");
    }
    std::string target = c.rest.substr(0, eq);
    std::string value = c.rest.substr(eq + 1);
    std::string name = target;
    int element = 0;
    std::size_t comma = target.find(',');
    if (comma != std::string::npos) {
        name = target.substr(0, comma);
        std::string number = target.substr(comma + 1);
        while (!number.empty() && number.front() == ' ') {
            number.erase(number.begin());
        }
        if (!ReadNumber(number, &element)) {
            return Fail(kRcSyntax, "DISPLAY,field,element=value expected");
        }
    }
    while (!name.empty() && name.front() == ' ') {
        name.erase(name.begin());
    }
    State& st = TheState();
    // Goes from the top window down and stops at the first one that has the field, so a name used
    // in several windows means the uppermost of them.
    for (std::size_t k = st.windows.size(); k-- > 0;) {
        Window& w = st.windows[k];
        int index = FindField(w, name);
        if (index < 0) {
            continue;
        }
        const Field& f = w.screen.fields[static_cast<std::size_t>(index)];
        bool top = k + 1 == st.windows.size();
        if (comma != std::string::npos) {
            // Elements exist in text and list fields alone. The range test must precede the
            // indexing below, where element 1 is lines[0].
            if (element < 1 || element > f.lines ||
                (f.kind != FieldKind::kText && f.kind != FieldKind::kList)) {
                return Fail(kRcValue, "No element " + std::to_string(element) + " in field " + f.name);
            }
            w.values[static_cast<std::size_t>(index)].lines[static_cast<std::size_t>(element - 1)] = value;
            if (top) {
                DrawField(w, index);
            }
        } else if (top) {
            SetFieldValue(w, index, value);
        } else {
            // A covered window keeps the value; it is drawn when the window is on top again.
            w.values[static_cast<std::size_t>(index)].text = value;
        }
        return Value("");
    }
    return Fail(kRcNoField, "No field " + dos::UpperCase(name) + " on the screen");
}

Reply Exit(const Command& c) {
    State& st = TheState();
    // Gathered apart and put in place at the end, so one bad pair leaves the old exit list in
    // force.
    std::vector<ExitEntry> list;
    if (c.args.size() == 1 && dos::UpperCase(c.args[0]) == "DOS") {
        st.exitList.clear();
        return Value("");
    }
    for (const std::string& pair : c.args) {
        if (pair.empty()) {
            continue;
        }
        // Searching from the right lets '=' itself be a key: in "==N" the last '=' is at 1, which
        // leaves "=" as the key and N as the action. The test below wants a key of one to three
        // characters and exactly one character of action.
        std::size_t eq = pair.rfind('=');
        if (eq == std::string::npos || eq == 0 || eq > 3 || eq + 2 != pair.size()) {
            return Fail(kRcSyntax, "exit key not understood: " + pair);
        }
        char action = static_cast<char>(std::toupper(static_cast<unsigned char>(pair.back())));
        // In the input loop A and V end the input with the key, while N and P move the cursor
        // forward and back in the tab order.
        if (action != 'A' && action != 'V' && action != 'N' && action != 'P') {
            return Fail(kRcSyntax, "exit action not understood: " + pair);
        }
        std::string key = dos::UpperCase(pair.substr(0, eq));
        // The input loop compares the whole name, padded to three characters, so a shorter key
        // would not match unpadded.
        key.resize(3, ' ');
        list.push_back(ExitEntry{key, action});
    }
    st.exitList = std::move(list);
    return Value("");
}

Reply HsMenu(const Command& c) {
    State& st = TheState();
    std::string what = c.args.empty() ? "" : dos::UpperCase(c.args[0]);
    if (what == "NAME") {
        std::string path = c.rest.substr(c.rest.find(',') + 1);
        while (!path.empty() && path.front() == ' ') {
            path.erase(path.begin());
        }
        // A menu in the loaded library goes before a file on disk: the path is reduced to its last
        // part, and "C:MAIN" uses the member MAIN if there is one.
        std::string member = dos::UpperCase(BaseName(path));
        for (const Menu& m : st.library.menus) {
            if (m.name == member) {
                // Starting from a fresh state drops the greyed items and the first item set for
                // the previous menu. The menu is kept by value, so loading another library later
                // does not disturb it.
                st.menu = MenuState{};
                st.menu.menu = m;
                DrawMenuBar(-1);
                return Value("");
            }
        }
        std::vector<std::uint8_t> bytes;
        if (!ReadDosFile(path, &bytes)) {
            return Fail(kRcNoFile, "Menu " + path + " cannot be read");
        }
        hs::Library library;
        std::string error;
        bool wrongVersion = false;
        if (!ReadLibrary(bytes.data(), bytes.size(), &library, &error, &wrongVersion)) {
            // A file that names itself a library, or has the wrong version, is reported with the
            // reader's own error. Anything else goes on to be tried as source text. The size is
            // tested first because memcmp reads four bytes.
            if (wrongVersion || (bytes.size() >= 4 && std::memcmp(bytes.data(), "HSLB", 4) == 0)) {
                return Fail(kRcDamaged, "Menu " + path + ": " + error);
            }
            // A menu file on disk may also be menu source text.
            std::vector<SourceError> errors;
            // Clears whatever the failed read may have left before the compiler fills the object.
            library = hs::Library{};
            if (!CompileSource(std::string(bytes.begin(), bytes.end()), path, &library, &errors)) {
                return Fail(kRcDamaged, errors.empty() ? "Menu " + path + " is damaged" : errors[0].Text());
            }
        }
        if (library.menus.empty()) {
            return Fail(kRcDamaged, "Menu " + path + " holds no menu");
        }
        st.menu = MenuState{};
        // If the file holds several menus, the first one is used.
        st.menu.menu = library.menus.front();
        DrawMenuBar(-1);
        return Value("");
    }
    // Everything below works on a loaded menu, so without one even an unknown subcommand is
    // answered with kRcNoMenu.
    if (!st.menu.menu) {
        return Fail(kRcNoMenu, "No menu bar is loaded");
    }
    if (what == "FIRST") {
        if (c.args.size() < 2) {
            return Fail(kRcSyntax, "HSMENU,FIRST,code expected");
        }
        st.menu.first = c.args[1];
        return Value("");
    }
    if (what == "SELECT") {
        if (c.args.size() < 3 || (c.args[1] != "+" && c.args[1] != "-")) {
            return Fail(kRcSyntax, "HSMENU,SELECT,+ or -,code expected");
        }
        bool known = false;
        // The code is searched for under all titles before it is stored, so greyed gets no entry
        // for an item the menu lacks.
        for (const MenuTitle& t : st.menu.menu->titles) {
            for (const MenuItem& item : t.items) {
                known = known || item.code == c.args[2];
            }
        }
        if (!known) {
            return Fail(kRcNoMenu, "No menu item " + c.args[2]);
        }
        // A minus greys the item and a plus makes it available again, which stores false and does
        // not remove the entry.
        st.menu.greyed[c.args[2]] = c.args[1] == "-";
        return Value("");
    }
    if (what == "INPUT") {
        int rc = 0;
        auto result = RunMenu(&rc);
        if (!result) {
            return Fail(rc, "The menu bar cannot take input");
        }
        return Key(result->key, result->value);
    }
    return Fail(kRcSyntax, "unknown HSMENU command: " + c.rest);
}

Reply Carry(const Command& c) {
    State& st = TheState();
    const std::string& v = c.verb;
    if (v == "OPTION") {
        return Option(c);
    }
    if (v == "LIBRARY") {
        return Library(c);
    }
    if (v == "MODE") {
        return Mode(c);
    }
    if (v == "MESSAGE") {
        st.message = c.rest;
        DrawMessageLine();
        return Value("");
    }
    if (v == "ERROR") {
        ShowError(c.rest);
        return Value("");
    }
    if (v == "BEEP") {
        Beep();
        return Value("");
    }
    if (v == "MOUSE") {
        return Mouse(c);
    }
    if (v == "OPEN" || v == "USE") {
        return OpenOrUse(c, v == "OPEN");
    }
    if (v == "CLOSE") {
        // Only a window marked as opened can be closed; one without the mark at the top gives the
        // same failure as having no window.
        if (st.windows.empty() || !st.windows.back().opened) {
            return Fail(kRcNoWindow, "No window is open");
        }
        CloseWindow();
        // The window below is on top again, and its cursor field is redrawn so that the cursor
        // shows there. The pointer is asked for anew, since CloseWindow has changed the stack.
        if (Window* w = TopWindow(); w != nullptr && w->cursor >= 0) {
            DrawField(*w, w->cursor);
        }
        return Value("");
    }
    if (v == "MERGE") {
        return Merge(c);
    }
    if (v == "SAVE" || v == "RESTORE") {
        return SaveRestore(c, v == "SAVE");
    }
    if (v == "SCREEN") {
        return ScreenCommand(c);
    }
    if (v == "DISPLAY") {
        return Display(c);
    }
    if (v == "EXIT") {
        return Exit(c);
    }
    if (v == "HSMENU") {
        return HsMenu(c);
    }
    // HSCALL sends a syntax failure to the program with or without /RC, so an unknown verb does
    // not pass silently.
    Reply r = Fail(kRcSyntax, "unknown command");
    return r;
}

void Trace(const std::string& command, const std::string& reply) {
    // Opened once and flushed after every line: a program may end inside any command (a used-up
    // key script ends it with status 99).
    static std::FILE* file = [] {
        const char* path = std::getenv("PAGELOT_HSLOG");
        return (path != nullptr && *path != '\0') ? std::fopen(path, "ab") : nullptr;
    }();
    // There is no file when the variable is unset or empty or the file could not be opened. As
    // this is settled at the first command, tracing then stays off for the whole run.
    if (file == nullptr) {
        return;
    }
    std::string line = Readable(command) + " => " + Readable(reply) + "\n";
    std::fwrite(line.data(), 1, line.size(), file);
    std::fflush(file);
}

}  // namespace

// Returns false when the file cannot be opened or read or is larger than 4 MiB. *bytes may then
// hold a part of the file, or its old content if the open failed, so a caller must not use it. An
// empty file is a success with no bytes.
bool ReadDosFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
    dos::Handle handle = 0;
    if (dos::Open(path.c_str(), dos::kAccessRead | dos::kShareDenyWrite, &handle) != 0) {
        return false;
    }
    bytes->clear();
    // 16384 bytes, a size that fits the 16-bit count in which dos::Read reports what it got.
    std::uint8_t chunk[16384];
    bool ok = true;
    while (true) {
        std::uint16_t done = 0;
        if (dos::Read(handle, chunk, sizeof chunk, &done) != 0) {
            ok = false;
            break;
        }
        if (done == 0) {
            break;
        }
        bytes->insert(bytes->end(), chunk, chunk + done);
        if (bytes->size() > 4u * 1024 * 1024) {
            ok = false;
            break;
        }
    }
    // The loop is left by break even on failure, so the handle is closed on every way out once the
    // file is open.
    dos::Close(handle);
    return ok;
}

}  // namespace hs

extern "C" void HSCALL(char* buffer) {
    using namespace hs;
    // The command is copied out first, because the reply is written over it in the same buffer.
    std::string text = CommandText(buffer);
    Command command = ParseCommand(text);
    Reply r;
    if (command.verb.empty()) {
        r = Fail(kRcSyntax, "empty command");
    } else {
        r = Carry(command);
    }
    bool rcOption = command.options.count("RC") != 0;
    // Syntax failures are kept apart: they mean the command itself was wrong, and they reach the
    // program as errors even without /RC.
    bool unknown = r.kind == Reply::Kind::kError && r.rc == kRcSyntax;
    if (r.kind == Reply::Kind::kError && !rcOption && !unknown) {
        // Without "/RC" the library reports the failure itself, on the message line.
        ShowError(r.message);
        // The failure has been shown to the user, so the program gets an empty value, the same
        // reply as for a command that succeeded with nothing to say.
        r = Value("");
    }
    switch (r.kind) {
        case Reply::Kind::kValue:
            WriteValueReply(buffer, r.type, r.value);
            break;
        case Reply::Kind::kKey:
            WriteKeyReply(buffer, r.type, r.key, r.value);
            break;
        case Reply::Kind::kError:
            WriteErrorReply(buffer, r.rc);
            break;
    }
    // The buffer now holds the reply, so the trace takes the command from the copy and puts its
    // end mark back.
    std::string sent = text;
    sent.push_back(kEndMark);
    Trace(sent, ReplyText(buffer));
}
