/*
 * Flattens a page's block, paragraph, line and word tree into a string, in stored order.
 */
#include "tools/text/page_text.h"

namespace pagelot::text {

std::string PlainText(const PageText& page) {
    std::string out;
    for (const Block& block : page.blocks) {
        for (const Paragraph& paragraph : block.paragraphs) {
            for (const Line& line : paragraph.lines) {
                for (std::size_t i = 0; i < line.words.size(); ++i) {
                    out += (i ? " " : "") + line.words[i].text;
                }
                out += '\n';
            }
            out += '\n';
        }
    }
    // Each paragraph adds an empty line, so the last one is cut back: "a\n\n" ends as "a\n".
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n') {
        out.pop_back();
    }
    return out;
}

}  // namespace pagelot::text
