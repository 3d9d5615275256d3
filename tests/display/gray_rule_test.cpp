// The gray rule of page reduction and the counting of black pixels per block.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "src/display/kdxdisp.h"
#include "src/display/kdxdisp_int.h"
#include "src/display/kdxzoom.h"

namespace {

// The reduction factors of the display: those of its factor table, smallest first.
std::vector<std::uint16_t> Factors() {
    std::vector<std::uint16_t> factors;
    // An entry with factor 0 ends the table. Inserting at the front reverses the table's order, so
    // the largest factor comes last, where the zoom test can leave it out with end() - 1.
    for (const KDXDISP_FACTOR* p = g_kdxdispFactors; p->wFactor != 0; ++p) {
        factors.insert(factors.begin(), p->wFactor);
    }
    return factors;
}
const std::vector<std::uint16_t> kFactors = Factors();

// Every factor the view's zoom table or pagelot render can ask for has a weight, and every factor
// of the display is one of them; a factor between them has none.
TEST(GrayRule, TheZoomTablesFactorsAreTheDisplaysFactors) {
    std::set<std::uint16_t> zoom;
    for (std::uint16_t row = 0; row < 5; ++row) {
        for (std::uint16_t level = 0; level < 8; ++level) {
            // A result of 0 means that this row and level give no factor. The set also drops
            // factors that several rows share.
            if (const std::uint16_t f = ZoomFactor(row, level); f != 0) {
                zoom.insert(f);
            }
        }
    }
    EXPECT_EQ(zoom, std::set<std::uint16_t>(kFactors.begin(), kFactors.end() - 1))
        << "every factor but the largest is a zoom step";
    // Running to 40 covers the gaps between the factors as well as numbers above 32, the largest
    // one.
    for (std::uint16_t f = 1; f <= 40; ++f) {
        const bool listed = std::find(kFactors.begin(), kFactors.end(), f) != kFactors.end();
        EXPECT_EQ(KDXDISP_FactorWeight(f) != 0, listed) << "factor " << f;
    }
}

// The number of levels must be f * f + 1, because the test takes its range of counts from the size
// of this list. Factor 3 thus has ten entries, for counts 0 to 9.
struct FullTable {
    std::uint16_t factor;
    std::vector<std::uint16_t> levels;  // for counts 0 .. f * f
};

// Four levels, every count of the small factors.
const FullTable kFullTables[] = {
    {1, {0, 3}},
    {2, {0, 1, 2, 2, 3}},
    {3, {0, 0, 1, 1, 2, 2, 2, 3, 3, 3}},
    {4, {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3}},
};

TEST(GrayRule, SmallFactorsGiveTheLevelOfEveryCount) {
    for (const FullTable& t : kFullTables) {
        const std::uint16_t weight = KDXDISP_FactorWeight(t.factor);
        for (std::uint16_t c = 0; c < t.levels.size(); ++c) {
            EXPECT_EQ(KDXDISP_CountToLevel(4, t.factor, c, weight), t.levels[c])
                << "factor " << t.factor << " count " << c;
        }
    }
}

// Enough to describe a whole table when levels rise one at a time. For factor 6, counts 0 to 3
// give level 0, 4 to 11 level 1, 12 to 23 level 2 and 24 to 36 level 3.
struct FirstCounts {
    std::uint16_t factor;
    std::uint16_t first[3];  // first counts that reach levels 1, 2 and 3
};

const FirstCounts kFirstCounts[] = {
    {6, {4, 12, 24}}, {8, {6, 19, 38}}, {16, {19, 63, 132}}, {24, {27, 117, 257}}, {32, {55, 205, 455}},
};

TEST(GrayRule, LargeFactorsReachEachLevelAtItsFirstCount) {
    for (const FirstCounts& t : kFirstCounts) {
        const std::uint16_t weight = KDXDISP_FactorWeight(t.factor);
        const std::uint16_t cells = t.factor * t.factor;
        std::uint16_t previous = 0;
        // Entry 0 stays unused. A level that is never reached keeps 0 here and fails the
        // comparison at the end, since the expected first counts are all above 0.
        std::uint16_t reached[4] = {0, 0, 0, 0};
        for (std::uint16_t c = 0; c <= cells; ++c) {
            const std::uint16_t level = KDXDISP_CountToLevel(4, t.factor, c, weight);
            ASSERT_GE(level, previous) << "levels never get lighter with more black, factor " << t.factor;
            // This must stop the test before the level is used as an index into the four entries
            // of reached.
            ASSERT_LE(level, 3);
            if (level != previous) {
                ASSERT_EQ(level, previous + 1)
                    << "no level is skipped, factor " << t.factor << " count " << c;
                reached[level] = c;
            }
            previous = level;
        }
        for (int l = 1; l <= 3; ++l) {
            EXPECT_EQ(reached[l], t.first[l - 1]) << "factor " << t.factor << " level " << l;
        }
    }
}

// From factor 3 on this no longer holds: there a single black pixel among nine still gives level
// 0.
TEST(GrayRule, OnlyAWhiteBlockIsWhiteAtFactorsOneAndTwo) {
    for (std::uint16_t f : std::initializer_list<std::uint16_t>{1, 2}) {
        for (std::uint16_t c = 1; c <= f * f; ++c) {
            EXPECT_NE(KDXDISP_CountToLevel(4, f, c, KDXDISP_FactorWeight(f)), 0);
        }
    }
}

TEST(GrayRule, TwoAndSixteenLevelsSpanTheirRange) {
    for (std::uint16_t levels : std::initializer_list<std::uint16_t>{2, 16}) {
        for (std::uint16_t f : kFactors) {
            const std::uint16_t w = KDXDISP_FactorWeight(f);
            EXPECT_EQ(KDXDISP_CountToLevel(levels, f, 0, w), 0);
            // A fully black block must reach the last level at any factor. At factor 1 with 16
            // levels there are only two counts, so the level goes from 0 straight to 15.
            EXPECT_EQ(KDXDISP_CountToLevel(levels, f, f * f, w), levels - 1);
            for (std::uint16_t c = 0; c <= f * f; ++c) {
                EXPECT_LT(KDXDISP_CountToLevel(levels, f, c, w), levels);
            }
        }
    }
}

TEST(GrayRule, TablesHoldTheirLogarithms) {
    // The values are 1000 times the decimal logarithm, rounded: 2 gives 301.03, so 301. Zero has
    // no logarithm and shares the 0 of 1.
    const std::pair<std::uint16_t, std::uint16_t> logs[] = {{0, 0},     {1, 0},      {2, 301},   {3, 477},
                                                            {10, 1000}, {255, 2407}, {256, 2408}};
    for (auto [x, l] : logs) {
        EXPECT_EQ(KDXDISP_Log1000(x), l) << x;
    }
    // Entry k is 1000 times the decimal logarithm of k + 0.5, rounded, the half step between two
    // levels. Entry 0 is therefore negative (0.5 gives -301), which is why the type is signed.
    const std::int16_t theta[16] = {-301, 176, 398,  544,  653,  740,  813,  875,
                                    929,  978, 1021, 1061, 1097, 1130, 1161, 1190};
    for (std::uint16_t k = 0; k < 16; ++k) {
        EXPECT_EQ(KDXDISP_Threshold(k), theta[k]) << k;
    }
}

TEST(GrayRule, FactorTableHasTheNineFactorsAndNothingElse) {
    const std::pair<std::uint16_t, std::uint16_t> weights[] = {{32, 48}, {24, 48}, {16, 40}, {8, 32}, {6, 28},
                                                               {4, 26},  {3, 24},  {2, 20},  {1, 16}};
    for (auto [f, w] : weights) {
        EXPECT_EQ(KDXDISP_FactorWeight(f), w) << f;
    }
    // Factor 0 is the table's end mark, so looking it up must not return an entry. The others lie
    // between the factors or above the largest.
    for (std::uint16_t f : std::initializer_list<std::uint16_t>{0, 5, 7, 12, 33, 64}) {
        EXPECT_EQ(KDXDISP_FactorWeight(f), 0) << f;
    }
}

TEST(CountColors, MapsEachCountThroughTheLevelColours) {
    // Indexed by level, from white at 0 to black at 3. With factor 3, a count of 2 has level 1 and
    // so becomes colour 7.
    const std::uint8_t colors[4] = {15, 7, 8, 0};
    // Ten entries for counts 0 to 9, then four guard bytes whose filler shows a write past the
    // end.
    std::vector<std::uint8_t> dest(3 * 3 + 1 + 4, 0xAA);
    ASSERT_EQ(KDXDISP_BuildCountColors(3, 4, colors, dest.data(), KDXDISP_FactorWeight(3)), 1);
    const std::uint8_t expected[10] = {15, 15, 7, 7, 8, 8, 8, 0, 0, 0};
    for (int c = 0; c < 10; ++c) {
        EXPECT_EQ(dest[c], expected[c]) << c;
    }
    EXPECT_EQ(dest[10], 0xAA) << "nothing is written past count f * f";
}

TEST(CountColors, RefusesWhatGivesNoTable) {
    const std::uint8_t colors[4] = {15, 7, 8, 0};
    std::uint8_t dest[1100];
    // Each call has one unusable argument and is otherwise valid: here the weight is a real one,
    // so only the factor 0 can cause the refusal.
    EXPECT_EQ(KDXDISP_BuildCountColors(0, 4, colors, dest, 16), 0);
    EXPECT_EQ(KDXDISP_BuildCountColors(2, 4, nullptr, dest, 20), 0);
    EXPECT_EQ(KDXDISP_BuildCountColors(2, 4, colors, nullptr, 20), 0);
    EXPECT_EQ(KDXDISP_BuildCountColors(2, 1, colors, dest, 20), 0);
}

// Reference: the black pixels of block j in one row, bit by bit.
int BlockCount(const std::vector<std::uint8_t>& row, int f, int j) {
    int n = 0;
    for (int x = j * f; x < (j + 1) * f; ++x) {
        // The leftmost pixel is the top bit of its byte. Block 2 at factor 3 covers pixels 6, 7
        // and 8: the two lowest bits of byte 0 and the top bit of byte 1.
        n += (row[x / 8] >> (7 - x % 8)) & 1;
    }
    return n;
}

TEST(CountRow, EveryFactorCountsTheBlackPixelsOfEachBlock) {
    // A fixed seed gives the same rows on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (std::uint16_t f : kFactors) {
        if (f == 1) {
            continue;
        }
        // Widths just below, at and above 8 and odd ones make the last block end at different
        // places in a byte.
        for (std::uint16_t w : std::initializer_list<std::uint16_t>{1, 2, 3, 7, 8, 9, 31, 100, 213}) {
            // Rows of mixed density: white stretches (skipped by the routines), sparse and dense bytes.
            std::vector<std::uint8_t> row(w * f / 8 + 16, 0);
            // The density changes every five bytes: five white, five with one black pixel each,
            // five random, and again.
            for (std::size_t i = 0; i < row.size(); ++i) {
                const int kind = static_cast<int>((i / 5) % 3);
                row[i] = static_cast<std::uint8_t>(kind == 0 ? 0u : (kind == 1 ? 1u << (rng() % 8) : rng()));
            }
            std::uint8_t table[256];
            KDXDISP_BuildCountTable(f, table);
            std::vector<std::uint8_t> acc8(w + 8, 0);
            std::vector<std::uint16_t> acc16(w + 8, 0);
            // Two rows into the same accumulators, as the walk does for the rows of one block.
            KDXDISP_CountRow(f, table, row.data(), w, acc8.data(), acc16.data());
            // Counting must add to the accumulators, not overwrite them, so the same row taken
            // twice gives double the count.
            KDXDISP_CountRow(f, table, row.data(), w, acc8.data(), acc16.data());
            for (int j = 0; j < w; ++j) {
                // Factors below 8 count in bytes, the others in 16-bit words. A full block of
                // factor 16 has 256 pixels, one more than a byte can hold.
                const int got = f < 8 ? acc8[j] : acc16[j];
                ASSERT_EQ(got, 2 * BlockCount(row, f, j))
                    << "factor " << f << " width " << w << " pixel " << j;
            }
        }
    }
}

// Factors 2 and 3 sum the rows of an output row column by column: one to f rows of mixed density,
// rows cut at any bit (the rest of the last byte is not counted), each block's colour as its count's.
TEST(SumRow, FactorsTwoAndThreeGiveTheColourOfEachBlocksCount) {
    std::mt19937 rng(5);
    for (std::uint16_t f : std::initializer_list<std::uint16_t>{2, 3}) {
        std::uint8_t countColors[16] = {};
        for (std::uint16_t c = 0; c <= f * f; ++c) {
            // The highest colour is 10, for count 9 at factor 3, so it still fits the four bits of
            // an output pixel.
            countColors[c] = static_cast<std::uint8_t>(c + 1);  // a colour of its own for each count
        }
        std::uint8_t pixelColors[64];
        // The table belongs to one factor and one set of count colours, so it is built again when
        // the factor changes and serves all widths.
        KDXDISP_BuildSumColors(f, countColors, pixelColors);
        for (std::uint16_t w : std::initializer_list<std::uint16_t>{1, 2, 7, 8, 9, 30, 100, 213}) {
            for (std::uint32_t bits :
                 {std::uint32_t{w} * f, std::uint32_t{w} * f - 1, std::uint32_t{w} * f - f}) {
                // Width 1 less its only block leaves no pixels to sum.
                if (bits == 0) {
                    continue;
                }
                for (int rows = 1; rows <= f; ++rows) {
                    SCOPED_TRACE(testing::Message()
                                 << "factor " << f << " width " << w << " bits " << bits << " rows " << rows);
                    const std::uint32_t sumBytes = KDXDISP_SumBytes(f, w);
                    std::vector<std::uint8_t> sum0(sumBytes, 0), sum1(sumBytes, 0);
                    std::vector<int> counts(w, 0);
                    for (int r = 0; r < rows; ++r) {
                        // Exactly the bytes that hold the bits: a read past them shows under the
                        // address sanitizer.
                        std::vector<std::uint8_t> row((bits + 7) / 8);
                        for (std::size_t i = 0; i < row.size(); ++i) {
                            // Adding r shifts the pattern from row to row, so the same column
                            // meets white, black and random bytes within one block.
                            const int kind = static_cast<int>((i / 3 + r) % 3);
                            row[i] = kind == 0 ? 0 : (kind == 1 ? 0xFF : static_cast<std::uint8_t>(rng()));
                        }
                        KDXDISP_SumRow(row.data(), bits, sum0.data(), sum1.data());
                        // Counting stops at the cut even when the last byte has black bits after
                        // it. With factor 3, width 7 and 20 bits, the last block counts pixels 18
                        // and 19 only.
                        for (std::uint32_t x = 0; x < bits; ++x) {
                            counts[x / f] += (row[x / 8] >> (7 - x % 8)) & 1;
                        }
                    }
                    // Space is for whole groups of eight pixels, four bytes each. The filler's
                    // pixel value 14 is no count's colour, so a pixel left unwritten fails the
                    // check.
                    std::vector<std::uint8_t> out(4 * ((w + 7) / 8), 0xEE);
                    KDXDISP_SumsToGray(f, pixelColors, sum0.data(), sum1.data(), w, out.data());
                    for (int j = 0; j < w; ++j) {
                        // Two pixels share a byte, the even one in the high half: pixel 5 is the
                        // low half of byte 2.
                        const int got = (j & 1) ? out[j / 2] & 0x0F : out[j / 2] >> 4;
                        ASSERT_EQ(got, countColors[counts[j]]) << "pixel " << j;
                    }
                }
            }
        }
    }
}

TEST(CountRow, AllBlackBlocksOfFactor32CountToTheirSize) {
    std::vector<std::uint8_t> row(4 * 3 + 8, 0xFF);
    std::vector<std::uint16_t> acc16(3 + 8, 0);
    std::uint8_t table[256];
    KDXDISP_BuildCountTable(32, table);
    for (int y = 0; y < 32; ++y) {
        // Factor 32 counts in the 16-bit accumulators, so the byte ones may be null. The 32 rows
        // add 32 pixels each, giving 1024.
        KDXDISP_CountRow(32, table, row.data(), 3, nullptr, acc16.data());
    }
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(acc16[j], 1024);
    }
}

}  // namespace
