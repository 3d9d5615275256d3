// Runs of the real `pagelot` program: usage and bad arguments, images in every accepted format, and
// no half-written document after a failure.
#include <gtest/gtest.h>

#include <png.h>
#include <qpdf/DLL.h>
#include <tiffio.h>
#include <unistd.h>
#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/tools/g4_reference.h"
#include "tests/tools/pagelot_run.h"
#include "tools/kdxwrite/t6encode.h"

namespace {

namespace fs = std::filesystem;
using kdxwrite::Bitmap;
using tools_test::Le32;
using tools_test::PagelotRun;
using tools_test::ReadText;
using tools_test::Result;

// A small page with text-like strokes and a width that is not a multiple of 8.
Bitmap TestPage() {
    // 203 pixels are 25 whole bytes and 3 bits, so each row ends in a partly used byte and
    // mistakes in padding bits can show. The loops stay inside the edges, which leaves a white
    // margin on all four sides.
    Bitmap image(203, 61);
    for (int y = 5; y < 55; ++y) {
        for (int x = 3; x < 200; ++x) {
            // The first test cuts the page into cells 7 pixels wide and 5 rows high and blackens
            // one diagonal in three: at x = 14, y = 5 the sum is 2 + 1 = 3, so black; at x = 3, y
            // = 5 it is 0 + 1 = 1, so white. The second test draws full lines at rows 17, 34 and
            // 51, across the cells.
            if ((x / 7 + y / 5) % 3 == 0 || (y % 17 == 0)) {
                image.Set(x, y, true);
            }
        }
    }
    return image;
}

// The ASCII form of PBM, in which a digit 1 is a black pixel. The `# plain` line puts a header
// comment in the way of the program's parser.
void WritePlainPbm(const std::string& path, const Bitmap& image) {
    std::ofstream out(path);
    out << "P1\n# plain\n" << image.width << " " << image.height << "\n";
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // The break after every 30th pixel keeps a line at 60 characters, below the 70 that
            // plain PBM allows. A row of 203 pixels therefore spans several lines, and the reader
            // has to count pixels, not lines.
            out << (image.Get(x, y) ? '1' : '0') << (x % 30 == 29 ? "\n" : " ");
        }
        out << "\n";
    }
}

// Writes the bitmap through libpng's simplified API, with the format flags choosing between
// palette indexes, gray, and colour with or without alpha. The ASSERT needs a void function and
// ends this helper alone; the calling test runs on after a failure here.
void WritePng(const std::string& path, const Bitmap& image, png_uint_32 format) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = format;
    const int channels = PNG_IMAGE_SAMPLE_CHANNELS(format);
    // A palette image takes one index byte per pixel, although the channel count of its format
    // speaks of the palette's entries. Otherwise each pixel takes one byte per channel: 203 x 61
    // in RGB makes 37149 bytes.
    std::vector<png_byte> pixels(static_cast<std::size_t>(image.width) * image.height *
                                 ((format & PNG_FORMAT_FLAG_COLORMAP) ? 1 : channels));
    // Dark gray and light gray, so that thresholding decides, not the exact values.
    png_byte colormap[6] = {230, 230, 220, 40, 30, 50};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            bool black = image.Get(x, y);
            std::size_t i = static_cast<std::size_t>(y) * image.width + x;
            if (format & PNG_FORMAT_FLAG_COLORMAP) {
                // The index picks a triple from `colormap`: 0 is the light one (230, 230, 220), 1
                // the dark one (40, 30, 50).
                pixels[i] = black ? 1 : 0;
            } else {
                for (int c = 0; c < channels; ++c) {
                    // This also fills the alpha byte when there is one; the branch below then
                    // overwrites the whole pixel.
                    pixels[i * channels + c] = black ? 35 : 225;
                }
                if (format & PNG_FORMAT_FLAG_ALPHA) {
                    // White pixels fully transparent over black: transparency reads as white.
                    for (int c = 0; c + 1 < channels; ++c) {
                        pixels[i * channels + c] = black ? 35 : 0;
                    }
                    // A black pixel ends as 35, 35, 35, 255 and a white one as 0, 0, 0, 0. A
                    // reader that dropped the alpha channel would take the whole page for black.
                    pixels[i * channels + channels - 1] = black ? 255 : 0;
                }
            }
        }
    }
    if (format & PNG_FORMAT_FLAG_COLORMAP) {
        // Must agree with the two RGB triples in `colormap`, since libpng reads that many entries
        // from the array.
        png.colormap_entries = 2;
    }
    // A row stride of 0 tells libpng that the rows lie one after the other without padding, which
    // is how `pixels` was filled.
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, pixels.data(), 0,
                                        (format & PNG_FORMAT_FLAG_COLORMAP) ? colormap : nullptr))
        << png.message;
}

// Writes one image as a strip TIFF. `bits` is 1 or 8: any value other than 1 takes the branch that
// stores one byte per pixel.
void WriteTiff(const std::string& path, const Bitmap& image, int bits, std::uint16_t compression,
               std::uint16_t photometric) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    // Small strips give even the small page several of them: 61 rows make three strips of 16 and
    // one of 13.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The scanline size follows from the fields above, so it is asked for after they are set: 203
    // pixels take 26 bytes at 1 bit and 203 bytes at 8 bits.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tif)));
    for (int y = 0; y < image.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < image.width; ++x) {
            bool black = image.Get(x, y);
            // The photometric tag says what a 1 means: black under MINISWHITE, white under
            // MINISBLACK. Both therefore describe the same picture with opposite sample values.
            bool one = photometric == PHOTOMETRIC_MINISWHITE ? black : !black;
            if (bits == 1) {
                if (one) {
                    // The leftmost pixel is the highest bit of its byte. Pixel 10 goes to byte 1
                    // with mask 0x80 >> 2 = 0x20.
                    row[static_cast<std::size_t>(x / 8)] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            } else {
                // Off-black and off-white, so an 8-bit page has to pass through the program's
                // threshold. Under MINISBLACK a black pixel is stored as 20 and a white one as
                // 210.
                row[static_cast<std::size_t>(x)] = one ? 210 : 20;
            }
        }
        ASSERT_GE(TIFFWriteScanline(tif, row.data(), static_cast<std::uint32_t>(y), 0), 0);
    }
    // Closing writes out the last strip and the directory; before that the file can't be read as a
    // TIFF.
    TIFFClose(tif);
}

// --- usage and bad arguments -------------------------------------------------------------------------

TEST_F(PagelotRun, HelpListsTheCommandsAndSucceeds) {
    Result run = Pagelot({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("pack"), std::string::npos);
    run = Pagelot({"pack", "--help"});
    EXPECT_EQ(run.status, 0);
    // The options are searched for as the help spells them, so the syntax shown for `--note` is
    // pinned down along with its name.
    for (const char* option :
         {"--dpi", "--rotate", "--note TYPE:X,Y,W,H[:IMAGE]", "--big-endian", "--no-structure-flag",
          "--free-block", "--discarded-block", "--reserved-block", "--note-text"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

// The help of `view` tells the keys of the viewer's window, the window's own among them.
TEST_F(PagelotRun, ViewHelpListsTheKeysOfTheWindow) {
    const Result run = Pagelot({"view", "--help"});
    EXPECT_EQ(run.status, 0);
    for (const char* key : {"F11", "Alt+Enter", "mouse wheel", "Home, End", "Ctrl+PgUp", "grey + and -",
                            "Alt+X"}) {
        EXPECT_NE(run.out.find(key), std::string::npos) << key;
    }
}

// The version and the libraries this pagelot was built with, under either option, and the same
// libraries at run time (the versions of the headers and of the libraries loaded).
TEST_F(PagelotRun, VersionNamesTheLibraries) {
    for (const char* option : {"--version", "-V"}) {
        SCOPED_TRACE(option);
        Result run = Pagelot({option});
        EXPECT_EQ(run.status, 0) << run.err;
        // `rfind` with position 0 can match at the very start alone, so this asks whether the
        // output begins with the version line.
        EXPECT_EQ(run.out.rfind("pagelot " PAGELOT_VERSION "\n", 0), 0u) << run.out;
        const std::string tiff = TIFFGetVersion();
        // `TIFFGetVersion` returns a sentence, not a bare number. Skipping the 8 characters of
        // "Version " and taking 5 leaves a number of the form d.d.d.
        const std::string tiffVersion = tiff.substr(tiff.find("Version ") + 8, 5);
        // libpng and qpdf are named by the headers this test was compiled with, libtiff by the
        // library the test has loaded. The test thus has to be built against the same libraries as
        // the program. For libjpeg-turbo just the major version is compared.
        for (const std::string& library : {std::string("libpng " PNG_LIBPNG_VER_STRING), "libtiff " + tiffVersion,
                                           std::string("qpdf ") + QPDF_VERSION, std::string("libjpeg-turbo 2.")}) {
            EXPECT_NE(run.out.find(library), std::string::npos) << library << " in\n" << run.out;
        }
    }
    EXPECT_NE(Pagelot({"--help"}).out.find("--version"), std::string::npos);
}

// One faulty command line and the complaint it must cause. Besides "@", the argument "OUT" stands
// for an output path in the test's folder.
struct BadCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for a readable page image
    const char* message;            // part of what stderr must say
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of `BadCase`.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class BadArguments : public PagelotRun, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadArguments, ExitOneWithAMessageAndWriteNothing) {
    tools_test::WritePbm(Path("page.pbm"), TestPage());
    std::vector<std::string> args;
    for (const std::string& a : GetParam().args) {
        // Placeholders are replaced when they are the whole argument. The "@" at the end of
        // "3:1,2,30,40:@" stays as it is, which does no harm there because the case expects the
        // complaint about type 3.
        args.push_back(a == "@" ? Path("page.pbm") : a == "OUT" ? Path("out.pgl") : a);
    }
    Result run = Pagelot(args);
    // Status 1 stands for a command that could not be carried out; status 2 is what the tests
    // below expect for a document that is not sound.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // The page image is the one file this test created, so anything else in the folder would come
    // from the refused run.
    EXPECT_EQ(Leftovers({"page.pbm"}), std::vector<std::string>{});
}

// The rules on order show in these cases: page options stand after the output name and before the
// image they apply to, so a `--rotate` behind the last image belongs to no page, and `--note-text`
// needs a `--note` ahead of it. The lambda at the end makes the test names, so each `name` must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArguments,
    ::testing::Values(
        BadCase{"NoCommand", {}, "Usage: pagelot"}, BadCase{"UnknownCommand", {"unpack"}, "unknown command"},
        BadCase{"NoOutput", {"pack"}, "no output file"}, BadCase{"NoPage", {"pack", "OUT"}, "no page image"},
        BadCase{"UnknownOption", {"pack", "--colour", "OUT", "@"}, "unknown option '--colour'"},
        BadCase{"DpiZero", {"pack", "OUT", "--dpi", "0", "@"}, "--dpi needs"},
        BadCase{"DpiHalf", {"pack", "OUT", "--dpi", "200x", "@"}, "--dpi needs"},
        BadCase{"DpiWord", {"pack", "OUT", "--dpi", "fine", "@"}, "--dpi needs"},
        BadCase{"DpiMissing", {"pack", "OUT", "@", "--dpi"}, "--dpi needs"},
        BadCase{"NoteNoRect", {"pack", "OUT", "--note", "1", "@"}, "expected TYPE:X,Y,W,H"},
        BadCase{"NoteThreeNumbers", {"pack", "OUT", "--note", "1:1,2,3", "@"}, "X,Y,W,H"},
        BadCase{"NoteOutOfRange", {"pack", "OUT", "--note", "1:1,40000,3,4", "@"}, "X,Y,W,H"},
        BadCase{"NoteType3Image", {"pack", "OUT", "--note", "3:1,2,30,40:@", "@"}, "type 3"},
        BadCase{"NoteEmptyImage", {"pack", "OUT", "--note", "1:1,2,30,40:", "@"}, "image name"},
        BadCase{"NoteTextWithoutNote", {"pack", "OUT", "--note-text", "hello", "@"}, "after the --note"},
        BadCase{
            "NoteTextEmpty", {"pack", "OUT", "--note", "3:0,0,5,5", "--note-text", "", "@"}, "1 to 65535"},
        BadCase{"TwoReservedBlocks",
                {"pack", "OUT", "--reserved-block", "0", "@", "--reserved-block", "32", "@"},
                "at most one reserved"},
        BadCase{"OptionAfterLastPage", {"pack", "OUT", "@", "--rotate"}, "belong to no page"},
        BadCase{"PageOptionBeforeOutput", {"pack", "--rotate", "OUT", "@"}, "after OUT.pgl"},
        BadCase{"NegativeFreeBlock", {"pack", "OUT", "--free-block", "-5", "@"}, "--free-block needs"},
        BadCase{"MissingImage", {"pack", "OUT", "nowhere.png"}, "nowhere.png: cannot open"},
        BadCase{"MissingNoteImage", {"pack", "OUT", "--note", "2:0,0,20,20:nowhere.pbm", "@"}, "nowhere.pbm"},
        BadCase{"OutputFolderMissing",
                {"pack", "no/such/folder/out.pgl", "@"},
                "cannot write no/such/folder/out.pgl: the folder no/such/folder does not exist"}),
    [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

// Each file fails at a different depth: the kind of file, the header, the pixel data, or the
// reading itself. In every case the error must carry the file's name.
TEST_F(PagelotRun, ImagesThatAreNotImagesAreRefused) {
    std::ofstream(Path("text.png")) << "not really a picture\n";
    // A raw page of 100 x 100 needs 13 bytes a row, 1300 in all; two are there.
    std::ofstream(Path("short.pbm")) << "P4\n100 100\n\x01\x02";
    // The header and the number of digits are right, but a 2 is no pixel value in a plain PBM.
    std::ofstream(Path("plain.pbm")) << "P1\n3 2\n0 1 0\n1 2 1\n";
    std::ofstream(Path("magic.pbm")) << "P1";  // a file of its magic bytes alone
    std::ofstream(Path("magic.jpg")) << "\xFF\xD8\xFF";
    // A name with an image's extension that is a folder. On Linux a folder can be opened for
    // reading, and the error comes with the first read.
    fs::create_directory(Path("folder.pbm"));
    // A real PNG and a real TIFF cut off halfway: the libraries' own complaint ends the run.
    WritePng(Path("cut.png"), TestPage(), PNG_FORMAT_GRAY);
    fs::resize_file(Path("cut.png"), fs::file_size(Path("cut.png")) / 2);
    WriteTiff(Path("cut.tif"), TestPage(), 8, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK);
    // libtiff puts the directory behind the strips, so half the file has lost it, and the offset
    // in the header points past the end.
    fs::resize_file(Path("cut.tif"), fs::file_size(Path("cut.tif")) / 2);
    for (const char* name :
         {"text.png", "short.pbm", "plain.pbm", "magic.pbm", "magic.jpg", "folder.pbm", "cut.png", "cut.tif"}) {
        Result run = Pagelot({"pack", Path("out.pgl"), Path(name)});
        EXPECT_EQ(run.status, 1) << name;
        EXPECT_NE(run.err.find(name), std::string::npos) << run.err;
        // All the runs share one output name. This holds after each of them, so a file found here
        // comes from the run just made.
        EXPECT_FALSE(fs::exists(Path("out.pgl"))) << name;
    }
    EXPECT_EQ(Leftovers({"text.png", "short.pbm", "plain.pbm", "magic.pbm", "magic.jpg", "folder.pbm", "cut.png",
                         "cut.tif"}),
              std::vector<std::string>{});
}

// A TIFF whose compressed data is damaged in the middle. libtiff complains about it but hands out rows
// all the same; the pack must fail, naming the file, and leave the document that was there.
struct DamageCase {
    const char* name;
    int bits;
    std::uint16_t compression;
    std::uint16_t photometric;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedTiff : public PagelotRun, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedTiff, IsRefusedAndChangesNothing) {
    const DamageCase& c = GetParam();
    // Noise hardly compresses, so the file has strip data enough for the damage to land in. The
    // generator's sequence is fixed by the C++ standard, and with seed 7 the same picture comes
    // out each time.
    Bitmap noise(800, 600);
    std::mt19937 random(7);
    for (int y = 0; y < noise.height; ++y) {
        for (int x = 0; x < noise.width; ++x) {
            noise.Set(x, y, (random() & 1) != 0);
        }
    }
    const std::string tif = Path(std::string(c.name) + ".tif");
    WriteTiff(tif, noise, c.bits, c.compression, c.photometric);
    // Shows that the file is accepted before it is damaged, so the refusal further down can be put
    // down to the damage alone.
    ASSERT_EQ(Pagelot({"pack", Path("out.pgl"), tif}).status, 0) << "the undamaged file packs";
    // The strips come first in the file, the directory last: zero 400 bytes of the strips' data.
    std::string bytes = ReadText(tif);
    // Keeps the damage within the strips. The zeros start at two fifths of the file, and with more
    // than 2000 bytes 400 are less than a fifth, so they end before three fifths: in a file of
    // 2001 bytes they cover 800 to 1199.
    ASSERT_GT(bytes.size(), 2000u);
    // As many bytes go in as come out, so the strip offsets in the directory still hold.
    bytes.replace(bytes.size() * 2 / 5, 400, std::string(400, '\0'));
    std::ofstream(tif, std::ios::binary | std::ios::trunc) << bytes;
    tools_test::WritePbm(Path("page.pbm"), TestPage());
    // Replaces the document made from the noise with one of another page. If the damaged file were
    // packed after all, the comparison with `before` would show it.
    ASSERT_EQ(Pagelot({"pack", Path("out.pgl"), Path("page.pbm")}).status, 0);
    const std::string before = ReadText(Path("out.pgl"));

    Result run = Pagelot({"pack", Path("out.pgl"), tif});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(tif + ": "), std::string::npos) << run.err;
    EXPECT_EQ(ReadText(Path("out.pgl")), before);
    EXPECT_EQ(Leftovers({"page.pbm", "out.pgl", std::string(c.name) + ".tif"}), std::vector<std::string>{});
}

// Two decoders and both sample depths: bilevel fax data and 8-bit data that is thresholded after
// decoding.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedTiff,
    ::testing::Values(DamageCase{"Group4", 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE},
                      DamageCase{"Lzw8Bit", 8, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK}),
    [](const ::testing::TestParamInfo<DamageCase>& p) { return std::string(p.param.name); });

// The widest page is the widest the viewer's reader can decode (2046 row bytes); one pixel more, and
// the pack is refused rather than making a document that no reader shows.
struct WidthCase {
    const char* name;
    int width;
    // Chooses which half of the test applies: a refusal with no file left, or a document that the
    // reader also renders.
    bool packs;
};

void PrintTo(const WidthCase& c, std::ostream* os) {
    *os << c.name;
}

class PageWidth : public PagelotRun, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(PageWidth, OnlyWhatTheReaderCanShowIsPacked) {
    const WidthCase& c = GetParam();
    Bitmap page(c.width, 16);
    for (int y = 0; y < page.height; ++y) {
        // Odd rows start one pixel further right than even ones, so no row equals the one above it
        // and each carries marks over the full width.
        for (int x = y % 2; x < page.width; x += 5) {
            page.Set(x, y, true);
        }
    }
    tools_test::WritePbm(Path("wide.pbm"), page);
    Result run = Pagelot({"pack", Path("out.pgl"), "--dpi", "100", Path("wide.pbm")});
    // The message has to name the limit itself, so that the user learns what width would do.
    if (!c.packs) {
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("1 to 16368 pixels wide"), std::string::npos) << run.err;
        EXPECT_EQ(Leftovers({"wide.pbm"}), std::vector<std::string>{});
        return;
    }
    ASSERT_EQ(run.status, 0) << run.err;
    // The viewer's reader decodes and draws it.
    run = Pagelot({"render", Path("out.pgl"), "--factor", "8", "--out", Path("out.png")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// 16368 pixels are exactly 2046 bytes. One pixel more needs a byte 2047, and 16384 pixels need
// 2048.
INSTANTIATE_TEST_SUITE_P(Cases, PageWidth,
                         ::testing::Values(WidthCase{"Widest", 16368, true},
                                           WidthCase{"OnePixelMore", 16369, false},
                                           WidthCase{"SixteenK", 16384, false}),
                         [](const ::testing::TestParamInfo<WidthCase>& p) {
                             return std::string(p.param.name);
                         });

TEST_F(PagelotRun, AFailureLeavesAnExistingDocumentAsItWas) {
    tools_test::WritePbm(Path("page.pbm"), TestPage());
    ASSERT_EQ(Pagelot({"pack", Path("out.pgl"), Path("page.pbm")}).status, 0);
    std::string before = ReadText(Path("out.pgl"));
    // The second page is unreadable: nothing may be written over the first document.
    Result run = Pagelot({"pack", Path("out.pgl"), Path("page.pbm"), Path("missing.pbm")});
    EXPECT_EQ(run.status, 1);
    // Comparing the bytes, and not just that the file exists, would also catch a document that was
    // opened and rewritten before the second page failed.
    EXPECT_EQ(ReadText(Path("out.pgl")), before);
    EXPECT_EQ(Leftovers({"page.pbm", "out.pgl"}), std::vector<std::string>{});
}

TEST_F(PagelotRun, AnOutputThatIsAnImageOrNoDocumentIsNotReplaced) {
    tools_test::WritePbm(Path("scan1.pbm"), TestPage());
    tools_test::WritePbm(Path("scan2.pbm"), TestPage());
    const std::string scan = ReadText(Path("scan1.pbm"));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // The output name is in turn an existing file that is no document, the page to be packed, and
    // the image of a note. The first is judged by what the file holds, the other two by the name
    // turning up twice in the command.
    for (const Case& c : {
             Case{{"pack", Path("scan1.pbm"), Path("scan2.pbm")}, "is not a KDX document"},
             Case{{"pack", Path("scan1.pbm"), Path("scan1.pbm")}, "is also an image to pack"},
             Case{{"pack", Path("scan1.pbm"), "--note", "2:0,0,8,8:" + Path("scan1.pbm"), Path("scan2.pbm")},
                  "is also an image to pack"},
         }) {
        Result run = Pagelot(c.args);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(ReadText(Path("scan1.pbm")), scan) << "the scan is kept";
    }
    // A document is replaced as before.
    ASSERT_EQ(Pagelot({"pack", Path("out.pgl"), Path("scan1.pbm")}).status, 0);
    // The other side of the rule: an existing file that is a document may be overwritten, so the
    // checks above don't amount to refusing every existing name.
    EXPECT_EQ(Pagelot({"pack", Path("out.pgl"), Path("scan2.pbm")}).status, 0);
    EXPECT_EQ(Leftovers({"scan1.pbm", "scan2.pbm", "out.pgl"}), std::vector<std::string>{});
}

TEST_F(PagelotRun, AWriteThatFailsHalfwayLeavesNoFile) {
    // A file size limit of 1 KiB makes the write of a larger document fail part of the way through
    // (SIGXFSZ ignored, so that write() reports EFBIG), as a full disk would.
    Bitmap noisy(800, 400);
    for (int y = 0; y < noisy.height; ++y) {
        // The start moves by one pixel from row to row (0, 1, 2, 0, ...), with every third pixel
        // black. The document has to come out larger than the limit, or the write would succeed
        // and the test would prove nothing.
        for (int x = (y * 7) % 3; x < noisy.width; x += 3) {
            noisy.Set(x, y, true);
        }
    }
    tools_test::WritePbm(Path("page.pbm"), noisy);
    // The last argument is shell text placed before the command. An ignored signal and a file size
    // limit both survive `exec`, so the program inherits them; without the trap the signal would
    // kill it before it could report or tidy up. The page image is written earlier by the test
    // process, which the limit does not touch.
    Result run = Pagelot({"pack", Path("out.pgl"), Path("page.pbm")}, "trap '' XFSZ; ulimit -f 1; exec ");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot write " + Path("out.pgl") + ": the file is larger"), std::string::npos)
        << run.err;
    EXPECT_EQ(Leftovers({"page.pbm"}), std::vector<std::string>{});
}

// --- image formats -------------------------------------------------------------------------------------

TEST_F(PagelotRun, EveryFormatGivesTheSameDocument) {
    const Bitmap page = TestPage();
    tools_test::WritePbm(Path("p4.pbm"), page);
    WritePlainPbm(Path("p1.pbm"), page);
    WritePng(Path("gray.png"), page, PNG_FORMAT_GRAY);
    WritePng(Path("rgb.png"), page, PNG_FORMAT_RGB);
    WritePng(Path("rgba.png"), page, PNG_FORMAT_RGBA);
    WritePng(Path("palette.png"), page, PNG_FORMAT_RGB_COLORMAP);
    WriteTiff(Path("g4.tif"), page, 1, COMPRESSION_CCITTFAX4, PHOTOMETRIC_MINISWHITE);
    WriteTiff(Path("minisblack.tif"), page, 1, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK);
    WriteTiff(Path("gray.tif"), page, 8, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK);

    // The document made from the raw PBM is the yardstick. It is checked by itself first, and the
    // other formats are then compared with it.
    ASSERT_EQ(Pagelot({"pack", Path("p4.pgl"), Path("p4.pbm")}).status, 0);
    const std::string reference = ReadText(Path("p4.pgl"));
    // The page's stream is what the encoder makes of the image (checked against libtiff elsewhere).
    kdxwrite::RowStream expected = kdxwrite::EncodeRowRecords(page);
    EXPECT_EQ(tools_test::PageStream(Path("p4.pgl"), 0), expected.bytes);
    // Decoding the records must give the page back, so an encoder that is wrong in the same way on
    // both sides of the comparison above does not pass.
    EXPECT_TRUE(tools_test::DecodeRecords(expected, page.width, page.height) == page);
    for (const char* name : {"p1.pbm", "gray.png", "rgb.png", "rgba.png", "palette.png", "g4.tif",
                             "minisblack.tif", "gray.tif"}) {
        Result run = Pagelot({"pack", Path("out.pgl"), Path(name)});
        ASSERT_EQ(run.status, 0) << name << ": " << run.err;
        // Equality of the whole files also means that neither the name nor the format of the image
        // leaves a trace in the document. EXPECT_TRUE keeps a mismatch from printing two binary
        // files.
        EXPECT_TRUE(ReadText(Path("out.pgl")) == reference) << name << " gives another document";
    }
}

TEST_F(PagelotRun, AMultiImageTiffGivesAPageForEachImage) {
    // Three images of different widths in one Group 4 TIFF, then a PBM page.
    TIFF* tif = TIFFOpen(Path("multi.tif").c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // The widths differ, so each page can be told apart in the directory. 100 and 203 end within a
    // byte, 64 on a byte boundary.
    for (int width : {100, 203, 64}) {
        Bitmap image(width, 30);
        for (int x = 0; x < width; x += 3) {
            image.Set(x, 10, true);
        }
        // `TIFFWriteDirectory` begins an empty directory for the next image, so every field has to
        // be set again in each round.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 30u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 30u);
        for (int y = 0; y < 30; ++y) {
            // The bitmap's rows go to libtiff as they are stored, without the conversion that
            // `WriteTiff` makes. That relies on a set bit meaning black, as MINISWHITE says.
            ASSERT_GE(TIFFWriteScanline(tif, image.Row(y), static_cast<std::uint32_t>(y), 0), 0);
        }
        ASSERT_TRUE(TIFFWriteDirectory(tif));
    }
    TIFFClose(tif);
    tools_test::WritePbm(Path("page.pbm"), TestPage());
    // The options before the TIFF belong to that file, not to the PBM page behind it.
    // `--free-block` stands between the two images and has to land between their blocks.
    Result run = Pagelot({"pack", Path("out.pgl"), "--dpi", "300", "--rotate", "--note", "3:1,1,20,20",
                          Path("multi.tif"), "--free-block", "64", Path("page.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::ifstream in(Path("out.pgl"), std::ios::binary);
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fixed header offsets read below (36, 92 and 104) all lie within these bytes.
    ASSERT_GE(file.size(), 144u);
    // Three images from the TIFF and one PBM page.
    EXPECT_EQ(file[36], 4);
    const std::uint32_t directory = Le32(file, 104);
    const int widths[] = {100, 203, 64, 203};
    for (int i = 0; i < 4; ++i) {
        // The page entries are 22 bytes each and begin 44 bytes after the directory's offset. The
        // second page's entry is thus at directory + 66.
        const std::size_t entry = directory + 32 + 12 + 22 * static_cast<std::size_t>(i);
        EXPECT_EQ(file[entry + 2] | file[entry + 3] << 8, widths[i]) << "page " << i + 1;
        // The resolution given for the TIFF reaches all three of its pages, while the PBM page
        // falls back to 200. The bytes are little-endian: 300 is 0x2C followed by 0x01.
        EXPECT_EQ(file[entry + 6] | file[entry + 7] << 8, i < 3 ? 300 : 200) << "page " << i + 1;
        // The field at entry offset 14 is zero for a page without notes. The note given before the
        // TIFF goes to its first image and is not repeated on the others.
        EXPECT_EQ(Le32(file, entry + 14) != 0, i == 0) << "only the first image has the note";
    }
    // The free block comes after the blocks of the TIFF's three pages, before the last page.
    const std::uint32_t freeBlock = Le32(file, 92);
    // Offset 10 of an entry holds the position of the page's image. Entry 2 is the last image of
    // the TIFF and entry 3 the PBM page, so the free block must lie between these two positions.
    EXPECT_GT(freeBlock, Le32(file, directory + 32 + 12 + 22 * 2 + 10));
    EXPECT_LT(freeBlock, Le32(file, directory + 32 + 12 + 22 * 3 + 10));
    run = Pagelot({"check", Path("out.pgl")});
    EXPECT_EQ(run.status, 0) << run.out;
}

TEST_F(PagelotRun, VerboseSaysWhatWasWritten) {
    tools_test::WritePbm(Path("page.pbm"), TestPage());
    // `--verbose` concerns the whole run and may stand before the output name, unlike the page
    // options.
    Result run = Pagelot({"pack", "--verbose", Path("out.pgl"), "--dpi", "200x100", "--rotate", "--note",
                          "3:10,10,50,20", Path("page.pbm")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("1 page(s), 1 note(s)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("203 x 61 at 200x100 dpi"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("rotated"), std::string::npos) << run.out;
}

// --- the viewer's reader on packed documents ---------------------------------------------------------

class PackedAndRead : public PagelotRun {
  protected:
    // A letter page with a stamp and a tinted area, a fax page with a tick, a free and a discarded
    // block, most significant byte first and without the structure mark.
    void PackSample() {
        tools_test::WritePbm(Path("page.pbm"), TestPage());
        // As large as the rectangles of the two notes that use it, 40 x 20.
        Bitmap stamp(40, 20);
        stamp.Set(5, 5, true);
        tools_test::WritePbm(Path("stamp.pbm"), stamp);
        // The two options before the output name shape the whole document. The first page gets two
        // notes, the text going with the first of them; what follows that page's name applies to
        // the second page, which has one note. The blocks after the last image are accepted
        // because they belong to the document and not to a page.
        Result run = Pagelot({"pack",
                              "--big-endian",
                              "--no-structure-flag",
                              Path("doc.pgl"),
                              "--note",
                              "1:16,8,40,20:" + Path("stamp.pbm"),
                              "--note-text",
                              "Checked",
                              "--note",
                              "3:-5,30,60,10",
                              Path("page.pbm"),
                              "--free-block",
                              "700",
                              "--dpi",
                              "200x100",
                              "--note",
                              "2:8,4,40,20:" + Path("stamp.pbm"),
                              Path("page.pbm"),
                              "--discarded-block",
                              "100",
                              "--reserved-block",
                              "64"});
        ASSERT_EQ(run.status, 0) << run.err;
    }
    // Overwrites one byte at a file offset of the packed sample. Opening for reading and writing
    // keeps the rest of the file, where writing alone would empty it; it also means that
    // `PackSample` has to run first, since this mode creates no file.
    void Patch(std::size_t at, std::uint8_t value) {
        std::fstream file(Path("doc.pgl"), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        file.put(static_cast<char>(value));
    }
};

TEST_F(PackedAndRead, CheckFindsThePackedDocumentSound) {
    PackSample();
    Result run = Pagelot({"check", Path("doc.pgl")});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    // The two spaces matter: an unsound document is reported as "  not sound", which has one space
    // before "sound" and so does not match.
    EXPECT_NE(run.out.find("  sound"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("2 page(s), 3 note(s)"), std::string::npos) << run.out;
}

TEST_F(PackedAndRead, InfoListsPagesAndNotes) {
    PackSample();
    Result run = Pagelot({"info", Path("doc.pgl")});
    ASSERT_EQ(run.status, 0) << run.err;
    // Page 1 has no `--dpi` and shows the default of 200 x 200. Notes are numbered anew on each
    // page, so the third note of the document is note 1 again, and a negative position is kept
    // with its sign.
    for (const char* line :
         {"big-endian", "page 1: 203 x 61 pixels, 200 x 200 dpi",
          "page 2: 203 x 61 pixels, 200 x 100 dpi (rows doubled)", "note 1: type 1 at 16,8, 40 x 20",
          "note 2: type 3 at -5,30, 60 x 10", "note 1: type 2 at 8,4, 40 x 20"}) {
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
    }
}

TEST_F(PackedAndRead, CheckFindsAWrongCount) {
    PackSample();
    // Header offset 48 (discarded blocks) is 16-bit, stored most significant byte first: bump the low byte.
    Patch(49, 7);
    Result run = Pagelot({"check", Path("doc.pgl")});
    // The sample holds one discarded block, so a header that says 7 contradicts the blocks found.
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("counts or keys disagree"), std::string::npos) << run.out;
}

// Documents whose blocks are all in order but whose page the viewer cannot show: the check decodes
// every page and says why, and render ends with the status of a document that is not sound.
struct PageDamage {
    const char* name;
    std::size_t field;  // offset in the page's image header (0 compressed length, 6 width, 8 height)
    std::uint32_t value;
    const char* report;  // the start of the engine's report
    std::size_t field2 = 0;  // a second field changed, when not 0 (12: the vertical resolution)
    std::uint32_t value2 = 0;
};

void PrintTo(const PageDamage& d, std::ostream* os) {
    *os << d.name;
}

class DamagedPage : public PagelotRun, public ::testing::WithParamInterface<PageDamage> {};

// Reads a little-endian number, so it suits documents packed without `--big-endian`. Each byte
// passes through an unsigned type first: where `char` is signed, a byte such as 0xFE would
// otherwise widen to 0xFFFFFFFE and spoil the higher bytes.
std::uint32_t Get32(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at])) |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 3])) << 24;
}

TEST_P(DamagedPage, IsNotSound) {
    const PageDamage& d = GetParam();
    tools_test::WritePbm(Path("page.pbm"), TestPage());
    ASSERT_EQ(Pagelot({"pack", Path("doc.pgl"), Path("page.pbm")}).status, 0);
    std::string bytes = ReadText(Path("doc.pgl"));
    // The directory's offset is at header offset 104; the first entry's image offset at entry offset 10.
    const std::size_t image = Get32(bytes, Get32(bytes, 104) + 32 + 12 + 10) + 32;
    // The compressed length at offset 0 is 32 bits wide, the other fields 16. Writing four bytes
    // to the width would run over into the height.
    for (std::size_t i = 0; i < (d.field == 0 ? 4u : 2u); ++i) {
        // Lowest byte first: 40000 is 0x9C40 and is stored as 0x40, 0x9C.
        bytes[image + d.field + i] = static_cast<char>(d.value >> (8 * i));
    }
    // The loop does not run at all when there is no second field. Offset 0 means "none" here, so
    // the compressed length can't serve as the second one.
    for (std::size_t i = 0; d.field2 != 0 && i < 2; ++i) {
        bytes[image + d.field2 + i] = static_cast<char>(d.value2 >> (8 * i));
    }
    std::ofstream(Path("doc.pgl"), std::ios::binary) << bytes;

    Result run = Pagelot({"check", Path("doc.pgl")});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find(d.report), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("page 1 cannot be shown whole"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  not sound"), std::string::npos) << run.out;
    // The commands that produce output must meet the same damage with the same report, now on
    // stderr, and must not leave a file with part of a page in it.
    run = Pagelot({"render", Path("doc.pgl"), "--factor", "2", "--out", Path("page.png")});
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(d.report), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("page.png")));
    for (const char* out : {"page.pdf", "page.tif"}) {
        run = Pagelot({"export", Path("doc.pgl"), "--out", Path(out)});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_NE(run.err.find(d.report), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(Path(out)));
    }
}

// A length of 1 and a length of 0 give different messages: data that stops early, and no data at
// all. In the last case a vertical resolution of 100 doubles the rows, so 32768 becomes 65536, a
// number that no longer fits in 16 bits and would wrap to 0 if it were kept in them.
INSTANTIATE_TEST_SUITE_P(
    Pages, DamagedPage,
    ::testing::Values(PageDamage{"DataEndsEarly", 0, 1, "message 106: A page of the document is damaged"},
                      PageDamage{"NoWidth", 6, 0, "message 106: A page of the document is damaged"},
                      PageDamage{"NoHeight", 8, 0, "message 106: A page of the document is damaged"},
                      PageDamage{"NoData", 0, 0, "message 108: A page of the document is damaged: its image"},
                      PageDamage{"TallerThanTheViewerShows", 8, 40000,
                                 "message 107: A page of the document is 40000 rows high as shown"},
                      PageDamage{"FaxOfDoubledRowsTooTall", 8, 32768,
                                 "message 107: A page of the document is 65536 rows high as shown", 12, 100}),
    [](const ::testing::TestParamInfo<PageDamage>& p) { return std::string(p.param.name); });

TEST_F(PagelotRun, AHeaderThatCountsMorePagesThanTheDirectoryIsSaid) {
    tools_test::WritePbm(Path("page.pbm"), TestPage());
    ASSERT_EQ(Pagelot({"pack", Path("doc.pgl"), Path("page.pbm"), Path("page.pbm")}).status, 0);
    std::string bytes = ReadText(Path("doc.pgl"));
    // The count is the 16-bit field at header offset 36: 0xFE and then 0xFF read as 0xFFFE. The
    // directory itself is untouched and still holds two entries.
    bytes[36] = static_cast<char>(0xFE);  // 65534 pages, little-endian
    bytes[37] = static_cast<char>(0xFF);
    std::ofstream(Path("doc.pgl"), std::ios::binary) << bytes;
    Result run = Pagelot({"check", Path("doc.pgl")});
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("the header counts 65534 pages, the directory holds 2"), std::string::npos)
        << run.out;
    run = Pagelot({"info", Path("doc.pgl")});
    // The listing still gives the pages that are there, but the status tells that the document is
    // not sound.
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_NE(run.out.find("page 2: 203 x 61"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("page 3:"), std::string::npos) << "the listing goes past the directory";
    EXPECT_NE(run.out.find("the header counts 65534 pages, the directory holds 2"), std::string::npos)
        << run.out;
}

// Every command names the document as the user gave it, a relative name too, never by the DOS name
// that the reader opened it under.
TEST_F(PagelotRun, CommandsNameTheDocumentAsItWasGiven) {
    std::ofstream(Path("Not a scan.pgl")) << "Dear Sir, this is not a scanned document.\n";
    // `args` is a copy of each list, so inserting the name below does not touch the list being
    // walked.
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"check"},
             {"info"},
             {"render", "--out", "x.png"},
             {"export", "--out", "x.pdf"},
             {"print", "--printer", "laser2", "--out", "x.prn"}}) {
        SCOPED_TRACE(args[0]);
        // The name goes directly behind the command and before its options. It has spaces in it
        // and is longer than a DOS name, so a shortened form would be noticed.
        args.insert(args.begin() + 1, "Not a scan.pgl");
        // Changing into the test's folder lets the bare name be found there; an absolute path
        // would not show whether a relative one is repeated unchanged. `Quote` protects the
        // folder's name from the shell.
        const Result run = Pagelot(args, "cd " + tools_test::Quote(dir_.string()) + " && exec ");
        const std::string said = run.out + run.err;
        EXPECT_EQ(run.status, 2) << said;
        EXPECT_NE(said.find("message 52: Not a scan.pgl is not a Pagelot document."), std::string::npos)
            << said;
        // A colon followed by a backslash is what a DOS path has after its drive letter.
        EXPECT_EQ(said.find(":\\"), std::string::npos) << "a DOS path in\n" << said;
    }
}

TEST_F(PackedAndRead, CheckRefusesWhatIsNotADocument) {
    std::ofstream(Path("text.pgl")) << "Dear Sir, this is not a scanned document.\n";
    Result run = Pagelot({"check", Path("text.pgl")});
    EXPECT_EQ(run.status, 2) << run.out;
    // A file that can be read but is no document gives status 2. A file that does not exist, or
    // none being named, gives status 1.
    run = Pagelot({"check", Path("missing.pgl")});
    EXPECT_EQ(run.status, 1);
    run = Pagelot({"check"});
    EXPECT_EQ(run.status, 1);
}

TEST_F(PagelotRun, TheViewersDecodingGivesBackThePage) {
    // The page rendered at factor 1 by the viewer's own decoder is the image that was packed; with
    // rows doubled every stored row comes back twice.
    const Bitmap page = TestPage();
    tools_test::WritePbm(Path("page.pbm"), page);
    // The same image goes in twice. The `--dpi` stands between the two, so it applies to the
    // second page and the first keeps the default.
    ASSERT_EQ(
        Pagelot({"pack", Path("doc.pgl"), Path("page.pbm"), "--dpi", "200x100", Path("page.pbm")}).status, 0);
    for (int p : {1, 2}) {
        Result run = Pagelot({"render", Path("doc.pgl"), "--page", std::to_string(p), "--factor", "1",
                              "--out", Path("out.pbm")});
        ASSERT_EQ(run.status, 0) << run.err;
        Bitmap shown = tools_test::ReadPbm(Path("out.pbm"));
        Bitmap expected(page.width, p == 1 ? page.height : 2 * page.height);
        for (int y = 0; y < expected.height; ++y) {
            // On page 2, y / 2 takes the stored rows in the order 0, 0, 1, 1, 2, 2, which makes
            // 122 rows out of 61. Whole rows are copied, padding bits included.
            std::copy_n(page.Row(p == 1 ? y : y / 2), page.Stride(), expected.Row(y));
        }
        EXPECT_TRUE(shown == expected) << "page " << p;
    }
}

// Tall pages come back whole: every strip of the page keeps its marks in the strip table, whatever
// the number of its first row (past 8192, 16384 and 24576 too).
TEST_F(PagelotRun, TallPagesComeBackWhole) {
    std::mt19937 random(7);
    // Both heights lie beyond 24576, the last of the row numbers named above, one on a narrow page
    // and one on a page 1728 pixels wide.
    for (const auto& [width, height] : {std::pair{64, 27400}, std::pair{1728, 24700}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        Bitmap page(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                page.Set(x, y, random() % 50 == 0);  // noise at 2 % black
            }
        }
        tools_test::WritePbm(Path("page.pbm"), page);
        ASSERT_EQ(Pagelot({"pack", Path("doc.pgl"), Path("page.pbm")}).status, 0);
        Result run = Pagelot({"render", Path("doc.pgl"), "--factor", "1", "--out", Path("out.pbm")});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bitmap shown = tools_test::ReadPbm(Path("out.pbm"));
        // Has to stop the test on a mismatch, because the loop below reads `shown` up to the
        // height of the packed page.
        ASSERT_EQ(shown.height, height);
        int firstWrong = -1;
        for (int y = 0; y < height && firstWrong < 0; ++y) {
            // The search ends at the first row that differs, so a failure prints one row number in
            // place of thousands of messages.
            if (!std::equal(page.Row(y), page.Row(y) + page.Stride(), shown.Row(y))) {
                firstWrong = y;
            }
        }
        EXPECT_EQ(firstWrong, -1) << "rows differ from row " << firstWrong;
    }
    // The viewer shows 32736 rows at most (doubled rows counted twice): a taller page is refused.
    for (const auto& [height, dpi, packs] :
         {std::tuple{32736, "200", true}, std::tuple{32737, "200", false}, std::tuple{16368, "200x100", true},
          std::tuple{16369, "200x100", false}}) {
        SCOPED_TRACE(std::to_string(height) + " rows at " + dpi);
        Bitmap page(8, height);
        // A single pixel in the last row, on a page otherwise white: if the bottom were cut off,
        // it would be missing from the rendering.
        page.Set(3, height - 1, true);
        tools_test::WritePbm(Path("tall.pbm"), page);
        Result run = Pagelot({"pack", Path("tall.pgl"), "--dpi", dpi, Path("tall.pbm")});
        EXPECT_EQ(run.status, packs ? 0 : 1) << run.err;
        EXPECT_EQ(fs::exists(Path("tall.pgl")), packs);
        if (!packs) {
            // The two refusals are worded differently. 32737 rows exceed the limit as they are;
            // 16369 rows exceed it once doubled to 32738, so the message gives the stored height
            // that still fits, 16368.
            EXPECT_NE(run.err.find(height == 32737 ? "1 to 32736 high" : "16368 rows"), std::string::npos)
                << run.err;
            continue;
        }
        run = Pagelot({"render", Path("tall.pgl"), "--factor", "1", "--out", Path("tall-out.pbm")});
        ASSERT_EQ(run.status, 0) << run.err;
        const Bitmap shown = tools_test::ReadPbm(Path("tall-out.pbm"));
        // `dpi` points to characters, so one side is made a std::string to compare the text and
        // not the addresses.
        EXPECT_EQ(shown.height, dpi == std::string("200") ? height : 2 * height);
        EXPECT_TRUE(shown.Get(3, shown.height - 1)) << "the last row is shown";
        // The next case may be a refusal that expects no document under this name, so this one
        // must not stay behind.
        fs::remove(Path("tall.pgl"));
    }
}

TEST_F(PagelotRun, RandomPagesComeBackFromTheViewersDecoder) {
    // Random strokes and noise on pages of widths around byte boundaries, one page each, through pack
    // and the viewer's decoding at factor 1.
    std::mt19937 random(42);
    // One pixel, the widths on either side of a full byte, and larger ones: 1728 is 216 whole
    // bytes, 1733 leaves 5 bits in the last.
    for (int width : {1, 7, 8, 9, 203, 1728, 1733}) {
        Bitmap page(width, 40 + static_cast<int>(random() % 40));
        for (int y = 0; y < page.height; ++y) {
            // The kind is drawn for each row, so blank, noisy, striped and solid rows follow one
            // another in changing order, and a row often has little in common with the one above
            // it.
            const int kind = static_cast<int>(random() % 4);  // white, noise, runs, black
            for (int x = 0; x < width; ++x) {
                // Kind 2 makes stripes whose width depends on the row, from 1 to 9 pixels: row 2
                // has 3 black, 3 white and so on. Kind 0 falls through to the last comparison,
                // which is false, and stays white.
                bool black = kind == 1   ? random() % 2 == 0
                             : kind == 2 ? (x / (1 + y % 9)) % 2 == 0
                                         : kind == 3;
                page.Set(x, y, black);
            }
        }
        tools_test::WritePbm(Path("page.pbm"), page);
        ASSERT_EQ(Pagelot({"pack", Path("doc.pgl"), Path("page.pbm")}).status, 0);
        Result run = Pagelot({"render", Path("doc.pgl"), "--factor", "1", "--out", Path("out.pbm")});
        ASSERT_EQ(run.status, 0) << run.err;
        // The whole bitmap is compared, so the size has to agree as well as the pixels.
        EXPECT_TRUE(tools_test::ReadPbm(Path("out.pbm")) == page) << "width " << width;
    }
}

}  // namespace
