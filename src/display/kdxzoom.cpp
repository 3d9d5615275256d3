/*
 * Turns a scan resolution into a table row, and that row plus a zoom level into a reduction
 * factor.
 */
#include "src/display/kdxzoom.h"

namespace {

// Reduction factor by resolution row (about 100, 200, 300, 400-500, 600-1200 dpi) and zoom level.
constexpr std::uint16_t kZoom[5][8] = {
    {0, 0, 0, 0, 0, 1, 2, 4},  {0, 0, 0, 1, 2, 3, 4, 8},   {0, 0, 1, 2, 3, 4, 6, 16},
    {0, 0, 1, 2, 4, 6, 8, 16}, {0, 1, 2, 3, 6, 8, 16, 24},
};

}  // namespace

std::uint16_t ZoomFactor(std::uint16_t wRow, std::uint16_t wLevel) {
    return (wRow < 5 && wLevel < 8) ? kZoom[wRow][wLevel] : 0;
}

std::uint16_t ResolutionRow(std::uint16_t wDpi) {
    // Rounds to the nearest hundred: 249 gives 2, 250 gives 3.
    const int q = (wDpi + 50) / 100;
    if (q == 1) {
        return 0;
    }
    if (q == 3) {
        return 2;
    }
    if (q == 4 || q == 5) {
        return 3;
    }
    if (q >= 6 && q <= 12) {
        return 4;
    }
    // Besides 200 dpi, this catches anything below 50 or from 1250 up.
    return 1;
}

std::uint16_t FirstZoomFactor(std::uint16_t wDpi) {
    // At 200 dpi this is row 1, level 5: factor 3.
    return ZoomFactor(ResolutionRow(wDpi), kDefaultZoomLevel);
}
