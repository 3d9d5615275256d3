// A plain decoder of one T.6 row, written to be checked by reading rather than to be fast: it reads the
// input one bit at a time and matches every mode code and run code by its bit string. It has the
// interface and the rules of KDXT6_DecodeRow (src/engine/kdxt6.h), so that the two can be run side by
// side on any input; the unit tests and the fuzz target fuzz_rows do so. Also a pixel-by-pixel fill and
// the comparison of the engine's decoder and fill with these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace t6plain {

// Same arguments, results and list as KDXT6_DecodeRow.
int DecodeRow(const std::uint8_t* lpIn, std::size_t cbIn, const std::uint16_t* lpRef, std::uint16_t* lpCur,
              std::uint16_t wWidth, std::uint16_t* pwCount, std::size_t* pcbUsed);

// ORs black into the (wWidth + 7) / 8 bytes of lpRow, pixel by pixel, between the 1st and 2nd, the 3rd
// and 4th, ... entries of lpList after entry 0, up to the first entry at the width.
void FillRow(const std::uint16_t* lpList, std::uint16_t wWidth, std::uint8_t* lpRow);

// A result code by name ("KDXT6_OK", ...).
std::string ResultName(int result);

// What both decoders made of one row.
struct Outcome {
    int result = 0;
    std::uint16_t count = 0;
    std::size_t used = 0;
    std::string difference;  // empty when the two agree in result, count, bytes used and list
};

// Decodes the row with KDXT6_DecodeRow and with DecodeRow, each into a list of its own of exactly
// KDXT6_ListEntries(wWidth) entries, and compares them. When they agree and the row decoded,
// lpList (KDXT6_ListEntries(wWidth) entries, or null) receives the list.
Outcome CompareDecoders(const std::uint8_t* lpIn, std::size_t cbIn, const std::uint16_t* lpRef,
                        std::uint16_t wWidth, std::uint16_t* lpList);

// Fills a decoded list of wCount entries with KDXT6_FillRow (given wCount, and the counts 5 and 0xFFFF
// that force each way of filling) and with FillRow, each over a copy of the (wWidth + 7) / 8 bytes of
// lpBefore in a buffer of exactly that size and over one followed by guard bytes. Empty when all agree,
// else what differs.
std::string CompareFills(const std::uint16_t* lpList, std::uint16_t wCount, std::uint16_t wWidth,
                         const std::uint8_t* lpBefore);

// The bytes and the reference of a row as C++ text, for a report of a difference.
std::string DescribeRow(const std::uint8_t* lpIn, std::size_t cbIn, const std::uint16_t* lpRef,
                        std::uint16_t wWidth);

}  // namespace t6plain
