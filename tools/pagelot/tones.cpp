/*
 * Reduces rows of samples to 16-bit luminance, luminance to one-bit rows, and reorders finished
 * images for display. RowToLuminance passes each pixel to Luminance, and its output rows are what
 * BitonalRows::Add takes. Add keeps the row counter and, when dithering, the pending errors
 * between calls, so rows must come in order from the top. MakeBitonal drives the same class over a
 * whole plane. The two Orient overloads share one coordinate mapping and work on either kind of
 * image.
 */
#include "tools/pagelot/tones.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace pagelot {

using kdxwrite::Bitmap;

std::uint16_t Luminance(unsigned red, unsigned green, unsigned blue, unsigned alpha, unsigned max,
                        bool premultiplied) {
    // Exact integers: luminance x 1000 x max (x max again for straight alpha), scaled to 0..65535.
    const std::uint64_t weighted = 299ull * red + 587ull * green + 114ull * blue;
    std::uint64_t composed;
    std::uint64_t full;
    if (premultiplied) {
        // The subtraction is unsigned, so alpha must not exceed max or it wraps to a huge value.
        composed = weighted + 1000ull * (max - alpha);
        full = 1000ull * max;
    } else {
        // Black at alpha 128 of 255 gives 1000 * 255 * 127 over 1000 * 255 * 255, which scales to
        // 32639.
        composed = weighted * alpha + 1000ull * max * (max - alpha);
        full = 1000ull * max * max;
    }
    // Associated alpha smaller than its colour is damaged data: it counts as white.
    return static_cast<std::uint16_t>((std::min(composed, full) * 65535 + full / 2) / full);
}

void RowToLuminance(const std::uint8_t* samples, int width, int channels, int bits, std::uint16_t* out,
                    bool premultiplied) {
    const unsigned max = bits == 16 ? 65535 : 255;
    const bool alpha = channels == 2 || channels == 4;
    const bool colour = channels >= 3;
    for (int x = 0; x < width; ++x) {
        // Four slots, so channels must be 1 to 4.
        unsigned s[4] = {0, 0, 0, max};
        for (int c = 0; c < channels; ++c) {
            if (bits == 16) {
                std::uint16_t v;
                // Copied bytewise because samples need not be aligned for 16-bit reads.
                std::memcpy(&v, samples + 2 * (static_cast<std::size_t>(x) * channels + c), 2);
                s[c] = v;
            } else {
                s[c] = samples[static_cast<std::size_t>(x) * channels + c];
            }
        }
        const unsigned a = alpha ? s[channels - 1] : max;
        // Gray goes in three times: the weights add up to 1000, so it keeps its value, and 8-bit
        // gray g becomes g * 257.
        out[x] = colour ? Luminance(s[0], s[1], s[2], a, max, premultiplied)
                        : Luminance(s[0], s[0], s[0], a, max, premultiplied);
    }
}

namespace {

// At threshold 50, 32767 is black and 32768 white. The value is signed because diffused errors can
// push it below 0 or above 65535.
bool Below(std::int64_t value, int threshold) {
    return value * 100 < static_cast<std::int64_t>(threshold) * 65535;
}

}  // namespace

BitonalRows::BitonalRows(int width, int height, const Tones& tones) : out_(width, height), tones_(tones) {
    if (tones_.dither) {
        here_.assign(static_cast<std::size_t>(width) + 2, 0);
        next_.assign(here_.size(), 0);
    }
}

void BitonalRows::Add(const std::uint16_t* row) {
    if (y_ >= out_.height) {
        return;
    }
    const int y = y_++;
    if (!tones_.dither) {
        for (int x = 0; x < out_.width; ++x) {
            if (Below(row[x], tones_.threshold)) {
                out_.Set(x, y, true);
            }
        }
        return;
    }
    // Floyd-Steinberg: 7/16 of a pixel's error to the right, 3/16, 5/16 and 1/16 to the row below
    // (left, under, right).
    std::fill(next_.begin(), next_.end(), 0);
    for (int x = 0; x < out_.width; ++x) {
        // Pixel x has its error in slot x + 1, so the shares of the edge pixels land in the spare
        // columns. The division waits until here, as 7 + 3 + 5 + 1 sixteenths lose nothing while
        // stored. At threshold 50, two pixels of 32896: the first turns white with error -32639,
        // the second becomes 32896 - 14279 = 18617 and turns black.
        const std::int64_t value = row[x] + here_[static_cast<std::size_t>(x) + 1] / 16;
        const bool black = Below(value, tones_.threshold);
        const auto error = static_cast<std::int32_t>(value - (black ? 0 : 65535));
        if (black) {
            out_.Set(x, y, true);
        }
        here_[static_cast<std::size_t>(x) + 2] += 7 * error;
        next_[static_cast<std::size_t>(x)] += 3 * error;
        next_[static_cast<std::size_t>(x) + 1] += 5 * error;
        next_[static_cast<std::size_t>(x) + 2] += error;
    }
    // The old row's errors end up in next_, which is why the next call clears it first.
    here_.swap(next_);
}

Bitmap MakeBitonal(const LuminancePlane& plane, const Tones& tones) {
    BitonalRows rows(plane.width, plane.height, tones);
    for (int y = 0; y < plane.height; ++y) {
        rows.Add(plane.Row(y));
    }
    return rows.Take();
}

namespace {

// Calls put(visualX, visualY, storedX, storedY) for every pixel of a stored w x h image. Orientations
// 5 to 8 exchange rows and columns; then 2, 3, 6 and 7 mirror left to right, 3, 4, 7 and 8 top to
// bottom.
template <typename Put>
void ForEachOriented(int w, int h, int orientation, Put put) {
    const bool exchange = orientation >= 5 && orientation <= 8;
    const bool mirrorX = orientation == 2 || orientation == 3 || orientation == 6 || orientation == 7;
    const bool mirrorY = orientation == 3 || orientation == 4 || orientation == 7 || orientation == 8;
    const int shownW = exchange ? h : w;
    const int shownH = exchange ? w : h;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int vx = exchange ? y : x;
            const int vy = exchange ? x : y;
            // Mirroring uses the shown size, after the exchange. A stored 3 x 2 image with
            // orientation 6 is shown 2 x 3, and its pixel (0, 0) goes to (1, 0), the top right.
            put(mirrorX ? shownW - 1 - vx : vx, mirrorY ? shownH - 1 - vy : vy, x, y);
        }
    }
}

// Must agree with the exchange in ForEachOriented, or coordinates would fall outside the image
// made by Orient.
bool Exchanges(int orientation) {
    return orientation >= 5 && orientation <= 8;
}

}  // namespace

Bitmap Orient(Bitmap stored, int orientation) {
    if (orientation < 2 || orientation > 8) {
        return stored;
    }
    Bitmap out =
        Exchanges(orientation) ? Bitmap(stored.height, stored.width) : Bitmap(stored.width, stored.height);
    ForEachOriented(stored.width, stored.height, orientation, [&](int vx, int vy, int x, int y) {
        if (stored.Get(x, y)) {
            out.Set(vx, vy, true);
        }
    });
    return out;
}

LuminancePlane Orient(LuminancePlane stored, int orientation) {
    if (orientation < 2 || orientation > 8) {
        return stored;
    }
    LuminancePlane out = Exchanges(orientation) ? LuminancePlane(stored.height, stored.width)
                                                : LuminancePlane(stored.width, stored.height);
    // The new plane starts unfilled; the mapping is one to one, so every value gets written.
    ForEachOriented(stored.width, stored.height, orientation,
                    [&](int vx, int vy, int x, int y) { out.Row(vy)[vx] = stored.Row(y)[x]; });
    return out;
}

}  // namespace pagelot
