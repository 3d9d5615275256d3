// The page walk on a page whose strips are already decoded in memory: what reaches the screen for
// each factor and region, the notes painted into the batches, failures, and the in-use marks.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/status/kdxsts.h"

namespace {

// Strip s holds the page rows s * 16 to s * 16 + 15. The first row's number shares the slot's flag
// word with KDXMEM_STRIP_INMEM, and as a multiple of 16 it leaves the four lowest bits of that
// word clear.
constexpr std::uint16_t kRowsPerStrip = 16;

// A prepared page of W x H pixels whose every strip is decoded, with page bits chosen by the test.
class MemoryPage {
  public:
    // Builds the descriptor by hand instead of loading a page. The slots point into bits_ and the
    // descriptor points into slots_, so neither vector may be resized after this. A copy of the
    // object would still point into the vectors of the original, which is why the tests pass it by
    // reference.
    MemoryPage(int width, int height) : width_(width), height_(height) {
        KDXPAGE_Init(&page_);
        page_.c.wPrivilege = 0xFFFF;
        page_.c.IsCompressInMem = 1;
        page_.c.wPixWide_use = page_.c.wPixWide_orig = static_cast<std::uint16_t>(width);
        page_.c.wPixHigh_use = page_.c.wPixHigh_orig = static_cast<std::uint16_t>(height);
        page_.wPixWide = page_.c.wPixWide_use;
        page_.wPixHigh = page_.c.wPixHigh_use;
        // Rows are padded to whole groups of 32 pixels: width 65 gives 96 / 32 * 4 = 12 bytes,
        // width 35 gives 8 bytes, which is room for 64 pixels.
        page_.wByteWidePg = static_cast<std::uint16_t>((width + 31) / 32 * 4);
        page_.wRowPerStrip = kRowsPerStrip;
        // Rounded up, so that a last strip with fewer rows still gets a slot: 520 rows need 535 /
        // 16 = 33 strips.
        page_.wStripSlots = static_cast<std::uint16_t>((height + kRowsPerStrip - 1) / kRowsPerStrip);
        slots_.resize(page_.wStripSlots);
        bits_.resize(page_.wStripSlots);
        for (std::size_t s = 0; s < slots_.size(); ++s) {
            // The last strip also gets the full 16 rows, whatever the page height. All bits start
            // at 0, so a new page is white.
            bits_[s].assign(std::size_t{page_.wByteWidePg} * kRowsPerStrip + 8, 0);
            slots_[s].wFlags = static_cast<std::uint16_t>(KDXMEM_STRIP_INMEM | (s * kRowsPerStrip));
            slots_[s].lpBits = bits_[s].data();
        }
        page_.lpStrip = slots_.data();
        page_.wStripCount = page_.wStripSlots;
    }
    // The strip and note tables belong to the vectors of this object, so the descriptor lets go of
    // them here. It is declared before the vectors and therefore is destroyed after them.
    ~MemoryPage() {
        page_.lpStrip = nullptr;
        page_.lpNoteInfo = nullptr;
    }

    // Bit 7 is the leftmost pixel of a byte: x = 100 is byte 12, mask 0x80 >> 4 = 0x08. There is
    // no check against the page width, so a test can also set the padding bits at the end of a
    // row.
    void Set(int x, int y, bool black) {
        std::uint8_t& b =
            bits_[y / kRowsPerStrip][std::size_t(y % kRowsPerStrip) * page_.wByteWidePg + x / 8];
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
        b = black ? (b | bit) : (b & ~bit);
    }
    bool Get(int x, int y) const {
        return (bits_[y / kRowsPerStrip][std::size_t(y % kRowsPerStrip) * page_.wByteWidePg + x / 8] >>
                (7 - x % 8)) &
               1;
    }
    // Areas of every density, so that each factor meets every gray level.
    void FillScan(unsigned seed) {
        // A fixed seed gives the same page on every run, so a failure can be repeated. One number
        // is drawn for each pixel whatever its density.
        std::mt19937 rng(seed);
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                // The areas are 37 by 23 pixels, sizes that share no divisor with the factors in
                // use, so blocks also fall across the border of two densities.
                const int density = ((x / 37) + (y / 23)) % 5;  // 0 % to 100 % black
                // rng() % 4 is 0 to 3, so density 0 gives no black pixel, density 2 about half of
                // them and density 4 black only.
                Set(x, y, static_cast<int>(rng() % 4) < density);
            }
        }
    }
    // Takes the rectangle in page pixels, not output pixels. May be called more than once for a
    // page.
    void AddAreaNote(int x, int y, int w, int h) {
        notes_.push_back(
            {KDXNOTE_AREA, std::uint16_t(x), std::uint16_t(y), std::uint16_t(w), std::uint16_t(h), nullptr});
        // push_back may move the table, so its address is taken again after each note.
        page_.lpNoteInfo = notes_.data();
        page_.c.wNoteCount = static_cast<std::uint16_t>(notes_.size());
        page_.wFlags |= KDXPD_HAS_AREANOTE;
    }

    tagKdxPageDescriptor* page() { return &page_; }
    std::vector<tagStripTable>& slots() { return slots_; }
    int width() const { return width_; }
    int height() const { return height_; }

  private:
    int width_, height_;
    tagKdxPageDescriptor page_{};
    std::vector<tagStripTable> slots_;
    std::vector<std::vector<std::uint8_t>> bits_;
    std::vector<tagNoteHeaderTable> notes_;
};

// Reports of the run, taken as text instead of dialogs.
std::vector<KDXSTATUS> g_reports;
// Keeps the status code alone. Tests compare the whole list, so a second report for the same
// failure would show as well.
void TakeReport(KDXSTATUS code, const char*, void*) {
    g_reports.push_back(code);
}

// Indexed by gray level, from white at level 0 through light gray and dark gray to black at level
// 3. It fits runs with four levels only.
const std::uint8_t kLevelColour[4] = {15, 7, 8, 0};

// What the screen must show for the block at (bx, by) of factor f whose page columns start at x0.
std::uint8_t ExpectedColour(const MemoryPage& p, int f, int x0, int y0, int bx, int by) {
    // Counts the black pixels of the f x f block one by one, independently of the batch code. With
    // f = 4, x0 = 8 and bx = 2 these are the page columns 16 to 19. The block must lie inside the
    // strip buffers, as nothing is clipped here.
    int count = 0;
    for (int y = y0 + by * f; y < y0 + (by + 1) * f; ++y) {
        for (int x = x0 + bx * f; x < x0 + (bx + 1) * f; ++x) {
            count += p.Get(x, y);
        }
    }
    // The step from count to level uses the display module's own functions, so this checks which
    // pixels a block covers and where it lands. The levels themselves are pinned by the tests that
    // name fixed colours.
    const std::uint16_t level =
        KDXDISP_CountToLevel(4, static_cast<std::uint16_t>(f), static_cast<std::uint16_t>(count),
                             KDXDISP_FactorWeight(static_cast<std::uint16_t>(f)));
    return kLevelColour[level];
}

// Each test draws with Show, copies the screen with Grab and then reads pixels with At. Without a
// new Grab, At still returns the picture of the previous one.
class ShowRegion : public ::testing::Test {
  protected:
    void SetUp() override {
        vga::SetMode(vga::kModeGraphics);
        frame_ = std::make_unique<vga::Frame>();
        KDXPAGE_BuildTints();
        // A marker that no test passes as flags: finding it afterwards means that the run did not
        // record its own flags.
        KDXDISP_SetLastFlags(0x1234);
        g_reports.clear();
        KDXSTS_SetTextHook(TakeReport, nullptr);
    }
    // The hook outlives the fixture, so it is taken out again before the next test.
    void TearDown() override { KDXSTS_SetTextHook(nullptr, nullptr); }
    std::uint8_t At(int x, int y) const { return (*frame_)[static_cast<std::size_t>(y) * vga::kWidth + x]; }
    void Grab() { vga::ReadFrame(*frame_); }
    void ExpectNoSlotInUse(MemoryPage& p) {
        for (const tagStripTable& s : p.slots()) {
            EXPECT_EQ(s.wFlags & KDXMEM_STRIP_INUSE, 0) << "a strip slot left marked in use";
        }
    }
    // Draws to the screen (mode 0) with four gray levels. ox and oy are screen pixels; l, t, r and
    // b are page pixels with r and b exclusive. The signed region values let a test start left of
    // or above the page.
    std::int16_t Show(MemoryPage& p, int f, int ox, int oy, int l, int t, int r, int b,
                      std::uint16_t flags = 0) {
        return KDXDISP_ShowRegion(&doc_, p.page(), 0, static_cast<std::uint16_t>(f),
                                  static_cast<std::uint16_t>(ox), static_cast<std::uint16_t>(oy),
                                  static_cast<std::int16_t>(l), static_cast<std::int16_t>(t),
                                  static_cast<std::int16_t>(r), static_cast<std::int16_t>(b), flags, 4);
    }

    tagKdxDocument doc_{};
    std::unique_ptr<vga::Frame> frame_;
};

TEST_F(ShowRegion, EveryFactorDrawsTheGrayOfEachBlock) {
    MemoryPage p(700, 520);
    p.FillScan(5);
    for (int f : {1, 2, 3, 4, 6, 8, 16, 24, 32}) {
        SCOPED_TRACE(testing::Message() << "factor " << f);
        vga::SetMode(vga::kModeGraphics);
        const int r = std::min(p.width(), 600 * f);
        const int b = std::min(p.height(), 400 * f);
        ASSERT_EQ(Show(p, f, 16, 8, 0, 0, r, b), 1);
        Grab();
        // Division drops an incomplete last block: 700 columns at factor 3 give 233 output pixels,
        // and page column 699 is not shown.
        const int w = r / f;
        const int h = b / f;
        // Stops after three wrong blocks, since one shifted row would otherwise report thousands.
        int bad = 0;
        for (int by = 0; by < h && bad < 3; ++by) {
            for (int bx = 0; bx < w && bad < 3; ++bx) {
                const std::uint8_t want = ExpectedColour(p, f, 0, 0, bx, by);
                if (At(16 + bx, 8 + by) != want) {
                    ADD_FAILURE() << "block (" << bx << ", " << by << ") is " << int(At(16 + bx, 8 + by))
                                  << ", expected " << int(want);
                    ++bad;
                }
            }
        }
        // Nothing beyond the output size.
        EXPECT_EQ(At(16 + w, 8), 0);
        EXPECT_EQ(At(16, 8 + h), 0);
        ExpectNoSlotInUse(p);
        EXPECT_EQ(KDXDISP_GetLastFlags(), 0);
    }
}

TEST_F(ShowRegion, RegionStartsAtAColumnThatIsAMultipleOfTheFactorAndOfEight) {
    MemoryPage p(200, 64);
    p.FillScan(9);
    struct Case {
        int f, left, start;
    };
    // The start is the left edge rounded down to a common multiple of the factor and 8. For factor
    // 3 that is 24, so 30 becomes 24 and 50 becomes 48; for factor 4 it is 8, so 13 becomes 8.
    for (const Case& c : {Case{2, 6, 0}, Case{3, 30, 24}, Case{3, 50, 48}, Case{4, 13, 8}, Case{6, 30, 24}}) {
        SCOPED_TRACE(testing::Message() << "factor " << c.f << " left " << c.left);
        vga::SetMode(vga::kModeGraphics);
        ASSERT_EQ(Show(p, c.f, 0, 0, c.left, 0, 200, 60), 1);
        Grab();
        // The width comes from the left edge asked for, not from the rounded one: left 30 at
        // factor 3 gives 170 / 3 = 56 pixels, taken from page columns 24 to 191.
        const int w = (200 - c.left) / c.f;
        for (int bx = 0; bx < w; ++bx) {
            ASSERT_EQ(At(bx, 0), ExpectedColour(p, c.f, c.start, 0, bx, 0)) << "output pixel " << bx;
        }
        EXPECT_EQ(At(w, 0), 0) << "the output is (right - left) div f wide";
    }
}

TEST_F(ShowRegion, RegionIsCutToThePage) {
    MemoryPage p(64, 48);  // white: what is drawn shows as colour 15 on the black screen
    // The region becomes 0, 0, 64, 48, which makes 32 x 24 output pixels. The checks look at the
    // last pixel drawn and at the first one past each edge.
    ASSERT_EQ(Show(p, 2, 0, 0, -10, -7, 400, 300), 1);
    Grab();
    EXPECT_EQ(At(0, 0), 15);
    EXPECT_EQ(At(31, 23), 15);
    EXPECT_EQ(At(32, 0), 0);
    EXPECT_EQ(At(0, 24), 0);
}

TEST_F(ShowRegion, FactorOneWithoutNotesWritesBlackAndWhiteRows) {
    MemoryPage p(90, 20);
    p.FillScan(4);
    ASSERT_EQ(Show(p, 1, 8, 0, 0, 0, 90, 20), 1);
    Grab();
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 90; ++x) {
            ASSERT_EQ(At(8 + x, y), p.Get(x, y) ? 0 : 15) << x << "," << y;
        }
    }
}

TEST_F(ShowRegion, FactorOneRowBelowTheScreenEndsTheRenderWithMinusOne) {
    MemoryPage p(32, 40);
    EXPECT_EQ(Show(p, 1, 0, 460, 0, 0, 32, 40), -1);
    Grab();
    EXPECT_EQ(At(0, 479), 15) << "rows already drawn stay";
    ExpectNoSlotInUse(p);
    EXPECT_EQ(KDXDISP_GetLastFlags(), 0x1234);
}

TEST_F(ShowRegion, ARegionStartingOnTheLastRowOfAStripTakesTheNextStrip) {
    MemoryPage p(16, 64);
    // Row 15 (last of strip 0) black, row 16 (first of strip 1) white, row 17 black.
    for (int x = 0; x < 16; ++x) {
        p.Set(x, 15, true);
        p.Set(x, 17, true);
    }
    ASSERT_EQ(Show(p, 1, 0, 0, 0, 15, 16, 18), 1);
    Grab();
    EXPECT_EQ(At(0, 0), 0);
    EXPECT_EQ(At(0, 1), 15);
    EXPECT_EQ(At(0, 2), 0);
}

// A factor and a region, in page pixels, that ShowRegion must refuse.
struct Failure {
    int f, l, t, r, b;
};

TEST_F(ShowRegion, FailuresReturnZeroKeepTheLastFlagsAndLeaveNoSlotInUse) {
    MemoryPage p(64, 64);
    p.FillScan(1);
    // Outside the page (step 5), factors 5 and 0 (step 1), a region 3 pixels wide at factor 4 (step 2).
    for (const Failure& c : {Failure{2, 100, 0, 120, 10}, Failure{5, 0, 0, 64, 64}, Failure{0, 0, 0, 64, 64},
                             Failure{4, 0, 0, 3, 64}}) {
        g_reports.clear();
        // The flags 0x10 are passed so that a failing run which recorded them would replace the
        // marker 0x1234.
        EXPECT_EQ(Show(p, c.f, 0, 0, c.l, c.t, c.r, c.b, 0x10), 0) << "factor " << c.f;
        EXPECT_EQ(g_reports, std::vector<KDXSTATUS>{0x04218162}) << "one report, factor " << c.f;
        ExpectNoSlotInUse(p);
        EXPECT_EQ(KDXDISP_GetLastFlags(), 0x1234);
    }
}

TEST_F(ShowRegion, AreaNotesArePaintedIntoEveryBatchAtTheirPlace) {
    // 120 output rows at factor 2: batches of 40, 40 and 40 rows; the note crosses two batch edges.
    MemoryPage p(160, 240);
    p.AddAreaNote(20, 60, 50, 120);  // output columns 10..34, rows 30..89
    for (int y = 0; y < 240; ++y) {
        p.Set(100, y, true);  // a black column outside the note
    }
    ASSERT_EQ(Show(p, 2, 0, 0, 0, 0, 160, 240, 0x10), 1);
    Grab();
    for (int oy = 0; oy < 120; ++oy) {
        for (int ox = 0; ox < 80; ++ox) {
            const bool inNote = ox >= 10 && ox < 35 && oy >= 30 && oy < 90;
            // Column 50 is page columns 100 and 101, of which one is black: 2 of 4 pixels, dark
            // gray 8. White pixels inside the note turn to 14, those outside stay 15.
            const std::uint8_t want = ox == 50 ? 8 : (inNote ? 14 : 15);
            ASSERT_EQ(At(ox, oy), want) << "output pixel " << ox << "," << oy;
        }
    }
    EXPECT_EQ(KDXDISP_GetLastFlags(), 0x10);
}

TEST_F(ShowRegion, FactorOneWithNotesGoesThroughTheBatches) {
    MemoryPage p(64, 50);
    p.AddAreaNote(8, 10, 16, 30);
    for (int x = 0; x < 64; ++x) {
        p.Set(x, 20, true);
    }
    // A plain black and white row could not show the tint, so here even factor 1 has to yield
    // colour 14. The note covers columns 8 to 23 and rows 10 to 39, and the black row 20 runs
    // through it.
    ASSERT_EQ(Show(p, 1, 0, 0, 0, 0, 64, 50, 0x20), 1);
    Grab();
    EXPECT_EQ(At(8, 10), 14) << "white inside the note is tinted";
    EXPECT_EQ(At(8, 20), 0) << "black stays black";
    EXPECT_EQ(At(30, 10), 15);
    EXPECT_EQ(At(8, 45), 15);
}

TEST_F(ShowRegion, PrinterModeHandsRowsToThePrinterWriter) {
    MemoryPage p(40, 20);
    p.FillScan(3);
    // The row writer is a lambda without captures, so what it collects goes into statics. They
    // keep their contents after the test and are cleared before use.
    static std::vector<std::vector<std::uint8_t>> rows;
    static std::vector<int> numbers;
    rows.clear();
    numbers.clear();
    KDXDISP_SetPrinterRowWriter([](std::uint16_t mode, std::uint16_t row, std::uint16_t width,
                                   std::uint16_t first, std::uint16_t end,
                                   std::uint8_t* bits) -> std::int16_t {
        EXPECT_EQ(mode, 0x300);
        EXPECT_EQ(width, 40);
        // The origin row 5 is the first row, and with 20 rows the end is 25, exclusive.
        EXPECT_EQ(first, 5);
        EXPECT_EQ(end, 25);
        numbers.push_back(row);
        // Copies the 5 bytes that hold 40 pixels, so the check does not depend on the buffer after
        // the call returns.
        rows.emplace_back(bits, bits + 5);
        // Rows are numbered from 5, so row 14 is the tenth. A result other than 1 ends the walk,
        // and ShowRegion hands that value, here 7, to its caller.
        return row == 14 ? 7 : 1;  // the tenth row stops the walk
    });
    EXPECT_EQ(KDXDISP_ShowRegion(&doc_, p.page(), 0x0300, 1, 0, 5, 0, 0, 40, 20, 0, 4), 7);
    // The writer is global state: left in place, it would also serve later tests, among them the
    // one that needs printer mode without a writer.
    KDXDISP_SetPrinterRowWriter(nullptr);
    ASSERT_EQ(numbers.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(numbers[i], 5 + i);
        for (int x = 0; x < 40; ++x) {
            EXPECT_EQ((rows[i][x / 8] >> (7 - x % 8)) & 1, p.Get(x, i) ? 1 : 0);
        }
    }
    ExpectNoSlotInUse(p);
}

}  // namespace

namespace {

class ShowRegionMore : public ShowRegion {};

TEST_F(ShowRegionMore, PrinterModePaintsAreaNotesIntoTheStripsAsDots) {
    MemoryPage p(32, 16);
    // The note fills exactly byte 1 of a row, so that byte shows the dots alone and byte 0 shows
    // that nothing spills to the left.
    p.AddAreaNote(8, 4, 8, 8);  // columns 8..15, rows 4..11
    static std::vector<std::vector<std::uint8_t>> rows;
    rows.clear();
    KDXDISP_SetPrinterRowWriter([](std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                                   std::uint8_t* bits) -> std::int16_t {
        rows.emplace_back(bits, bits + 4);
        return 1;
    });
    EXPECT_EQ(KDXDISP_ShowRegion(&doc_, p.page(), 0x0100, 1, 0, 0, 0, 0, 32, 16, 0x10, 4), 1);
    KDXDISP_SetPrinterRowWriter(nullptr);
    ASSERT_EQ(rows.size(), 16u);
    for (int y = 0; y < 16; ++y) {
        // One bit a pixel leaves no room for a tint, so the note becomes staggered dots: column 8
        // on rows 4 and 8, column 12 on rows 6 and 10, and nothing on the odd rows.
        const std::uint8_t want = (y >= 4 && y < 12) ? (y % 4 == 0 ? 0x80 : (y % 4 == 2 ? 0x08 : 0)) : 0;
        EXPECT_EQ(rows[y][1], want) << "row " << y;
        EXPECT_EQ(rows[y][0], 0) << "row " << y;
    }
    EXPECT_EQ(KDXDISP_GetLastFlags(), 0x10);
}

TEST_F(ShowRegionMore, PrinterModeWithoutARowWriterFailsAtTheFirstRow) {
    MemoryPage p(32, 16);
    // Relies on the printer tests having set the writer back to null. The result is 0, and the
    // strip in work at that moment must be released too.
    EXPECT_EQ(KDXDISP_ShowRegion(&doc_, p.page(), 0x0200, 1, 0, 0, 0, 0, 32, 16, 0, 4), 0);
    ExpectNoSlotInUse(p);
}

TEST_F(ShowRegionMore, TwoLevelsAreBlackAndWhiteAndSixteenLevelsHaveNoColours) {
    MemoryPage p(64, 64);
    p.FillScan(8);
    ASSERT_EQ(KDXDISP_ShowRegion(&doc_, p.page(), 0, 4, 0, 0, 0, 0, 64, 64, 0, 2), 1);
    Grab();
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            const std::uint8_t c = At(x, y);
            ASSERT_TRUE(c == 0 || c == 15) << x << "," << y;
        }
    }
    g_reports.clear();
    // Sixteen levels are refused like a bad factor, with result 0 and the same single report.
    EXPECT_EQ(KDXDISP_ShowRegion(&doc_, p.page(), 0, 4, 0, 0, 0, 0, 64, 64, 0, 16), 0);
    EXPECT_EQ(g_reports, std::vector<KDXSTATUS>{0x04218162});
    ExpectNoSlotInUse(p);
}

}  // namespace

namespace {

TEST_F(ShowRegionMore, RegionPastThePageEdgeEndsWithThePartialLastBlock) {
    // 65 x 49 at factor 2: 33 x 25 blocks when the region reaches past the page; the last column's
    // blocks hold one page column, the last row's one page row, the rest counting as white.
    MemoryPage p(65, 49);
    for (int y = 0; y < 49; ++y) {
        p.Set(64, y, true);  // the last column black
    }
    for (int x = 0; x < 65; ++x) {
        p.Set(x, 48, true);  // the last row black
    }
    // The region ends at 66 and 50, one pixel past the page, which makes 33 and 25 whole blocks.
    // Block column 32 covers page column 64 and the missing column 65.
    ASSERT_EQ(Show(p, 2, 0, 0, 0, 0, 66, 50), 1);
    Grab();
    EXPECT_EQ(At(32, 0), 8) << "2 of 4 black: dark gray";
    EXPECT_EQ(At(0, 24), 8);
    EXPECT_EQ(At(32, 24), 7) << "1 of 4 black: light gray";
    EXPECT_EQ(At(31, 23), 15);
    EXPECT_EQ(At(33, 0), 0) << "nothing past the last block";
    EXPECT_EQ(At(0, 25), 0);
    // Up to the page edge exactly, the partial blocks are left out.
    vga::SetMode(vga::kModeGraphics);
    // 65 / 2 = 32 and 49 / 2 = 24, so column 32 and row 24 of the output stay black.
    ASSERT_EQ(Show(p, 2, 0, 0, 0, 0, 65, 49), 1);
    Grab();
    EXPECT_EQ(At(32, 0), 0);
    EXPECT_EQ(At(0, 24), 0);
}

TEST_F(ShowRegionMore, BitsBeyondThePageInTheRowAreNotCounted) {
    // 35 pixels wide: the row bytes hold 64 pixels; set the padding bits black, as a careless writer
    // might, and the last block (columns 33 to 35 at factor 3) still counts only column 33 and 34.
    MemoryPage p(35, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 35; x < 64; ++x) {
            p.Set(x, y, true);
        }
    }
    // If the padding were counted, column 35 would add 3 black pixels of 9 to block 11, and 2 of 9
    // are already light gray.
    ASSERT_EQ(Show(p, 3, 0, 0, 0, 0, 36, 3), 1);
    Grab();
    EXPECT_EQ(At(11, 0), 15) << "the page's own pixels of the last block are white";
}

TEST_F(ShowRegionMore, PageSmallerThanOneBlockIsShown) {
    MemoryPage p(2, 2);
    p.Set(0, 0, true);
    p.Set(1, 1, true);
    // The region of 3 x 3 is one whole block although the page fills only 4 of its 9 pixels. Cut
    // to the page, it would be 2 / 3 = 0 blocks, which is the failing call below.
    ASSERT_EQ(Show(p, 3, 8, 8, 0, 0, 3, 3), 1);
    Grab();
    EXPECT_EQ(At(8, 8), 7) << "2 of 9 black at factor 3: light gray";
    EXPECT_EQ(At(9, 8), 0);
    g_reports.clear();
    EXPECT_EQ(Show(p, 3, 8, 8, 0, 0, 2, 2), 0) << "a region inside the page smaller than a block fails";
    EXPECT_EQ(g_reports, std::vector<KDXSTATUS>{0x04218162});
}

}  // namespace
