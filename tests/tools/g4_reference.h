// Independent decoding for the tools' tests: libtiff's Group 4 decoder over the writer's coded rows, and
// the KDX row records interpreted around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kdxwrite/bitmap.h"
#include "tools/kdxwrite/t6encode.h"

namespace tools_test {

// Folder for the tests' files (PAGELOT_TEST_OUT/tools), created on first use.
std::string OutputFolder();

// Decodes `rows` rows of a plain T.6 bit stream (no alignment) of `width` pixels with libtiff, from a
// Group 4 TIFF strip. Fails the current test on a libtiff error.
kdxwrite::Bitmap DecodeG4(const std::vector<std::uint8_t>& stream, int width, int rows);

// Decodes `rows` rows of byte-aligned T.6 coded rows (each row starting on a byte, no EOFB) of `width`
// pixels with Ghostscript's CCITTFaxDecode filter (K -1, EncodedByteAlign true): the decoder tests'
// g4ref::GsDecodeAlignedRows, into the writer's bitmap.
kdxwrite::Bitmap DecodeWithGhostscript(const std::vector<std::uint8_t>& stream, int width, int rows);

// Joins byte-aligned coded rows into one plain T.6 stream, bit after bit, ending with EOFB; checks that
// the padding of every row is 0 bits and that each row's bytes are exactly its bits rounded up.
std::vector<std::uint8_t> JoinRows(const std::uint8_t* data, const std::vector<std::uint32_t>& rowBits,
                                   std::size_t* bytesUsed = nullptr);

// Decodes a KDX row-record stream the way the format defines it, with every run of coded rows (which
// start against a white reference) decoded by libtiff. Checks that the records tile the stream, that
// each record's byte says its kind, and that no record is longer than the reader's margin.
kdxwrite::Bitmap DecodeRecords(const kdxwrite::RowStream& stream, int width, int height);

// A page image for the tests: a PostScript source of tools/samples rendered by Ghostscript at dpiX x dpiY
// (pbmraw), first page only unless page > 1, with scanner speckle added from seed.
kdxwrite::Bitmap RenderPage(const std::string& source, int dpiX, int dpiY, int page = 1, unsigned seed = 1);

kdxwrite::Bitmap ReadPbm(const std::string& path);
void WritePbm(const std::string& path, const kdxwrite::Bitmap& image);

}  // namespace tools_test
