// A page drawn as the viewer shows it: the viewer's own page reduction on the stand-in VGA adapter,
// one 640 x 480 screen tile at a time, the tiles put together band by band. Shared by `pagelot render`
// and the workers of `pagelot serve`.
#pragma once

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

}  // namespace pagelot

