// A worker process of `pagelot serve`: one reader of the system (one stand-in machine, one document
// session at a time), taking requests from the server over a socket and answering each with a JSON
// line and, for a picture, its PNG bytes. A document that crashes or hangs the reader ends this process
// alone; the server replaces it.
#include "tools/serve/worker.h"

#include <png.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"
#include "src/engine/kdxpage.h"
#include "src/display/kdxzoom.h"
#include "tools/pagelot/export.h"
#include "tools/pagelot/notetext.h"
#include "tools/pagelot/pagedraw.h"
#include "tools/pagelot/reader.h"
#include "tools/serve/channel.h"

namespace pagelot::serve {

namespace {

using nlohmann::json;

// A thumbnail is at most this wide, in pixels.
constexpr int kThumbnailWidth = 160;

json Failure(int status, const std::string& message) {
    return json{{"status", status}, {"error", message}};
}

// The reader's own words for why a document does not open: the texts of its reports, which name the
// file as the server knows it.
std::string ReaderMessage(const ReaderSession& session) {
    std::string message;
    for (const Report& report : session.reports()) {
        if (!report.text.empty() && message.find(report.text) == std::string::npos) {
            message += (message.empty() ? "" : "; ") + report.text;
        }
    }
    return message.empty() ? "it does not open as a KDX document" : message;
}

// The picture of a page as PNG bytes. Factor 1 is the decoded page in black and white (one bit a
// pixel, 0 black); a reduction is an indexed picture of the screen colours, as `pagelot render` writes
// it: the four grays in two bits a pixel, or with notes all sixteen colours in four bits.
class PngBuffer {
  public:
    PngBuffer(int width, int height, int factor, bool notes) : width_(width), bitonal_(factor == 1) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        info_ = png_ != nullptr ? png_create_info_struct(png_) : nullptr;
        if (info_ == nullptr || setjmp(png_jmpbuf(png_))) {
            failed_ = true;
            return;
        }
        png_set_write_fn(png_, this, &PngBuffer::Append, nullptr);
        const auto& palette = vga::Palette();
        png_color entries[16];
        int count = 0;
        if (bitonal_) {
            bits_ = 1;
            png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 1,
                         PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
        } else {
            bits_ = notes ? 4 : 2;
            count = notes ? 16 : 4;
            for (int c = 0; c < 16; ++c) {
                index_[c] = static_cast<std::uint8_t>(notes ? c : 3);
            }
            for (int i = 0; i < count; ++i) {
                const int c = notes ? i : kPageGrayColours[i];
                entries[i] = {palette[c].r, palette[c].g, palette[c].b};
                index_[c] = static_cast<std::uint8_t>(i);
            }
            png_set_IHDR(png_, info_, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bits_,
                         PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
            png_set_PLTE(png_, info_, entries, count);
        }
        // Long runs of one gray: filters gain nothing, the fastest deflate still finds the runs.
        png_set_filter(png_, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(png_, 1);
        png_write_info(png_, info_);
        row_.assign((static_cast<std::size_t>(width) * bits_ + 7) / 8, 0);
    }
    ~PngBuffer() {
        if (png_ != nullptr) {
            png_destroy_write_struct(&png_, &info_);
        }
    }
    PngBuffer(const PngBuffer&) = delete;
    PngBuffer& operator=(const PngBuffer&) = delete;

    bool WriteRow(const std::uint8_t* colours) {
        if (failed_) {
            return false;
        }
        std::fill(row_.begin(), row_.end(), 0);
        for (int x = 0; x < width_; ++x) {
            // In black and white only black stays black: tints and grays are paper.
            const unsigned value = bitonal_ ? (colours[x] != 0 ? 1U : 0U) : index_[colours[x] & 15];
            const int bit = x * bits_;
            row_[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(value << (8 - bits_ - bit % 8));
        }
        if (setjmp(png_jmpbuf(png_))) {
            failed_ = true;
            return false;
        }
        png_write_row(png_, row_.data());
        return true;
    }

    // A row of page bits (set = black) of the page in black and white: white is 1 in the gray picture.
    bool WriteBits(const std::uint8_t* bits) {
        if (failed_) {
            return false;
        }
        for (std::size_t i = 0; i < row_.size(); ++i) {
            row_[i] = static_cast<std::uint8_t>(~bits[i]);
        }
        row_.back() &= static_cast<std::uint8_t>(0xFF << ((8 - width_ % 8) % 8));
        if (setjmp(png_jmpbuf(png_))) {
            failed_ = true;
            return false;
        }
        png_write_row(png_, row_.data());
        return true;
    }

    // The whole file, or nothing when it could not be made.
    std::optional<std::string> Finish() {
        if (failed_ || setjmp(png_jmpbuf(png_))) {
            return std::nullopt;
        }
        png_write_end(png_, info_);
        return std::move(bytes_);
    }

  private:
    static void Append(png_structp png, png_bytep data, png_size_t length) {
        auto* self = static_cast<PngBuffer*>(png_get_io_ptr(png));
        self->bytes_.append(reinterpret_cast<const char*>(data), length);
    }

    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    int width_;
    bool bitonal_;
    int bits_ = 2;
    bool failed_ = false;
    std::uint8_t index_[16] = {};
    std::vector<std::uint8_t> row_;
    std::string bytes_;
};

struct Worker {
    ReaderSession session;
    std::optional<TempSwap> swap;
};

// The document of a request, opened; nullopt with *failure set when it does not open.
struct OpenResult {
    std::unique_ptr<OpenedDocument> opened = std::make_unique<OpenedDocument>();
    json failure;
};

OpenResult Open(Worker& w, const json& request) {
    OpenResult r;
    const std::string file = request.value("file", "");
    const std::string name = request.value("name", "");
    w.session.ClearReports();
    // Through a link of a plain DOS name in the worker's own folder: any host name will do, and the
    // stand-in DOS never lists a folder of thousands of documents to find one.
    const std::string link = w.swap->dir() + "/DOC.PGL";
    std::error_code ec;
    std::filesystem::remove(link, ec);
    std::filesystem::create_symlink(file, link, ec);
    OpenDocument(w.session, ec ? file : link, *r.opened, name);
    if (r.opened->result < 0) {
        r.failure = Failure(r.opened->problem == "no such file" ? 404 : 403, name + ": " + r.opened->problem);
    } else if (r.opened->result != 1) {
        r.failure = Failure(422, ReaderMessage(w.session));
    }
    return r;
}

// The drawn size of a loaded page: rows of a 200 x 100 dpi page are doubled.
void DrawnSize(const tagKdxPageDescriptor& page, int* width, int* height) {
    *width = page.c.wPixWide_orig;
    *height = page.c.wPixHigh_orig * (KDXPAGE_RowsDoubled(&page.c) != 0 ? 2 : 1);
}

json Document(Worker& w, const json& request) {
    OpenResult r = Open(w, request);
    if (!r.failure.is_null()) {
        return r.failure;
    }
    tagKdxDocument* doc = r.opened->doc.get();
    tagKdxDocInfo info{};
    KDXDOC_GetInfo(doc, &info);
    const std::uint16_t count = std::min(info.wPageCount, DirectoryEntries(doc));
    json pages = json::array();
    json notes = json::array();
    std::string fault;
    for (std::uint16_t i = 0; i < count && fault.empty(); ++i) {
        tagKdxPageDescriptor page{};
        KDXPAGE_Init(&page);
        tagKdxPageInfo pageInfo{};
        if (KDXPAGE_Load(doc, i, 1, &page) != 1 || KDXPAGE_GetInfo(doc, &page, &pageInfo) != 1) {
            fault = "page " + std::to_string(i + 1) + " does not load";
            KDXPAGE_Release(doc, &page, 0);
            break;
        }
        int width = 0, height = 0;
        DrawnSize(page, &width, &height);
        const int dpiX = page.c.wDpiXscan > 0 ? page.c.wDpiXscan : pageInfo.wDpi;
        const int dpiY = page.c.wDpiYscan > 0 ? page.c.wDpiYscan : dpiX;
        pages.push_back({{"width", width},
                         {"height", height},
                         {"dpiX", dpiX},
                         {"dpiY", KDXPAGE_RowsDoubled(&page.c) != 0 ? dpiY * 2 : dpiY},
                         {"factor", FirstZoomFactor(pageInfo.wDpi)}});
        for (std::uint16_t n = 0; n < pageInfo.wNoteCount; ++n) {
            tagKdxNoteRecord note{};
            std::string text;
            if (KDXPAGE_ReadNote(doc, &page, n, &note) != 1 || !ReadNoteText(doc, &page, n, &text)) {
                fault = "note " + std::to_string(n + 1) + " of page " + std::to_string(i + 1) + " cannot be read";
                break;
            }
            notes.push_back({{"page", i + 1},
                             {"type", note.wNoteType},
                             {"x", note.iNoteX},
                             {"y", note.iNoteY},
                             {"width", note.wNoteWide},
                             {"height", note.wNoteHite},
                             {"text", exporter::TextToUtf8(text)}});
        }
        KDXPAGE_Release(doc, &page, 0);
    }
    if (info.wPageCount > count && fault.empty()) {
        fault = "the header counts " + std::to_string(info.wPageCount) + " pages, the directory holds " +
                std::to_string(count);
    }
    json answer{{"pages", pages}, {"notes", notes}};
    if (!fault.empty()) {
        answer["fault"] = fault;
    }
    return answer;
}

// The smallest of the viewer's factors that makes the page at most kThumbnailWidth wide.
int ThumbnailFactor(int width) {
    for (int f : {2, 3, 4, 6, 8, 16, 24, 32}) {
        if (width / f <= kThumbnailWidth) {
            return f;
        }
    }
    return 32;
}

json Page(Worker& w, const json& request, std::string* body) {
    const int number = request.value("page", 1);
    int factor = request.value("factor", 0);
    const auto notes = static_cast<std::uint16_t>(request.value("notes", 0));
    OpenResult r = Open(w, request);
    if (!r.failure.is_null()) {
        return r.failure;
    }
    tagKdxDocument* doc = r.opened->doc.get();
    tagKdxDocInfo info{};
    KDXDOC_GetInfo(doc, &info);
    if (number < 1 || number > std::min(info.wPageCount, DirectoryEntries(doc))) {
        return Failure(404, "the document has no page " + std::to_string(number));
    }
    auto page = std::make_unique<tagKdxPageDescriptor>();
    KDXPAGE_Init(page.get());
    json answer;
    if (KDXPAGE_Load(doc, static_cast<std::uint16_t>(number - 1), 0xFFFF, page.get()) != 1 ||
        KDXPAGE_Prepare(doc, page.get()) != 1) {
        answer = Failure(422, "page " + std::to_string(number) + " does not load: " +
                                  ReaderMessage(w.session));
    } else {
        KDXPAGE_BuildTints();
        const int width = page->c.wPixWide_use;
        const int height = page->c.wPixHigh_use;
        if (factor == 0) {
            factor = ThumbnailFactor(width);
        }
        const int outW = width / factor;
        const int outH = height / factor;
        if (outW == 0 || outH == 0) {
            answer = Failure(422, "the page is smaller than one pixel at factor " + std::to_string(factor));
        } else {
            PngBuffer png(outW, outH, factor, notes != 0);
            // The page itself is drawn straight from its rows, the same black as on the screen.
            const std::int16_t drawn =
                factor == 1 ? DrawFullSizeRows(doc, page.get(), notes, 0, 0, outW, outH,
                                               [&](const FullSizeRow& row) { return png.WriteBits(row.bits); })
                            : DrawReducedRows(doc, page.get(), factor, notes, 0, 0, outW, outH,
                                              [&](const std::uint8_t* row) { return png.WriteRow(row); });
            std::optional<std::string> bytes = drawn == 1 ? png.Finish() : std::nullopt;
            if (drawn != 1 && drawn != 2) {
                answer = Failure(422, "page " + std::to_string(number) + " could not be drawn: " +
                                          ReaderMessage(w.session));
            } else if (!bytes) {
                answer = Failure(500, "the picture could not be made");
            } else {
                *body = std::move(*bytes);
                answer = json{{"width", outW}, {"height", outH}, {"factor", factor}};
            }
        }
    }
    KDXPAGE_Release(doc, page.get(), 0);
    return answer;
}

}  // namespace

int WorkerMain(int fd) {
    // A worker never outlives its server, even when it is busy with a document that hangs.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() == 1) {
        return 1;
    }
    // Each worker is a reader of its own: a machine of its own, never the user's.
    unsetenv("PAGELOT_MACHINE");
    Worker w;
    Channel channel(fd);
    if (!w.session.error().empty()) {
        channel.Send(Failure(500, w.session.error()), "");
        return 1;
    }
    w.swap.emplace(w.session);
    if (!w.swap->error().empty()) {
        channel.Send(Failure(500, w.swap->error()), "");
        return 1;
    }
    vga::SetMode(18);
    channel.Send(json{{"ready", true}}, "");
    for (;;) {
        json request;
        std::string unused;
        if (!channel.Receive(&request, &unused, -1)) {
            return 0;  // the server has gone
        }
        const std::string op = request.value("op", "");
        std::string body;
        json answer = op == "document" ? Document(w, request)
                      : op == "page"   ? Page(w, request, &body)
                                       : Failure(400, "unknown request");
        if (!channel.Send(answer, body)) {
            return 0;
        }
    }
}

}  // namespace pagelot::serve
