// pagelot render: draws a page of a document as the viewer shows it, and writes the picture as a PNG
// (or, at factor 1 without notes, the decoded one-bit page as a PBM). A reduced page is drawn through
// the viewer's own page reduction on the stand-in VGA adapter, tile by tile of the 640 x 480 screen, the
// tiles put together; a full-size one straight from the page's decoded rows, the same picture.
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/engine/kdxpd.h"
#include "tools/kdxwrite/kdxfile.h"
#include "tools/pagelot/commands.h"
#include "tools/pagelot/output.h"

#include <png.h>

#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"
#include "src/engine/kdxdd.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/display/kdxzoom.h"
#include "tools/pagelot/pagedraw.h"
#include "tools/pagelot/reader.h"
#include "tools/pagelot/rowpipe.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "Usage: pagelot render FILE.pgl [--page N] [--factor F | --size S] [--notes none|full|collapsed]\n"
    "                      [--region LEFT,TOP,RIGHT,BOTTOM] [--through-screen] --out OUT.png|OUT.pbm\n"
    "\n"
    "Draws page N (counted from 1; default 1) reduced by F (1, 2, 3, 4, 6, 8, 16, 24 or 32;\n"
    "default: the viewer's first zoom for the page's resolution) in the viewer's four grays, with the\n"
    "notes shown in full, collapsed, or not at all (default none). The whole page gives a picture of\n"
    "(width div F) x (height div F) pixels; --region draws only that part of the page (page pixels,\n"
    "right and bottom exclusive). The PNG is indexed in the screen's colours: the four grays in two\n"
    "bits a pixel, or all sixteen colours in four bits when notes are shown.\n"
    "--size S takes the smallest of those factors whose picture fits in S x S pixels (a thumbnail).\n"
    "With factor 1 and no notes, an output ending in .pbm receives the decoded one-bit page.\n"
    "OUT may be - (standard output), a device or a FIFO: written into once the picture is complete\n"
    "(a PNG unless the name ends in .pbm); a file is replaced only when the picture is complete.\n"
    "At factor 1 the page is drawn straight from its decoded rows; --through-screen draws it on the\n"
    "viewer's screen tile by tile as the other factors are (slower; the same picture).\n"
    "\n"
    "Exit status: 0 drawn, 1 bad arguments or unreadable input, 2 not a sound document,\n"
    "3 the page could not be drawn.\n";

struct Options {
    std::string input;
    std::string output;
    int page = 1;
    int factor = 0;
    int size = 0;  // with --size: the picture fits in size x size pixels
    std::uint16_t notes = 0;
    std::optional<std::array<int, 4>> region;
    bool pbm = false;  // the output is a PBM (by its extension, in any case), else a PNG
    bool throughScreen = false;  // a full-size page drawn on the screen too, tile by tile
};

// LEFT,TOP,RIGHT,BOTTOM into o->region: "" or what is wrong.
std::string TakeRegion(const std::string& v, Options* o) {
    std::array<int, 4> r{};
    std::size_t start = 0;
    for (int k = 0; k < 4; ++k) {
        const std::size_t comma = k < 3 ? v.find(',', start) : v.size();
        if (comma == std::string::npos ||
            !pagelot::ReadNumber(std::string_view(v).substr(start, comma - start), 0, INT_MAX, &r[k])) {
            return "--region wants LEFT,TOP,RIGHT,BOTTOM (page pixels)";
        }
        start = comma + 1;
    }
    if (r[2] <= r[0] || r[3] <= r[1]) {
        return "--region: right and bottom must be past left and top";
    }
    o->region = r;
    return "";
}

// The picture never replaces the document or another kind of file by a slip of the name: "" or what
// is wrong with --out.
std::string CheckOutput(Options* o) {
    std::string lower = o->output;
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const auto endsWith = [&](const char* tail) {
        const std::size_t n = std::strlen(tail);
        return lower.size() > n && lower.compare(lower.size() - n, n, tail) == 0;
    };
    o->pbm = endsWith(".pbm");
    // Standard output, a device and a FIFO take the picture whatever their name.
    struct stat info {};
    const bool stream = o->output == "-" || (stat(o->output.c_str(), &info) == 0 &&
                                             (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)));
    if (!o->pbm && !endsWith(".png") && !stream) {
        return "--out must name a .png or .pbm file";
    }
    std::error_code ec;
    if (std::filesystem::equivalent(o->input, o->output, ec)) {
        return "--out names the document itself";
    }
    return "";
}

// Returns "" or what is wrong.
std::string ParseArgs(const pagelot::Args& args, Options* o) {
    using pagelot::Empty;
    const pagelot::OptionTable table{
        .options = {pagelot::Number("--page", &o->page, 1, INT_MAX, "--page wants a page number from 1"),
                    pagelot::Number("--factor", &o->factor, 1, INT_MAX,
                                    "--factor wants one of 1, 2, 3, 4, 6, 8, 16, 24, 32"),
                    pagelot::Number("--size", &o->size, 1, INT_MAX, "--size wants a number of pixels from 1"),
                    pagelot::NotesOption(&o->notes),
                    pagelot::Value("--region", "--region wants LEFT,TOP,RIGHT,BOTTOM",
                                   [o](const std::string& v) { return TakeRegion(v, o); }),
                    pagelot::Flag("--through-screen", &o->throughScreen),
                    pagelot::Text("--out", &o->output, "--out wants a file name", Empty::kTaken)},
        .operand = pagelot::OneOperand(&o->input, "one document only")};
    if (const std::string problem = pagelot::ParseOptions(args, table); !problem.empty()) {
        return problem;
    }
    if (o->input.empty()) {
        return "no document given";
    }
    if (o->factor != 0 && o->size != 0) {
        return "--factor and --size exclude each other";
    }
    if (o->output.empty()) {
        return "no --out file given";
    }
    return CheckOutput(o);
}

// The smallest of the display's reduction factors that brings width x height within size x size, or
// the largest factor when none does.
int FactorToFit(int width, int height, int size) {
    int largest = 1;
    for (int f = 1; f <= 32; ++f) {
        if (KDXDISP_FactorWeight(static_cast<std::uint16_t>(f)) == 0) {
            continue;
        }
        if (width / f <= size && height / f <= size) {
            return f;
        }
        largest = f;
    }
    return largest;
}

// The picture, written row by row as the page is drawn, into the output's work file
// that is put in place once it is whole (output.h), so that a failure leaves nothing behind. A PNG is an
// indexed picture of the screen colours: without notes the four grays of the page display in two bits
// a pixel, with notes (whose tints have colours of their own) all sixteen in four bits; a PBM holds
// the black pixels of a factor-1 page.
class PictureWriter {
  public:
    PictureWriter(std::string path, bool pbm, bool fullPalette, int width, int height)
        : path_(std::move(path)),
          pbm_(pbm),
          fullPalette_(fullPalette),
          width_(width),
          height_(height) {}
    PictureWriter(const PictureWriter&) = delete;
    PictureWriter& operator=(const PictureWriter&) = delete;
    ~PictureWriter() {
        pipe_.reset();  // the encoding thread is done with libpng before it goes
        if (png_ != nullptr) {
            png_destroy_write_struct(&png_, &info_);
        }
        if (file_ != nullptr) {
            std::fclose(file_);
        }
    }

    // Why the picture could not be written, in words a user acts on.
    std::string Problem() const { return !problem_.empty() ? problem_ : pagelot::WriteProblem(path_, error_); }

    bool Begin() {
        problem_ = out_.Begin(path_);
        if (!problem_.empty()) {
            return false;
        }
        file_ = std::fopen(out_.work().c_str(), "wb");
        if (file_ == nullptr) {
            error_ = errno;
            return false;
        }
        // Rows go to the file in blocks of 64 KB rather than the library's 4 KB.
        std::setvbuf(file_, nullptr, _IOFBF, 1 << 16);
        const std::size_t bitBytes = (static_cast<std::size_t>(width_) + 7) / 8;
        bits_row_.assign(bitBytes, 0);
        if (pbm_) {
            rowBytes_ = bitBytes;
            row_.assign(bitBytes, 0);
            return std::fprintf(file_, "P4\n%d %d\n", width_, height_) > 0;
        }
        // The four grays of the page display are indices 0 to 3 (white, light gray, dark gray, black);
        // with notes, whose tints are colours of their own, every screen colour has its index.
        const auto& palette = vga::Palette();
        png_color entries[16];
        const int count = fullPalette_ ? 16 : 4;
        for (int c = 0; c < 16; ++c) {
            index_[c] = static_cast<std::uint8_t>(fullPalette_ ? c : 3);  // no other colour without notes
        }
        for (int i = 0; i < count; ++i) {
            const int c = fullPalette_ ? i : pagelot::kPageGrayColours[i];
            entries[i] = {palette[c].r, palette[c].g, palette[c].b};
            index_[c] = static_cast<std::uint8_t>(i);
        }
        bits_ = fullPalette_ ? 4 : 2;
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
        if (info_ == nullptr || setjmp(png_jmpbuf(png_))) {
            error_ = errno;
            return false;
        }
        png_init_io(png_, file_);
        png_set_IHDR(png_, info_, static_cast<png_uint_32>(width_), static_cast<png_uint_32>(height_), bits_,
                     PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_PLTE(png_, info_, entries, count);
        // Page pictures are long runs of one gray: filters gain nothing, and the fastest deflate
        // that still finds runs keeps them small.
        png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(png_, 1);
        png_write_info(png_, info_);
        // Room for a full-size row expanded a whole byte of bits at a time.
        rowBytes_ = (static_cast<std::size_t>(width_) * bits_ + 7) / 8;
        row_.assign(std::max(rowBytes_, 4 * bitBytes), 0);
        // Deflate runs on a thread of its own while the page is drawn.
        pipe_ = std::make_unique<pagelot::RowPipe>(rowBytes_, [this](const std::uint8_t* row) {
            // A write that the disk refuses ends libpng's call here, with the reason in errno.
            if (setjmp(png_jmpbuf(png_))) {
                error_ = errno;
                return false;
            }
            png_write_row(png_, row);
            return true;
        });
        return true;
    }

    // One row of colour numbers, width() of them.
    bool WriteRow(const std::uint8_t* colours) {
        std::fill(row_.begin(), row_.end(), 0);
        if (pbm_) {
            for (int x = 0; x < width_; ++x) {
                if (colours[x] == 0) {
                    row_[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
                }
            }
            return Put(row_.data());
        }
        std::uint8_t* out = row_.data();
        int x = 0;
        if (bits_ == 2) {
            for (; x + 4 <= width_; x += 4) {
                *out++ = static_cast<std::uint8_t>(
                    index_[colours[x] & 15] << 6 | index_[colours[x + 1] & 15] << 4 |
                    index_[colours[x + 2] & 15] << 2 | index_[colours[x + 3] & 15]);
            }
        } else {
            for (; x + 2 <= width_; x += 2) {
                *out++ =
                    static_cast<std::uint8_t>(index_[colours[x] & 15] << 4 | index_[colours[x + 1] & 15]);
            }
        }
        for (int shift = 8 - bits_; x < width_; ++x, shift -= bits_) {
            *out |= static_cast<std::uint8_t>(index_[colours[x] & 15] << shift);
        }
        return Put(row_.data());
    }

    // One full-size row: the page's bits, or the colours that the notes painted (DrawFullSizeRows).
    bool WriteFullSizeRow(const pagelot::FullSizeRow& full) {
        const std::size_t bitBytes = (static_cast<std::size_t>(width_) + 7) / 8;
        const std::uint8_t* out = row_.data();
        if (pbm_ || bits_ == 2 || full.colours == nullptr) {
            // The bits past the width are the page's: the picture has none.
            std::memcpy(bits_row_.data(), full.bits, bitBytes);
            bits_row_[bitBytes - 1] &= static_cast<std::uint8_t>(0xFF << ((8 - width_ % 8) % 8));
        }
        if (pbm_) {
            out = bits_row_.data();
        } else if (bits_ == 2) {
            // Black is index 3, white 0: every bit twice.
            for (std::size_t i = 0; i < bitBytes; ++i) {
                std::memcpy(&row_[2 * i], kBitPairs[bits_row_[i]].data(), 2);
            }
        } else {
            // The sixteen colours are their own indices: packed screen pixels are the PNG's row.
            if (full.colours != nullptr) {
                std::memcpy(row_.data(), full.colours, static_cast<std::size_t>(width_ + 1) / 2);
            } else {
                pagelot::BitsToColours(bits_row_.data(), bitBytes, row_.data());
            }
            if (width_ % 2 != 0) {
                row_[static_cast<std::size_t>(width_) / 2] &= 0xF0;
            }
        }
        return Put(out);
    }

    bool Finish() {
        if (!pbm_) {
            if (!pipe_->Finish()) {
                return false;
            }
            if (setjmp(png_jmpbuf(png_))) {
                error_ = errno;
                return false;
            }
            png_write_end(png_, info_);
        }
        bool written = std::fflush(file_) == 0 && !std::ferror(file_);
        if (!written) {
            error_ = errno;
        }
        if (std::fclose(file_) != 0 && written) {
            written = false;
            error_ = errno;
        }
        file_ = nullptr;
        if (!written) {
            return false;
        }
        problem_ = out_.Commit();
        return problem_.empty();
    }

  private:
    // Each byte of page bits as two bytes of 2-bit indices (black 3, white 0).
    static constexpr std::array<std::array<std::uint8_t, 2>, 256> kBitPairs = [] {
        std::array<std::array<std::uint8_t, 2>, 256> table{};
        for (int b = 0; b < 256; ++b) {
            for (int k = 0; k < 8; ++k) {
                const int index = ((b >> (7 - k)) & 1) != 0 ? 3 : 0;
                table[b][k / 4] = static_cast<std::uint8_t>(table[b][k / 4] | index << (6 - 2 * (k % 4)));
            }
        }
        return table;
    }();

    // One finished row of the picture into the file.
    bool Put(const std::uint8_t* row) {
        if (pbm_) {
            if (std::fwrite(row, 1, rowBytes_, file_) != rowBytes_) {
                error_ = errno;
                return false;
            }
            return true;
        }
        if (pipe_->Put(row)) {
            return true;
        }
        // The encoding thread has stopped: once it has ended, its errno is ours to read.
        pipe_->Finish();
        return false;
    }

    std::string path_;
    pagelot::Output out_;
    std::string problem_;  // why the output could not be made or put in place
    bool pbm_;
    bool fullPalette_;
    int bits_ = 2;
    int width_;
    int height_;
    std::FILE* file_ = nullptr;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    std::uint8_t index_[16] = {};
    int error_ = 0;  // errno of the failure
    std::unique_ptr<pagelot::RowPipe> pipe_;  // a PNG's rows on their way to libpng
    std::size_t rowBytes_ = 0;  // bytes of a row of the picture
    std::vector<std::uint8_t> row_;
    std::vector<std::uint8_t> bits_row_;  // a full-size row's bits within the width
};

// The part of the page drawn, and how: the reduction factor, where the walk over the page starts,
// the picture's size, and the region's end on the page.
struct Frame {
    int factor = 1;
    int x0 = 0, y0 = 0;
    int width = 0, height = 0;
    int right = 0, bottom = 0;
};

Frame FrameOf(const Options& o, const tagKdxPageDescriptor* page, const tagKdxPageInfo& pageInfo) {
    // The decoded size: rows of a 200 x 100 dpi page are doubled.
    const int pageW = page->c.wPixWide_use;
    const int pageH = page->c.wPixHigh_use;
    int left = 0, top = 0, right = pageW, bottom = pageH;
    if (o.region) {
        left = (*o.region)[0];
        top = (*o.region)[1];
        right = std::min((*o.region)[2], pageW);
        bottom = std::min((*o.region)[3], pageH);
    }
    Frame frame;
    frame.factor = o.factor != 0 ? o.factor
                   : o.size != 0 ? FactorToFit(right - left, bottom - top, o.size)
                                 : FirstZoomFactor(pageInfo.wDpi);
    const int f = frame.factor;
    // The walk starts at a multiple of both f and 8 and of f rows; the picture starts there too.
    frame.x0 = f * (left / f);
    while (frame.x0 % 8 != 0) {
        frame.x0 -= f;
    }
    frame.y0 = f * (top / f);
    frame.width = right > left ? (right - left) / f : 0;
    frame.height = bottom > top ? (bottom - top) / f : 0;
    frame.right = right;
    frame.bottom = bottom;
    return frame;
}

// "" or why the frame cannot be drawn into the picture asked for.
std::string CheckFrame(const Options& o, const Frame& frame) {
    if (o.pbm && (frame.factor != 1 || o.notes != 0)) {
        return "a PBM is the decoded page: factor 1 and no notes only";
    }
    if (KDXDISP_FactorWeight(static_cast<std::uint16_t>(frame.factor)) == 0) {
        return "factor " + std::to_string(frame.factor) + " is not one of 1, 2, 3, 4, 6, 8, 16, 24, 32";
    }
    if (frame.width == 0 || frame.height == 0 || frame.right > 32767 || frame.bottom > 32767) {
        return "the region is smaller than one reduced pixel or outside the page";
    }
    return "";
}

// Page o.page of the document, loaded and prepared: the exit status.
int LoadPage(const Options& o, const pagelot::ReaderSession& session, tagKdxDocument* doc,
             tagKdxPageDescriptor* page, tagKdxDocInfo* docInfo, tagKdxPageInfo* pageInfo) {
    if (KDXDOC_GetInfo(doc, docInfo) != 1 || o.page > docInfo->wPageCount) {
        std::cerr << "pagelot render: the document has " << docInfo->wPageCount
                  << (docInfo->wPageCount == 1 ? " page\n" : " pages\n");
        return 1;
    }
    if (KDXPAGE_Load(doc, static_cast<std::uint16_t>(o.page - 1), 0xFFFF, page) != 1 ||
        KDXPAGE_GetInfo(doc, page, pageInfo) != 1 || KDXPAGE_Prepare(doc, page) != 1) {
        // Memory or the swap file that fails is no fault of the document.
        const bool resources = std::any_of(session.reports().begin(), session.reports().end(),
                                           [](const pagelot::Report& r) { return pagelot::IsResourceFailure(r.code); });
        std::cerr << "pagelot render: page " << o.page
                  << (resources ? " could not be drawn: memory or the swap file failed\n" : " does not load\n");
        return resources ? 3 : 2;
    }
    return 0;
}

// Draws the frame of the loaded page into the picture of --out: the exit status.
int DrawPage(const Options& o, const pagelot::ReaderSession& session, tagKdxDocument* doc,
             tagKdxPageDescriptor* page, const tagKdxDocInfo& docInfo, const tagKdxPageInfo& pageInfo) {
    KDXPAGE_BuildTints();
    const Frame frame = FrameOf(o, page, pageInfo);
    if (const std::string problem = CheckFrame(o, frame); !problem.empty()) {
        std::cerr << "pagelot render: " << problem << "\n";
        return 1;
    }
    PictureWriter writer(o.output, o.pbm, o.notes != 0, frame.width, frame.height);
    bool written = writer.Begin();
    std::int16_t r = 2;
    if (written && frame.factor == 1 && !o.throughScreen) {
        r = pagelot::DrawFullSizeRows(doc, page, o.notes, frame.x0, frame.y0, frame.width, frame.height,
                                      [&](const pagelot::FullSizeRow& row) {
                                          written = writer.WriteFullSizeRow(row);
                                          return written;
                                      });
    } else if (written) {
        r = pagelot::DrawReducedRows(doc, page, frame.factor, o.notes, frame.x0, frame.y0, frame.width,
                                     frame.height, [&](const std::uint8_t* colours) {
                                         written = writer.WriteRow(colours);
                                         return written;
                                     });
    }
    if (r != 1 && r != 2) {
        // A page that the engine found damaged makes a document that is not sound.
        const bool damaged =
            std::any_of(session.reports().begin(), session.reports().end(),
                        [](const pagelot::Report& report) { return report.code == KDXDD_STS_BADDATA; });
        std::cerr << "pagelot render: the page could not be drawn"
                  << (damaged ? ": it is damaged" : " (" + std::to_string(r) + ")") << "\n";
        return damaged ? 2 : 3;
    }
    if (!written || !writer.Finish()) {
        std::cerr << "pagelot render: " << writer.Problem() << "\n";
        return 1;
    }
    (o.output == "-" ? std::cerr : std::cout) << o.output << ": " << frame.width << " x " << frame.height
                                              << " pixels, page " << o.page << " of " << docInfo.wPageCount
                                              << " at factor " << frame.factor << "\n";
    return 0;
}

int Render(const Options& o) {
    // The machine of the run; the engine's and the display's reports are collected as text.
    pagelot::ReaderSession session;
    if (!session.error().empty()) {
        std::cerr << "pagelot render: " << session.error() << "\n";
        return 1;
    }
    const pagelot::TempSwap swap(session);
    if (!swap.error().empty()) {
        std::cerr << "pagelot render: " << swap.error() << "\n";
        return 1;
    }
    vga::SetMode(vga::kModeGraphics);
    pagelot::OpenedDocument opened;
    pagelot::OpenDocument(session, o.input, opened);
    if (opened.result != 1) {
        std::cerr << "pagelot render: " << o.input << ": "
                  << (opened.result < 0 ? opened.problem : "does not open as a KDX document") << "\n";
        std::cerr << pagelot::FormatReports(session.reports(), "pagelot render: ");
        return opened.result < 0 ? 1 : 2;
    }
    tagKdxDocument* doc = opened.doc.get();
    auto page = std::make_unique<tagKdxPageDescriptor>();
    KDXPAGE_Init(page.get());
    tagKdxDocInfo docInfo{};
    tagKdxPageInfo pageInfo{};
    int status = LoadPage(o, session, doc, page.get(), &docInfo, &pageInfo);
    if (status == 0) {
        status = DrawPage(o, session, doc, page.get(), docInfo, pageInfo);
    }
    KDXPAGE_Release(doc, page.get(), 0);
    std::cerr << pagelot::FormatReports(session.reports(), "pagelot render: ");
    return status;
}

int RunRender(const pagelot::Args& args) {
    if (pagelot::WantsHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    Options o;
    const std::string error = ParseArgs(args, &o);
    if (!error.empty()) {
        return pagelot::UsageError("render", error);
    }
    return Render(o);
}

const pagelot::CommandRegistration registration{
    {"render", "FILE.pgl [--page N] [--factor F | --size S] [--notes MODE] --out OUT.png",
     "draws a page as the viewer shows it, into a PNG", RunRender}};

}  // namespace
