// Page images for `pagelot pack`: PBM, PGM and PPM (plain and raw; every image of the file), PNG (any
// colour type and depth, through libpng), TIFF (through libtiff, Group 4 included; every full-resolution
// image, turned as its Orientation tag says) and JPEG (through libjpeg, gray, colour or CMYK, turned as
// its Exif Orientation says). What is not one-bit becomes black and white by luminance
// (tones.h). Each image comes with the resolution it gives, if any.
#pragma once

#include <functional>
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

// Takes each image as soon as it is read, so that a file of many pages is never held whole: "" to
// go on, or a reason that ends the reading (and becomes its result).
using ImageSink = std::function<std::string(PageImage&& image)>;

// Reads every image of the file, or with first_only its first one (a note's image), into sink. remarks
// gets a line for what --verbose tells (images turned, thumbnails skipped). Returns "" or a one-line
// reason ("not a PBM, PGM, PPM, PNG, TIFF or JPEG image"); the images before a failure have been given.
// Sizes are checked against the data the file holds before memory is taken for the pixels.
std::string ReadPageImages(const std::string& path, const Tones& tones, bool firstOnly, const ImageSink& sink,
                           std::vector<std::string>& remarks);

}  // namespace pagelot
