// Page images for `pagelot pack`: PBM (P1, P4), PNG (any colour type, through libpng) and TIFF
// (through libtiff, Group 4 included). Images that are not one-bit are thresholded at 50% luminance,
// transparent pixels counting as white.
#pragma once

#include <string>
#include <vector>

#include "tools/kdxwrite/bitmap.h"

namespace pagelot {

// Reads the image at path into out (the first one of a multi-image TIFF). Returns "" or a one-line
// reason ("not a PBM, PNG or TIFF image").
std::string ReadPageImage(const std::string& path, kdxwrite::Bitmap& out);

// Reads every image of the file: one for PBM and PNG, each image of a TIFF in order.
std::string ReadPageImages(const std::string& path, std::vector<kdxwrite::Bitmap>& out);

}  // namespace pagelot
