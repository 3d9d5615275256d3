/*
 * Builds the complete text of one document in memory, as plain text, hOCR or ALTO, from the
 * recognised pages. WriteDocument picks the builder; the two XML builders walk pages, blocks,
 * paragraphs, lines and words in nested loops and append to one string, so output order is the
 * order of the vectors. Page numbers come from the position in the page vector, so the caller has
 * to pass an entry even for a page without text. Nothing is shared between calls, and strings
 * taken from outside pass through Escaped before they enter XML.
 */
#include "tools/text/formats.h"

#include <cstdio>

namespace pagelot::text {

namespace {

// Both kinds of quote are replaced as well as the markup characters, so the result fits in element
// text and in attribute values alike.
std::string Escaped(const std::string& s) {
    std::string out;
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                // Control characters have no place in XML 1.0.
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n') {
                    // The cast matters where char is signed: the bytes of a multi-byte UTF-8
                    // character, such as 0xC3, would count as negative and be dropped.
                    out += c;
                }
        }
    }
    return out;
}

// hOCR takes the corners of a box, while AltoBox gives a corner and a size: left 10, top 20, right
// 110, bottom 50 is "bbox 10 20 110 50" here and WIDTH 100, HEIGHT 30 there.
std::string Bbox(const Box& b) {
    return "bbox " + std::to_string(b.left) + " " + std::to_string(b.top) + " " + std::to_string(b.right) + " " +
           std::to_string(b.bottom);
}

// The form feed goes before every page but the first, so an empty page still counts: "a", "" and
// "b" become "a\n\f\n\fb\n". A single empty page gives an empty string, without a newline.
std::string Txt(const std::vector<PageText>& pages) {
    std::string out;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        out += (i ? "\f" : "") + PlainText(pages[i]);
        if (!out.empty() && out.back() != '\n') {
            out += '\n';
        }
    }
    return out;
}

std::string Hocr(const std::vector<PageText>& pages, const std::string& name, const std::string& engine) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\"\n"
        "    \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\">\n<head>\n"
        "<title>" + Escaped(name) + "</title>\n"
        "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=utf-8\"/>\n"
        "<meta name=\"ocr-system\" content=\"" + Escaped("pagelot, " + engine) + "\"/>\n"
        "<meta name=\"ocr-capabilities\" content=\"ocr_page ocr_carea ocr_par ocr_line ocrx_word\"/>\n"
        "</head>\n<body>\n";
    // One counter serves blocks, paragraphs, lines and words and runs on across pages, which keeps
    // each id unique in the document: block_1, par_2, line_3, word_4.
    int id = 0;
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const PageText& page = pages[n];
        const std::string p = std::to_string(n + 1);
        // The page id counts from 1 but ppageno from 0, and the resolution loses its fraction.
        out += "<div class=\"ocr_page\" id=\"page_" + p + "\" title=\"image &quot;" + Escaped(name) + "&quot;; " +
               Bbox({0, 0, page.width, page.height}) + "; ppageno " + std::to_string(n) + "; scan_res " +
               std::to_string(static_cast<int>(page.dpiX)) + " " + std::to_string(static_cast<int>(page.dpiY)) +
               "\">\n";
        for (const Block& block : page.blocks) {
            out += " <div class=\"ocr_carea\" id=\"block_" + std::to_string(++id) + "\" title=\"" + Bbox(block.box) + "\">\n";
            for (const Paragraph& paragraph : block.paragraphs) {
                out += "  <p class=\"ocr_par\" id=\"par_" + std::to_string(++id) + "\" title=\"" + Bbox(paragraph.box) + "\">\n";
                for (const Line& line : paragraph.lines) {
                    out += "   <span class=\"ocr_line\" id=\"line_" + std::to_string(++id) + "\" title=\"" +
                           Bbox(line.box) + "\">";
                    // The space stands between the word spans, not inside them, so a word's text
                    // stays exact and the line still reads correctly.
                    for (std::size_t w = 0; w < line.words.size(); ++w) {
                        const Word& word = line.words[w];
                        // Adding 0.5 before the cast rounds the confidence: 91.6 becomes 92.
                        out += std::string(w ? " " : "") + "<span class=\"ocrx_word\" id=\"word_" + std::to_string(++id) +
                               "\" title=\"" + Bbox(word.box) + "; x_wconf " +
                               std::to_string(static_cast<int>(word.confidence + 0.5f)) + "\">" + Escaped(word.text) +
                               "</span>";
                    }
                    out += "</span>\n";
                }
                out += "  </p>\n";
            }
            out += " </div>\n";
        }
        out += "</div>\n";
    }
    return out + "</body>\n</html>\n";
}

std::string AltoBox(const Box& b) {
    return "HPOS=\"" + std::to_string(b.left) + "\" VPOS=\"" + std::to_string(b.top) + "\" WIDTH=\"" +
           std::to_string(b.right - b.left) + "\" HEIGHT=\"" + std::to_string(b.bottom - b.top) + "\"";
}

// Boxes go in unscaled because the header declares pixels as the unit. The Processing ID there
// must stay equal to the PROCESSINGREFS of each page.
std::string Alto(const std::vector<PageText>& pages, const std::string& name, const std::string& engine) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<alto xmlns=\"http://www.loc.gov/standards/alto/ns-v4#\"\n"
        "      xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n"
        "      xsi:schemaLocation=\"http://www.loc.gov/standards/alto/ns-v4# "
        "http://www.loc.gov/alto/v4/alto-4-2.xsd\" SCHEMAVERSION=\"4.2\">\n"
        " <Description>\n"
        "  <MeasurementUnit>pixel</MeasurementUnit>\n"
        "  <sourceImageInformation><fileName>" + Escaped(name) + "</fileName></sourceImageInformation>\n"
        "  <Processing ID=\"OCR_0\">\n"
        "   <processingCategory>contentGeneration</processingCategory>\n"
        "   <processingSoftware><softwareName>pagelot</softwareName><softwareVersion>" + Escaped(engine) +
        "</softwareVersion></processingSoftware>\n"
        "  </Processing>\n"
        " </Description>\n"
        " <Layout>\n";
    int id = 0;
    for (std::size_t n = 0; n < pages.size(); ++n) {
        const PageText& page = pages[n];
        const std::string p = std::to_string(n + 1);
        out += "  <Page ID=\"page_" + p + "\" PHYSICAL_IMG_NR=\"" + p + "\" WIDTH=\"" + std::to_string(page.width) +
               "\" HEIGHT=\"" + std::to_string(page.height) + "\" PROCESSINGREFS=\"OCR_0\">\n"
               "   <PrintSpace " + AltoBox({0, 0, page.width, page.height}) + ">\n";
        // The outer block leaves no element of its own: each paragraph becomes a TextBlock, so a
        // block of three paragraphs gives three.
        for (const Block& block : page.blocks) {
            for (const Paragraph& paragraph : block.paragraphs) {
                out += "    <TextBlock ID=\"block_" + std::to_string(++id) + "\" " + AltoBox(paragraph.box) + ">\n";
                for (const Line& line : paragraph.lines) {
                    out += "     <TextLine ID=\"line_" + std::to_string(++id) + "\" " + AltoBox(line.box) + ">";
                    for (std::size_t w = 0; w < line.words.size(); ++w) {
                        const Word& word = line.words[w];
                        // The gap runs from the right edge of the previous word to the left edge
                        // of this one: 120 to 128 gives WIDTH 8. Words that overlap give 0 rather
                        // than a negative width.
                        if (w != 0) {
                            const Box& before = line.words[w - 1].box;
                            out += "<SP HPOS=\"" + std::to_string(before.right) + "\" VPOS=\"" +
                                   std::to_string(line.box.top) + "\" WIDTH=\"" +
                                   std::to_string(std::max(0, word.box.left - before.right)) + "\"/>";
                        }
                        char wc[16];
                        // Confidence is brought from 0 to 100 down to 0 to 1 and clamped, so 87.4
                        // is written as 0.87 and the text always fits the buffer.
                        std::snprintf(wc, sizeof wc, "%.2f", std::min(1.0, std::max(0.0, word.confidence / 100.0)));
                        out += "<String ID=\"string_" + std::to_string(++id) + "\" " + AltoBox(word.box) +
                               " WC=\"" + wc + "\" CONTENT=\"" + Escaped(word.text) + "\"/>";
                    }
                    out += "</TextLine>\n";
                }
                out += "    </TextBlock>\n";
            }
        }
        out += "   </PrintSpace>\n  </Page>\n";
    }
    return out + " </Layout>\n</alto>\n";
}

}  // namespace

// The name and engine reach only the XML formats. A new format needs a case here and in Extension,
// else it falls through to plain text.
std::string WriteDocument(Format format, const std::vector<PageText>& pages, const std::string& name,
                          const std::string& engine) {
    switch (format) {
        case Format::kHocr:
            return Hocr(pages, name, engine);
        case Format::kAlto:
            return Alto(pages, name, engine);
        case Format::kTxt:
            break;
    }
    return Txt(pages);
}

// The dot is included, since callers append the result directly to a file's stem.
const char* Extension(Format format) {
    switch (format) {
        case Format::kHocr:
            return ".hocr";
        case Format::kAlto:
            return ".xml";
        case Format::kTxt:
            break;
    }
    return ".txt";
}

}  // namespace pagelot::text
