// Independent references for the row decoder: libtiff's Group 4 coder and Ghostscript's CCITTFaxDecode
// filter, and pages rendered by Ghostscript. Also used by the benchmarks.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace g4ref {

// A one-bit image, 1 = black, leftmost pixel in bit 7; width is a multiple of 8.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), bits(static_cast<std::size_t>(w / 8) * h, 0) {}
    int Stride() const { return width / 8; }
    std::uint8_t* Row(int y) { return bits.data() + static_cast<std::size_t>(y) * Stride(); }
    const std::uint8_t* Row(int y) const { return bits.data() + static_cast<std::size_t>(y) * Stride(); }
    bool Get(int x, int y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void Set(int x, int y) { Row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7)); }
    void Fill(int x0, int x1, int y) {
        for (int x = x0; x < x1; ++x) {
            Set(x, y);
        }
    }
};

// A Group 4 TIFF of the image in memory (one strip), and its raw strip bytes.
std::vector<std::uint8_t> WriteG4Tiff(const Bitmap& image);
std::vector<std::uint8_t> RawStrip(const std::vector<std::uint8_t>& tiff);
// libtiff's decode of a Group 4 TIFF made by WriteG4Tiff.
Bitmap ReadG4Tiff(const std::vector<std::uint8_t>& tiff);

// The T.6 codes libtiff writes for each row of the image against the row before (the first against
// white), each padded with 0 bits to whole bytes.
std::vector<std::vector<std::uint8_t>> RowCodes(const Bitmap& image);

// How the test writer lays out the rows of an image as records of the row stream.
struct StreamStyle {
    bool blankRuns = false;     // white rows as blank-row records
    int uncompressedEvery = 0;  // every n-th row uncompressed (0 = never)
    int fillerEvery = 0;        // a filler record before every n-th row (0 = never)
    // The first row may be coded: the page's first reference (0 and the page width five times) is the
    // white row of the coded width only when the width is whole bytes.
    bool codeFirstRow = true;
};

// The row records of an image; coded rows carry libtiff's codes (RowCodes), and a coded row after a
// blank or uncompressed row is coded against white.
std::vector<std::uint8_t> RecordStream(const Bitmap& image, const StreamStyle& style);
// Every row a coded-row record.
std::vector<std::uint8_t> AllCoded(const Bitmap& image);
// Coded rows only, without record bytes: the byte-aligned T.6 stream of CCITTFaxDecode.
std::vector<std::uint8_t> AlignedStream(const Bitmap& image);

// Ghostscript's CCITTFaxDecode (K -1, EncodedByteAlign true, BlackIs1 true) of a stream of byte-aligned
// rows of any width: the decoded rows, (width + 7) / 8 bytes each (fewer bytes when Ghostscript stops
// early). Writes its work files under dir. The one Ghostscript decoder of the tests.
std::vector<std::uint8_t> GsDecodeAlignedRows(const std::vector<std::uint8_t>& stream, int width, int height,
                                              const std::string& dir);
// The same into a Bitmap (width a multiple of 8).
Bitmap GsDecodeAligned(const std::vector<std::uint8_t>& stream, int width, int height,
                       const std::string& dir);

// A page rendered by Ghostscript from PostScript at dpi (pbmraw), width rounded up to bytes.
Bitmap RenderPage(const std::string& postscript, int dpi, double inchesWide, double inchesHigh,
                  const std::string& dir, const std::string& name);

// Scanner-like dirt: isolated black dots, small blobs and white drop-outs in black areas.
void AddSpeckle(Bitmap& image, std::mt19937& random, double density);

// The PostScript of the test pages: "text", "table" and "picture" (a halftoned picture).
std::string PagePostScript(const std::string& kind);

// The output folder of the tests (PAGELOT_TEST_OUT), created when missing.
std::string TestOut(const std::string& sub);

}  // namespace g4ref
