// The stored row records of a page as one Group 4 image for a PDF (export_codes.h), read back by
// Ghostscript's CCITTFaxDecode filter with /K -1 /EncodedByteAlign true, as a PDF reader reads it, and
// as the pixels the reader decodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "tests/tools/g4_reference.h"
#include "tools/kdxwrite/t6encode.h"
#include "tools/pagelot/export_codes.h"

namespace {

using kdxwrite::Bitmap;
using pagelot::exporter::Group4Image;
using pagelot::exporter::StoredRowsToBits;
using pagelot::exporter::StoredRowsToGroup4;

// A record stream written by hand, row by row, with the image it stands for: each coded row is coded
// against the row the reader takes as the one above it.
class Records {
  public:
    explicit Records(int width) : width_(width), coded_(kdxwrite::CodedWidth(width)), image_(coded_, 0) {
        // The reader's first row above: white up to the width, black from there to the whole byte.
        readerAbove_ = {width, coded_, coded_, coded_, coded_};
        if (width == coded_) {
            readerAbove_.erase(readerAbove_.begin());
        }
    }

    // A row with black from x to x + n for each (x, n).
    std::vector<std::uint8_t> Row(std::initializer_list<std::pair<int, int>> runs) const {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(coded_ / 8), 0);
        for (auto [x, n] : runs) {
            for (int i = x; i < x + n && i < width_; ++i) {
                row[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
            }
        }
        return row;
    }

    Records& Coded(const std::vector<std::uint8_t>& row) {
        std::vector<int> changes;
        kdxwrite::FindChanges(row.data(), width_, changes);
        bytes_.push_back(kdxwrite::kCodedRecord);
        kdxwrite::BitWriter writer(bytes_);
        kdxwrite::EncodeT6Row(writer, readerAbove_, changes, coded_);
        writer.Align();
        readerAbove_ = changes;
        return Add(row);
    }
    Records& Blank(int rows) {
        bytes_.push_back(static_cast<std::uint8_t>(kdxwrite::kBlankRecord | (rows - 1)));
        readerAbove_.assign(4, coded_);
        for (int i = 0; i < rows; ++i) {
            Add(std::vector<std::uint8_t>(static_cast<std::size_t>(coded_ / 8), 0));
        }
        return *this;
    }
    Records& Uncompressed(const std::vector<std::uint8_t>& row) {
        bytes_.push_back(kdxwrite::kUncompressedRecord);
        bytes_.insert(bytes_.end(), row.begin(), row.end());
        readerAbove_.assign(4, coded_);
        return Add(row);
    }
    Records& Filler() {
        bytes_.push_back(0x03);
        bytes_.insert(bytes_.end(), static_cast<std::size_t>(coded_ / 8), 0xA5);
        return *this;
    }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    const Bitmap& image() const { return image_; }
    int width() const { return width_; }

  private:
    Records& Add(const std::vector<std::uint8_t>& row) {
        image_.bits.insert(image_.bits.end(), row.begin(), row.end());
        ++image_.height;
        return *this;
    }

    int width_;
    int coded_;
    Bitmap image_;
    std::vector<int> readerAbove_;
    std::vector<std::uint8_t> bytes_;
};

Bitmap ReadBack(const Group4Image& image) {
    return tools_test::DecodeWithGhostscript(image.codes, image.columns, image.rows);
}

TEST(StoredRowsToGroup4, EveryKindOfRecordGivesTheReadersRows) {
    struct Case {
        const char* name;
        Records records;
    };
    Records w13(13), w16(16), w40(40), w9(9), w24(24);
    const auto a = w13.Row({{0, 3}, {6, 5}});
    const auto b = w13.Row({{1, 4}, {10, 3}});
    std::vector<Case> cases;
    // The first row coded against the reader's first row above, which is black past the width.
    cases.push_back({"first row against the unrounded width", Records(w13).Coded(a).Coded(b).Coded(a)});
    // A white first row, and a first row that ends black at the width.
    cases.push_back({"first rows white and black to the edge",
                     Records(w9).Coded(w9.Row({})).Coded(w9.Row({{4, 5}})).Coded(w9.Row({{0, 9}}))});
    // Blank runs after black rows, after white ones, at the start, and one longer than the rows left.
    cases.push_back({"blank runs", Records(w16)
                                       .Blank(3)
                                       .Coded(w16.Row({{2, 5}, {9, 7}}))
                                       .Blank(2)
                                       .Coded(w16.Row({{0, 16}}))
                                       .Blank(1)
                                       .Coded(w16.Row({}))
                                       .Blank(64)});
    // Uncompressed rows, black and white, each followed by a coded row (coded against white), and two
    // uncompressed rows in a row.
    cases.push_back({"uncompressed rows", Records(w40)
                                              .Uncompressed(w40.Row({{3, 20}, {30, 10}}))
                                              .Coded(w40.Row({{3, 21}}))
                                              .Coded(w40.Row({{4, 21}}))
                                              .Uncompressed(w40.Row({}))
                                              .Coded(w40.Row({{0, 1}, {39, 1}}))
                                              .Uncompressed(w40.Row({{0, 40}}))
                                              .Uncompressed(w40.Row({{8, 8}}))
                                              .Blank(2)
                                              .Uncompressed(w40.Row({{8, 8}}))
                                              .Blank(1)});
    // Filler records give no row and leave the row above as it was.
    cases.push_back({"filler", Records(w24)
                                   .Coded(w24.Row({{5, 5}}))
                                   .Filler()
                                   .Coded(w24.Row({{6, 5}}))
                                   .Blank(1)
                                   .Filler()
                                   .Coded(w24.Row({{7, 5}}))});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Records& r = c.records;
        Group4Image image;
        ASSERT_TRUE(StoredRowsToGroup4(r.bytes().data(), r.bytes().size(), r.width(), r.image().height, &image));
        EXPECT_EQ(image.columns, kdxwrite::CodedWidth(r.width()));
        EXPECT_EQ(image.rows, r.image().height);
        EXPECT_TRUE(ReadBack(image) == r.image());
        // The same rows as pixels.
        std::vector<std::uint8_t> bits;
        ASSERT_TRUE(StoredRowsToBits(r.bytes().data(), r.bytes().size(), r.width(), r.image().height, &bits));
        EXPECT_TRUE(bits == r.image().bits);
    }
}

// Where the reader and a Group 4 decoder agree on the row above, the stored codes are the image's.
TEST(StoredRowsToGroup4, StoredCodesGoInAsTheyAre) {
    Records r(32);
    r.Coded(r.Row({{1, 9}})).Coded(r.Row({{2, 9}, {20, 4}})).Coded(r.Row({{3, 9}, {20, 12}})).Blank(5);
    r.Coded(r.Row({{0, 32}}));
    Group4Image image;
    ASSERT_TRUE(StoredRowsToGroup4(r.bytes().data(), r.bytes().size(), 32, r.image().height, &image));
    // The codes of the first three rows, without their record bytes.
    std::vector<std::uint8_t> stored;
    std::size_t at = 0;
    for (int row = 0; row < 3; ++row) {
        const std::size_t next = std::find(r.bytes().begin() + static_cast<long>(at) + 1, r.bytes().end(),
                                           kdxwrite::kCodedRecord) -
                                 r.bytes().begin();
        stored.insert(stored.end(), r.bytes().begin() + static_cast<long>(at) + 1,
                      r.bytes().begin() + static_cast<long>(next));
        at = next;
    }
    ASSERT_GE(image.codes.size(), stored.size());
    EXPECT_TRUE(std::equal(stored.begin(), stored.end(), image.codes.begin()));
    EXPECT_TRUE(ReadBack(image) == r.image());
}

// Pages as pack writes them: noise, runs and black rows in widths around byte boundaries.
TEST(StoredRowsToGroup4, PackedPagesComeBackWhole) {
    std::mt19937 random(7);
    for (int width : {1, 7, 8, 9, 64, 65, 1733}) {
        SCOPED_TRACE(width);
        Bitmap page(width, 40 + static_cast<int>(random() % 40));
        for (int y = 0; y < page.height; ++y) {
            const int kind = static_cast<int>(random() % 5);  // white, noise, runs, black, a few specks
            for (int x = 0; x < width; ++x) {
                page.Set(x, y,
                         kind == 1   ? random() % 2 == 0
                         : kind == 2 ? (x / (1 + y % 7)) % 2 == 0
                         : kind == 3 ? true
                         : kind == 4 ? random() % 50 == 0
                                     : false);
            }
        }
        const kdxwrite::RowStream stream = kdxwrite::EncodeRowRecords(page);
        Group4Image image;
        ASSERT_TRUE(StoredRowsToGroup4(stream.bytes.data(), stream.bytes.size(), width, page.height, &image));
        const Bitmap read = ReadBack(image);
        Bitmap expected(image.columns, page.height);
        for (int y = 0; y < page.height; ++y) {
            std::copy_n(page.Row(y), page.Stride(), expected.Row(y));
        }
        EXPECT_TRUE(read == expected);
    }
}

// What the reader refuses gives no image.
TEST(StoredRowsToGroup4, DamagedRecordsGiveNoImage) {
    Records r(16);
    r.Coded(r.Row({{3, 4}})).Blank(2).Uncompressed(r.Row({{1, 1}})).Coded(r.Row({{2, 9}}));
    const std::vector<std::uint8_t>& bytes = r.bytes();
    const int rows = r.image().height;
    Group4Image image;
    EXPECT_TRUE(StoredRowsToGroup4(bytes.data(), bytes.size(), 16, rows, &image));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int rows;
    };
    std::vector<std::uint8_t> badRecord = bytes;
    badRecord[0] = 0x05;
    std::vector<std::uint8_t> badCode = {0x80, 0x00, 0x00, 0x00};  // a mode code of six 0 bits
    const std::vector<Case> cases = {
        {"a record of no known kind", badRecord, rows},
        {"a bad code", badCode, 1},
        {"too few rows", bytes, rows + 1},
        {"cut short", std::vector<std::uint8_t>(bytes.begin(), bytes.end() - 5), rows},
        {"nothing", {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(StoredRowsToGroup4(c.bytes.data(), c.bytes.size(), 16, c.rows, &image));
        std::vector<std::uint8_t> bits;
        EXPECT_FALSE(StoredRowsToBits(c.bytes.data(), c.bytes.size(), 16, c.rows, &bits));
    }
}

}  // namespace
