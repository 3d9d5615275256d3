/*
 * Produces test pages and row streams, and decodes them with libtiff or Ghostscript for
 * comparison. Encoding runs from a Bitmap through WriteG4Tiff into a MemoryFile, then RawStrip
 * takes out the coded bytes and RowCodes cuts them into one byte-aligned piece per row.
 * RecordStream, AllCoded and AlignedStream differ only in what they wrap around those pieces.
 * Ghostscript runs as a separate program and exchanges data through files in the folder the caller
 * names.
 */
#include "tests/engine/g4_reference.h"

#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace g4ref {
namespace {

// A TIFF file held in memory, for libtiff's client I/O.
struct MemoryFile {
    std::vector<std::uint8_t> data;
    // May lie beyond the end of data after a seek; MemRead then returns 0 bytes and MemWrite fills
    // the gap with zeros.
    std::size_t pos = 0;
};

tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    // The inner min keeps the unsigned subtraction from wrapping when pos is past the end. With
    // 100 bytes held and pos at 90, a request for 20 copies 10.
    const std::size_t n = std::min<std::size_t>(size, f->data.size() - std::min(f->pos, f->data.size()));
    std::memcpy(buf, f->data.data() + f->pos, n);
    f->pos += n;
    return static_cast<tsize_t>(n);
}

tsize_t MemWrite(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    // Grows the file only when the write passes its end; libtiff also seeks back to patch its
    // header, and that must overwrite in place.
    if (f->pos + size > f->data.size()) {
        f->data.resize(f->pos + size);
    }
    std::memcpy(f->data.data() + f->pos, buf, size);
    f->pos += size;
    return size;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    const std::size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->data.size();
    // A negative offset arrives as a huge unsigned value, and the wrapping addition still lands on
    // the right position.
    f->pos = base + off;
    return f->pos;
}

// The MemoryFile belongs to the caller, so there is nothing to release and its data stays readable
// after TIFFClose.
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->data.size();
}
// Returning 0 says that mapping is not available, which makes libtiff read through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// libtiff keeps the address of file as its handle, so file must outlive the returned TIFF.
TIFF* OpenMemory(MemoryFile& file, const char* mode) {
    return TIFFClientOpen("memory", mode, &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap,
                          MemUnmap);
}

// Bits of a libtiff Group 4 strip before its end-of-block (two EOL codes, 24 bits, the last bit a 1).
std::size_t CodedBits(const std::vector<std::uint8_t>& strip) {
    // Walks back over zero padding bytes to the last 1 bit, which ends the end-of-block.
    for (std::size_t i = strip.size(); i-- > 0;) {
        if (strip[i] != 0) {
            // Bit positions count from the top of the byte. If the last non-zero byte is 0x10 at
            // index 9, ctz is 4 and lastOne is 3, so 72 + 3 + 1 - 24 = 52 coded bits.
            const int lastOne = 7 - __builtin_ctz(strip[i]);
            return i * 8 + lastOne + 1 - 24;
        }
    }
    throw std::runtime_error("no end-of-block in a Group 4 strip");
}

// Copies the rows into an image of their own, so the first of them is coded against white whatever
// stands above it in the source. The caller keeps first + count within the height.
std::vector<std::uint8_t> EncodeRows(const Bitmap& image, int first, int count) {
    Bitmap part(image.width, count);
    std::memcpy(part.bits.data(), image.Row(first), static_cast<std::size_t>(image.Stride()) * count);
    return RawStrip(WriteG4Tiff(part));
}

void Run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("command failed: " + command);
    }
}

// A file that cannot be opened gives an empty vector, not an exception.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

}  // namespace

std::vector<std::uint8_t> WriteG4Tiff(const Bitmap& image) {
    MemoryFile file;
    TIFF* tif = OpenMemory(file, "w");
    if (tif == nullptr) {
        throw std::runtime_error("libtiff cannot open a memory file");
    }
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // With zero meaning white, the Bitmap's bits go to the coder without inversion.
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // CodedBits and RowCodes read the strip from bit 7 downwards, so they depend on this order.
    TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    // Puts the whole image into strip 0, the one strip that RawStrip and ReadG4Tiff look at.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, image.height);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    std::vector<std::uint8_t> copy = image.bits;  // libtiff may change the buffer it is given
    if (TIFFWriteEncodedStrip(tif, 0, copy.data(), static_cast<tmsize_t>(copy.size())) < 0) {
        TIFFClose(tif);
        throw std::runtime_error("libtiff cannot encode the strip");
    }
    // Closing writes the TIFF directory, so file.data is complete only after this call.
    TIFFClose(tif);
    return file.data;
}

std::vector<std::uint8_t> RawStrip(const std::vector<std::uint8_t>& tiff) {
    MemoryFile file{tiff, 0};
    TIFF* tif = OpenMemory(file, "r");
    if (tif == nullptr) {
        throw std::runtime_error("libtiff cannot read its own file");
    }
    // This is the coded size, so the strip returned still ends with the end-of-block that
    // CodedBits searches for.
    const tmsize_t size = static_cast<tmsize_t>(TIFFGetStrileByteCount(tif, 0));
    std::vector<std::uint8_t> strip(size);
    TIFFReadRawStrip(tif, 0, strip.data(), size);
    TIFFClose(tif);
    return strip;
}

Bitmap ReadG4Tiff(const std::vector<std::uint8_t>& tiff) {
    MemoryFile file{tiff, 0};
    TIFF* tif = OpenMemory(file, "r");
    std::uint32_t width = 0, height = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    // Bitmap computes its stride as width / 8, so the TIFF's width must be a multiple of 8.
    Bitmap image(static_cast<int>(width), static_cast<int>(height));
    if (TIFFReadEncodedStrip(tif, 0, image.bits.data(), static_cast<tmsize_t>(image.bits.size())) < 0) {
        TIFFClose(tif);
        throw std::runtime_error("libtiff cannot decode the strip");
    }
    TIFFClose(tif);
    return image;
}

std::vector<std::vector<std::uint8_t>> RowCodes(const Bitmap& image) {
    // Row y's codes are the bits that coding rows y-1 and y adds to coding row y-1 alone: the coder
    // sees the same rows before them either way.
    std::vector<std::vector<std::uint8_t>> rows;
    for (int y = 0; y < image.height; ++y) {
        std::size_t from = 0;
        std::vector<std::uint8_t> both;
        if (y == 0) {
            both = EncodeRows(image, 0, 1);
        } else {
            // The length of row y-1 coded alone marks where row y begins in the two-row strip.
            from = CodedBits(EncodeRows(image, y - 1, 1));
            both = EncodeRows(image, y - 1, 2);
        }
        const std::size_t to = CodedBits(both);
        // Rounds up to whole bytes, leaving zero padding. With from = 20 and to = 33, the 13 bits
        // take (13 + 7) / 8 = 2 bytes and the last 3 bits stay 0.
        std::vector<std::uint8_t> row((to - from + 7) / 8, 0);
        // Row y rarely begins on a byte boundary in the strip, so its bits are moved one at a time
        // until the first sits in bit 7.
        for (std::size_t bit = from; bit < to; ++bit) {
            if ((both[bit >> 3] >> (7 - (bit & 7))) & 1) {
                const std::size_t out = bit - from;
                row[out >> 3] |= static_cast<std::uint8_t>(0x80 >> (out & 7));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

namespace {
bool IsWhite(const Bitmap& image, int y) {
    return std::all_of(image.Row(y), image.Row(y) + image.Stride(), [](std::uint8_t b) { return b == 0; });
}
}  // namespace

// Each pass of the loop writes an optional filler and then one record. A blank run takes
// precedence over an uncompressed row, and that over a coded one. Blank and uncompressed records
// set afterWhite, which changes how the next coded row is encoded.
std::vector<std::uint8_t> RecordStream(const Bitmap& image, const StreamStyle& style) {
    const auto codes = RowCodes(image);
    std::vector<std::uint8_t> out;
    bool afterWhite = false;  // the reference of the next coded row is white, not the row before
    for (int y = 0; y < image.height;) {
        // A value of 4 puts fillers before rows 3, 7 and 11. Only a row that starts a record is
        // tested, so a blank run that passes over row 3 also passes over its filler.
        if (style.fillerEvery != 0 && y % style.fillerEvery == style.fillerEvery - 1) {
            out.push_back(0x03);
            out.insert(out.end(), image.Stride(), 0x5A);
        }
        if (style.blankRuns && IsWhite(image, y)) {
            int run = 1;
            // The run length less one has to fit in six bits, hence the limit of 64. A stretch of
            // 100 white rows becomes 0xFF for 64 rows and 0xE3 for the other 36.
            while (run < 64 && y + run < image.height && IsWhite(image, y + run)) {
                ++run;
            }
            out.push_back(static_cast<std::uint8_t>(0xC0 | (run - 1)));
            y += run;
            afterWhite = true;
            continue;
        }
        const bool first = y == 0;
        if ((style.uncompressedEvery != 0 && y % style.uncompressedEvery == style.uncompressedEvery - 1) ||
            (first && !style.codeFirstRow)) {
            out.push_back(0x01);
            out.insert(out.end(), image.Row(y), image.Row(y) + image.Stride());
            ++y;
            afterWhite = true;
            continue;
        }
        out.push_back(0x80 | (y & 0x3F));  // the six low bits carry nothing
        if (afterWhite) {
            // codes[y] refers to the row above, which is the wrong reference here. Encoding the
            // row as a one-row image gives its codes against white.
            Bitmap one(image.width, 1);
            std::memcpy(one.Row(0), image.Row(y), image.Stride());
            const std::vector<std::uint8_t> row = RowCodes(one)[0];
            out.insert(out.end(), row.begin(), row.end());
        } else {
            out.insert(out.end(), codes[y].begin(), codes[y].end());
        }
        afterWhite = false;
        ++y;
    }
    return out;
}

// The rows can simply be joined because RowCodes has already padded each to whole bytes.
std::vector<std::uint8_t> AlignedStream(const Bitmap& image) {
    std::vector<std::uint8_t> out;
    for (const std::vector<std::uint8_t>& row : RowCodes(image)) {
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

// No blank or uncompressed record comes between the rows, so the codes from RowCodes keep the row
// above as their reference throughout.
std::vector<std::uint8_t> AllCoded(const Bitmap& image) {
    std::vector<std::uint8_t> out;
    for (const std::vector<std::uint8_t>& row : RowCodes(image)) {
        out.push_back(0x80);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<std::uint8_t> GsDecodeAlignedRows(const std::vector<std::uint8_t>& stream, int width, int height,
                                              const std::string& dir) {
    // Tests run side by side in separate processes: each names its files by its process.
    static int s_call = 0;
    // The counter keeps several calls within one process apart as well.
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(s_call++);
    const std::string in = dir + "/gs_in" + tag + ".bin";
    const std::string out = dir + "/gs_out" + tag + ".bin";
    const std::string script = dir + "/gs_decode" + tag + ".ps";
    WriteAll(in, stream);
    {
        // The enclosing block closes the script before Ghostscript opens it.
        std::ofstream ps(script);
        // EndOfBlock is false because CodedBits has cut that mark off, so Rows tells the filter
        // where to stop. The loop writes each buffer before testing for the end of data, so a last
        // buffer of fewer than 4096 bytes is still written.
        ps << "/src (" << in << ") (r) file def\n"
           << "/dst (" << out << ") (w) file def\n"
           << "/dec src << /K -1 /Columns " << width << " /Rows " << height
           << " /EncodedByteAlign true /BlackIs1 true /EndOfBlock false >> /CCITTFaxDecode filter def\n"
           << "/buf 4096 string def\n"
           << "{ dec buf readstring exch dst exch writestring not { exit } if } loop\n"
           << "dst closefile\n";
    }
    // The script opens its files by path, which Ghostscript's safer mode would refuse.
    Run("gs -q -dNOSAFER -dBATCH -dNOPAUSE -dNODISPLAY " + script + " >/dev/null 2>&1");
    std::vector<std::uint8_t> bytes = ReadAll(out);
    for (const std::string& path : {in, out, script}) {
        std::filesystem::remove(path);
    }
    return bytes;
}

Bitmap GsDecodeAligned(const std::vector<std::uint8_t>& stream, int width, int height,
                       const std::string& dir) {
    Bitmap image(width, height);
    const std::vector<std::uint8_t> bytes = GsDecodeAlignedRows(stream, width, height, dir);
    // Rows that Ghostscript did not deliver stay white, and bytes beyond the image are dropped.
    std::memcpy(image.bits.data(), bytes.data(), std::min(bytes.size(), image.bits.size()));
    return image;
}

Bitmap RenderPage(const std::string& postscript, int dpi, double inchesWide, double inchesHigh,
                  const std::string& dir, const std::string& name) {
    const std::string tag = std::to_string(getpid());
    const std::string ps = dir + "/" + name + "-" + tag + ".ps";
    const std::string pbm = dir + "/" + name + "-" + tag + ".pbm";
    {
        std::ofstream out(ps);
        out << postscript;
    }
    // Adding 0.5 rounds to the nearest pixel: 8.5 inches at 75 dpi is 637.5, which becomes 638.
    const int w = static_cast<int>(inchesWide * dpi + 0.5);
    const int h = static_cast<int>(inchesHigh * dpi + 0.5);
    Run("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pbmraw -r" + std::to_string(dpi) + " -g" +
        std::to_string(w) + "x" + std::to_string(h) + " -sOutputFile=" + pbm + " " + ps + " >/dev/null 2>&1");
    const std::vector<std::uint8_t> file = ReadAll(pbm);
    std::filesystem::remove(pbm);
    // "P4", white space and comments, the width, the height, one white space, then rows of
    // (width + 7) / 8 bytes with 1 = black.
    std::size_t at = 2;
    // Stops a comment at its newline, which the next pass then takes as white space.
    auto skip = [&] {
        while (at < file.size() && (std::isspace(file[at]) || file[at] == '#')) {
            if (file[at] == '#') {
                while (at < file.size() && file[at] != '\n') {
                    ++at;
                }
            } else {
                ++at;
            }
        }
    };
    auto number = [&] {
        int value = 0;
        while (at < file.size() && std::isdigit(file[at])) {
            value = value * 10 + (file[at++] - '0');
        }
        return value;
    };
    skip();
    const int width = number();
    skip();
    const int height = number();
    // Steps over exactly one byte. Calling skip() here could swallow pixel bytes that happen to
    // look like white space or '#'.
    ++at;
    const int fields[2] = {width, height};
    // A width of 638 gives a stride of 80 bytes and an image 640 pixels wide, so the loop below
    // clears columns 638 and 639.
    const int stride = (fields[0] + 7) / 8;
    Bitmap image(stride * 8, fields[1]);
    // Checked before the copy, which would otherwise read past the end of a truncated file.
    if (file.size() < at + static_cast<std::size_t>(stride) * fields[1]) {
        throw std::runtime_error("short page from Ghostscript: " + pbm);
    }
    std::memcpy(image.bits.data(), file.data() + at, image.bits.size());
    // Clear what Ghostscript left in the bits past the width.
    for (int y = 0; y < image.height; ++y) {
        for (int x = fields[0]; x < image.width; ++x) {
            image.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));
        }
    }
    return image;
}

// The density is dots per pixel: 0.001 on an 800 by 1000 image makes 800 draws. Dots may overlap,
// so fewer separate marks can result. The image must have at least one row and one column, or the
// coordinate ranges would be empty.
void AddSpeckle(Bitmap& image, std::mt19937& random, double density) {
    const double pixels = static_cast<double>(image.width) * image.height;
    std::uniform_int_distribution<int> xs(0, image.width - 1), ys(0, image.height - 1), sizes(0, 3);
    const long dots = static_cast<long>(pixels * density);
    for (long i = 0; i < dots; ++i) {
        const int x = xs(random), y = ys(random), size = sizes(random);
        // Size 3 clears a single pixel when it hits black; on white it falls through and draws a 4
        // by 4 blob.
        if (size == 3 && image.Get(x, y)) {
            image.Row(y)[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));  // a drop-out
            continue;
        }
        // Sizes 0 to 3 draw squares 1 to 4 pixels wide, clipped at the right and bottom edges.
        for (int dy = 0; dy <= size && y + dy < image.height; ++dy) {
            for (int dx = 0; dx <= size && x + dx < image.width; ++dx) {
                image.Set(x + dx, y + dy);
            }
        }
    }
}

// A kind other than "text" or "table" gets the picture page.
std::string PagePostScript(const std::string& kind) {
    if (kind == "text") {
        return R"(%!PS
/Times-Roman findfont 11 scalefont setfont
/y 740 def
0 1 52 {
  /n exch def
  72 y moveto
  (Line ) show n 10 string cvs show
  ( of a scanned letter: the quick brown fox jumps over the lazy dog, 0123456789.) show
  /y y 13 sub def
} for
/Helvetica-Bold findfont 20 scalefont setfont
72 760 moveto (PAGELOT TEST PAGE) show
showpage
)";
    }
    if (kind == "table") {
        // The 31 horizontal rules are 22 points apart, so the last lies at 720 - 30 * 22 = 60,
        // where the 660-point vertical rules also end.
        return R"(%!PS
/Courier findfont 9 scalefont setfont
0.8 setlinewidth
0 1 30 { /r exch def 50 720 r 22 mul sub moveto 512 0 rlineto stroke } for
0 1 6 { /c exch def 50 c 85.33 mul add 720 moveto 0 -660 rlineto stroke } for
0 1 29 { /r exch def
  0 1 5 { /c exch def
    56 c 85.33 mul add 706 r 22 mul sub moveto
    r c mul 37 mul 10 string cvs show ( units) show
  } for
} for
3 setlinewidth 50 60 512 660 rectstroke
showpage
)";
    }
    // A halftoned picture: shaded discs and a gradient, as a scanner would dither them.
    return R"(%!PS
0 1 40 { /i exch def i 40 div setgray 72 i 12 mul add 72 12 640 rectfill } for
0 1 12 { /i exch def
  i 13 div setgray
  306 420 200 i 15 mul sub 0 360 arc fill
} for
0 setgray /Times-Bold findfont 30 scalefont setfont 150 740 moveto (Halftone picture) show
showpage
)";
}

std::string TestOut(const std::string& sub) {
    // Read from the environment at run time; an unset or empty variable selects the folder under
    // /tmp.
    const char* base = std::getenv("PAGELOT_TEST_OUT");
    std::string dir =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp/pagelot-test-output") + "/" + sub;
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace g4ref
