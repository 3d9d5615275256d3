// The T.6 row decoder: hand-written codes for every mode and error, and libtiff's coding of rows built to
// exercise pass mode, every vertical mode and every make-up length, decoded pixel for pixel.
#include "src/engine/kdxt6.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "tests/engine/g4_reference.h"

namespace {

// Bytes from a string of '0' and '1' (other characters are ignored), padded with 0 bits.
std::vector<std::uint8_t> Bits(const std::string& text) {
    std::vector<std::uint8_t> out;
    int n = 0;
    for (const char c : text) {
        if (c != '0' && c != '1') {
            continue;
        }
        if (n % 8 == 0) {
            out.push_back(0);
        }
        if (c == '1') {
            out.back() |= static_cast<std::uint8_t>(0x80 >> (n % 8));
        }
        ++n;
    }
    return out;
}

std::vector<std::uint16_t> List(const std::vector<std::uint16_t>& changes, std::uint16_t width) {
    std::vector<std::uint16_t> stored{0};
    stored.insert(stored.end(), changes.begin(), changes.end());
    std::vector<std::uint16_t> list(KDXT6_ListEntries(width));
    KDXT6_LoadReference(stored.data(), static_cast<std::uint16_t>(stored.size()), width, list.data());
    return list;
}

// The changes of a decoded list, up to the first entry at the width.
std::vector<std::uint16_t> Changes(const std::vector<std::uint16_t>& list, std::uint16_t width) {
    std::vector<std::uint16_t> out;
    for (std::size_t i = 1; list[i] < width; ++i) {
        out.push_back(list[i]);
    }
    return out;
}

struct RowCase {
    const char* name;
    std::uint16_t width;
    std::vector<std::uint16_t> reference;  // changes of the reference row
    std::string codes;
    int result;
    std::vector<std::uint16_t> changes;  // of the decoded row, when it decodes
    std::size_t bytes;                   // bytes used, when it decodes
};

void PrintTo(const RowCase& c, std::ostream* os) {
    *os << c.name;
}

const RowCase kRowCases[] = {
    {"V0 on a white reference gives a white row", 64, {}, "1", KDXT6_OK, {}, 1},
    {"horizontal white 10 black 5", 64, {}, "001 00111 0011 1", KDXT6_OK, {10, 15}, 2},
    {"horizontal from the first pixel (white run 0)", 64, {}, "001 00110101 11 1", KDXT6_OK, {0, 2}, 2},
    {"pass over a black run of the reference", 64, {8, 16}, "0001 1", KDXT6_OK, {}, 1},
    {"VR1 twice", 64, {20, 30}, "011 011 1", KDXT6_OK, {21, 31}, 1},
    {"VR2 twice", 64, {20, 30}, "000011 000011 1", KDXT6_OK, {22, 32}, 2},
    {"VR3 twice", 64, {20, 30}, "0000011 0000011 1", KDXT6_OK, {23, 33}, 2},
    {"VL1 twice", 64, {20, 30}, "010 010 1", KDXT6_OK, {19, 29}, 1},
    {"VL2 twice", 64, {20, 30}, "000010 000010 1", KDXT6_OK, {18, 28}, 2},
    {"VL3 twice", 64, {20, 30}, "0000010 0000010 1", KDXT6_OK, {17, 27}, 2},
    {"V0 onto the first pixel", 64, {0, 5}, "1 1 1", KDXT6_OK, {0, 5}, 1},
    {"a row ending black runs to the width", 64, {40}, "1 1", KDXT6_OK, {40}, 1},
    {"codes ending on a byte boundary use that byte only",
     64,
     {8, 16, 24, 32, 40, 48, 56},
     "11111111 01000010",
     KDXT6_OK,
     {8, 16, 24, 32, 40, 48, 56},
     1},
    {"extended and white make-up codes in one run",
     6144,
     {},
     "001 000000011111 000000011111 11011 00010101 000001101000 1",
     KDXT6_OK,
     {5220, 5250},
     7},
    {"black make-up 1728 and extended 1792",
     6144,
     {},
     "001 0111 0000001100101 00000001000 0000110111 1",
     KDXT6_OK,
     {2, 3522},
     6},
    {"end of line as a mode code", 64, {}, "000000000001", KDXT6_BADCODE, {}, 0},
    {"an extension code", 64, {}, "0000001111 11111111", KDXT6_BADCODE, {}, 0},
    {"no white code starts with eight 0 bits", 64, {}, "001 000000000000 1111 1111", KDXT6_BADCODE, {}, 0},
    {"end of line inside a black run", 64, {}, "001 0111 000000000001 1111 1111", KDXT6_BADCODE, {}, 0},
    {"VL3 stepping back over a0", 64, {10, 12}, "1 0000010 1111 11111111", KDXT6_BADCODE, {}, 0},
    {"VL1 before the first pixel", 64, {0, 8}, "010 11111111 11111111", KDXT6_BADCODE, {}, 0},
    {"VR3 past the width", 64, {62}, "0000011 11111111", KDXT6_PASTWIDTH, {}, 0},
    {"a horizontal run past the width", 64, {}, "001 01001011 0011 1", KDXT6_PASTWIDTH, {}, 0},
    {"make-up codes running far past the width",
     64,
     {},
     "001 000000011111 000000011111 000000011111 000000011111",
     KDXT6_PASTWIDTH,
     {},
     0},
    {"zero-length runs without end",
     16,
     {},
     "001 00110101 0000110111 001 00110101 0000110111 001 00110101 0000110111 001 00110101 0000110111 "
     "001 00110101 0000110111 001 00110101 0000110111 001 00110101 0000110111 001 00110101 0000110111 "
     "001 00110101 0000110111 001 00110101 0000110111 1",
     KDXT6_PASTWIDTH,
     {},
     0},
    {"a black run cut off by the end of the input", 64, {}, "001 00111", KDXT6_SHORT, {}, 0},
    {"a row whose last code would need bits past the input", 64, {10, 12}, "1 01", KDXT6_SHORT, {}, 0},
    {"no input at all", 64, {}, "", KDXT6_SHORT, {}, 0},
};

class RowCodes : public testing::TestWithParam<RowCase> {};

TEST_P(RowCodes, DecodeAsWritten) {
    const RowCase& c = GetParam();
    const std::vector<std::uint16_t> reference = List(c.reference, c.width);
    std::vector<std::uint8_t> input = Bits(c.codes);
    std::vector<std::uint16_t> row(KDXT6_ListEntries(c.width), 0xEEEE);
    std::uint16_t count = 0;
    std::size_t used = 0;
    const int result =
        KDXT6_DecodeRow(input.data(), input.size(), reference.data(), row.data(), c.width, &count, &used);
    ASSERT_EQ(result, c.result);
    if (result == KDXT6_OK) {
        EXPECT_EQ(Changes(row, c.width), c.changes);
        EXPECT_EQ(used, c.bytes);
        EXPECT_EQ(row[count - 1], c.width);
        EXPECT_EQ(row[KDXT6_ListEntries(c.width) - 1], 0x7FFF);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RowCodes, testing::ValuesIn(kRowCases), [](const auto& row) {
    std::string name;
    for (const char* p = row.param.name; *p != '\0'; ++p) {
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    }
    return name;
});

TEST(RowLists, WhiteRowIsZeroAndTheWidthFiveTimes) {
    std::vector<std::uint16_t> list(KDXT6_ListEntries(1704));
    ASSERT_EQ(KDXT6_WhiteRow(1704, list.data()), 6);
    EXPECT_EQ(std::vector<std::uint16_t>(list.begin(), list.begin() + 6),
              (std::vector<std::uint16_t>{0, 1704, 1704, 1704, 1704, 1704}));
}

TEST(RowLists, StoredListsAreCutAtTheWidthAndWhereTheyStepBack) {
    const std::uint16_t stored[] = {0, 10, 20, 15, 30};
    std::vector<std::uint16_t> list(KDXT6_ListEntries(64));
    EXPECT_EQ(KDXT6_LoadReference(stored, 5, 64, list.data()), 8);
    EXPECT_EQ(Changes(list, 64), (std::vector<std::uint16_t>{10, 20}));
    const std::uint16_t wide[] = {0, 10, 80, 90};
    EXPECT_EQ(KDXT6_LoadReference(wide, 4, 64, list.data()), 7);
    EXPECT_EQ(Changes(list, 64), (std::vector<std::uint16_t>{10}));
}

TEST(RowLists, FillSetsThePixelsBetweenPairsOfChanges) {
    const std::vector<std::uint16_t> list = List({3, 5, 7, 20, 60}, 64);
    std::vector<std::uint8_t> row(8, 0);
    KDXT6_FillRow(list.data(), static_cast<std::uint16_t>(list.size()), 64, row.data());
    g4ref::Bitmap expected(64, 1);
    expected.Fill(3, 5, 0);
    expected.Fill(7, 20, 0);
    expected.Fill(60, 64, 0);
    EXPECT_EQ(row, expected.bits);
}

// The fill ORs into what the row holds and touches no pixel at or past the width, whatever the width
// and wherever the runs start and end against the 64-pixel words and the passes it works in, by runs
// (a small count) and by toggles (a count of a busy row).
TEST(RowLists, FillOrsRunsAtAnyWidthAndLeavesThePixelsPastTheWidth) {
    std::mt19937 random(64);
    for (const std::uint16_t width :
         std::initializer_list<std::uint16_t>{1, 7, 8, 63, 64, 65, 127, 130, 1700, 2048, 2049, 2550, 5100}) {
        for (int round = 0; round < 40; ++round) {
            std::vector<std::uint16_t> changes;
            std::uniform_int_distribution<int> step(0, round % 4 == 0 ? 3 : 200);
            for (int x = step(random); x < width; x += step(random)) {
                changes.push_back(static_cast<std::uint16_t>(x));
            }
            const std::vector<std::uint16_t> list = List(changes, width);
            const std::size_t bytes = (width + 7) / 8 + 8;
            std::vector<std::uint8_t> before(bytes);
            for (auto& b : before) {
                b = static_cast<std::uint8_t>(random() & random());
            }
            std::vector<std::uint8_t> expected = before;
            for (std::size_t k = 1; list[k] < width; k += 2) {
                for (int x = list[k]; x < list[k + 1]; ++x) {
                    expected[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            }
            for (const std::uint16_t count : {std::uint16_t{5}, std::uint16_t{0xFFFF}}) {
                std::vector<std::uint8_t> row = before;
                KDXT6_FillRow(list.data(), count, width, row.data());
                ASSERT_EQ(row, expected) << "width " << width << ", round " << round << ", count " << count;
            }
        }
    }
}

TEST(RunCodes, EveryRunLengthHasOneCodeOfEachColour) {
    std::uint16_t count = 0;
    const tagKdxT4Code* codes = KDXT6_RunCodes(&count);
    for (int colour = 0; colour < 2; ++colour) {
        std::vector<int> runs;
        for (std::uint16_t i = 0; i < count; ++i) {
            if (codes[i].cColour == colour || codes[i].cColour == 2) {
                runs.push_back(codes[i].wRun);
            }
        }
        std::sort(runs.begin(), runs.end());
        std::vector<int> expected;
        for (int r = 0; r < 64; ++r) {
            expected.push_back(r);
        }
        for (int r = 64; r <= 2560; r += 64) {
            expected.push_back(r);
        }
        EXPECT_EQ(runs, expected) << "colour " << colour;
    }
}

// Decodes libtiff's codes of every row of an image with the row decoder and compares the pixels with
// the image, which Ghostscript's decoder must also find in the same codes.
void ExpectSameAsLibtiff(const g4ref::Bitmap& image) {
    const auto rows = g4ref::RowCodes(image);
    ASSERT_EQ(
        g4ref::GsDecodeAligned(g4ref::AlignedStream(image), image.width, image.height, g4ref::TestOut("t6"))
            .bits,
        image.bits)
        << "Ghostscript reads libtiff's codes differently";
    const auto width = static_cast<std::uint16_t>(image.width);
    std::vector<std::uint16_t> reference(KDXT6_ListEntries(width)), coded(KDXT6_ListEntries(width));
    KDXT6_WhiteRow(width, reference.data());
    g4ref::Bitmap decoded(image.width, image.height);
    for (int y = 0; y < image.height; ++y) {
        std::uint16_t count = 0;
        std::size_t used = 0;
        ASSERT_EQ(KDXT6_DecodeRow(rows[y].data(), rows[y].size(), reference.data(), coded.data(), width,
                                  &count, &used),
                  KDXT6_OK)
            << "row " << y;
        ASSERT_EQ(used, rows[y].size()) << "row " << y;
        KDXT6_FillRow(coded.data(), count, width, decoded.Row(y));
        ASSERT_TRUE(std::equal(decoded.Row(y), decoded.Row(y) + image.Stride(), image.Row(y))) << "row " << y;
        std::swap(reference, coded);
    }
}

// Rows that each follow from the row before by small moves of its changes (vertical modes), dropped
// black runs (pass modes) and new runs of every make-up length (horizontal modes).
g4ref::Bitmap RandomRows(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    g4ref::Bitmap image(width, height);
    std::vector<int> changes;
    int makeUp = 64;
    for (int y = 0; y < height; ++y) {
        std::vector<int> next;
        std::uniform_int_distribution<int> move(-3, 3), choice(0, 9);
        for (std::size_t i = 0; i + 1 < changes.size(); i += 2) {
            const int pick = choice(random);
            if (pick == 0) {
                continue;  // drop the black run: the next row passes it
            }
            next.push_back(changes[i] + move(random));
            next.push_back(changes[i + 1] + move(random));
        }
        // A new run pair whose white and black lengths take each make-up length in turn.
        std::uniform_int_distribution<int> term(0, 63);
        const int at = std::uniform_int_distribution<int>(0, width / 4)(random);
        next.push_back(at + makeUp + term(random));
        next.push_back(next.back() + std::max(1, makeUp - 64) + term(random));
        makeUp = makeUp >= 2560 ? 64 : makeUp + 64;
        // Some short random runs too.
        for (int k = 0; k < 6; ++k) {
            const int x = std::uniform_int_distribution<int>(0, width - 1)(random);
            next.push_back(x);
            next.push_back(x + 1 + term(random) % 9);
        }
        // Back to alternating changes inside the row: sort and paint pairs.
        std::sort(next.begin(), next.end());
        changes.clear();
        for (std::size_t i = 0; i + 1 < next.size(); i += 2) {
            const int x0 = std::clamp(next[i], 0, width), x1 = std::clamp(next[i + 1], 0, width);
            if (x1 > x0) {
                image.Fill(x0, x1, y);
                changes.push_back(x0);
                changes.push_back(x1);
            }
        }
    }
    return image;
}

TEST(AgainstLibtiff, RandomRowsWithEveryModeAndMakeUpLength) {
    ExpectSameAsLibtiff(RandomRows(6144, 200, 1));
    ExpectSameAsLibtiff(RandomRows(2560 * 3 + 64, 90, 2));
}

TEST(AgainstLibtiff, EveryMakeUpLengthInBothColours) {
    // Below a white row every run pair is coded in horizontal mode: a white run of m + t from the row
    // start and a black run of m + u, for every make-up length m.
    std::mt19937 random(3);
    std::uniform_int_distribution<int> term(0, 63);
    g4ref::Bitmap image(6144, 2 * 40);
    for (int k = 0; k < 40; ++k) {
        const int m = 64 * (k + 1);
        const int white = m + term(random);
        image.Fill(white, white + m + term(random), 2 * k + 1);
    }
    ExpectSameAsLibtiff(image);
}

TEST(AgainstLibtiff, RunsLongerThanTheLongestMakeUpCode) {
    g4ref::Bitmap image(8192, 4);
    image.Fill(5000, 8000, 1);  // a white run of 5000 and a black run of 3000
    image.Fill(0, 8192, 2);     // a black run over the whole row
    image.Fill(2624, 5248, 3);  // runs of exactly 2624
    ExpectSameAsLibtiff(image);
}

TEST(AgainstLibtiff, AlternatingPixels) {
    g4ref::Bitmap image(256, 4);
    for (int x = 0; x < 256; x += 2) {
        image.Set(x, 0);
        image.Set(x + 1, 1);
        image.Set(x, 3);
    }
    ExpectSameAsLibtiff(image);
}

}  // namespace

namespace {

// Random bytes against random references: whatever the result, the decoder stays inside its input
// and lists (the sanitizer build watches), and a decoded list is a row.
TEST(RandomInput, StaysInsideItsBuffersAndMakesOnlyRows) {
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        const auto width = static_cast<std::uint16_t>(8 * std::uniform_int_distribution<int>(0, 40)(random));
        std::vector<std::uint16_t> changes;
        for (int x = 0; x < width; x += std::uniform_int_distribution<int>(1, 12)(random)) {
            changes.push_back(static_cast<std::uint16_t>(x));
        }
        const std::vector<std::uint16_t> reference = List(changes, width);
        std::vector<std::uint8_t> input(std::uniform_int_distribution<int>(0, 40)(random));
        for (auto& b : input) {
            // Mostly the short codes of busy rows, some bytes of anything.
            b = static_cast<std::uint8_t>(random() % 3 == 0 ? random() : (random() | 0x88));
        }
        std::vector<std::uint16_t> row(KDXT6_ListEntries(width));
        std::uint16_t count = 0;
        std::size_t used = 0;
        const int result =
            KDXT6_DecodeRow(input.data(), input.size(), reference.data(), row.data(), width, &count, &used);
        ASSERT_TRUE(result == KDXT6_OK || result == KDXT6_BADCODE || result == KDXT6_PASTWIDTH ||
                    result == KDXT6_SHORT);
        if (result == KDXT6_OK) {
            ASSERT_LE(used, input.size());
            ASSERT_LE(count, KDXT6_ListEntries(width) - 2);
            for (std::uint16_t i = 1; i < count; ++i) {
                ASSERT_LE(row[i - 1], row[i]);
                ASSERT_LE(row[i], width);
            }
            std::vector<std::uint8_t> pixels(width / 8);
            KDXT6_FillRow(row.data(), count, width, pixels.data());
        }
    }
}

}  // namespace
