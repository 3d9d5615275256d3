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
