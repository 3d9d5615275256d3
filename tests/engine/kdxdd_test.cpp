// The row reader on real documents of the stand-in machine: every record kind, doubled rows, skipping,
// batches that end inside a record, refills across the 8192-byte chunks, the reports of bad data, and
// whole pages rendered by Ghostscript, coded by libtiff, decoded pixel for pixel against Ghostscript's
// and libtiff's decoders.
#include "src/engine/kdxdd.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "tests/engine/g4_reference.h"
#include "tests/engine/engine_machine.h"
#include "tests/engine/kdx_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using g4ref::AlignedStream;
using g4ref::AllCoded;
using g4ref::RecordStream;
using g4ref::StreamStyle;

std::string ReportsText(const std::vector<kdxtest::Report>& reports) {
    std::string text;
    for (const kdxtest::Report& r : reports) {
        char code[16];
        std::snprintf(code, sizeof code, "%08X ", static_cast<unsigned>(r.code));
        text += code + r.text + "; ";
    }
    return text.empty() ? "no report" : text;
}

class RowReader : public testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(KDXMEM_OpenSwapFile(machine_.DosDir().c_str()), 1); }

    void TearDown() override {
        Close();
        KDXMEM_CloseSwapFile();
    }

    // Releases the page and closes the document of Open.
    void Close() {
        if (loaded_) {
            KDXPAGE_Release(&doc_, &page_, 0);
        }
        if (opened_) {
            KDXDOC_Close(&doc_, 0);
        }
        loaded_ = opened_ = false;
    }

    // A document of one page of the given size whose image is the stream, loaded and prepared.
    void Open(std::uint16_t width, std::uint16_t height, const Bytes& stream, std::int16_t dpiX = 200,
              std::int16_t dpiY = 200) {
        kdxtest::DocSpec spec;
        kdxtest::PageSpec page;
        page.image = kdxtest::Image(width, height);
        page.stream = stream;
        page.dpiX = dpiX;
        page.dpiY = dpiY;
        spec.pages.push_back(page);
        built_ = kdxtest::Build(spec);
        const std::string name = machine_.WriteFile("PAGE.PGL", built_.bytes);
        ASSERT_EQ(KDXDOC_Open(&doc_, name.c_str(), 1), 1);
        opened_ = true;
        ASSERT_EQ(KDXPAGE_Load(&doc_, 0, 1, &page_), 1);
        loaded_ = true;
        ASSERT_EQ(KDXPAGE_Prepare(&doc_, &page_), 1);
        machine_.TakeReports();
    }

    // Decodes rows into a white buffer of wByteWidePg bytes a row.
    std::int16_t Decode(std::uint16_t rows, Bytes* out) {
        out->assign(static_cast<std::size_t>(rows) * page_.wByteWidePg + 8, 0);
        return KDXDD_DecodeRows(&page_, out->data(), page_.wByteWidePg, rows);
    }

    // The whole page, decoded strip by strip as the engine does, compared row by row with an image.
    void ExpectPage(const g4ref::Bitmap& expected, std::uint16_t rowsPerCall) {
        Bytes all(static_cast<std::size_t>(page_.wPixHigh) * page_.wByteWidePg + 8, 0);
        for (std::uint16_t y = 0; y < page_.wPixHigh; y = page_.wDDRowsSoFar) {
            ASSERT_EQ(KDXDD_DecodeRows(&page_, all.data() + std::size_t{y} * page_.wByteWidePg,
                                       page_.wByteWidePg, rowsPerCall),
                      1)
                << "at row " << y << ": " << ReportsText(machine_.TakeReports());
        }
        ASSERT_TRUE(machine_.TakeReports().empty());
        const int bytes = (page_.wPixWide + 7) / 8;
        for (int y = 0; y < expected.height; ++y) {
            ASSERT_EQ(std::memcmp(all.data() + std::size_t(y) * page_.wByteWidePg, expected.Row(y), bytes), 0)
                << "row " << y;
        }
    }

    kdxtest::EngineMachine machine_;
    kdxtest::Built built_;
    tagKdxDocument doc_{};
    tagKdxPageDescriptor page_{};
    bool opened_ = false;
    bool loaded_ = false;
};

// The text of the bad-data report: message 106 with the dump text as its first parameter.
std::string DumpText(int error, unsigned consumed, int row) {
    char text[64];
    std::snprintf(text, sizeof text, "106|%5d, %4x, %5d|", error, consumed, row);
    return text;
}

TEST_F(RowReader, TwoBlankRecordsMakeNinetySixWhiteRows) {
    Open(64, 96, {0xFF, 0xDF});
    Bytes rows;
    ASSERT_EQ(Decode(200, &rows), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 96);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](std::uint8_t b) { return b == 0; }));
    // Nothing is left to decode: asking for more succeeds with no rows.
    EXPECT_EQ(Decode(5, &rows), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 96);
}

TEST_F(RowReader, BatchEndingInsideABlankRecordGoesOnWithItNextTime) {
    Open(64, 21, {0xC0 | 19, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    Bytes rows;
    ASSERT_EQ(Decode(10, &rows), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 10);
    EXPECT_EQ(page_.wDDBlankRowsUsed, 10);
    ASSERT_EQ(Decode(10, &rows), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 20);
    EXPECT_EQ(page_.wDDBlankRowsUsed, 0);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.end(), [](std::uint8_t b) { return b == 0; }));
    ASSERT_EQ(Decode(1, &rows), 1);
    EXPECT_EQ(rows[0], 0xFF);
    EXPECT_EQ(rows[7], 0xFF);
}

TEST_F(RowReader, DoubledRowsMakeTenRowsOfFiveBlankOnes) {
    // 200 x 100 dpi: every row twice, a height of 2 x 6.
    Open(64, 6, {0xC4, 0x01, 0x81, 0x42, 0x24, 0x18, 0x00, 0x00, 0x00, 0x01}, 200, 100);
    EXPECT_EQ(page_.wPixHigh, 12);
    Bytes rows;
    ASSERT_EQ(Decode(10, &rows), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 10);
    ASSERT_EQ(Decode(2, &rows), 1);
    const Bytes expected{0x81, 0x42, 0x24, 0x18, 0x00, 0x00, 0x00, 0x01};
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rows.begin()));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rows.begin() + page_.wByteWidePg));
}

TEST_F(RowReader, AnOddRowCountWithDoubledRowsIsRefused) {
    Open(64, 6, {0xC5}, 200, 100);
    Bytes rows;
    EXPECT_EQ(Decode(7, &rows), 0);
    const auto reports = machine_.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXDD_STS_ODDROWS);
    EXPECT_EQ(reports[0].text.rfind("93|7|", 0), 0u) << reports[0].text;
}

TEST_F(RowReader, SkippingDoubledRowsCountsEveryRowOnce) {
    // A blank record of 3, a coded white row and a blank record of 2: six rows stored, twelve shown.
    Open(64, 6, {0xC2, 0x80, 0x80, 0xC1}, 200, 100);
    ASSERT_EQ(KDXDD_DecodeRows(&page_, nullptr, page_.wByteWidePg, 5), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 5);
    ASSERT_EQ(KDXDD_DecodeRows(&page_, nullptr, page_.wByteWidePg, 1), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 6);
}

TEST_F(RowReader, UncompressedRowThenACodedRowAgainstWhite) {
    // Row 0 all black; row 1 coded "V0" alone, which is a white row only against a white reference.
    Bytes stream{0x01};
    stream.insert(stream.end(), 8, 0xFF);
    stream.push_back(0x80);
    stream.push_back(0x80);  // V0 then seven unused bits
    Open(64, 2, stream);
    Bytes rows;
    ASSERT_EQ(Decode(2, &rows), 1);
    EXPECT_TRUE(std::all_of(rows.begin(), rows.begin() + 8, [](std::uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(rows.begin() + page_.wByteWidePg, rows.begin() + page_.wByteWidePg + 8,
                            [](std::uint8_t b) { return b == 0; }));
}

TEST_F(RowReader, ACodedRowEndingOnAByteBoundaryLeavesTheNextRecordByte) {
    // Row 0: VL3 from b1 = 64 and V0, "0000010 1", exactly one byte: black from 61. Row 1: V0 V0
    // against row 0, the same row. Row 2: one blank row. A decoder that took one byte too many would
    // eat the next record byte.
    Open(64, 3, {0x80, 0x05, 0x80, 0xC0, 0xC0});
    Bytes rows;
    ASSERT_EQ(Decode(3, &rows), 1);
    EXPECT_EQ(rows[7], 0x07);
    EXPECT_EQ(rows[page_.wByteWidePg + 7], 0x07);
    EXPECT_EQ(rows[2 * page_.wByteWidePg + 7], 0x00);
    EXPECT_EQ(page_.wDDRowsSoFar, 3);
}

TEST_F(RowReader, TheFirstReferenceOfAPageEndsAtThePageWidth) {
    // A 60-pixel page is decoded over 64 pixels, but its first reference is 0, 60, 60, 60, 60, 60: V0
    // puts a1 on 60, and the next V0 runs black to 64, into the padding.
    Open(60, 1, {0x80, 0xC0});
    Bytes rows;
    ASSERT_EQ(Decode(1, &rows), 1);
    EXPECT_EQ(rows[7], 0x0F);
    EXPECT_EQ(rows[6], 0x00);
}

TEST_F(RowReader, MoreRowsThanThePageHasDecodesThePage) {
    Open(64, 3, {0xC2});
    Bytes rows;
    EXPECT_EQ(Decode(50, &rows), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 3);
}

TEST_F(RowReader, FillerRecordsProduceNoRows) {
    Bytes stream{0x03};
    stream.insert(stream.end(), 8, 0xFF);
    stream.push_back(0x01);
    stream.insert(stream.end(), 8, 0x0F);
    Open(64, 1, stream);
    Bytes rows;
    ASSERT_EQ(Decode(1, &rows), 1);
    EXPECT_EQ(rows[0], 0x0F);
}

TEST_F(RowReader, UncompressedRowsAreOredWhenTheStrideIsNotTheRowWidth) {
    const Bytes stream{0x01, 0x0F, 0, 0, 0, 0, 0, 0, 0x01};
    Open(64, 1, stream);
    const std::uint16_t stride = page_.wByteWidePg + 4;
    Bytes rows(stride, 0xF0);
    ASSERT_EQ(KDXDD_DecodeRows(&page_, rows.data(), stride, 1), 1);
    EXPECT_EQ(rows[0], 0xFF);
    EXPECT_EQ(rows[7], 0xF1);
    EXPECT_EQ(rows[8], 0xF0);  // past the row's bytes nothing changes
}

TEST_F(RowReader, DoubledRowsOredIntoAWiderDestinationKeepItsOtherPixels) {
    // A note image in a page strip: rows 200 x 100 dpi, ORed in at a stride wider than the image.
    // Row 0 uncompressed 0x0F..., row 1 coded: horizontal white 2, black 2, then V0.
    const Bytes stream{0x01, 0x0F, 0, 0, 0, 0, 0, 0, 0x01, 0x80, 0x2F, 0xC0};
    Open(64, 2, stream, 200, 100);
    const std::uint16_t stride = page_.wByteWidePg + 8;
    Bytes rows(4 * stride, 0x00);
    for (int y = 0; y < 4; ++y) {
        // The page around the note, different on every row.
        std::fill(rows.begin() + y * stride + 8, rows.begin() + (y + 1) * stride, 0xA0 + y);
        rows[y * stride] = y % 2 == 0 ? 0x80 : 0x40;
    }
    ASSERT_EQ(KDXDD_DecodeRows(&page_, rows.data(), stride, 4), 1);
    const std::uint8_t first[] = {0x8F, 0x4F, 0xB0, 0x70};
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(rows[y * stride], first[y]) << "row " << y;
        EXPECT_EQ(rows[y * stride + 7], y < 2 ? 0x01 : 0x00) << "row " << y;
        EXPECT_TRUE(std::all_of(rows.begin() + y * stride + 8, rows.begin() + (y + 1) * stride,
                                [y](std::uint8_t b) { return b == 0xA0 + y; }))
            << "row " << y;
    }
}

struct BadRecord {
    const char* name;
    Bytes stream;
    int error;
    unsigned consumed;
};

void PrintTo(const BadRecord& c, std::ostream* os) {
    *os << c.name;
}

class BadRecords : public RowReader, public testing::WithParamInterface<BadRecord> {};

TEST_P(BadRecords, AreReportedWithTheDumpText) {
    const BadRecord& c = GetParam();
    Open(64, 8, c.stream);
    Bytes rows;
    EXPECT_EQ(Decode(8, &rows), 0);
    const auto reports = machine_.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXDD_STS_BADDATA);
    EXPECT_EQ(reports[0].text.rfind(DumpText(c.error, c.consumed, 0), 0), 0u) << reports[0].text;
}

INSTANTIATE_TEST_SUITE_P(Kinds, BadRecords,
                         testing::Values(BadRecord{"record00", {0x00}, -2, 0},
                                         BadRecord{"record02", {0x02}, -2, 0},
                                         BadRecord{"record40", {0x40}, -2, 0},
                                         BadRecord{"after_blank_rows", {0xC1, 0x7F}, -2, 1},
                                         // "000000000001 ...": an end-of-line code where a mode code belongs.
                                         BadRecord{"end_of_line", {0xC0, 0x80, 0x00, 0x1F, 0xFF}, -3, 1},
                                         // VR3 from b1 = 64 goes past the 64-pixel row.
                                         BadRecord{"past_width", {0x80, 0x06, 0xFF, 0xFF}, -4, 0},
                                         // Horizontal: white 60 ("01001011") and black 5 ("0011") end at 65.
                                         BadRecord{"run_past_width", {0x80, 0x29, 0x63, 0xFF, 0xFF}, -4, 0}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(RowReader, ARowNumberInTheDumpIsTheBatchsFirstRow) {
    Open(64, 20, {0xC0 | 9, 0x80, 0x80, 0x00});
    Bytes rows;
    ASSERT_EQ(Decode(4, &rows), 1);
    EXPECT_EQ(Decode(16, &rows), 0);
    const auto reports = machine_.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text.rfind(DumpText(-2, 3, 4), 0), 0u) << reports[0].text;
}

// Data that ends before the page's last row is a damaged page: the rows that are there are decoded,
// and the failure is reported once, with the row of the batch that ran out of data.
TEST_F(RowReader, DataThatEndsBeforeTheRowsIsReportedOnce) {
    struct Case {
        const char* name;
        Bytes stream;
        std::uint16_t height;
        std::uint16_t decoded;
    };
    for (const Case& c : {Case{"after whole records", {0xC3, 0x80, 0x80}, 10, 5},
                          Case{"after a single blank record", {0xFF}, 100, 64},
                          // Horizontal mode, white 10, and the black run's code missing.
                          Case{"inside a coded row", {0xC0, 0x80, 0x27}, 2, 1}}) {
        SCOPED_TRACE(c.name);
        Open(64, c.height, c.stream);
        Bytes rows;
        EXPECT_EQ(Decode(c.height, &rows), 0);
        EXPECT_EQ(page_.wDDRowsSoFar, c.decoded);
        const auto reports = machine_.TakeReports();
        ASSERT_EQ(reports.size(), 1u) << ReportsText(reports);
        EXPECT_EQ(reports[0].code, KDXDD_STS_BADDATA);
        EXPECT_EQ(reports[0].text.rfind(DumpText(KDXDD_ERR_END, 0, c.decoded), 0), 0u) << reports[0].text;
        Close();
    }
}

TEST_F(RowReader, AnImageLongerThanTheFileIsAReadFailure) {
    Bytes stream(20000, 0xC0);  // one-row blank records; the file ends before the header's length
    Open(64, 30000, stream);
    page_.lDDImageLenUnread += 5000;  // as an image header that promises more than its block holds
    Bytes rows;
    bool failed = false;
    for (int i = 0; i < 30 && !failed; ++i) {
        failed = KDXDD_DecodeRows(&page_, nullptr, page_.wByteWidePg, 30000) == 0;
    }
    ASSERT_TRUE(failed);
    const auto reports = machine_.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXDD_STS_READ);
    EXPECT_NE(reports[0].text.find("PAGE.PGL"), std::string::npos) << reports[0].text;
    // Decoding on after the failure finds the end of the data, nothing else.
    EXPECT_EQ(KDXDD_DecodeRows(&page_, nullptr, page_.wByteWidePg, 30000), 0);
    for (const kdxtest::Report& report : machine_.TakeReports()) {
        EXPECT_EQ(report.code, KDXDD_STS_BADDATA);
        EXPECT_EQ(report.text.rfind("106|   -5,", 0), 0u) << report.text;
    }
}

TEST_F(RowReader, BlankRowsAcrossManyChunks) {
    // 32735 one-row blank records and then one black row, the tallest page that can be shown: the
    // reader refills four times.
    Bytes stream(32735, 0xC0);
    stream.push_back(0x01);
    stream.insert(stream.end(), 4, 0xFF);
    Open(32, 32736, stream);
    for (int i = 0; i < 32; ++i) {
        ASSERT_EQ(KDXDD_DecodeRows(&page_, nullptr, page_.wByteWidePg, 1000), 1);
    }
    ASSERT_EQ(KDXDD_DecodeRows(&page_, nullptr, page_.wByteWidePg, 735), 1);
    Bytes rows;
    ASSERT_EQ(Decode(1, &rows), 1);
    EXPECT_EQ(rows[0], 0xFF);
    EXPECT_EQ(page_.wDDRowsSoFar, 32736);
}

TEST_F(RowReader, RefillsKeepTheUnreadTailAndAMarginOfOneRowAnd240Bytes) {
    // One-row blank records on a 32-pixel page: the margin is 4 + 240 bytes. The first chunk is 8192
    // bytes; no record starts after byte 8192 - 244, so 7949 rows come from it; the 243 bytes left
    // move to the front and 8192 - 243 more are read.
    Open(32, 20000, Bytes(20000, 0xC0));
    const std::uint32_t start = page_.dwDDFileSeekPos;
    ASSERT_EQ(KDXDD_DecodeRows(&page_, nullptr, page_.wByteWidePg, 100), 1);
    EXPECT_EQ(page_.dwDDFileSeekPos - start, 8192u);
    EXPECT_EQ(page_.lDDImageLenUnread, 20000 - 8192);
    ASSERT_EQ(KDXDD_DecodeRows(&page_, nullptr, page_.wByteWidePg, 7900), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 8000);
    EXPECT_EQ(page_.dwDDFileSeekPos - start, 8192u + 8192u - 243u);
    EXPECT_EQ(page_.lpDDTrack->lpNextByte - page_.lpDDBuffer, 8000 - 7949);
    ASSERT_EQ(KDXDD_DecodeRows(&page_, nullptr, page_.wByteWidePg, 20000), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 20000);
    EXPECT_EQ(page_.lDDImageLenUnread, 0);
}

TEST_F(RowReader, CodedRowsLongerThanTheMarginStillDecode) {
    // Checkerboard rows against white cost about six bits a pixel: records of some 770 bytes on a page
    // whose margin is 128 + 240.
    g4ref::Bitmap image(1024, 40);
    for (int y = 0; y < image.height; ++y) {
        for (int x = y % 2; x < image.width; x += 2) {
            image.Set(x, y);
        }
    }
    StreamStyle style;
    style.uncompressedEvery = 2;  // every coded row follows a white reference
    const Bytes stream = RecordStream(image, style);
    Open(1024, 40, stream);
    ExpectPage(image, 8);
}

TEST_F(RowReader, TheLongestChangeListCarriesOverToTheNextCall) {
    // Alternating pixels change at every pixel: a change list as long as the row is wide, kept in the
    // descriptor between calls (a 256-pixel row has no padding bytes: the list just fits).
    g4ref::Bitmap image(256, 6);
    for (int y = 0; y < image.height; ++y) {
        for (int x = (y / 2) % 2; x < image.width; x += 2) {
            image.Set(x, y);
        }
    }
    Open(256, 6, g4ref::AllCoded(image));
    EXPECT_EQ(page_.wByteWideNull, 0);
    ExpectPage(image, 1);
}

TEST_F(RowReader, RecordsAfterTheLastRowAreNotRead) {
    // Three rows, then bytes that would be bad records: the page still decodes.
    Open(64, 3, {0xC1, 0x80, 0x80, 0x00, 0x00, 0x40});
    Bytes rows;
    EXPECT_EQ(Decode(3, &rows), 1);
    EXPECT_EQ(Decode(3, &rows), 1);
    EXPECT_EQ(page_.wDDRowsSoFar, 3);
    EXPECT_TRUE(machine_.TakeReports().empty());
}

struct PageCase {
    const char* kind;
    int dpi;
};

void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.kind << " " << c.dpi << " dpi";
}

class RenderedPages : public RowReader, public testing::WithParamInterface<PageCase> {};

// A page as a scanner gives it: Ghostscript's rendering with dirt, full width of letter paper.
g4ref::Bitmap ScannedPage(const PageCase& c) {
    const std::string dir = g4ref::TestOut("decoder");
    g4ref::Bitmap image =
        g4ref::RenderPage(g4ref::PagePostScript(c.kind), c.dpi, 8.5, c.dpi >= 600 ? 5.5 : 11, dir,
                          std::string(c.kind) + std::to_string(c.dpi));
    std::mt19937 random(static_cast<unsigned>(c.dpi));
    g4ref::AddSpeckle(image, random, 2e-4);
    return image;
}

TEST_P(RenderedPages, CodedRowsOnlyAgreeWithGhostscriptAndLibtiff) {
    const g4ref::Bitmap image = ScannedPage(GetParam());
    const g4ref::Bitmap byGs =
        g4ref::GsDecodeAligned(AlignedStream(image), image.width, image.height, g4ref::TestOut("decoder"));
    const g4ref::Bitmap byLibtiff = g4ref::ReadG4Tiff(g4ref::WriteG4Tiff(image));
    ASSERT_EQ(byLibtiff.bits, image.bits);
    ASSERT_EQ(byGs.bits, image.bits) << "Ghostscript reads the aligned rows differently";
    Open(static_cast<std::uint16_t>(image.width), static_cast<std::uint16_t>(image.height), AllCoded(image));
    ExpectPage(byGs, page_.wRowPerStrip);
}

TEST_P(RenderedPages, MixedRecordsDecodeToThePage) {
    g4ref::Bitmap image = ScannedPage(GetParam());
    StreamStyle style;
    style.blankRuns = true;
    style.uncompressedEvery = 97;
    style.fillerEvery = 301;
    // The page's own width, not rounded to bytes: the decoder still works on whole bytes.
    const auto width = static_cast<std::uint16_t>(8.5 * GetParam().dpi + 0.5);
    style.codeFirstRow = width % 8 == 0;
    Open(width, static_cast<std::uint16_t>(image.height), RecordStream(image, style));
    ExpectPage(image, 24);
}

INSTANTIATE_TEST_SUITE_P(Ghostscript, RenderedPages,
                         testing::Values(PageCase{"text", 200}, PageCase{"table", 200},
                                         PageCase{"picture", 200}, PageCase{"text", 300},
                                         PageCase{"picture", 300}, PageCase{"table", 600},
                                         PageCase{"picture", 600}),
                         [](const auto& p) {
                             return std::string(p.param.kind) + std::to_string(p.param.dpi);
                         });

}  // namespace
