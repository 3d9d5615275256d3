// The writer's T.6 encoder against libtiff's Group 4 decoder, on rendered pages and on random rows.
#include <gtest/gtest.h>

#include <ostream>

#include <random>
#include <string_view>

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
