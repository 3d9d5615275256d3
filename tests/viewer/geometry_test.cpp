// View geometry: the image window, the part of the reduced page shown, the scroll bars and sliders,
// zoom limits and scrolling to the edges.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"
#include "src/viewer/commands.h"
#include "src/viewer/kdxgeom.h"
#include "src/viewer/kdxview.h"
#include "src/viewer/viewer.h"
#include "tests/support/fake_hscall.h"

namespace {

struct Page {
    std::uint16_t width, height, dpi;
    std::int16_t dpiX, dpiY;
};

// A view of a loaded page at a zoom level, with the geometry computed as a page is prepared.
std::unique_ptr<tagKdxView> ViewOf(const Page& p, std::uint16_t row, std::uint16_t level) {
    auto v = std::make_unique<tagKdxView>();
    v->pageInfo.wWidth = p.width;
    v->pageInfo.wHeight = p.height;
    v->pageInfo.wDpi = p.dpi;
    v->page.c.wDpiXscan = p.dpiX;
    v->page.c.wDpiYscan = p.dpiY;
    v->wResRow = row;
    v->wZoomLevel = level;
    v->wDefaultLevel = 5;
    InitGeometry(v.get());
    UpdateHSlider(v.get());
    UpdateVSlider(v.get());
    return v;
}

TEST(Geometry, LetterAt200DpiIsShownNarrowedAndCentredWithTheVerticalBarOnly) {
    auto v = ViewOf({1700, 2200, 200, 200, 200}, 1, 5);
    EXPECT_EQ(ViewFactor(v.get()), 3);
    EXPECT_EQ(v->wRedWide, 567);
    EXPECT_EQ(v->wRedHigh, 734);
    EXPECT_EQ(v->iWinX0, 32);
    EXPECT_EQ(v->iWinX1, 599);
    EXPECT_EQ(v->wOrgX, 32);
    EXPECT_FALSE(v->bHBarShown);
    EXPECT_EQ(v->iWinY0, 49);
    EXPECT_EQ(v->iWinY1, 463);
    EXPECT_EQ(v->iWinHigh, 414);
    EXPECT_TRUE(v->bVBarShown);
    EXPECT_EQ(v->wVSliderTravel, 368);
    EXPECT_EQ(v->iLeftCol, 0);
    EXPECT_EQ(v->iRightCol, 567) << "one past the last column shown";
    EXPECT_EQ(v->iTopRow, 0);
    EXPECT_EQ(v->iBottomRow, 414);
    EXPECT_EQ(v->wVSliderX, 607) << "x1 plus 8, x1 not being a multiple of 8";
}

TEST(Geometry, PageAt600DpiShowsBothBars) {
    auto v = ViewOf({5100, 6600, 600, 600, 600}, 4, 5);
    EXPECT_EQ(ViewFactor(v.get()), 8);
    EXPECT_EQ(v->wRedWide, 638);
    EXPECT_EQ(v->wRedHigh, 825);
    EXPECT_TRUE(v->bHBarShown);
    EXPECT_TRUE(v->bVBarShown);
    EXPECT_EQ(v->iRightCol, 623);
    EXPECT_EQ(v->iWinX0, 0);
    EXPECT_EQ(v->iWinX1, 623);
    EXPECT_EQ(v->iWinY1, 447);
    EXPECT_EQ(v->wVSliderTravel, 352);
    EXPECT_EQ(v->wVTrackLen, 432 - 64 + 1);
}

TEST(Geometry, SmallPageAt100DpiIsCentredWithoutBars) {
    auto v = ViewOf({850, 1100, 100, 100, 100}, 0, 7);
    EXPECT_EQ(ViewFactor(v.get()), 4);
    EXPECT_EQ(v->wRedWide, 213);
    EXPECT_EQ(v->wRedHigh, 275);
    EXPECT_EQ(v->iWinX0, 208);
    EXPECT_EQ(v->iWinY0, 49);
    EXPECT_EQ(v->iWinY1, 324);
    EXPECT_FALSE(v->bHBarShown);
    EXPECT_FALSE(v->bVBarShown);
}

TEST(Geometry, WindowWithoutItsVerticalBarWidensBy16OrByTheRestOfThePage) {
    // 200 dpi at factor 1: 700 columns, wider than the window; 300 rows, shorter than it.
    auto wide = ViewOf({700, 300, 200, 200, 200}, 1, 3);
    EXPECT_TRUE(wide->bHBarShown);
    EXPECT_FALSE(wide->bVBarShown);
    EXPECT_EQ(wide->iWinX1, 623 + 16);
    EXPECT_EQ(wide->iWinWide, 623 + 16);
    EXPECT_EQ(wide->iRightCol, 623 + 16);
    // 630 columns: only 7 of them lie beyond the window, which then shows the whole width: there
    // is nothing to scroll across, and no horizontal bar.
    auto narrow = ViewOf({630, 300, 200, 200, 200}, 1, 3);
    EXPECT_FALSE(narrow->bHBarShown);
    EXPECT_FALSE(narrow->bVBarShown);
    EXPECT_EQ(narrow->iWinX1, 630);
    EXPECT_EQ(narrow->iWinWide, 630);
}

// A page whose whole width or height is in the window has no bar for it, even where the window
// does not shrink or move (a width within 7 pixels of the window's, a height equal to it).
TEST(Geometry, APageThatFitsHasNoBarToScrollIt) {
    struct Case {
        Page page;
        bool hBar, vBar;
    };
    for (const Case& c : {Case{{620, 2200, 200, 200, 200}, false, true},  // 620 of 623 columns
                          Case{{623, 2200, 200, 200, 200}, false, true},
                          Case{{700, 398, 200, 200, 200}, true, false},  // the window's 398 rows
                          Case{{624, 2200, 200, 200, 200}, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.page.width << " x " << c.page.height);
        auto v = ViewOf(c.page, 1, 3);
        EXPECT_EQ(v->bHBarShown != 0, c.hBar);
        EXPECT_EQ(v->bVBarShown != 0, c.vBar);
        if (!c.hBar) {
            EXPECT_EQ(v->iLeftCol, 0);
            EXPECT_EQ(v->iRightCol, c.page.width) << "the whole width is shown";
            EXPECT_EQ(v->iWinY1, 447 + 16) << "the window takes the bar's place";
        }
    }
}

TEST(Geometry, FaxPageWithDoubledRowsScrollsOverItsDecodedHeight) {
    // 1728 x 1100 stored at 200 x 100 dpi: decoded with every row doubled, 2200 rows.
    auto v = ViewOf({1728, 1100, 200, 200, 100}, 1, 5);
    EXPECT_EQ(v->wRedHigh, 734);
    EXPECT_TRUE(v->bVBarShown);
    auto plain = ViewOf({1728, 1100, 200, 204, 98}, 1, 5);
    EXPECT_EQ(plain->wRedHigh, 367) << "204 x 98 dpi is not an exact double";
}

TEST(Geometry, RegionOfAShrunkWindowTakesInTheLastColumnAndRow) {
    // 1700 x 2200 at factor 8: 213 x 275 reduced pixels, all in the window; the region ends past the
    // page, where the display takes the last, partial blocks in.
    auto v = ViewOf({1700, 2200, 200, 200, 200}, 1, 7);
    SetRegion(v.get());
    EXPECT_EQ(v->iRegRight, 213 * 8);
    EXPECT_EQ(v->iRegBottom, 275 * 8);
    // A page narrower than one block: 2 x 30 pixels at factor 3 is one reduced column.
    auto tiny = ViewOf({2, 30, 200, 200, 200}, 1, 5);
    SetRegion(tiny.get());
    EXPECT_EQ(tiny->iRightCol, 1);
    EXPECT_EQ(tiny->iRegRight, 3);
    EXPECT_EQ(tiny->iRegBottom, 30);
}

TEST(Geometry, RegionFollowsTheScrollPositionAndKeepsItsPlaceOnANewFactor) {
    auto v = ViewOf({5100, 6600, 600, 600, 600}, 4, 5);
    v->iLeftCol = 100;
    v->iRightCol = 723;
    v->iTopRow = 50;
    v->iBottomRow = 448;
    SetRegion(v.get());
    EXPECT_EQ(v->iRegLeft, 800);
    EXPECT_EQ(v->iRegTop, 400);
    EXPECT_EQ(v->iRegRight, 723 * 8);
    EXPECT_EQ(v->iRegBottom, 448 * 8);
    // At level 4 (factor 6) the page point at the window's top left corner stays there.
    v->wZoomLevel = 4;
    SetWindowRect(v.get());
    ComputeGeometry(v.get());
    EXPECT_EQ(v->iLeftCol, 133);
    EXPECT_EQ(v->iTopRow, 66);
    EXPECT_EQ(v->iRightCol, 133 + 623);
    EXPECT_EQ(v->iBottomRow, 66 + 398);
    // At level 6 (factor 16) the whole page fits: the view goes back to its top left corner.
    v->wZoomLevel = 6;
    SetWindowRect(v.get());
    ComputeGeometry(v.get());
    EXPECT_EQ(v->iLeftCol, 0);
    EXPECT_EQ(v->iTopRow, 0);
}

TEST(Geometry, ZoomIsRefusedAtTheLimitsOfEachRow) {
    const std::pair<std::uint16_t, std::uint16_t> smallest[] = {{0, 5}, {1, 3}, {2, 2}, {3, 2}, {4, 1}};
    for (auto [row, level] : smallest) {
        auto v = ViewOf({1700, 2200, 200, 200, 200}, row, level);
        EXPECT_EQ(ZoomIn(v.get()), 0) << "row " << row;
        EXPECT_EQ(v->wZoomLevel, level);
        EXPECT_NE(ZoomFactor(row, level), 0);
    }
    auto v = ViewOf({1700, 2200, 200, 200, 200}, 1, 7);
    EXPECT_EQ(ZoomOut(v.get()), 0);
    auto d = ViewOf({1700, 2200, 200, 200, 200}, 1, 5);
    EXPECT_EQ(ZoomDefault(d.get()), 0);
}

TEST(Geometry, ScrollingStopsExactlyAtEachEdge) {
    auto v = ViewOf({5100, 6600, 600, 600, 600}, 4, 5);  // 638 x 825 reduced
    // Slider drawing is the screen library's; this test is about the positions.
    v->bHBarShown = 0;
    v->bVBarShown = 0;
    EXPECT_EQ(ScrollLeft(v.get(), 20), 0);
    EXPECT_EQ(ScrollUp(v.get(), 20), 0);
    EXPECT_EQ(ScrollRight(v.get(), 500), 1);
    EXPECT_EQ(v->iRightCol, 638) << "the last column (637) is the window's last";
    EXPECT_EQ(v->iLeftCol, 15);
    EXPECT_EQ(v->wHSliderOff, 574);
    EXPECT_EQ(ScrollRight(v.get(), 1), 0);
    EXPECT_EQ(ScrollDown(v.get(), 1000), 1);
    EXPECT_EQ(v->iBottomRow, 825);
    EXPECT_EQ(v->wVSliderOff, v->wVSliderTravel);
    EXPECT_EQ(ScrollDown(v.get(), 1), 0);
    EXPECT_EQ(ScrollUp(v.get(), 200), 1);
    EXPECT_EQ(v->iBottomRow, 625);
    EXPECT_EQ(v->wVSliderOff, static_cast<std::uint16_t>(227.0 / 825 * v->wVSliderTravel));
    EXPECT_EQ(ScrollLeft(v.get(), 500), 1);
    EXPECT_EQ(v->iLeftCol, 0);
    EXPECT_EQ(v->wHSliderOff, 0);
}

TEST(Geometry, StepTablesGiveTheStepsOfTheLevel) {
    auto v = ViewOf({1700, 2200, 200, 200, 200}, 1, 5);
    EXPECT_EQ(SmallHStep(v.get()), 11);
    EXPECT_EQ(SmallVStep(v.get()), 11);
    EXPECT_EQ(LargeHStep(v.get()), 25);
    EXPECT_EQ(LargeVStep(v.get()), 100);
    auto w = ViewOf({5100, 6600, 600, 600, 600}, 4, 1);
    EXPECT_EQ(LargeVStep(w.get()), 550);
    EXPECT_EQ(SmallHStep(w.get()), 85);
}

}  // namespace

namespace {

// The scroll bars and sliders are screens and icons of the screen library, placed in text cells.
class BarCommands : public ::testing::Test {
  protected:
    void SetUp() override { fake_hs::Reset(); }
};

TEST_F(BarCommands, SlidersAreMergedAtTheCellsOfTheirOffsets) {
    auto v = ViewOf({5100, 6600, 600, 600, 600}, 4, 5);
    DrawSliders(v.get());
    EXPECT_EQ(fake_hs::CommandsStartingWith("MERGE,HSLIDE.ICO"),
              std::vector<std::string>{"MERGE,HSLIDE.ICO,29,3"});
    EXPECT_EQ(fake_hs::CommandsStartingWith("MERGE,VSLIDE.ICO"),
              std::vector<std::string>{"MERGE,VSLIDE.ICO,5,79"});
    fake_hs::Reset();
    // One large step right (350 columns, cut at the last one) and 100 rows down.
    ASSERT_EQ(ScrollRight(v.get(), 350), 1);
    ASSERT_EQ(ScrollDown(v.get(), 100), 1);
    DrawSliders(v.get());
    // Each scroll first erases its slider where it was.
    EXPECT_EQ(fake_hs::CommandsStartingWith("MERGE,HCLEAR.ICO"),
              std::vector<std::string>{"MERGE,HCLEAR.ICO,29,3"});
    EXPECT_EQ(fake_hs::CommandsStartingWith("MERGE,VCLEAR.ICO"),
              std::vector<std::string>{"MERGE,VCLEAR.ICO,5,79"});
    // Horizontal: at the right edge, offset 574, p = 590: column 590 / 8 + 1 + 1.
    EXPECT_EQ(fake_hs::CommandsStartingWith("MERGE,HSLIDE.ICO"),
              std::vector<std::string>{"MERGE,HSLIDE.ICO,29,75"});
    // Vertical: 100 / 825 x 352 = 42, p = 106: row 106 / 16 + 1 + 1.
    EXPECT_EQ(fake_hs::CommandsStartingWith("MERGE,VSLIDE.ICO"),
              std::vector<std::string>{"MERGE,VSLIDE.ICO,8,79"});
}

TEST_F(BarCommands, BarsAreMergedAsFieldsOfTheMainScreen) {
    auto both = ViewOf({5100, 6600, 600, 600, 600}, 4, 5);
    DrawVScrollBar(both.get());
    DrawHScrollBar(both.get());
    auto vertical = ViewOf({1700, 2200, 200, 200, 200}, 1, 5);
    DrawVScrollBar(vertical.get());
    const std::vector<std::string> expected = {"MERGE,VSCRBAR2.AID,4,79/RC/FIELD",
                                               "MERGE,HSCR_BAR.AID,4,0/RC/FIELD",
                                               "MERGE,VSCRBAR1.AID,4,76/RC/FIELD"};
    EXPECT_EQ(fake_hs::CommandsStartingWith("MERGE,"), expected);
}

TEST_F(BarCommands, ClickBelowTheSliderAtTheBottomMovesUpOneLargeStep) {
    auto v = ViewOf({1700, 2200, 200, 200, 200}, 1, 5);  // 734 rows, 414 shown, large step 100
    v->bVBarShown = 1;
    ASSERT_EQ(ScrollDown(v.get(), 1000), 1);
    ASSERT_EQ(v->iBottomRow, 734);
    fake_hs::reply = [](const std::string& command) {
        return command == "MOUSE,COORD,TEST" ? fake_hs::Value('A', "28,77") : fake_hs::Value('A', "");
    };
    EXPECT_EQ(VBarClick(v.get()), 1);
    EXPECT_EQ(v->iBottomRow, 634);
    EXPECT_EQ(v->iTopRow, 220);
}

TEST_F(BarCommands, ClickInTheHorizontalTrackMovesTowardsIt) {
    auto v = ViewOf({5100, 6600, 600, 600, 600}, 4, 3);  // factor 3: 1700 columns, large step 350
    fake_hs::reply = [](const std::string& command) {
        return command == "MOUSE,COORD,TEST" ? fake_hs::Value('A', "29,60") : fake_hs::Value('A', "");
    };
    EXPECT_EQ(HBarClick(v.get()), 1);
    EXPECT_EQ(v->iLeftCol, 350);
    fake_hs::reply = [](const std::string& command) {
        return command == "MOUSE,COORD,TEST" ? fake_hs::Value('A', "29,3") : fake_hs::Value('A', "");
    };
    EXPECT_EQ(HBarClick(v.get()), 1);
    EXPECT_EQ(v->iLeftCol, 0);
}

TEST_F(BarCommands, ZoomClearsTheImageAreaErasesTheSlidersAndShowsTheMainScreenAgain) {
    auto v = ViewOf({1700, 2200, 200, 200, 200}, 1, 5);
    ASSERT_EQ(ZoomIn(v.get()), 1);
    EXPECT_EQ(v->wZoomLevel, 4);
    EXPECT_EQ(ViewFactor(v.get()), 2);
    EXPECT_TRUE(v->bHBarShown) << "850 columns do not fit";
    EXPECT_EQ(v->wVSliderTravel, 352);
    EXPECT_EQ(fake_hs::CommandsStartingWith("MERGE,VCLEAR.ICO").size(), 1u);
    EXPECT_EQ(fake_hs::CommandsStartingWith("USE,MAIN.AID").size(), 1u);
    EXPECT_EQ(fake_hs::CommandsStartingWith("MERGE,HSCR_BAR.AID").size(), 1u);
}

}  // namespace

namespace {

// The first screen column of a label on the title strip: the label's cells are drawn in ink or
// paper, the screen around them keeps its colour.
int FirstDrawnColumn(int y) {
    auto frame = std::make_unique<vga::Frame>();
    vga::ReadFrame(*frame);
    for (int x = 0; x < vga::kWidth; ++x) {
        const std::uint8_t c = (*frame)[static_cast<std::size_t>(y) * vga::kWidth + x];
        if (c == 0 || c == 7) {
            return x;
        }
    }
    return -1;
}

TEST(PageNumber, LabelMovesLeftForTwoAndThreeDigitPages) {
    const std::pair<std::uint16_t, int> cases[] = {{7, 254}, {42, 246}, {120, 238}};
    for (auto [page, x] : cases) {
        vga::SetMode(vga::kModeGraphics);
        KDXDISP_FillRect(0, 20, 640, 20, 3);
        ShowPageNumber(page, 120);
        EXPECT_EQ(FirstDrawnColumn(27), x) << "page " << page;
        EXPECT_EQ(FirstDrawnColumn(26), -1) << "nine rows from y 27";
        EXPECT_EQ(FirstDrawnColumn(36), -1) << "nine rows from y 27";
    }
}

}  // namespace

namespace {

// The view's menu commands, run as the menu loop runs them while a document is shown.
class ViewCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_hs::Reset();
        view_ = ViewOf({1700, 2200, 200, 200, 200}, 1, 5);
        view_->docInfo.wPageCount = 3;
        view_->cNoteMode = 16;
        g_lpView = view_.get();
        g_lpCommands = g_aCommandTable;
        g_bViewActive = 1;
        g_bRedraw = 0;
        g_cNoteStyle = 16;
        for (int i = 0; i < kCommandCount; ++i) {
            saved_[i] = g_aCommandTable[i].cState;
        }
        KDXDISP_SetLastFlags(0);
    }
    void TearDown() override {
        for (int i = 0; i < kCommandCount; ++i) {
            g_aCommandTable[i].cState = saved_[i];
        }
        g_lpView = nullptr;
        g_bViewActive = 0;
        g_lpViewKey = " ";
    }
    std::unique_ptr<tagKdxView> view_;
    char saved_[kCommandCount]{};
};

TEST_F(ViewCommands, HidingNotesOnAPageWithoutNotesChangesTheMenuButDoesNotRedraw) {
    view_->pageInfo.wNoteCount = 0;
    CmdHideNotes();
    EXPECT_STREQ(g_lpViewKey, " ");
    EXPECT_EQ(view_->cNoteMode, 0);
    EXPECT_EQ(KDXDISP_GetLastFlags(), 0x40) << "the next render decodes again, without notes";
    EXPECT_EQ(g_aCommandTable[kCmdShowNotes].cState, '+');
    EXPECT_EQ(g_aCommandTable[kCmdHideNotes].cState, '-');
    EXPECT_EQ(g_aCommandTable[kCmdNotesCollapsed].cState, '-');
    EXPECT_EQ(g_aCommandTable[kCmdNotesFull].cState, '-');
    EXPECT_EQ(fake_hs::CommandsStartingWith("HSMENU,SELECT,").size(), 4u) << "the note group is sent";
}

TEST_F(ViewCommands, NoteCommandsOnAPageWithNotesHandTheRedrawKey) {
    view_->pageInfo.wNoteCount = 2;
    CmdHideNotes();
    EXPECT_STREQ(g_lpViewKey, "***");
    EXPECT_EQ(g_bRedraw, 1);
    g_bRedraw = 0;
    g_iCommand = kCmdNotesCollapsed;
    CmdNoteStyle();
    EXPECT_EQ(view_->cNoteMode, 32) << "choosing a style shows the notes in it";
    EXPECT_EQ(g_cNoteStyle, 32);
    EXPECT_EQ(g_aCommandTable[kCmdNotesCollapsed].cState, '-');
    EXPECT_EQ(g_aCommandTable[kCmdNotesFull].cState, '+');
    g_lpViewKey = " ";
    CmdNoteStyle();
    EXPECT_STREQ(g_lpViewKey, " ") << "the style in use again changes nothing";
    g_iCommand = kCmdShowNotes;
    g_aCommandTable[kCmdShowNotes].cState = '-';
    CmdShowNotes();
    EXPECT_STREQ(g_lpViewKey, " ") << "Show Notes greyed: nothing to do";
}

TEST_F(ViewCommands, ViewKeysOfTheMenuAreHandedToTheWindow) {
    const std::pair<std::int16_t, const char*> keys[] = {
        {6, "CCC"}, {7, "+++"}, {8, "---"}, {9, "CPU"}, {10, "CPD"}};
    for (auto [command, key] : keys) {
        g_iCommand = command;
        g_szMenuItem[0] = 'X';
        CmdViewKey();
        EXPECT_STREQ(g_lpViewKey, key);
        EXPECT_EQ(g_szMenuItem[0], '\0');
    }
    g_bViewActive = 0;
    g_lpViewKey = " ";
    g_iCommand = 7;
    CmdViewKey();
    EXPECT_STREQ(g_lpViewKey, " ") << "no view, no key";
}

TEST_F(ViewCommands, ViewItemsAreGreyedAtTheLimits) {
    view_->docInfo.wPageCount = 1;
    view_->wCurPage = 0;
    SetViewItemStates(view_.get());
    const std::vector<std::string> expected = {"HSMENU,SELECT,-,VA", "HSMENU,SELECT,+,VI",
                                               "HSMENU,SELECT,+,VO", "HSMENU,SELECT,-,VP",
                                               "HSMENU,SELECT,-,VT", "HSMENU,SELECT,-,VG"};
    EXPECT_EQ(fake_hs::CommandsStartingWith("HSMENU,SELECT,"), expected);
    fake_hs::Reset();
    view_->docInfo.wPageCount = 5;
    view_->wCurPage = 2;
    view_->wZoomLevel = 3;  // factor 1
    SetViewItemStates(view_.get());
    const std::vector<std::string> zoomed = {"HSMENU,SELECT,+,VA", "HSMENU,SELECT,-,VI",
                                             "HSMENU,SELECT,+,VO", "HSMENU,SELECT,+,VP",
                                             "HSMENU,SELECT,+,VT", "HSMENU,SELECT,+,VG"};
    EXPECT_EQ(fake_hs::CommandsStartingWith("HSMENU,SELECT,"), zoomed);
}

}  // namespace
