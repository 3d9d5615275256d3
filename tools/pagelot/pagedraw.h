// A page drawn as the viewer shows it: reduced, through the viewer's own page reduction on the stand-in
// VGA adapter, one 640 x 480 screen tile at a time, the tiles put together band by band; at full size,
// straight from the page's strips with the notes painted in as the page display paints them, the same
// pixels without the screen. Shared by `pagelot render` and the workers of `pagelot serve`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "src/engine/kdxdoc.h"
#include "src/engine/kdxpd.h"

namespace pagelot {

// The screen colours of the page display's four grays, from white to black: a picture without notes
// needs only these.
inline constexpr std::uint8_t kPageGrayColours[4] = {15, 7, 8, 0};

// Draws `width` x `height` reduced pixels at factor `factor` from page pixel (left, top) (a multiple of
// the factor, and of 8 across), with the notes in mode `notes` (render flag bits 0x30), and hands every
// row of colour numbers to `row`, top to bottom. Returns 1 when all was drawn, 2 when `row` returned
// false, else the result of the screen walk for the tile that failed (0 or -1).
std::int16_t DrawReducedRows(tagKdxDocument* doc, tagKdxPageDescriptor* page, int factor, std::uint16_t notes,
                             int left, int top, int width, int height,
                             const std::function<bool(const std::uint8_t* colours)>& row);

// The colours of page bits, `bytes` of them, as packed screen pixels (four bytes a byte of bits): a set
// bit black, a clear one white.
void BitsToColours(const std::uint8_t* bits, std::size_t bytes, std::uint8_t* colours);

// A row of a page at full size, from the first column drawn: its pixels one bit each (set = black,
// leftmost pixel in bit 7; bits past the width are the page's), and, when the notes paint tints or
// markers over the page, its screen colours in packed 4-bit pixels (left pixel in the high nibble),
// else null.
struct FullSizeRow {
    const std::uint8_t* bits;
    const std::uint8_t* colours;
};

// Draws `width` x `height` page pixels from page pixel (left, top) (left a multiple of 8; the region
// within the page) at full size with the notes in mode `notes`: the picture DrawReducedRows draws at
// factor 1, row by row from the page's strips, each given back once its rows are handed on (the page is
// drawn once: it is loaded afresh to be drawn again). Hands every row to `row`, top to bottom. Returns
// 1 when all was drawn, 2 when `row` returned false, 0 when a strip could not be had (reported by the
// engine) or the region is not one of the page.
std::int16_t DrawFullSizeRows(tagKdxDocument* doc, tagKdxPageDescriptor* page, std::uint16_t notes, int left,
                              int top, int width, int height,
                              const std::function<bool(const FullSizeRow& row)>& row);

}  // namespace pagelot

