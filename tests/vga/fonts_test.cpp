// The character sets made from the console fonts, and the code page they are indexed by.
#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "platform/vga/cp437.h"
#include "platform/vga/vga.h"

namespace {

struct FontSet {
    const char* name;
    const std::uint8_t* (*glyphs)();
    int height;
};

void PrintTo(const FontSet& c, std::ostream* os) {
    *os << c.name;
}
const FontSet kSets[] = {{"8x14", vga::Font8x14, 14}, {"8x16", vga::Font8x16, 16}};

class Fonts : public ::testing::TestWithParam<FontSet> {
  protected:
    const std::uint8_t* Glyph(int c) const { return GetParam().glyphs() + c * GetParam().height; }
    int Height() const { return GetParam().height; }
};

TEST_P(Fonts, FullBlockFillsTheCell) {
    for (int row = 0; row < Height(); ++row) {
        EXPECT_EQ(Glyph(0xDB)[row], 0xFF) << "row " << row;
    }
}

// Box-drawing characters reach the edges of their cell, so that lines meet between cells.
TEST_P(Fonts, BoxDrawingMeetsTheCellEdges) {
    int horizontalRow = -1;
    for (int row = 0; row < Height(); ++row) {
        if (Glyph(0xC4)[row] == 0xFF) {
            horizontalRow = row;
        }
        EXPECT_NE(Glyph(0xB3)[row], 0) << "vertical line broken at row " << row;
        EXPECT_NE(Glyph(0xC5)[row], 0) << "cross broken at row " << row;
    }
    ASSERT_GE(horizontalRow, 0) << "the horizontal line does not span the cell";
    // The corner's horizontal arm is on the same row as the line, and runs to the right edge.
    EXPECT_EQ(Glyph(0xDA)[horizontalRow] & 0x01, 0x01);
    EXPECT_EQ(Glyph(0xDA)[0], 0);
    EXPECT_NE(Glyph(0xDA)[Height() - 1], 0);
    // Double lines: two rows of the double horizontal are full.
    int fullRows = 0;
    for (int row = 0; row < Height(); ++row) {
        fullRows += Glyph(0xCD)[row] == 0xFF;
    }
    EXPECT_EQ(fullRows, 2);
}

TEST_P(Fonts, ArrowsAndLettersAreDrawn) {
    auto ink = [&](int c) {
        int bits = 0;
        for (int row = 0; row < Height(); ++row) {
            bits += __builtin_popcount(Glyph(c)[row]);
        }
        return bits;
    };
    for (int c : {0x1A, 0x1B, 0x18, 0x19, int{'A'}, int{'z'}, int{'0'}, 0x8E, 0xE1, 0xB0, 0xB1, 0xB2}) {
        EXPECT_GT(ink(c), 4) << "character " << c;
    }
    EXPECT_EQ(ink(' '), 0);
    EXPECT_EQ(ink(0), 0);
    // The two horizontal arrows are different glyphs.
    bool differ = false;
    for (int row = 0; row < Height(); ++row) {
        differ |= Glyph(0x1A)[row] != Glyph(0x1B)[row];
    }
    EXPECT_TRUE(differ);
}

INSTANTIATE_TEST_SUITE_P(Sets, Fonts, ::testing::ValuesIn(kSets), [](const auto& p) {
    return std::string("font") + (p.param.height == 14 ? "8x14" : "8x16");
});

// The label writer takes rows 2 to 10 of the 8 x 14 glyphs: capital letters and digits must stand
// entirely in those rows.
TEST(Font8x14, CapitalsStandInTheLabelRows) {
    const std::uint8_t* font = vga::Font8x14();
    for (char c : {'A', 'F', 'E', 'H', 'L', 'P', 'T', 'Z', 'e', 'i', 'l', 'o'}) {
        int inkInRows = 0;
        for (int row = 0; row < 14; ++row) {
            if (row < 2 || row > 10) {
                EXPECT_EQ(font[c * 14 + row], 0) << static_cast<char>(c) << " row " << row;
            } else {
                inkInRows += font[c * 14 + row] != 0;
            }
        }
        EXPECT_GT(inkInRows, 0) << static_cast<char>(c);
    }
}

}  // namespace

namespace vga {
extern const std::uint8_t kFont8x14Plain[256 * 14];  // the 14-row set before it is made bold
}  // namespace vga

namespace {

// The letters, digits and signs of code page 437 (not the box-drawing and block characters, the
// control pictures and the blank).
bool LetterDigitOrSign(int c) {
    return (c >= 0x21 && c <= 0x7E) || (c >= 0x80 && c <= 0xAF) || (c >= 0xE0 && c <= 0xFD);
}

int Ink(const std::uint8_t* glyph) {
    int bits = 0;
    for (int row = 0; row < 14; ++row) {
        bits += __builtin_popcount(glyph[row]);
    }
    return bits;
}

// The bold 14-row glyphs that the title strip's labels are written in stay readable: each is its
// plain glyph with strokes widened sideways, its last column left blank so that neighbours stay
// apart, and no stroke absorbed into another: two rows of a glyph that differ in the plain font
// differ in the bold one (the diagonal of an N, the waves of a ~), and two characters that differ
// stay different.
TEST(Font8x14, BoldGlyphsKeepEveryStrokeOfThePlainOnes) {
    const std::uint8_t* bold = vga::Font8x14();
    const std::uint8_t* plain = vga::kFont8x14Plain;
    for (int c = 1; c < 256; ++c) {
        if (!LetterDigitOrSign(c)) {
            continue;
        }
        SCOPED_TRACE(testing::Message() << "character " << std::hex << c);
        const std::uint8_t* b = bold + c * 14;
        const std::uint8_t* p = plain + c * 14;
        for (int row = 0; row < 14; ++row) {
            const int widened = p[row] | (p[row] << 1) | (p[row] >> 1);
            EXPECT_EQ(b[row] & p[row], p[row]) << "row " << row << " lost ink";
            EXPECT_EQ(b[row] & ~widened & 0xFF, 0) << "row " << row << " has ink away from the strokes";
            EXPECT_EQ(b[row] & ~p[row] & 0x01, 0) << "row " << row << " runs into the last column";
            for (int other = 0; other < row; ++other) {
                if (p[other] != p[row]) {
                    EXPECT_NE(b[other], b[row]) << "rows " << other << " and " << row << " look alike";
                }
            }
        }
        if (std::isalnum(c)) {
            EXPECT_GT(Ink(b), Ink(p)) << "not made bold";
        }
        for (int d = 1; d < c; ++d) {
            if (LetterDigitOrSign(d) && std::memcmp(plain + d * 14, p, 14) != 0) {
                EXPECT_NE(std::memcmp(bold + d * 14, b, 14), 0) << "drawn like " << std::hex << d;
            }
        }
    }
}

TEST(Cp437, EveryByteRoundTrips) {
    for (int byte = 1; byte < 256; ++byte) {
        EXPECT_EQ(vga::Cp437FromUnicode(vga::kCp437ToUnicode[static_cast<std::size_t>(byte)]), byte) << byte;
    }
    EXPECT_EQ(vga::Cp437FromUnicode(U'A'), 'A');
    EXPECT_EQ(vga::Cp437FromUnicode(U'\u00C4'), 0x8E);
    EXPECT_EQ(vga::Cp437FromUnicode(U'\u2192'), 0x1A);
    EXPECT_EQ(vga::Cp437FromUnicode(U'\u20AC'), -1);  // the euro sign is not in the code page
}

// One UTF-8 reader for key scripts and font tables: whole sequences only, in their shortest form.
TEST(Cp437, Utf8IsReadStrictly) {
    struct Case {
        const char* bytes;
        char32_t character;  // 0: no character
        std::size_t length;
    };
    for (const Case& c :
         {Case{"A", U'A', 1}, Case{"\xC3\x84", U'\u00C4', 2}, Case{"\xE2\x86\x92", U'\u2192', 3},
          Case{"\xF0\x9F\x98\x80", U'\U0001F600', 4}, Case{"\x80", 0, 0}, Case{"\xC3", 0, 0},
          Case{"\xC3"
               "A",
               0, 0},
          Case{"\xC0\x80", 0, 0}, Case{"\xE0\x80\x80", 0, 0}, Case{"\xED\xA0\x80", 0, 0},
          Case{"\xF4\x90\x80\x80", 0, 0}, Case{"\xF8\x88\x80\x80", 0, 0}}) {
        SCOPED_TRACE(c.bytes);
        std::size_t at = 0;
        const auto got = vga::DecodeUtf8(c.bytes, at);
        EXPECT_EQ(got.value_or(0), c.character);
        EXPECT_EQ(at, c.length);
    }
}

}  // namespace
