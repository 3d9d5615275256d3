// Page images for `pagelot pack`: PBM (P1, P4), PNG (any colour type, through libpng) and TIFF
// (through libtiff, Group 4 included). Images that are not one-bit are thresholded at 50% luminance,
// transparent pixels counting as white.
#pragma once

#include <string>

#include "tools/kdxwrite/bitmap.h"

namespace pagelot {

// Reads the image at path into out. Returns "" or a one-line reason ("not a PBM, PNG or TIFF image").
std::string ReadPageImage(const std::string& path, kdxwrite::Bitmap& out);

}  // namespace pagelot
