// The test picture of vgademo, as numbers: where each element lies and what it says. The program
// draws it through the adapter's registers; the tests work out the same pixels without them.
#pragma once

#include <array>

namespace vgademo {

inline constexpr int kBackground = 1;  // blue

// Sixteen bars of the colours 0-15, at x = kBarLeft + kBarWidth * colour (edges off the byte grid).
inline constexpr int kBarLeft = 20;
inline constexpr int kBarWidth = 37;
inline constexpr int kBarTop = 64;
inline constexpr int kBarHeight = 96;
// Across the lower part of the bars every colour is inverted (XOR with 15).
inline constexpr int kInvertTop = 136;
inline constexpr int kInvertHeight = 24;

// A one-pixel frame in colour 15 from (kFrameLeft, kFrameTop) to (kFrameRight, kFrameBottom).
inline constexpr int kFrameLeft = 3, kFrameTop = 3, kFrameRight = 636, kFrameBottom = 476;

// Text cells of the 8 x 16 set (rows and columns from 1), in colour 14 over what is below.
struct CellText {
    int row, col;
    const char* text;  // code page 437
};
inline constexpr int kCellInk = 14;
inline constexpr std::array<CellText, 3> kCellTexts = {{
    {12, 3, "Pagelot VGA test picture: 8 x 16 character set"},
    {13, 3,
     "\xC9\xCD\xCD\xBB \xDA\xC4\xC2\xC4\xBF \xDB\xDB \x1A \x18\x19\x1B \xB0\xB1\xB2 \x8E\x90\xA4\x81 "
     "\xAB\xAC\xAD \xE0\xE1\xE3"},
    {14, 3, "\xC8\xCD\xCD\xBC \xC0\xC4\xC1\xC4\xD9 \x01\x02\x03\x04\x05\x06 \x10\x11 \x1E\x1F \xF8\xFB\xFD"},
}};

// Texts of the 8 x 14 set at pixel positions off the byte grid, in colour 15.
struct PixelText {
    int x, y;
    const char* text;
};
inline constexpr int kPixelInk = 15;
inline constexpr std::array<PixelText, 2> kPixelTexts = {{
    {13, 300, "8 x 14 set at x = 13: File: 0123456789 of ABCDEFGHIJ abcdefghij"},
    {607, 330, "\xDB|"},
}};

}  // namespace vgademo
