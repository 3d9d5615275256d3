// Page display: reduction of a page region to gray levels on the 640 x 480 16-colour screen, and the
// VGA writers that put rows, rectangles and labels into display memory.
//
// Page rows are one bit a pixel (bit 7 leftmost, set = black); gray rows are two 4-bit colour numbers a
// byte, the left pixel in the high nibble, (width + 7) / 2 bytes a row.
#pragma once

#include <cstdint>

struct tagKdxDocument;
struct tagKdxPageDescriptor;

// ---- Page reduction -----------------------------------------------------------------------------

// Render flags (16-bit).
inline constexpr std::uint16_t KDXDISP_RELOAD = 0x40;       // release and reload the page first
inline constexpr std::uint16_t KDXDISP_NOTEMODE = 0x30;     // note display mode bits
inline constexpr std::uint16_t KDXDISP_PRINTMASK = 0x8F00;  // output mode bits that select a printer

// Draws the page region [iLeft, iRight) x [iTop, iBottom) (page pixels) reduced by wFactor, with its
// first output pixel at screen (wOrgX AND 0x0FF8, wOrgY). wMode AND 0x8F00 = 0 draws on the screen;
// any other value is a printer mode, whose rows go to the printer row writer installed below.
// Result: 1 = drawn; 0 = failure (reported); -1 = a factor-1 screen row refused by the screen writer;
// in printer mode the printer row writer's result when it stops the walk.
std::int16_t KDXDISP_ShowRegion(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wMode,
                                std::uint16_t wFactor, std::uint16_t wOrgX, std::uint16_t wOrgY,
                                std::int16_t iLeft, std::int16_t iTop, std::int16_t iRight,
                                std::int16_t iBottom, std::uint16_t wRenderFlags, std::int16_t iColors);

// Render flags of the last completed render.
std::uint16_t KDXDISP_GetLastFlags();
std::uint16_t KDXDISP_SetLastFlags(std::uint16_t wFlags);

// Level (0 .. iLevels - 1) of a block of wFactor x wFactor page pixels with wCount black pixels, for a
// darkening weight wWeight in sixteenths.
std::uint16_t KDXDISP_CountToLevel(std::uint16_t iLevels, std::uint16_t wFactor, std::uint16_t wCount,
                                   std::uint16_t wWeight);
// Fills lpDest[0 .. wFactor^2] with the colour of each black count. 1, or 0 when the arguments give no
// table (factor 0, levels outside 2..16, no table or destination).
std::int16_t KDXDISP_BuildCountColors(std::uint16_t wFactor, std::uint16_t iLevels,
                                      const std::uint8_t* lpLevelColors, std::uint8_t* lpDest,
                                      std::uint16_t wWeight);

// Weight (exponent of the darkening rule, in sixteenths) of a reduction factor; 0 when the factor is
// not one the display reduces by (1, 2, 3, 4, 6, 8, 16, 24, 32).
std::uint16_t KDXDISP_FactorWeight(std::uint16_t wFactor);

// The printer back-end's row writer for printer mode: (mode, output row, width, first row, end row,
// bits) -> 1 to go on, anything else stops the walk with that result. The print module installs its
// own; while none is installed a printer-mode walk fails on its first row with 0.
using KDXDISP_PrinterRowFn = std::int16_t (*)(std::uint16_t wMode, std::uint16_t wRow, std::uint16_t wWidth,
                                              std::uint16_t wFirstRow, std::uint16_t wEndRow,
                                              std::uint8_t* lpBits);
void KDXDISP_SetPrinterRowWriter(KDXDISP_PrinterRowFn fnWriteRow);

// ---- VGA writers ----------------------------------------------------------------------------------

// Fills a rectangle with one colour. Nothing happens when x is beyond the screen width or width or
// height is 0; the right edge is cut at the screen width, rows are not limited.
void KDXDISP_FillRect(std::uint16_t x, std::uint16_t y, std::uint16_t wWidth, std::uint16_t wHeight,
                      std::uint8_t cColor);
// One row of page pixels, set bits black (0) and clear bits white (15). The buffer's first bit is at
// screen column x AND NOT 7; its first (x AND 7) pixels are not drawn. 1, or -1 when x is beyond the
// screen width, width is 0 or y >= 480.
std::int16_t KDXDISP_WriteBitRow(std::uint16_t x, std::uint16_t y, std::uint16_t wWidth,
                                 const std::uint8_t* lpBits);
// wRows rows of packed 4-bit pixels ((wWidth + 7) / 2 bytes a row), alignment as above; rows at or
// beyond line 480 are dropped. -1 when x is beyond the screen width, width is 0 or y >= 480.
std::int16_t KDXDISP_WriteGrayRows(std::uint16_t x, std::uint16_t y, std::uint16_t wWidth,
                                   std::uint16_t wRows, const std::uint8_t* lpPixels);
// A terminated text, 9 rows high, from (x, y): glyph bits in colour cInk, the rest in cPaper.
void KDXDISP_DrawLabel(std::uint16_t x, std::uint16_t y, std::uint8_t cInk, std::uint8_t cPaper,
                       const char* szText);
// Width in pixels that KDXDISP_DrawLabel gives a text.
std::uint16_t KDXDISP_LabelWidth(const char* szText);
