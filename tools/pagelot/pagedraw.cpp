#include "tools/pagelot/pagedraw.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"

namespace pagelot {

std::int16_t DrawReducedRows(tagKdxDocument* doc, tagKdxPageDescriptor* page, int factor, std::uint16_t notes,
                             int left, int top, int width, int height,
                             const std::function<bool(const std::uint8_t* colours)>& row) {
    const int f = factor;
    // One band of screen tiles at a time: the picture never has to be held whole.
    std::vector<std::uint8_t> band(static_cast<std::size_t>(width) * vga::kHeight, 15);
    auto frame = std::make_unique<vga::Frame>();
    for (int ty = 0; ty < height; ty += vga::kHeight) {
        const int th = std::min(vga::kHeight, height - ty);
        for (int tx = 0; tx < width; tx += vga::kWidth) {
            const int tw = std::min(vga::kWidth, width - tx);
            const int l = left + tx * f;
            const int t = top + ty * f;
            const std::int16_t r = KDXDISP_ShowRegion(
                doc, page, 0, static_cast<std::uint16_t>(f), 0, 0, static_cast<std::int16_t>(l),
                static_cast<std::int16_t>(t), static_cast<std::int16_t>(l + tw * f),
                static_cast<std::int16_t>(t + th * f), notes, 4);
            if (r != 1) {
                return r;
            }
            vga::ReadFrame(*frame);
            for (int y = 0; y < th; ++y) {
                std::copy_n(frame->begin() + static_cast<std::ptrdiff_t>(y) * vga::kWidth, tw,
                            band.begin() + static_cast<std::ptrdiff_t>(y) * width + tx);
            }
        }
        for (int y = 0; y < th; ++y) {
            if (!row(band.data() + static_cast<std::size_t>(y) * width)) {
                return 2;
            }
        }
    }
    return 1;
}

}  // namespace pagelot

