// What pagelot's export and the writers of its plug-ins hand one another: the pages of a document,
// each with its notes and, with export --text, its recognised text, and the options a document is
// read with. The writers themselves are made in tools/pagelot/export.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/engine/kdxpd.h"
#include "tools/plugins/page_text.h"

namespace pagelot::exporter {

enum class Format { kPdf, kTiff };

struct Rgb {
    std::uint8_t r, g, b;
};

// A note that the viewer shows as a tint (a type-3 area, a collapsed marker), or one drawn into the
// page image that carries a text. Coordinates are in pixels of the image written, from its top left.
struct NoteMark {
    double x, y, width, height;
    bool tinted;          // false: only the text, nothing to show
    Rgb colour;           // the viewer's tint
    std::string text;     // the note's text (part 1) in UTF-8, "" when it has none
    std::uint16_t stamp;  // the note's identity in the document
};

// One page as written: the image's size in pixels and its resolution (a 200 x 100 dpi page whose rows
// are kept doubled is written at 200 x 200).
struct PageLayout {
    int width = 0;
    int height = 0;
    double dpiX = 0;
    double dpiY = 0;
    int number = 0;  // from 1, in the document
    int count = 0;   // pages of the document
};

// A page's image as Group 4 codes that a PDF's CCITTFaxDecode filter reads with /K -1
// /EncodedByteAlign true: every row begins on a byte boundary.
struct Group4Image {
    std::vector<std::uint8_t> codes;  // the rows, then the end-of-facsimile-block code
    int columns = 0;                  // the coded width: the image's width rounded up to whole bytes
    int rows = 0;
};

// One of the shapes of a note that the viewer draws into the page (types 1 and 2), in pixels of the page
// as the viewer shows it (rows doubled where it doubles them), from its top left, ends exclusive.
struct NoteShape {
    enum class Kind {
        kBox,    // white, with a black frame one pixel wide along its edges
        kImage,  // the note's image, its black pixels laid over the page, only inside the rectangle
        kHatch,  // black on every fourth pixel of a row, the next row one pixel on: the pixel at
                 // (x, y) when x mod 4 is 0, 2, 1, 3 for y mod 4 = 0, 1, 2, 3 (a note's shadow)
    } kind;
    int left, top, right, bottom;
    // kImage: the image's pixels from (left, top), rows of columns / 8 bytes, leftmost pixel in bit 7,
    // set = black.
    std::vector<std::uint8_t> bits;
    int columns = 0;
};

// A page's image as the document stores it, and the notes the viewer draws into it, in the order it
// draws them.
struct StoredPage {
    Group4Image image;  // layout.height rows over image.columns (the pixels past layout.width are not the page's)
    std::vector<NoteShape> notes;
    int shownRowsPerRow = 1;  // rows of the page as shown (the notes' rows) for each row of the image
};

// Receives the pages of one document in order; every call returns "" or what went wrong.
class PageWriter {
  public:
    virtual ~PageWriter() = default;
    virtual std::string BeginPage(const PageLayout& layout) = 0;
    // One row of layout.width pixels, leftmost in bit 7, set = black; bits past the width are 0.
    virtual std::string AddRow(const std::uint8_t* row) = 0;
    // Whether the writer codes rows from change lists: its rows then come to AddRowChanges wherever
    // the page's stored codes give them without drawing (no note is drawn into the page), to AddRow
    // elsewhere.
    virtual bool TakesChanges() const { return false; }
    // One row as its change list over layout.width pixels (tools/kdxwrite/t6encode.h: the changes
    // below the width, then the width four times). By default the row's pixels go to AddRow.
    virtual std::string AddRowChanges(const std::vector<std::uint16_t>& changes) {
        const int width = changes.empty() ? 0 : changes.back();
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width + 7) / 8);
        for (std::size_t i = 0; i + 1 < changes.size() && changes[i] < width; i += 2) {
            for (int x = changes[i]; x < changes[i + 1]; ++x) {
                row[static_cast<std::size_t>(x) / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        return AddRow(row.data());
    }
    // Whether the writer takes a page as stored (AddStoredPage) rather than row by row with its notes
    // drawn in, and whether it takes the rows too (a page given as stored has its stored rows).
    virtual bool TakesStoredPages() const { return false; }
    virtual bool TakesRows() const { return true; }
    // The page's image and the notes to draw over it, in place of its rows.
    virtual std::string AddStoredPage(const StoredPage& page) {
        (void)page;
        return "this writer takes no stored pages";
    }
    // The page's recognised text, in pixels of its image, before EndPage (export --text only).
    virtual std::string AddText(const text::PageText&) { return ""; }
    virtual std::string EndPage(const std::vector<NoteMark>& marks) = 0;
    // Completes the file.
    virtual std::string Finish() = 0;
};

struct DocumentOptions {
    Format format = Format::kPdf;
    std::uint16_t notes = KDXNOTE_MODE_FULL;
    int firstPage = 0;  // from 1; 0: the whole document
    int lastPage = 0;
    std::string textLanguages;  // "": no text; else every page gets its recognised text (PDF)
    std::string textCache;      // the cache folder of the text index ("" the default)
};

}  // namespace pagelot::exporter
