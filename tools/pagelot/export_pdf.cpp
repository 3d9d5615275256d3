// The PDF page writer, through libqpdf: each page an image XObject of Group 4 coded rows (CCITTFaxDecode,
// K -1; the document's own codes, each row from a byte boundary, where the reader gives them) drawn
// over the whole page at the page's physical size, the tints and texts of its notes as annotations;
// qpdf writes the file with cross-reference streams and object streams, every stream as it is given.
#include <qpdf/DLL.h>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>

#include <algorithm>
#include <array>
#include <map>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "tools/pagelot/export.h"
#include "tools/kdxwrite/t6encode.h"
#include "tools/pagelot/export_g4.h"
#include "tools/plugins/pdf.h"

namespace pagelot::exporter {

namespace {

using QH = QPDFObjectHandle;

QH Real(double value) {
    return QH::newReal(value, 4, true);
}

QH Rectangle(double x1, double y1, double x2, double y2) {
    return QH::newArray({Real(x1), Real(y1), Real(x2), Real(y2)});
}

std::string Number(double value) {
    return QUtil::double_to_string(value, 4, true);
}

// A word in WinAnsi for a PDF string: Latin-1 as it is, the typographic signs of code page 1252 at
// their places, ligatures spelled out, anything else a '?'.
std::string WinAnsi(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const int length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (int k = 1; k < length && i + k < utf8.size(); ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        switch (code) {
            case 0x2018: out += '\x91'; continue;
            case 0x2019: out += '\x92'; continue;
            case 0x201C: out += '\x93'; continue;
            case 0x201D: out += '\x94'; continue;
            case 0x2022: out += '\x95'; continue;
            case 0x2013: out += '\x96'; continue;
            case 0x2014: out += '\x97'; continue;
            case 0x2026: out += '\x85'; continue;
            case 0x20AC: out += '\x80'; continue;
            case 0xFB01: out += "fi"; continue;
            case 0xFB02: out += "fl"; continue;
            default: break;
        }
        out += code >= 0x20 && code <= 0xFF && (code < 0x7F || code >= 0xA0) ? static_cast<char>(code) : '?';
    }
    return out;
}

std::string PdfString(const std::string& bytes) {
    std::string out = "(";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '(' || c == ')' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", u);
            out += octal;
        } else {
            out += c;
        }
    }
    return out + ")";
}

// The glyph names of WinAnsiEncoding from code 32 on ("" where it has none).
constexpr std::array<const char*, 224> kWinAnsiNames = {
    "space", "exclam", "quotedbl", "numbersign", "dollar", "percent", "ampersand", "quotesingle",
    "parenleft", "parenright", "asterisk", "plus", "comma", "hyphen", "period", "slash",
    "zero", "one", "two", "three", "four", "five", "six", "seven",
    "eight", "nine", "colon", "semicolon", "less", "equal", "greater", "question",
    "at", "A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M", "N", "O",
    "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z", "bracketleft", "backslash", "bracketright",
    "asciicircum", "underscore",
    "grave", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o",
    "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z", "braceleft", "bar", "braceright",
    "asciitilde", "",
    "Euro", "", "quotesinglbase", "florin", "quotedblbase", "ellipsis", "dagger", "daggerdbl",
    "circumflex", "perthousand", "Scaron", "guilsinglleft", "OE", "", "Zcaron", "",
    "", "quoteleft", "quoteright", "quotedblleft", "quotedblright", "bullet", "endash", "emdash",
    "tilde", "trademark", "scaron", "guilsinglright", "oe", "", "zcaron", "Ydieresis",
    "space", "exclamdown", "cent", "sterling", "currency", "yen", "brokenbar", "section",
    "dieresis", "copyright", "ordfeminine", "guillemotleft", "logicalnot", "hyphen", "registered", "macron",
    "degree", "plusminus", "twosuperior", "threesuperior", "acute", "mu", "paragraph", "periodcentered",
    "cedilla", "onesuperior", "ordmasculine", "guillemotright", "onequarter", "onehalf", "threequarters",
    "questiondown",
    "Agrave", "Aacute", "Acircumflex", "Atilde", "Adieresis", "Aring", "AE", "Ccedilla",
    "Egrave", "Eacute", "Ecircumflex", "Edieresis", "Igrave", "Iacute", "Icircumflex", "Idieresis",
    "Eth", "Ntilde", "Ograve", "Oacute", "Ocircumflex", "Otilde", "Odieresis", "multiply",
    "Oslash", "Ugrave", "Uacute", "Ucircumflex", "Udieresis", "Yacute", "Thorn", "germandbls",
    "agrave", "aacute", "acircumflex", "atilde", "adieresis", "aring", "ae", "ccedilla",
    "egrave", "eacute", "ecircumflex", "edieresis", "igrave", "iacute", "icircumflex", "idieresis",
    "eth", "ntilde", "ograve", "oacute", "ocircumflex", "otilde", "odieresis", "divide",
    "oslash", "ugrave", "uacute", "ucircumflex", "udieresis", "yacute", "thorn", "ydieresis"};

// Helvetica's advance widths (in thousandths of an em) of the WinAnsi codes from 32 on; codes
// without a glyph get the width of a space. The text layer gives them as the font's /Widths, so that
// a word stretched (Tz) to its box has the same width in every reader, and each glyph's outline
// fills its advance as readers that look at outlines expect.
const std::array<int, 224>& HelveticaWidths() {
    static const std::array<int, 224> widths = [] {
        const std::map<std::string, int> byName = {
#include "helvetica_metrics.inc"
        };
        std::array<int, 224> w{};
        for (std::size_t i = 0; i < w.size(); ++i) {
            const auto it = byName.find(kWinAnsiNames[i]);
            w[i] = it != byName.end() ? it->second : byName.at("space");
        }
        return w;
    }();
    return widths;
}

double StringWidth(const std::string& bytes) {
    double total = 0;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        total += u >= 32 ? HelveticaWidths()[u - 32] : HelveticaWidths()[0];
    }
    return total;
}

// The words as invisible text (render mode 3) over their boxes, line by line on the line's baseline at
// the line's height, each word stretched to its box and followed by a space, so that selecting,
// copying and searching find the words where they are on the page. `height`: the page's height in
// points; boxes are in pixels of the image of dpiX x dpiY.
std::string InvisibleText(const text::PageText& page, double height) {
    if (page.blocks.empty() || page.dpiX <= 0 || page.dpiY <= 0) {
        return "";
    }
    const double sx = 72.0 / page.dpiX, sy = 72.0 / page.dpiY;
    std::string out = "BT 3 Tr\n";
    for (const text::Block& block : page.blocks) {
        for (const text::Paragraph& paragraph : block.paragraphs) {
            for (const text::Line& line : paragraph.lines) {
                const double size = std::max(1.0, (line.box.bottom - line.box.top) * sy);
                // The baseline a fifth of the line above its bottom, where descenders end.
                const double y = height - line.box.bottom * sy + size * 0.2;
                out += "/F0 " + Number(size) + " Tf\n";
                for (std::size_t i = 0; i < line.words.size(); ++i) {
                    const text::Word& word = line.words[i];
                    std::string bytes = WinAnsi(word.text);
                    const double w = (word.box.right - word.box.left) * sx;
                    if (bytes.empty() || w <= 0) {
                        continue;
                    }
                    const double stretch = 100.0 * w * 1000.0 / (StringWidth(bytes) * size);
                    if (i + 1 < line.words.size()) {
                        bytes += ' ';
                    }
                    out += Number(stretch) + " Tz 1 0 0 1 " + Number(word.box.left * sx) + " " + Number(y) +
                           " Tm " + PdfString(bytes) + " Tj\n";
                }
            }
        }
    }
    return out + "ET\n";
}

// The black pixels of the notes drawn into a white page, each shape as the viewer draws it into the
// page's strips (src/engine/kdxpage.cpp): a box replaces what lies under it, the rest is ORed in.
// Only the rows from the first note's top to the last one's bottom are held; the rest are white.
struct NotesMask {
    int width = 0, height = 0;
    int first = 0, end = 0;  // the rows held
    std::size_t stride = 0;
    std::vector<std::uint8_t> bits;
    std::vector<bool> drawn;  // whether a shape lies on the row held

    void Start(int w, int h, const std::vector<NoteShape>& shapes) {
        width = w;
        height = h;
        first = h;
        end = 0;
        for (const NoteShape& shape : shapes) {
            first = std::min(first, std::max(shape.top, 0));
            end = std::max(end, std::min(shape.bottom, h));
        }
        end = std::max(end, first);
        stride = static_cast<std::size_t>(w + 7) / 8;
        bits.assign(stride * static_cast<std::size_t>(end - first), 0);
        drawn.assign(static_cast<std::size_t>(end - first), false);
    }

    // Rows coded each from a byte boundary (for /EncodedByteAlign), the end-of-block code after them;
    // a white row below a white row is the one byte of a vertical-0 code.
    std::vector<std::uint8_t> Coded() const {
        std::vector<std::uint8_t> out;
        kdxwrite::BitWriter writer(out);
        std::vector<std::uint16_t> above(4, static_cast<std::uint16_t>(width)), row;
        for (int y = 0; y < height; ++y) {
            if (y < first || y >= end || !drawn[static_cast<std::size_t>(y - first)]) {
                if (above[0] >= width) {
                    out.push_back(0x80);
                    continue;
                }
                row.assign(4, static_cast<std::uint16_t>(width));
            } else {
                kdxwrite::FindChanges16(bits.data() + static_cast<std::size_t>(y - first) * stride, width, row);
            }
            kdxwrite::EncodeT6Row(writer, above.data(), row.data(), width);
            writer.Align();
            above.swap(row);
        }
        writer.Put(0x001, 12);
        writer.Put(0x001, 12);
        writer.Align();
        return out;
    }

    void Draw(const NoteShape& shape) {
        // The hatch of a row mod 4, repeated every 8 pixels from the row's start (a note's shadow).
        static constexpr std::uint8_t kHatch[4] = {0x88, 0x22, 0x44, 0x11};
        const int bottom = std::min(shape.bottom, height);
        for (int y = std::max(shape.top, 0); y < bottom; ++y) {
            drawn[static_cast<std::size_t>(y - first)] = true;
            switch (shape.kind) {
                case NoteShape::Kind::kBox:
                    Fill(y, shape.left, shape.right, 0, true);
                    if (y == shape.top || y == shape.bottom - 1) {
                        Fill(y, shape.left, shape.right, 0xFF, false);
                    } else {
                        Fill(y, shape.left, shape.left + 1, 0xFF, false);
                        Fill(y, shape.right - 1, shape.right, 0xFF, false);
                    }
                    break;
                case NoteShape::Kind::kImage:
                    OrImageRow(shape, y);
                    break;
                case NoteShape::Kind::kHatch:
                    Fill(y, shape.left, shape.right, kHatch[y % 4], false);
                    break;
            }
        }
    }

  private:
    // Columns [x0, x1) of row y: the pattern ORed in, or cleared.
    void Fill(int y, int x0, int x1, std::uint8_t pattern, bool clear) {
        x0 = std::max(x0, 0);
        x1 = std::min(x1, width);
        std::uint8_t* row = bits.data() + static_cast<std::size_t>(y - first) * stride;
        for (int x = x0; x < x1;) {
            const int next = std::min(x1, (x / 8 + 1) * 8);
            const auto mask = static_cast<std::uint8_t>((0xFF >> (x % 8)) & (0xFF << (8 - (next - 8 * (x / 8)))));
            std::uint8_t& byte = row[x / 8];
            byte = static_cast<std::uint8_t>(clear ? byte & ~mask : byte | (mask & pattern));
            x = next;
        }
    }

    // A row of a note's image, which starts on a whole byte of the page.
    void OrImageRow(const NoteShape& shape, int y) {
        const std::size_t bytes = static_cast<std::size_t>(shape.columns / 8);
        const std::size_t at = static_cast<std::size_t>(y - shape.top) * bytes;
        const std::size_t column = static_cast<std::size_t>(shape.left / 8);
        if (at + bytes > shape.bits.size() || column >= stride) {
            return;
        }
        std::uint8_t* to = bits.data() + static_cast<std::size_t>(y - first) * stride + column;
        for (std::size_t k = 0; k < std::min(bytes, stride - column); ++k) {
            to[k] |= shape.bits[at + k];
        }
    }
};

class PdfWriter : public PageWriter {
  public:
    PdfWriter(const std::string& path, const std::string& title, const SourceFuture& source)
        : path_(path), title_(title), source_(source), images_(std::tmpfile()) {
        pdf_.emptyPDF();
    }

    ~PdfWriter() override {
        if (images_ != nullptr) {
            std::fclose(images_);
        }
    }

    std::string BeginPage(const PageLayout& layout) override {
        firstNumber_ = firstNumber_ == 0 ? layout.number : firstNumber_;
        layout_ = layout;
        rows_ = 0;
        columns_ = 0;
        aligned_ = false;
        stored_ = {};
        notesDrawing_.clear();
        coder_.Start(layout.width);
        return "";
    }

    std::string AddRow(const std::uint8_t* row) override {
        coder_.Row(row);
        ++rows_;
        return "";
    }

    bool TakesStoredPages() const override { return true; }
    bool TakesRows() const override { return false; }

    std::string AddStoredPage(const StoredPage& page) override {
        try {
            stored_ = StoreImage(page.image.codes.data(), page.image.codes.size());
            columns_ = page.image.columns;
            rows_ = page.image.rows;
            aligned_ = true;
            DrawNotes(page);
        } catch (const std::exception& e) {
            return std::string("cannot make the PDF page: ") + e.what();
        }
        return "";
    }

    std::string AddText(const text::PageText& words) override {
        words_ = words;
        return "";
    }

    std::string EndPage(const std::vector<NoteMark>& marks) override {
        try {
            AddPage(marks);
            words_ = {};
        } catch (const std::exception& e) {
            return std::string("cannot make the PDF page: ") + e.what();
        }
        return "";
    }

    std::string Finish() override {
        try {
            QH info = pdf_.makeIndirectObject(QH::newDictionary());
            info.replaceKey("/Title", QH::newUnicodeString(title_));
            // The document's page count, and which of its pages this file holds when not all.
            const int count = layout_.count;
            const std::string whole =
                "a KDX document of " + std::to_string(count) + (count == 1 ? " page" : " pages");
            info.replaceKey("/Subject",
                            QH::newUnicodeString(firstNumber_ == 1 && layout_.number == count
                                                     ? "All pages of " + whole
                                                     : "Pages " + std::to_string(firstNumber_) + " to " +
                                                           std::to_string(layout_.number) + " of " + whole));
            info.replaceKey("/Creator", QH::newUnicodeString("pagelot export"));
            if (const std::string source = SourceOf(source_); !source.empty()) {
                info.replaceKey("/PagelotSource", QH::newString(source));
            }
            info.replaceKey("/Producer", QH::newUnicodeString("qpdf " + QPDF::QPDFVersion()));
            info.replaceKey("/CreationDate",
                            QH::newString(QUtil::qpdf_time_to_pdf_time(QUtil::get_current_qpdf_time())));
            pdf_.getTrailer().replaceKey("/Info", info);
            // The FILE is ours, not qpdf's: qpdf does not look at the flush when it closes a file of its
            // own, and the last buffered bytes meet a full disk only there.
            std::FILE* file = std::fopen(path_.c_str(), "wb");
            if (file == nullptr) {
                return std::string("cannot write the PDF: ") + std::strerror(errno);
            }
            try {
                QPDFWriter writer(pdf_, path_.c_str(), file, false);
                writer.setObjectStreamMode(qpdf_o_generate);
                // Each stream is written as it was made (the images coded, a text layer compressed
                // here): qpdf would otherwise start a Flate coder, and take its memory, for each
                // page's few bytes of drawing, which Flate makes no shorter.
                writer.setCompressStreams(false);
                writer.setDecodeLevel(qpdf_dl_none);
                // The file's identifier from the time and the name, not from a hash of every byte
                // written: the creation date makes no two files alike anyway.
                writer.write();
            } catch (...) {
                std::fclose(file);
                throw;
            }
            const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
            const int error = errno;
            if (std::fclose(file) != 0 || !flushed) {
                return std::string("cannot write the PDF: ") + std::strerror(flushed ? errno : error);
            }
        } catch (const std::exception& e) {
            return std::string("cannot write the PDF: ") + e.what();
        }
        return "";
    }

  private:
    struct Stored {
        std::size_t offset;
        std::size_t size;
        bool inFile;  // in the scratch file, else in held_
    };

    // The coded images wait until qpdf writes the document: the first ones in memory, the rest in a
    // scratch file, so that a document of thousands of pages does not hold them all in memory.
    Stored StoreImage(const std::uint8_t* codes, std::size_t size) {
        static constexpr std::size_t kHeldBytes = 8u << 20;
        if (held_.size() + size <= kHeldBytes) {
            // Reserved whole at once, so that the images held are never copied again; only the
            // bytes used take memory.
            held_.reserve(kHeldBytes);
            held_.insert(held_.end(), codes, codes + size);
            return {held_.size() - size, size, false};
        }
        if (images_ == nullptr || std::fseek(images_, 0, SEEK_END) != 0) {
            throw std::runtime_error(std::string("no scratch file: ") + std::strerror(errno));
        }
        const long offset = std::ftell(images_);
        if (offset < 0 || std::fwrite(codes, 1, size, images_) != size) {
            throw std::runtime_error(std::string("cannot write the scratch file: ") + std::strerror(errno));
        }
        return {static_cast<std::size_t>(offset), size, true};
    }

    // An image of Group 4 coded rows from the scratch file; a mask paints its black pixels.
    QH CodedImage(Stored stored, int columns, int rows, bool aligned, bool mask) {
        QH parms = QH::newDictionary();
        parms.replaceKey("/K", QH::newInteger(-1));
        parms.replaceKey("/Columns", QH::newInteger(columns));
        parms.replaceKey("/Rows", QH::newInteger(rows));
        if (aligned) {
            parms.replaceKey("/EncodedByteAlign", QH::newBool(true));
        }
        QH image = pdf_.newStream();
        QH dict = image.getDict();
        dict.replaceKey("/Type", QH::newName("/XObject"));
        dict.replaceKey("/Subtype", QH::newName("/Image"));
        dict.replaceKey("/Width", QH::newInteger(columns));
        dict.replaceKey("/Height", QH::newInteger(rows));
        if (mask) {
            dict.replaceKey("/ImageMask", QH::newBool(true));
        } else {
            dict.replaceKey("/ColorSpace", QH::newName("/DeviceGray"));
            dict.replaceKey("/BitsPerComponent", QH::newInteger(1));
        }
        std::FILE* images = images_;
        const std::vector<std::uint8_t>* held = &held_;
        image.replaceStreamData(
            [images, held, stored](Pipeline* out) {
                if (!stored.inFile) {
                    out->write(held->data() + stored.offset, stored.size);
                    out->finish();
                    return;
                }
                std::string bytes(stored.size, '\0');
                if (std::fflush(images) != 0 || std::fseek(images, static_cast<long>(stored.offset), SEEK_SET) != 0 ||
                    std::fread(bytes.data(), 1, stored.size, images) != stored.size) {
                    throw std::runtime_error("cannot read back the scratch file");
                }
                out->writeString(bytes);
                out->finish();
            },
            QH::newName("/CCITTFaxDecode"), parms);
        return image;
    }

    // The optional content group of the notes drawn over the pages, one for the file, on when the
    // file is opened; a reader that lists it can hide them.
    QH NotesGroup() {
        if (!notesGroup_.isInitialized()) {
            notesGroup_ = pdf_.makeIndirectObject(QH::newDictionary(
                {{"/Type", QH::newName("/OCG")}, {"/Name", QH::newUnicodeString("Notes")}}));
            QH config = QH::newDictionary();
            config.replaceKey("/Name", QH::newUnicodeString("As the viewer shows the document"));
            config.replaceKey("/Order", QH::newArray({notesGroup_}));
            config.replaceKey("/ON", QH::newArray({notesGroup_}));
            QH properties = QH::newDictionary();
            properties.replaceKey("/OCGs", QH::newArray({notesGroup_}));
            properties.replaceKey("/D", config);
            pdf_.getRoot().replaceKey("/OCProperties", properties);
        }
        return notesGroup_;
    }

    // The notes as the viewer draws them into the page, in the notes' optional content group: the
    // page under their boxes painted white, then their black pixels (frames, images, shadows) as one
    // mask over the whole page, which lies on the device's pixels as the page's image does. The mask is
    // drawn as the viewer draws the notes, one after the other, into a white page.
    void DrawNotes(const StoredPage& page) {
        notesDrawing_.clear();
        if (page.notes.empty()) {
            return;
        }
        notesMask_.Start(columns_, rows_ * page.shownRowsPerRow, page.notes);
        const double pageHeight = rows_ * 72.0 / layout_.dpiY;
        // The boxes in pixels of the page as shown, from its top left.
        std::string boxes = "q " + Number(72.0 / layout_.dpiX) + " 0 0 " +
                            Number(-72.0 / (layout_.dpiY * page.shownRowsPerRow)) + " 0 " + Number(pageHeight) +
                            " cm 1 g\n";
        for (const NoteShape& shape : page.notes) {
            notesMask_.Draw(shape);
            if (shape.kind == NoteShape::Kind::kBox) {
                boxes += std::to_string(shape.left) + " " + std::to_string(shape.top) + " " +
                         std::to_string(shape.right - shape.left) + " " + std::to_string(shape.bottom - shape.top) +
                         " re f\n";
            }
        }
        const std::vector<std::uint8_t> coded = notesMask_.Coded();
        notesImage_ = CodedImage(StoreImage(coded.data(), coded.size()), notesMask_.width, notesMask_.height, true,
                                 true);
        notesDrawing_ = "/OC /Notes BDC\n" + boxes + "Q q " + Number(notesMask_.width * 72.0 / layout_.dpiX) +
                        " 0 0 " + Number(pageHeight) + " 0 0 cm /Notes Do Q EMC\n";
        NotesGroup();
    }

    // The page's drawing as a stream: compressed when it holds a text layer; the few operators that
    // draw the image and the notes are shorter as they are.
    QH ContentStream(const std::string& drawing) {
        static constexpr std::size_t kWorthCompressing = 512;
        if (drawing.size() < kWorthCompressing) {
            return pdf_.newStream(drawing);
        }
        std::string compressed;
        Pl_String sink("content", nullptr, compressed);
        Pl_Flate flate("content", &sink, Pl_Flate::a_deflate);
        flate.writeString(drawing);
        flate.finish();
        QH stream = pdf_.newStream();
        stream.replaceStreamData(compressed, QH::newName("/FlateDecode"), QH::newNull());
        return stream;
    }

    // The font of the text layer, one for the file: Helvetica, which every reader has, in WinAnsi.
    QH TextFont() {
        if (!font_.isInitialized()) {
            QH widths = QH::newArray();
            for (const int width : HelveticaWidths()) {
                widths.appendItem(QH::newInteger(width));
            }
            font_ = pdf_.makeIndirectObject(QH::newDictionary({{"/Type", QH::newName("/Font")},
                                                              {"/Subtype", QH::newName("/Type1")},
                                                              {"/BaseFont", QH::newName("/Helvetica")},
                                                              {"/Encoding", QH::newName("/WinAnsiEncoding")},
                                                              {"/FirstChar", QH::newInteger(32)},
                                                              {"/LastChar", QH::newInteger(255)},
                                                              {"/Widths", widths}}));
        }
        return font_;
    }

    void AddPage(const std::vector<NoteMark>& marks) {
        // Points from the image's pixels and resolution: the page's true size.
        const double width = layout_.width * 72.0 / layout_.dpiX;
        const double height = rows_ * 72.0 / layout_.dpiY;

        // Rows coded from the page's own codes start on byte boundaries and run over whole bytes;
        // the pixels past the page's width fall outside its box.
        if (columns_ == 0) {
            const std::string coded = coder_.Finish();
            stored_ = StoreImage(reinterpret_cast<const std::uint8_t*>(coded.data()), coded.size());
            columns_ = layout_.width;
        }
        QH image = CodedImage(stored_, columns_, rows_, aligned_, false);

        const double imageWidth = columns_ * 72.0 / layout_.dpiX;
        const std::string drawing = "q " + Number(imageWidth) + " 0 0 " + Number(height) + " 0 0 cm /Im0 Do Q\n" +
                                    notesDrawing_ + InvisibleText(words_, height);
        QH contents = ContentStream(drawing);
        QH xobjects = QH::newDictionary();
        xobjects.replaceKey("/Im0", image);
        QH resources = QH::newDictionary();
        if (!notesDrawing_.empty()) {
            xobjects.replaceKey("/Notes", notesImage_);
            resources.replaceKey("/Properties", QH::newDictionary({{"/Notes", NotesGroup()}}));
        }
        resources.replaceKey("/XObject", xobjects);
        if (!words_.blocks.empty()) {
            resources.replaceKey("/Font", QH::newDictionary({{"/F0", TextFont()}}));
        }

        QH page = pdf_.makeIndirectObject(QH::newDictionary());
        page.replaceKey("/Type", QH::newName("/Page"));
        page.replaceKey("/MediaBox", Rectangle(0, 0, width, height));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", contents);
        if (!marks.empty()) {
            QH annots = QH::newArray();
            for (const NoteMark& mark : marks) {
                annots.appendItem(Annotation(mark, height, page));
            }
            page.replaceKey("/Annots", annots);
        }
        QPDFPageDocumentHelper(pdf_).addPage(page, false);
    }

    // A tint becomes a highlight in the viewer's colour, whose appearance multiplies the colour into
    // the page (white turns to the tint, black stays black, as the viewer's tint tables do); a note
    // drawn into the image that has a text becomes an annotation without appearance, which readers
    // show as the text of the note's rectangle.
    QH Annotation(const NoteMark& mark, double pageHeight, QH page) {
        const double sx = 72.0 / layout_.dpiX;
        const double sy = 72.0 / layout_.dpiY;
        const double x1 = mark.x * sx;
        const double x2 = (mark.x + mark.width) * sx;
        const double y2 = pageHeight - mark.y * sy;
        const double y1 = pageHeight - (mark.y + mark.height) * sy;

        QH appearance = pdf_.newStream();
        QH form = appearance.getDict();
        form.replaceKey("/Type", QH::newName("/XObject"));
        form.replaceKey("/Subtype", QH::newName("/Form"));
        form.replaceKey("/BBox", Rectangle(x1, y1, x2, y2));
        QH annot = pdf_.makeIndirectObject(QH::newDictionary());
        annot.replaceKey("/Type", QH::newName("/Annot"));
        annot.replaceKey("/Rect", Rectangle(x1, y1, x2, y2));
        annot.replaceKey("/P", page);
        annot.replaceKey("/F", QH::newInteger(4));  // printed
        annot.replaceKey("/NM", QH::newUnicodeString("note-" + std::to_string(layout_.number) + "-" +
                                                     std::to_string(mark.stamp)));
        if (!mark.text.empty()) {
            annot.replaceKey("/Contents", QH::newUnicodeString(mark.text));
        }
        if (mark.tinted) {
            const std::string rgb = Number(mark.colour.r / 255.0) + " " + Number(mark.colour.g / 255.0) +
                                    " " + Number(mark.colour.b / 255.0);
            annot.replaceKey("/Subtype", QH::newName("/Highlight"));
            annot.replaceKey("/C", QH::parse("[" + rgb + "]"));
            annot.replaceKey("/QuadPoints", QH::newArray({Real(x1), Real(y2), Real(x2), Real(y2), Real(x1),
                                                          Real(y1), Real(x2), Real(y1)}));
            QH gs = QH::newDictionary();
            gs.replaceKey("/Type", QH::newName("/ExtGState"));
            gs.replaceKey("/BM", QH::newName("/Multiply"));
            QH states = QH::newDictionary();
            states.replaceKey("/G0", gs);
            QH resources = QH::newDictionary();
            resources.replaceKey("/ExtGState", states);
            form.replaceKey("/Resources", resources);
            appearance.replaceStreamData("/G0 gs " + rgb + " rg " + Number(x1) + " " + Number(y1) + " " +
                                             Number(x2 - x1) + " " + Number(y2 - y1) + " re f\n",
                                         QH::newNull(), QH::newNull());
        } else {
            annot.replaceKey("/Subtype", QH::newName("/Square"));
            annot.replaceKey("/Border", QH::parse("[0 0 0]"));
            // Nothing is drawn, but the stream is not empty: qpdf would code no bytes as a Flate stream
            // of length 0, which holds no valid Flate data at all, and readers warn about it.
            appearance.replaceStreamData("q Q\n", QH::newNull(), QH::newNull());
        }
        QH normal = QH::newDictionary();
        normal.replaceKey("/N", appearance);
        annot.replaceKey("/AP", normal);
        return annot;
    }

    std::string path_;
    std::string title_;
    SourceFuture source_;  // what the file is made from
    QPDF pdf_;
    text::PageText words_;  // of the page being written
    QH font_;               // of the text layer, once made; held by pdf_
    std::FILE* images_;  // the coded page images past those held, one after the other
    std::vector<std::uint8_t> held_;  // the first coded images, one after the other
    PageLayout layout_;
    int firstNumber_ = 0;  // of the first page written
    int rows_ = 0;
    int columns_ = 0;  // of the page's coded image; 0 while it is given row by row
    bool aligned_ = false;  // its rows start on byte boundaries
    Stored stored_{};  // where the page's coded image is in the scratch file
    std::string notesDrawing_;  // of the page being written; "" when it has none
    QH notesImage_;             // its mask of the notes' black pixels
    QH notesGroup_;  // once made; held by pdf_
    Group4Coder coder_;
    NotesMask notesMask_;     // of the page being written
};

std::unique_ptr<PageWriter> MakeQpdfWriter(const std::string& path, const std::string& title,
                                           const SourceFuture& source) {
    return std::make_unique<PdfWriter>(path, title, source);
}

std::string LoadedQpdfVersion() {
    return QPDF::QPDFVersion();
}

// The /PagelotSource of the PDF's information dictionary, "" when it has none or cannot be read.
std::string RecordedPdfSource(const std::string& output) {
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(output.c_str());
        QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
        if (info.isDictionary() && info.getKey("/PagelotSource").isString()) {
            return info.getKey("/PagelotSource").getUTF8Value();
        }
    } catch (const std::exception&) {
    }
    return "";
}

}  // namespace

}  // namespace pagelot::exporter

extern "C" const pagelot::pdf::Plugin* PagelotPdfPlugin() {
    static const pagelot::pdf::Plugin plugin{pagelot::exporter::MakeQpdfWriter, QPDF_VERSION,
                                             pagelot::exporter::LoadedQpdfVersion,
                                             pagelot::exporter::RecordedPdfSource};
    return &plugin;
}
