// Page images for `pagelot pack`: PBM, PGM and PPM (plain and raw; every image of the file), PNG (any
// colour type and depth, through libpng) and TIFF (through libtiff, Group 4 included; every full-resolution image,
// turned as its Orientation tag says). What is not one-bit becomes black and white by luminance
// (tones.h). Each image comes with the resolution it gives, if any.
#pragma once

#include <string>
#include <vector>

#include "tools/kdxwrite/bitmap.h"
#include "tools/pagelot/tones.h"

namespace pagelot {

// The resolution an image gives. x and y are dots per inch, or with `proportionsOnly` numbers whose
// ratio is the shape of a pixel (a TIFF without a resolution unit, a PNG pHYs of unknown unit); both 0
// when the image gives none.
struct ImageResolution {
    double x = 0;
    double y = 0;
    bool proportionsOnly = false;
    std::string from;  // where it was found, as --verbose says it ("the TIFF's XResolution, YResolution")
};

struct PageImage {
    kdxwrite::Bitmap bitmap;
    ImageResolution resolution;
    int number = 1;  // the image's place in its file, counted from 1
};

// Reads every image of the file, or with first_only its first one (a note's image). remarks gets a
// line for what --verbose tells (images turned, thumbnails skipped). Returns "" or a one-line reason
// ("not a PBM, PGM, PPM, PNG or TIFF image").
std::string ReadPageImages(const std::string& path, const Tones& tones, bool firstOnly,
                           std::vector<PageImage>& out, std::vector<std::string>& remarks);

}  // namespace pagelot
