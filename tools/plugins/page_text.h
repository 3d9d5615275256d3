// The recognised text of a page: blocks of paragraphs of lines of words, each with its box in pixels
// of the page image it was read from (from the top left, right and bottom exclusive) and, for words,
// the recogniser's confidence. The image's resolution is kept with it, so that a box can be placed
// on the page at any scale (a fax page read as stored is 200 x 100 dpi).
#pragma once

#include <string>
#include <vector>

namespace pagelot::text {

struct Box {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Box&) const = default;
};

struct Word {
    std::string text;  // UTF-8
    Box box;
    float confidence = 0;  // 0 to 100
    bool operator==(const Word&) const = default;
};

struct Line {
    Box box;
    std::vector<Word> words;
    bool operator==(const Line&) const = default;
};

struct Paragraph {
    Box box;
    std::vector<Line> lines;
    bool operator==(const Paragraph&) const = default;
};

struct Block {
    Box box;
    std::vector<Paragraph> paragraphs;
    bool operator==(const Block&) const = default;
};

struct PageText {
    int width = 0;  // the image read, in pixels
    int height = 0;
    double dpiX = 0;
    double dpiY = 0;
    std::vector<Block> blocks;
    bool operator==(const PageText&) const = default;
};

}  // namespace pagelot::text
