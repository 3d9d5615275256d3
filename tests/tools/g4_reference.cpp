/*
 * Gives the writer's tests an outside decoder to compare with, and page images to feed in. Row
 * records are checked one after another; runs of coded rows lose their lead bytes, are joined into
 * one bit stream, wrapped in a temporary TIFF and decoded by libtiff, and the rows are copied into
 * one bitmap. A second path hands byte-aligned rows to Ghostscript, which also renders the
 * PostScript pages that come back as PBM. Mismatches are reported with EXPECT macros, so a helper
 * still returns a bitmap after a failure and the calling test runs on.
 */
#include "tests/tools/g4_reference.h"

#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/engine/g4_reference.h"
#include "tools/samples/speckle.h"

namespace tools_test {

using kdxwrite::Bitmap;

std::string OutputFolder() {
    std::string folder = std::string(PAGELOT_TEST_OUT) + "/tools";
    // A folder that is already there is no error, so callers need no set-up order.
    std::filesystem::create_directories(folder);
    return folder;
}

namespace {

// Reads one header number of a PBM, skipping whitespace and comments.
int PbmNumber(std::istream& in) {
    int value = -1;
    // Peeking leaves the first digit in the stream for the extraction below. For "P4", a line "#
    // note" and then "16 8", the first call eats the line end and the comment and stops at the 1,
    // giving 16.
    for (int c = in.peek(); in && (std::isspace(c) || c == '#'); c = in.peek()) {
        if (c == '#') {
            std::string comment;
            std::getline(in, comment);
        } else {
            in.get();
        }
    }
    in >> value;
    return value;
}

std::string UniqueName(const std::string& stem) {
    // The counter separates names within a process, also between threads; the process number
    // separates test programs that run at the same time in the same folder.
    static std::atomic<int> counter{0};
    return OutputFolder() + "/" + stem + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

Bitmap DecodeG4(const std::vector<std::uint8_t>& stream, int width, int rows) {
    Bitmap image(width, rows);
    // Without rows there is no strip to decode, so neither libtiff nor the disk is touched.
    if (rows == 0) {
        return image;
    }
    std::string path = UniqueName("g4") + ".tif";
    {
        // This handle must be closed before the file is opened again for reading: TIFFClose writes
        // the directory that the reader starts from.
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        EXPECT_NE(tif, nullptr);
        if (!tif) {
            return image;
        }
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(rows));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        // A 0 bit means white, the same sense as in the PBM data that ReadPbm takes into a bitmap
        // unchanged.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        // All rows form one strip. T.6 codes a row against the one above and starts a strip from
        // white, so a split would break the references.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(rows));
        // The raw call stores the bytes as they are, without coding them again. The cast is there
        // because libtiff takes a non-const pointer; the data is only written out.
        TIFFWriteRawStrip(tif, 0, const_cast<std::uint8_t*>(stream.data()),
                          static_cast<tmsize_t>(stream.size()));
        TIFFClose(tif);
    }
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr);
    if (tif) {
        // Asks for the whole bitmap at once, which needs its rows packed as tightly as TIFF packs
        // them. A short count or -1 fails the check.
        tmsize_t got =
            TIFFReadEncodedStrip(tif, 0, image.bits.data(), static_cast<tmsize_t>(image.bits.size()));
        EXPECT_EQ(got, static_cast<tmsize_t>(image.bits.size())) << "libtiff could not decode the rows";
        TIFFClose(tif);
    }
    std::filesystem::remove(path);
    // Bits to the right of the width are no pixels and must not decide a comparison of two
    // bitmaps.
    image.ClearPadding();
    return image;
}

Bitmap DecodeWithGhostscript(const std::vector<std::uint8_t>& stream, int width, int rows) {
    Bitmap image(width, rows);
    const std::vector<std::uint8_t> bytes = g4ref::GsDecodeAlignedRows(stream, width, rows, OutputFolder());
    EXPECT_EQ(bytes.size(), image.bits.size()) << "Ghostscript gave fewer rows";
    // The smaller size bounds the copy: after a short result the remaining rows stay as
    // constructed, and a longer one cannot run past the bitmap.
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.bits.size()), image.bits.begin());
    return image;
}

// rowBits gives the number of code bits of each row in order, and data must hold the sum of those
// lengths, each rounded up to whole bytes.
std::vector<std::uint8_t> JoinRows(const std::uint8_t* data, const std::vector<std::uint32_t>& rowBits,
                                   std::size_t* bytesUsed) {
    std::vector<std::uint8_t> out;
    kdxwrite::BitWriter writer(out);
    std::size_t pos = 0;
    for (std::uint32_t bits : rowBits) {
        for (std::uint32_t b = 0; b < bits; ++b) {
            // Bits go from the most significant down: bit 10 of a row is in its byte 1, shifted
            // right by 5.
            writer.Put((data[pos + b / 8] >> (7 - b % 8)) & 1, 1);
        }
        std::size_t bytes = (bits + 7) / 8;
        // A row of 13 bits takes 2 bytes and uses 5 bits of the second, so the mask 0xFF >> 5 =
        // 0x07 picks the 3 padding bits. A multiple of 8 has none.
        if (bits % 8) {
            EXPECT_EQ(data[pos + bytes - 1] & (0xFF >> (bits % 8)), 0) << "padding bits are not 0";
        }
        pos += bytes;
    }
    writer.Put(1, 12);  // EOFB: two EOL codes
    writer.Put(1, 12);
    writer.Align();
    if (bytesUsed) {
        *bytesUsed = pos;
    }
    return out;
}

Bitmap DecodeRecords(const kdxwrite::RowStream& stream, int width, int height) {
    using kdxwrite::RecordKind;
    Bitmap image(width, height);
    const int rowBytes = Bitmap::Stride(width);
    // Rounds the row up to a multiple of 4 bytes: 213 becomes 216, and the margin is then 456.
    const int byteWidePg = (rowBytes + 3) / 4 * 4;
    const std::size_t margin = static_cast<std::size_t>(byteWidePg) + 240;
    // Sum of the sizes of the records so far. Each record has to start there, so gaps and overlaps
    // both show.
    std::size_t expectedOffset = 0;
    int y = 0;
    std::size_t r = 0;
    const auto& records = stream.records;
    while (r < records.size()) {
        const kdxwrite::RecordInfo& record = records[r];
        EXPECT_EQ(record.offset, expectedOffset) << "records do not tile the stream";
        EXPECT_LE(record.size, margin) << "record longer than the reader's margin at row " << y;
        const std::uint8_t first = stream.bytes[record.offset];
        // The lead byte has its two top bits set and the row count less one in the other six: 0xC4
        // stands for 5 rows, and one byte reaches 64 at most. No pixels are copied, so these rows
        // stay as constructed.
        if (record.kind == RecordKind::Blank) {
            EXPECT_EQ(first & 0xC0, 0xC0);
            EXPECT_EQ((first & 0x3F) + 1, record.rows);
            EXPECT_EQ(record.size, 1u);
            y += record.rows;
            expectedOffset += 1;
            ++r;
        } else if (record.kind == RecordKind::Uncompressed) {
            // The lead byte is followed by the plain bytes of one row.
            EXPECT_EQ(first, 0x01);
            EXPECT_EQ(record.size, static_cast<std::size_t>(rowBytes) + 1);
            std::copy_n(stream.bytes.data() + record.offset + 1, rowBytes, image.Row(y));
            ++y;
            expectedOffset += record.size;
            ++r;
        } else {
            // A run of coded rows: the first is coded against white, as a T.6 stream starts.
            std::vector<std::uint8_t> codes;
            std::vector<std::uint32_t> bits;
            std::size_t end = r;
            // A blank or uncompressed record ends the run, and coded rows after it are decoded
            // afresh against white.
            while (end < records.size() && records[end].kind == RecordKind::Coded) {
                const kdxwrite::RecordInfo& coded = records[end];
                EXPECT_EQ(coded.offset, expectedOffset);
                EXPECT_EQ(stream.bytes[coded.offset] & 0xC0, 0x80);
                // One lead byte plus the codes in whole bytes: 13 code bits make a record of 3
                // bytes.
                EXPECT_EQ(coded.size, 1 + (coded.codeBits + 7) / 8);
                // Leaves out the lead byte, since JoinRows expects the codes of the rows back to
                // back.
                codes.insert(codes.end(),
                             stream.bytes.begin() + static_cast<std::ptrdiff_t>(coded.offset + 1),
                             stream.bytes.begin() + static_cast<std::ptrdiff_t>(coded.offset + coded.size));
                bits.push_back(coded.codeBits);
                expectedOffset += coded.size;
                ++end;
            }
            int rows = static_cast<int>(end - r);
            // The rows are decoded at the width they were coded with, which CodedWidth derives
            // from the page's; the loop below copies just the page's own bytes of each row.
            Bitmap decoded = DecodeG4(JoinRows(codes.data(), bits), kdxwrite::CodedWidth(width), rows);
            // The height bounds this copy, so surplus coded rows show up in the check of y at the
            // end.
            for (int i = 0; i < rows && y + i < height; ++i) {
                std::copy_n(decoded.Row(i), rowBytes, image.Row(y + i));
            }
            y += rows;
            r = end;
        }
    }
    EXPECT_EQ(expectedOffset, stream.bytes.size());
    EXPECT_EQ(y, height) << "the records do not stand for every row";
    image.ClearPadding();
    return image;
}

Bitmap ReadPbm(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    int w = PbmNumber(in);
    int h = PbmNumber(in);
    // Exactly one byte separates the height from the pixels. Skipping whitespace here could
    // swallow pixel bytes that happen to equal a space or a line end.
    in.get();
    EXPECT_EQ(magic, "P4") << path;
    Bitmap image(w, h);
    in.read(reinterpret_cast<char*>(image.bits.data()), static_cast<std::streamsize>(image.bits.size()));
    EXPECT_TRUE(in) << path;
    image.ClearPadding();
    return image;
}

void WritePbm(const std::string& path, const Bitmap& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P4\n" << image.width << " " << image.height << "\n";
    out.write(reinterpret_cast<const char*>(image.bits.data()),
              static_cast<std::streamsize>(image.bits.size()));
}

Bitmap RenderPage(const std::string& source, int dpiX, int dpiY, int page, unsigned seed) {
    std::string stem = UniqueName("page");
    std::string samples = std::string(PAGELOT_SOURCE_DIR) + "/tools/samples/";
    // common.ps runs before the page source in the same interpreter, so the source can use what it
    // defines. First and last page are equal, which limits the output file to one image.
    std::string command = "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pbmraw -sPAPERSIZE=letter -r" +
                          std::to_string(dpiX) + "x" + std::to_string(dpiY) +
                          " -dFirstPage=" + std::to_string(page) + " -dLastPage=" + std::to_string(page) +
                          " -sOutputFile=" + stem + ".pbm " + samples + "common.ps " + samples + source +
                          " > " + stem + ".log 2>&1";
    // The call returns when Ghostscript has ended, so the PBM is complete before it is read.
    int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    Bitmap image = ReadPbm(stem + ".pbm");
    std::filesystem::remove(stem + ".pbm");
    std::filesystem::remove(stem + ".log");
    samples::SpeckleOptions options;
    options.seed = seed;
    samples::AddSpeckle(image, options);
    return image;
}

}  // namespace tools_test
