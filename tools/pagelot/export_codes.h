// A page's stored row records as one Group 4 image that a PDF's CCITTFaxDecode filter reads with
// /K -1 /EncodedByteAlign true: there every row begins on a byte boundary, as each coded row of the
// document does, so the stored codes of a row go in as they are once its record byte is dropped.
// Only where the document's reader and a Group 4 decoder would decode the same codes against different
// rows above is a row coded again:
//   - a coded row after an uncompressed row that is not white (the reader decodes it against white),
//   - the first row when the width is not a multiple of 8 (the reader's first row above is white only
//     up to the width, black from there to the whole byte),
//   - an uncompressed row (Group 4 has none), and the first of a run of blank rows after a row that
//     is not white; every later blank row is the one-bit code of a white row below a white row.
// The rows are walked with the reader's own row decoder, which gives the change lists that coding a
// row again needs and finds what the reader would refuse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/plugins/page_writer.h"

namespace pagelot::exporter {

// The first `rows` rows of the record stream `records` (`size` bytes) of an image `width` pixels wide.
// false when the records do not give that many rows as the reader decodes them (a damaged image).
bool StoredRowsToGroup4(const std::uint8_t* records, std::size_t size, int width, int rows, Group4Image* image);

// The same rows as the reader decodes them, into `bits`: rows of CodedWidth(width) / 8 bytes, leftmost
// pixel in bit 7, set = black. false as above.
bool StoredRowsToBits(const std::uint8_t* records, std::size_t size, int width, int rows,
                      std::vector<std::uint8_t>* bits);

}  // namespace pagelot::exporter
