// Drawing text cells, frames and pictures into the VGA's display memory in 640 x 480 x 16 mode,
// through the adapter's registers as a DOS program does (set/reset with the bit mask), so that the
// screen library and the page writers share one display memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hs/model.h"

namespace hs {

inline constexpr int kRows = 30;
inline constexpr int kCols = 80;

// Every drawing call saves the graphics controller and sequencer registers it touches and puts
// them back, so that a page writer finds the registers as it left them.
class RegisterGuard {
  public:
    RegisterGuard();
    ~RegisterGuard();
    RegisterGuard(const RegisterGuard&) = delete;
    RegisterGuard& operator=(const RegisterGuard&) = delete;

  private:
    std::uint8_t graphicsIndex_, sequencerIndex_;
    std::uint8_t graphics_[9];
    std::uint8_t mapMask_;
};

// One cell (row 1-30, column 1-80; cells off the screen are skipped).
void DrawCell(int row, int col, std::uint8_t character, std::uint8_t ink, std::uint8_t paper);
void DrawText(int row, int col, const std::string& text, std::uint8_t ink, std::uint8_t paper);
// A label whose hot letter ('&' before it) is drawn in its own ink.
void DrawHotLabel(int row, int col, const std::string& label, std::uint8_t ink, std::uint8_t paper,
                  std::uint8_t hotInk);
void FillCells(int row, int col, int rows, int cols, std::uint8_t character, std::uint8_t ink,
               std::uint8_t paper);
// A rectangle of pixels in one colour (clipped to the screen).
void FillPixels(int x, int y, int width, int height, std::uint8_t colour);
// A picture: its cells, then its pixel layer, with its top left cell at (row, col).
void DrawIcon(const Icon& icon, int row, int col);

// Display memory of a rectangle of cells, plane by plane, and back.
struct CellRect {
    int row = 1, col = 1, rows = 0, cols = 0;
};
CellRect Clip(CellRect rect);
std::vector<std::uint8_t> SavePixels(const CellRect& rect);
void RestorePixels(const CellRect& rect, const std::vector<std::uint8_t>& pixels);

}  // namespace hs
