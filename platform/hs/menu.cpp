// The menu bar: its titles on row 1, a pull-down under the title in use, chosen by keys or mouse.
#include <algorithm>
#include <cctype>

#include "platform/host/host.h"
#include "platform/hs/state.h"

namespace hs {

namespace {

constexpr std::uint8_t kBarInk = 0;
constexpr std::uint8_t kBarPaper = 7;
constexpr std::uint8_t kHotInk = 4;
constexpr std::uint8_t kGreyInk = 8;
constexpr std::uint8_t kLitInk = 15;
constexpr std::uint8_t kLitPaper = 1;

int TitleWidth(const MenuTitle& t) {
    return static_cast<int>(PlainLabel(t.label).size()) + 2;
}

struct PullDown {
    bool open = false;
    CellRect rect;
    CellRect covered;
    std::vector<std::uint8_t> under;
};

int PullWidth(const MenuTitle& t) {
    int width = 0;
    for (const MenuItem& item : t.items) {
        width = std::max(width, static_cast<int>(PlainLabel(item.label).size()));
    }
    return width + 4;
}

bool Greyed(const MenuItem& item) {
    auto it = TheState().menu.greyed.find(item.code);
    return it != TheState().menu.greyed.end() && it->second;
}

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
        DrawHotLabel(r, col + 2, item.label, ink, paper, grey ? ink : (isLit ? 14 : kHotInk));
    }
}

void OpenPull(const MenuTitle& t, PullDown* p, int lit) {
    if (t.items.empty()) {
        p->open = false;
        return;
    }
    int width = PullWidth(t);
    int col = std::min(std::max(1, t.col - 1), kCols - width - 1);
    p->rect = CellRect{2, col, static_cast<int>(t.items.size()) + 2, width};
    p->covered = Clip(CellRect{2, col, p->rect.rows + 1, width + 1});
    p->under = SavePixels(p->covered);
    p->open = true;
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

int NextItem(const MenuTitle& t, int from, int step) {
    int n = static_cast<int>(t.items.size());
    int i = from;
    for (int k = 0; k < n; ++k) {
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
        if (col >= mt.col - 1 && col < mt.col - 1 + TitleWidth(mt)) {
            return static_cast<int>(t);
        }
    }
    return -1;
}

}  // namespace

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

std::optional<InputResult> RunMenu(int* rc) {
    State& st = TheState();
    if (!st.menu.menu || st.menu.menu->titles.empty()) {
        *rc = kRcNoMenu;
        return std::nullopt;
    }
    const Menu& menu = *st.menu.menu;
    int n = static_cast<int>(menu.titles.size());
    // Where the input starts: the item named by HSMENU,FIRST, else where the last one ended.
    std::string start = !st.menu.first.empty() ? st.menu.first : st.menu.last;
    st.menu.first.clear();
    int title = 0;
    int item = -1;
    for (int t = 0; t < n; ++t) {
        const MenuTitle& mt = menu.titles[static_cast<std::size_t>(t)];
        if (!mt.code.empty() && mt.code == start) {
            title = t;
        }
        for (std::size_t i = 0; i < mt.items.size(); ++i) {
            if (!mt.items[i].separator && mt.items[i].code == start) {
                title = t;
                item = static_cast<int>(i);
            }
        }
    }
    auto firstItem = [&](int t) {
        const MenuTitle& mt = menu.titles[static_cast<std::size_t>(t)];
        return mt.items.empty() ? -1 : NextItem(mt, -1, +1);
    };
    // A title taken by a click or by Alt and its letter opens on its first item that can be chosen,
    // as does a menu whose starting item is greyed.
    const bool taken = st.menu.titleTaken == title;
    st.menu.titleTaken = -1;
    const MenuTitle& startTitle = menu.titles[static_cast<std::size_t>(title)];
    if (item < 0 || taken || startTitle.items[static_cast<std::size_t>(item)].separator ||
        Greyed(startTitle.items[static_cast<std::size_t>(item)])) {
        item = firstItem(title);
    }
    PullDown pull;
    auto finish = [&](const KeyName& key, const std::string& value) {
        ClosePull(&pull);
        DrawMenuBar(-1);
        st.exitKey = key;
        if (!value.empty()) {
            st.menu.last = value;
        }
        return InputResult{key, value};
    };
    auto choose = [&]() -> std::optional<InputResult> {
        const MenuTitle& mt = menu.titles[static_cast<std::size_t>(title)];
        if (mt.items.empty()) {
            if (!mt.code.empty()) {
                return finish("*MI", mt.code);
            }
            return std::nullopt;
        }
        if (item < 0 || mt.items[static_cast<std::size_t>(item)].separator ||
            Greyed(mt.items[static_cast<std::size_t>(item)])) {
            Beep();
            return std::nullopt;
        }
        return finish("*MI", mt.items[static_cast<std::size_t>(item)].code);
    };
    // The bar is drawn over whatever shows on row 1 while the menu runs.
    bool barShown = !st.windows.empty() && st.windows.front().screen.menuBar;
    CellRect barRect{1, 1, 1, kCols};
    std::vector<std::uint8_t> barUnder;
    if (!barShown) {
        barUnder = SavePixels(barRect);
    }
    auto drawBar = [&](int lit) {
        if (barShown) {
            DrawMenuBar(lit);
            return;
        }
        FillCells(1, 1, 1, kCols, ' ', kBarInk, kBarPaper);
        for (std::size_t i = 0; i < menu.titles.size(); ++i) {
            bool on = static_cast<int>(i) == lit;
            FillCells(1, menu.titles[i].col - 1, 1, TitleWidth(menu.titles[i]), ' ', on ? kLitInk : kBarInk,
                      on ? kLitPaper : kBarPaper);
            DrawHotLabel(1, menu.titles[i].col, menu.titles[i].label, on ? kLitInk : kBarInk,
                         on ? kLitPaper : kBarPaper, on ? 14 : kHotInk);
        }
    };
    auto showAny = [&](int t, int i) {
        ClosePull(&pull);
        title = t;
        item = i;
        drawBar(title);
        OpenPull(menu.titles[static_cast<std::size_t>(title)], &pull, item);
    };
    auto end = [&](const KeyName& key, const std::string& value) {
        InputResult r = finish(key, value);
        if (!barShown) {
            RestorePixels(barRect, barUnder);
        }
        return r;
    };
    if (taken && startTitle.items.empty() && !startTitle.code.empty()) {
        // A title that is a command of its own ("Exit") runs when it is taken, in one step.
        return end("*MI", startTitle.code);
    }
    showAny(title, item);
    while (true) {
        host::Event e = WaitInput();
        if (st.errorShown && (e.kind == host::EventKind::kKey || e.kind == host::EventKind::kChar ||
                              e.kind == host::EventKind::kMouseDown)) {
            DrawMessageLine();
        }
        const MenuTitle& mt = menu.titles[static_cast<std::size_t>(title)];
        if (e.kind == host::EventKind::kMouseMove) {
            // As in any menu bar, the pointer moved onto another title opens that one, and onto an
            // item that can be chosen lights it.
            const int over = TitleAt(menu, e.row, e.col);
            if (over >= 0 && over != title) {
                showAny(over, firstItem(over));
            } else if (pull.open && e.row > pull.rect.row && e.row < pull.rect.row + pull.rect.rows - 1 &&
                       e.col > pull.rect.col && e.col < pull.rect.col + pull.rect.cols - 1) {
                const int i = e.row - pull.rect.row - 1;
                const MenuItem& it = mt.items[static_cast<std::size_t>(i)];
                if (i != item && !it.separator && !Greyed(it)) {
                    item = i;
                    DrawPull(mt, pull, item);
                }
            }
            continue;
        }
        if (e.kind == host::EventKind::kMouseDown || e.kind == host::EventKind::kDoubleClick) {
            if (e.row == 1) {
                const int t = TitleAt(menu, e.row, e.col);
                if (t >= 0) {
                    const MenuTitle& ct = menu.titles[static_cast<std::size_t>(t)];
                    showAny(t, firstItem(t));
                    if (ct.items.empty() && !ct.code.empty()) {
                        return end("*MI", ct.code);
                    }
                }
                continue;
            }
            if (pull.open && e.row > pull.rect.row && e.row < pull.rect.row + pull.rect.rows - 1 &&
                e.col >= pull.rect.col && e.col < pull.rect.col + pull.rect.cols) {
                int i = e.row - pull.rect.row - 1;
                if (!mt.items[static_cast<std::size_t>(i)].separator) {
                    item = i;
                    DrawPull(mt, pull, item);
                    if (auto r = choose()) {
                        if (!barShown) {
                            RestorePixels(barRect, barUnder);
                        }
                        return r;
                    }
                }
                continue;
            }
            return end("ESC", "");
        }
        if (e.kind == host::EventKind::kChar && !e.key.empty()) {
            char c = static_cast<char>(std::toupper(static_cast<unsigned char>(e.key[0])));
            for (std::size_t i = 0; i < mt.items.size(); ++i) {
                if (!mt.items[i].separator && !Greyed(mt.items[i]) && HotLetter(mt.items[i].label) == c) {
                    item = static_cast<int>(i);
                    DrawPull(mt, pull, item);
                    auto r = choose();
                    if (!barShown) {
                        RestorePixels(barRect, barUnder);
                    }
                    return r;
                }
            }
            continue;
        }
        if (e.kind != host::EventKind::kKey) {
            continue;
        }
        const std::string& k = e.key;
        if (k.rfind("ALT-", 0) == 0 && k.size() == 5) {
            for (int t = 0; t < n; ++t) {
                const MenuTitle& ct = menu.titles[static_cast<std::size_t>(t)];
                if (HotLetter(ct.label) == k[4]) {
                    showAny(t, firstItem(t));
                    if (ct.items.empty() && !ct.code.empty()) {
                        return end("*MI", ct.code);
                    }
                    break;
                }
            }
            continue;
        }
        if (k == "LEA" || k == "RIA") {
            int t = (title + (k == "LEA" ? n - 1 : 1)) % n;
            showAny(t, firstItem(t));
            continue;
        }
        if ((k == "DNA" || k == "UPA") && !mt.items.empty()) {
            item = NextItem(mt, item < 0 ? (k == "DNA" ? -1 : 0) : item, k == "DNA" ? +1 : -1);
            DrawPull(mt, pull, item);
            continue;
        }
        if (k == "RET") {
            if (auto r = choose()) {
                if (!barShown) {
                    RestorePixels(barRect, barUnder);
                }
                return r;
            }
            continue;
        }
        KeyName key = k.substr(0, 3);
        key.resize(3, ' ');
        bool listed = false;
        for (const ExitEntry& x : st.exitList) {
            if (x.key == key && (x.action == 'A' || x.action == 'V')) {
                listed = true;
            }
        }
        if (listed || key == "ESC") {
            return end(key, "");
        }
    }
}

}  // namespace hs
