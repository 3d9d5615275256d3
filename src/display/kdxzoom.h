// The view's zoom table: the reduction factor of each resolution row and zoom level, the row of a
// scan resolution, and the zoom a page is first shown at. pagelot render starts at the same zoom.
#pragma once

#include <cstdint>

// The zoom level a page is first shown at (the level "Actual Size" goes back to).
inline constexpr std::uint16_t kDefaultZoomLevel = 5;

// Zoom factor of (resolution row, zoom level); 0 where the level is not available for the row.
std::uint16_t ZoomFactor(std::uint16_t wRow, std::uint16_t wLevel);
// The resolution row of a scan resolution: about 100, 200, 300, 400-500 and 600-1200 dpi.
std::uint16_t ResolutionRow(std::uint16_t wDpi);
// The factor of the first zoom of a page scanned at wDpi.
std::uint16_t FirstZoomFactor(std::uint16_t wDpi);
