#include "tools/pagelot/images.h"

#include "tools/kdxwrite/kdxfile.h"

#include <png.h>
#include <tiffio.h>
// jpeglib.h needs the definitions of stdio.h before it.
#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace pagelot {

namespace {

using kdxwrite::Bitmap;

// Shared by the PNG and TIFF readers, so that both refuse a size in the same words. The limits
// named here have to agree with the test in SizeAccepted, since this text is what the user sees
// when that test fails.
std::string SizeLimits(const char* format) {
    return std::string(format) + " images of 1 to " + std::to_string(kdxwrite::kMaxPageWidth) +
           " pixels across (the viewer cannot decode wider rows) and 1 to 65535 down are accepted";
}

// Takes unsigned long so that the unsigned 32-bit sizes of PNG and TIFF headers are compared
// before they are narrowed to int. Zero is refused along with sizes that are too large; a page
// 65535 rows high passes and one of 65536 does not.
bool SizeAccepted(unsigned long width, unsigned long height) {
    return width >= 1 && height >= 1 && width <= static_cast<unsigned long>(kdxwrite::kMaxPageWidth) &&
           height <= 0xFFFF;
}

// The luminance rows of one gray or colour image on their way to black and white, top row first as
// stored. Each row becomes a one-bit row as it comes, and the image is turned afterwards, unless it is
// both dithered and turned: the dither runs over the page as it is seen, so only such an image is held
// in gray until it has been turned.
class GrayPage {
  public:
    GrayPage(int width, int height, const Tones& tones, int orientation)
        : tones_(tones), orientation_(orientation), hold_(tones.dither && orientation > 1) {
        if (hold_) {
            plane_ = LuminancePlane(width, height);
        } else {
            rows_.emplace(width, height, tones);
            row_.resize(static_cast<std::size_t>(width));
        }
    }
    // Where the next row's luminance goes; Done() when it is there.
    std::uint16_t* Row() { return hold_ ? plane_.Row(y_) : row_.data(); }
    void Done() {
        if (!hold_) {
            rows_->Add(row_.data());
        }
        ++y_;
    }
    Bitmap Finish() {
        return hold_ ? MakeBitonal(Orient(std::move(plane_), orientation_), tones_)
                     : Orient(rows_->Take(), orientation_);
    }

  private:
    Tones tones_;
    int orientation_;
    bool hold_;
    int y_ = 0;
    LuminancePlane plane_;
    std::optional<BitonalRows> rows_;
    std::vector<std::uint16_t> row_;
};

// The most bytes that one byte of data can give once decoded, by the way it is coded: an image that
// its file's data could not hold even at that rate is damaged, and is refused before memory is taken
// for it. Deflate gives at most 1032 bytes a byte; a PackBits run of 2 bytes 128; an LZW code of 9 to
// 12 bits at most one entry of its 4096-entry table; a Group 3 or 4 row takes at least one bit.
double MostDecodedPerByte(std::uint16_t compression, std::uint64_t rowBytes) {
    switch (compression) {
        case COMPRESSION_NONE:
            return 1;
        case COMPRESSION_PACKBITS:
            return 64;
        case COMPRESSION_LZW:
            return 4096;
        case COMPRESSION_DEFLATE:
        case COMPRESSION_ADOBE_DEFLATE:
            return 1100;
        case COMPRESSION_CCITTRLE:
        case COMPRESSION_CCITTRLEW:
        case COMPRESSION_CCITTFAX3:
        case COMPRESSION_CCITTFAX4:
            return 8.0 * static_cast<double>(rowBytes);
        case COMPRESSION_JPEG:
        case COMPRESSION_OJPEG:
            return 1024;
        default:
            return 65536;  // the others (LZMA, Zstandard, WebP, ...) with room to spare
    }
}

// --- PBM, PGM, PPM ---------------------------------------------------------------------------------

bool IsNetpbmMagic(const unsigned char* p) {
    // Reads two bytes without a length check, so the caller must know that both exist. Only the
    // digits 1 to 6 pass: the "PN" inside a PNG signature or a "P7" does not.
    return p[0] == 'P' && p[1] >= '1' && p[1] <= '6';
}

// Netpbm files (one-bit P1 and P4, gray P2 and P5, colour P3 and P6) may hold several images one
// after the other, as netpbm's programs and scanimage write them; each is a page.
class NetpbmReader {
  public:
    // Takes over the whole file's bytes; the reader then moves through them with one position that
    // all its methods share.
    NetpbmReader(std::vector<unsigned char> data, const Tones& tones)
        : data_(std::move(data)), tones_(tones) {}

    std::string Read(bool firstOnly, const ImageSink& sink) {
        for (int number = 1;; ++number) {
            PageImage page;
            page.number = number;
            std::string problem = ReadOne(page);
            if (!problem.empty()) {
                return number == 1 ? problem : "image " + std::to_string(number) + ": " + problem;
            }
            if (problem = sink(std::move(page)); !problem.empty()) {
                return problem;
            }
            // What follows the last image may be white space (or zero bytes); anything else must be
            // another image.
            while (pos_ < data_.size() && (std::isspace(data_[pos_]) || data_[pos_] == 0)) {
                ++pos_;
            }
            if (firstOnly || pos_ >= data_.size()) {
                return "";
            }
            if (data_.size() - pos_ < 2 || !IsNetpbmMagic(data_.data() + pos_)) {
                return "after image " + std::to_string(number) +
                       " the file holds something other than another PBM, PGM or PPM image";
            }
        }
    }

  private:
    std::string ReadOne(PageImage& page) {
        const char kind = static_cast<char>(data_[pos_ + 1]);
        const bool plain = kind <= '3';
        const bool bitmap = kind == '1' || kind == '4';
        const int channels = kind == '3' || kind == '6' ? 3 : 1;
        const char* name = bitmap ? "PBM" : channels == 1 ? "PGM" : "PPM";
        page.resolution.from = std::string("none in a ") + name;
        pos_ += 2;
        long width = 0;
        long height = 0;
        long maxval = 1;
        if (!Number(width) || !Number(height) || width < 1 || height < 1 || width > 0xFFFF ||
            height > 0xFFFF) {
            return std::string("the ") + name + " header does not give a size of 1 to 65535 pixels each way";
        }
        if (!bitmap && (!Number(maxval) || maxval < 1 || maxval > 0xFFFF)) {
            return std::string("the ") + name + " header does not give a maximum sample value of 1 to 65535";
        }
        // Check that the data can hold the pixels before taking memory for them.
        const std::size_t samples =
            static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels;
        const std::size_t sampleBytes = maxval > 255 ? 2 : 1;
        const std::size_t needed = plain    ? samples
                                   : bitmap ? static_cast<std::size_t>((width + 7) / 8) * height
                                            : samples * sampleBytes;
        if (data_.size() - pos_ < needed) {
            return std::string("the ") + name + " data ends early";
        }
        if (!plain) {
            // Exactly one whitespace byte separates the header from the raw rows.
            if (pos_ >= data_.size() || !std::isspace(data_[pos_])) {
                return std::string("the ") + name + " header is not followed by its data";
            }
            ++pos_;
            if (data_.size() - pos_ < needed) {
                return std::string("the ") + name + " data ends early";
            }
        }
        if (bitmap) {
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
                std::memcpy(image.bits.data(), data_.data() + pos_, image.bits.size());
                pos_ += image.bits.size();
                image.ClearPadding();
            }
            page.bitmap = std::move(image);
            return "";
        }
        // Samples from 0 to maxval, scaled to 16 bits for the luminance.
        GrayPage gray(static_cast<int>(width), static_cast<int>(height), tones_, 1);
        std::vector<std::uint16_t> row(static_cast<std::size_t>(width) * channels);
        for (long y = 0; y < height; ++y) {
            for (std::uint16_t& sample : row) {
                long value = 0;
                if (plain) {
                    if (!Number(value)) {
                        return std::string("the ") + name +
                               " data ends early or holds something other than numbers";
                    }
                } else if (sampleBytes == 2) {
                    value = data_[pos_] << 8 | data_[pos_ + 1];
                    pos_ += 2;
                } else {
                    value = data_[pos_++];
                }
                if (value > maxval) {
                    return std::string("the ") + name + " data holds a sample above its maximum value";
                }
                sample = static_cast<std::uint16_t>((value * 65535 + maxval / 2) / maxval);
            }
            RowToLuminance(reinterpret_cast<const std::uint8_t*>(row.data()), static_cast<int>(width), channels,
                           16, gray.Row());
            gray.Done();
        }
        page.bitmap = gray.Finish();
        return "";
    }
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

    // Unsigned bytes matter here: isspace and isdigit are undefined for negative values, which
    // plain char could give for bytes from 0x80 up.
    std::vector<unsigned char> data_;
    Tones tones_;
    std::size_t pos_ = 0;
};

// --- PNG -------------------------------------------------------------------------------------------

// libpng reports errors by longjmp, so the two steps that call it hold nothing that needs a destructor.
struct PngReader {
    // The members start out null so that the destructor can run after any step of ReadPng,
    // releasing just what has been made by then.
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[256] = "";

    ~PngReader() {
        if (png != nullptr) {
            png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
        }
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int channels = 0;  // after expansion: 1 gray, 2 gray and alpha, 3 RGB, 4 RGBA
    int bits = 0;      // 8 or 16
    int passes = 1;
    // An interlaced image comes whole, so its rows are held as the file codes them (not expanded),
    // and the colour type, depth, palette and transparency below make them luminance.
    bool stored = false;
    int colourType = 0;
    int depth = 0;
    png_colorp palette = nullptr;
    int paletteEntries = 0;
    png_bytep paletteAlpha = nullptr;
    int paletteAlphas = 0;
    png_color_16p transparent = nullptr;  // the one transparent gray or colour, when the file names one
    std::size_t rowBytes = 0;
    std::size_t storedRowBytes = 0;  // a row as the file codes it, before expansion
    bool hasPhys = false;
    png_uint_32 physX = 0;
    png_uint_32 physY = 0;
    int physUnit = PNG_RESOLUTION_UNKNOWN;
};

// libpng requires that an error handler does not return. The text is copied first, cut to the
// buffer if need be, because the reader is what survives the jump back to the setjmp of the
// running step.
void PngError(png_structp png, png_const_charp text) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", text);
    png_longjmp(png, 1);
}

// Warnings are dropped; without this handler libpng would print them to the standard error stream.
void PngWarning(png_structp, png_const_charp) {}

// Reads the header and sets up the transformations: palettes, small grays and tRNS expand to 8-bit
// samples with alpha; 16-bit samples stay 16-bit, in the machine's byte order. No gamma is applied:
// every image is thresholded on its own sample values, whatever its gAMA, sRGB or iCCP chunk says.
bool PngBegin(PngReader& r, PngLayout& layout) {
    if (setjmp(png_jmpbuf(r.png))) {
        return false;
    }
    png_init_io(r.png, r.file);
    png_read_info(r.png, r.info);
    layout.width = png_get_image_width(r.png, r.info);
    layout.height = png_get_image_height(r.png, r.info);
    const int colourType = png_get_color_type(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    layout.stored = png_get_interlace_type(r.png, r.info) != PNG_INTERLACE_NONE;
    layout.colourType = colourType;
    layout.depth = depth;
    if (layout.stored) {
        png_get_PLTE(r.png, r.info, &layout.palette, &layout.paletteEntries);
        png_get_tRNS(r.png, r.info, &layout.paletteAlpha, &layout.paletteAlphas, &layout.transparent);
        layout.transparent = png_get_valid(r.png, r.info, PNG_INFO_tRNS) && colourType != PNG_COLOR_TYPE_PALETTE
                                 ? layout.transparent
                                 : nullptr;
    } else {
        if (colourType == PNG_COLOR_TYPE_PALETTE) {
            png_set_palette_to_rgb(r.png);
        }
        if ((colourType & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) {
            png_set_expand_gray_1_2_4_to_8(r.png);
        }
        if (png_get_valid(r.png, r.info, PNG_INFO_tRNS)) {
            png_set_tRNS_to_alpha(r.png);
        }
    }
    if (depth == 16 && std::endian::native == std::endian::little) {
        png_set_swap(r.png);
    }
    layout.storedRowBytes = png_get_rowbytes(r.png, r.info);
    layout.passes = png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    layout.channels = png_get_channels(r.png, r.info);
    layout.bits = png_get_bit_depth(r.png, r.info);
    layout.rowBytes = png_get_rowbytes(r.png, r.info);
    layout.hasPhys =
        png_get_pHYs(r.png, r.info, &layout.physX, &layout.physY, &layout.physUnit) == PNG_INFO_pHYs;
    return true;
}

// A row as the file codes it (samples of 1 to 16 bits, 16-bit ones in the machine's order) into
// luminance, as the expanded row would give it: palette entries and their alpha, small grays scaled to
// full scale, the transparent gray or colour of a tRNS chunk as white.
void StoredPngRowToLuminance(const png_byte* row, const PngLayout& l, std::uint16_t* out) {
    const int channels = l.colourType == PNG_COLOR_TYPE_RGB_ALPHA   ? 4
                         : l.colourType == PNG_COLOR_TYPE_RGB       ? 3
                         : l.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                     : 1;
    const unsigned max = (1u << l.depth) - 1;
    auto sample = [&](std::size_t x, int c) -> unsigned {
        const std::size_t i = x * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c);
        if (l.depth == 16) {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            return v;
        }
        if (l.depth == 8) {
            return row[i];
        }
        const std::size_t bit = i * static_cast<std::size_t>(l.depth);
        return (row[bit / 8] >> (8 - l.depth - bit % 8)) & max;
    };
    for (std::size_t x = 0; x < l.width; ++x) {
        if (l.colourType == PNG_COLOR_TYPE_PALETTE) {
            const unsigned i = sample(x, 0);
            const png_color c = static_cast<int>(i) < l.paletteEntries ? l.palette[i] : png_color{0, 0, 0};
            const unsigned a = static_cast<int>(i) < l.paletteAlphas ? l.paletteAlpha[i] : 255;
            out[x] = Luminance(c.red, c.green, c.blue, a, 255);
        } else if (channels <= 2) {
            const unsigned v = sample(x, 0);
            const unsigned a = channels == 2                               ? sample(x, 1)
                               : l.transparent != nullptr && v == l.transparent->gray ? 0
                                                                                      : max;
            out[x] = Luminance(v, v, v, a, max);
        } else {
            const unsigned r = sample(x, 0);
            const unsigned g = sample(x, 1);
            const unsigned b = sample(x, 2);
            const bool clear = l.transparent != nullptr && r == l.transparent->red &&
                               g == l.transparent->green && b == l.transparent->blue;
            out[x] = Luminance(r, g, b, channels == 4 ? sample(x, 3) : clear ? 0 : max, max);
        }
    }
}

// Decodes the rows into rows (one row, or the whole image when interlaced) and the gray page.
bool PngRows(PngReader& r, const PngLayout& layout, png_bytep rows, GrayPage& gray) {
    if (setjmp(png_jmpbuf(r.png))) {
        return false;
    }
    const int width = static_cast<int>(layout.width);
    const int height = static_cast<int>(layout.height);
    if (layout.passes > 1) {
        for (int pass = 0; pass < layout.passes; ++pass) {
            for (int y = 0; y < height; ++y) {
                png_read_row(r.png, rows + static_cast<std::size_t>(y) * layout.rowBytes, nullptr);
            }
        }
        for (int y = 0; y < height; ++y) {
            StoredPngRowToLuminance(rows + static_cast<std::size_t>(y) * layout.rowBytes, layout, gray.Row());
            gray.Done();
        }
    } else {
        for (int y = 0; y < height; ++y) {
            png_read_row(r.png, rows, nullptr);
            RowToLuminance(rows, width, layout.channels, layout.bits, gray.Row());
            gray.Done();
        }
    }
    return true;
}

std::string ReadPng(const std::string& path, const Tones& tones, std::uintmax_t fileBytes, const ImageSink& sink) {
    PngReader r;
    r.file = std::fopen(path.c_str(), "rb");
    if (r.file == nullptr) {
        return "cannot open the file (" + std::string(std::strerror(errno)) + ")";
    }
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, PngError, PngWarning);
    r.info = r.png != nullptr ? png_create_info_struct(r.png) : nullptr;
    if (r.info == nullptr) {
        return "not enough memory to read the PNG image";
    }
    PngLayout layout;
    if (!PngBegin(r, layout)) {
        return std::string("not a readable PNG image (") + r.message + ")";
    }
    if (!SizeAccepted(layout.width, layout.height)) {
        return SizeLimits("PNG");
    }
    // Every row is deflated with its filter byte.
    if (static_cast<double>(layout.storedRowBytes + 1) * layout.height >
        MostDecodedPerByte(COMPRESSION_DEFLATE, 0) * static_cast<double>(fileBytes)) {
        return "the PNG header promises " + std::to_string(layout.width) + " x " + std::to_string(layout.height) +
               " pixels, more than its " + std::to_string(fileBytes) + " bytes can hold";
    }
    GrayPage gray(static_cast<int>(layout.width), static_cast<int>(layout.height), tones, 1);
    const std::size_t rowsHeld = layout.passes > 1 ? layout.height : 1;
    std::unique_ptr<png_byte[]> rows(new png_byte[layout.rowBytes * rowsHeld]);
    if (!PngRows(r, layout, rows.get(), gray)) {
        return std::string("the PNG data cannot be read (") + r.message + ")";
    }
    PageImage page;
    page.bitmap = gray.Finish();
    if (layout.hasPhys && layout.physX > 0 && layout.physY > 0) {
        if (layout.physUnit == PNG_RESOLUTION_METER) {
            page.resolution.x = layout.physX * 0.0254;
            page.resolution.y = layout.physY * 0.0254;
            page.resolution.from = "the PNG's pHYs (pixels per metre)";
        } else {
            page.resolution.x = layout.physX;
            page.resolution.y = layout.physY;
            page.resolution.proportionsOnly = true;
            page.resolution.from = "the PNG's pHYs (no unit: the shape of a pixel only)";
        }
    } else {
        page.resolution.from = "none in the PNG";
    }
    return sink(std::move(page));
}

// --- TIFF ------------------------------------------------------------------------------------------

std::string g_tiffError;

// Keeps the first message and drops later ones, as the first is nearest to the cause. That works
// only if the string is emptied before each stretch of work whose errors are to be told apart.
void TiffError(const char*, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (g_tiffError.empty()) {
        g_tiffError = text;
    }
}

// The result is in pixels per inch unless proportionsOnly is set. Zero, negative and non-finite
// values count as missing, so no caller has to divide by them.
ImageResolution TiffResolution(TIFF* tif) {
    ImageResolution resolution;
    float x = 0;
    float y = 0;
    const bool hasX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &x) == 1 && std::isfinite(x) && x > 0;
    const bool hasY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &y) == 1 && std::isfinite(y) && y > 0;
    if (!hasX && !hasY) {
        resolution.from = "none in the TIFF";
        return resolution;
    }
    // One of the two alone stands for both.
    resolution.x = hasX ? x : y;
    resolution.y = hasY ? y : x;
    std::uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
    // Pixels per centimetre become pixels per inch: 118 gives about 299.72. A file without the
    // unit tag is taken as inches, as is a unit other than these two.
    if (unit == RESUNIT_CENTIMETER) {
        resolution.x *= 2.54;
        resolution.y *= 2.54;
        resolution.from = "the TIFF's XResolution and YResolution (pixels per centimetre)";
    } else if (unit == RESUNIT_NONE) {
        resolution.proportionsOnly = true;
        resolution.from = "the TIFF's XResolution and YResolution (no unit: the shape of a pixel only)";
    } else {
        resolution.from = "the TIFF's XResolution and YResolution (pixels per inch)";
    }
    return resolution;
}

const char* OrientationName(int orientation) {
    static const char* const kNames[] = {
        "",
        "",
        "mirrored left to right",
        "turned upside down",
        "mirrored top to bottom",
        "mirrored across its diagonal",
        "turned a quarter clockwise",
        "mirrored across its other diagonal",
        "turned a quarter counter-clockwise",
    };
    // There is no range check: the value must be 0 to 8, which ReadTiffImage ensures by treating
    // others as 1. The names begin at index 2, since an upright image gets no remark.
    return kNames[orientation];
}

// A one-bit image in strips, row by row as stored, 1 black.
std::string ReadTiffBilevel(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint16_t photometric,
                            Bitmap& bilevel) {
    Bitmap bitmap(static_cast<int>(width), static_cast<int>(height));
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
    bitmap.ClearPadding();
    bilevel = std::move(bitmap);
    return "";
}

// How the samples of a pixel are laid out, and what they mean.
struct TiffSamples {
    int colours = 0;    // 1 gray, 3 RGB; 0 palette
    int channels = 0;   // colours and alpha, the samples used
    int samples = 1;    // samples a pixel as stored
    int bits = 8;       // 1, 2, 4, 8 or 16
    bool premultiplied = false;
    bool inverted = false;  // 0 is white
    const std::uint16_t* palette[3] = {nullptr, nullptr, nullptr};  // red, green, blue
    unsigned paletteMax = 65535;  // 255 for the colour maps of 8-bit entries that some writers make
};

// One row of pixels as stored (samples interleaved, a byte or two each, or packed when narrower) into
// luminance; work holds a row of the used samples.
void StoredRowToLuminance(const std::uint8_t* stored, int width, const TiffSamples& t, std::uint16_t* out,
                          std::vector<std::uint8_t>& work) {
    if (t.bits < 8 || t.colours == 0) {
        const unsigned top = (1u << t.bits) - 1;
        for (int x = 0; x < width; ++x) {
            const int bit = x * t.bits;
            const unsigned v = t.bits < 8 ? (stored[bit / 8] >> (8 - t.bits - bit % 8)) & top : stored[x];
            if (t.colours == 0) {
                out[x] = Luminance(t.palette[0][v], t.palette[1][v], t.palette[2][v], t.paletteMax, t.paletteMax);
            } else {
                const unsigned level = t.inverted ? top - v : v;
                out[x] = Luminance(level, level, level, top, top);
            }
        }
        return;
    }
    const std::size_t bytes = static_cast<std::size_t>(t.bits / 8);
    const std::size_t used = static_cast<std::size_t>(t.channels) * bytes;
    const std::size_t pixelBytes = static_cast<std::size_t>(t.samples) * bytes;
    work.resize(static_cast<std::size_t>(width) * used);
    const unsigned max = t.bits == 16 ? 0xFFFF : 0xFF;
    for (int x = 0; x < width; ++x) {
        std::uint8_t* to = work.data() + static_cast<std::size_t>(x) * used;
        std::memcpy(to, stored + static_cast<std::size_t>(x) * pixelBytes, used);
        if (t.inverted) {
            if (t.bits == 16) {
                std::uint16_t v;
                std::memcpy(&v, to, 2);
                v = static_cast<std::uint16_t>(max - v);
                std::memcpy(to, &v, 2);
            } else {
                to[0] = static_cast<std::uint8_t>(max - to[0]);
            }
        }
    }
    RowToLuminance(work.data(), width, t.channels, t.bits, out, t.premultiplied);
}

// Images of one plane in strips, row after row through libtiff's scanline reader, which decodes a
// strip as far as the row asked for: only one row is ever held.
std::string ReadTiffScanlines(TIFF* tif, std::uint32_t width, std::uint32_t height, const TiffSamples& t,
                              GrayPage& gray) {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    const std::size_t needed = (static_cast<std::size_t>(width) * t.samples * t.bits + 7) / 8;
    if (row.size() < needed) {
        return "the TIFF rows are shorter than its width";
    }
    std::vector<std::uint8_t> work;
    for (std::uint32_t y = 0; y < height; ++y) {
        if (TIFFReadScanline(tif, row.data(), y, 0) < 0 || !g_tiffError.empty()) {
            return "the TIFF data cannot be read at row " + std::to_string(y) + " (" +
                   (g_tiffError.empty() ? std::string("it ends early") : g_tiffError) + ")";
        }
        StoredRowToLuminance(row.data(), static_cast<int>(width), t, gray.Row(), work);
        gray.Done();
    }
    return "";
}

// Images of 8 or 16 bits in tiles, or with a plane for each sample: each piece is decoded once, a
// band of the piece's height at a time (decoding row by row would decode a strip again for every row
// when the planes are separate).
std::string ReadTiffPieces(TIFF* tif, std::uint32_t width, std::uint32_t height, const TiffSamples& t,
                           bool separate, GrayPage& gray) {
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::size_t bytes = static_cast<std::size_t>(t.bits / 8);
    const std::size_t pixelBytes = static_cast<std::size_t>(t.samples) * bytes;
    std::uint32_t pieceWidth = width;
    std::uint32_t pieceRows = height;
    if (tiled) {
        TIFFGetField(tif, TIFFTAG_TILEWIDTH, &pieceWidth);
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &pieceRows);
    } else {
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &pieceRows);
    }
    if (pieceWidth == 0 || pieceRows == 0) {
        return "the TIFF's tiles or strips have no size";
    }
    const std::uint32_t bandRows = std::min(pieceRows, height);
    const std::size_t perPixel = separate ? bytes : pixelBytes;
    const tmsize_t pieceSize = tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    if (pieceSize <= 0) {
        return "the TIFF's tiles or strips have no size";
    }
    std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[static_cast<std::size_t>(pieceSize)]);
    std::unique_ptr<std::uint8_t[]> band(new std::uint8_t[static_cast<std::size_t>(width) * pixelBytes * bandRows]);
    std::vector<std::uint8_t> work;
    for (std::uint32_t y0 = 0; y0 < height; y0 += bandRows) {
        const std::uint32_t rows = std::min(bandRows, height - y0);
        for (int sample = 0; sample < (separate ? t.samples : 1); ++sample) {
            for (std::uint32_t x0 = 0; x0 < width; x0 += pieceWidth) {
                const std::uint32_t columns = std::min(pieceWidth, width - x0);
                const auto plane = static_cast<std::uint16_t>(sample);
                const tmsize_t got =
                    tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, x0, y0, 0, plane), piece.get(), pieceSize)
                          : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, y0, plane), piece.get(), pieceSize);
                const std::size_t needed =
                    (static_cast<std::size_t>(rows - 1) * (tiled ? pieceWidth : width) + columns) * perPixel;
                if (got < 0 || static_cast<std::size_t>(got) < needed || !g_tiffError.empty()) {
                    return "the TIFF data cannot be read at row " + std::to_string(y0) + " (" +
                           (g_tiffError.empty() ? std::string("it ends early") : g_tiffError) + ")";
                }
                for (std::uint32_t r = 0; r < rows; ++r) {
                    for (std::uint32_t c = 0; c < columns; ++c) {
                        const std::uint8_t* from =
                            piece.get() + (static_cast<std::size_t>(r) * pieceWidth + c) * perPixel;
                        std::uint8_t* to = band.get() + (static_cast<std::size_t>(r) * width + x0 + c) * pixelBytes +
                                           (separate ? static_cast<std::size_t>(sample) * bytes : 0);
                        std::memcpy(to, from, perPixel);
                    }
                }
            }
        }
        for (std::uint32_t r = 0; r < rows; ++r) {
            StoredRowToLuminance(band.get() + static_cast<std::size_t>(r) * width * pixelBytes,
                                 static_cast<int>(width), t, gray.Row(), work);
            gray.Done();
        }
    }
    return "";
}

// Everything else through libtiff's RGBA reader (YCbCr, CMYK, Lab, ...), which hands out 8-bit samples
// with the colour already multiplied by alpha and needs the whole image at once. The orientation has
// been set to the stored one, so the rows come as stored.
std::string ReadTiffRgba(TIFF* tif, std::uint32_t width, std::uint32_t height, GrayPage& gray) {
    std::unique_ptr<std::uint32_t[]> pixels(new std::uint32_t[static_cast<std::size_t>(width) * height]);
    if (!TIFFReadRGBAImageOriented(tif, width, height, pixels.get(), ORIENTATION_TOPLEFT, 1) ||
        !g_tiffError.empty()) {
        return "the TIFF image cannot be read (" + g_tiffError + ")";
    }
    const std::uint32_t* p = pixels.get();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint16_t* row = gray.Row();
        for (std::uint32_t x = 0; x < width; ++x, ++p) {
            row[x] = Luminance(TIFFGetR(*p), TIFFGetG(*p), TIFFGetB(*p), TIFFGetA(*p), 255, true);
        }
        gray.Done();
    }
    return "";
}

// Gray, colour and palette images, sample for sample as stored: 8 and 16 bits, gray and palette of
// fewer bits too, with or without alpha. libtiff's RGBA reader would do, but it multiplies the colour
// by an unassociated alpha for RGB and not for gray, keeps only 8 bits and holds the whole image.
std::string ReadTiffGray(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint16_t photometric,
                         GrayPage& gray) {
    TiffSamples t;
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t format = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    t.bits = bits;
    t.samples = samples;
    t.inverted = photometric == PHOTOMETRIC_MINISWHITE;
    t.colours = photometric == PHOTOMETRIC_RGB                                                   ? 3
                : photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE ? 1
                                                                                                 : 0;
    const bool palette = photometric == PHOTOMETRIC_PALETTE && samples == 1 && bits <= 8 &&
                         TIFFGetField(tif, TIFFTAG_COLORMAP, &t.palette[0], &t.palette[1], &t.palette[2]) == 1;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    const bool alpha = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) == 1 && extraCount >= 1 &&
                       samples > t.colours && t.colours != 0 &&
                       (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA);
    t.premultiplied = alpha && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    if (palette) {
        // A colour map of entries all below 256 was written with 8-bit entries, as libtiff assumes too.
        const std::size_t entries = std::size_t{1} << bits;
        bool small = true;
        for (std::size_t i = 0; i < entries && small; ++i) {
            small = t.palette[0][i] < 256 && t.palette[1][i] < 256 && t.palette[2][i] < 256;
        }
        t.paletteMax = small ? 255 : 65535;
    }
    t.channels = t.colours + (alpha ? 1 : 0);
    const bool separate = planar == PLANARCONFIG_SEPARATE && samples > 1;
    const bool strips = TIFFIsTiled(tif) == 0 && !separate;
    if (format == SAMPLEFORMAT_UINT && t.colours != 0 && (bits == 8 || bits == 16) && samples >= t.colours) {
        return strips ? ReadTiffScanlines(tif, width, height, t, gray)
                      : ReadTiffPieces(tif, width, height, t, separate, gray);
    }
    if (strips && format == SAMPLEFORMAT_UINT && samples == 1 &&
        ((t.colours == 1 && (bits == 1 || bits == 2 || bits == 4)) || (palette && (bits == 1 || bits == 2 ||
                                                                                  bits == 4 || bits == 8)))) {
        t.channels = 1;
        return ReadTiffScanlines(tif, width, height, t, gray);
    }
    return ReadTiffRgba(tif, width, height, gray);
}

// "" when the file's data can hold the image its header describes, at the most its coding can give a
// byte (MostDecodedPerByte); else why not.
std::string TiffDataProblem(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uintmax_t fileBytes) {
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    const std::uint64_t rowBytes = (std::uint64_t{width} * samples * bits + 7) / 8;
    // The pieces' byte counts as the header gives them, never more than the file holds.
    const bool tiled = TIFFIsTiled(tif) != 0;
    const std::uint32_t pieces = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    std::uint64_t* counts = nullptr;
    std::uint64_t data = 0;
    if (TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) == 1 &&
        counts != nullptr) {
        for (std::uint32_t i = 0; i < pieces && data < fileBytes; ++i) {
            data += counts[i];
        }
    }
    data = std::min<std::uint64_t>(data, fileBytes);
    const double decoded = static_cast<double>(rowBytes) * height;
    if (decoded <= MostDecodedPerByte(compression, rowBytes) * static_cast<double>(data)) {
        return "";
    }
    return "the TIFF header promises " + std::to_string(width) + " x " + std::to_string(height) + " pixels of " +
           std::to_string(samples) + " samples of " + std::to_string(bits) + " bits, more than its " +
           std::to_string(data) + " bytes of data can hold";
}

// Reads the image of the TIFF's current directory, turned as its Orientation tag says. Gray and colour
// images are turned before they are dithered, so that the dither runs over the page as it is seen.
std::string ReadTiffImage(TIFF* tif, const Tones& tones, int number, std::uintmax_t fileBytes, PageImage& out,
                          std::vector<std::string>& remarks) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) {
        orientation = ORIENTATION_TOPLEFT;
    }
    const bool exchanges = orientation >= ORIENTATION_LEFTTOP;
    if (!SizeAccepted(exchanges ? height : width, exchanges ? width : height)) {
        return SizeLimits("TIFF");
    }
    if (std::string problem = TiffDataProblem(tif, width, height, fileBytes); !problem.empty()) {
        return problem;
    }
    // The RGBA reader would apply orientations 2 to 4 itself (and 5 to 8 only in part): it is told
    // the image is stored upright, and the turn is made here for every kind of image alike.
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    std::uint16_t bits = 1;
    std::uint16_t samples = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    // libtiff's decoders report damaged data (a bad code word, data that ends early) through the
    // error handler and then go on with the next row, so a read that "succeeds" may still have
    // filled rows with garbage: any error while reading the pixels refuses the image.
    g_tiffError.clear();
    const bool oneBit = bits == 1 && samples == 1 &&
                        (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
    Bitmap bitmap;
    if (oneBit && !TIFFIsTiled(tif)) {
        std::string problem = ReadTiffBilevel(tif, width, height, photometric, bitmap);
        if (!problem.empty()) {
            return problem;
        }
        bitmap = Orient(std::move(bitmap), orientation);
    } else {
        GrayPage gray(static_cast<int>(width), static_cast<int>(height), tones, orientation);
        std::string problem = ReadTiffGray(tif, width, height, photometric, gray);
        if (!problem.empty()) {
            return problem;
        }
        bitmap = gray.Finish();
    }
    if (orientation != ORIENTATION_TOPLEFT) {
        remarks.push_back("image " + std::to_string(number) + " is " + OrientationName(orientation) +
                          ", as its Orientation tag (" + std::to_string(orientation) + ") says");
    }
    out.bitmap = std::move(bitmap);
    out.resolution = TiffResolution(tif);
    if (exchanges) {
        std::swap(out.resolution.x, out.resolution.y);  // the stored rows are the page's columns
    }
    out.number = number;
    return "";
}

// Reads the TIFF's full-resolution images, one a page as scanners and fax programs store multi-page
// documents; thumbnails and transparency masks (NewSubfileType bits 0 and 2) are skipped.
std::string ReadTiff(const std::string& path, const Tones& tones, bool firstOnly, std::uintmax_t fileBytes,
                     const ImageSink& sink, std::vector<std::string>& remarks) {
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
    bool any = false;
    for (int number = 1;; ++number) {
        std::uint32_t subfile = 0;
        TIFFGetField(tif.get(), TIFFTAG_SUBFILETYPE, &subfile);
        if ((subfile & (FILETYPE_REDUCEDIMAGE | FILETYPE_MASK)) != 0) {
            std::uint32_t width = 0;
            std::uint32_t height = 0;
            TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
            TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
            remarks.push_back("image " + std::to_string(number) + " (" + std::to_string(width) + " x " +
                              std::to_string(height) + ") is skipped: it is " +
                              ((subfile & FILETYPE_MASK) != 0
                                   ? "a transparency mask"
                                   : "a reduced-resolution copy of another image (a thumbnail)"));
        } else {
            PageImage image;
            std::string problem = ReadTiffImage(tif.get(), tones, number, fileBytes, image, remarks);
            if (!problem.empty()) {
                return number == 1 ? problem : "image " + std::to_string(number) + ": " + problem;
            }
            any = true;
            if (problem = sink(std::move(image)); !problem.empty()) {
                return problem;
            }
            if (firstOnly) {
                return "";
            }
        }
        if (TIFFLastDirectory(tif.get())) {
            break;
        }
        if (!TIFFReadDirectory(tif.get())) {
            return "image " + std::to_string(number + 1) + " cannot be read (" + g_tiffError + ")";
        }
    }
    if (!any) {
        return "the TIFF holds no full-resolution image, only thumbnails or masks";
    }
    return "";
}

// --- JPEG ------------------------------------------------------------------------------------------

// What an Exif block (APP1 "Exif\0\0", a TIFF structure) says of the picture: its Orientation and its
// resolution, from IFD0. Every offset is checked against the block.
struct ExifFacts {
    int orientation = 1;
    ImageResolution resolution;  // x and y 0 when the block gives none
};

ExifFacts ReadExif(const std::uint8_t* data, std::size_t size) {
    ExifFacts facts;
    if (size < 14 || std::memcmp(data, "Exif\0\0", 6) != 0) {
        return facts;
    }
    const std::uint8_t* tiff = data + 6;
    const std::size_t length = size - 6;
    const bool big = tiff[0] == 'M' && tiff[1] == 'M';
    if (!big && !(tiff[0] == 'I' && tiff[1] == 'I')) {
        return facts;
    }
    auto u16 = [&](std::size_t at) -> std::uint32_t {
        return big ? (tiff[at] << 8 | tiff[at + 1]) : (tiff[at + 1] << 8 | tiff[at]);
    };
    auto u32 = [&](std::size_t at) -> std::uint32_t { return big ? u16(at) << 16 | u16(at + 2) : u16(at + 2) << 16 | u16(at); };
    if (u16(2) != 42) {
        return facts;
    }
    const std::uint32_t ifd = u32(4);
    if (ifd > length - 2) {
        return facts;
    }
    const std::uint32_t entries = u16(ifd);
    double x = 0;
    double y = 0;
    std::uint32_t unit = 2;  // inches, as TIFF has it
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::size_t entry = ifd + 2 + std::size_t{12} * i;
        if (entry + 12 > length) {
            break;
        }
        const std::uint32_t tag = u16(entry);
        const std::uint32_t type = u16(entry + 2);
        if (type == 3) {  // SHORT, held in the entry
            const std::uint32_t value = u16(entry + 8);
            if (tag == 0x0112 && value >= 1 && value <= 8) {
                facts.orientation = static_cast<int>(value);
            } else if (tag == 0x0128) {
                unit = value;
            }
        } else if (type == 5 && (tag == 0x011A || tag == 0x011B)) {  // RATIONAL, at an offset
            const std::uint32_t at = u32(entry + 8);
            if (at <= length - 8 && u32(at + 4) != 0) {
                (tag == 0x011A ? x : y) = static_cast<double>(u32(at)) / u32(at + 4);
            }
        }
    }
    if (x > 0 || y > 0) {
        facts.resolution.x = x > 0 ? x : y;
        facts.resolution.y = y > 0 ? y : x;
        if (unit == 3) {
            facts.resolution.x *= 2.54;
            facts.resolution.y *= 2.54;
            facts.resolution.from = "the JPEG's Exif XResolution and YResolution (pixels per centimetre)";
        } else if (unit == 1) {
            facts.resolution.proportionsOnly = true;
            facts.resolution.from = "the JPEG's Exif XResolution and YResolution (no unit: the shape of a pixel only)";
        } else {
            facts.resolution.from = "the JPEG's Exif XResolution and YResolution (pixels per inch)";
        }
    }
    return facts;
}

// libjpeg reports errors by longjmp, so the steps that call it hold nothing that needs a destructor;
// its warnings (data that ends early, corrupt data it decodes around) mean damaged data.
struct JpegReader {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    std::jmp_buf jump{};
    std::FILE* file = nullptr;
    bool created = false;
    char message[JMSG_LENGTH_MAX] = "";

    ~JpegReader() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
        if (file != nullptr) {
            std::fclose(file);
        }
    }
};

void JpegError(j_common_ptr info) {
    auto* reader = static_cast<JpegReader*>(info->client_data);
    (*info->err->format_message)(info, reader->message);
    std::longjmp(reader->jump, 1);
}

void JpegMessage(j_common_ptr info, int level) {
    auto* reader = static_cast<JpegReader*>(info->client_data);
    if (level < 0 && reader->message[0] == '\0') {
        (*info->err->format_message)(info, reader->message);
    }
    if (level < 0) {
        ++info->err->num_warnings;
    }
}

bool JpegBegin(JpegReader& r) {
    if (setjmp(r.jump)) {
        return false;
    }
    jpeg_create_decompress(&r.info);
    r.created = true;
    jpeg_stdio_src(&r.info, r.file);
    jpeg_save_markers(&r.info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&r.info, TRUE);
    // Gray stays gray, every other colour space comes as RGB, except CMYK and YCCK, which come as CMYK.
    const J_COLOR_SPACE stored = r.info.jpeg_color_space;
    r.info.out_color_space = stored == JCS_GRAYSCALE               ? JCS_GRAYSCALE
                             : stored == JCS_CMYK || stored == JCS_YCCK ? JCS_CMYK
                                                                        : JCS_RGB;
    return true;
}

bool JpegRows(JpegReader& r, GrayPage& gray) {
    if (setjmp(r.jump)) {
        return false;
    }
    jpeg_start_decompress(&r.info);
    const int width = static_cast<int>(r.info.output_width);
    const int channels = r.info.output_components;
    // From libjpeg's own pool, freed with the decompressor: a longjmp skips every destructor here.
    JSAMPARRAY rows = (*r.info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&r.info), JPOOL_IMAGE,
                                                  static_cast<JDIMENSION>(width * channels), 1);
    // Adobe's CMYK JPEGs store their inks inverted (255 is no ink); others as they are.
    const bool inverted = r.info.saw_Adobe_marker != 0;
    while (r.info.output_scanline < r.info.output_height) {
        jpeg_read_scanlines(&r.info, rows, 1);
        std::uint16_t* out = gray.Row();
        for (int x = 0; x < width; ++x) {
            const JSAMPLE* s = rows[0] + static_cast<std::size_t>(x) * channels;
            if (channels == 1) {
                out[x] = Luminance(s[0], s[0], s[0], 255, 255);
            } else if (channels == 3) {
                out[x] = Luminance(s[0], s[1], s[2], 255, 255);
            } else {
                // No ink is white: each colour is what its ink and the black ink leave of it.
                const unsigned k = inverted ? s[3] : 255u - s[3];
                auto left = [&](JSAMPLE ink) { return (inverted ? ink : 255u - ink) * k / 255; };
                out[x] = Luminance(left(s[0]), left(s[1]), left(s[2]), 255, 255);
            }
        }
        gray.Done();
    }
    jpeg_finish_decompress(&r.info);
    return true;
}

// A JPEG scan, gray or colour: turned as its Exif Orientation says, at the resolution of its JFIF
// density (with a unit), else of its Exif block, else of its JFIF proportions.
std::string ReadJpeg(const std::string& path, const Tones& tones, std::uintmax_t fileBytes, const ImageSink& sink,
                     std::vector<std::string>& remarks) {
    JpegReader r;
    r.file = std::fopen(path.c_str(), "rb");
    if (r.file == nullptr) {
        return "cannot open the file (" + std::string(std::strerror(errno)) + ")";
    }
    r.info.err = jpeg_std_error(&r.errors);
    r.errors.error_exit = JpegError;
    r.errors.emit_message = JpegMessage;
    r.info.client_data = &r;
    if (!JpegBegin(r)) {
        return std::string("not a readable JPEG image (") + r.message + ")";
    }
    ExifFacts exif;
    for (jpeg_saved_marker_ptr marker = r.info.marker_list; marker != nullptr; marker = marker->next) {
        if (marker->marker == JPEG_APP0 + 1) {
            exif = ReadExif(marker->data, marker->data_length);
            if (exif.orientation != 1 || exif.resolution.x > 0) {
                break;
            }
        }
    }
    const std::uint32_t width = r.info.image_width;
    const std::uint32_t height = r.info.image_height;
    const bool exchanges = exif.orientation >= ORIENTATION_LEFTTOP;
    if (!SizeAccepted(exchanges ? height : width, exchanges ? width : height)) {
        return SizeLimits("JPEG");
    }
    const double decoded = static_cast<double>(width) * height * r.info.num_components;
    if (decoded > MostDecodedPerByte(COMPRESSION_JPEG, 0) * static_cast<double>(fileBytes)) {
        return "the JPEG header promises " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than its " + std::to_string(fileBytes) + " bytes can hold";
    }
    GrayPage gray(static_cast<int>(width), static_cast<int>(height), tones, exif.orientation);
    r.message[0] = '\0';
    r.errors.num_warnings = 0;
    if (!JpegRows(r, gray) || r.errors.num_warnings != 0) {
        return std::string("the JPEG data cannot be read (") + r.message + ")";
    }
    PageImage page;
    page.bitmap = gray.Finish();
    if (exif.orientation != 1) {
        remarks.push_back("image 1 is " + std::string(OrientationName(exif.orientation)) +
                          ", as its Exif Orientation (" + std::to_string(exif.orientation) + ") says");
    }
    const bool jfif = r.info.saw_JFIF_marker != 0 && r.info.X_density > 0 && r.info.Y_density > 0;
    if (jfif && r.info.density_unit != 0) {
        const double scale = r.info.density_unit == 2 ? 2.54 : 1.0;
        page.resolution.x = r.info.X_density * scale;
        page.resolution.y = r.info.Y_density * scale;
        page.resolution.from = r.info.density_unit == 2 ? "the JPEG's JFIF density (pixels per centimetre)"
                                                        : "the JPEG's JFIF density (pixels per inch)";
    } else if (exif.resolution.x > 0) {
        page.resolution = exif.resolution;
    } else if (jfif) {
        page.resolution.x = r.info.X_density;
        page.resolution.y = r.info.Y_density;
        page.resolution.proportionsOnly = true;
        page.resolution.from = "the JPEG's JFIF density (no unit: the shape of a pixel only)";
    } else {
        page.resolution.from = "none in the JPEG";
    }
    // A picture turned a quarter has the resolutions of its stored rows and columns exchanged.
    if (exchanges) {
        std::swap(page.resolution.x, page.resolution.y);
    }
    return sink(std::move(page));
}

}  // namespace

std::string ReadPageImages(const std::string& path, const Tones& tones, bool firstOnly, const ImageSink& sink,
                           std::vector<std::string>& remarks) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return "cannot open the file (" + std::string(std::strerror(errno)) + ")";
    }
    unsigned char magic[8] = {};
    file.read(reinterpret_cast<char*>(magic), sizeof magic);
    const auto got = static_cast<std::size_t>(file.gcount());
    if (file.bad()) {
        return "cannot read the file";
    }
    std::error_code ec;
    const std::uintmax_t fileBytes = std::filesystem::file_size(path, ec);
    if (got >= 4 && ((magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                     (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42))) {
        return ReadTiff(path, tones, firstOnly, ec ? 0 : fileBytes, sink, remarks);
    }
    static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (got >= 2 && IsNetpbmMagic(magic)) {
        // Netpbm images are read from memory, where their sizes are checked against the data. A file
        // shorter than the magic bytes read has ended the stream, which must be cleared to go back.
        file.clear();
        file.seekg(0);
        std::vector<unsigned char> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad()) {
            return "cannot read the file";
        }
        return NetpbmReader(std::move(data), tones).Read(firstOnly, sink);
    }
    if (got >= 8 && std::memcmp(magic, kPng, 8) == 0) {
        return ReadPng(path, tones, ec ? 0 : fileBytes, sink);
    }
    if (got >= 3 && magic[0] == 0xFF && magic[1] == 0xD8 && magic[2] == 0xFF) {
        return ReadJpeg(path, tones, ec ? 0 : fileBytes, sink, remarks);
    }
    return "not a PBM, PGM, PPM, PNG, TIFF or JPEG image";
}

}  // namespace pagelot
