// One document to one output file: the pages decoded strip by strip by the system's reader, with the
// notes drawn in as the viewer draws them at factor 1, handed row by row to a page writer; the file
// is written under a temporary name and renamed into place once it is complete and on the disk.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "tools/pagelot/cleanup.h"
#include "tools/pagelot/export.h"
#include "tools/pagelot/export_codes.h"
#include "tools/pagelot/output.h"

#include "platform/vga/vga.h"
#include "src/engine/kdxdd.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "tools/pagelot/notetext.h"
#include "tools/pagelot/reader.h"
#include "tools/kdxwrite/t6encode.h"
#include "tools/pagelot/stored_rows.h"

namespace pagelot::exporter {

namespace fs = std::filesystem;

namespace {

// Code page 437 above 0x7F, as Unicode.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

bool IsUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80             ? 0
                              : (c & 0xE0) == 0xC0 ? 1
                              : (c & 0xF0) == 0xE0 ? 2
                              : (c & 0xF8) == 0xF0 ? 3
                                                   : 9;
        if (n == 9 || i + n >= s.size()) {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += n + 1;
    }
    return true;
}

}  // namespace

std::string TextToUtf8(const std::string& bytes) {
    if (IsUtf8(bytes)) {
        return bytes;
    }
    std::string out;
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        const char16_t u = c < 0x80 ? c : kCp437High[c - 0x80];
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

void RemovePartialOutput() {
    cleanup::RemoveAllNow();
}

int RemoveStalePartials(const std::string& folder) {
    int removed = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        // Only names of the temporary files ("." NAME ".pdf" or ".tif" ".part-" and six characters),
        // which no output has: every output ends in ".pdf" or ".tif".
        const std::string name = entry.path().filename().string();
        const std::size_t part = name.size() >= 13 ? name.size() - 12 : std::string::npos;
        if (part == std::string::npos || name[0] != '.' || name.compare(part, 6, ".part-") != 0 ||
            (name.compare(part - 4, 4, ".pdf") != 0 && name.compare(part - 4, 4, ".tif") != 0)) {
            continue;
        }
        // A writer locks its file right after making it: one a minute old whose lock is free has no
        // writer any more.
        std::error_code e;
        if (!entry.is_regular_file(e) || now - entry.last_write_time(e) < std::chrono::minutes(1)) {
            continue;
        }
        const int fd = open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(entry.path().c_str()) == 0) {
            ++removed;
        }
        close(fd);
    }
    return removed;
}

struct Converter::State {
    ReaderSession session;
    std::optional<TempSwap> swap;  // its folder also holds the link to the document being read
    std::string error;
};

Converter::Converter() : state_(std::make_unique<State>()) {
    State& s = *state_;
    if (!s.session.error().empty()) {
        s.error = s.session.error();
        return;
    }
    s.swap.emplace(s.session);
    s.error = s.swap->error();
}

Converter::~Converter() = default;

const std::string& Converter::error() const {
    return state_->error;
}

namespace {

// A resolution as written: the image header's, else the directory's, else 200 dpi (what scanners of
// the format used when they did not record one).
double Resolution(int value, int fallback) {
    return value > 0 ? value : fallback > 0 ? fallback : 200;
}

// The reports the reader made during a conversion: those that mean damage end it; an unknown note
// type only leaves the note out, as the viewer does.
struct Damage {
    std::string text;
    std::vector<std::string> warnings;
    bool resources = false;  // memory or the swap file failed, not the document
};

Damage SortReports(ReaderSession& session) {
    Damage d;
    std::vector<Report> fatal;
    for (const Report& r : session.reports()) {
        if (r.code == KDXPAGE_STS_NOTETYPE) {
            d.warnings.push_back("a note of a type the viewer does not know is left out");
        } else {
            d.resources |= IsResourceFailure(r.code);
            fatal.push_back(r);
        }
    }
    d.text = FormatReports(fatal, "  ");
    if (!d.text.empty() && d.text.back() == '\n') {
        d.text.pop_back();
    }
    session.ClearReports();
    return d;
}

// Whether the reader has reported `code` during this conversion so far.
bool Reported(const ReaderSession& session, std::uint32_t code) {
    const auto& reports = session.reports();
    return std::any_of(reports.begin(), reports.end(), [code](const Report& r) { return r.code == code; });
}

// The shapes of note `index` as the viewer draws them into the strips of the page (see DrawNote in
// src/engine/kdxpage.cpp), appended to `shapes`; false when the note must be drawn into the rows (it
// cannot be read, or its image is one the reader copies rather than lays over the page).
bool AddNoteShapes(tagKdxDocument* doc, tagKdxPageDescriptor* page, std::uint16_t index, std::uint16_t notes,
                   std::vector<NoteShape>* shapes) {
    const tagNoteHeaderTable& n = page->lpNoteInfo[index];
    const int x = n.wNoteX, y = n.wNoteY, w = n.wNoteWide, h = n.wNoteHite;
    const int wide = page->wPixWide, high = page->wPixHigh;
    if ((n.wNoteType != KDXNOTE_BOXED && n.wNoteType != KDXNOTE_IMAGE) || w == 0 || h == 0 || y >= high) {
        return true;
    }
    const int boxRight = x + 8 * ((w + 7) / 8);  // the note's columns in whole bytes
    if (n.wNoteType == KDXNOTE_BOXED && notes == KDXNOTE_MODE_COLLAPSED) {
        if (x + 16 <= wide) {
            shapes->push_back({NoteShape::Kind::kBox, x, y, x + 16, y + 16, {}});
        }
        return true;
    }
    // A pass that reaches the page's last column is not drawn at all.
    if (boxRight > wide) {
        return true;
    }
    if (n.wNoteType == KDXNOTE_BOXED) {
        shapes->push_back({NoteShape::Kind::kBox, x, y, boxRight, y + h, {}});
    }
    tagKdxNoteRecord record{};
    if (KDXPAGE_ReadNote(doc, page, index, &record) != 1) {
        return false;
    }
    tagKdxPageDescriptor image{};
    KDXPAGE_Init(&image);
    struct Discard {
        tagKdxPageDescriptor* page;
        ~Discard() { KDXPAGE_Discard(page, KDXPAGE_FREE_ALL); }
    } discard{&image};
    if (KDXPAGE_LoadNoteImage(doc, page, &record, &image) == 1) {
        const int width = image.c.wPixWide_orig, rows = image.c.wPixHigh_orig;
        const int bytes = (width + 7) / 8;
        if (width == 0 || rows == 0 || ((bytes + 3) & ~3) == page->wByteWidePg ||
            KDXPAGE_RowsDoubled(&image.c) != 0) {
            // The reader refuses an empty image; one whose rows are as wide as the page's it copies
            // into the page's rows, with what lies around it; doubled rows it decodes in pairs, which
            // a strip may cut.
            return false;
        }
        // An image wider than what is left of the page's row is left out.
        if (x / 8 + bytes <= page->wByteWidePg) {
            std::vector<std::uint8_t> records;
            NoteShape shape{NoteShape::Kind::kImage, x, y, x + kdxwrite::CodedWidth(width), y + h, {},
                            kdxwrite::CodedWidth(width)};
            if (!ReadStoredRows(&image, &records) ||
                !StoredRowsToBits(records.data(), records.size(), width, std::min({rows, h, high - y}),
                                  &shape.bits)) {
                return false;
            }
            shapes->push_back(std::move(shape));
        }
    }
    if (n.wNoteType == KDXNOTE_BOXED && boxRight + 7 < wide) {
        shapes->push_back({NoteShape::Kind::kHatch, boxRight, y + 8, boxRight + 7, y + h, {}});
        shapes->push_back({NoteShape::Kind::kHatch, x + 8, y + h, boxRight + 7, y + h + 8, {}});
    }
    return true;
}

// The page as the document stores it, with the shapes of the notes drawn into it: false when it must
// be given as rows (its records do not decode, or a note cannot be drawn over it).
bool ReadStoredPage(tagKdxDocument* doc, tagKdxPageDescriptor* page, std::uint16_t notes, StoredPage* stored) {
    // Held from page to page, so that its memory is taken once.
    static std::vector<std::uint8_t> records;
    stored->notes.clear();
    stored->shownRowsPerRow = page->wScanChange == 1 ? 2 : 1;
    if (!ReadStoredRows(page, &records) || !StoredRowsToGroup4(records.data(), records.size(), page->c.wPixWide_use,
                                                               page->c.wPixHigh_orig, &stored->image)) {
        return false;
    }
    for (std::uint16_t i = 0; notes != KDXNOTE_MODE_NONE && page->lpNoteInfo != nullptr && i < page->c.wNoteCount;
         ++i) {
        if (!AddNoteShapes(doc, page, i, notes, &stored->notes)) {
            return false;
        }
    }
    return true;
}

struct PageRelease {
    tagKdxDocument* doc;
    tagKdxPageDescriptor* page;
    ~PageRelease() { KDXPAGE_Release(doc, page, 0); }
};

// Ends the page with its tints and texts: the viewer paints type-3 areas, and the markers of
// collapsed notes, over the reduced page; here they become marks over the image, in its pixels.
std::string FinishPage(tagKdxDocument* doc, tagKdxPageDescriptor* page, std::uint16_t notes, bool keepAll,
                       const std::string& where, PageWriter& writer, bool* damaged) {
    const int width = page->c.wPixWide_use;
    const int height = page->c.wPixHigh_use;
    std::vector<NoteMark> marks;
    const double yScale = keepAll ? 1.0 : 0.5;
    const auto& palette = vga::Palette();
    for (std::uint16_t i = 0; notes != KDXNOTE_MODE_NONE && page->lpNoteInfo != nullptr && i < page->c.wNoteCount;
         ++i) {
        const tagNoteHeaderTable& n = page->lpNoteInfo[i];
        NoteMark mark{};
        int x = n.wNoteX, y = n.wNoteY, w = n.wNoteWide, h = n.wNoteHite;
        int colour = -1;
        if (n.wNoteType == KDXNOTE_AREA) {
            colour = 14;
        } else if (n.wNoteType == KDXNOTE_BOXED && notes == KDXNOTE_MODE_COLLAPSED) {
            colour = 12;
            w = h = 16;
        } else if (n.wNoteType != KDXNOTE_BOXED && n.wNoteType != KDXNOTE_IMAGE) {
            continue;
        }
        tagKdxNoteRecord record{};
        std::string text;
        if (KDXPAGE_ReadNote(doc, page, i, &record) != 1 || !ReadNoteText(doc, page, i, &text)) {
            *damaged = true;
            return where + "note " + std::to_string(i + 1) + " cannot be read";
        }
        const int right = std::min(x + w, width);
        const int bottom = std::min(y + h, height);
        if (right <= x || bottom <= y || (colour < 0 && text.empty())) {
            continue;
        }
        mark.x = x;
        mark.y = y * yScale;
        mark.width = right - x;
        mark.height = (bottom - y) * yScale;
        mark.tinted = colour >= 0;
        if (mark.tinted) {
            mark.colour = {palette[colour].r, palette[colour].g, palette[colour].b};
        }
        mark.text = TextToUtf8(text);
        mark.stamp = record.wStamp;
        marks.push_back(std::move(mark));
    }
    if (std::string e = writer.EndPage(marks); !e.empty()) {
        return where + e;
    }
    return "";
}

// Whether notes of the page are drawn into its rows (boxed notes and note images, in full or
// collapsed).
bool DrawsNotesIn(const tagKdxPageDescriptor* page, std::uint16_t notes) {
    bool drawsNotes = false;
    for (std::uint16_t i = 0; notes != KDXNOTE_MODE_NONE && page->lpNoteInfo != nullptr && i < page->c.wNoteCount;
         ++i) {
        const tagNoteHeaderTable& n = page->lpNoteInfo[i];
        drawsNotes |= (n.wNoteType == KDXNOTE_BOXED || n.wNoteType == KDXNOTE_IMAGE) && n.wNoteWide != 0 &&
                      n.wNoteHite != 0;
    }
    return drawsNotes;
}

// The page as the writer gets it: keepAll keeps every decoded row, else a fax page of doubled rows
// is given at its own vertical resolution, each stored row once.
PageLayout LayOutPage(const tagKdxPageDescriptor* page, const tagKdxPageInfo& info, std::uint16_t index, int count,
                      bool keepAll) {
    const bool doubled = page->wScanChange == 1;
    PageLayout layout;
    layout.width = page->c.wPixWide_use;
    layout.height = keepAll ? page->c.wPixHigh_use : page->c.wPixHigh_orig;
    layout.dpiX = Resolution(page->c.wDpiXscan, info.wDpi);
    layout.dpiY = Resolution(page->c.wDpiYscan, static_cast<int>(layout.dpiX)) * (doubled && keepAll ? 2 : 1);
    layout.number = index + 1;
    layout.count = count;
    return layout;
}

// Rows taken from the stored codes, as change lists, for a writer that takes them: the rows handed
// (0 when none could be), or "" and *error.
int HandRowsAsChanges(tagKdxPageDescriptor* page, const PageLayout& layout, PageWriter& writer, std::string* error) {
    std::vector<std::uint8_t> records;
    if (!ReadStoredRows(page, &records)) {
        return 0;
    }
    return HandStoredRows(page, records.data(), records.size(), layout.height, layout.width,
                          [&](const std::vector<std::uint16_t>& changes) {
                              *error = writer.AddRowChanges(changes);
                              return error->empty();
                          });
}

// The rows from `handed` on, from the reader's strips (each given back once its rows are written,
// so that a large page never makes the reader write strips out to its swap file). "" or why not.
std::string HandStripRows(const ReaderSession& session, tagKdxDocument* doc, tagKdxPageDescriptor* page,
                          std::uint16_t notes, bool keepAll, int handed, const PageLayout& layout,
                          PageWriter& writer, bool* damaged) {
    const int width = page->c.wPixWide_use;
    const int height = page->c.wPixHigh_use;
    const int rowsPerStrip = page->wRowPerStrip;
    const int rowBytes = (width + 7) / 8;
    const std::uint8_t lastMask = static_cast<std::uint8_t>(width % 8 ? 0xFF << (8 - width % 8) : 0xFF);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(rowBytes));
    for (int first = 0, slot = 0; first < height && handed < layout.height; first += rowsPerStrip, ++slot) {
        tagStripTable* lpSlot = slot < page->wStripSlots ? &page->lpStrip[slot] : nullptr;
        if (lpSlot == nullptr || KDXPAGE_DecodeStrip(doc, page, lpSlot, notes) != 1) {
            *damaged = true;
            return Reported(session, KDXDD_STS_READ) ? "its image cannot be read" : "its image cannot be decoded";
        }
        const int rows = std::min(rowsPerStrip, height - first);
        for (int r = 0; r < rows; ++r) {
            if ((!keepAll && (first + r) % 2 != 0) || (keepAll ? first + r : (first + r) / 2) < handed) {
                continue;
            }
            std::memcpy(row.data(), lpSlot->lpBits + static_cast<std::size_t>(r) * page->wByteWidePg,
                        row.size());
            row.back() &= lastMask;
            if (std::string e = writer.AddRow(row.data()); !e.empty()) {
                return e;
            }
        }
        KDXMEM_Free(lpSlot->lpBits);
        lpSlot->lpBits = nullptr;
        lpSlot->wFlags = 0;
    }
    return "";
}

// Decodes page `index` and hands it to the writer. "" or why not; *damaged tells a fault of the
// document from one of the writer.
std::string ExportPage(const ReaderSession& session, tagKdxDocument* doc, std::uint16_t index, int count,
                       std::uint16_t notes, PageWriter& writer, bool* damaged) {
    *damaged = true;
    const std::string where = "page " + std::to_string(index + 1) + ": ";
    auto page = std::make_unique<tagKdxPageDescriptor>();
    KDXPAGE_Init(page.get());
    if (KDXPAGE_Load(doc, index, 0xFFFF, page.get()) != 1) {
        return where + "does not load";
    }
    PageRelease release{doc, page.get()};
    tagKdxPageInfo info{};
    if (KDXPAGE_GetInfo(doc, page.get(), &info) != 1 || KDXPAGE_Prepare(doc, page.get()) != 1) {
        return where + "its image cannot be read";
    }
    const int width = page->c.wPixWide_use;
    const int height = page->c.wPixHigh_use;
    if (width == 0 || height == 0 || page->wRowPerStrip == 0 || page->lpStrip == nullptr) {
        return where + "its image is " + std::to_string(width) + " x " + std::to_string(height) +
               " pixels, which the reader cannot decode";
    }
    // A writer that takes the page as stored gets it with the notes to draw over it, unless the
    // reader would refuse it (the rows then tell why) or it holds a note that must be drawn in.
    static StoredPage stored;
    const bool asStored = writer.TakesStoredPages() && ReadStoredPage(doc, page.get(), notes, &stored);
    // A fax page of doubled rows is written as stored, at its own vertical resolution, unless notes
    // are drawn into the doubled rows.
    const bool drawsNotes = DrawsNotesIn(page.get(), notes);
    const bool keepAll = page->wScanChange != 1 || (drawsNotes && !asStored);
    const PageLayout layout = LayOutPage(page.get(), info, index, count, keepAll);
    *damaged = false;
    if (std::string e = writer.BeginPage(layout); !e.empty()) {
        return where + e;
    }
    if (asStored) {
        if (std::string e = writer.AddStoredPage(stored); !e.empty()) {
            return where + e;
        }
        if (!writer.TakesRows()) {
            return FinishPage(doc, page.get(), notes, keepAll, where, writer, damaged);
        }
    }
    // Rows taken from the stored codes come first; the reader's strips give the rest, from where the
    // stored codes could no longer be taken as the reader takes them.
    std::string e;
    const int handed = !drawsNotes && writer.TakesChanges() ? HandRowsAsChanges(page.get(), layout, writer, &e) : 0;
    if (e.empty()) {
        e = HandStripRows(session, doc, page.get(), notes, keepAll, handed, layout, writer, damaged);
    }
    if (!e.empty()) {
        return where + e;
    }
    return FinishPage(doc, page.get(), notes, keepAll, where, writer, damaged);
}

Outcome Failure(Outcome::Kind kind, std::string message) {
    Outcome outcome;
    outcome.kind = kind;
    outcome.message = std::move(message);
    return outcome;
}

// The reader opens the document through a link in the converter's own folder: a DOS name for a file
// of a folder of many thousands would make the stand-in DOS list that folder at every open. The link
// goes when the conversion ends.
class ReaderLink {
  public:
    ReaderLink(const std::string& folder, const std::string& input) : path_((fs::path(folder) / "DOC.PGL").string()) {
        fs::remove(path_, error_);
        fs::create_symlink(fs::absolute(input, error_), path_, error_);
    }
    ~ReaderLink() {
        std::error_code e;
        fs::remove(path_, e);
    }
    ReaderLink(const ReaderLink&) = delete;
    ReaderLink& operator=(const ReaderLink&) = delete;
    // The name to open: the link, or the input itself when no link could be made.
    const std::string& Name(const std::string& input) const { return error_ ? input : path_; }

  private:
    std::string path_;
    std::error_code error_;
};

// Why a document did not open, with the reader's reports.
Outcome OpenFailure(ReaderSession& session, const OpenedDocument& opened) {
    const bool inUse = Reported(session, KDXDOC_STS_SHARING);
    const Damage d = SortReports(session);
    Outcome outcome = Failure(opened.result == KDXDOC_BAD ? Outcome::kDamaged : Outcome::kUnreadable,
                              opened.result < 0             ? opened.problem
                              : opened.result == KDXDOC_BAD ? "does not open as a KDX document"
                              : inUse                       ? "does not open: another program is using it"
                                      : "does not open: it needs a newer reader, or DOS refused it");
    if (!d.text.empty()) {
        outcome.message += "\n" + d.text;
    }
    return outcome;
}

// The pages to convert, first to last (counted from 1) of the document's count, when the document
// has them: "" (kDone) or why not.
Outcome TakePageRange(tagKdxDocument* doc, const DocumentOptions& options, int* count, int* first, int* last) {
    tagKdxDocInfo info{};
    KDXDOC_GetInfo(doc, &info);
    *count = info.wPageCount;
    *first = options.firstPage == 0 ? 1 : options.firstPage;
    *last = options.firstPage == 0 ? *count : options.lastPage;
    if (*count == 0) {
        return Failure(Outcome::kDamaged, "the document has no pages");
    }
    // Pages the header counts beyond the directory's end do not exist: the document is not whole.
    if (const std::uint16_t entries = DirectoryEntries(doc); *count > entries) {
        return Failure(Outcome::kDamaged, "the header counts " + std::to_string(*count) +
                                              " pages, the directory holds " + std::to_string(entries));
    }
    if (*first > *count || *last > *count) {
        return Failure(Outcome::kBadRange,
                       "the document has " + std::to_string(*count) + " page" + (*count == 1 ? "" : "s"));
    }
    return Outcome{};
}

// The writer of the output file, over the work file of `out`; nullptr and *error when it cannot be made.
std::unique_ptr<PageWriter> MakeFileWriter(const std::string& input, const std::string& output,
                                           const DocumentOptions& options, Output& out, std::string* error) {
    *error = out.Begin(output);
    if (!error->empty()) {
        return nullptr;
    }
    const std::string title = fs::path(input).stem().string();
    // Taken from the document as it is before the pages are read, meanwhile: a document replaced
    // since differs from the record.
    const SourceFuture source = StartSourceRecord(input);
    std::unique_ptr<PageWriter> own = options.format == Format::kPdf
                                          ? MakePdfWriter(out.work(), TextToUtf8(title), source, error)
                                          : MakeTiffWriter(out.work(), TextToUtf8(title), source);
    if (!options.textLanguages.empty()) {
        own = MakeTextWriter(std::move(own), input, options, error);
    }
    if (own == nullptr) {
        out.Discard();
    }
    return own;
}

}  // namespace

Outcome Converter::Convert(const std::string& input, const std::string& output,
                           const DocumentOptions& options, const Progress& progress) {
    return Run(input, output, nullptr, options, progress);
}

Outcome Converter::Read(const std::string& input, PageWriter& writer, const DocumentOptions& options,
                        const Progress& progress) {
    return Run(input, "", &writer, options, progress);
}

Outcome Converter::Run(const std::string& input, const std::string& output, PageWriter* sink,
                       const DocumentOptions& options, const Progress& progress) {
    State& s = *state_;
    s.session.ClearReports();
    const ReaderLink link(s.swap->dir(), input);
    OpenedDocument opened;
    OpenDocument(s.session, link.Name(input), opened, input);
    if (opened.result != 1) {
        return OpenFailure(s.session, opened);
    }
    tagKdxDocument* doc = opened.doc.get();
    int count = 0, first = 0, last = 0;
    if (Outcome range = TakePageRange(doc, options, &count, &first, &last); range.kind != Outcome::kDone) {
        return range;
    }
    if (progress.opened) {
        progress.opened(last - first + 1);
    }
    std::string error;
    Output out;
    std::unique_ptr<PageWriter> own;
    if (sink == nullptr) {
        own = MakeFileWriter(input, output, options, out, &error);
        if (own == nullptr) {
            return Failure(Outcome::kWriteFailed, error);
        }
    }
    PageWriter* writer = sink != nullptr ? sink : own.get();
    bool damaged = false;
    for (int p = first; p <= last && error.empty(); ++p) {
        error = ExportPage(s.session, doc, static_cast<std::uint16_t>(p - 1), count, options.notes, *writer,
                           &damaged);
        if (error.empty() && progress.pageDone) {
            progress.pageDone();
        }
    }
    if (error.empty()) {
        error = writer->Finish();
    }
    own.reset();
    Damage d = SortReports(s.session);
    if (error.empty() && !d.text.empty()) {
        error = "the reader reported a fault";
        damaged = true;
    }
    if (error.empty() && sink == nullptr) {
        error = out.Commit();
    }
    if (!error.empty()) {
        out.Discard();
        return Failure(damaged && !d.resources ? Outcome::kDamaged : Outcome::kWriteFailed,
                       error + (d.text.empty() ? "" : "\n" + d.text));
    }
    Outcome outcome;
    outcome.pages = last - first + 1;
    outcome.warnings = std::move(d.warnings);
    return outcome;
}

}  // namespace pagelot::exporter
