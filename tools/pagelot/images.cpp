#include "tools/pagelot/images.h"

#include "tools/kdxwrite/kdxfile.h"

#include <png.h>
#include <tiffio.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace pagelot {

namespace {

using kdxwrite::Bitmap;

bool IsBlack(unsigned red, unsigned green, unsigned blue, unsigned alpha) {
    // Composite over white, then compare the luminance with half of full scale.
    unsigned lum = (299 * red + 587 * green + 114 * blue) / 1000;
    lum = (lum * alpha + 255 * (255 - alpha)) / 255;
    return lum < 128;
}

// --- PBM -------------------------------------------------------------------------------------------

class PbmReader {
  public:
    explicit PbmReader(std::vector<unsigned char> data) : data_(std::move(data)) {}

    std::string Read(Bitmap& out) {
        bool plain = data_[1] == '1';
        pos_ = 2;
        long width = 0;
        long height = 0;
        if (!Number(width) || !Number(height) || width < 1 || height < 1 || width > 0xFFFF ||
            height > 0xFFFF) {
            return "the PBM header does not give a size of 1 to 65535 pixels each way";
        }
        // Check that the data can hold the pixels before taking memory for them.
        const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
        const std::size_t needed = plain ? pixels : static_cast<std::size_t>((width + 7) / 8) * height;
        if (data_.size() - pos_ < needed) {
            return "the PBM data ends early";
        }
        Bitmap image(static_cast<int>(width), static_cast<int>(height));
        if (plain) {
            for (int y = 0; y < image.height; ++y) {
                for (int x = 0; x < image.width; ++x) {
                    SkipSpace();
                    if (pos_ >= data_.size() || (data_[pos_] != '0' && data_[pos_] != '1')) {
                        return "the PBM data ends early or holds something other than 0 and 1";
                    }
                    image.Set(x, y, data_[pos_++] == '1');
                }
            }
        } else {
            // Exactly one whitespace byte separates the header from the raw rows.
            if (pos_ >= data_.size() || !std::isspace(data_[pos_])) {
                return "the PBM header is not followed by its data";
            }
            ++pos_;
            std::size_t bytes = image.bits.size();
            if (data_.size() - pos_ < bytes) {
                return "the PBM data ends early";
            }
            std::memcpy(image.bits.data(), data_.data() + pos_, bytes);
            image.ClearPadding();
        }
        out = std::move(image);
        return "";
    }

  private:
    void SkipSpace() {
        while (pos_ < data_.size()) {
            if (std::isspace(data_[pos_])) {
                ++pos_;
            } else if (data_[pos_] == '#') {
                while (pos_ < data_.size() && data_[pos_] != '\n') {
                    ++pos_;
                }
            } else {
                break;
            }
        }
    }
    bool Number(long& value) {
        SkipSpace();
        std::size_t start = pos_;
        value = 0;
        while (pos_ < data_.size() && std::isdigit(data_[pos_]) && value <= 0xFFFFF) {
            value = value * 10 + (data_[pos_++] - '0');
        }
        return pos_ > start;
    }

    std::vector<unsigned char> data_;
    std::size_t pos_ = 0;
};

// --- PNG -------------------------------------------------------------------------------------------

std::string ReadPng(const std::string& path, Bitmap& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return std::string("not a readable PNG image (") + image.message + ")";
    }
    if (image.width < 1 || image.height < 1 || image.width > kdxwrite::kMaxPageWidth ||
        image.height > 0xFFFF) {
        png_image_free(&image);
        return "PNG images of 1 to " + std::to_string(kdxwrite::kMaxPageWidth) +
               " pixels across (the viewer cannot decode wider rows) and 1 to 65535 down are accepted";
    }
    image.format = PNG_FORMAT_RGBA;
    // Not zero-filled: memory is only touched as rows arrive, so a header that promises more than the
    // file holds fails in libpng, not by filling gigabytes first.
    std::unique_ptr<png_byte[]> pixels(new png_byte[PNG_IMAGE_SIZE(image)]);
    if (!png_image_finish_read(&image, nullptr, pixels.get(), 0, nullptr)) {
        std::string reason = std::string("the PNG data cannot be read (") + image.message + ")";
        png_image_free(&image);
        return reason;
    }
    Bitmap bitmap(static_cast<int>(image.width), static_cast<int>(image.height));
    const png_byte* p = pixels.get();
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x, p += 4) {
            if (IsBlack(p[0], p[1], p[2], p[3])) {
                bitmap.Set(x, y, true);
            }
        }
    }
    out = std::move(bitmap);
    return "";
}

// --- TIFF ------------------------------------------------------------------------------------------

std::string g_tiffError;

void TiffError(const char*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (g_tiffError.empty()) {
        g_tiffError = text;
    }
}

// Reads the image of the TIFF's current directory.
std::string ReadTiffImage(TIFF* tif, Bitmap& out) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (width < 1 || height < 1 || width > kdxwrite::kMaxPageWidth || height > 0xFFFF) {
        return "TIFF images of 1 to " + std::to_string(kdxwrite::kMaxPageWidth) +
               " pixels across (the viewer cannot decode wider rows) and 1 to 65535 down are accepted";
    }
    Bitmap bitmap(static_cast<int>(width), static_cast<int>(height));
    // libtiff's decoders report damaged data (a bad code word, data that ends early) through the
    // error handler and then go on with the next row, so a read that "succeeds" may still have
    // filled rows with garbage: any error while reading the pixels refuses the image.
    g_tiffError.clear();
    bool bilevel = bits == 1 && samples == 1 &&
                   (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    if (bilevel && !TIFFIsTiled(tif)) {
        std::vector<unsigned char> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
        if (row.size() < static_cast<std::size_t>(bitmap.Stride())) {
            return "the TIFF rows are shorter than its width";
        }
        for (std::uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tif, row.data(), y, 0) < 0 || !g_tiffError.empty()) {
                return "the TIFF data cannot be read at row " + std::to_string(y) + " (" + g_tiffError + ")";
            }
            std::uint8_t* dest = bitmap.Row(static_cast<int>(y));
            for (int i = 0; i < bitmap.Stride(); ++i) {
                dest[i] = photometric == PHOTOMETRIC_MINISWHITE
                              ? row[static_cast<std::size_t>(i)]
                              : static_cast<std::uint8_t>(~row[static_cast<std::size_t>(i)]);
            }
        }
    } else {
        std::unique_ptr<std::uint32_t[]> pixels(new std::uint32_t[static_cast<std::size_t>(width) * height]);
        if (!TIFFReadRGBAImageOriented(tif, width, height, pixels.get(), ORIENTATION_TOPLEFT, 1) ||
            !g_tiffError.empty()) {
            return "the TIFF image cannot be read (" + g_tiffError + ")";
        }
        const std::uint32_t* p = pixels.get();
        for (int y = 0; y < bitmap.height; ++y) {
            for (int x = 0; x < bitmap.width; ++x, ++p) {
                if (IsBlack(TIFFGetR(*p), TIFFGetG(*p), TIFFGetB(*p), TIFFGetA(*p))) {
                    bitmap.Set(x, y, true);
                }
            }
        }
    }
    bitmap.ClearPadding();
    out = std::move(bitmap);
    return "";
}

// Reads the first image of a TIFF file, or with `all` every image (one a page, as scanners and fax
// programs store multi-page documents).

std::string ReadTiff(const std::string& path, std::vector<Bitmap>& out, bool all) {
    g_tiffError.clear();
    TIFFErrorHandler oldError = TIFFSetErrorHandler(TiffError);
    TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
    struct Restore {
        TIFFErrorHandler error, warning;
        ~Restore() {
            TIFFSetErrorHandler(error);
            TIFFSetWarningHandler(warning);
        }
    } restore{oldError, oldWarning};

    std::unique_ptr<TIFF, void (*)(TIFF*)> tif(TIFFOpen(path.c_str(), "r"), TIFFClose);
    if (!tif) {
        return "not a readable TIFF image (" + g_tiffError + ")";
    }
    for (int index = 1;; ++index) {
        Bitmap image;
        std::string problem = ReadTiffImage(tif.get(), image);
        if (!problem.empty()) {
            return index == 1 ? problem : "image " + std::to_string(index) + ": " + problem;
        }
        out.push_back(std::move(image));
        if (!all || TIFFLastDirectory(tif.get())) {
            return "";
        }
        if (!TIFFReadDirectory(tif.get())) {
            return "image " + std::to_string(index + 1) + " cannot be read (" + g_tiffError + ")";
        }
    }
}

}  // namespace

namespace {

std::string ReadImages(const std::string& path, std::vector<Bitmap>& out, bool all) {
    out.clear();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "cannot open the file (" + std::string(std::strerror(errno)) + ")";
    }
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad()) {
        return "cannot read the file";
    }
    if (data.size() >= 4 && ((data[0] == 'I' && data[1] == 'I' && data[2] == 42 && data[3] == 0) ||
                             (data[0] == 'M' && data[1] == 'M' && data[2] == 0 && data[3] == 42))) {
        return ReadTiff(path, out, all);
    }
    Bitmap image;
    std::string problem;
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (data.size() >= 2 && data[0] == 'P' && (data[1] == '1' || data[1] == '4')) {
        problem = PbmReader(std::move(data)).Read(image);
    } else if (data.size() >= 8 && std::memcmp(data.data(), kPng, 8) == 0) {
        problem = ReadPng(path, image);
    } else {
        return "not a PBM (P1, P4), PNG or TIFF image";
    }
    if (problem.empty()) {
        out.push_back(std::move(image));
    }
    return problem;
}

}  // namespace

std::string ReadPageImage(const std::string& path, kdxwrite::Bitmap& out) {
    std::vector<Bitmap> images;
    std::string problem = ReadImages(path, images, false);
    if (problem.empty()) {
        out = std::move(images.front());
    }
    return problem;
}

std::string ReadPageImages(const std::string& path, std::vector<kdxwrite::Bitmap>& out) {
    return ReadImages(path, out, true);
}

}  // namespace pagelot
