#include "tests/tools/record_streams.h"

#include <random>

#include "tools/kdxwrite/t4codes.h"
#include "tools/kdxwrite/t6encode.h"

namespace tools_test {

namespace {

using kdxwrite::Bitmap;

kdxwrite::Page PageOf(const Bitmap& pixels, std::vector<std::uint8_t> records) {
    kdxwrite::Page page;
    kdxwrite::CodedImage coded;
    coded.width = pixels.width;
    coded.height = pixels.height;
    coded.records = std::move(records);
    page.coded = std::move(coded);
    return page;
}

// Strokes of text-like density, a band of noise (rows pack stores uncompressed) and 130 white rows.
Bitmap Mixed(int width, int height) {
    std::mt19937 random(7);
    Bitmap image(width, height);
    for (int y = 0; y < height; ++y) {
        if (y >= 100 && y < 230) {
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const bool noise = y >= 40 && y < 60;
            if (noise ? random() % 2 == 0 : (x * 7 + y * 3) % 29 < 3 || (x / 50 + y / 9) % 11 == 0) {
                image.Set(x, y, true);
            }
        }
    }
    return image;
}

// Every row that is not white coded against the row before (white after a blank run), none stored
// uncompressed: the first row must be white or the width a multiple of 8.
std::vector<std::uint8_t> CodeEveryRow(const Bitmap& image) {
    const int coded = kdxwrite::CodedWidth(image.width);
    std::vector<std::uint8_t> records;
    std::vector<int> reference(4, coded), row;
    int blank = 0;
    auto flush = [&] {
        if (blank != 0) {
            records.push_back(static_cast<std::uint8_t>(kdxwrite::kBlankRecord | (blank - 1)));
            blank = 0;
        }
    };
    for (int y = 0; y < image.height; ++y) {
        kdxwrite::FindChanges(image.Row(y), image.width, row);
        if (row.front() == coded) {
            if (++blank == kdxwrite::kMaxBlankRun) {
                flush();
            }
            reference.assign(4, coded);
            continue;
        }
        flush();
        records.push_back(kdxwrite::kCodedRecord);
        kdxwrite::BitWriter out(records);
        kdxwrite::EncodeT6Row(out, reference, row, coded);
        out.Align();
        reference.swap(row);
    }
    flush();
    return records;
}

// One coded record of horizontal modes, each pair of runs given (white first), which need no reference.
void HorizontalRow(std::vector<std::uint8_t>& records, const std::vector<std::pair<int, int>>& runs,
                   bool endWithVertical = false) {
    records.push_back(kdxwrite::kCodedRecord);
    kdxwrite::BitWriter out(records);
    for (auto [white, black] : runs) {
        out.Put(kdxwrite::t4::kHorizontal);
        out.Put(kdxwrite::t4::kWhiteTerminating[static_cast<std::size_t>(white)]);
        out.Put(kdxwrite::t4::kBlackTerminating[static_cast<std::size_t>(black)]);
    }
    if (endWithVertical) {
        out.Put(kdxwrite::t4::kVertical[3]);
    }
    out.Align();
}

void Black(Bitmap& image, int y, int from, int to) {
    for (int x = from; x < to && x < image.width; ++x) {
        image.Set(x, y, true);
    }
}

}  // namespace

std::vector<StoredPage> StoredPages() {
    std::vector<StoredPage> pages;
    const Bitmap mixed = Mixed(1701, 300);
    const kdxwrite::RowStream packed = kdxwrite::EncodeRowRecords(mixed);
    pages.push_back({"packed", PageOf(mixed, packed.bytes), mixed, mixed.height, false});

    {  // a filler record (a row's bytes, no row) before every fifth record
        std::vector<std::uint8_t> records;
        for (std::size_t i = 0; i < packed.records.size(); ++i) {
            if (i % 5 == 0) {
                records.push_back(0x03);
                records.insert(records.end(), static_cast<std::size_t>(mixed.Stride()), 0xA5);
            }
            const auto from = packed.bytes.begin() + static_cast<std::ptrdiff_t>(packed.records[i].offset);
            records.insert(records.end(), from, from + static_cast<std::ptrdiff_t>(packed.records[i].size));
        }
        pages.push_back({"fillers", PageOf(mixed, records), mixed, mixed.height, false});
    }

    {  // every row coded, row 6 in horizontal modes of runs 1 and 2 (7,333 bytes), row 7 the same again
        Bitmap image(16000, 24);
        for (int y = 1; y < image.height; ++y) {
            for (int x = 0; x < image.width && y != 5; ++x) {
                const bool pattern = y == 6 || y == 7;
                if (pattern ? x % 3 != 0 : (x * 5 + y * 11) % 41 < 6) {
                    image.Set(x, y, true);
                }
            }
        }
        pages.push_back({"long row", PageOf(image, CodeEveryRow(image)), image, 6, false});
    }

    {  // row 3 changes at every pixel: more changes than the reader keeps of a reference at a strip's end
        Bitmap image(64, 8);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                if (y == 3 ? x % 2 == 1 : (x + y) % 9 < 3) {
                    image.Set(x, y, true);
                }
            }
        }
        pages.push_back({"every pixel a change", PageOf(image, CodeEveryRow(image)), image, 3, false});
    }

    {  // horizontal modes with runs of no pixels: changes twice at one pixel
        Bitmap image(16, 5);
        std::vector<std::uint8_t> records;
        HorizontalRow(records, {{0, 0}}, true);  // white
        HorizontalRow(records, {{0, 3}, {2, 0}, {4, 7}});
        Black(image, 1, 0, 3);
        Black(image, 1, 9, 16);
        HorizontalRow(records, {{5, 0}, {3, 8}});
        Black(image, 2, 8, 16);
        HorizontalRow(records, {{16, 0}});  // white
        HorizontalRow(records, {{0, 3}, {2, 0}, {4, 7}});
        Black(image, 4, 0, 3);
        Black(image, 4, 9, 16);
        pages.push_back({"runs of no pixels", PageOf(image, records), image, image.height, false});
    }

    {  // a width of 13 coded over 16 pixels: the first row against the reader's start, whose changes
       // stand at 13 (VL3 V0 V0: black from 10 to 13, where against a white row it would be black from
       // 13), the next against it (black from 7); black past the width, which the image does not show
        Bitmap image(13, 4);
        std::vector<std::uint8_t> records = {kdxwrite::kCodedRecord, 0x05, 0x80, kdxwrite::kCodedRecord, 0x05, 0x80};
        Black(image, 0, 10, 13);
        Black(image, 1, 7, 13);
        HorizontalRow(records, {{2, 3}, {4, 7}});
        Black(image, 2, 2, 5);
        Black(image, 2, 9, 16);
        records.push_back(kdxwrite::kBlankRecord);
        pages.push_back({"unrounded start", PageOf(image, records), image, image.height, false});
    }

    {  // a record byte of no known kind where row 30 begins
        std::vector<std::uint8_t> records = packed.bytes;
        std::size_t row = 0;
        for (const kdxwrite::RecordInfo& record : packed.records) {
            if (row == 30) {
                records.insert(records.begin() + static_cast<std::ptrdiff_t>(record.offset), 0x05);
                break;
            }
            row += static_cast<std::size_t>(record.rows);
        }
        pages.push_back({"bad record", PageOf(mixed, records), mixed, 30, true});
    }

    {  // a page wider than the reader decodes: it reports no memory for the row's change lists
        Bitmap image(kdxwrite::kMaxPageWidth + 8, 4);
        Black(image, 1, 100, 16000);
        Black(image, 2, 3, 9);
        pages.push_back({"too wide", PageOf(image, kdxwrite::EncodeRowRecords(image).bytes), image, 0, true});
    }

    {  // 200 x 100 dpi: the reader doubles every row
        StoredPage doubled{"doubled rows", PageOf(mixed, packed.bytes), mixed, mixed.height, false};
        doubled.page.dpiY = 100;
        pages.push_back(std::move(doubled));
    }
    return pages;
}

}  // namespace tools_test
