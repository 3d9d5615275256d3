// Decode memory of a page: its pixel geometry, the row decoder's state and read buffer, the strip
// geometry with an empty strip table, and the page's notes as they will be drawn.
#pragma once

#include <cstdint>

struct tagKdxDocument;
struct tagKdxPageDescriptor;

// Image bytes a strip holds at most; wRowPerStrip = (this div wByteWidePg) rounded down to 8.
inline constexpr std::uint16_t KDXDISP_STRIP_BYTES = 21504;
// Compressed bytes the read buffer holds at most.
inline constexpr std::uint16_t KDXDISP_READ_BUFFER = 8192;

// Sets wPixWide, wPixHigh, wByteWidePg (rows padded to 32 bits) and wByteWideNull. Always 1.
std::int16_t KDXDISP_SetPageSize(tagKdxPageDescriptor* lpPage, std::uint16_t wWidth, std::uint16_t wHeight);
// Reserves the decode memory, strip table and note table of a prepared page and registers them with
// the memory manager: 1, or 0 (reported).
std::int16_t KDXDISP_ReserveImageMem(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage);
