// vgademo: draws the adapter's test picture through its registers and display memory, as a DOS
// program would, then waits for a key. Each element uses another path through the graphics
// controller: set/reset in write mode 0 for the background and the frame, write mode 2 for the
// bars, the XOR function for the inverted band, write mode 3 for the 8 x 16 texts, and bit-masked
// write mode 0 across byte boundaries for the 8 x 14 texts.
#include <cstdint>
#include <cstring>

#include "platform/dos/program.h"
#include "platform/host/host.h"
#include "platform/vga/vga.h"
#include "tools/vgademo/picture.h"

namespace {

constexpr int kBytesPerLine = vga::kWidth / 8;

void Graphics(std::uint8_t index, std::uint8_t value) {
    vga::OutPort(vga::kGraphicsIndex, index);
    vga::OutPort(vga::kGraphicsData, value);
}

std::uint32_t Offset(int x, int y) {
    return static_cast<std::uint32_t>(y * kBytesPerLine + x / 8);
}

// Puts `colour` under the pixels of `mask` in the byte at (x, y), keeping the others: the read
// loads the latches that the bit mask keeps.
void PlotByte(int x, int y, std::uint8_t mask) {
    Graphics(8, mask);
    (void)vga::ReadMemory(Offset(x, y));
    vga::WriteMemory(Offset(x, y), 0xFF);
}

// Write mode 0 with set/reset enabled on all planes: the colour comes from the set/reset register.
void FillRect(int left, int top, int width, int height, std::uint8_t colour) {
    Graphics(5, 0x00);
    Graphics(1, 0x0F);
    Graphics(0, colour);
    const int right = left + width;  // exclusive
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < right;) {
            const int first = x % 8;
            const int count = std::min(8 - first, right - x);
            const auto mask = static_cast<std::uint8_t>((0xFF >> first) & ~(0xFF >> (first + count)));
            PlotByte(x, y, mask);
            x += count;
        }
    }
    Graphics(1, 0x00);
    Graphics(8, 0xFF);
}

// Write mode 2: the low four bits of the byte written are the colour of the masked pixels.
void Bars() {
    Graphics(5, 0x02);
    for (int colour = 0; colour < 16; ++colour) {
        const int left = vgademo::kBarLeft + vgademo::kBarWidth * colour;
        const int right = left + vgademo::kBarWidth;
        for (int y = vgademo::kBarTop; y < vgademo::kBarTop + vgademo::kBarHeight; ++y) {
            for (int x = left; x < right;) {
                const int first = x % 8;
                const int count = std::min(8 - first, right - x);
                Graphics(8, static_cast<std::uint8_t>((0xFF >> first) & ~(0xFF >> (first + count))));
                (void)vga::ReadMemory(Offset(x, y));
                vga::WriteMemory(Offset(x, y), static_cast<std::uint8_t>(colour));
                x += count;
            }
        }
    }
    // The band: write mode 2 with the XOR function flips every plane of the pixels written.
    Graphics(3, 0x18);
    const int left = vgademo::kBarLeft, right = vgademo::kBarLeft + 16 * vgademo::kBarWidth;
    for (int y = vgademo::kInvertTop; y < vgademo::kInvertTop + vgademo::kInvertHeight; ++y) {
        for (int x = left; x < right;) {
            const int first = x % 8;
            const int count = std::min(8 - first, right - x);
            Graphics(8, static_cast<std::uint8_t>((0xFF >> first) & ~(0xFF >> (first + count))));
            (void)vga::ReadMemory(Offset(x, y));
            vga::WriteMemory(Offset(x, y), 0x0F);
            x += count;
        }
    }
    Graphics(3, 0x00);
    Graphics(8, 0xFF);
    Graphics(5, 0x00);
}

void Frame() {
    using namespace vgademo;
    const int width = kFrameRight - kFrameLeft + 1, height = kFrameBottom - kFrameTop + 1;
    FillRect(kFrameLeft, kFrameTop, width, 1, 15);
    FillRect(kFrameLeft, kFrameBottom, width, 1, 15);
    FillRect(kFrameLeft, kFrameTop, 1, height, 15);
    FillRect(kFrameRight, kFrameTop, 1, height, 15);
}

// Write mode 3: the set/reset colour goes where the byte written has its bits set (ANDed with the
// bit mask); the other pixels keep what the read put into the latches.
void CellTexts() {
    const std::uint8_t* font = vga::Font8x16();
    Graphics(5, 0x03);
    Graphics(0, vgademo::kCellInk);
    Graphics(8, 0xFF);
    for (const auto& line : vgademo::kCellTexts) {
        const int length = static_cast<int>(std::strlen(line.text));
        for (int i = 0; i < length; ++i) {
            const auto c = static_cast<std::uint8_t>(line.text[i]);
            const int x = (line.col - 1 + i) * 8, top = (line.row - 1) * 16;
            for (int row = 0; row < 16; ++row) {
                (void)vga::ReadMemory(Offset(x, top + row));
                vga::WriteMemory(Offset(x, top + row), font[c * 16 + row]);
            }
        }
    }
    Graphics(0, 0x00);
    Graphics(5, 0x00);
}

// Glyph rows shifted across two screen bytes, each written with the bit mask of its half.
void PixelTexts() {
    const std::uint8_t* font = vga::Font8x14();
    Graphics(5, 0x00);
    Graphics(1, 0x0F);
    Graphics(0, vgademo::kPixelInk);
    for (const auto& line : vgademo::kPixelTexts) {
        const int length = static_cast<int>(std::strlen(line.text));
        for (int i = 0; i < length; ++i) {
            const auto c = static_cast<std::uint8_t>(line.text[i]);
            const int x = line.x + 8 * i, shift = x % 8;
            for (int row = 0; row < 14; ++row) {
                const std::uint8_t bits = font[c * 14 + row];
                PlotByte(x, line.y + row, static_cast<std::uint8_t>(bits >> shift));
                if (shift != 0 && x + 8 < vga::kWidth) {
                    PlotByte(x + 8, line.y + row, static_cast<std::uint8_t>(bits << (8 - shift)));
                }
            }
        }
    }
    Graphics(1, 0x00);
    Graphics(0, 0x00);
    Graphics(8, 0xFF);
}

}  // namespace

int DosMain(int, char**) {
    vga::SetMode(vga::kModeGraphics);
    FillRect(0, 0, vga::kWidth, vga::kHeight, vgademo::kBackground);
    Bars();
    Frame();
    CellTexts();
    PixelTexts();
    host::Present();
    // Waits for a key; the mouse moving over the picture is not one.
    for (;;) {
        const host::Event event = host::WaitEvent();
        if (event.kind == host::EventKind::kKey || event.kind == host::EventKind::kChar) {
            return 0;
        }
    }
}
