// A one-bit page image as the KDX format stores it: rows of whole bytes, leftmost pixel in bit 7,
// a set bit is black. The padding bits at the right end of each row are always white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kdxwrite {

struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;  // height rows of Stride() bytes

    Bitmap() = default;
    Bitmap(int w, int h) : width(w), height(h), bits(static_cast<std::size_t>(Stride(w)) * h, 0) {}

    static int Stride(int w) { return (w + 7) / 8; }
    int Stride() const { return Stride(width); }
    const std::uint8_t* Row(int y) const { return bits.data() + static_cast<std::size_t>(y) * Stride(); }
    std::uint8_t* Row(int y) { return bits.data() + static_cast<std::size_t>(y) * Stride(); }
    bool Get(int x, int y) const { return (Row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    void Set(int x, int y, bool black) {
        std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
        if (black) {
            Row(y)[x >> 3] |= mask;
        } else {
            Row(y)[x >> 3] &= static_cast<std::uint8_t>(~mask);
        }
    }
    // Clears the bits past the width in every row (images read from elsewhere may carry junk there).
    void ClearPadding() {
        if (width % 8 == 0) {
            return;
        }
        std::uint8_t keep = static_cast<std::uint8_t>(0xFF << (8 - width % 8));
        for (int y = 0; y < height; ++y) {
            Row(y)[Stride() - 1] &= keep;
        }
    }
    // The same image cropped or padded with white to w x h, anchored at the top left.
    Bitmap Resized(int w, int h) const {
        Bitmap out(w, h);
        for (int y = 0; y < h && y < height; ++y) {
            for (int x = 0; x < w && x < width; ++x) {
                if (Get(x, y)) {
                    out.Set(x, y, true);
                }
            }
        }
        return out;
    }
    bool operator==(const Bitmap&) const = default;
};

}  // namespace kdxwrite
