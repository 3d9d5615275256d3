// `pagelot pack` on the images people bring: resolutions of every kind, fax pages, TIFF orientations,
// gray and colour at any depth, several images in one file, and the messages of a failed write. Every
// input is written here by libpng, libtiff or Ghostscript, and every expected page is worked out here
// from what was written (or read back by libtiff and netpbm), not by the program's code.
#include <png.h>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <regex>

#include "tests/tools/pagelot_run.h"
#include "tools/kdxwrite/t6encode.h"

namespace {

namespace fs = std::filesystem;
using kdxwrite::Bitmap;
using tools_test::PagelotRun;
using tools_test::Result;

// --- pictures and their expected black and white -----------------------------------------------------

// One pixel as fractions of full scale: colour and straight (not premultiplied) alpha.
struct Pixel {
    // Alpha defaults to 1, so a pixel listed with three numbers is opaque and one listed with four
    // can be translucent. The fractions are turned into integers of the file's own depth later, by
    // Quantize.
    double r, g, b, a = 1;
};

// The levels keep away from the three thresholds the tests use, 0.3, 0.5 and 0.7: the nearest
// ones, such as 0.47 and 0.53, are 0.03 off. Rounding to 1, 2 or 4 bits moves them, but onto steps
// that also miss the thresholds: at 4 bits 0.47 becomes 7/15 = 0.467 and 0.53 becomes 8/15 =
// 0.533. A new level must keep that distance at each depth it is used with, or the check in
// Expected fails.
std::vector<Pixel> Grays() {
    std::vector<Pixel> out;
    for (double v : {0.0, 0.12, 0.25, 0.33, 0.4, 0.47, 0.53, 0.6, 0.67, 0.75, 0.88, 1.0}) {
        out.push_back({v, v, v});
    }
    return out;
}

// These colours tell a weighted luminance from a plain average. Pure green weighs 0.587, so it is
// white at threshold 50 and black at 70, while its average of 0.33 would make it black at 50 too.
// Pure blue weighs 0.114 and is black at all three thresholds.
std::vector<Pixel> Colours() {
    return {{0.8, 0, 0}, {0, 1, 0},       {0, 0, 1},   {1, 1, 0},       {0, 0.9, 1},
            {1, 0, 1},   {0.6, 0.4, 0.5}, {1, 0.5, 0}, {0.2, 0.3, 0.9}, {0.9, 0.8, 0.7}};
}

// Gray with alpha; (0.47, 0.9) is white when composed once and black when alpha is applied twice.
std::vector<Pixel> Translucent() {
    // Worked out for the last pair: composed once it is 0.47 * 0.9 + 0.1 = 0.523, above 0.5; with
    // alpha applied twice it is 0.47 * 0.81 + 0.1 = 0.481, below it. The first pair is black at
    // alpha 0, which has to come out as white paper.
    std::vector<Pixel> out;
    for (auto [v, a] : std::vector<std::pair<double, double>>{{0, 0},
                                                              {0, 0.35},
                                                              {0, 0.6},
                                                              {0.2, 0.5},
                                                              {0.1, 0.6},
                                                              {0.5, 0.8},
                                                              {1, 0.2},
                                                              {0.3, 0.9},
                                                              {0.7, 0.6},
                                                              {0.47, 0.9}}) {
        out.push_back({v, v, v, a});
    }
    return out;
}

// Joins the lists in the order given. That order matters later: a pixel's index is its column on
// the page and, in a palette image, its palette entry.
template <typename... Lists>
std::vector<Pixel> Join(Lists... lists) {
    // The fold over the comma operator appends the lists from left to right, so no recursion or
    // explicit count is needed.
    std::vector<Pixel> out;
    (out.insert(out.end(), lists.begin(), lists.end()), ...);
    return out;
}

// Rounds to the nearest step of a sample of that many bits. At 2 bits 0.47 gives 1.41 and so 1; at
// 8 bits 0.5 gives 127.5, which lround takes away from zero to 128. The fraction must lie in 0 to
// 1 and the depth below 32, or the shift is undefined.
unsigned Quantize(double fraction, int bits) {
    return static_cast<unsigned>(std::lround(fraction * ((1u << bits) - 1)));
}

// The luminance of what was written, composed over white, against the threshold in percent: the
// rule a user is promised, whatever the depth and the chunks of the file. Samples are the stored
// integers; with `premultiplied` the colour samples already carry alpha.
struct Stored {
    // The field max is the full-scale value that the other four are divided by: 2^bits - 1 for
    // direct samples, and 255 for palette entries. A pixel without alpha is stored with a equal to
    // max, so that composing it changes nothing.
    unsigned r, g, b, a, max;
    bool premultiplied = false;
};

// Straight colour is scaled by alpha before the white paper's share is added; premultiplied colour
// already carries that factor, so only the paper is added. Gray 0.5 at alpha 0.8 gives 0.5 * 0.8 +
// 0.2 = 0.6, and stored premultiplied as 0.4 it gives 0.4 + 0.2 = 0.6 as well.
double ComposedLuminance(const Stored& s) {
    const double lum = (0.299 * s.r + 0.587 * s.g + 0.114 * s.b) / s.max;
    const double alpha = static_cast<double>(s.a) / s.max;
    return s.premultiplied ? lum + (1 - alpha) : lum * alpha + (1 - alpha);
}

// Two rows of the pixels, black where the composed luminance is below the threshold.
Bitmap Expected(const std::vector<Stored>& stored, int threshold) {
    // The page is as wide as the pixel list and two rows high, because both file writers below
    // store the same row twice.
    Bitmap out(static_cast<int>(stored.size()), 2);
    for (std::size_t x = 0; x < stored.size(); ++x) {
        const double lum = ComposedLuminance(stored[x]);
        // Guards the test data, not the program. Integer arithmetic at 8 bits has steps of about
        // 0.004, so a value closer than 0.006 to the threshold could fairly round to either side
        // and the exact comparison would prove nothing.
        EXPECT_GT(std::fabs(lum - threshold / 100.0), 0.006) << "pixel " << x << " is too near the threshold";
        for (int y = 0; y < 2; ++y) {
            // The comparison is strict: a luminance equal to the threshold is white.
            out.Set(static_cast<int>(x), y, lum < threshold / 100.0);
        }
    }
    return out;
}

// --- PNG files -------------------------------------------------------------------------------------

struct PngSpec {
    // The defaults describe an 8-bit gray image with no extra chunks, so a case sets just the
    // fields that it is about.
    int colourType = PNG_COLOR_TYPE_GRAY;
    int bits = 8;
    double gamma = 0;  // a gAMA chunk when not 0
    bool srgb = false;
    bool interlaced = false;
    bool phys = false;
    // These two and the unit are written only when phys is true. The flag is separate so that a
    // file without a pHYs chunk can be told from one whose chunk holds odd values.
    png_uint_32 physX = 0, physY = 0;
    int physUnit = PNG_RESOLUTION_METER;
};

// Writes the pixels as two identical rows and returns what was stored, sample for sample.
std::vector<Stored> WritePngFile(const std::string& path, const std::vector<Pixel>& pixels,
                                 const PngSpec& spec) {
    // The work goes in three steps: turn the pixels into samples and note them in `stored`, pack
    // one row of those samples, then let libpng write that row twice. The expected page is
    // computed from `stored`, after rounding to the file's depth, and not from the fractions asked
    // for.
    const int width = static_cast<int>(pixels.size());
    const unsigned max = (1u << spec.bits) - 1;
    const bool palette = spec.colourType == PNG_COLOR_TYPE_PALETTE;
    // PNG's palette type has the colour bit set too, so `colour` is true for a palette image. That
    // is why the channel count below and the loop ask about the palette first; asking about colour
    // first would give three channels for one index.
    const bool colour = (spec.colourType & PNG_COLOR_MASK_COLOR) != 0;
    const bool alpha = (spec.colourType & PNG_COLOR_MASK_ALPHA) != 0;
    const int channels = palette ? 1 : (colour ? 3 : 1) + (alpha ? 1 : 0);
    std::vector<Stored> stored;
    std::vector<png_color> entries;
    std::vector<png_byte> entryAlpha;
    std::vector<unsigned> samples;
    for (const Pixel& p : pixels) {
        // A palette entry is added for each pixel, duplicates included, so the sample is simply
        // the entry's index. The list may therefore hold at most 256 pixels at 8 bits. Entries are
        // 8 bits a channel at any index depth, so full scale is 255 here and not `max`.
        if (palette) {
            png_color c{static_cast<png_byte>(Quantize(p.r, 8)), static_cast<png_byte>(Quantize(p.g, 8)),
                        static_cast<png_byte>(Quantize(p.b, 8))};
            entries.push_back(c);
            entryAlpha.push_back(static_cast<png_byte>(Quantize(p.a, 8)));
            samples.push_back(static_cast<unsigned>(entries.size() - 1));
            stored.push_back({c.red, c.green, c.blue, entryAlpha.back(), 255});
            continue;
        }
        Stored s{Quantize(p.r, spec.bits), Quantize(p.g, spec.bits), Quantize(p.b, spec.bits),
                 alpha ? Quantize(p.a, spec.bits) : max, max};
        // A gray file keeps one sample, taken from r. Copying it to g and b lets ComposedLuminance
        // treat gray and colour alike: its weights add up to 1, so the result is the gray itself.
        if (!colour) {
            s.g = s.b = s.r;
        }
        samples.push_back(s.r);
        if (colour) {
            samples.push_back(s.g);
            samples.push_back(s.b);
        }
        if (alpha) {
            samples.push_back(s.a);
        }
        stored.push_back(s);
    }
    // Pack the row: 1, 2, 4 bits most significant first, 16 bits big-endian.
    std::vector<png_byte> row((static_cast<std::size_t>(width) * channels * spec.bits + 7) / 8, 0);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (spec.bits == 16) {
            row[2 * i] = static_cast<png_byte>(samples[i] >> 8);
            row[2 * i + 1] = static_cast<png_byte>(samples[i]);
        } else if (spec.bits == 8) {
            row[i] = static_cast<png_byte>(samples[i]);
        } else {
            const std::size_t bit = i * static_cast<std::size_t>(spec.bits);
            // The shift moves the sample to its place from the top of the byte. With 2 bits,
            // sample 5 starts at bit 10, so it goes into byte 1 shifted by 8 - 2 - 2 = 4.
            row[bit / 8] |= static_cast<png_byte>(samples[i] << (8 - spec.bits - bit % 8));
        }
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    // A failure is recorded without leaving the function, since the ASSERT macros need a function
    // that returns void.
    EXPECT_NE(file, nullptr) << path;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handler passed above, libpng reports an error by jumping back to this point,
    // where setjmp then returns nonzero. The branch has to release the write structures and the
    // file itself, because the code below it is skipped. The samples are still returned, and the
    // recorded failure fails the test.
    if (setjmp(png_jmpbuf(png))) {
        ADD_FAILURE() << "libpng could not write " << path;
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return stored;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), 2, spec.bits, spec.colourType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette and the optional chunks have to be set before png_write_info, which writes the
    // part of the file that precedes the pixels.
    if (palette) {
        png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
        // The tRNS chunk is left out when the entries are all opaque, so the same function makes
        // palette files with and without transparency. The pixel list decides which one it is.
        if (std::any_of(entryAlpha.begin(), entryAlpha.end(), [](png_byte a) { return a != 255; })) {
            png_set_tRNS(png, info, entryAlpha.data(), static_cast<int>(entryAlpha.size()), nullptr);
        }
    }
    // The samples are written unchanged whatever gamma is declared, and Expected takes no account
    // of it. Cases with this chunk therefore require the same page as those without.
    if (spec.gamma != 0) {
        png_set_gAMA(png, info, spec.gamma);
    }
    if (spec.srgb) {
        png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    }
    if (spec.phys) {
        png_set_pHYs(png, info, spec.physX, spec.physY, spec.physUnit);
    }
    png_write_info(png, info);
    // Interlace handling gives 7 passes for an Adam7 file and 1 otherwise. libpng picks the pixels
    // of the current pass itself, so the full set of rows has to be handed over again in each
    // pass.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < 2; ++y) {
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    return stored;
}

// --- TIFF files ------------------------------------------------------------------------------------

struct TiffSpec {
    // The defaults give an 8-bit gray image, LZW-compressed, in one strip. The fields are combined
    // freely by the cases, except that the tiled branch of the writer packs interleaved samples:
    // `tiled` and `separatePlanes` are not meant to be set together.
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    int bits = 8;
    int colourSamples = 1;    // 1 gray, 3 RGB
    std::uint16_t alpha = 0;  // 0 none, EXTRASAMPLE_ASSOCALPHA or EXTRASAMPLE_UNASSALPHA
    std::uint16_t compression = COMPRESSION_LZW;
    bool separatePlanes = false;
    bool tiled = false;
};

// Sets the tags every test TIFF has; the caller adds its own and writes the data.
void BasicTags(TIFF* tif, int width, int height, int bits, int samples, std::uint16_t photometric,
               std::uint16_t compression) {
    // TIFFSetField is variadic, so the compiler does not convert arguments to the type a tag
    // expects. The casts give the 32-bit tags a 32-bit unsigned value.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    // Interleaved samples are the starting point; a caller that wants separate planes sets the tag
    // again afterwards.
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

// The TIFF counterpart of WritePngFile: two identical rows, and the samples written are returned
// for Expected. It differs in keeping one interleaved list of values, from which the `pack` lambda
// cuts rows, planes or tile rows as the layout needs.
std::vector<Stored> WriteTiffFile(const std::string& path, const std::vector<Pixel>& pixels,
                                  const TiffSpec& spec) {
    const int width = static_cast<int>(pixels.size());
    const unsigned max = (1u << spec.bits) - 1;
    const bool palette = spec.photometric == PHOTOMETRIC_PALETTE;
    const int samples = spec.colourSamples + (spec.alpha != 0 ? 1 : 0);
    const bool premultiplied = spec.alpha == EXTRASAMPLE_ASSOCALPHA;
    std::vector<Stored> stored;
    std::vector<unsigned> values;  // interleaved
    std::vector<std::uint16_t> red, green, blue;
    for (const Pixel& p : pixels) {
        if (palette) {
            Stored s{Quantize(p.r, 8), Quantize(p.g, 8), Quantize(p.b, 8), 255, 255};
            // Colour map entries are 16 bits wide. Multiplying by 257 repeats the byte in both
            // halves, so 255 becomes 65535 and 0x80 becomes 0x8080, and a reader that keeps just
            // the high byte gets the 8-bit value back exactly.
            red.push_back(static_cast<std::uint16_t>(s.r * 257));
            green.push_back(static_cast<std::uint16_t>(s.g * 257));
            blue.push_back(static_cast<std::uint16_t>(s.b * 257));
            values.push_back(static_cast<unsigned>(red.size() - 1));
            stored.push_back(s);
            continue;
        }
        // When the file has no alpha channel the pixel's own alpha is dropped and it counts as
        // opaque, in the file and in the expectation alike.
        const double a = spec.alpha != 0 ? p.a : 1;
        // For associated alpha the colour is multiplied before rounding, as the file stores it.
        // Gray 0.5 at alpha 0.8 is stored as 102 of 255 with alpha 204, and ComposedLuminance gets
        // 0.4 + 0.2 = 0.6 from it.
        const double k = premultiplied ? a : 1;
        Stored s{Quantize(p.r * k, spec.bits),
                 Quantize(p.g * k, spec.bits),
                 Quantize(p.b * k, spec.bits),
                 Quantize(a, spec.bits),
                 max,
                 premultiplied};
        if (spec.colourSamples == 1) {
            s.g = s.b = s.r;
            // Min-is-white inverts what goes into the file but not what is remembered, because
            // `stored` is about luminance. At 4 bits a gray of 0.12 is remembered as 2 and written
            // as 15 - 2 = 13.
            values.push_back(spec.photometric == PHOTOMETRIC_MINISWHITE ? max - s.r : s.r);
        } else {
            values.insert(values.end(), {s.r, s.g, s.b});
        }
        if (spec.alpha != 0) {
            values.push_back(s.a);
        }
        stored.push_back(s);
    }
    if (palette) {
        // libtiff takes 2^bits entries from each of the three arrays, 256 at the 8 bits used here,
        // whatever the number of colours. The arrays are padded after the loop because the loop
        // uses their size as the next index.
        red.resize(256);
        green.resize(256);
        blue.resize(256);
    }
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr) << path;
    if (tif == nullptr) {
        return stored;
    }
    BasicTags(tif, width, 2, spec.bits, samples, spec.photometric, spec.compression);
    if (palette) {
        TIFFSetField(tif, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    if (spec.alpha != 0) {
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &spec.alpha);
    }
    // Replaces the interleaved layout that BasicTags has just set. It has to come before the first
    // write, as the layout decides how many strips the file has.
    if (spec.separatePlanes) {
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
    }
    // A row or a plane of samples, packed most significant first (16 bits in the machine's order).
    auto pack = [&](int plane, std::size_t perPixel, std::size_t count) {
        // The buffer is one byte longer than the packed row; the tiled branch takes that byte off
        // again when it needs the true length. Zero fill is needed for the OR below.
        std::vector<std::uint8_t> out((static_cast<std::size_t>(width) * count * spec.bits + 7) / 8 + 1, 0);
        for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
            for (std::size_t c = 0; c < count; ++c) {
                // The value list has `perPixel` entries a pixel; `plane` is the first one wanted
                // and `count` how many follow. An interleaved row uses plane 0 and the full count.
                // For plane 2 of an RGB image, pixel 4 is taken from entry 4 * 3 + 2 = 14.
                const unsigned v = values[x * perPixel + static_cast<std::size_t>(plane) + c];
                const std::size_t i = x * count + c;
                if (spec.bits == 16) {
                    const std::uint16_t word = static_cast<std::uint16_t>(v);
                    std::memcpy(&out[2 * i], &word, 2);
                } else if (spec.bits == 8) {
                    out[i] = static_cast<std::uint8_t>(v);
                } else {
                    const std::size_t bit = i * static_cast<std::size_t>(spec.bits);
                    out[bit / 8] |= static_cast<std::uint8_t>(v << (8 - spec.bits - bit % 8));
                }
            }
        }
        return out;
    };
    const std::size_t perPixel = static_cast<std::size_t>(samples);
    if (spec.tiled) {
        // TIFF tile sides must be multiples of 16, and both tags have to be set before
        // TIFFTileSize can give the size of a tile's buffer.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
        std::vector<std::uint8_t> row = pack(0, perPixel, perPixel);
        const std::size_t rowBytes = row.size() - 1;
        // A tile's rows are full width even where the image ends inside the tile, so the second
        // row starts at this stride and not at the length of the image's row.
        const std::size_t tileRow = 16 * perPixel * static_cast<std::size_t>(spec.bits) / 8;
        for (int tx = 0; tx < width; tx += 16) {
            std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tif)), 0);
            const std::size_t from = static_cast<std::size_t>(tx) * perPixel * spec.bits / 8;
            for (int y = 0; y < 2; ++y) {
                // At the right edge just the bytes left in the row are copied. With 12 gray pixels
                // of 8 bits the single tile gets 12 bytes in each of its first two rows; the other
                // 4 bytes and the 14 rows below remain zero, outside the image.
                std::memcpy(&tile[static_cast<std::size_t>(y) * tileRow], &row[from],
                            std::min(tileRow, rowBytes - from));
            }
            EXPECT_GE(TIFFWriteTile(tif, tile.data(), static_cast<std::uint32_t>(tx), 0, 0, 0), 0);
        }
    } else {
        // Both rows in one strip, so that a strip (of each plane) holds more than one row.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
        // Separate planes are written one plane after the other.
        for (int plane = 0; plane < (spec.separatePlanes ? samples : 1); ++plane) {
            // Rows of a compressed strip can only be written in order, so the rows are the inner
            // loop and one plane is finished before the next begins.
            for (int y = 0; y < 2; ++y) {
                // The row is packed anew for each call because libtiff may alter the buffer it is
                // handed, for instance when it swaps bytes.
                std::vector<std::uint8_t> row =
                    spec.separatePlanes ? pack(plane, perPixel, 1) : pack(0, perPixel, perPixel);
                EXPECT_GE(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y),
                                            static_cast<std::uint16_t>(plane)),
                          0);
            }
        }
    }
    // Closing also writes the image's directory; until then the file is not a complete TIFF.
    TIFFClose(tif);
    return stored;
}

// A one-bit Group 4 TIFF page (min-is-white), with the tags the caller sets after the basic ones.
void WriteBilevelTiffImage(TIFF* tif, const Bitmap& image, const std::function<void(TIFF*)>& tags = {}) {
    // Set bits are black in both the Bitmap and a min-is-white image, so rows are copied as they
    // are. Each call writes one complete image, and calling it again on the same handle adds
    // another page. The caller opens and closes the file.
    BasicTags(tif, image.width, image.height, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.height));
    // The extra tags have to be in place before the first row, since libtiff fixes the image's
    // layout once data is written.
    if (tags) {
        tags(tif);
    }
    for (int y = 0; y < image.height; ++y) {
        // libtiff takes a pointer to writable data while the image is const, so it gets a copy of
        // the row.
        std::vector<std::uint8_t> row(image.Row(y), image.Row(y) + image.Stride());
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 0);
    }
    // Ends this image and leaves the handle ready for the next one. The ASSERTs leave only this
    // function: a caller goes on after a failure, which is recorded all the same.
    ASSERT_TRUE(TIFFWriteDirectory(tif));
}

// libtiff's own reading of a one-bit TIFF's first image, row by row as stored.
Bitmap ReadBilevelTiff(const std::string& path) {
    // Serves as an independent reading to compare the program's output with. A file that does not
    // open gives an empty bitmap and a recorded failure, so a caller should expect a size of zero.
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    EXPECT_NE(tif, nullptr) << path;
    if (tif == nullptr) {
        return {};
    }
    std::uint32_t width = 0, height = 0;
    std::uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    Bitmap image(static_cast<int>(width), static_cast<int>(height));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (std::uint32_t y = 0; y < height; ++y) {
        EXPECT_GE(TIFFReadScanline(tif, row.data(), y, 0), 0);
        for (int i = 0; i < image.Stride(); ++i) {
            // The result has set bits for black whatever the file's convention, so rows of a
            // min-is-black file are inverted. The loop relies on a bitmap row being no longer than
            // libtiff's scanline.
            image.Row(static_cast<int>(y))[i] =
                photometric == PHOTOMETRIC_MINISWHITE
                    ? row[static_cast<std::size_t>(i)]
                    : static_cast<std::uint8_t>(~row[static_cast<std::size_t>(i)]);
        }
    }
    // Inverting a row also inverts the unused bits behind its last pixel. Without this step they
    // would be left set.
    image.ClearPadding();
    TIFFClose(tif);
    return image;
}

// About one dot in three is black. The sequence of mt19937 for a given seed is fixed by the C++
// standard, so a test can make the same picture again from size and seed. Giving pages different
// seeds makes a swapped or repeated page show up.
Bitmap Noise(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    Bitmap image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.Set(x, y, random() % 3 == 0);
        }
    }
    return image;
}

// "page N: W x H pixels, X x Y dpi" of `pagelot info`, as {X, Y}.
std::vector<std::pair<int, int>> InfoResolutions(const std::string& out) {
    // The pairs come in the order of the lines. Text that does not match is passed over without an
    // error, so callers compare the whole list: a page that is missing or worded otherwise then
    // shows as a shorter list.
    std::vector<std::pair<int, int>> found;
    static const std::regex line(R"(page \d+: \d+ x \d+ pixels, (\d+) x (\d+) dpi)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) {
        found.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    }
    return found;
}

// --- gray and colour -------------------------------------------------------------------------------

struct ToneCase {
    // The name becomes part of the test's name, so it must be unique in its suite and hold only
    // letters, digits and underscores.
    const char* name;
    // Creates the image at the given path and returns the samples it holds. It is called when the
    // test runs, not when the list of cases is built.
    std::function<std::vector<Stored>(const std::string& path)> write;
    const char* file;
};

// GoogleTest finds this function by its argument type and uses it to print the parameter; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const ToneCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the program runner and its test folder with one ToneCase for each test.
class GrayAndColour : public PagelotRun, public ::testing::WithParamInterface<ToneCase> {};

// The stored page is the encoder's coding of the expected image (the encoder is checked against
// libtiff elsewhere), at three thresholds.
TEST_P(GrayAndColour, EveryDepthAndChunkIsThresholdedAtTheSameLuminance) {
    const ToneCase& c = GetParam();
    const std::string image = Path(c.file);
    const std::vector<Stored> stored = c.write(image);
    // The image is written once and packed three times, each run replacing the page of the one
    // before. The first run uses 50 without naming it, so the program's default is tested as well.
    for (int threshold : {50, 30, 70}) {
        std::vector<std::string> args{"pack", Path("out.pgl"), image};
        if (threshold != 50) {
            // The option goes directly behind the word "pack", ahead of the two file names.
            args.insert(args.begin() + 1, {"--threshold", std::to_string(threshold)});
        }
        Result run = Pagelot(args);
        ASSERT_EQ(run.status, 0) << run.err;
        const Bitmap expected = Expected(stored, threshold);
        // Comparing coded bytes is as strict as comparing pixels here: the expected bitmap goes
        // through the same encoder, so a single wrong dot, or a page of the wrong size, changes
        // the stream.
        EXPECT_EQ(tools_test::PageStream(Path("out.pgl"), 0), kdxwrite::EncodeRowRecords(expected).bytes)
            << "threshold " << threshold;
    }
}

// Returns the writer of a case. The lambda holds copies of the pixels and the settings, because
// the temporaries they were passed as are gone by the time a test calls it.
std::function<std::vector<Stored>(const std::string&)> Png(std::vector<Pixel> pixels, PngSpec spec) {
    return [=](const std::string& path) { return WritePngFile(path, pixels, spec); };
}

// The same delayed writing as Png above, for a TIFF.
std::function<std::vector<Stored>(const std::string&)> Tiff(std::vector<Pixel> pixels, TiffSpec spec) {
    return [=](const std::string& path) { return WriteTiffFile(path, pixels, spec); };
}

// A PNG written as above, then made into a netpbm file by netpbm's own programs (`pngtopnm | ...`).
std::function<std::vector<Stored>(const std::string&)> Netpbm(std::vector<Pixel> pixels, int colourType,
                                                              int bits, std::string pipeline) {
    // The pipeline is shell text put behind pngtopnm: empty for none, otherwise beginning with its
    // own bar. The samples returned are those of the PNG, even if the pipeline changes the maxval;
    // the margin of 0.006 in Expected covers the small shift.
    return [=](const std::string& path) {
        PngSpec spec;
        spec.colourType = colourType;
        spec.bits = bits;
        std::vector<Stored> stored = WritePngFile(path + ".png", pixels, spec);
        const std::string command =
            "pngtopnm " + tools_test::Quote(path + ".png") + pipeline + " > " + tools_test::Quote(path);
        // The shell reports the status of the last program of the pipeline, so this check speaks
        // for that one. Damage done earlier shows in the comparison of the pages.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return stored;
    };
}

// Names the two settings that nearly each PNG case needs; the others keep the defaults of PngSpec.
PngSpec PngOf(int colourType, int bits) {
    PngSpec spec;
    spec.colourType = colourType;
    spec.bits = bits;
    return spec;
}

// Takes the settings by value, so the caller's copy is unchanged and the call can stand inside a
// list of cases.
PngSpec Interlaced(PngSpec spec) {
    spec.interlaced = true;
    return spec;
}

TiffSpec TiffOf(std::uint16_t photometric, int bits, int colourSamples, std::uint16_t alpha = 0) {
    TiffSpec spec;
    spec.photometric = photometric;
    spec.bits = bits;
    spec.colourSamples = colourSamples;
    spec.alpha = alpha;
    return spec;
}

// Changes one field inside an expression. Call sites must name the type, as in With<PngSpec>: a
// lambda is not a std::function, so the compiler cannot deduce Spec from the second argument.
template <typename Spec>
Spec With(Spec spec, const std::function<void(Spec&)>& change) {
    change(spec);
    return spec;
}

// Translucent pixels are used just with types that can carry alpha, a palette included. At 1 bit
// the first six grays become 0 and the last six 1, so that case checks plain black and white. The
// cases with a gamma or sRGB chunk reuse the pixels of the ones without and expect the same page.
// The interlaced cases do the same with the order of the rows in the file changed.
INSTANTIATE_TEST_SUITE_P(
    Png, GrayAndColour,
    ::testing::Values(
        ToneCase{"Gray1", Png(Grays(), PngOf(PNG_COLOR_TYPE_GRAY, 1)), "g.png"},
        ToneCase{"Gray2", Png(Grays(), PngOf(PNG_COLOR_TYPE_GRAY, 2)), "g.png"},
        ToneCase{"Gray4", Png(Grays(), PngOf(PNG_COLOR_TYPE_GRAY, 4)), "g.png"},
        ToneCase{"Gray8", Png(Grays(), PngOf(PNG_COLOR_TYPE_GRAY, 8)), "g.png"},
        ToneCase{"Gray16", Png(Grays(), PngOf(PNG_COLOR_TYPE_GRAY, 16)), "g.png"},
        ToneCase{
            "Gray8Gamma1",
            Png(Grays(), With<PngSpec>(PngOf(PNG_COLOR_TYPE_GRAY, 8), [](PngSpec& s) { s.gamma = 1.0; })),
            "g.png"},
        ToneCase{"Gray16Gamma045",
                 Png(Grays(),
                     With<PngSpec>(PngOf(PNG_COLOR_TYPE_GRAY, 16), [](PngSpec& s) { s.gamma = 1 / 2.2; })),
                 "g.png"},
        ToneCase{
            "Gray16Srgb",
            Png(Grays(), With<PngSpec>(PngOf(PNG_COLOR_TYPE_GRAY, 16), [](PngSpec& s) { s.srgb = true; })),
            "g.png"},
        ToneCase{"GrayAlpha8", Png(Join(Grays(), Translucent()), PngOf(PNG_COLOR_TYPE_GRAY_ALPHA, 8)),
                 "ga.png"},
        ToneCase{"GrayAlpha16", Png(Join(Grays(), Translucent()), PngOf(PNG_COLOR_TYPE_GRAY_ALPHA, 16)),
                 "ga.png"},
        ToneCase{"Rgb8", Png(Join(Grays(), Colours()), PngOf(PNG_COLOR_TYPE_RGB, 8)), "rgb.png"},
        ToneCase{"Rgb16", Png(Join(Grays(), Colours()), PngOf(PNG_COLOR_TYPE_RGB, 16)), "rgb.png"},
        ToneCase{"Rgb8Interlaced",
                 Png(Join(Grays(), Colours()),
                     With<PngSpec>(PngOf(PNG_COLOR_TYPE_RGB, 8), [](PngSpec& s) { s.interlaced = true; })),
                 "rgb.png"},
        ToneCase{"Rgba8", Png(Join(Grays(), Colours(), Translucent()), PngOf(PNG_COLOR_TYPE_RGB_ALPHA, 8)),
                 "rgba.png"},
        ToneCase{"Rgba16", Png(Join(Grays(), Colours(), Translucent()), PngOf(PNG_COLOR_TYPE_RGB_ALPHA, 16)),
                 "rgba.png"},
        ToneCase{"Rgba16Gamma1",
                 Png(Join(Grays(), Colours(), Translucent()),
                     With<PngSpec>(PngOf(PNG_COLOR_TYPE_RGB_ALPHA, 16), [](PngSpec& s) { s.gamma = 1.0; })),
                 "rgba.png"},
        ToneCase{"Palette", Png(Join(Grays(), Colours()), PngOf(PNG_COLOR_TYPE_PALETTE, 8)), "p.png"},
        ToneCase{"PaletteWithTransparency",
                 Png(Join(Grays(), Colours(), Translucent()), PngOf(PNG_COLOR_TYPE_PALETTE, 8)), "p.png"},
        ToneCase{"Gray2Interlaced", Png(Grays(), Interlaced(PngOf(PNG_COLOR_TYPE_GRAY, 2))), "g.png"},
        ToneCase{"Gray16Interlaced", Png(Grays(), Interlaced(PngOf(PNG_COLOR_TYPE_GRAY, 16))), "g.png"},
        ToneCase{"GrayAlpha8Interlaced",
                 Png(Join(Grays(), Translucent()), Interlaced(PngOf(PNG_COLOR_TYPE_GRAY_ALPHA, 8))), "ga.png"},
        ToneCase{"Rgba16Interlaced",
                 Png(Join(Grays(), Colours(), Translucent()), Interlaced(PngOf(PNG_COLOR_TYPE_RGB_ALPHA, 16))),
                 "rgba.png"},
        ToneCase{"PaletteWithTransparencyInterlaced",
                 Png(Join(Grays(), Colours(), Translucent()), Interlaced(PngOf(PNG_COLOR_TYPE_PALETTE, 8))),
                 "p.png"}),
    [](const ::testing::TestParamInfo<ToneCase>& p) { return std::string(p.param.name); });

// These cases vary how the same luminance is laid out: inverted samples, tiles, separate planes,
// and alpha either applied to the colour or not. The associated and unassociated cases start from
// the same 32 pixels, so a reader that mixes up the two kinds of alpha gives a wrong page for one
// of them.
INSTANTIATE_TEST_SUITE_P(
    Tiff, GrayAndColour,
    ::testing::Values(
        ToneCase{"Gray8", Tiff(Grays(), TiffOf(PHOTOMETRIC_MINISBLACK, 8, 1)), "g.tif"},
        ToneCase{"Gray8MinIsWhite", Tiff(Grays(), TiffOf(PHOTOMETRIC_MINISWHITE, 8, 1)), "g.tif"},
        ToneCase{"Gray4", Tiff(Grays(), TiffOf(PHOTOMETRIC_MINISBLACK, 4, 1)), "g.tif"},
        ToneCase{"Gray4MinIsWhite", Tiff(Grays(), TiffOf(PHOTOMETRIC_MINISWHITE, 4, 1)), "g.tif"},
        ToneCase{"Gray2", Tiff(Grays(), TiffOf(PHOTOMETRIC_MINISBLACK, 2, 1)), "g.tif"},
        ToneCase{"Gray16", Tiff(Grays(), TiffOf(PHOTOMETRIC_MINISBLACK, 16, 1)), "g.tif"},
        ToneCase{"Gray8Tiled",
                 Tiff(Grays(), With<TiffSpec>(TiffOf(PHOTOMETRIC_MINISBLACK, 8, 1),
                                              [](TiffSpec& s) { s.tiled = true; })),
                 "g.tif"},
        ToneCase{
            "GrayAlpha8",
            Tiff(Join(Grays(), Translucent()), TiffOf(PHOTOMETRIC_MINISBLACK, 8, 1, EXTRASAMPLE_UNASSALPHA)),
            "ga.tif"},
        ToneCase{"Rgb8", Tiff(Join(Grays(), Colours()), TiffOf(PHOTOMETRIC_RGB, 8, 3)), "rgb.tif"},
        ToneCase{"Rgb16", Tiff(Join(Grays(), Colours()), TiffOf(PHOTOMETRIC_RGB, 16, 3)), "rgb.tif"},
        ToneCase{"Rgb8Planes",
                 Tiff(Join(Grays(), Colours()), With<TiffSpec>(TiffOf(PHOTOMETRIC_RGB, 8, 3),
                                                               [](TiffSpec& s) { s.separatePlanes = true; })),
                 "rgb.tif"},
        ToneCase{"RgbaUnassociated8",
                 Tiff(Join(Grays(), Colours(), Translucent()),
                      TiffOf(PHOTOMETRIC_RGB, 8, 3, EXTRASAMPLE_UNASSALPHA)),
                 "rgba.tif"},
        ToneCase{"RgbaAssociated8",
                 Tiff(Join(Grays(), Colours(), Translucent()),
                      TiffOf(PHOTOMETRIC_RGB, 8, 3, EXTRASAMPLE_ASSOCALPHA)),
                 "rgba.tif"},
        ToneCase{"RgbaUnassociated16",
                 Tiff(Join(Grays(), Colours(), Translucent()),
                      TiffOf(PHOTOMETRIC_RGB, 16, 3, EXTRASAMPLE_UNASSALPHA)),
                 "rgba.tif"},
        ToneCase{"Palette", Tiff(Join(Grays(), Colours()), TiffOf(PHOTOMETRIC_PALETTE, 8, 1)), "p.tif"}),
    [](const ::testing::TestParamInfo<ToneCase>& p) { return std::string(p.param.name); });

// Netpbm's conversions keep the samples (a new maxval rescales them by less than 0.001 of full scale).
INSTANTIATE_TEST_SUITE_P(
    Netpbm, GrayAndColour,
    ::testing::Values(
        ToneCase{"RawGray8", Netpbm(Grays(), PNG_COLOR_TYPE_GRAY, 8, ""), "g.pgm"},
        ToneCase{"RawGray16", Netpbm(Grays(), PNG_COLOR_TYPE_GRAY, 16, ""), "g.pgm"},
        ToneCase{"PlainGrayMaxval1000",
                 Netpbm(Grays(), PNG_COLOR_TYPE_GRAY, 8, " | pamdepth 1000 | pnmtoplainpnm"), "g.pgm"},
        ToneCase{"RawColour8", Netpbm(Join(Grays(), Colours()), PNG_COLOR_TYPE_RGB, 8, ""), "c.ppm"},
        ToneCase{"RawColour16", Netpbm(Join(Grays(), Colours()), PNG_COLOR_TYPE_RGB, 16, ""), "c.ppm"},
        ToneCase{"PlainColour", Netpbm(Join(Grays(), Colours()), PNG_COLOR_TYPE_RGB, 8, " | pnmtoplainpnm"),
                 "c.ppm"}),
    [](const ::testing::TestParamInfo<ToneCase>& p) { return std::string(p.param.name); });

// --- dithering -------------------------------------------------------------------------------------

// A square of one gray level as an 8-bit PNG.
void WriteGrayField(const std::string& path, int size, double level) {
    // Uses libpng's simplified interface, which needs the structure zeroed and the version set
    // before the call. The zero passed for the row stride means that rows follow each other
    // without gaps.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(size);
    png.height = static_cast<png_uint_32>(size);
    png.format = PNG_FORMAT_GRAY;
    std::vector<png_byte> pixels(static_cast<std::size_t>(size) * size,
                                 static_cast<png_byte>(Quantize(level, 8)));
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0, nullptr)) << png.message;
}

// Counts black dots in a rectangle, which must lie inside the image as nothing here clips it.
int Blacks(const Bitmap& image, int x0, int y0, int w, int h) {
    int n = 0;
    for (int y = y0; y < y0 + h; ++y) {
        for (int x = x0; x < x0 + w; ++x) {
            n += image.Get(x, y) ? 1 : 0;
        }
    }
    return n;
}

// The dots are counted on the page as rendered at factor 1, so packing and rendering are both on
// the path. The dither's exact pattern is left open; the test fixes just how many dots there are
// and how evenly they lie.
TEST_F(PagelotRun, DitherKeepsTheShadeOfGrayAreas) {
    // Without --dither a gray field is all black or all white; with it, the share of black dots
    // follows the gray, evenly over the field.
    for (double level : {0.25, 0.5, 0.75}) {
        WriteGrayField(Path("gray.png"), 64, level);
        for (bool dither : {false, true}) {
            std::vector<std::string> args{"pack", Path("out.pgl"), Path("gray.png")};
            if (dither) {
                args.insert(args.begin() + 1, "--dither");
            }
            ASSERT_EQ(Pagelot(args).status, 0);
            Result run = Pagelot({"render", Path("out.pgl"), "--factor", "1", "--out", Path("out.pbm")});
            ASSERT_EQ(run.status, 0) << run.err;
            const Bitmap page = tools_test::ReadPbm(Path("out.pbm"));
            // The field is 64 x 64 dots, so 4096 is full black.
            const double black = Blacks(page, 0, 0, 64, 64) / 4096.0;
            // The expectation uses the level as stored: 0.5 is written as 128, which is 0.502 and
            // therefore just white at the default threshold, and 0.25 is written as 64, which is
            // 0.251.
            const double written = Quantize(level, 8) / 255.0;
            if (!dither) {
                EXPECT_EQ(black, written < 0.5 ? 1.0 : 0.0) << level;
                continue;
            }
            // A tolerance of 0.02 is about 82 of the 4096 dots.
            EXPECT_NEAR(black, 1 - written, 0.02) << level;
            for (int by = 0; by < 64; by += 16) {
                for (int bx = 0; bx < 64; bx += 16) {
                    // A dither that gives the right total but gathers its dots in one place passes
                    // the check above and fails this one. In a block of 256 dots the tolerance of
                    // 0.1 is about 25 dots.
                    EXPECT_NEAR(Blacks(page, bx, by, 16, 16) / 256.0, 1 - written, 0.1)
                        << level << " at " << bx << "," << by;
                }
            }
        }
    }
    // A one-bit page is the same with --dither.
    const Bitmap noise = Noise(203, 40, 3);
    // The width of 203 is not a multiple of 8, so the last byte of each row holds 3 dots and some
    // padding.
    tools_test::WritePbm(Path("page.pbm"), noise);
    ASSERT_EQ(Pagelot({"pack", "--dither", Path("out.pgl"), Path("page.pbm")}).status, 0);
    EXPECT_EQ(tools_test::PageStream(Path("out.pgl"), 0), kdxwrite::EncodeRowRecords(noise).bytes);
}

// The refused runs all name the same output file, so the last check speaks for the four bad values
// and for the forbidden pair of options together.
TEST_F(PagelotRun, ThresholdAndDitherAreInTheHelpAndChecked) {
    Result run = Pagelot({"pack", "--help"});
    EXPECT_NE(run.out.find("--threshold PERCENT"), std::string::npos);
    EXPECT_NE(run.out.find("--dither"), std::string::npos);
    tools_test::WritePbm(Path("page.pbm"), Noise(16, 16, 1));
    // The values are the two just outside the range, a word, and a number with a fraction.
    for (const char* bad : {"0", "100", "fifty", "50.5"}) {
        // Here the option stands between the output and the image, while the tone tests put it
        // before both; either place has to be accepted.
        run = Pagelot({"pack", Path("out.pgl"), "--threshold", bad, Path("page.pbm")});
        EXPECT_EQ(run.status, 1) << bad;
        EXPECT_NE(run.err.find("--threshold needs a percentage from 1 to 99"), std::string::npos) << run.err;
    }
    run = Pagelot({"pack", "--dither", Path("out.pgl"), "--threshold", "40", Path("page.pbm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("--threshold and --dither do not go together"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("out.pgl")));
}

// --- resolution ------------------------------------------------------------------------------------

struct ResolutionCase {
    // The beginning of the name decides the file's extension: Png and Pbm give their own, anything
    // else gives .tif. A new case must be named to match what its writer produces.
    const char* name;
    std::function<void(const std::string& path)> write;
    std::vector<std::string> options;  // before the image
    int x, y;                          // stored
    const char* verbose;               // part of --verbose's resolution line
    // An empty string is a check of its own: the run must then write nothing at all to stderr.
    const char* warning;               // part of stderr, or ""
};

void PrintTo(const ResolutionCase& c, std::ostream* os) {
    *os << c.name;
}

// An x of 0 leaves out all three tags, which is how a TIFF without a resolution is made. The
// picture itself does not matter to these cases, so it is the same small noise in each.
std::function<void(const std::string&)> TiffAt(float x, float y, int unit) {
    return [=](const std::string& path) {
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        WriteBilevelTiffImage(tif, Noise(40, 20, 5), [&](TIFF* t) {
            if (x > 0) {
                TIFFSetField(t, TIFFTAG_XRESOLUTION, x);
                TIFFSetField(t, TIFFTAG_YRESOLUTION, y);
                TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit);
            }
        });
        TIFFClose(tif);
    };
}

// An x of 0 leaves the pHYs chunk out. Otherwise x and y are pixels per metre or, with an unknown
// unit, a mere proportion.
std::function<void(const std::string&)> PngAt(png_uint_32 x, png_uint_32 y, int unit) {
    return [=](const std::string& path) {
        PngSpec spec;
        spec.phys = x > 0;
        spec.physX = x;
        spec.physY = y;
        spec.physUnit = unit;
        WritePngFile(path, Grays(), spec);
    };
}

// Has the shape of GrayAndColour: the runner of the program plus one case for each test.
class Resolution : public PagelotRun, public ::testing::WithParamInterface<ResolutionCase> {};

// Checks the resolution in two places that could disagree: what --verbose says while packing, and
// what `info` reads back from the finished document.
TEST_P(Resolution, IsTakenFromTheImage) {
    const ResolutionCase& c = GetParam();
    const std::string image = Path(std::string(c.name) + (std::string(c.name).starts_with("Png")   ? ".png"
                                                          : std::string(c.name).starts_with("Pbm") ? ".pbm"
                                                                                                   : ".tif"));
    c.write(image);
    std::vector<std::string> args{"pack", "--verbose", Path("out.pgl")};
    // The options go behind the output name and before the image.
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(image);
    Result run = Pagelot(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.verbose), std::string::npos) << run.out;
    if (*c.warning != 0) {
        EXPECT_NE(run.err.find(c.warning), std::string::npos) << run.err;
    } else {
        EXPECT_EQ(run.err, "");
    }
    run = Pagelot({"info", Path("out.pgl")});
    ASSERT_EQ(run.status, 0) << run.err;
    // The whole list is compared, so the document must hold exactly one page with exactly this
    // resolution.
    EXPECT_EQ(InfoResolutions(run.out), (std::vector<std::pair<int, int>>{{c.x, c.y}})) << run.out;
}

// Metric values are converted first: 118.11 per centimetre times 2.54 is 300, and 8031 per metre
// times 0.0254 is 204, a fax width. Fax values then become round ones, 204 x 98 giving 200 x 100.
// Without a unit only the proportion counts, so 2 to 1 gives 200 x 100. Values out of range move
// to the nearest the viewer can show with the proportion kept, as 30 x 15 becomes 100 x 50.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resolution,
    ::testing::Values(
        ResolutionCase{"TiffInch", TiffAt(300, 300, RESUNIT_INCH), {}, 300, 300, "(pixels per inch)", ""},
        ResolutionCase{"TiffCentimetre",
                       TiffAt(118.11f, 118.11f, RESUNIT_CENTIMETER),
                       {},
                       300,
                       300,
                       "(pixels per centimetre)",
                       ""},
        ResolutionCase{"TiffNoUnitSquare", TiffAt(72, 72, RESUNIT_NONE), {}, 200, 200, "no unit", ""},
        ResolutionCase{"TiffNoUnitHalfHeight", TiffAt(2, 1, RESUNIT_NONE), {}, 200, 100, "no unit", ""},
        ResolutionCase{
            "TiffNone", TiffAt(0, 0, 0), {}, 200, 200, "200 x 200 dpi, the default: none in the TIFF", ""},
        ResolutionCase{
            "TiffDoubledRows", TiffAt(600, 300, RESUNIT_INCH), {}, 600, 300, "(pixels per inch)", ""},
        ResolutionCase{"TiffNormalFax",
                       TiffAt(204, 98, RESUNIT_INCH),
                       {},
                       200,
                       100,
                       "a fax page of normal resolution",
                       ""},
        ResolutionCase{"TiffNormalFaxMetric",
                       TiffAt(80.3f, 38.5f, RESUNIT_CENTIMETER),
                       {},
                       200,
                       100,
                       "a fax page of normal resolution",
                       ""},
        ResolutionCase{"TiffFineFax", TiffAt(204, 196, RESUNIT_INCH), {}, 200, 200, "a fine fax page", ""},
        ResolutionCase{"TiffTooFine",
                       TiffAt(2400, 2400, RESUNIT_INCH),
                       {},
                       1200,
                       1200,
                       "stored as 1200 x 1200 dpi",
                       "has no zoom in the viewer; stored as 1200 x 1200 dpi, the nearest it has"},
        ResolutionCase{"TiffTooCoarse",
                       TiffAt(30, 15, RESUNIT_INCH),
                       {},
                       100,
                       50,
                       "stored as 100 x 50 dpi",
                       "the image's 30 x 15 dpi has no zoom in the viewer"},
        ResolutionCase{"TiffStretched",
                       TiffAt(300, 100, RESUNIT_INCH),
                       {},
                       300,
                       100,
                       "(pixels per inch)",
                       "the page shows stretched"},
        ResolutionCase{"TiffOverridden",
                       TiffAt(300, 300, RESUNIT_INCH),
                       {"--dpi", "200x100"},
                       200,
                       100,
                       "from --dpi",
                       ""},
        ResolutionCase{"PngMetre",
                       PngAt(11811, 11811, PNG_RESOLUTION_METER),
                       {},
                       300,
                       300,
                       "the PNG's pHYs (pixels per metre)",
                       ""},
        ResolutionCase{"PngFaxMetre",
                       PngAt(8031, 3858, PNG_RESOLUTION_METER),
                       {},
                       200,
                       100,
                       "a fax page of normal resolution",
                       ""},
        ResolutionCase{
            "PngScreen", PngAt(2835, 2835, PNG_RESOLUTION_METER), {}, 72, 72, "(pixels per metre)", ""},
        ResolutionCase{"PngUnknownUnit", PngAt(1, 1, PNG_RESOLUTION_UNKNOWN), {}, 200, 200, "no unit", ""},
        ResolutionCase{"PngNone", PngAt(0, 0, 0), {}, 200, 200, "none in the PNG", ""},
        ResolutionCase{"PbmNone",
                       [](const std::string& path) { tools_test::WritePbm(path, Noise(30, 10, 2)); },
                       {},
                       200,
                       200,
                       "none in a PBM",
                       ""}),
    [](const ::testing::TestParamInfo<ResolutionCase>& p) { return std::string(p.param.name); });

// One handle collects four images, three of them pages. The widths 48, 56 and 64 and the seeds 10
// to 12 differ, so pages in the wrong order cannot pass.
TEST_F(PagelotRun, EachImageOfATiffHasItsOwnResolution) {
    // A fax of a fine page, a normal page and a scanned enclosure; a thumbnail between them is skipped.
    TIFF* tif = TIFFOpen(Path("fax.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    const std::vector<std::pair<float, float>> resolutions{{204, 196}, {204, 98}, {400, 400}};
    std::vector<Bitmap> pages;
    for (std::size_t i = 0; i < resolutions.size(); ++i) {
        pages.push_back(Noise(48 + 8 * static_cast<int>(i), 24, static_cast<unsigned>(10 + i)));
        WriteBilevelTiffImage(tif, pages.back(), [&](TIFF* t) {
            TIFFSetField(t, TIFFTAG_XRESOLUTION, resolutions[i].first);
            TIFFSetField(t, TIFFTAG_YRESOLUTION, resolutions[i].second);
            TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        });
        // The thumbnail is written right after the first page. It is image 2 of the file but gets
        // no page, so the next fax page must become page 2 of the document and keep its own
        // resolution.
        if (i == 0) {
            WriteBilevelTiffImage(tif, Noise(12, 6, 99), [](TIFF* t) {
                TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
            });
        }
    }
    TIFFClose(tif);
    Result run = Pagelot({"pack", "--verbose", Path("out.pgl"), Path("fax.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("image 2 (12 x 6) is skipped: it is a reduced-resolution copy of another image"),
              std::string::npos)
        << run.out;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(tools_test::PageStream(Path("out.pgl"), static_cast<int>(i)),
                  kdxwrite::EncodeRowRecords(pages[i]).bytes)
            << "page " << i + 1;
    }
    run = Pagelot({"info", Path("out.pgl")});
    // 204 x 196 and 204 x 98 become the round fax values, while the 400 dpi enclosure keeps its
    // own.
    EXPECT_EQ(InfoResolutions(run.out),
              (std::vector<std::pair<int, int>>{{200, 200}, {200, 100}, {400, 400}}))
        << run.out;
    // A file of thumbnails alone gives no page.
    tif = TIFFOpen(Path("thumbs.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    WriteBilevelTiffImage(tif, Noise(12, 6, 1),
                          [](TIFF* t) { TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE); });
    TIFFClose(tif);
    run = Pagelot({"pack", Path("thumbs.pgl"), Path("thumbs.tif")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("holds no full-resolution image"), std::string::npos) << run.err;
    // The refused run must not leave an empty document behind.
    EXPECT_FALSE(fs::exists(Path("thumbs.pgl")));
}

// --- fax pages from Ghostscript, shown at their proportions ------------------------------------------

struct Box {
    // The bounds are inclusive. The starting values lie beyond any pixel, so the first black one
    // sets all four; an image without black keeps a right of -1, less than its left.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

// Widens the box at each black pixel. It looks at the whole image and not just its edges, so stray
// dots outside a shape would enlarge the result.
Box BlackBox(const Bitmap& image) {
    Box box;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.Get(x, y)) {
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x),
                       std::max(box.bottom, y)};
            }
        }
    }
    return box;
}

// The same drawing is faxed at two vertical resolutions, and both must show as a square. Only the
// normal one needs its rows doubled, which the expected picture does by hand.
TEST_F(PagelotRun, AFaxPageIsShownAtItsTrueProportions) {
    // A filled square of one inch on a 4 x 2 inch page, faxed at normal (204 x 98) and fine
    // (204 x 196) resolution by Ghostscript's Group 4 fax device.
    for (auto [dpiY, doubled] : {std::pair{98, true}, std::pair{196, false}}) {
        const std::string tif = Path("fax" + std::to_string(dpiY) + ".tif");
        // The sizes follow from the resolution: 4 inches at 204 dpi are 816 dots, and 2 inches are
        // 196 or 392 rows. PostScript counts in 72nds of an inch, so the path is a one-inch square
        // that starts one inch from the left and half an inch from the bottom.
        const std::string command =
            "gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=tiffg4 -r204x" + std::to_string(dpiY) + " -g816x" +
            std::to_string(2 * dpiY) + " -sOutputFile=" + tif +
            " -c '72 36 moveto 72 0 rlineto 0 72 rlineto -72 0 rlineto closepath fill "
            "showpage' > " +
            Path("gs.log") + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        Result run = Pagelot({"pack", Path("fax.pgl"), tif});
        ASSERT_EQ(run.status, 0) << run.err;
        run = Pagelot({"render", Path("fax.pgl"), "--factor", "1", "--out", Path("shown.pbm")});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bitmap shown = tools_test::ReadPbm(Path("shown.pbm"));
        // libtiff's reading of the fax, each row twice for a normal page.
        const Bitmap faxed = ReadBilevelTiff(tif);
        Bitmap expected(faxed.width, doubled ? 2 * faxed.height : faxed.height);
        for (int y = 0; y < expected.height; ++y) {
            // For a normal page rows 0 and 1 both come from fax row 0, rows 2 and 3 from fax row
            // 1, and so on.
            std::copy_n(faxed.Row(doubled ? y / 2 : y), faxed.Stride(), expected.Row(y));
        }
        EXPECT_TRUE(shown == expected) << dpiY;
        const Box box = BlackBox(shown);
        // The bounds include their last pixel, hence the 1 added to the width and to the height.
        const double across = box.right - box.left + 1;
        const double down = box.bottom - box.top + 1;
        // The tolerance allows for the fax's own proportions: 204 dots across and 2 * 98 = 196
        // rows down give 1.04. Without doubled rows the ratio would be about 2.08.
        EXPECT_NEAR(across / down, 1.0, 0.05) << "the square shows " << across << " x " << down;
        // The picture the render writes for a person, at the viewer's first zoom.
        run = Pagelot({"render", Path("fax.pgl"), "--out",
                       tools_test::OutputFolder() + "/pack/fax-" + std::to_string(dpiY) + "dpi.png"});
        EXPECT_EQ(run.status, 0) << run.err;
    }
}

// --- orientation ---------------------------------------------------------------------------------------

// Where a stored image's pixels go on the page, as the Orientation tag defines it: the side of the
// page that holds the stored 0th row, and the one that holds the 0th column.
struct Placement {
    // The value of the TIFF Orientation tag, 1 to 8.
    int orientation;
    const char* name;
    // One of the two steps is horizontal and the other vertical, each a single pixel long.
    // Together with the starting corner they map a stored pixel to its place on the page.
    int alongRowX, alongRowY;  // a step along a stored row moves this way on the page
    int nextRowX, nextRowY;    // the next stored row lies this way
};

// Read entry 6 like this: a stored row runs down the page (0, 1), and the next row lies to its
// left (-1, 0). So the first row is the page's right side and the first column its top.
const Placement kPlacements[] = {
    {1, "TopLeft", 1, 0, 0, 1},       {2, "TopRight", -1, 0, 0, 1},   {3, "BottomRight", -1, 0, 0, -1},
    {4, "BottomLeft", 1, 0, 0, -1},   {5, "LeftTop", 0, 1, 1, 0},     {6, "RightTop", 0, 1, -1, 0},
    {7, "RightBottom", 0, -1, -1, 0}, {8, "LeftBottom", 0, -1, 1, 0},
};

// The stored image that shows as `page` under the placement.
Bitmap StoredFor(const Bitmap& page, const Placement& p) {
    // When a stored row runs up or down the page, as for tags 5 to 8, the stored image is as wide
    // as the page is high.
    const bool exchanged = p.alongRowX == 0;
    Bitmap stored = exchanged ? Bitmap(page.height, page.width) : Bitmap(page.width, page.height);
    // The page position of stored pixel (0, 0). It is at the right or the bottom edge when one of
    // the two steps moves away from that edge. For tag 6 and a page of 37 x 21 the origin is (36,
    // 0), and stored pixel (sx, sy) is taken from page pixel (36 - sy, sx).
    const int originX = (p.alongRowX < 0 || p.nextRowX < 0) ? page.width - 1 : 0;
    const int originY = (p.alongRowY < 0 || p.nextRowY < 0) ? page.height - 1 : 0;
    for (int sy = 0; sy < stored.height; ++sy) {
        for (int sx = 0; sx < stored.width; ++sx) {
            stored.Set(sx, sy,
                       page.Get(originX + sx * p.alongRowX + sy * p.nextRowX,
                                originY + sx * p.alongRowY + sy * p.nextRowY));
        }
    }
    return stored;
}

// Group 4, 8-bit gray (read sample for sample) and palette (read through libtiff's RGBA reader).
enum class Kind { Bilevel, Gray, Palette };

// The placement is held by value, so a case does not depend on the table it was made from.
struct OrientationCase {
    Placement placement;
    Kind kind;
};

// The words are used in test names as well as in messages, so they must be free of spaces and
// punctuation.
const char* KindName(Kind kind) {
    return kind == Kind::Bilevel ? "Bilevel" : kind == Kind::Gray ? "Gray" : "Palette";
}

void PrintTo(const OrientationCase& c, std::ostream* os) {
    *os << c.placement.name << " " << KindName(c.kind);
}

// Each of its tests gets one placement together with one kind of image.
class Orientation : public PagelotRun, public ::testing::WithParamInterface<OrientationCase> {};

// Starts from the page that should be seen and works backwards to the file: StoredFor gives the
// raster for the tag, the file is written from it, and the rendered page has to equal the start.
// The expectation thus needs no turning of its own.
TEST_P(Orientation, ThePageIsTurnedAsTheTagSays) {
    const OrientationCase& c = GetParam();
    // An asymmetric page: noise, with a solid bar along the top and down the left.
    Bitmap page = Noise(37, 21, 17);
    // The bar along the top is one dot thick and the one on the left two, so a page with rows and
    // columns exchanged differs from the right one in more than its noise.
    for (int x = 0; x < page.width; ++x) {
        page.Set(x, 0, true);
    }
    for (int y = 0; y < page.height; ++y) {
        page.Set(0, y, true);
        page.Set(1, y, true);
    }
    const Bitmap stored = StoredFor(page, c.placement);
    const std::string tif = Path("turned.tif");
    // Pixels taller than wide as stored: a quarter turn makes them wider than tall.
    const auto resolution = [](TIFF* t) {
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0f);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    };
    if (c.kind != Kind::Bilevel) {
        TIFF* t = TIFFOpen(tif.c_str(), "w");
        ASSERT_NE(t, nullptr);
        const bool palette = c.kind == Kind::Palette;
        BasicTags(t, stored.width, stored.height, 8, 1,
                  palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW);
        // Both kinds write 40 for ink and 220 for paper. Read as gray these are 0.16 and 0.86;
        // through this map they are 0x1111 / 0xFFFF = 0.07 and 1. Either way they fall on the same
        // sides of the default threshold, so one loop below serves both.
        std::vector<std::uint16_t> map(256, 0);
        map[220] = 0xFFFF;
        map[40] = 0x1111;
        if (palette) {
            TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
        }
        TIFFSetField(t, TIFFTAG_ORIENTATION, c.placement.orientation);
        resolution(t);
        // With 4 rows a strip the image has 6 strips for its 21 rows, or 10 for 37, so a turned
        // page has to be put together from several strips.
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4u);
        for (int y = 0; y < stored.height; ++y) {
            std::vector<std::uint8_t> row(static_cast<std::size_t>(stored.width));
            for (int x = 0; x < stored.width; ++x) {
                row[static_cast<std::size_t>(x)] = stored.Get(x, y) ? 40 : 220;
            }
            ASSERT_GE(TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0), 0);
        }
        TIFFClose(t);
    } else {
        TIFF* t = TIFFOpen(tif.c_str(), "w");
        ASSERT_NE(t, nullptr);
        WriteBilevelTiffImage(
            t, stored, [&](TIFF* x) {
                TIFFSetField(x, TIFFTAG_ORIENTATION, c.placement.orientation);
                resolution(x);
            });
        TIFFClose(t);
        // Netpbm turns the raster by the same tag (reading it row by row, as libtiff's RGBA reader
        // does not exchange rows and columns): it must agree with the placement above.
        const std::string command = "tifftopnm -quiet -byrow " + tools_test::Quote(tif) + " > " +
                                    tools_test::Quote(Path("netpbm.pbm"));
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(tools_test::ReadPbm(Path("netpbm.pbm")) == page) << "netpbm reads it otherwise";
    }
    Result run = Pagelot({"pack", "--verbose", Path("out.pgl"), tif});
    ASSERT_EQ(run.status, 0) << run.err;
    if (c.placement.orientation != 1) {
        EXPECT_NE(
            run.out.find("as its Orientation tag (" + std::to_string(c.placement.orientation) + ") says"),
            std::string::npos)
            << run.out;
    }
    run = Pagelot({"render", Path("out.pgl"), "--factor", "1", "--out", Path("shown.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    // This compares the page with the original and not with the stored raster, so a tag that was
    // ignored fails here for each orientation but 1.
    EXPECT_TRUE(tools_test::ReadPbm(Path("shown.pbm")) == page);
    run = Pagelot({"info", Path("out.pgl")});
    // From 5 upwards rows and columns change places, and the two resolutions must go with them:
    // 200 x 300 as stored is 300 x 200 as seen.
    const bool quarterTurn = c.placement.orientation >= 5;
    EXPECT_NE(run.out.find(quarterTurn ? "300 x 200 dpi" : "200 x 300 dpi"), std::string::npos) << run.out;
}

// Crosses the 8 placements with the 3 kinds, which makes 24 tests.
std::vector<OrientationCase> OrientationCases() {
    std::vector<OrientationCase> out;
    for (const Placement& p : kPlacements) {
        for (Kind kind : {Kind::Bilevel, Kind::Gray, Kind::Palette}) {
            out.push_back({p, kind});
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Orientation, ::testing::ValuesIn(OrientationCases()),
                         [](const ::testing::TestParamInfo<OrientationCase>& p) {
                             // The two words together are unique, which GoogleTest requires of the
                             // names within a suite.
                             return std::string(p.param.placement.name) + KindName(p.param.kind);
                         });

// --- several images in one file ------------------------------------------------------------------------

TEST_F(PagelotRun, EveryImageOfANetpbmFileIsAPage) {
    // Raw, plain and raw again, then a gray image, one after the other as netpbm writes a stream of
    // images.
    const std::vector<Bitmap> images{Noise(21, 9, 1), Noise(8, 5, 2), Noise(70, 12, 3), Noise(30, 6, 4)};
    {
        // The stream lives in a block of its own so that it is closed, and its data in the file,
        // before the program reads it.
        std::ofstream out(Path("three.pbm"), std::ios::binary);
        for (std::size_t i = 0; i < images.size(); ++i) {
            const Bitmap& image = images[i];
            if (i == 3) {
                // The gray image stands for its bitmap with 40 for black and 220 for white. Both
                // are well clear of half scale, so the default threshold gives the bitmap back.
                out << "P5\n" << image.width << " " << image.height << "\n255\n";
                for (int y = 0; y < image.height; ++y) {
                    for (int x = 0; x < image.width; ++x) {
                        out.put(static_cast<char>(image.Get(x, y) ? 40 : 220));
                    }
                }
            } else if (i == 1) {
                out << "P1\n" << image.width << " " << image.height << "\n";
                for (int y = 0; y < image.height; ++y) {
                    for (int x = 0; x < image.width; ++x) {
                        // The plain format writes a dot as a digit, 1 for black. The eight dots of
                        // a row make a line of 16 characters.
                        out << (image.Get(x, y) ? "1 " : "0 ");
                    }
                    out << "\n";
                }
            } else {
                out << "P4\n" << image.width << " " << image.height << "\n";
                // The raw format has the bitmap's own layout, with set bits for black and each row
                // padded to whole bytes, so the bits are written without conversion.
                out.write(reinterpret_cast<const char*>(image.bits.data()),
                          static_cast<std::streamsize>(image.bits.size()));
            }
        }
        // White space behind the last image must be accepted: the first run below succeeds with
        // this newline in the file.
        out << "\n";
    }
    Result run = Pagelot({"pack", "--verbose", Path("out.pgl"), Path("three.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("4 page(s)"), std::string::npos) << run.out;
    for (std::size_t i = 0; i < images.size(); ++i) {
        EXPECT_EQ(tools_test::PageStream(Path("out.pgl"), static_cast<int>(i)),
                  kdxwrite::EncodeRowRecords(images[i]).bytes)
            << "page " << i + 1;
    }
    // Something after the images that is not another image is refused, naming the place.
    std::ofstream(Path("three.pbm"), std::ios::binary | std::ios::app) << "JUNK";
    // The four good images still come first, so this also checks that pages already read do not
    // leave a partial document when the file turns out bad later.
    run = Pagelot({"pack", Path("bad.pgl"), Path("three.pbm")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("after image 4 the file holds something other than another PBM, PGM or PPM image"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(fs::exists(Path("bad.pgl")));
}

// --- memory -------------------------------------------------------------------------------------------

// The shell words that run pack with at most `kilobytes` of address space, so that a run that takes
// far more memory than its pages need fails. Under AddressSanitizer the address space is mostly the
// sanitizer's shadow memory: there the run has no limit, and the test build checks the bound.
std::string MemoryLimit(int kilobytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)kilobytes;
    return "";
#else
    // The text goes in front of the command. The limit is set in the shell, and exec puts the
    // program in that shell's place, so the program runs under it. With && the program does not
    // start if the limit cannot be set.
    return "ulimit -v " + std::to_string(kilobytes) + " && exec ";
#endif
}

// A little-endian TIFF of one strip, made byte by byte: a header may say what libtiff would not write.
std::string HandMadeTiff(std::uint32_t width, std::uint32_t height, std::uint16_t bits, std::uint16_t samples,
                         std::uint16_t compression, const std::string& strip) {
    // The file is laid out as an 8-byte header, the strip, then the directory. The zero that ends
    // the signature is added on its own, because a string made from a literal stops at the first
    // zero byte.
    std::string file = "II*";
    file += '\0';
    auto put16 = [&](std::uint16_t v) {
        file += static_cast<char>(v & 0xFF);
        file += static_cast<char>(v >> 8);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(static_cast<std::uint16_t>(v & 0xFFFF));
        put16(static_cast<std::uint16_t>(v >> 16));
    };
    // The directory has to start on an even offset, so an odd strip gets one byte of padding: 100
    // bytes of strip put it at 108, and 101 bytes at 110.
    const auto ifd = static_cast<std::uint32_t>(8 + strip.size() + strip.size() % 2);
    put32(ifd);
    file += strip;
    file.append(strip.size() % 2, '\0');
    // Each entry is a tag, a type (3 for 16 bits, 4 for 32) and a value, in the ascending order
    // that TIFF asks for. The strip's offset is 8, directly behind the header, and the whole
    // height is declared as one strip. The byte count is the strip's real size, so what the header
    // promises and what it has can be compared.
    const std::vector<std::array<std::uint32_t, 3>> tags = {
        {256, 4, width},       {257, 4, height}, {258, 3, bits},   {259, 3, compression},
        {262, 3, 1},           {273, 4, 8},      {277, 3, samples}, {278, 4, height},
        {279, 4, static_cast<std::uint32_t>(strip.size())},        {284, 3, 1}};
    put16(static_cast<std::uint16_t>(tags.size()));
    for (const auto& [tag, type, value] : tags) {
        put16(static_cast<std::uint16_t>(tag));
        put16(static_cast<std::uint16_t>(type));
        put32(1);
        // The value field is four bytes in either case. A 16-bit value takes the first two in a
        // little-endian file, and zeros fill the rest.
        if (type == 3) {
            put16(static_cast<std::uint16_t>(value));
            put16(0);
        } else {
            put32(value);
        }
    }
    // An offset of zero says that no further directory follows.
    put32(0);
    return file;
}

// A PNG made chunk by chunk, whose header may promise more than its data holds.
std::string HandMadePng(std::uint32_t width, std::uint32_t height, int bits, int colourType,
                        const std::string& deflated) {
    std::string file = "\x89PNG\r\n\x1A\n";
    // A chunk is the length of its data, its type, the data and a checksum, with numbers
    // big-endian. The length leaves out the type, but the checksum covers it, hence the joined
    // body. A correct checksum matters: libpng would otherwise refuse the file for damage and not
    // for its size.
    auto chunk = [&](const std::string& type, const std::string& data) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            file += static_cast<char>((data.size() >> shift) & 0xFF);
        }
        const std::string body = type + data;
        file += body;
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        for (int shift = 24; shift >= 0; shift -= 8) {
            file += static_cast<char>((crc >> shift) & 0xFF);
        }
    };
    std::string header;
    for (std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            header += static_cast<char>((v >> shift) & 0xFF);
        }
    }
    header += static_cast<char>(bits);
    header += static_cast<char>(colourType);
    // Three zero bytes for compression method, filter method and interlacing, so the file is not
    // interlaced.
    header.append(3, '\0');
    chunk("IHDR", header);
    chunk("IDAT", deflated);
    chunk("IEND", "");
    return file;
}

// Makes a zlib stream, the form used both by a deflate-compressed TIFF strip and by a PNG's image
// data. The buffer starts at the largest size the result can have; compress then sets `size` to
// the real length, and the string is cut to it.
std::string Deflated(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
             static_cast<uLong>(bytes.size()));
    out.resize(size);
    return out;
}

// Images whose headers promise far more pixels than their files' data can hold, at the most their
// coding can give a byte, are refused before memory is taken for them: 65535 samples a pixel in 592
// bytes, an uncompressed strip of 100 bytes for 480 MB, a PNG of 16-bit RGBA pages in a few bytes.
TEST_F(PagelotRun, HeadersThatPromiseMoreThanTheirDataAreRefusedBeforeMemoryIsTaken) {
    std::string tiny = HandMadeTiff(1200, 1000, 8, 65535, COMPRESSION_ADOBE_DEFLATE, Deflated(std::string(4000, '\0')));
    // The zeros are added behind the directory, where no tag points. The strip's declared size
    // does not change; the file is just brought to a fixed length.
    tiny.resize(592, '\0');
    // What the headers promise: 1200 * 1000 * 65535 bytes, about 79 GB, for the first; 480 MB for
    // the second; and 16368 * 30000 pixels of 8 bytes, about 3.9 GB, for the third. Each is well
    // above the limit of about 200 MB that the runs get.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"samples.tif", tiny},
        {"uncompressed.tif", HandMadeTiff(16000, 30000, 8, 1, COMPRESSION_NONE, std::string(100, '\x7F'))},
        {"rgba16.png", HandMadePng(16368, 30000, 16, 6, Deflated(std::string(1000, '\0')))},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::ofstream(Path(name), std::ios::binary) << bytes;
        Result run = Pagelot({"pack", Path("out.pgl"), Path(name)}, MemoryLimit(200000));
        EXPECT_EQ(run.status, 1) << run.err;
        // A run that tried to take the memory first would fail under the limit as well, so the
        // status alone proves little. The wording shows that the size was compared with the data.
        EXPECT_NE(run.err.find("can hold"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(Path("out.pgl")));
    }
}

// A gray page becomes black and white row by row as it is read: a 4-bit page of 8000 x 16000 pixels
// (a 64 MB image, in about 100 KB of file) is packed in a fraction of what its gray or RGBA pixels
// would take, into the page that its shades give.
TEST_F(PagelotRun, GrayPagesAreMadeBlackAndWhiteAsTheyAreRead) {
    constexpr int kWidth = 8000;
    constexpr int kHeight = 16000;
    // Shades 0 to 15 in bands: a sample below half of full scale (7 and less) is black.
    auto shade = [](int x, int y) { return static_cast<unsigned>((x / 40 + y / 50) % 16); };
    Bitmap expected(kWidth, kHeight);
    {
        TIFF* tif = TIFFOpen(Path("gray4.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        BasicTags(tif, kWidth, kHeight, 4, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 64u);
        // Two pixels share a byte at 4 bits, so the width has to stay even; the loop below steps
        // by two.
        std::vector<std::uint8_t> row(kWidth / 2);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; x += 2) {
                // The left pixel of a pair goes into the high half of the byte.
                row[static_cast<std::size_t>(x / 2)] = static_cast<std::uint8_t>(shade(x, y) << 4 | shade(x + 1, y));
                expected.Set(x, y, shade(x, y) <= 7);
                expected.Set(x + 1, y, shade(x + 1, y) <= 7);
            }
            ASSERT_GE(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 0);
        }
        TIFFClose(tif);
    }
    // As RGBA the page would take 512 MB, far above this limit, while at one bit a pixel it takes
    // 16 MB.
    Result run = Pagelot({"pack", Path("out.pgl"), Path("gray4.tif")}, MemoryLimit(150000));
    ASSERT_EQ(run.status, 0) << run.err;
    // A plain comparison inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both
    // streams.
    EXPECT_TRUE(tools_test::PageStream(Path("out.pgl"), 0) == kdxwrite::EncodeRowRecords(expected).bytes);
}

// An interlaced PNG, which libpng hands out only whole, is held as its file codes it, not expanded: a
// 1-bit palette page of 8000 x 16000 pixels (16 MB coded, 384 MB in RGB) is packed in 200 MB, into
// the page its colours give.
TEST_F(PagelotRun, AnInterlacedPngIsHeldAsItIsCoded) {
    constexpr int kWidth = 8000;
    constexpr int kHeight = 16000;
    // Cells of 24 x 32 dots, with one in three dark along the diagonals.
    auto dark = [](int x, int y) { return (x / 24 + y / 32) % 3 == 0; };
    Bitmap expected(kWidth, kHeight);
    // One bit a pixel makes 1000 bytes a row and 16 MB in all. The width is a multiple of 8, so
    // rows need no padding.
    std::vector<png_byte> image(static_cast<std::size_t>(kWidth / 8) * kHeight, 0);
    // png_write_image takes a table of row pointers because it goes over the whole image once for
    // each interlace pass. The pointers refer into `image`, which must not be resized after they
    // are set.
    std::vector<png_bytep> rows(kHeight);
    for (int y = 0; y < kHeight; ++y) {
        rows[static_cast<std::size_t>(y)] = image.data() + static_cast<std::size_t>(y) * (kWidth / 8);
        for (int x = 0; x < kWidth; ++x) {
            if (dark(x, y)) {
                expected.Set(x, y, true);
                // The leftmost pixel is the top bit. A set bit is palette index 1, the ink; the
                // bits left at zero are index 0, the paper.
                rows[static_cast<std::size_t>(y)][x / 8] |= static_cast<png_byte>(0x80 >> (x % 8));
            }
        }
    }
    FILE* file = std::fopen(Path("interlaced.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, file);
    png_set_IHDR(png, info, kWidth, kHeight, 1, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_ADAM7,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The ink's luminance is about 0.13 and the paper's 0.96, so the page does not hang on
    // rounding near the threshold.
    png_color palette[2] = {{250, 245, 230}, {20, 30, 90}};  // paper, then dark blue ink
    png_set_PLTE(png, info, palette, 2);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    Result run = Pagelot({"pack", Path("out.pgl"), Path("interlaced.png")}, MemoryLimit(200000));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(tools_test::PageStream(Path("out.pgl"), 0) == kdxwrite::EncodeRowRecords(expected).bytes);
}

// The pages of a multi-page TIFF are written as they are read: 20 Group 4 pages of 6000 x 6000 pixels
// (90 MB of pages in a file of a few hundred KB) are packed in the memory of about one page, and every
// page comes out as it was.
TEST_F(PagelotRun, ThePagesOfAFileAreWrittenAsTheyAreRead) {
    // The bars below are 250 rows high, so a side of 6000 has room for 24 of them, enough for the
    // 20 pages. More pages than that would go without a bar.
    constexpr int kSide = 6000;
    constexpr int kPages = 20;
    // A page is made from its number whenever it is needed, here for the file and again for the
    // comparison, so the test does not hold 20 pages at once. Two marks tell the pages apart: the
    // full-width bar that moves down and the upright line at column 17 * number.
    auto page = [](int number) {
        Bitmap image(kSide, kSide);
        for (int y = 0; y < kSide; ++y) {
            const bool bar = y / 250 == number;
            for (int x = 0; x < kSide; ++x) {
                image.Set(x, y, bar || (y % 97 == 0 && x % 300 < 150) || x == 17 * number);
            }
        }
        return image;
    };
    {
        TIFF* tif = TIFFOpen(Path("fax.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        for (int i = 0; i < kPages; ++i) {
            WriteBilevelTiffImage(tif, page(i));
        }
        TIFFClose(tif);
    }
    // At one bit a pixel a page is 4.5 MB and the twenty are 90 MB, so a run that kept them all
    // could not stay within about 60 MB.
    Result run = Pagelot({"pack", Path("out.pgl"), Path("fax.tif")}, MemoryLimit(60000));
    ASSERT_EQ(run.status, 0) << run.err;
    for (int i = 0; i < kPages; ++i) {
        EXPECT_TRUE(tools_test::PageStream(Path("out.pgl"), i) == kdxwrite::EncodeRowRecords(page(i)).bytes)
            << "page " << i + 1;
    }
}

// --- JPEG --------------------------------------------------------------------------------------------

// A scan of text and a shaded area: black strokes on a tinted page, and a gradient from black to white.
void WriteScan(const std::string& path, bool colour, int width, int height) {
    // Writes a raw netpbm file, P6 for colour and P5 for gray, of the same picture. The width must
    // be at least 2, since the gradient divides by half of it.
    std::ofstream out(path, std::ios::binary);
    out << (colour ? "P6\n" : "P5\n") << width << " " << height << "\n255\n";
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The strokes are slanted cells of 6 x 9 dots, one in five, kept to the left half.
            // Rows 24 to 39 of each 40 stay blank, like the space between lines of text.
            const bool stroke = (x / 6 + y / 9) % 5 == 0 && y % 40 < 24 && x < width / 2;
            // The gradient starts at 0 in the middle and ends just short of white: at a width of
            // 240 the last column is 255 * 119 / 120 = 252. It crosses any threshold, so small
            // errors in decoding show there.
            const int shade = x >= width / 2 ? 255 * (x - width / 2) / (width / 2) : 0;
            const int r = stroke ? 20 : x >= width / 2 ? shade : 235;
            const int g = stroke ? 25 : x >= width / 2 ? shade : 225;
            const int b = stroke ? 60 : x >= width / 2 ? shade : 190;
            if (colour) {
                out.put(static_cast<char>(r)).put(static_cast<char>(g)).put(static_cast<char>(b));
            } else {
                // Gray uses the weights of the luminance in whole numbers. The paper (235, 225,
                // 190) becomes 224.
                out.put(static_cast<char>((299 * r + 587 * g + 114 * b) / 1000));
            }
        }
    }
}

// Runs a command line of the system's tools; true when it ended with 0.
bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// JPEG scans written by libjpeg's cjpeg (baseline and progressive) and by ImageMagick, gray and colour,
// at several qualities:
// each is packed into exactly the document that its pixels, as libjpeg's djpeg decodes them into a
// PGM or PPM, give, with the threshold, another threshold and the dither alike.
TEST_F(PagelotRun, JpegScansGiveThePagesOfTheirPixels) {
    for (const bool colour : {false, true}) {
        const std::string picture = Path(colour ? "scan.ppm" : "scan.pgm");
        WriteScan(picture, colour, 240, 160);
        for (const int quality : {30, 75, 95}) {
            const std::string q = std::to_string(quality);
            // The three commands write the same scan.jpg in turn, so a file has to be packed and
            // compared before the next writer runs. That is why the checks are inside the loop.
            const std::vector<std::pair<std::string, std::string>> writers = {
                {"cjpeg", "cjpeg -quality " + q + (colour ? "" : " -grayscale") + " " + tools_test::Quote(picture) +
                              " > " + tools_test::Quote(Path("scan.jpg"))},
                {"cjpeg progressive", "cjpeg -progressive -quality " + q + " " + tools_test::Quote(picture) + " > " +
                                          tools_test::Quote(Path("scan.jpg"))},
                {"ImageMagick", "/usr/bin/convert " + tools_test::Quote(picture) + " -quality " + q + " " +
                                    tools_test::Quote(Path("scan.jpg"))},
            };
            for (const auto& [writer, command] : writers) {
                SCOPED_TRACE(writer + (colour ? " colour" : " gray") + " at quality " + q);
                ASSERT_TRUE(Shell(command));
                const std::string decoded = Path(colour ? "decoded.ppm" : "decoded.pgm");
                ASSERT_TRUE(Shell("djpeg " + tools_test::Quote(Path("scan.jpg")) + " > " + tools_test::Quote(decoded)));
                // Every threshold and the dither at one quality; the default threshold at every one.
                const std::vector<std::vector<std::string>> allTones = {{}, {"--threshold", "30"}, {"--dither"}};
                // The full list is used at quality 75 and a list with one empty entry at the
                // others. The empty entry means a run without tone options, that is, the default
                // threshold.
                for (const std::vector<std::string>& tones :
                     quality == 75 ? allTones : std::vector<std::vector<std::string>>{{}}) {
                    std::vector<std::string> args = {"pack"};
                    args.insert(args.end(), tones.begin(), tones.end());
                    std::vector<std::string> fromJpeg = args;
                    fromJpeg.insert(fromJpeg.end(), {Path("jpeg.pgl"), Path("scan.jpg")});
                    std::vector<std::string> fromPixels = args;
                    fromPixels.insert(fromPixels.end(), {Path("pixels.pgl"), decoded});
                    Result run = Pagelot(fromJpeg);
                    ASSERT_EQ(run.status, 0) << run.err;
                    ASSERT_EQ(Pagelot(fromPixels).status, 0);
                    // Whole documents are compared, not just pages, so the resolution taken from
                    // the JPEG must also match the default that the netpbm file gets.
                    EXPECT_TRUE(tools_test::ReadText(Path("jpeg.pgl")) == tools_test::ReadText(Path("pixels.pgl")))
                        << (tones.empty() ? "threshold 50" : tones[0]);
                }
            }
        }
    }
    // A CMYK JPEG, as ImageMagick writes one for print (Adobe's inverted inks), gives the page of the
    // same picture in RGB, but for the few pixels whose shade its conversion moves across the threshold.
    WriteScan(Path("scan.ppm"), true, 360, 240);
    // Index 0 is the page from the RGB file and index 1 the one from the CMYK file. Both go
    // through JPEG at the same quality, so what remains is the difference the ink conversion
    // makes.
    Bitmap pages[2];
    for (const bool cmyk : {false, true}) {
        ASSERT_TRUE(Shell("/usr/bin/convert " + tools_test::Quote(Path("scan.ppm")) + (cmyk ? " -colorspace CMYK" : "") +
                          " -quality 95 " + tools_test::Quote(Path("print.jpg"))));
        ASSERT_EQ(Pagelot({"pack", Path("print.pgl"), Path("print.jpg")}).status, 0);
        ASSERT_EQ(Pagelot({"render", Path("print.pgl"), "--factor", "1", "--out", Path("print.pbm")}).status, 0);
        pages[cmyk ? 1 : 0] = tools_test::ReadPbm(Path("print.pbm"));
    }
    // Checked before the dots are compared, because the loop below reads both pages with the size
    // of the first.
    ASSERT_EQ(pages[0].bits.size(), pages[1].bits.size());
    int differ = 0;
    for (int y = 0; y < pages[0].height; ++y) {
        for (int x = 0; x < pages[0].width; ++x) {
            differ += pages[0].Get(x, y) != pages[1].Get(x, y) ? 1 : 0;
        }
    }
    // The limit is half a percent: 360 * 240 / 200 = 432 dots.
    EXPECT_LT(differ, pages[0].width * pages[0].height / 200) << "pixels that differ";

    // A JPEG that is cut short is damaged: refused, nothing written.
    std::string bytes = tools_test::ReadText(Path("scan.jpg"));
    // The source is the last JPEG the loops above wrote, the colour scan at quality 95. Half of it
    // still has an intact header, so the damage is met while the pixels are read.
    std::ofstream(Path("cut.jpg"), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    Result run = Pagelot({"pack", Path("cut.pgl"), Path("cut.jpg")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the JPEG data cannot be read"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("cut.pgl")));
}

// An Exif block (APP1) for a JPEG: IFD0 with Orientation, XResolution, YResolution and ResolutionUnit,
// little-endian.
std::string ExifBlock(int orientation, int dpiX, int dpiY, int unit) {
    // The lengths are passed along with the literals because these contain zero bytes, which would
    // otherwise end the strings early. The second part is the offset of the directory, 8.
    std::string tiff = std::string("II*\0", 4) + std::string("\x08\0\0\0", 4);
    auto put16 = [&](unsigned v) {
        tiff += static_cast<char>(v & 0xFF);
        tiff += static_cast<char>(v >> 8);
    };
    auto put32 = [&](unsigned v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    // The place behind the directory: 8 bytes of header, 2 for the count, four entries of 12 and 4
    // for the next offset make 62. It is counted from the start of the TIFF header and not from
    // the Exif mark in front of it. The second rational follows at 70.
    const unsigned rationals = 8 + 2 + 4 * 12 + 4;
    put16(4);
    // Orientation and unit are 16-bit values and fit into their entries. A resolution is a
    // fraction of 8 bytes, which does not fit, so its entry holds an offset instead.
    put16(0x0112), put16(3), put32(1), put16(static_cast<unsigned>(orientation)), put16(0);
    put16(0x011A), put16(5), put32(1), put32(rationals);
    put16(0x011B), put16(5), put32(1), put32(rationals + 8);
    put16(0x0128), put16(3), put32(1), put16(static_cast<unsigned>(unit)), put16(0);
    put32(0);
    put32(static_cast<unsigned>(dpiX)), put32(1), put32(static_cast<unsigned>(dpiY)), put32(1);
    const std::string data = std::string("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two bytes but not the marker: 6 + 62 + 16 = 84 bytes
    // of data give 86. It is written high byte first, although the Exif data itself is
    // little-endian.
    const std::size_t length = data.size() + 2;
    return std::string("\xFF\xE1", 2) + static_cast<char>(length >> 8) + static_cast<char>(length & 0xFF) + data;
}

// The resolution of a JPEG comes from its JFIF density when that has a unit, else from its Exif
// block; its Exif Orientation is applied (and a picture turned a quarter exchanges its resolutions).
TEST_F(PagelotRun, JpegScansTakeTheirResolutionAndOrientation) {
    WriteScan(Path("scan.pgm"), false, 120, 80);
    ASSERT_TRUE(Shell("/usr/bin/convert " + tools_test::Quote(Path("scan.pgm")) +
                      " -density 300 -units PixelsPerInch " + tools_test::Quote(Path("inch.jpg"))));
    ASSERT_TRUE(Shell("/usr/bin/convert " + tools_test::Quote(Path("scan.pgm")) +
                      " -density 40 -units PixelsPerCentimeter " + tools_test::Quote(Path("cm.jpg"))));
    ASSERT_TRUE(Shell("cjpeg " + tools_test::Quote(Path("scan.pgm")) + " > " + tools_test::Quote(Path("plain.jpg"))));
    // cjpeg writes a JFIF block of proportions only (1:1, no unit): an Exif block after it decides.
    const std::string plain = tools_test::ReadText(Path("plain.jpg"));
    // Finds the end of the first segment: two bytes of file start, two of marker, then the length.
    // A JFIF block of the usual 16 bytes ends at 4 + 16 = 20. The casts keep a byte of 0x80 or
    // more from turning negative.
    const std::size_t afterJfif = 4 + (static_cast<std::uint8_t>(plain[4]) << 8 | static_cast<std::uint8_t>(plain[5]));
    // The values are chosen so that each step shows. 80 per centimetre is 203.2 per inch and so
    // 203; tag 6 turns 150 x 300 into 300 x 150.
    for (const auto& [name, orientation, x, y, unit] :
         {std::tuple{"exif.jpg", 1, 150, 150, 2}, std::tuple{"turned.jpg", 6, 150, 300, 2},
          std::tuple{"exifcm.jpg", 8, 80, 80, 3}}) {
        std::ofstream(Path(name), std::ios::binary)
            << plain.substr(0, afterJfif) + ExifBlock(orientation, x, y, unit) + plain.substr(afterJfif);
    }
    ASSERT_TRUE(Shell("djpeg " + tools_test::Quote(Path("plain.jpg")) + " > " + tools_test::Quote(Path("plain.pgm"))));
    const std::string stored = tools_test::ReadText(Path("plain.pgm"));
    // The pixels are the last 120 * 80 bytes of a raw PGM, so counting from the end avoids reading
    // its header.
    const std::string pixels = stored.substr(stored.size() - 120 * 80);
    // The decoded picture as seen for an orientation (6: its first row is the right side, 8: the
    // left side), as a PGM.
    auto turned = [&](const std::string& file, int orientation) {
        std::ofstream out(Path(file), std::ios::binary);
        out << "P5\n80 120\n255\n";
        for (int vy = 0; vy < 120; ++vy) {
            for (int vx = 0; vx < 80; ++vx) {
                // For tag 6 the top right corner of the view, vx 79 and vy 0, takes stored pixel
                // (0, 0); for tag 8 the bottom left corner, vx 0 and vy 119, does.
                const int x = orientation == 6 ? vy : 119 - vy;
                const int y = orientation == 6 ? 79 - vx : vx;
                out.put(pixels[static_cast<std::size_t>(y) * 120 + static_cast<std::size_t>(x)]);
            }
        }
    };
    turned("turned6.pgm", 6);
    turned("turned8.pgm", 8);
    struct Case {
        const char* jpeg;
        const char* dpi;     // as `info` gives it
        const char* from;    // as --verbose says it
        const char* same;    // the picture this packs like, with its --dpi ("": its own pixels)
        const char* sameDpi;
    };
    // 40 per centimetre is 101.6 per inch, reported as 102. The plain file has proportions without
    // a unit and so gets the default of 200.
    for (const Case& c : {Case{"inch.jpg", "300 x 300 dpi", "the JPEG's JFIF density (pixels per inch)", "", "300"},
                          Case{"cm.jpg", "102 x 102 dpi", "the JPEG's JFIF density (pixels per centimetre)", "", "102"},
                          Case{"plain.jpg", "200 x 200 dpi", "JFIF density (no unit", "plain.pgm", "200"},
                          Case{"exif.jpg", "150 x 150 dpi", "Exif XResolution and YResolution (pixels per inch)", "plain.pgm", "150"},
                          Case{"turned.jpg", "300 x 150 dpi", "Exif XResolution and YResolution (pixels per inch)", "turned6.pgm", "300x150"},
                          Case{"exifcm.jpg", "203 x 203 dpi", "(pixels per centimetre)", "turned8.pgm", "203"}}) {
        SCOPED_TRACE(c.jpeg);
        Result run = Pagelot({"pack", "--verbose", Path("out.pgl"), Path(c.jpeg)});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find(c.from), std::string::npos) << run.out;
        Result info = Pagelot({"info", Path("out.pgl")});
        EXPECT_NE(info.out.find(c.dpi), std::string::npos) << info.out;
        std::string same = c.same[0] != '\0' ? Path(c.same) : Path("own.pgm");
        if (c.same[0] == '\0') {
            // A file that has no prepared picture is compared with its own pixels, decoded by
            // djpeg.
            ASSERT_TRUE(Shell("djpeg " + tools_test::Quote(Path(c.jpeg)) + " > " + tools_test::Quote(same)));
        }
        // A PGM carries no resolution, so it is given here; otherwise the documents would differ
        // in that even with equal pixels.
        ASSERT_EQ(Pagelot({"pack", Path("same.pgl"), "--dpi", c.sameDpi, same}).status, 0);
        EXPECT_TRUE(tools_test::ReadText(Path("out.pgl")) == tools_test::ReadText(Path("same.pgl")));
    }
}

// --- messages ------------------------------------------------------------------------------------------

TEST_F(PagelotRun, AFailedRenderOrPrintSaysWhy) {
    tools_test::WritePbm(Path("page.pbm"), Noise(30, 20, 4));
    ASSERT_EQ(Pagelot({"pack", Path("one.pgl"), Path("page.pbm")}).status, 0);
    // The same image twice makes a document of two pages, which is needed to see both "1 page" and
    // "2 pages" in the messages.
    ASSERT_EQ(Pagelot({"pack", Path("two.pgl"), Path("page.pbm"), Path("page.pbm")}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The second case uses an existing file as if it were a folder. The page cases ask for the
    // number just behind the last page.
    std::vector<Case> cases{
        {{"render", Path("one.pgl"), "--out", Path("nodir/x.png")},
         "pagelot render: cannot write " + Path("nodir/x.png") + ": the folder " + Path("nodir") +
             " does not exist\n"},
        {{"render", Path("one.pgl"), "--out", Path("page.pbm/x.png")},
         "cannot write " + Path("page.pbm/x.png") + ": " + Path("page.pbm") + " is not a folder\n"},
        {{"render", Path("one.pgl"), "--page", "2", "--out", Path("x.png")}, "the document has 1 page\n"},
        {{"render", Path("two.pgl"), "--page", "3", "--out", Path("x.png")}, "the document has 2 pages\n"},
        {{"print", Path("one.pgl"), "--printer", "postscript", "--out", Path("nodir/x.ps")},
         "pagelot print: cannot write " + Path("nodir/x.ps") + ": the folder " + Path("nodir") +
             " does not exist\n"},
        {{"print", Path("one.pgl"), "--printer", "postscript", "--pages", "2", "--out", Path("x.ps")},
         "the document has 1 page\n"},
    };
    // Root may write to a folder whatever its permission bits say, so under that user the write
    // would succeed and the case would fail. It is added only for other users.
    if (geteuid() != 0) {
        fs::create_directory(Path("locked"));
        // Reading and entering stay allowed, so the missing write permission is what stops the
        // file.
        fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        cases.push_back(
            {{"render", Path("one.pgl"), "--out", Path("locked/x.png")},
             "cannot write " + Path("locked/x.png") + ": no permission to write in " + Path("locked")});
    }
    for (const Case& c : cases) {
        Result run = Pagelot(c.args);
        EXPECT_EQ(run.status, 1);
        // The message is looked for anywhere in stderr. Where a text ends in a newline, nothing
        // more may follow on that line, which also tells "1 page" from "1 pages".
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    // A page number out of range must be refused before the output file is created.
    EXPECT_FALSE(fs::exists(Path("x.png")));
    EXPECT_FALSE(fs::exists(Path("x.ps")));
}

}  // namespace
