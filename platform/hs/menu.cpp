// The menu bar: its titles on row 1, a pull-down under the title in use, chosen by keys or mouse.
#include <algorithm>
#include <cctype>

#include "platform/host/host.h"
#include "platform/hs/state.h"

namespace hs {

namespace {

// These pairs serve the bar, the pull-down and its frame alike, so changing one alters all of
// them.
constexpr std::uint8_t kBarInk = 0;
constexpr std::uint8_t kBarPaper = 7;
constexpr std::uint8_t kHotInk = 4;
constexpr std::uint8_t kGreyInk = 8;
constexpr std::uint8_t kLitInk = 15;
constexpr std::uint8_t kLitPaper = 1;

// Counted on the plain label because the '&' takes no cell, plus one blank on each side: "&File"
// gives 4 + 2 = 6. TitleAt uses the same width, so the lit cells and the clickable cells agree.
int TitleWidth(const MenuTitle& t) {
    return static_cast<int>(PlainLabel(t.label).size()) + 2;
}

// `rect` is the framed box that the mouse tests use; `covered` is one row and one column larger to
// take in the shadow. `under` holds the pixels of `covered` and is meaningful only while `open` is
// true.
struct PullDown {
    bool open = false;
    CellRect rect;
    CellRect covered;
    std::vector<std::uint8_t> under;
};

// The 4 extra cells are the two frame columns and a blank on each side of the label. A longest
// label of 10 characters gives 14.
int PullWidth(const MenuTitle& t) {
    int width = 0;
    for (const MenuItem& item : t.items) {
        width = std::max(width, static_cast<int>(PlainLabel(item.label).size()));
    }
    return width + 4;
}

// Greying goes by code, so items that share a code are grey together. A code absent from the map
// counts as not grey, and find() keeps the lookup from adding it.
bool Greyed(const MenuItem& item) {
    auto it = TheState().menu.greyed.find(item.code);
    return it != TheState().menu.greyed.end() && it->second;
}

// Redraws the whole box on each change of the lit item. Item i stands on row rect.row + 1 + i,
// which the mouse handlers invert; a `lit` of -1 matches no item and lights none.
void DrawPull(const MenuTitle& t, const PullDown& p, int lit) {
    int row = p.rect.row;
    int col = p.rect.col;
    int width = p.rect.cols;
    FillCells(row, col, p.rect.rows, width, ' ', kBarInk, kBarPaper);
    // Frame.
    DrawCell(row, col, 0xDA, kBarInk, kBarPaper);
    DrawCell(row, col + width - 1, 0xBF, kBarInk, kBarPaper);
    DrawCell(row + p.rect.rows - 1, col, 0xC0, kBarInk, kBarPaper);
    DrawCell(row + p.rect.rows - 1, col + width - 1, 0xD9, kBarInk, kBarPaper);
    for (int c = col + 1; c < col + width - 1; ++c) {
        DrawCell(row, c, 0xC4, kBarInk, kBarPaper);
        DrawCell(row + p.rect.rows - 1, c, 0xC4, kBarInk, kBarPaper);
    }
    for (std::size_t i = 0; i < t.items.size(); ++i) {
        int r = row + 1 + static_cast<int>(i);
        const MenuItem& item = t.items[i];
        if (item.separator) {
            DrawCell(r, col, 0xC3, kBarInk, kBarPaper);
            for (int c = col + 1; c < col + width - 1; ++c) {
                DrawCell(r, c, 0xC4, kBarInk, kBarPaper);
            }
            DrawCell(r, col + width - 1, 0xB4, kBarInk, kBarPaper);
            continue;
        }
        DrawCell(r, col, 0xB3, kBarInk, kBarPaper);
        DrawCell(r, col + width - 1, 0xB3, kBarInk, kBarPaper);
        bool isLit = static_cast<int>(i) == lit;
        bool grey = Greyed(item);
        std::uint8_t paper = isLit ? kLitPaper : kBarPaper;
        std::uint8_t ink = grey ? (isLit ? 7 : kGreyInk) : (isLit ? kLitInk : kBarInk);
        FillCells(r, col + 1, 1, width - 2, ' ', ink, paper);
        // A greyed item draws its hot letter in the item's own ink, so it does not stand out as a
        // key that works.
        DrawHotLabel(r, col + 2, item.label, ink, paper, grey ? ink : (isLit ? 14 : kHotInk));
    }
}

void OpenPull(const MenuTitle& t, PullDown* p, int lit) {
    if (t.items.empty()) {
        p->open = false;
        return;
    }
    int width = PullWidth(t);
    // Starts the box one cell left of the title text, then pulls it back so that the box and its
    // shadow fit. With 80 columns and a width of 20, the start is at most column 59 and the shadow
    // ends in column 79.
    int col = std::min(std::max(1, t.col - 1), kCols - width - 1);
    p->rect = CellRect{2, col, static_cast<int>(t.items.size()) + 2, width};
    p->covered = Clip(CellRect{2, col, p->rect.rows + 1, width + 1});
    // Must come before the shadow and box are drawn, or ClosePull would put parts of them back.
    p->under = SavePixels(p->covered);
    p->open = true;
    // Shadow, in pixels counted from 0 while cells count from 1. The lower strip is half a row
    // high and starts one cell right of the box; the right strip starts half a row below the box's
    // top. With 7 rows the box ends at pixel row 128, and both strips end at 136.
    FillPixels(col * 8, (1 + p->rect.rows) * 16, width * 8, 8, 0);
    FillPixels((col - 1 + width) * 8, 2 * 16 - 8, 8, p->rect.rows * 16, 0);
    DrawPull(t, *p, lit);
}

void ClosePull(PullDown* p) {
    if (p->open) {
        RestorePixels(p->covered, p->under);
        p->open = false;
    }
}

// Steps from `from` with wrap-around, passing over separators and greyed items. A start of -1 with
// step +1 tries item 0 first; 0 with step -1 tries the last. At most n items are tried, and `from`
// comes back unchanged when none can be chosen or the list is empty.
int NextItem(const MenuTitle& t, int from, int step) {
    int n = static_cast<int>(t.items.size());
    int i = from;
    for (int k = 0; k < n; ++k) {
        // The second + n is needed because % keeps the sign in C++: with n = 5, from 0 by -1 gives
        // -1, then 4.
        i = ((i + step) % n + n) % n;
        if (!t.items[static_cast<std::size_t>(i)].separator &&
            !Greyed(t.items[static_cast<std::size_t>(i)])) {
            return i;
        }
    }
    return from;
}

// The title at a cell of the bar, or -1.
int TitleAt(const Menu& menu, int row, int col) {
    if (row != 1) {
        return -1;
    }
    for (std::size_t t = 0; t < menu.titles.size(); ++t) {
        const MenuTitle& mt = menu.titles[t];
        // The title's cells run from the blank before its text to the blank after it: text at
        // column 3 with a width of 6 answers to columns 2 to 7.
        if (col >= mt.col - 1 && col < mt.col - 1 + TitleWidth(mt)) {
            return static_cast<int>(t);
        }
    }
    return -1;
}

}  // namespace

// `highlight` is a title index from 0; -1 draws the bar with no title lit. Does nothing unless a
// menu is set and the front window's screen has the bar, which is why MenuRun::DrawBar has its own
// drawing for the other case.
void DrawMenuBar(int highlight) {
    State& st = TheState();
    if (!st.menu.menu || st.windows.empty() || !st.windows.front().screen.menuBar) {
        return;
    }
    FillCells(1, 1, 1, kCols, ' ', kBarInk, kBarPaper);
    const std::vector<MenuTitle>& titles = st.menu.menu->titles;
    for (std::size_t i = 0; i < titles.size(); ++i) {
        bool lit = static_cast<int>(i) == highlight;
        std::uint8_t ink = lit ? kLitInk : kBarInk;
        std::uint8_t paper = lit ? kLitPaper : kBarPaper;
        FillCells(1, titles[i].col - 1, 1, TitleWidth(titles[i]), ' ', ink, paper);
        DrawHotLabel(1, titles[i].col, titles[i].label, ink, paper, lit ? 14 : kHotInk);
    }
}

namespace {

// One run of the menu bar's input: where it starts, the title and item lit, the pull-down open, and
// what lies under the bar when no screen of the stack shows it.
class MenuRun {
  public:
    // Keeps a reference to the menu, which must therefore outlive the run. The menu needs at least
    // one title, since Start indexes title 0 and the arrow keys divide by n_; RunMenu checks this
    // first.
    explicit MenuRun(const Menu& menu)
        : st_(TheState()), menu_(menu), n_(static_cast<int>(menu.titles.size())) {}

    std::optional<InputResult> Run() {
        Start();
        const MenuTitle& startTitle = Title(title_);
        if (taken_ && startTitle.items.empty() && !startTitle.code.empty()) {
            // A title that is a command of its own ("Exit") runs when it is taken, in one step.
            return End("*MI", startTitle.code);
        }
        ShowAny(title_, item_);
        while (true) {
            host::Event e = WaitInput();
            // A key, character or click redraws the message line and is then still handled below;
            // a mere mouse move leaves the error standing.
            if (st_.errorShown && (e.kind == host::EventKind::kKey || e.kind == host::EventKind::kChar ||
                                   e.kind == host::EventKind::kMouseDown)) {
                DrawMessageLine();
            }
            std::optional<InputResult> result;
            bool done = false;
            if (e.kind == host::EventKind::kMouseMove) {
                OnMouseMove(e);
            } else if (e.kind == host::EventKind::kMouseDown || e.kind == host::EventKind::kDoubleClick) {
                done = OnClick(e, &result);
            } else if (e.kind == host::EventKind::kChar && !e.key.empty()) {
                done = OnChar(e, &result);
            } else if (e.kind == host::EventKind::kKey) {
                done = OnKey(e, &result);
            }
            if (done) {
                return result;
            }
        }
    }

  private:
    const MenuTitle& Title(int t) const { return menu_.titles[static_cast<std::size_t>(t)]; }

    // -1 when the title has no items or none that can be chosen; Choose then beeps or uses the
    // title's own code.
    int FirstItem(int t) const {
        const MenuTitle& mt = Title(t);
        return mt.items.empty() ? -1 : NextItem(mt, -1, +1);
    }

    // Where the input starts: the item named by HSMENU,FIRST, else where the last one ended. A title
    // taken by a click or by Alt and its letter opens on its first item that can be chosen, as does a
    // menu whose starting item is greyed. The bar is drawn over whatever shows on row 1 meanwhile.
    void Start() {
        const std::string start = !st_.menu.first.empty() ? st_.menu.first : st_.menu.last;
        // Cleared once read, so the named start counts for one run only.
        st_.menu.first.clear();
        for (int t = 0; t < n_; ++t) {
            const MenuTitle& mt = Title(t);
            // The scan does not stop at a match, so among duplicate codes the last one wins.
            if (!mt.code.empty() && mt.code == start) {
                title_ = t;
            }
            for (std::size_t i = 0; i < mt.items.size(); ++i) {
                if (!mt.items[i].separator && mt.items[i].code == start) {
                    title_ = t;
                    item_ = static_cast<int>(i);
                }
            }
        }
        taken_ = st_.menu.titleTaken == title_;
        st_.menu.titleTaken = -1;
        const MenuTitle& startTitle = Title(title_);
        // The test for item_ < 0 must stay first, as the later ones use item_ as an index.
        if (item_ < 0 || taken_ || startTitle.items[static_cast<std::size_t>(item_)].separator ||
            Greyed(startTitle.items[static_cast<std::size_t>(item_)])) {
            item_ = FirstItem(title_);
        }
        barShown_ = !st_.windows.empty() && st_.windows.front().screen.menuBar;
        if (!barShown_) {
            // Saved before the first DrawBar, while row 1 still shows what RestoreBar has to put
            // back.
            barUnder_ = SavePixels(barRect_);
        }
    }

    // Ends the run but leaves row 1 alone when the bar is only borrowed; End, or the caller of
    // Choose, must then call RestoreBar.
    InputResult Finish(const KeyName& key, const std::string& value) {
        ClosePull(&pull_);
        DrawMenuBar(-1);
        st_.exitKey = key;
        // Leaving by ESC or an exit key passes an empty value, so the next run still starts at the
        // last item chosen.
        if (!value.empty()) {
            st_.menu.last = value;
        }
        return InputResult{key, value};
    }

    // An empty result means the menu stays open: the title has neither items nor a code, or the
    // item is greyed or a separator, which beeps. On success the caller still has to call
    // RestoreBar.
    std::optional<InputResult> Choose() {
        const MenuTitle& mt = Title(title_);
        if (mt.items.empty()) {
            if (!mt.code.empty()) {
                return Finish("*MI", mt.code);
            }
            return std::nullopt;
        }
        if (item_ < 0 || mt.items[static_cast<std::size_t>(item_)].separator ||
            Greyed(mt.items[static_cast<std::size_t>(item_)])) {
            Beep();
            return std::nullopt;
        }
        return Finish("*MI", mt.items[static_cast<std::size_t>(item_)].code);
    }

    void RestoreBar() {
        if (!barShown_) {
            RestorePixels(barRect_, barUnder_);
        }
    }

    InputResult End(const KeyName& key, const std::string& value) {
        InputResult r = Finish(key, value);
        RestoreBar();
        return r;
    }

    void DrawBar(int lit) {
        if (barShown_) {
            DrawMenuBar(lit);
            return;
        }
        FillCells(1, 1, 1, kCols, ' ', kBarInk, kBarPaper);
        for (std::size_t i = 0; i < menu_.titles.size(); ++i) {
            bool on = static_cast<int>(i) == lit;
            FillCells(1, menu_.titles[i].col - 1, 1, TitleWidth(menu_.titles[i]), ' ', on ? kLitInk : kBarInk,
                      on ? kLitPaper : kBarPaper);
            DrawHotLabel(1, menu_.titles[i].col, menu_.titles[i].label, on ? kLitInk : kBarInk,
                         on ? kLitPaper : kBarPaper, on ? 14 : kHotInk);
        }
    }

    // The old pull-down is closed first, so that OpenPull saves the screen and not the old box. A
    // title without items is lit with nothing opened below it.
    void ShowAny(int t, int i) {
        ClosePull(&pull_);
        title_ = t;
        item_ = i;
        DrawBar(title_);
        OpenPull(Title(title_), &pull_, item_);
    }

    // Opens title t; true (with the result) when it is a command of its own, which runs at once.
    bool TakeTitle(int t, std::optional<InputResult>* result) {
        const MenuTitle& ct = Title(t);
        ShowAny(t, FirstItem(t));
        if (ct.items.empty() && !ct.code.empty()) {
            *result = End("*MI", ct.code);
            return true;
        }
        return false;
    }

    // As in any menu bar, the pointer moved onto another title opens that one, and onto an item that
    // can be chosen lights it.
    void OnMouseMove(const host::Event& e) {
        const MenuTitle& mt = Title(title_);
        const int over = TitleAt(menu_, e.row, e.col);
        if (over >= 0 && over != title_) {
            // Only shows the title: a title that is itself a command does not run because the
            // pointer passes over it, but on a click through TakeTitle.
            ShowAny(over, FirstItem(over));
        } else if (pull_.open && e.row > pull_.rect.row && e.row < pull_.rect.row + pull_.rect.rows - 1 &&
                   e.col > pull_.rect.col && e.col < pull_.rect.col + pull_.rect.cols - 1) {
            // The inverse of DrawPull's row rule: with the box at row 2 and 5 items, rows 3 to 7
            // give items 0 to 4, and the bounds above leave out frame rows 2 and 8.
            const int i = e.row - pull_.rect.row - 1;
            const MenuItem& it = mt.items[static_cast<std::size_t>(i)];
            // Skipping the item already lit avoids a redraw for each small movement of the
            // pointer.
            if (i != item_ && !it.separator && !Greyed(it)) {
                item_ = i;
                DrawPull(mt, pull_, item_);
            }
        }
    }

    // A click on a title opens it, on an item chooses it; anywhere else it leaves the menu.
    bool OnClick(const host::Event& e, std::optional<InputResult>* result) {
        const MenuTitle& mt = Title(title_);
        if (e.row == 1) {
            const int t = TitleAt(menu_, e.row, e.col);
            // A click on the bar between titles changes nothing and keeps the menu open.
            return t >= 0 && TakeTitle(t, result);
        }
        if (pull_.open && e.row > pull_.rect.row && e.row < pull_.rect.row + pull_.rect.rows - 1 &&
            e.col >= pull_.rect.col && e.col < pull_.rect.col + pull_.rect.cols) {
            int i = e.row - pull_.rect.row - 1;
            if (!mt.items[static_cast<std::size_t>(i)].separator) {
                // A greyed item is lit too, but Choose then beeps and the menu stays open.
                item_ = i;
                DrawPull(mt, pull_, item_);
                if (auto r = Choose()) {
                    RestoreBar();
                    *result = r;
                    return true;
                }
            }
            return false;
        }
        *result = End("ESC", "");
        return true;
    }

    // An item's hot letter chooses it.
    bool OnChar(const host::Event& e, std::optional<InputResult>* result) {
        const MenuTitle& mt = Title(title_);
        // The cast matters because toupper is undefined for negative values, which a plain char
        // above 127 may have. HotLetter answers in capitals, hence the conversion.
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(e.key[0])));
        for (std::size_t i = 0; i < mt.items.size(); ++i) {
            // The first item with the letter wins. As separators and greyed items are ruled out
            // here, Choose is certain to give a result below.
            if (!mt.items[i].separator && !Greyed(mt.items[i]) && HotLetter(mt.items[i].label) == c) {
                item_ = static_cast<int>(i);
                DrawPull(mt, pull_, item_);
                *result = Choose();
                RestoreBar();
                return true;
            }
        }
        return false;
    }

    // Alt and a title's letter, the arrows, Enter, and the keys of the exit list or ESC that leave.
    bool OnKey(const host::Event& e, std::optional<InputResult>* result) {
        const MenuTitle& mt = Title(title_);
        const std::string& k = e.key;
        // Matches names such as "ALT-F", whose letter is k[4]. A letter that no title has is
        // dropped here and does not reach the exit list.
        if (k.rfind("ALT-", 0) == 0 && k.size() == 5) {
            for (int t = 0; t < n_; ++t) {
                if (HotLetter(Title(t).label) == k[4]) {
                    return TakeTitle(t, result);
                }
            }
            return false;
        }
        if (k == "LEA" || k == "RIA") {
            // Adding n_ - 1 steps left without going negative: with 4 titles, LEA from 0 gives 3,
            // and RIA from 3 gives 0. A command title reached this way is only lit and waits for
            // RET.
            int t = (title_ + (k == "LEA" ? n_ - 1 : 1)) % n_;
            ShowAny(t, FirstItem(t));
            return false;
        }
        // On a title without items these two keys fall through to the exit list and may end the
        // input there.
        if ((k == "DNA" || k == "UPA") && !mt.items.empty()) {
            // With no item lit, DNA starts from -1 to reach the first item and UPA from 0 to wrap
            // to the last.
            item_ = NextItem(mt, item_ < 0 ? (k == "DNA" ? -1 : 0) : item_, k == "DNA" ? +1 : -1);
            DrawPull(mt, pull_, item_);
            return false;
        }
        if (k == "RET") {
            if (auto r = Choose()) {
                RestoreBar();
                *result = r;
                return true;
            }
            return false;
        }
        KeyName key = k.substr(0, 3);
        // Key names in the exit list are three characters, padded with blanks, so "NO" must become
        // "NO " to compare equal.
        key.resize(3, ' ');
        bool listed = false;
        for (const ExitEntry& x : st_.exitList) {
            // Entries that move between fields (N, P) have no effect in the menu. ESC leaves even
            // when it is not listed.
            if (x.key == key && (x.action == 'A' || x.action == 'V')) {
                listed = true;
            }
        }
        if (listed || key == "ESC") {
            *result = End(key, "");
            return true;
        }
        return false;
    }

    State& st_;
    const Menu& menu_;
    const int n_;
    int title_ = 0;
    int item_ = -1;
    bool taken_ = false;
    PullDown pull_;
    bool barShown_ = false;
    const CellRect barRect_{1, 1, 1, kCols};
    std::vector<std::uint8_t> barUnder_;
};

}  // namespace

// Sets `rc` only when there is no menu or it has no titles; otherwise it is left untouched. Each
// call builds a fresh MenuRun, so what carries over to the next run is kept in the shared State.
std::optional<InputResult> RunMenu(int* rc) {
    State& st = TheState();
    if (!st.menu.menu || st.menu.menu->titles.empty()) {
        *rc = kRcNoMenu;
        return std::nullopt;
    }
    MenuRun run(*st.menu.menu);
    return run.Run();
}

}  // namespace hs
