// The writer's T.6 encoder against libtiff's Group 4 decoder, on rendered pages and on random rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include <random>
#include <string_view>

#include "src/engine/kdxt6.h"
#include "tests/tools/g4_reference.h"
#include "tools/kdxwrite/t4codes.h"
#include "tools/kdxwrite/t6encode.h"

namespace {

using kdxwrite::Bitmap;
using namespace kdxwrite;

// Reports the first differing row, so that a failure says where the encoder went wrong.
::testing::AssertionResult SamePixels(const Bitmap& expected, const Bitmap& actual) {
    if (expected.width != actual.width || expected.height != actual.height) {
        return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height
                                             << ", expected " << expected.width << "x" << expected.height;
    }
    for (int y = 0; y < expected.height; ++y) {
        for (int x = 0; x < expected.width; ++x) {
            if (expected.Get(x, y) != actual.Get(x, y)) {
                return ::testing::AssertionFailure() << "first difference at row " << y << ", column " << x;
            }
        }
    }
    return ::testing::AssertionSuccess();
}

// The coded-rows-only stream of an image, as libtiff decodes it.
Bitmap ThroughLibtiff(const Bitmap& image) {
    CodedRows coded = EncodeCodedRows(image);
    std::size_t used = 0;
    std::vector<std::uint8_t> joined = tools_test::JoinRows(coded.bytes.data(), coded.rowBits, &used);
    EXPECT_EQ(used, coded.bytes.size());
    Bitmap decoded = tools_test::DecodeG4(joined, CodedWidth(image.width), image.height);
    return decoded.Resized(image.width, image.height);
}

// --- the code tables -------------------------------------------------------------------------------

template <std::size_t N>
void Collect(std::vector<std::string_view>& out, const std::string_view (&codes)[N]) {
    out.insert(out.end(), std::begin(codes), std::end(codes));
}

TEST(T4Codes, EachColourSetIsPrefixFree) {
    // Decoders find a run's end by the first code that matches; a code that is a prefix of another
    // of the same colour (or of the shared make-up codes) would make the stream ambiguous.
    for (bool black : {false, true}) {
        std::vector<std::string_view> set;
        Collect(set, black ? t4::kBlackTerminatingText : t4::kWhiteTerminatingText);
        Collect(set, black ? t4::kBlackMakeUpText : t4::kWhiteMakeUpText);
        Collect(set, t4::kExtendedMakeUpText);
        for (std::size_t i = 0; i < set.size(); ++i) {
            for (std::size_t j = 0; j < set.size(); ++j) {
                if (i != j) {
                    EXPECT_FALSE(set[j].starts_with(set[i])) << set[i] << " is a prefix of " << set[j];
                }
            }
        }
    }
}

// --- random rows ------------------------------------------------------------------------------------

struct RandomCase {
    int width;
    int height;
    double black;  // chance of a black pixel when runs are off
    int meanRun;   // > 0: runs of geometric length around this mean
    unsigned seed;
};

void PrintTo(const RandomCase& c, std::ostream* os) {
    *os << c.width << " x " << c.height << ", seed " << c.seed << (c.meanRun > 0 ? ", runs" : ", noise");
}

class RandomRows : public ::testing::TestWithParam<RandomCase> {};

Bitmap MakeRandom(const RandomCase& c) {
    std::mt19937 random(c.seed);
    Bitmap image(c.width, c.height);
    for (int y = 0; y < c.height; ++y) {
        if (c.meanRun > 0) {
            std::geometric_distribution<int> run(1.0 / c.meanRun);
            bool colour = random() & 1;
            for (int x = 0; x < c.width;) {
                int n = run(random) + 1;
                for (int k = 0; k < n && x < c.width; ++k, ++x) {
                    image.Set(x, y, colour);
                }
                colour = !colour;
            }
        } else {
            std::bernoulli_distribution pixel(c.black);
            for (int x = 0; x < c.width; ++x) {
                image.Set(x, y, pixel(random));
            }
        }
    }
    return image;
}

TEST_P(RandomRows, LibtiffDecodesEveryRow) {
    Bitmap image = MakeRandom(GetParam());
    EXPECT_TRUE(SamePixels(image, ThroughLibtiff(image)));
}

TEST_P(RandomRows, GhostscriptDecodesTheByteAlignedRows) {
    // The coded rows exactly as they stand in the records, padding included: no bit counts needed.
    Bitmap image = MakeRandom(GetParam());
    CodedRows coded = EncodeCodedRows(image);
    Bitmap decoded = tools_test::DecodeWithGhostscript(coded.bytes, CodedWidth(image.width), image.height);
    EXPECT_TRUE(SamePixels(image, decoded.Resized(image.width, image.height)));
}

TEST_P(RandomRows, RecordStreamDecodesToTheImage) {
    Bitmap image = MakeRandom(GetParam());
    RowStream stream = EncodeRowRecords(image);
    EXPECT_TRUE(SamePixels(image, tools_test::DecodeRecords(stream, image.width, image.height)));
}

INSTANTIATE_TEST_SUITE_P(Widths, RandomRows,
                         ::testing::Values(RandomCase{1, 40, 0.5, 0, 1}, RandomCase{7, 40, 0.5, 0, 2},
                                           RandomCase{8, 40, 0.5, 0, 3}, RandomCase{9, 40, 0.3, 0, 4},
                                           RandomCase{63, 60, 0.5, 0, 5}, RandomCase{1728, 80, 0.5, 0, 6},
                                           RandomCase{1728, 80, 0.03, 0, 7}, RandomCase{1728, 80, 0.97, 0, 8},
                                           RandomCase{1701, 120, 0, 6, 9}, RandomCase{2561, 60, 0, 40, 10},
                                           // long runs reach the extended make-up codes and beyond 2560
                                           RandomCase{9000, 40, 0, 1500, 11},
                                           RandomCase{21504, 12, 0, 4000, 12},
                                           RandomCase{5100, 30, 0, 3, 13}));

// --- the codes, bit for bit ---------------------------------------------------------------------

// T.6 coding as the Recommendation defines it, from the pixels, with no change lists: every changing
// element is searched for from the start of its line, each code written as its string of bits.
struct PlainCoder {
    const Bitmap& image;
    int width;  // pixels coded; those past the image's width are white

    bool Pixel(int y, int x) const { return y >= 0 && x >= 0 && x < image.width && image.Get(x, y); }
    // The first changing element of line y right of x (the width when there is none); of colour
    // `colour` only when colour is 0 or 1.
    int Next(int y, int x, int colour) const {
        for (int i = std::max(x + 1, 0); i < width; ++i) {
            if (Pixel(y, i) != Pixel(y, i - 1) && (colour < 0 || Pixel(y, i) == (colour == 1))) {
                return i;
            }
        }
        return width;
    }
    static void Run(std::string& bits, bool black, int run) {
        for (; run >= 2560 + 64; run -= 2560) {
            bits += t4::kExtendedMakeUpText[12];
        }
        if (run >= 64) {
            const int units = run / 64;
            bits += units <= 27 ? (black ? t4::kBlackMakeUpText : t4::kWhiteMakeUpText)[units - 1]
                                : t4::kExtendedMakeUpText[units - 28];
            run -= units * 64;
        }
        bits += (black ? t4::kBlackTerminatingText : t4::kWhiteTerminatingText)[run];
    }
    // Row y against row y - 1 (white above the first).
    std::string Row(int y) const {
        static constexpr std::string_view kVertical[7] = {"0000010", "000010", "010", "1",
                                                          "011",     "000011", "0000011"};
        std::string bits;
        int a0 = -1;
        bool black = false;  // a0's colour
        while (a0 < width) {
            const int a1 = Next(y, a0, -1);
            const int b1 = Next(y - 1, a0, black ? 0 : 1);
            const int b2 = Next(y - 1, b1, -1);
            if (b2 < a1) {
                bits += "0001";
                a0 = b2;
            } else if (std::abs(a1 - b1) <= 3) {
                bits += kVertical[a1 - b1 + 3];
                a0 = a1;
                black = !black;
            } else {
                const int a2 = Next(y, a1, -1);
                bits += "001";
                Run(bits, black, a1 - std::max(a0, 0));
                Run(bits, !black, a2 - a1);
                a0 = a2;
            }
        }
        return bits;
    }
};

// The bits of `bytes` from `first` on, `count` of them, as a string of 0 and 1.
std::string Bits(const std::vector<std::uint8_t>& bytes, std::size_t first, std::size_t count) {
    std::string bits;
    for (std::size_t i = first; i < first + count; ++i) {
        bits += (bytes.at(i / 8) >> (7 - i % 8)) & 1 ? '1' : '0';
    }
    return bits;
}

TEST_P(RandomRows, CodesAreThoseOfThePlainRules) {
    // Both entries of the encoder, rows one after another without padding as a Group 4 image has
    // them: the bitmap's lists over the width rounded up, and 16-bit lists over the width itself.
    Bitmap image = MakeRandom(GetParam());
    image.height = std::min(image.height, 12);
    image.bits.resize(static_cast<std::size_t>(image.Stride()) * image.height);
    const int rounded = CodedWidth(image.width);
    std::vector<std::uint8_t> wide, exact;
    BitWriter wideOut(wide), exactOut(exact);
    std::vector<int> wideReference(4, rounded), wideRow;
    std::vector<std::uint16_t> exactReference(4, static_cast<std::uint16_t>(image.width)), exactRow;
    std::vector<std::size_t> wideBits, exactBits;
    for (int y = 0; y < image.height; ++y) {
        FindChanges(image.Row(y), image.width, wideRow);
        wideBits.push_back(EncodeT6Row(wideOut, wideReference, wideRow, rounded));
        wideReference.swap(wideRow);
        FindChanges16(image.Row(y), image.width, exactRow);
        exactBits.push_back(EncodeT6Row(exactOut, exactReference.data(), exactRow.data(), image.width));
        exactReference.swap(exactRow);
    }
    wideOut.Align();
    exactOut.Align();
    std::size_t wideAt = 0, exactAt = 0;
    for (int y = 0; y < image.height; ++y) {
        ASSERT_EQ(Bits(wide, wideAt, wideBits[y]), (PlainCoder{image, rounded}.Row(y))) << "row " << y;
        ASSERT_EQ(Bits(exact, exactAt, exactBits[y]), (PlainCoder{image, image.width}.Row(y))) << "row " << y;
        wideAt += wideBits[y];
        exactAt += exactBits[y];
    }
    EXPECT_EQ(wide.size(), (wideAt + 7) / 8);
    EXPECT_EQ(exact.size(), (exactAt + 7) / 8);
}

TEST(BitWriter, WordsGoOutAsTheBitsInTurn) {
    // Codes of every length from 1 to 32, with alignments between them, against the same bits
    // written as a string.
    std::mt19937 random(5);
    std::vector<std::uint8_t> bytes;
    BitWriter out(bytes);
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        const int length = static_cast<int>(random() % 32) + 1;
        const std::uint32_t bits = static_cast<std::uint32_t>(random());
        out.Put(bits, length);  // the bits above the length are not written
        for (int k = length - 1; k >= 0; --k) {
            expected += (bits >> k) & 1 ? '1' : '0';
        }
        if (random() % 50 == 0) {
            out.Align();
            expected.resize((expected.size() + 7) / 8 * 8, '0');
            ASSERT_EQ(bytes.size() * 8, expected.size()) << "code " << i;
        }
    }
    out.Align();
    ASSERT_EQ(bytes.size(), (expected.size() + 7) / 8);
    expected.resize(bytes.size() * 8, '0');
    EXPECT_EQ(Bits(bytes, 0, bytes.size() * 8), expected);
}

// --- change lists of the system's decoder ---------------------------------------------------------

TEST(DecodedRows, ListsBecomeTheChangesOfTheRowsPixels) {
    struct Case {
        std::vector<std::uint16_t> list;  // as the decoder gives it, over 16 pixels
        int width;
        std::vector<std::uint16_t> changes;  // before the four end markers; empty `ok` false: refused
        bool ok;
    };
    const Case cases[] = {
        {{0, 16, 16, 16, 16}, 16, {}, true},                          // white
        {{0, 3, 5, 16, 16, 16, 16}, 16, {3, 5}, true},                //
        {{0, 0, 4, 16, 16, 16, 16}, 16, {0, 4}, true},                // black from the first pixel
        {{0, 3, 3, 5, 9, 16, 16, 16, 16}, 16, {5, 9}, true},          // a run of no pixels
        {{0, 5, 5, 5, 9, 16, 16, 16, 16}, 16, {5, 9}, true},          //
        {{0, 2, 6, 6, 8, 16, 16, 16, 16}, 16, {2, 8}, true},          // two runs that touch
        {{0, 5, 16, 16, 16, 16, 16}, 16, {5}, true},                  // black up to the end
        {{0, 3, 12, 16, 16, 16, 16}, 10, {3}, true},                  // cut at a smaller width
        {{0, 3, 6, 10, 12, 16, 16, 16, 16}, 10, {3, 6}, true},        //
        {{0, 5, 3, 16, 16, 16, 16}, 16, {}, false},                   // going back
    };
    for (const Case& c : cases) {
        std::vector<std::uint16_t> changes = {1, 2, 3};
        const bool ok = ChangesOfDecodedRow(c.list.data(), c.list.size(), c.width, changes);
        EXPECT_EQ(ok, c.ok) << ::testing::PrintToString(c.list);
        if (c.ok) {
            std::vector<std::uint16_t> expected = c.changes;
            expected.insert(expected.end(), 4, static_cast<std::uint16_t>(c.width));
            EXPECT_EQ(changes, expected) << ::testing::PrintToString(c.list);
        }
    }
}

TEST_P(RandomRows, DecodedListsGiveTheCodesOfThePixels) {
    // Each row coded over the rounded width, decoded by the system's decoder, its list turned into
    // the list of the unrounded width: the same list as the row's pixels give, and so the same codes.
    const Bitmap image = MakeRandom(GetParam());
    const int rounded = CodedWidth(image.width);
    if (rounded > 0xFFF0) {
        GTEST_SKIP() << "wider than the decoder's rows";
    }
    const auto decoderWidth = static_cast<std::uint16_t>(rounded);
    const CodedRows coded = EncodeCodedRows(image);
    std::vector<std::uint16_t> reference(KDXT6_ListEntries(decoderWidth)), row(reference.size());
    KDXT6_WhiteRow(decoderWidth, reference.data());
    std::vector<std::uint16_t> fromList, fromPixels;
    std::size_t at = 0;
    for (int y = 0; y < image.height; ++y) {
        std::uint16_t count = 0;
        std::size_t used = 0;
        ASSERT_EQ(KDXT6_DecodeRow(coded.bytes.data() + at, coded.bytes.size() - at, reference.data(), row.data(),
                                  decoderWidth, &count, &used),
                  KDXT6_OK)
            << "row " << y;
        at += used;
        ASSERT_TRUE(ChangesOfDecodedRow(row.data(), count, image.width, fromList)) << "row " << y;
        FindChanges16(image.Row(y), image.width, fromPixels);
        ASSERT_EQ(fromList, fromPixels) << "row " << y;
        reference.swap(row);
    }
}

TEST(RecordStream, WhiteRowsBecomeBlankRunsOfAtMost64) {
    Bitmap image(1700, 150);  // 150 white rows: records of 64, 64 and 22
    RowStream stream = EncodeRowRecords(image);
    EXPECT_EQ(stream.bytes, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xC0 | 21}));
}

TEST(RecordStream, NoisyRowsAreStoredUncompressed) {
    // A checkerboard costs far more than a raw row when coded; the record must not exceed it.
    Bitmap image(64, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = y % 2; x < 64; x += 2) {
            image.Set(x, y, true);
        }
    }
    RowStream stream = EncodeRowRecords(image);
    ASSERT_EQ(stream.records.size(), 4u);
    for (const RecordInfo& record : stream.records) {
        EXPECT_EQ(record.kind, RecordKind::Uncompressed);
    }
    EXPECT_EQ(stream.bytes.size(), 4u * 9);
}

TEST(RecordStream, FirstRowOfAnOddWidthIsNotCoded) {
    // The reader starts a page against a white row of the unrounded width; a coded first row would be
    // read against another reference than it was coded for.
    for (int width : {1700, 1703}) {
        Bitmap image(width, 3);
        image.Set(5, 0, true);
        image.Set(5, 1, true);
        RowStream stream = EncodeRowRecords(image);
        ASSERT_GE(stream.records.size(), 2u);
        EXPECT_EQ(stream.records[0].kind, width % 8 ? RecordKind::Uncompressed : RecordKind::Coded) << width;
        EXPECT_EQ(stream.records[1].kind, RecordKind::Coded) << width;
    }
}

// --- rendered pages --------------------------------------------------------------------------------

struct PageCase {
    const char* source;
    int dpiX;
    int dpiY;
    int page;
    double maxRatio;  // compressed bytes / raw bytes that the page must beat
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.source << " page " << c.page << " at " << c.dpiX << "x" << c.dpiY;
}

class RenderedPages : public ::testing::TestWithParam<PageCase> {};

TEST_P(RenderedPages, LibtiffDecodesEveryRow) {
    const PageCase& c = GetParam();
    Bitmap image = tools_test::RenderPage(c.source, c.dpiX, c.dpiY, c.page, 7);
    ASSERT_GT(image.height, 0);
    EXPECT_TRUE(SamePixels(image, ThroughLibtiff(image)));
    CodedRows coded = EncodeCodedRows(image);
    Bitmap byGhostscript =
        tools_test::DecodeWithGhostscript(coded.bytes, CodedWidth(image.width), image.height);
    EXPECT_TRUE(SamePixels(image, byGhostscript.Resized(image.width, image.height))) << "Ghostscript";
    RowStream stream = EncodeRowRecords(image);
    EXPECT_TRUE(SamePixels(image, tools_test::DecodeRecords(stream, image.width, image.height)));
    // A real page compresses; this catches an encoder that falls back to raw rows everywhere.
    double ratio = static_cast<double>(stream.bytes.size()) / static_cast<double>(image.bits.size());
    RecordProperty("ratio", std::to_string(ratio));
    EXPECT_LT(ratio, c.maxRatio);
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RenderedPages,
    ::testing::Values(PageCase{"letter.ps", 200, 200, 1, 0.1}, PageCase{"letter.ps", 300, 300, 2, 0.1},
                      PageCase{"letter.ps", 600, 600, 3, 0.1}, PageCase{"picture.ps", 200, 200, 1, 1.0},
                      PageCase{"picture.ps", 300, 300, 1, 1.0}, PageCase{"picture.ps", 600, 600, 1, 1.0},
                      PageCase{"fine.ps", 600, 600, 1, 0.1}, PageCase{"fax.ps", 200, 100, 1, 0.1},
                      PageCase{"landscape.ps", 300, 300, 1, 0.5}),
    [](const ::testing::TestParamInfo<PageCase>& p) {
        std::string name = p.param.source;
        name = name.substr(0, name.find('.')) + "_" + std::to_string(p.param.dpiX) + "x" +
               std::to_string(p.param.dpiY) + "_p" + std::to_string(p.param.page);
        return name;
    });

}  // namespace
