// The VGA writers on the stand-in adapter: what lands in display memory, what is kept, and that the
// adapter's registers are as they were afterwards.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"
#include "tests/support/machine_fixture.h"

namespace {

// A frame holds one colour a pixel at y * kW + x, while display memory holds 8 pixels a byte in
// each plane, kW / 8 = 80 bytes a line.
constexpr int kW = vga::kWidth;
constexpr int kH = vga::kHeight;

// The adapter reaches many registers through one pair of ports: the index goes to the first port,
// then the value to the next one. The index must be written first, as it decides where the value
// goes.
void OutIndexed(std::uint16_t port, std::uint8_t index, std::uint8_t value) {
    vga::OutPort(port, index);
    vga::OutPort(port + 1, value);
}

// Reading also has to select the register, so it changes the index register. For that reason the
// index is not among the values compared.
std::uint8_t InIndexed(std::uint16_t port, std::uint8_t index) {
    vga::OutPort(port, index);
    return vga::InPort(port + 1);
}

// The registers the writers may touch.
struct Registers {
    std::uint8_t mapMask, setReset, enable, mode, bitMask;
    bool operator==(const Registers&) const = default;
};

Registers ReadRegisters() {
    // The values are listed in the order of the fields: map mask, set/reset, its enable, mode, bit
    // mask. A change in the order of the struct has to be made here too.
    return {InIndexed(vga::kSequencerIndex, 2), InIndexed(vga::kGraphicsIndex, 0), InIndexed(vga::kGraphicsIndex, 1), InIndexed(vga::kGraphicsIndex, 5),
            InIndexed(vga::kGraphicsIndex, 8)};
}

// The tests draw with a writer, enter the same pixels into expected_ by plain arithmetic and
// compare the two frames. As the whole screen is compared, a pixel changed outside the intended
// area fails just like a wrong one inside it.
class Writers : public ::testing::Test {
  protected:
    void SetUp() override {
        vga::SetMode(vga::kModeGraphics);
        frame_ = std::make_unique<vga::Frame>();
        expected_ = std::make_unique<vga::Frame>();
        // A background in which every pixel differs from its neighbours, written plane by plane
        // without the writers under test.
        for (int y = 0; y < kH; ++y) {
            // The colours run from 1 to 14. Black 0 and white 15 do not occur, so any pixel that a
            // bit row draws differs from what was there.
            for (int x = 0; x < kW; ++x) {
                (*expected_)[y * kW + x] = static_cast<std::uint8_t>((x * 5 + y * 3) % 14 + 1);
            }
        }
        // With write mode 0, all mask bits set and set/reset off, a byte goes unchanged into the
        // planes that the map mask selects.
        OutIndexed(vga::kGraphicsIndex, 5, 0);
        OutIndexed(vga::kGraphicsIndex, 8, 0xFF);
        OutIndexed(vga::kGraphicsIndex, 1, 0);
        for (int p = 0; p < 4; ++p) {
            // One bit of the map mask is one plane, so each pass stores one bit of every pixel's
            // colour.
            OutIndexed(vga::kSequencerIndex, 2, static_cast<std::uint8_t>(1 << p));
            for (int offset = 0; offset < kW / 8 * kH; ++offset) {
                std::uint8_t byte = 0;
                for (int b = 0; b < 8; ++b) {
                    // The leftmost pixel is shifted furthest and ends in bit 7. Pixel (0, 0) has
                    // colour 1, which sets bit 7 of byte 0 in plane 0 only.
                    byte = static_cast<std::uint8_t>(byte << 1 | (((*expected_)[offset * 8 + b] >> p) & 1));
                }
                vga::WriteMemory(static_cast<std::uint32_t>(offset), byte);
            }
        }
        // Registers in a state of their own, so that a writer that does not put them back shows.
        OutIndexed(vga::kSequencerIndex, 2, 0x0F);
        // While its enable register is 0, the set/reset value 3 has no effect on what is written,
        // yet it differs from 0 and so shows a writer that leaves its own value behind.
        OutIndexed(vga::kGraphicsIndex, 0, 0x03);
        OutIndexed(vga::kGraphicsIndex, 1, 0x00);
        OutIndexed(vga::kGraphicsIndex, 5, 0x00);
        OutIndexed(vga::kGraphicsIndex, 8, 0xFF);
        before_ = ReadRegisters();
    }

    // Runs after every test of the fixture, so the registers are also checked after calls that
    // draw nothing or are refused.
    void TearDown() override { EXPECT_EQ(ReadRegisters(), before_) << "the writer put the registers back"; }

    void ExpectFrame(const char* what) {
        vga::ReadFrame(*frame_);
        int bad = 0;
        // Gives up after five wrong pixels, enough to see the pattern of an error without flooding
        // the log.
        for (int i = 0; i < kW * kH && bad < 5; ++i) {
            if ((*frame_)[i] != (*expected_)[i]) {
                ADD_FAILURE() << what << ": pixel (" << i % kW << ", " << i / kW << ") is "
                              << int((*frame_)[i]) << ", expected " << int((*expected_)[i]);
                ++bad;
            }
        }
    }

    // Changes only the expected picture, not the screen. The caller has to stop at the right edge:
    // x = 640 would land on the first pixel of the next line.
    void Expect(int x, int y, std::uint8_t c) { (*expected_)[y * kW + x] = c; }

    std::unique_ptr<vga::Frame> frame_;
    std::unique_ptr<vga::Frame> expected_;
    Registers before_{};
};

TEST_F(Writers, OnePixelLineAtColumn607IsBitZeroOfByte75) {
    // 607 is 75 * 8 + 7, the last pixel of its byte, so the mask is 0x80 >> 7 = 1 and the
    // neighbour at 608 already belongs to the next byte.
    KDXDISP_FillRect(607, 10, 1, 20, 12);
    for (int y = 10; y < 30; ++y) {
        Expect(607, y, 12);
    }
    ExpectFrame("line at 607");
}

TEST_F(Writers, FillRectCoversWholeAndPartialBytes) {
    struct Case {
        int x, y, w, h;
    };
    // In order: a whole byte and a half one, two pixels inside one byte, a full line, both ends
    // inside a byte, a cut at the right edge, and exactly one byte.
    const Case cases[] = {{8, 0, 12, 3},   {3, 40, 2, 2},     {0, 60, 640, 1},
                          {5, 70, 300, 4}, {630, 80, 100, 2}, {16, 90, 8, 1}};
    std::uint8_t colour = 1;
    for (const Case& c : cases) {
        KDXDISP_FillRect(static_cast<std::uint16_t>(c.x), static_cast<std::uint16_t>(c.y),
                         static_cast<std::uint16_t>(c.w), static_cast<std::uint16_t>(c.h), colour);
        for (int y = c.y; y < c.y + c.h; ++y) {
            // Columns from 640 on are dropped and do not continue on the next line: of the 100
            // asked for at x = 630, ten are drawn.
            for (int x = c.x; x < std::min(c.x + c.w, kW); ++x) {
                Expect(x, y, colour);
            }
        }
        colour = static_cast<std::uint8_t>(colour * 7 % 16);
    }
    ExpectFrame("rectangles");
}

TEST_F(Writers, FillRectOutsideTheScreenOrEmptyDrawsNothing) {
    // 640 is the first column off the screen; the other two calls have width 0 and height 0. The
    // expected frame stays the plain background.
    KDXDISP_FillRect(640, 0, 10, 10, 0);
    KDXDISP_FillRect(10, 10, 0, 10, 0);
    KDXDISP_FillRect(10, 10, 10, 0, 0);
    ExpectFrame("nothing");
}

std::vector<std::uint8_t> RandomBytes(std::size_t n, std::mt19937& rng) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Long white stretches between random bytes, as on a page.
        v[i] = (i / 6) % 2 == 0 ? 0 : static_cast<std::uint8_t>(rng());
    }
    return v;
}

TEST_F(Writers, BitRowDrawsSetBitsBlackAndClearBitsWhite) {
    std::mt19937 rng(3);
    struct Case {
        int x, y, w;
    };
    // The cases start and end on and off byte borders. The row at 600 is cut at the right edge,
    // where 40 of its 100 pixels remain.
    const Case cases[] = {{0, 0, 640},   {3, 5, 20}, {8, 6, 1},    {17, 7, 5},
                          {600, 8, 100}, {0, 9, 13}, {32, 10, 200}};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> bits = RandomBytes(90, rng);
        ASSERT_EQ(KDXDISP_WriteBitRow(static_cast<std::uint16_t>(c.x), static_cast<std::uint16_t>(c.y),
                                      static_cast<std::uint16_t>(c.w), bits.data()),
                  1);
        // The buffer's first bit belongs to column x AND NOT 7.
        const int base = c.x & ~7;
        for (int x = c.x; x < std::min(c.x + c.w, kW); ++x) {
            // For x = 17 the base is 16, so the pixel is bit 6 of the first byte. The bits before
            // it are lead-in, and their columns must keep the background.
            const int i = x - base;
            Expect(x, c.y, ((bits[i / 8] >> (7 - i % 8)) & 1) ? 0 : 15);
        }
    }
    ExpectFrame("bit rows");
}

TEST_F(Writers, BitRowRefusesRowsOffTheScreen) {
    const std::uint8_t bits[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(KDXDISP_WriteBitRow(0, 480, 8, bits), -1);
    EXPECT_EQ(KDXDISP_WriteBitRow(640, 0, 8, bits), -1);
    EXPECT_EQ(KDXDISP_WriteBitRow(0, 0, 0, bits), -1);
    EXPECT_EQ(KDXDISP_WriteBitRow(0, 479, 8, bits), 1);
    for (int x = 0; x < 8; ++x) {
        Expect(x, 479, 0);
    }
    ExpectFrame("refused rows");
}

// Packed 4-bit row of (w + 7) / 2 bytes.
std::vector<std::uint8_t> RandomGray(int w, std::mt19937& rng) {
    // The extra bytes make room for the pixels between the byte border and x. A width of 40 gives
    // 23 bytes or 46 pixels, and at x = 3 the row uses 3 + 40 of them.
    std::vector<std::uint8_t> v(static_cast<std::size_t>((w + 7) / 2));
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Nine white bytes alternate with nine random ones, so that both white runs and mixed
        // pixels occur in the longer rows.
        v[i] = (i / 9) % 2 == 0 ? 0xFF : static_cast<std::uint8_t>(rng());
    }
    return v;
}

// The even pixel sits in the high half of the byte: 0x3F is colour 3 followed by colour 15.
std::uint8_t Nibble(const std::vector<std::uint8_t>& row, int i) {
    return (i & 1) ? row[i / 2] & 0x0F : row[i / 2] >> 4;
}

TEST_F(Writers, GrayRowsDrawTheirPixelsAndKeepTheLeadIn) {
    std::mt19937 rng(11);
    struct Case {
        int x, y, w, rows;
    };
    const Case cases[] = {{0, 0, 640, 3},  {3, 10, 40, 2},   {8, 20, 1, 1}, {13, 30, 2, 1},
                          {0, 40, 567, 5}, {600, 50, 60, 1}, {5, 60, 9, 2}};
    for (const Case& c : cases) {
        // Rows follow one another without a gap, so this must equal the length that RandomGray
        // returns; otherwise every row after the first would be read shifted.
        const int stride = (c.w + 7) / 2;
        std::vector<std::uint8_t> pixels;
        for (int r = 0; r < c.rows; ++r) {
            std::vector<std::uint8_t> row = RandomGray(c.w, rng);
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
        KDXDISP_WriteGrayRows(static_cast<std::uint16_t>(c.x), static_cast<std::uint16_t>(c.y),
                              static_cast<std::uint16_t>(c.w), static_cast<std::uint16_t>(c.rows),
                              pixels.data());
        const int base = c.x & ~7;
        for (int r = 0; r < c.rows; ++r) {
            std::vector<std::uint8_t> row(pixels.begin() + r * stride, pixels.begin() + (r + 1) * stride);
            for (int x = c.x; x < std::min(c.x + c.w, kW); ++x) {
                // The row starts at the byte border, not at x. At x = 13 the base is 8, so the
                // first pixel drawn is number 5 of the row, and columns 8 to 12 keep their
                // background.
                Expect(x, c.y + r, Nibble(row, x - base));
            }
        }
    }
    ExpectFrame("gray rows");
}

TEST_F(Writers, GrayRowsAreCutAtLine480) {
    // A row 8 pixels wide takes (8 + 7) / 2 = 7 bytes, so the 40 rows need 280 of these 320 bytes.
    std::vector<std::uint8_t> pixels(40 * 8, 0x00);
    EXPECT_EQ(KDXDISP_WriteGrayRows(8, 480, 8, 1, pixels.data()), -1);
    KDXDISP_WriteGrayRows(8, 470, 8, 40, pixels.data());
    for (int y = 470; y < 480; ++y) {
        for (int x = 8; x < 16; ++x) {
            Expect(x, y, 0);
        }
    }
    ExpectFrame("rows 470 to 479 only");
}

TEST_F(Writers, AllWhiteGrayRowTakesOneWriteAScreenByte) {
    std::vector<std::uint8_t> white((640 + 7) / 2, 0xFF);
    const std::uint64_t before = vga::ChangeCount();
    KDXDISP_WriteGrayRows(0, 100, 640, 1, white.data());
    // 640 pixels are 80 screen bytes, and white sets all four planes alike, so one write a byte is
    // enough. Going plane by plane would take four times 80, or 320.
    EXPECT_EQ(vga::ChangeCount() - before, 80u) << "no byte converted plane by plane";
    for (int x = 0; x < kW; ++x) {
        Expect(x, 100, 15);
    }
    ExpectFrame("white row");
}

TEST_F(Writers, WhiteRunEndingInsideAByteGroupKeepsItsWhitePixels) {
    // 7 white bytes (14 pixels) then colours: the second screen byte starts with 6 white pixels.
    std::vector<std::uint8_t> row(12, 0x12);
    for (int i = 0; i < 7; ++i) {
        row[i] = 0xFF;
    }
    // Pixel 14 has colour 3 and pixel 15 is white again. The second screen byte thus mixes white
    // pixels before and after a coloured one, and it cannot be treated as part of the white run.
    row[7] = 0x3F;
    KDXDISP_WriteGrayRows(0, 200, 24, 1, row.data());
    for (int x = 0; x < 24; ++x) {
        Expect(x, 200, Nibble(row, x));
    }
    ExpectFrame("white run ending inside a group");
}

TEST(LabelWidth, FollowsTheCharacterMetrics) {
    // Widths differ by character: 1 takes 6 pixels, and the sum for "File:" lists F, i, l, e and
    // the colon in turn. An empty text has width 0.
    EXPECT_EQ(KDXDISP_LabelWidth("1"), 6);
    EXPECT_EQ(KDXDISP_LabelWidth("10 of 12"), 56);
    EXPECT_EQ(KDXDISP_LabelWidth("File:"), 8 + 6 + 7 + 8 + 6);
    EXPECT_EQ(KDXDISP_LabelWidth(""), 0);
}

TEST_F(Writers, LabelDrawsTheDigitFontInInkOnPaper) {
    // At x = 30 the six columns lie in two screen bytes, 30 and 31 in one and 32 to 35 in the
    // next. Ink is 0 and paper 7, and paper is drawn too, replacing the background.
    KDXDISP_DrawLabel(30, 27, 0, 7, "1");
    // The digit 1: rows 18 78 18 ... 18, six pixels wide.
    const std::uint8_t rows[9] = {0x18, 0x78, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};
    for (int r = 0; r < 9; ++r) {
        for (int k = 0; k < 6; ++k) {
            // Row byte 0x78 has ink in columns 1 to 4, 0x18 in columns 3 and 4. The last two bits
            // of the byte are not drawn.
            Expect(30 + k, 27 + r, ((rows[r] >> (7 - k)) & 1) ? 0 : 7);
        }
    }
    ExpectFrame("label 1");
}

TEST_F(Writers, LabelTakesOtherCharactersFromTheBiosFontAndDropsColumns) {
    KDXDISP_DrawLabel(77, 27, 0, 7, "il");
    const std::uint8_t* font = vga::Font8x14();
    int x = 77;
    for (unsigned char c : {'i', 'l'}) {
        const int advance = c == 'i' ? 6 : 7;
        for (int r = 0; r < 9; ++r) {
            // A glyph has 14 bytes, of which rows 2 to 10 are used. The shift drops its leftmost
            // column, so an i shows the glyph columns 1 to 6 and an l the columns 1 to 7.
            const std::uint8_t bits = static_cast<std::uint8_t>(font[c * 14 + r + 2] << 1);
            for (int k = 0; k < advance; ++k) {
                Expect(x + k, 27 + r, ((bits >> (7 - k)) & 1) ? 0 : 7);
            }
        }
        x += advance;
    }
    ExpectFrame("label il");
}

// One font for every character of a label: the BIOS letters are of the digits' weight, strokes two
// pixels wide. In a thin font most ink pixels stand alone in their row; here only a few do (the
// middles of the diagonals of N, M and W, the middle stem of m, which have no room for two).
TEST(LabelFont, LettersAndDigitsHaveStrokesOfOneWeight) {
    vga::SetMode(vga::kModeGraphics);
    const char* texts[] = {"File: FINE600.PGL", "10 of 12", "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                           "abcdefghijklmnopqrstuvwxyz", "0123456789 -_.:"};
    for (const char* text : texts) {
        // The band of paper covers the label before it and gives the pixels next to the label a
        // known colour, as the test below also looks one column to either side.
        KDXDISP_FillRect(0, 20, 640, 20, 7);
        KDXDISP_DrawLabel(8, 27, 0, 7, text);
        auto frame = std::make_unique<vga::Frame>();
        vga::ReadFrame(*frame);
        const int width = KDXDISP_LabelWidth(text);
        int inked = 0;
        int alone = 0;
        for (int y = 27; y < 27 + 9; ++y) {
            auto ink = [&](int x) { return (*frame)[static_cast<std::size_t>(y * 640 + x)] == 0; };
            for (int x = 8; x < 8 + width; ++x) {
                inked += ink(x) ? 1 : 0;
                alone += ink(x) && !ink(x - 1) && !ink(x + 1) ? 1 : 0;
            }
        }
        // On average more than one ink pixel a column, so a label left blank or almost blank
        // fails.
        EXPECT_GT(inked, width) << text;
        // Fewer than one ink pixel in twenty may stand without a neighbour to its left or right.
        EXPECT_LT(alone * 20, inked) << text << ": " << alone << " of " << inked
                                     << " ink pixels alone in their row";
    }
}

}  // namespace

namespace {

// The writers take the bytes of a scan line from the BIOS data area at every call.
TEST(WritersOnAMachine, ScanLineLengthComesFromTheBiosDataArea) {
    testsupport::TempMachine machine;
    machine.setEnv();
    vga::SetMode(vga::kModeGraphics);
    // The word at 40:4A holds the number of text columns, low byte first. In this mode it equals
    // the bytes of a scan line, 80 for 640 pixels.
    std::uint8_t* columns = dos::FarPointer(0x40, 0x4A);
    ASSERT_NE(columns, nullptr);
    ASSERT_EQ(columns[0] | (columns[1] << 8), 80);
    columns[0] = 40;  // a screen 320 pixels wide, 40 bytes a line
    // Cut at the narrower edge: of the columns 300 to 399 only 300 to 319 are drawn.
    KDXDISP_FillRect(300, 0, 100, 1, 12);
    KDXDISP_FillRect(0, 1, 8, 1, 9);  // line 1 starts at byte 40
    const std::uint8_t bits[1] = {0xF0};
    EXPECT_EQ(KDXDISP_WriteBitRow(320, 2, 8, bits), -1) << "x 320 is beyond a 320-pixel screen";
    // The word gets its 80 back, as the frame below is looked at with 640 pixels a line.
    columns[0] = 80;
    auto frame = std::make_unique<vga::Frame>();
    vga::ReadFrame(*frame);
    for (int x = 290; x < 330; ++x) {
        const std::uint8_t want = x < 300 ? 0 : (x < 320 ? 12 : (x < 328 ? 9 : 0));
        EXPECT_EQ((*frame)[x], want) << "x " << x;
    }
}

}  // namespace
