// Windows and their fields on the display: showing a screen, merging partial screens and icons,
// drawing each kind of field, the message line and the menu bar's title row.
#include <algorithm>
#include <cstdlib>

#include "platform/dos/upper.h"
#include "platform/hs/state.h"

namespace hs {

namespace {

// Code page 437 box-drawing characters: corners, edges and the joints of a separator line.
struct FrameChars {
    // The constants below fill this by position, so the order of the members is the order of the
    // codes in kSingle and kDouble. The joints are for a separator of the same style as the frame;
    // DrawElement holds the codes for mixed styles.
    std::uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical, joinLeft, joinRight;
};
constexpr FrameChars kSingle{0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3, 0xC3, 0xB4};
constexpr FrameChars kDouble{0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA, 0xCC, 0xB9};

// Every style but kDouble gets the single line characters, kNone included, so a caller that must
// draw nothing for kNone has to test for it first, as DrawWindowBody does.
const FrameChars& CharsOf(FrameStyle style) {
    return style == FrameStyle::kDouble ? kDouble : kSingle;
}

// The field with the cursor is shown in this pair of colours; it takes the place of the field's
// own colours, not only of the defaults.
constexpr std::uint8_t kHighlightInk = 15;
constexpr std::uint8_t kHighlightPaper = 1;
constexpr std::uint8_t kHotInk = 4;  // hot letters, as in the menus
constexpr std::uint8_t kHotLitInk = 14;
// The paper of entry, number, drop and list boxes whose field names none.
constexpr std::uint8_t kBoxPaper = 15;

// kNoColour marks a colour the screen source left open. Elements mostly fall back to the colours
// of their screen, input boxes to fixed ones.
std::uint8_t Or(std::uint8_t colour, std::uint8_t fallback) {
    return colour == kNoColour ? fallback : colour;
}

// Draws only the border: the cells inside keep what they show, so a window is filled before its
// frame is drawn. The edge loops leave out the corners; with two rows or two columns the edges
// between them have no cells at all.
void DrawFrame(int row, int col, int rows, int cols, FrameStyle style, std::uint8_t ink, std::uint8_t paper) {
    const FrameChars& f = CharsOf(style);
    DrawCell(row, col, f.topLeft, ink, paper);
    DrawCell(row, col + cols - 1, f.topRight, ink, paper);
    DrawCell(row + rows - 1, col, f.bottomLeft, ink, paper);
    DrawCell(row + rows - 1, col + cols - 1, f.bottomRight, ink, paper);
    for (int c = col + 1; c < col + cols - 1; ++c) {
        DrawCell(row, c, f.horizontal, ink, paper);
        DrawCell(row + rows - 1, c, f.horizontal, ink, paper);
    }
    for (int r = row + 1; r < row + rows - 1; ++r) {
        DrawCell(r, col, f.vertical, ink, paper);
        DrawCell(r, col + cols - 1, f.vertical, ink, paper);
    }
}

void DrawTitle(int row, int col, int cols, const std::string& title, std::uint8_t ink, std::uint8_t paper) {
    if (title.empty()) {
        return;
    }
    // At least two cells stay free at each end, the corner and one cell of the edge. A text of 7
    // in 20 columns starts at col + 6 and leaves 6 cells at its left and 7 at its right: the odd
    // cell goes to the right.
    std::string text = title.substr(0, static_cast<std::size_t>(std::max(0, cols - 4)));
    int at = col + (cols - static_cast<int>(text.size())) / 2;
    DrawText(row, at, text, ink, paper);
}

// A sunken rectangle around cells: dark edge above and left, white edge below and right, drawn in
// the pixels just outside the cells.
void Sunken(int row, int col, int rows, int cols) {
    // Cells are 8 by 16 pixels and count from 1, pixels from 0: cell row 2, column 3 begins at x
    // 16, y 16.
    int x = (col - 1) * 8;
    int y = (row - 1) * 16;
    int w = cols * 8;
    int h = rows * 16;
    // The edges lie in the pixels of the neighbouring cells, so drawing those cells afterwards
    // wipes them out. The white lines come last and take the two corners they share with the dark
    // ones.
    FillPixels(x - 1, y - 1, w + 2, 1, 8);
    FillPixels(x - 1, y - 1, 1, h + 2, 8);
    FillPixels(x - 1, y + h, w + 2, 1, 15);
    FillPixels(x + w, y - 1, 1, h + 2, 15);
}

// A raised button face over cells: white edge above and left, black below and right, with a dark
// gray inner shadow.
void Raised(int row, int col, int rows, int cols) {
    int x = (col - 1) * 8;
    int y = (row - 1) * 16;
    int w = cols * 8;
    int h = rows * 16;
    // Unlike the sunken edge this one lies inside the cells, so the text and paper of the button
    // must be drawn first. The black lines come after the white ones and take the shared corners;
    // the gray shadow runs one pixel further in.
    FillPixels(x, y, w, 1, 15);
    FillPixels(x, y, 1, h, 15);
    FillPixels(x, y + h - 1, w, 1, 0);
    FillPixels(x + w - 1, y, 1, h, 0);
    FillPixels(x + 1, y + h - 2, w - 2, 1, 8);
    FillPixels(x + w - 2, y + 1, 1, h - 2, 8);
}

// Cuts or pads with blanks to exactly `width` characters, so that drawing the result also erases a
// longer text shown there before. Fit("abc", 5) gives "abc" and two blanks; a width of zero or
// less gives an empty text.
std::string Fit(const std::string& text, int width) {
    std::string out = text.substr(0, static_cast<std::size_t>(std::max(0, width)));
    out.resize(static_cast<std::size_t>(std::max(0, width)), ' ');
    return out;
}

// Positions in `e` are relative to the window's origin, and colours it leaves open come from the
// window's screen. For a partial screen being merged, `w` is the temporary window MergeScreen
// makes, so the defaults are those of the partial screen.
void DrawElement(const Window& w, const Element& e) {
    const Screen& s = w.screen;
    int row = AbsRow(w, e.row);
    int col = AbsCol(w, e.col);
    std::uint8_t ink = Or(e.ink, s.ink);
    std::uint8_t paper = Or(e.paper, s.paper);
    switch (e.kind) {
        case ElementKind::kText:
            DrawText(row, col, e.text, ink, paper);
            break;
        case ElementKind::kFill:
            FillCells(row, col, e.rows, e.cols, e.character, ink, paper);
            break;
        case ElementKind::kBox:
            DrawFrame(row, col, e.rows, e.cols, e.style, ink, paper);
            if (!e.text.empty()) {
                DrawTitle(row, col, e.cols, e.text, ink, paper);
            }
            break;
        case ElementKind::kHLine: {
            // A separator meets the window's frame with a joint when it reaches it.
            const FrameChars& line = CharsOf(e.style);
            const FrameChars& frame = CharsOf(s.frame);
            bool joins = s.frame != FrameStyle::kNone;
            // The test for the frame works in window columns, where the frame stands in columns 1
            // and s.cols. In a window of 40 columns a line from column 1 over 40 cells gets joints
            // at c = 0 and c = 39; one from column 3 over 36 cells gets none.
            for (int c = 0; c < e.cols; ++c) {
                std::uint8_t ch = line.horizontal;
                bool left = joins && e.col + c == 1;
                bool right = joins && e.col + c == s.cols;
                if (left || right) {
                    // Where the styles differ the joint needs a character of its own: first a
                    // double upright with a single branch, then a single upright with a double
                    // branch.
                    if (s.frame == FrameStyle::kDouble && e.style == FrameStyle::kSingle) {
                        ch = left ? 0xC7 : 0xB6;
                    } else if (s.frame == FrameStyle::kSingle && e.style == FrameStyle::kDouble) {
                        ch = left ? 0xC6 : 0xB5;
                    } else {
                        ch = left ? frame.joinLeft : frame.joinRight;
                    }
                }
                // A separator without an ink of its own takes that of the frame rather than that
                // of the text, so that the two look like one piece.
                DrawCell(row, col + c, ch, Or(e.ink, s.frameInk), paper);
            }
            break;
        }
        case ElementKind::kIcon:
            if (const Icon* icon = FindIcon(e.text)) {
                DrawIcon(*icon, row, col);
            }
            break;
        // An area only answers the mouse; there is nothing to see.
        case ElementKind::kArea:
            break;
    }
}

// Paints from back to front: shadow, paper, frame, title, elements, fields, then the menu bar and
// the message line. Fields come after elements, so a box or fill behind a field does not hide it.
// A partial screen has no background of its own and goes straight onto what is there.
void DrawWindowBody(const Window& w) {
    const Screen& s = w.screen;
    int row = w.originRow;
    int col = w.originCol;
    if (!s.partial) {
        if (s.shadow) {
            // Half a cell below and to the right, in black.
            int x = (col - 1) * 8;
            int y = (row - 1) * 16;
            // Both strips stay within the one extra row and column that ShowScreen saves for a
            // screen with a shadow. A wider or deeper shadow needs a larger saved rectangle, or a
            // part of it stays on the display after the window closes.
            FillPixels(x + 8, y + s.rows * 16, s.cols * 8, 8, 0);
            FillPixels(x + s.cols * 8, y + 8, 8, s.rows * 16, 0);
        }
        FillCells(row, col, s.rows, s.cols, ' ', s.ink, s.paper);
        if (s.frame != FrameStyle::kNone) {
            DrawFrame(row, col, s.rows, s.cols, s.frame, s.frameInk, s.paper);
        }
        if (!s.title.empty()) {
            // The blanks set the title off from the frame line; they count as part of the text
            // when DrawTitle cuts and centres it.
            DrawTitle(row, col, s.cols, " " + s.title + " ", s.titleInk, s.titlePaper);
        }
    }
    for (const Element& e : s.elements) {
        DrawElement(w, e);
    }
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        DrawField(w, static_cast<int>(i));
    }
    if (s.menuBar) {
        DrawMenuBar(-1);
    }
    if (s.messageLine) {
        DrawMessageLine();
    }
}

// Makes the value a field starts with from its definition. ShowScreen and MergeScreen call it once
// for each field, in field order, which keeps `values` parallel to `fields`.
FieldValue InitialValue(const Field& f) {
    FieldValue v;
    switch (f.kind) {
        case FieldKind::kChoice:
            v.choice = f.value.empty() ? 1 : std::atoi(f.value.c_str());
            // A number outside the options, or a text that atoi reads as 0, selects the first
            // option: with three options "5" gives 1. The choice is 0 only when there are no
            // options. SetFieldValue differs here: it takes such a value as no choice.
            if (v.choice < 1 || v.choice > static_cast<int>(f.options.size())) {
                v.choice = f.options.empty() ? 0 : 1;
            }
            break;
        case FieldKind::kCheck:
            v.text = (f.value == "Y" || f.value == "y" || f.value == "1") ? "Y" : "N";
            break;
        case FieldKind::kText:
        case FieldKind::kList:
            v.lines = f.lineValues;
            // DrawField reads one entry of `lines` for each line of the field without checking, so
            // there must be exactly f.lines of them, whether the definition gives fewer or more.
            v.lines.resize(static_cast<std::size_t>(f.lines));
            break;
        default:
            v.text = f.value;
            break;
    }
    v.cursorPos = 1;
    return v;
}

}  // namespace

// The pointer goes into the vector of windows: opening or closing a window can make it invalid, so
// fetch it again afterwards. It is null while no window exists.
Window* TopWindow() {
    State& st = TheState();
    return st.windows.empty() ? nullptr : &st.windows.back();
}

// Origin and row both count from 1, hence the - 1: with the origin at row 5, row 1 of the window
// lies at 5 and row 3 at 7.
int AbsRow(const Window& w, int row) {
    return w.originRow + row - 1;
}
int AbsCol(const Window& w, int col) {
    return w.originCol + col - 1;
}

// Builds the new window completely, saves the pixels it will cover, puts it on the stack, chooses
// the cursor field and only then draws. With open = false on an empty stack it becomes the base
// screen, which keeps no saved pixels.
void ShowScreen(const Screen& screen, bool open) {
    State& st = TheState();
    st.overwrite = false;
    Window w;
    w.screen = screen;
    w.originRow = screen.row;
    w.originCol = screen.col;
    for (const Field& f : screen.fields) {
        w.values.push_back(InitialValue(f));
    }
    int extraRows = screen.shadow ? 1 : 0;
    int extraCols = screen.shadow ? 1 : 0;
    // The shadow's extra row and column belong to what is covered: a screen of 10 by 30 with a
    // shadow asks for 11 by 31 cells.
    CellRect rect = Clip(CellRect{screen.row, screen.col, screen.rows + extraRows, screen.cols + extraCols});
    if (open || st.windows.empty()) {
        if (open) {
            w.opened = true;
            w.covered = rect;
            w.under = SavePixels(rect);
        }
        st.windows.push_back(std::move(w));
    } else {
        Window& top = st.windows.back();
        if (top.opened) {
            // The new screen may cover other cells than the old one: put back what the old one
            // covered and keep what the new one covers.
            RestorePixels(top.covered, top.under);
            // The place of an opened window stays an opened one, so that CloseWindow still gives
            // back what lies below. Saving before the restore above would put the old window's
            // picture into `under`, and it would reappear on closing.
            w.opened = true;
            w.covered = rect;
            w.under = SavePixels(rect);
        }
        top = std::move(w);
    }
    // Taken from the stack, as `w` has been moved from. DrawField also shows the cursor only for
    // the window object that is on top of the stack, so drawing a copy would lose it.
    Window& now = st.windows.back();
    // The first tab stop gets the cursor. The index is set directly, without SetCursor: the whole
    // window is drawn just below, and the text of an entry is not selected here.
    for (std::size_t i = 0; i < now.screen.fields.size(); ++i) {
        if (TakesCursor(now.screen.fields[i].kind) && now.screen.fields[i].tabStop) {
            now.cursor = static_cast<int>(i);
            break;
        }
    }
    DrawWindowBody(now);
}

// The window below is not redrawn; its pixels come back as they were saved. This works only from
// the top of the stack downwards. The base screen has nothing saved: it leaves the stack and its
// picture stays. With no window the call does nothing.
void CloseWindow() {
    State& st = TheState();
    if (st.windows.empty()) {
        return;
    }
    Window& top = st.windows.back();
    if (top.opened) {
        RestorePixels(top.covered, top.under);
    }
    st.windows.pop_back();
}

// Works in two steps: the partial screen is drawn through a temporary window, then, with
// addFields, its fields, mouse areas and exit keys are moved into the coordinates of the top
// window and stored there. Without addFields the result is a picture only.
void MergeScreen(const Screen& partial, int row, int col, bool addFields) {
    State& st = TheState();
    if (st.windows.empty()) {
        // Merging onto an empty display makes a base window without a screen of its own.
        Window base;
        base.screen.name = "";
        base.screen.partial = true;
        st.windows.push_back(std::move(base));
    }
    Window& w = st.windows.back();
    // Draw the partial screen as if it were a window placed at (row, col).
    Window view;
    view.screen = partial;
    view.originRow = row;
    view.originCol = col;
    // Menu bar and message line belong to the whole display, so a merged screen does not draw
    // them. Setting `partial` below likewise keeps paper, frame, title and shadow from being
    // drawn, even for a screen that is not declared partial.
    view.screen.menuBar = false;
    view.screen.messageLine = false;
    for (const Field& f : partial.fields) {
        view.values.push_back(InitialValue(f));
    }
    view.screen.partial = true;
    DrawWindowBody(view);
    if (!addFields) {
        return;
    }
    // The shift from partial to window coordinates. With the window's origin at row 5 and a merge
    // at row 8, dr is 3: row 1 of the partial screen becomes row 4 of the window, which AbsRow
    // puts at 5 + 4 - 1 = 8 again.
    int dr = row - w.originRow;
    int dc = col - w.originCol;
    for (std::size_t i = 0; i < partial.fields.size(); ++i) {
        Field f = partial.fields[i];
        f.row += dr;
        f.col += dc;
        // Each option of a choice has its own position, which DrawField and FieldAt use instead of
        // the field's, so all of them must move along.
        for (ChoiceOption& o : f.options) {
            o.row += dr;
            o.col += dc;
        }
        // A field whose name the window already has is replaced at its old index, with its value
        // set afresh, so merging the same screen again does not double its fields and w.cursor
        // keeps naming the same place. New fields go to the end of the tab order.
        int existing = FindField(w, f.name);
        if (existing >= 0) {
            w.screen.fields[static_cast<std::size_t>(existing)] = f;
            w.values[static_cast<std::size_t>(existing)] = view.values[i];
        } else {
            w.screen.fields.push_back(f);
            w.values.push_back(view.values[i]);
        }
    }
    for (Element e : partial.elements) {
        // Texts, boxes, fills and lines are drawn but not stored, so the window does not know them
        // later. Only what answers the mouse with a key has to stay.
        if ((e.kind == ElementKind::kArea || e.kind == ElementKind::kIcon) && !e.key.empty()) {
            e.row += dr;
            e.col += dc;
            if (e.kind == ElementKind::kIcon) {
                // Only the mouse key of an icon joins the window; its picture is already drawn.
                const Icon* icon = FindIcon(e.text);
                e.kind = ElementKind::kArea;
                // The area takes the size of the picture, or one cell when the library has no such
                // icon.
                e.rows = icon != nullptr ? icon->rows : 1;
                e.cols = icon != nullptr ? icon->cols : 1;
            }
            auto same = [&](const Element& other) {
                return other.kind == e.kind && other.row == e.row && other.col == e.col &&
                       other.rows == e.rows && other.cols == e.cols && other.key == e.key;
            };
            // Keeps repeated merges of one screen from piling up equal areas.
            if (std::none_of(w.screen.elements.begin(), w.screen.elements.end(), same)) {
                w.screen.elements.push_back(e);
            }
        }
    }
    for (const ExitEntry& e : partial.exitKeys) {
        w.screen.exitKeys.push_back(e);
    }
    // Only a window that had no field for the cursor gets one here; a cursor already in a field
    // stays there.
    if (w.cursor < 0) {
        for (std::size_t i = 0; i < w.screen.fields.size(); ++i) {
            if (TakesCursor(w.screen.fields[i].kind) && w.screen.fields[i].tabStop) {
                w.cursor = static_cast<int>(i);
                break;
            }
        }
    }
}

// Finds a name in any case and with trailing blanks: "name  " finds "NAME". The stored names are
// compared as they are, so they must be in upper case and without trailing blanks. Returns the
// index into both `fields` and `values`, or -1.
int FindField(const Window& w, const std::string& name) {
    std::string upper = dos::UpperCase(name);
    while (!upper.empty() && upper.back() == ' ') {
        upper.pop_back();
    }
    for (std::size_t i = 0; i < w.screen.fields.size(); ++i) {
        if (w.screen.fields[i].name == upper) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

int NextTabField(const Window& w, int from, int step) {
    int n = static_cast<int>(w.screen.fields.size());
    if (n == 0) {
        return -1;
    }
    // Without a starting field the search begins just outside the list: forward from -1, so that
    // index 0 is tried first, backward from 0, so that the last one is.
    int i = from < 0 ? (step > 0 ? -1 : 0) : from;
    for (int k = 0; k < n; ++k) {
        // Adding n keeps the index from going negative when stepping back from 0; with four
        // fields, forward from 3 gives 8 % 4 = 0. After n steps the search is back at `from`, so a
        // lone tab stop finds itself.
        i = (i + step + n) % n;
        const Field& f = w.screen.fields[static_cast<std::size_t>(i)];
        if (TakesCursor(f.kind) && f.tabStop) {
            return i;
        }
    }
    return -1;
}

// Changes the value's state only; the caller draws the field afterwards. Other kinds of field are
// left alone, so callers need not test the kind.
void SelectText(Window& w, int index) {
    const Field& f = w.screen.fields[static_cast<std::size_t>(index)];
    FieldValue& v = w.values[static_cast<std::size_t>(index)];
    if (f.kind == FieldKind::kEntry || f.kind == FieldKind::kNumber) {
        v.cursorPos = std::min(static_cast<int>(v.text.size()) + 1, CursorLimit(f));
        // Scrolls just far enough to bring the cursor into the last cell: with a width of 10 and
        // the cursor at position 15, 5 characters are hidden and the cursor stands in the tenth
        // cell.
        v.scroll = std::max(0, v.cursorPos - f.width);
        v.selected = true;
    }
}

// Moves the cursor to field `index`, or takes it away with -1, and drops any field the last input
// was about to enter. Naming the field that already has the cursor only redraws it; its selection
// and position stay.
void SetCursor(Window& w, int index) {
    int old = w.cursor;
    w.cursor = index;
    w.pending = -1;
    if (index >= 0 && index != old) {
        // An entry or number is entered with its text selected and the cursor after it, as in
        // every dialog people know: typing replaces the text, the editing keys edit it.
        SelectText(w, index);
    }
    // w.cursor must have changed before this, since DrawField reads it to decide on the highlight:
    // the old field is now drawn without it.
    if (old >= 0 && old != index) {
        DrawField(w, old);
    }
    if (index >= 0) {
        DrawField(w, index);
    }
}

// Converts the text to what the kind of field holds, then redraws the field. The index must be
// valid; FindField's -1 has to be caught by the caller.
void SetFieldValue(Window& w, int index, const std::string& value) {
    const Field& f = w.screen.fields[static_cast<std::size_t>(index)];
    FieldValue& v = w.values[static_cast<std::size_t>(index)];
    int limit = EntryLimit(f);
    switch (f.kind) {
        case FieldKind::kChoice: {
            int n = std::atoi(value.c_str());
            // A number that names no option clears the choice to 0.
            v.choice = (n >= 1 && n <= static_cast<int>(f.options.size())) ? n : 0;
            break;
        }
        case FieldKind::kCheck:
            // Only the first character counts, so "Yes" and "1" check the box, and an empty text
            // clears it.
            v.text = (!value.empty() && (value[0] == 'Y' || value[0] == 'y' || value[0] == '1' ||
                                         value[0] == 'X' || value[0] == 'x'))
                         ? "Y"
                         : "N";
            break;
        case FieldKind::kText:
        case FieldKind::kList:
            // A whole-field value: empty clears every line, a text goes into the first.
            for (std::string& line : v.lines) {
                line.clear();
            }
            if (!value.empty() && !v.lines.empty()) {
                v.lines[0] = value;
            }
            break;
        // These hold no value, so the text is ignored.
        case FieldKind::kButton:
        case FieldKind::kIcon:
            break;
        default:
            v.text = value.substr(0, static_cast<std::size_t>(limit));
            // A shorter text pulls the cursor back to just after its end: from position 9 to 4 for
            // a new text of three characters.
            v.cursorPos = std::min(v.cursorPos, static_cast<int>(v.text.size()) + 1);
            v.scroll = 0;
            // A value given to the entry the user is in is offered whole, as on entering it.
            if (index == w.cursor) {
                SelectText(w, index);
            }
            break;
    }
    DrawField(w, index);
}

// Goes from the last field to the first, because later fields are drawn over earlier ones: where
// two overlap, the one on top gets the click. `line` must point to an int; it is set only on a
// hit.
int FieldAt(const Window& w, int row, int col, int* line) {
    for (std::size_t i = w.screen.fields.size(); i-- > 0;) {
        const Field& f = w.screen.fields[i];
        if (f.kind == FieldKind::kChoice) {
            for (std::size_t k = 0; k < f.options.size(); ++k) {
                const ChoiceOption& o = f.options[k];
                int r = AbsRow(w, o.row);
                int c = AbsCol(w, o.col);
                // An option covers the three cells of its mark, a blank and its label: "Red" at
                // column 10 answers from 10 to 16. Cells between the options belong to no option,
                // and the choice is passed over for them.
                if (row == r && col >= c && col < c + 4 + static_cast<int>(o.label.size())) {
                    *line = static_cast<int>(k) + 1;
                    return static_cast<int>(i);
                }
            }
            continue;
        }
        int rows = f.lines;
        int cols = f.width;
        if (f.kind == FieldKind::kIcon) {
            const Icon* icon = FindIcon(f.icon);
            rows = icon != nullptr ? icon->rows : 1;
            cols = icon != nullptr ? icon->cols : 1;
        }
        int r = AbsRow(w, f.row);
        int c = AbsCol(w, f.col);
        if (row >= r && row < r + rows && col >= c && col < c + cols) {
            *line = (f.kind == FieldKind::kList || f.kind == FieldKind::kText) ? row - r + 1 : col - c + 1;
            return static_cast<int>(i);
        }
    }
    return -1;
}

void DrawField(const Window& w, int index) {
    const Field& f = w.screen.fields[static_cast<std::size_t>(index)];
    const FieldValue& v = w.values[static_cast<std::size_t>(index)];
    const Screen& s = w.screen;
    // The window is compared by address, so neither a lower window nor the temporary one of
    // MergeScreen shows a cursor.
    bool focused = index == w.cursor && &w == TopWindow();
    int row = AbsRow(w, f.row);
    int col = AbsCol(w, f.col);
    switch (f.kind) {
        case FieldKind::kEntry:
        case FieldKind::kNumber: {
            std::uint8_t ink = Or(f.ink, 0);
            std::uint8_t paper = Or(f.paper, kBoxPaper);
            // Asking substr for a start beyond the end would throw, so a scroll past the text
            // shows an empty box.
            std::string shown = v.scroll < static_cast<int>(v.text.size())
                                    ? v.text.substr(static_cast<std::size_t>(v.scroll))
                                    : "";
            DrawText(row, col, Fit(shown, f.width), ink, paper);
            // Painted over the plain box, so only the characters themselves are lit and the blanks
            // after them keep the box's paper.
            if (focused && v.selected && !shown.empty()) {
                DrawText(row, col, shown.substr(0, static_cast<std::size_t>(f.width)), kHighlightInk,
                         kHighlightPaper);
            }
            Sunken(row, col, 1, f.width);
            if (focused) {
                // The cursor is a bar two pixels high near the foot of its cell, drawn after the
                // text, which would otherwise cover it. A position outside the visible part shows
                // no bar.
                int at = v.cursorPos - 1 - v.scroll;
                if (at >= 0 && at < f.width) {
                    FillPixels((col - 1 + at) * 8, (row - 1) * 16 + 13, 8, 2, 0);
                }
            }
            break;
        }
        case FieldKind::kDrop: {
            std::uint8_t ink = focused ? kHighlightInk : Or(f.ink, 0);
            std::uint8_t paper = focused ? kHighlightPaper : Or(f.paper, kBoxPaper);
            // The text, then a button of two cells with a down arrow at the right end of the box.
            int button = std::min(2, f.width - 1);
            DrawText(row, col, Fit(v.text, f.width - button), ink, paper);
            FillCells(row, col + f.width - button, 1, button, ' ', 0, 7);
            Raised(row, col + f.width - button, 1, button);
            int cx = (col - 1 + f.width - button) * 8 + button * 4;
            int cy = (row - 1) * 16 + 6;
            // Four pixel rows of 8, 6, 4 and 2 pixels, centred on cx, make the arrow.
            for (int r = 0; r < 4; ++r) {
                FillPixels(cx - 4 + r, cy + r, 8 - 2 * r, 1, 0);
            }
            Sunken(row, col, 1, f.width);
            break;
        }
        case FieldKind::kDisplay:
            DrawText(row, col, Fit(v.text, f.width), Or(f.ink, s.ink), Or(f.paper, s.paper));
            break;
        case FieldKind::kText:
        case FieldKind::kList: {
            bool list = f.kind == FieldKind::kList;
            std::uint8_t ink = Or(f.ink, list ? 0 : s.ink);
            std::uint8_t paper = Or(f.paper, list ? kBoxPaper : s.paper);
            for (int i = 0; i < f.lines; ++i) {
                // Only a list marks a line; a text field looks the same with and without the
                // cursor.
                bool mark = list && focused && i + 1 == v.cursorLine;
                const std::string& text = v.lines[static_cast<std::size_t>(i)];
                DrawText(row + i, col, Fit(text, f.width), mark ? kHighlightInk : ink,
                         mark ? kHighlightPaper : paper);
            }
            if (list) {
                Sunken(row, col, f.lines, f.width);
            }
            break;
        }
        case FieldKind::kChoice:
            for (std::size_t k = 0; k < f.options.size(); ++k) {
                const ChoiceOption& o = f.options[k];
                bool chosen = v.choice == static_cast<int>(k) + 1;
                int r = AbsRow(w, o.row);
                int c = AbsCol(w, o.col);
                // Character 7 of code page 437 is a round dot.
                std::string mark = chosen ? std::string("(\x07)") : std::string("( )");
                DrawText(r, c, mark, Or(f.ink, s.ink), Or(f.paper, s.paper));
                // With no option chosen the first one is lit, so that the user still sees where
                // the cursor is.
                bool lit = focused && (chosen || (v.choice == 0 && k == 0));
                DrawText(r, c + 3, " " + o.label, lit ? kHighlightInk : Or(f.ink, s.ink),
                         lit ? kHighlightPaper : Or(f.paper, s.paper));
            }
            break;
        case FieldKind::kCheck: {
            std::string mark = v.text == "Y" ? "[X]" : "[ ]";
            DrawText(row, col, mark, Or(f.ink, s.ink), Or(f.paper, s.paper));
            if (!f.label.empty()) {
                DrawText(row, col + 3, " " + f.label, focused ? kHighlightInk : Or(f.ink, s.ink),
                         focused ? kHighlightPaper : Or(f.paper, s.paper));
            }
            break;
        }
        case FieldKind::kButton: {
            std::uint8_t ink = focused ? kHighlightInk : Or(f.ink, 0);
            std::uint8_t paper = focused ? kHighlightPaper : Or(f.paper, 7);
            // The label centred; its hot letter, which answers the button from the keyboard, in red
            // (yellow on the blue of the cursor), as in the menus.
            const std::string plain = PlainLabel(f.label);
            // Centred by the plain label, since the mark of the hot letter takes no cell: 5
            // characters in a width of 12 start 3 cells in.
            int pad = std::max(0, (f.width - static_cast<int>(plain.size())) / 2);
            FillCells(row, col, 1, f.width, ' ', ink, paper);
            std::string shown = f.label;
            // A label too long for the button is cut from its plain form, so it is shown without a
            // hot letter.
            if (static_cast<int>(plain.size()) > f.width) {
                shown = Fit(plain, f.width);
            }
            DrawHotLabel(row, col + pad, shown, ink, paper, focused ? kHotLitInk : kHotInk);
            Raised(row, col, 1, f.width);
            break;
        }
        case FieldKind::kIcon:
            if (const Icon* icon = FindIcon(f.icon)) {
                DrawIcon(*icon, row, col);
            }
            break;
    }
}

void DrawMessageLine() {
    State& st = TheState();
    // The colour byte is split into its two halves: 0xF0 gives paper 15 and ink 0.
    std::uint8_t paper = static_cast<std::uint8_t>(st.messageColour >> 4);
    std::uint8_t ink = static_cast<std::uint8_t>(st.messageColour & 0x0F);
    DrawText(kRows, 1, Fit(" " + st.message, kCols), ink, paper);
    // The message has just overwritten whatever error stood in this row.
    st.errorShown = false;
}

// Covers the message line but leaves st.message as it is, so DrawMessageLine can bring the message
// back. errorShown records that the row now holds an error.
void ShowError(const std::string& text) {
    State& st = TheState();
    DrawText(kRows, 1, Fit(" " + text, kCols), 15, 4);
    st.errorShown = true;
}

}  // namespace hs
