/*
 * Draws text cells, filled rectangles and icons into planar 16-colour VGA memory, and copies cell
 * rectangles out of it and back. The colour drawing ends in masked byte writes: the controller is
 * first set up for set/reset, then a mask and a colour are given per byte of eight pixels. Saving
 * and restoring bypass set/reset and move raw plane bytes instead. Register state is shared with
 * the caller, so a guard object must exist before the first register change and outlive the last
 * memory access. Cell positions count from 1, pixel positions from 0.
 */
#include "platform/hs/draw.h"

#include <algorithm>

#include "platform/vga/vga.h"

namespace hs {

namespace {

constexpr int kBytesPerRow = 80;

void Graphics(std::uint8_t index, std::uint8_t value) {
    vga::OutPort(vga::kGraphicsIndex, index);
    vga::OutPort(vga::kGraphicsData, value);
}

void MapMask(std::uint8_t planes) {
    vga::OutPort(vga::kSequencerIndex, 2);
    vga::OutPort(vga::kSequencerData, planes);
}

// Write mode 0 with set/reset on all four planes: each written bit that the bit mask lets through
// takes the set/reset colour; the others keep the latches, which the read before loads.
void PrepareColourWrites() {
    MapMask(0x0F);
    Graphics(1, 0x0F);
    // No rotation and plain replacement; a logical function left here by the caller would mix the
    // latches into the colour.
    Graphics(3, 0x00);
    Graphics(5, 0x00);
}

// Needs PrepareColourWrites first. Bit 7 of the mask is the leftmost pixel.
void PutByte(std::uint32_t offset, std::uint8_t mask, std::uint8_t colour) {
    if (mask == 0) {
        return;
    }
    Graphics(0, colour);
    Graphics(8, mask);
    // With a full mask no latch bit reaches memory, so the read can be skipped.
    if (mask != 0xFF) {
        vga::ReadMemory(offset);
    }
    // Set/reset supplies the data on all four planes, so the value written here does not matter.
    vga::WriteMemory(offset, 0xFF);
}

}  // namespace

// The two index registers are read first, because reading the others through them changes them.
RegisterGuard::RegisterGuard() {
    graphicsIndex_ = vga::InPort(vga::kGraphicsIndex);
    sequencerIndex_ = vga::InPort(vga::kSequencerIndex);
    for (std::uint8_t i = 0; i < 9; ++i) {
        vga::OutPort(vga::kGraphicsIndex, i);
        graphics_[i] = vga::InPort(vga::kGraphicsData);
    }
    vga::OutPort(vga::kSequencerIndex, 2);
    mapMask_ = vga::InPort(vga::kSequencerData);
}

RegisterGuard::~RegisterGuard() {
    for (std::uint8_t i = 0; i < 9; ++i) {
        Graphics(i, graphics_[i]);
    }
    MapMask(mapMask_);
    // The indexes go back last, since the writes above move them.
    vga::OutPort(vga::kGraphicsIndex, graphicsIndex_);
    vga::OutPort(vga::kSequencerIndex, sequencerIndex_);
}

void DrawCell(int row, int col, std::uint8_t character, std::uint8_t ink, std::uint8_t paper) {
    if (row < 1 || row > kRows || col < 1 || col > kCols) {
        return;
    }
    RegisterGuard guard;
    PrepareColourWrites();
    const std::uint8_t* glyph = vga::Font8x16() + character * 16;
    // One cell is one byte wide and 16 lines high: row 2, column 3 starts at 1 * 16 * 80 + 2 =
    // 1282.
    std::uint32_t offset = static_cast<std::uint32_t>((row - 1) * 16 * kBytesPerRow + (col - 1));
    for (int y = 0; y < 16; ++y, offset += kBytesPerRow) {
        std::uint8_t bits = glyph[y];
        // Paper goes where the glyph has no bits and ink where it has them, so the two masks never
        // overlap.
        if (bits != 0xFF) {
            PutByte(offset, static_cast<std::uint8_t>(~bits), paper);
        }
        PutByte(offset, bits, ink);
    }
}

void DrawText(int row, int col, const std::string& text, std::uint8_t ink, std::uint8_t paper) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        DrawCell(row, col + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), ink, paper);
    }
}

// The '&' takes up no cell: "E&xit" fills four cells, with the x in hotInk at col + 1.
void DrawHotLabel(int row, int col, const std::string& label, std::uint8_t ink, std::uint8_t paper,
                  std::uint8_t hotInk) {
    int c = col;
    bool hot = false;
    for (char ch : label) {
        if (ch == '&') {
            hot = true;
            continue;
        }
        DrawCell(row, c++, static_cast<std::uint8_t>(ch), hot ? hotInk : ink, paper);
        hot = false;
    }
}

void FillCells(int row, int col, int rows, int cols, std::uint8_t character, std::uint8_t ink,
               std::uint8_t paper) {
    // These characters are filled as plain paper in one go, without drawing glyphs; ink plays no
    // part.
    if (character == ' ' || character == 0) {
        FillPixels((col - 1) * 8, (row - 1) * 16, cols * 8, rows * 16, paper);
        return;
    }
    for (int r = row; r < row + rows; ++r) {
        for (int c = col; c < col + cols; ++c) {
            DrawCell(r, c, character, ink, paper);
        }
    }
}

void FillPixels(int x, int y, int width, int height, std::uint8_t colour) {
    int x0 = std::max(0, x);
    int y0 = std::max(0, y);
    int x1 = std::min(vga::kWidth, x + width);
    int y1 = std::min(vga::kHeight, y + height);
    if (x0 >= x1 || y0 >= y1) {
        return;
    }
    RegisterGuard guard;
    PrepareColourWrites();
    for (int py = y0; py < y1; ++py) {
        for (int bx = x0 / 8; bx <= (x1 - 1) / 8; ++bx) {
            int from = std::max(x0, bx * 8) - bx * 8;
            int to = std::min(x1, bx * 8 + 8) - bx * 8;
            // Keeps bits from..to-1, counted from the left. For x = 3 and width 10, byte 0 gets
            // 0x1F (pixels 3-7) and byte 1 gets 0xF8 (pixels 8-12).
            std::uint8_t mask = static_cast<std::uint8_t>((0xFF >> from) & (0xFF << (8 - to)));
            PutByte(static_cast<std::uint32_t>(py * kBytesPerRow + bx), mask, colour);
        }
    }
}

// A non-empty cells must hold rows * cols entries, and a non-empty pixels rows * 16 * cols * 8,
// both row by row; neither size is checked here.
void DrawIcon(const Icon& icon, int row, int col) {
    if (!icon.cells.empty()) {
        for (int r = 0; r < icon.rows; ++r) {
            for (int c = 0; c < icon.cols; ++c) {
                const IconCell& cell = icon.cells[static_cast<std::size_t>(r * icon.cols + c)];
                DrawCell(row + r, col + c, cell.character, cell.ink, cell.paper);
            }
        }
    }
    if (icon.pixels.empty()) {
        return;
    }
    RegisterGuard guard;
    PrepareColourWrites();
    int width = icon.cols * 8;
    int x0 = (col - 1) * 8;
    int y0 = (row - 1) * 16;
    for (int y = 0; y < icon.rows * 16; ++y) {
        int py = y0 + y;
        if (py < 0 || py >= vga::kHeight) {
            continue;
        }
        for (int bx = 0; bx < icon.cols; ++bx) {
            int px = x0 + bx * 8;
            if (px < 0 || px >= vga::kWidth) {
                continue;
            }
            // One masked write per colour present in these eight pixels.
            std::uint8_t masks[16] = {};
            for (int b = 0; b < 8; ++b) {
                std::uint8_t colour = icon.pixels[static_cast<std::size_t>(y * width + bx * 8 + b)];
                // Values of 16 and up are transparent: they enter no mask, so the cell layer or
                // older screen contents stay.
                if (colour < 16) {
                    masks[colour] |= static_cast<std::uint8_t>(0x80 >> b);
                }
            }
            for (std::uint8_t colour = 0; colour < 16; ++colour) {
                PutByte(static_cast<std::uint32_t>(py * kBytesPerRow + px / 8), masks[colour], colour);
            }
        }
    }
}

CellRect Clip(CellRect rect) {
    int r0 = std::max(1, rect.row);
    int c0 = std::max(1, rect.col);
    int r1 = std::min(kRows, rect.row + rect.rows - 1);
    int c1 = std::min(kCols, rect.col + rect.cols - 1);
    // An empty result has zero rows and columns, which SavePixels and RestorePixels treat as
    // nothing to do.
    if (r1 < r0 || c1 < c0) {
        return CellRect{1, 1, 0, 0};
    }
    return CellRect{r0, c0, r1 - r0 + 1, c1 - c0 + 1};
}

// The rectangle must already lie on the screen, as Clip ensures. One cell gives 4 planes * 16
// lines = 64 bytes.
std::vector<std::uint8_t> SavePixels(const CellRect& rect) {
    std::vector<std::uint8_t> out;
    if (rect.rows <= 0 || rect.cols <= 0) {
        return out;
    }
    out.reserve(static_cast<std::size_t>(4 * rect.rows * 16 * rect.cols));
    RegisterGuard guard;
    Graphics(5, 0x00);
    for (std::uint8_t plane = 0; plane < 4; ++plane) {
        // In read mode 0 a read returns one plane, chosen by this register.
        Graphics(4, plane);
        for (int y = (rect.row - 1) * 16; y < (rect.row - 1 + rect.rows) * 16; ++y) {
            for (int c = rect.col - 1; c < rect.col - 1 + rect.cols; ++c) {
                out.push_back(vga::ReadMemory(static_cast<std::uint32_t>(y * kBytesPerRow + c)));
            }
        }
    }
    return out;
}

void RestorePixels(const CellRect& rect, const std::vector<std::uint8_t>& pixels) {
    if (rect.rows <= 0 || rect.cols <= 0 ||
        pixels.size() != static_cast<std::size_t>(4 * rect.rows * 16 * rect.cols)) {
        return;
    }
    RegisterGuard guard;
    // Set/reset is off and the bit mask full, so the saved bytes reach memory unchanged.
    Graphics(1, 0x00);
    Graphics(3, 0x00);
    Graphics(5, 0x00);
    Graphics(8, 0xFF);
    std::size_t i = 0;
    for (std::uint8_t plane = 0; plane < 4; ++plane) {
        MapMask(static_cast<std::uint8_t>(1 << plane));
        // Must walk planes, lines and columns in the same order as SavePixels, as the bytes carry
        // no position.
        for (int y = (rect.row - 1) * 16; y < (rect.row - 1 + rect.rows) * 16; ++y) {
            for (int c = rect.col - 1; c < rect.col - 1 + rect.cols; ++c) {
                vga::WriteMemory(static_cast<std::uint32_t>(y * kBytesPerRow + c), pixels[i++]);
            }
        }
    }
}

}  // namespace hs
