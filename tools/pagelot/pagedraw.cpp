#include "tools/pagelot/pagedraw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"

namespace pagelot {

namespace {

// Each byte of page bits as four bytes of packed screen pixels: a set bit black, a clear one white.
constexpr std::array<std::array<std::uint8_t, 4>, 256> kBitsToColours = [] {
    std::array<std::array<std::uint8_t, 4>, 256> table{};
    const std::uint8_t white = kPageGrayColours[0];
    const std::uint8_t black = kPageGrayColours[3];
    for (int b = 0; b < 256; ++b) {
        for (int k = 0; k < 4; ++k) {
            const int pair = (b >> (6 - 2 * k)) & 3;
            table[b][k] = static_cast<std::uint8_t>(((pair & 2) != 0 ? black : white) << 4 |
                                                    ((pair & 1) != 0 ? black : white));
        }
    }
    return table;
}();

// No strip of the page is left marked in use, however the drawing ends (as after a screen walk).
struct StripsInUseCleared {
    tagKdxPageDescriptor* page;
    ~StripsInUseCleared() {
        for (std::uint16_t i = 0; page->lpStrip != nullptr && i < page->wStripSlots; ++i) {
            page->lpStrip[i].wFlags &= static_cast<std::uint16_t>(~KDXMEM_STRIP_INUSE);
        }
    }
};

}  // namespace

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

void BitsToColours(const std::uint8_t* bits, std::size_t bytes, std::uint8_t* colours) {
    for (std::size_t i = 0; i < bytes; ++i) {
        std::memcpy(colours + 4 * i, kBitsToColours[bits[i]].data(), 4);
    }
}

std::int16_t DrawFullSizeRows(tagKdxDocument* doc, tagKdxPageDescriptor* page, std::uint16_t notes, int left,
                              int top, int width, int height,
                              const std::function<bool(const FullSizeRow& row)>& row) {
    // As the page display does: the page is prepared for decoding on first use.
    if (page->c.IsCompressInMem == 0) {
        if (KDXPAGE_Prepare(doc, page) != 1) {
            return 0;
        }
        KDXPAGE_BuildTints();
    }
    const int rowsPerStrip = page->wRowPerStrip;
    if (rowsPerStrip == 0 || page->lpStrip == nullptr || left < 0 || left % 8 != 0 || top < 0 || width <= 0 ||
        height <= 0 || left + width > page->c.wPixWide_use || top + height > page->c.wPixHigh_use) {
        return 0;
    }
    const StripsInUseCleared cleared{page};
    const bool paint = KDXPAGE_PaintsNotes(page, notes) != 0;
    const std::size_t bitBytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::vector<std::uint8_t> colours(paint ? 4 * bitBytes : 0);
    // The page decodes forward only: the strips above the region are decoded too, and given back at
    // once. Every strip goes back once its rows are handed on, so that a large page never has the
    // allocator write strips out to the swap file.
    const int lastStrip = (top + height - 1) / rowsPerStrip;
    for (int strip = 0; strip <= lastStrip; ++strip) {
        tagStripTable* slot = KDXPAGE_TakeStrip(doc, page, static_cast<std::uint32_t>(strip), notes);
        if (slot == nullptr) {
            return 0;
        }
        const int end = std::min(top + height, (strip + 1) * rowsPerStrip);
        for (int y = std::max(top, strip * rowsPerStrip); y < end; ++y) {
            const std::uint8_t* bits = slot->lpBits +
                                       static_cast<std::size_t>(y - strip * rowsPerStrip) * page->wByteWidePg +
                                       static_cast<std::size_t>(left) / 8;
            if (paint) {
                BitsToColours(bits, bitBytes, colours.data());
                KDXPAGE_PaintNotes(page, colours.data(), static_cast<std::uint16_t>(left),
                                   static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(width), 1, 1, notes);
            }
            if (!row(FullSizeRow{bits, paint ? colours.data() : nullptr})) {
                return 2;
            }
        }
        KDXPAGE_DropStrip(slot);
    }
    return 1;
}

}  // namespace pagelot

