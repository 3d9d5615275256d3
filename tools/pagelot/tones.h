// Gray and colour pictures made one-bit for `pagelot pack`: every sample is turned into a luminance
// composed over white, whatever its depth, and then thresholded or dithered; and the turns and mirrors
// of a TIFF's Orientation tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/kdxwrite/bitmap.h"

namespace pagelot {

// How gray becomes black and white: luminance below `threshold` percent of white is black; with
// `dither`, Floyd-Steinberg error diffusion spreads what each pixel loses over its neighbours.
struct Tones {
    int threshold = 50;
    bool dither = false;
};

// Luminance from 0 (black) to 65535 (white), row after row. Not filled when made: memory is only
// touched as rows arrive, so a header that promises more than its file holds fails in the decoder
// rather than after filling gigabytes.
struct LuminancePlane {
    int width = 0;
    int height = 0;
    std::unique_ptr<std::uint16_t[]> values;

    LuminancePlane() = default;
    LuminancePlane(int w, int h)
        : width(w), height(h), values(new std::uint16_t[static_cast<std::size_t>(w) * h]) {}
    std::uint16_t* Row(int y) { return values.get() + static_cast<std::size_t>(y) * width; }
    const std::uint16_t* Row(int y) const { return values.get() + static_cast<std::size_t>(y) * width; }
};

// One pixel's luminance (Rec. 601 weights) composed over white. Samples run from 0 to max (1 to 65535);
// with `premultiplied` the colour samples already carry their alpha (associated alpha).
std::uint16_t Luminance(unsigned red, unsigned green, unsigned blue, unsigned alpha, unsigned max,
                        bool premultiplied = false);

// A row of interleaved samples (1 gray, 2 gray and alpha, 3 RGB, 4 RGB and alpha; 8 or 16 bits in the
// machine's byte order) into luminance.
void RowToLuminance(const std::uint8_t* samples, int width, int channels, int bits, std::uint16_t* out,
                    bool premultiplied = false);

// Black and white rows made from luminance rows as they come, top row first: the threshold, or the
// error diffusion with the two rows of errors it needs, so that a page never has to be held in gray.
class BitonalRows {
  public:
    BitonalRows(int width, int height, const Tones& tones);
    void Add(const std::uint16_t* luminance);  // the next row, width values
    kdxwrite::Bitmap Take() { return std::move(out_); }

  private:
    kdxwrite::Bitmap out_;
    Tones tones_;
    int y_ = 0;
    std::vector<std::int32_t> here_;  // errors (x 16) for this row and the next, a spare column each end
    std::vector<std::int32_t> next_;
};

kdxwrite::Bitmap MakeBitonal(const LuminancePlane& plane, const Tones& tones);

// The image as it is meant to be seen, for TIFF orientations 1 to 8 (0th row and column at the top
// left, top right, bottom right, bottom left, left top, right top, right bottom, left bottom); 5 to 8
// exchange width and height.
kdxwrite::Bitmap Orient(kdxwrite::Bitmap stored, int orientation);
LuminancePlane Orient(LuminancePlane stored, int orientation);

}  // namespace pagelot
