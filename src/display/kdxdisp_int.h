// Inside the page display: the tables of the gray rule and the row routines of the page walk.
#pragma once

#include <cstdint>

// Factor table: (factor, weight) in descending order of factor, ended by factor 0. The weight is the
// exponent of the darkening rule in sixteenths.
struct KDXDISP_FACTOR {
    std::uint16_t wFactor;
    std::uint16_t wWeight;
};
extern const KDXDISP_FACTOR g_kdxdispFactors[];

// Colours of the four gray levels: white, light gray, dark gray, black.
extern const std::uint8_t g_kdxdispLevelColors[4];

// round(1000 log10 x) for x = 1 .. 256 (0 for x = 0).
std::uint16_t KDXDISP_Log1000(std::uint16_t x);
// round(1000 log10 (k + 0.5)) for k = 0 .. 15.
std::int16_t KDXDISP_Threshold(std::uint16_t k);

// Builds the counting table of a factor (256 bytes) that KDXDISP_CountRow reads.
void KDXDISP_BuildCountTable(std::uint16_t wFactor, std::uint8_t* lpTable);

// Adds the black counts of one page row to the accumulators of wOut output pixels, each covering
// wFactor page pixels from the first bit of lpRow. 8-bit accumulators (lpAcc8) for factors below 8,
// 16-bit ones (lpAcc16) from 8 on. Reads whole source bytes: it may add to up to 7 accumulators past
// the last one and read up to 3 bytes past the last block.
void KDXDISP_CountRow(std::uint16_t wFactor, const std::uint8_t* lpTable, const std::uint8_t* lpRow,
                      std::uint16_t wOut, std::uint8_t* lpAcc8, std::uint16_t* lpAcc16);

// Factors 2 and 3 sum the (at most three) page rows of an output row column by column first: each
// column's black count, 0 to 3, is kept in two bit rows, lpSum0 its bit 0 and lpSum1 its bit 1, laid
// out like page rows. Adds dwBits bits from the first bit of lpRow; reads no byte past the last bit.
void KDXDISP_SumRow(const std::uint8_t* lpRow, std::uint32_t dwBits, std::uint8_t* lpSum0,
                    std::uint8_t* lpSum1);
// Bytes of each of the two bit rows for wOut output pixels of factor wFactor (whole groups of 8).
std::uint32_t KDXDISP_SumBytes(std::uint16_t wFactor, std::uint16_t wOut);
// The colour of a block from its column sums (factor 2 or 3): lpPixel has 4^wFactor entries, index
// (sum bit 1 of the block's columns) << wFactor | (sum bit 0 of its columns), leftmost column high.
void KDXDISP_BuildSumColors(std::uint16_t wFactor, const std::uint8_t* lpCountColors, std::uint8_t* lpPixel);
// An output row of packed pixels (whole groups of 8 pixels, 4 bytes each) from the column sums.
void KDXDISP_SumsToGray(std::uint16_t wFactor, const std::uint8_t* lpPixel, const std::uint8_t* lpSum0,
                        const std::uint8_t* lpSum1, std::uint16_t wOut, std::uint8_t* lpOut);
