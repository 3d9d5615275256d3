// SCREEN,INPUT: keys and clicks on the fields of the top window until an exit key ends the input.
//
// A key goes first to the field under the cursor when that field has a use for it (typing and
// cursor keys in an entry, arrows in a choice or a list, RET or the blank on a button); any other
// key is looked up in the exit list (the program's, then the screen's own). Under /CONTROL the
// input also ends with the control codes of platform/hs/README.md.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "platform/host/host.h"
#include "platform/hs/state.h"

namespace hs {

namespace {

// One event cut down to what an input needs. The name is filled for keys and characters and stays
// empty for clicks, which are told apart by row and col alone.
struct Press {
    enum class Kind { kKey, kChar, kClick, kDouble } kind = Kind::kKey;
    std::string name;  // kKey: the key name; kChar: the character
    int row = 0;
    int col = 0;
};

// Gives nothing for events an input has no use for, so callers have to skip an empty result and
// not take it for the end of the input.
std::optional<Press> FromEvent(const host::Event& e) {
    Press p;
    p.row = e.row;
    p.col = e.col;
    switch (e.kind) {
        case host::EventKind::kKey:
            p.kind = Press::Kind::kKey;
            p.name = e.key;
            // Short key names are filled with blanks to three characters, because exit lists are
            // compared by exact equality with three-character names. A two-character name gains
            // one blank, while longer names such as "ALT-F" stay whole.
            if (p.name.size() < 3) {
                p.name.resize(3, ' ');
            }
            return p;
        case host::EventKind::kChar:
            if (e.key.empty()) {
                return std::nullopt;
            }
            p.kind = Press::Kind::kChar;
            p.name = e.key.substr(0, 1);
            return p;
        case host::EventKind::kMouseDown:
            p.kind = Press::Kind::kClick;
            return p;
        case host::EventKind::kDoubleClick:
            p.kind = Press::Kind::kDouble;
            return p;
        default:
            return std::nullopt;
    }
}

// The key name of a typed character: "CH0" to "CH9" for digits, "??c" for any other.
KeyName CharKey(char c) {
    if (c >= '0' && c <= '9') {
        return std::string("CH") + c;
    }
    return std::string("??") + c;
}

// Looks the key up in the program's list first, so its action wins when the screen lists the same
// key. A screen with ownKeys shuts the program's list out altogether. Within one list the first
// entry for a key counts.
std::optional<char> ExitAction(const Window& w, const KeyName& key) {
    if (!w.screen.ownKeys) {
        for (const ExitEntry& e : TheState().exitList) {
            if (e.key == key) {
                return e.action;
            }
        }
    }
    for (const ExitEntry& e : w.screen.exitKeys) {
        if (e.key == key) {
            return e.action;
        }
    }
    return std::nullopt;
}

// The key a typed character stands for in the exit list: its own name, the grey "+++" or "---" for
// '+' and '-', else "???" (any character); none when the list names none of them.
std::optional<std::pair<KeyName, char>> CharExit(const Window& w, char c) {
    std::vector<KeyName> names = {CharKey(c)};
    if (c == '+' || c == '-') {
        names.push_back(std::string(3, c));
    }
    names.push_back("???");
    for (const KeyName& name : names) {
        if (auto a = ExitAction(w, name)) {
            return std::make_pair(name == "???" ? CharKey(c) : name, *a);
        }
    }
    return std::nullopt;
}

// The cursor is a zero-based field index and negative when no field holds it. The null result
// stands for that case, so callers test it before use.
const Field* CursorField(const Window& w) {
    return w.cursor >= 0 ? &w.screen.fields[static_cast<std::size_t>(w.cursor)] : nullptr;
}

// scroll counts the characters hidden at the left and cursorPos counts from 1. With width 10,
// scroll 0 and cursorPos 15 the scroll becomes 5, which shows characters 6 to 15; going back to
// position 3 then sets it to 2.
void KeepCursorShown(const Field& f, FieldValue& v) {
    if (v.cursorPos - 1 < v.scroll) {
        v.scroll = v.cursorPos - 1;
    } else if (v.cursorPos - v.scroll > f.width) {
        v.scroll = v.cursorPos - f.width;
    }
    v.scroll = std::max(0, v.scroll);
}

// A click inside a field: the list line, the text position, the option or the check mark. A click
// that enters an entry keeps its text selected; one in the entry the user is in places the cursor.
void ApplyClick(Window& w, int index, int place, bool entered) {
    const Field& f = w.screen.fields[static_cast<std::size_t>(index)];
    FieldValue& v = w.values[static_cast<std::size_t>(index)];
    switch (f.kind) {
        case FieldKind::kList:
            if (place >= 1 && place <= f.lines) {
                v.cursorLine = place;
            }
            break;
        case FieldKind::kEntry:
        case FieldKind::kNumber:
            if (entered) {
                break;
            }
            v.cursorPos = std::clamp(place + v.scroll, 1,
                                     std::min(static_cast<int>(v.text.size()) + 1, CursorLimit(f)));
            v.selected = false;
            break;
        case FieldKind::kChoice:
            if (place >= 1 && place <= static_cast<int>(f.options.size())) {
                v.choice = place;
            }
            break;
        case FieldKind::kCheck:
            v.text = v.text == "Y" ? "N" : "Y";
            break;
        default:
            break;
    }
}

// What a key did to the field under the cursor.
enum class Use { kNone, kUsed, kEnd };

// A key on an entry whose text is selected: a typed character replaces the text, the deleting keys
// remove it, the cursor keys leave the selection at its start or after it. Nothing when the key goes
// on to the entry as usual (the typed character, INS).
std::optional<Use> SelectedEntryKey(Window& w, const Field& f, FieldValue& v, const std::string& k,
                                    bool isChar) {
    const bool typed = isChar && (f.kind != FieldKind::kNumber ||
                                  std::isdigit(static_cast<unsigned char>(k[0])) || k[0] == '-');
    if (isChar && !typed) {
        Beep();  // refused by a number: the selection stays
        return Use::kUsed;
    }
    if (typed || k == "BKS" || k == "DEL") {
        v.text.clear();
        v.cursorPos = 1;
        v.scroll = 0;
        v.selected = false;
        if (!typed) {
            DrawField(w, w.cursor);
            return Use::kUsed;
        }
        return std::nullopt;
    }
    if (k == "LEA" || k == "HOM" || k == "RIA" || k == "END") {
        if (k == "LEA" || k == "HOM") {
            v.cursorPos = 1;
        }
        v.selected = false;
        KeepCursorShown(f, v);
        DrawField(w, w.cursor);
        return Use::kUsed;
    }
    if (k != "INS") {
        return Use::kNone;  // a key the entry has no use for leaves the selection
    }
    return std::nullopt;
}

// A character typed into an entry at the cursor, inserted or over the one there; false when the
// entry refuses it (not a number's, or the entry is full).
bool TypeIntoEntry(const Field& f, FieldValue& v, char c) {
    const int len = static_cast<int>(v.text.size());
    if (f.kind == FieldKind::kNumber && !std::isdigit(static_cast<unsigned char>(c)) &&
        !(c == '-' && v.cursorPos == 1 && v.text.find('-') == std::string::npos)) {
        return false;
    }
    bool insert = !TheState().overwrite;
    if (insert) {
        if (len >= EntryLimit(f)) {
            return false;
        }
        v.text.insert(static_cast<std::size_t>(v.cursorPos - 1), 1, c);
    } else if (v.cursorPos <= len) {
        v.text[static_cast<std::size_t>(v.cursorPos - 1)] = c;
    } else if (len < EntryLimit(f)) {
        v.text.push_back(c);
    } else {
        return false;
    }
    v.cursorPos = std::min(v.cursorPos + 1, CursorLimit(f));
    v.cursorPos = std::min(v.cursorPos, static_cast<int>(v.text.size()) + 1);
    return true;
}

// The cursor and deleting keys of an entry, and INS; false for any other key, and for the arrows
// at the ends of the text, which go on to the exit list.
bool EditEntry(const Field& f, FieldValue& v, const std::string& k) {
    const int len = static_cast<int>(v.text.size());
    if (k == "LEA" && v.cursorPos > 1) {
        --v.cursorPos;
    } else if (k == "RIA" && v.cursorPos <= len) {
        ++v.cursorPos;
    } else if (k == "HOM") {
        v.cursorPos = 1;
    } else if (k == "END") {
        v.cursorPos = std::min(len + 1, CursorLimit(f));
    } else if (k == "DEL") {
        if (v.cursorPos <= len) {
            v.text.erase(static_cast<std::size_t>(v.cursorPos - 1), 1);
        }
    } else if (k == "BKS") {
        if (v.cursorPos > 1) {
            v.text.erase(static_cast<std::size_t>(v.cursorPos - 2), 1);
            --v.cursorPos;
        }
    } else if (k == "INS") {
        TheState().overwrite = !TheState().overwrite;
    } else {
        return false;
    }
    return true;
}

Use EntryKey(Window& w, const Field& f, FieldValue& v, const Press& p) {
    const std::string& k = p.name;
    const bool isChar = p.kind == Press::Kind::kChar;
    if (v.selected && !v.text.empty()) {
        if (const std::optional<Use> use = SelectedEntryKey(w, f, v, k, isChar)) {
            return *use;
        }
    }
    v.selected = false;
    if (isChar) {
        if (!TypeIntoEntry(f, v, k[0])) {
            Beep();
            return Use::kUsed;
        }
    } else if (!EditEntry(f, v, k)) {
        return Use::kNone;
    }
    KeepCursorShown(f, v);
    DrawField(w, w.cursor);
    return Use::kUsed;
}

// The arrows step through a choice's options, the blank goes round them, a digit picks one.
Use ChoiceKey(Window& w, const Field& f, FieldValue& v, const Press& p) {
    const std::string& k = p.name;
    const bool isChar = p.kind == Press::Kind::kChar;
    int n = static_cast<int>(f.options.size());
    if (n == 0) {
        return Use::kNone;
    }
    if (k == "UPA" || k == "LEA") {
        v.choice = std::max(1, v.choice - 1);
    } else if (k == "DNA" || k == "RIA") {
        v.choice = std::min(n, v.choice + 1);
    } else if (isChar && k[0] == ' ') {
        v.choice = v.choice % n + 1;
    } else if (isChar && k[0] >= '1' && k[0] - '0' <= n) {
        v.choice = k[0] - '0';
    } else {
        return Use::kNone;
    }
    DrawField(w, w.cursor);
    return Use::kUsed;
}

// The up and down arrows move through a list's lines; past its first or last line they end the
// input under /CONTROL ("*U*", "*D*").
Use ListKey(Window& w, const Field& f, FieldValue& v, const std::string& k, bool control, KeyName* endKey) {
    if (k == "UPA") {
        if (v.cursorLine > 1) {
            --v.cursorLine;
            DrawField(w, w.cursor);
        } else if (control) {
            *endKey = "*U*";
            return Use::kEnd;
        }
        return Use::kUsed;
    }
    if (k == "DNA") {
        bool more = v.cursorLine < f.lines && !v.lines[static_cast<std::size_t>(v.cursorLine)].empty();
        if (more) {
            ++v.cursorLine;
            DrawField(w, w.cursor);
        } else if (control) {
            *endKey = "*D*";
            return Use::kEnd;
        }
        return Use::kUsed;
    }
    return Use::kNone;
}

Use FieldKey(Window& w, const Press& p, bool control, KeyName* endKey) {
    if (w.cursor < 0) {
        return Use::kNone;
    }
    const Field& f = *CursorField(w);
    FieldValue& v = w.values[static_cast<std::size_t>(w.cursor)];
    const bool blank = p.kind == Press::Kind::kChar && p.name[0] == ' ';
    switch (f.kind) {
        case FieldKind::kEntry:
        case FieldKind::kNumber:
            return EntryKey(w, f, v, p);
        case FieldKind::kChoice:
            return ChoiceKey(w, f, v, p);
        case FieldKind::kCheck:
            if (blank) {
                v.text = v.text == "Y" ? "N" : "Y";
                DrawField(w, w.cursor);
                return Use::kUsed;
            }
            return Use::kNone;
        case FieldKind::kList:
            return ListKey(w, f, v, p.name, control, endKey);
        case FieldKind::kButton:
            if (p.name == "RET" || blank) {
                *endKey = f.key;
                return Use::kEnd;
            }
            return Use::kNone;
        default:
            return Use::kNone;
    }
}

// Moves the cursor by the tab order. Returns the control code that ends the input, if any.
std::optional<KeyName> Move(Window& w, int step, bool control, const KeyName& key) {
    // A negative target means the tab order offers no field, and the key then has no effect.
    int target = NextTabField(w, w.cursor, step);
    if (target < 0) {
        return std::nullopt;
    }
    const Field* from = CursorField(w);
    // Leaving an input field under control does not move the cursor yet. The target waits in
    // pending and the input ends with "*A*", so the program gets its turn before the next RunInput
    // makes the move. That later move gives no "*B*" of its own.
    if (control && from != nullptr && IsInputField(from->kind)) {
        w.pending = target;
        w.pendingLine = 0;
        // The key that was pressed goes into the shared exitKey, because the returned name carries
        // the control code in its place.
        TheState().exitKey = key;
        return KeyName("*A*");
    }
    SetCursor(w, target);
    // The cursor has already moved here, so this code reports arrival in an input field, coming
    // from a field that takes no input or from no field.
    if (control && IsInputField(w.screen.fields[static_cast<std::size_t>(target)].kind)) {
        TheState().exitKey = key;
        return KeyName("*B*");
    }
    return std::nullopt;
}

// The key a click at a cell gives by itself: a button, an icon, a mouse area, a menu title (then
// *title is its index, else -1).
std::optional<KeyName> ClickKey(const Window& w, int row, int col, int* field, int* title = nullptr) {
    State& st = TheState();
    *field = -1;
    if (title != nullptr) {
        *title = -1;
    }
    int place = 0;
    int index = FieldAt(w, row, col, &place);
    if (index >= 0) {
        const Field& f = w.screen.fields[static_cast<std::size_t>(index)];
        // A drop field with a key opens its list by that key, as its down arrow key does.
        if (f.kind == FieldKind::kButton || f.kind == FieldKind::kIcon ||
            (f.kind == FieldKind::kDrop && !f.key.empty())) {
            *field = index;
            return f.key;
        }
    }
    if (w.screen.menuBar && row == 1 && st.menu.menu) {
        const std::vector<MenuTitle>& titles = st.menu.menu->titles;
        for (std::size_t i = 0; i < titles.size(); ++i) {
            const MenuTitle& t = titles[i];
            int width =
                static_cast<int>(t.label.size()) - (t.label.find('&') != std::string::npos ? 1 : 0) + 2;
            if (!t.key.empty() && col >= t.col - 1 && col < t.col - 1 + width) {
                if (title != nullptr) {
                    *title = static_cast<int>(i);
                }
                return t.key;
            }
        }
    }
    for (std::size_t i = w.screen.elements.size(); i-- > 0;) {
        const Element& e = w.screen.elements[i];
        if (e.key.empty() || (e.kind != ElementKind::kArea && e.kind != ElementKind::kIcon)) {
            continue;
        }
        int rows = e.rows;
        int cols = e.cols;
        if (e.kind == ElementKind::kIcon) {
            const Icon* icon = FindIcon(e.text);
            rows = icon != nullptr ? icon->rows : 1;
            cols = icon != nullptr ? icon->cols : 1;
        }
        int r = AbsRow(w, e.row);
        int c = AbsCol(w, e.col);
        if (row >= r && row < r + rows && col >= c && col < c + cols) {
            return e.key;
        }
    }
    return std::nullopt;
}

// The button whose label marks this letter as its hot letter, or -1.
int HotButton(const Window& w, char letter) {
    // HotLetter gives 0 for a label without a mark, so a letter of 0 would match the first such
    // button if it were let through.
    if (letter == 0 || letter == ' ') {
        return -1;
    }
    for (std::size_t i = 0; i < w.screen.fields.size(); ++i) {
        const Field& f = w.screen.fields[i];
        // HotLetter gives capitals, so the caller has to pass a capital too. A button without a
        // key is passed over, and the first match wins.
        if (f.kind == FieldKind::kButton && !f.key.empty() && HotLetter(f.label) == letter) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Whether some key or click can end an input on this window.
bool CanEnd(const Window& w) {
    // Entries with 'N' or 'P' move the cursor and are not counted as a way out. The program's list
    // counts under the same condition as in ExitAction.
    auto ends = [](const ExitEntry& e) { return e.action == 'A' || e.action == 'V'; };
    const std::vector<ExitEntry>& program = TheState().exitList;
    if ((!w.screen.ownKeys && std::any_of(program.begin(), program.end(), ends)) ||
        std::any_of(w.screen.exitKeys.begin(), w.screen.exitKeys.end(), ends)) {
        return true;
    }
    for (const Field& f : w.screen.fields) {
        if (f.kind == FieldKind::kButton || f.kind == FieldKind::kIcon) {
            return true;
        }
    }
    for (const Element& e : w.screen.elements) {
        if (!e.key.empty()) {
            return true;
        }
    }
    return false;
}

std::string CursorName(const Window& w) {
    const Field* f = CursorField(w);
    return f != nullptr ? f->name : "";
}

// Names a press without looking at exit lists or fields. A click gives the key of what it hit, or
// "MSE" when that has none, and a double click is treated likewise.
KeyName PolledKey(const Window& w, const Press& p) {
    if (p.kind == Press::Kind::kChar) {
        return CharKey(p.name[0]);
    }
    if (p.kind == Press::Kind::kKey) {
        // Names are cut to three characters here, so "ALT-F" is reported as "ALT".
        return p.name.size() == 3 ? p.name : p.name.substr(0, 3);
    }
    int field = -1;
    auto key = ClickKey(w, p.row, p.col, &field);
    return key ? *key : KeyName("MSE");
}

std::optional<Press> Poll() {
    // Drops events without meaning until one yields a press or none is waiting. Presses behind the
    // first stay queued for the next call.
    while (auto e = PollInput()) {
        if (auto p = FromEvent(*e)) {
            return p;
        }
    }
    return std::nullopt;
}

// Kept inside a function so that it exists from the first use on. It starts out empty, which means
// the host's own events.
EventSource& Source() {
    static EventSource source;
    return source;
}

}  // namespace

void SetEventSource(EventSource source) {
    Source() = std::move(source);
}

host::Event WaitInput() {
    State& st = TheState();
    if (!st.unread.empty()) {
        host::Event e = st.unread.front();
        st.unread.pop_front();
        return e;
    }
    return Source().wait ? Source().wait() : host::WaitEvent();
}

std::optional<host::Event> PollInput() {
    State& st = TheState();
    if (!st.unread.empty()) {
        host::Event e = st.unread.front();
        st.unread.pop_front();
        return e;
    }
    return Source().poll ? Source().poll() : host::PollEvent();
}

namespace {

bool Live() {
    return Source().live ? Source().live() : host::LiveInput();
}

std::chrono::steady_clock::time_point Now() {
    return Source().now ? Source().now() : std::chrono::steady_clock::now();
}

// The PC keyboard's typematic default: the first repeat after half a second, then 10.9 a second.
constexpr auto kRepeatDelay = std::chrono::milliseconds(500);
constexpr auto kRepeatEvery = std::chrono::milliseconds(92);

// A press on an arrow or a track (an icon or a mouse area; not a button, nor a menu title) that the
// left button still holds repeats its key, as a held key does.
void HoldPress(const Window& w, const host::Event& e, int field, const KeyName& key, int title) {
    State& st = TheState();
    st.held.reset();
    const bool button = field >= 0 && w.screen.fields[static_cast<std::size_t>(field)].kind != FieldKind::kIcon;
    if (!Live() || button || title >= 0) {
        return;
    }
    st.held = State::Held{key, e.row, e.col, w.screen.name, Now() + kRepeatDelay};
}

// While the button is held on the element it went down on, its key again when its time has come;
// nothing once the button comes up or the pointer leaves the element (what else came is kept for
// the input).
std::optional<KeyName> HeldRepeat(const Window& w) {
    State& st = TheState();
    for (int spins = 0; st.held; ++spins) {
        int field = -1;
        const std::optional<KeyName> here = ClickKey(w, st.held->row, st.held->col, &field);
        if (w.screen.name != st.held->screen || !here || *here != st.held->key) {
            st.held.reset();
            break;
        }
        if (std::optional<host::Event> e = PollInput()) {
            if (e->kind == host::EventKind::kMouseMove) {
                int other = -1;
                if (ClickKey(w, e->row, e->col, &other) == st.held->key) {
                    continue;  // still on the element
                }
            }
            st.held.reset();
            if (e->kind != host::EventKind::kMouseUp) {
                st.unread.push_back(*e);
            }
            break;
        }
        if (Now() >= st.held->next) {
            st.held->next += kRepeatEvery;
            return st.held->key;
        }
        if (!Source().now) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return std::nullopt;
}

}  // namespace

std::string DragStep() {
    // A slider held is dragged, not repeated. Keys pressed while the button is held do nothing, but
    // Escape, which lets the slider go.
    TheState().held.reset();
    while (true) {
        const host::Event e = WaitInput();
        const std::string cell = std::to_string(e.row) + "," + std::to_string(e.col);
        switch (e.kind) {
            case host::EventKind::kMouseMove:
                return "D," + cell;
            case host::EventKind::kMouseUp:
            case host::EventKind::kMouseDown:
            case host::EventKind::kDoubleClick:
                return "U," + cell;
            case host::EventKind::kKey:
                if (e.key == "ESC") {
                    int row = 1;
                    int col = 1;
                    host::MousePosition(&row, &col);
                    return "U," + std::to_string(row) + "," + std::to_string(col);
                }
                break;
            case host::EventKind::kChar:
                break;
        }
    }
}

void PollExitKey() {
    State& st = TheState();
    Window* w = TopWindow();
    // Has an effect only after a parallel input has marked the window for polling. Each call then
    // takes at most one press and overwrites exitKey, with "*N*" when there was none.
    if (w == nullptr || !w->polling) {
        return;
    }
    auto p = Poll();
    st.exitKey = p ? PolledKey(*w, *p) : KeyName("*N*");
}

namespace {

// What one press did: nothing that ends the input (it waits for the next press), or how it ended.
using Outcome = std::optional<InputResult>;

// The input ends with `key`, in the field under the cursor.
InputResult Finish(Window& w, const KeyName& key) {
    TheState().exitKey = key;
    w.endedIn = w.cursor;
    return InputResult{key, CursorName(w)};
}

// Under /CONTROL, a click that moves to another field ends the input with `code` ("*A*": the cursor
// leaves an input field, "*B*": it enters one), the exit key being "*C*".
InputResult FinishMove(Window& w, const KeyName& code) {
    TheState().exitKey = "*C*";
    w.endedIn = w.cursor;
    return InputResult{code, CursorName(w)};
}

// The field that a click of the last input chose (a /CONTROL input ended before it got there) gets
// the cursor and the click.
void TakePendingField(Window& w) {
    if (w.pending < 0) {
        return;
    }
    const Field& f = w.screen.fields[static_cast<std::size_t>(w.pending)];
    int line = w.pendingLine;
    int target = w.pending;
    if (TakesCursor(f.kind)) {
        SetCursor(w, target);
        if (line > 0) {
            ApplyClick(w, target, line, true);
        }
    }
    w.pending = -1;
}

// A click: on an element with a key (a button, an icon, a mouse area, a menu title) the input ends
// with it; on a field that takes the cursor, the cursor goes there.
Outcome Click(Window& w, const host::Event& event, const Press& p, bool control) {
    State& st = TheState();
    int clicked = -1;
    if (auto key = ClickKey(w, p.row, p.col, &clicked, &st.menu.titleTaken)) {
        w.pending = clicked;
        w.pendingLine = 0;
        HoldPress(w, event, clicked, *key, st.menu.titleTaken);
        return Finish(w, *key);
    }
    int place = 0;
    int index = FieldAt(w, p.row, p.col, &place);
    if (index < 0 || !TakesCursor(w.screen.fields[static_cast<std::size_t>(index)].kind)) {
        return std::nullopt;
    }
    if (index == w.cursor) {
        ApplyClick(w, index, place, false);
        DrawField(w, index);
        return control ? Outcome(Finish(w, "*C*")) : std::nullopt;
    }
    const Field* from = CursorField(w);
    if (control && from != nullptr && IsInputField(from->kind)) {
        w.pending = index;
        w.pendingLine = place;
        return FinishMove(w, "*A*");
    }
    SetCursor(w, index);
    ApplyClick(w, index, place, true);
    DrawField(w, index);
    if (control && IsInputField(w.screen.fields[static_cast<std::size_t>(index)].kind)) {
        return FinishMove(w, "*B*");
    }
    return std::nullopt;
}

// A double click where the screen has a key for it: on a field it is a click there first.
Outcome DoubleClick(Window& w, const Press& p) {
    const KeyName& doubleClickKey = TheState().doubleClickKey;
    int clicked = -1;
    if (auto key = ClickKey(w, p.row, p.col, &clicked)) {
        // Quick clicks on an arrow or a track are so many clicks, each with its key; on a
        // button, whose first press ended an input already, the second press is dropped.
        const bool button =
            clicked >= 0 && w.screen.fields[static_cast<std::size_t>(clicked)].kind == FieldKind::kButton;
        if (button || (w.screen.menuBar && p.row == 1)) {
            return std::nullopt;
        }
        w.pending = clicked;
        w.pendingLine = 0;
        return Finish(w, *key);
    }
    int place = 0;
    int index = FieldAt(w, p.row, p.col, &place);
    if (index >= 0 && TakesCursor(w.screen.fields[static_cast<std::size_t>(index)].kind)) {
        if (index != w.cursor) {
            SetCursor(w, index);
        }
        ApplyClick(w, index, place, true);
        DrawField(w, index);
    }
    return Finish(w, doubleClickKey);
}

// ALT and a letter: the menu bar's title with that underlined letter ends the input with its key.
Outcome MenuLetter(Window& w, const Press& p) {
    State& st = TheState();
    if (!w.screen.menuBar || !st.menu.menu || p.name.size() != 5) {
        return std::nullopt;
    }
    const std::vector<MenuTitle>& titles = st.menu.menu->titles;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        const MenuTitle& t = titles[i];
        std::size_t amp = t.label.find('&');
        if (amp != std::string::npos && amp + 1 < t.label.size() &&
            std::toupper(static_cast<unsigned char>(t.label[amp + 1])) == p.name[4] && !t.key.empty()) {
            st.menu.titleTaken = static_cast<int>(i);
            return Finish(w, t.key);
        }
    }
    return std::nullopt;
}

// A button's hot letter, in either case, answers as a click on the button would.
Outcome HotLetter(Window& w, const Press& p) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p.name[0])));
    const int button = HotButton(w, letter);
    if (button < 0) {
        return std::nullopt;
    }
    w.pending = button;
    w.pendingLine = 0;
    return Finish(w, w.screen.fields[static_cast<std::size_t>(button)].key);
}

// A key that no field took, by the exit list: it ends the input, or moves the cursor by the tab
// order (which may end a /CONTROL input).
Outcome ExitListKey(Window& w, const Press& p, bool control) {
    KeyName key = p.kind == Press::Kind::kChar ? CharKey(p.name[0]) : p.name;
    std::optional<char> action;
    if (p.kind == Press::Kind::kChar) {
        if (auto found = CharExit(w, p.name[0])) {
            key = found->first;
            action = found->second;
        }
    } else {
        action = ExitAction(w, key);
    }
    if (!action) {
        // An input that nothing could end would hold the program for ever: there ESC ends it.
        return key == "ESC" && !CanEnd(w) ? Outcome(Finish(w, key)) : std::nullopt;
    }
    if (*action == 'A' || *action == 'V') {
        return Finish(w, key);
    }
    if (auto code = Move(w, *action == 'N' ? +1 : -1, control, key)) {
        w.endedIn = w.cursor;
        return InputResult{*code, CursorName(w)};
    }
    return std::nullopt;
}

// One press: a click, a double click, a menu letter, or a key for the field under the cursor, a
// button's hot letter or the exit list, in that order.
Outcome TakePress(Window& w, const host::Event& event, const Press& p, bool control) {
    if (p.kind == Press::Kind::kClick ||
        (p.kind == Press::Kind::kDouble && TheState().doubleClickKey.empty())) {
        return Click(w, event, p, control);
    }
    if (p.kind == Press::Kind::kDouble) {
        return DoubleClick(w, p);
    }
    if (p.kind == Press::Kind::kKey && p.name.rfind("ALT-", 0) == 0) {
        return MenuLetter(w, p);
    }
    KeyName end;
    Use use = FieldKey(w, p, control, &end);
    if (use == Use::kEnd) {
        return Finish(w, end);
    }
    if (use == Use::kUsed) {
        return std::nullopt;
    }
    if (p.kind == Press::Kind::kChar) {
        if (Outcome hot = HotLetter(w, p)) {
            return hot;
        }
    }
    return ExitListKey(w, p, control);
}

}  // namespace

std::optional<InputResult> RunInput(bool control, bool parallel, int* rc) {
    State& st = TheState();
    Window* top = TopWindow();
    if (top == nullptr) {
        *rc = kRcNoWindow;
        return std::nullopt;
    }
    Window& w = *top;
    if (parallel) {
        w.polling = true;
        auto p = Poll();
        st.exitKey = p ? PolledKey(w, *p) : KeyName("*N*");
        return InputResult{st.exitKey, ""};
    }
    w.endedIn = -2;
    st.menu.titleTaken = -1;
    TakePendingField(w);
    if (w.cursor >= 0) {
        DrawField(w, w.cursor);
    }
    if (st.held) {
        if (std::optional<KeyName> key = HeldRepeat(w)) {
            return Finish(w, *key);
        }
    }
    while (true) {
        host::Event event = WaitInput();
        auto pressed = FromEvent(event);
        if (!pressed) {
            continue;
        }
        if (st.errorShown) {
            DrawMessageLine();
        }
        if (Outcome end = TakePress(w, event, *pressed, control)) {
            return end;
        }
    }
}

}  // namespace hs
