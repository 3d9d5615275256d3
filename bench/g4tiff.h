// A one-bit page as a Group 4 TIFF file (one strip, white is 0), for the references of the benchmarks.
#pragma once

#include <tiffio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace benchtiff {

// Rows of `stride` bytes, a set bit black; `dpi` 0 writes no resolution. "" or what went wrong.
inline std::string WriteG4Tiff(const std::string& path, int width, int height, int stride,
                               const std::vector<std::uint8_t>& bits, int dpi = 0) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) {
        return "cannot write " + path;
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    if (dpi != 0) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, static_cast<float>(dpi));
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    }
    for (int y = 0; y < height; ++y) {
        if (TIFFWriteScanline(tif,
                              const_cast<std::uint8_t*>(bits.data()) + static_cast<std::size_t>(y) * stride,
                              static_cast<std::uint32_t>(y)) < 0) {
            TIFFClose(tif);
            return "libtiff refused a row";
        }
    }
    TIFFClose(tif);
    return "";
}

}  // namespace benchtiff
