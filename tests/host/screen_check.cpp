// Checks of screen pictures for the end-to-end tests of the hosts.
//
//   screen_check picture CAPTURE.png      the capture shows vgademo's test picture, pixel by pixel
//   screen_check find CAPTURE.png SHOT.png SCALE
//                                         the screenshot shows the capture somewhere, each pixel as
//                                         SCALE x SCALE screen pixels
//
// The expected picture is worked out from the numbers of tools/vgademo/picture.h with plain
// geometry and the glyph tables, without the adapter's registers that vgademo draws through.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/vga/vga.h"
#include "tests/host/png_read.h"
#include "tools/vgademo/picture.h"

namespace {

// The font table holds one byte a row and "height" bytes a character, with bit 7 as the leftmost
// pixel. In the 16-row font, row 3 of character 65 is byte 65 * 16 + 3 = 1043. Nothing is checked
// here: the caller must keep the row below the height and the column in 0-7.
bool GlyphBit(const std::uint8_t* font, int height, unsigned char c, int row, int column) {
    return (font[c * height + row] >> (7 - column) & 1) != 0;
}

// Gives the palette index of one pixel by laying the parts of the picture over each other. The
// order of the steps matters, because each later part overwrites or changes the colour left by the
// earlier ones.
int ExpectedColour(int x, int y) {
    using namespace vgademo;
    int colour = kBackground;
    const int barsRight = kBarLeft + 16 * kBarWidth;
    if (x >= kBarLeft && x < barsRight && y >= kBarTop && y < kBarTop + kBarHeight) {
        // The bars span exactly 16 widths, so the quotient stays in 0-15 and is the colour itself.
        colour = (x - kBarLeft) / kBarWidth;
    }
    // The inverted band works on whatever colour is already there, so it must come after the bars:
    // colour 3 becomes 12. Below or above the bars it inverts the background.
    if (x >= kBarLeft && x < barsRight && y >= kInvertTop && y < kInvertTop + kInvertHeight) {
        colour ^= 15;
    }
    // Both ends of the frame's lines are included, so the corners belong to a row and a column
    // alike.
    const bool onRow = (y == kFrameTop || y == kFrameBottom) && x >= kFrameLeft && x <= kFrameRight;
    const bool onColumn = (x == kFrameLeft || x == kFrameRight) && y >= kFrameTop && y <= kFrameBottom;
    if (onRow || onColumn) {
        colour = 15;
    }
    for (const auto& line : kCellTexts) {
        // Text cells count from 1: row 2, column 3 starts at pixel (16, 16).
        const int top = (line.row - 1) * 16, left = (line.col - 1) * 8;
        const int i = (x - left) / 8;
        // The bounds come before GlyphBit, so "i" is a valid index when the character is read. The
        // test of x against "left" is needed too, since division rounds towards zero and gives 0
        // for the 7 pixels before the text. The cast keeps characters above 127 from becoming
        // negative indexes.
        if (y >= top && y < top + 16 && x >= left && i < static_cast<int>(std::strlen(line.text)) &&
            GlyphBit(vga::Font8x16(), 16, static_cast<unsigned char>(line.text[i]), y - top,
                     (x - left) % 8)) {
            colour = kCellInk;
        }
    }
    // These texts start at any pixel, not at a cell, and use the 14-row font.
    for (const auto& line : kPixelTexts) {
        const int i = (x - line.x) / 8;
        if (y >= line.y && y < line.y + 14 && x >= line.x && i < static_cast<int>(std::strlen(line.text)) &&
            GlyphBit(vga::Font8x14(), 14, static_cast<unsigned char>(line.text[i]), y - line.y,
                     (x - line.x) % 8)) {
            colour = kPixelInk;
        }
    }
    return colour;
}

// Packs a palette entry as 0xRRGGBB, the form Image::Pixel returns, so that the two compare
// directly.
std::uint32_t Rgb(int colour) {
    const vga::Rgb& c = vga::Palette()[static_cast<std::size_t>(colour)];
    return static_cast<std::uint32_t>(c.r) << 16 | c.g << 8 | c.b;
}

int CheckPicture(const testpng::Image& capture) {
    // The size must match before the loops run, because Pixel does not check its coordinates.
    if (capture.width != vga::kWidth || capture.height != vga::kHeight) {
        std::printf("the capture is %d x %d, not 640 x 480\n", capture.width, capture.height);
        return 1;
    }
    int wrong = 0;
    for (int y = 0; y < vga::kHeight; ++y) {
        for (int x = 0; x < vga::kWidth; ++x) {
            const int expected = ExpectedColour(x, y);
            if (capture.Pixel(x, y) != Rgb(expected)) {
                // All wrong pixels are counted, but only the first 10 are printed.
                if (++wrong <= 10) {
                    std::printf("pixel (%d, %d) is %06X, expected colour %d (%06X)\n", x, y,
                                capture.Pixel(x, y), expected, Rgb(expected));
                }
            }
        }
    }
    if (wrong != 0) {
        std::printf("%d pixels differ from the test picture\n", wrong);
        return 1;
    }
    std::printf("the capture is the test picture, all 307200 pixels\n");
    return 0;
}

// Dividing the screen position by the scale finds the capture pixel that covers it: at scale 2,
// columns 6 and 7 both come from column 3. The caller makes sure the scaled capture fits inside
// the screenshot at this place.
bool ShownAt(const testpng::Image& capture, const testpng::Image& shot, int left, int top, int scale) {
    for (int y = 0; y < capture.height * scale; ++y) {
        for (int x = 0; x < capture.width * scale; ++x) {
            if (shot.Pixel(left + x, top + y) != capture.Pixel(x / scale, y / scale)) {
                return false;
            }
        }
    }
    return true;
}

int Find(const testpng::Image& capture, const testpng::Image& shot, int scale) {
    const int width = capture.width * scale, height = capture.height * scale;
    // Where the capture's top left pixel's colour starts a run as wide as the scale.
    for (int top = 0; top + height <= shot.height; ++top) {
        // The last place tried is the one where the right edges meet. A capture larger than the
        // screenshot leaves the loops without a turn and counts as not found.
        for (int left = 0; left + width <= shot.width; ++left) {
            // Comparing one pixel first spares the full comparison at most places that cannot
            // match.
            if (shot.Pixel(left, top) == capture.Pixel(0, 0) && ShownAt(capture, shot, left, top, scale)) {
                std::printf("the screenshot shows the capture at (%d, %d), scale %d\n", left, top, scale);
                return 0;
            }
        }
    }
    std::printf("the screenshot (%d x %d) does not show the capture at scale %d\n", shot.width, shot.height,
                scale);
    return 1;
}

}  // namespace

// The exit status is 0 for a match, 1 for a mismatch or an unreadable file, and 2 for a wrong
// command line.
int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    testpng::Image capture, shot;
    if (command == "picture" && argc == 3) {
        if (!testpng::Read(argv[2], &capture)) {
            std::printf("cannot read %s\n", argv[2]);
            return 1;
        }
        return CheckPicture(capture);
    }
    if (command == "find" && argc == 5) {
        if (!testpng::Read(argv[2], &capture) || !testpng::Read(argv[3], &shot)) {
            std::printf("cannot read %s or %s\n", argv[2], argv[3]);
            return 1;
        }
        return Find(capture, shot, std::atoi(argv[4]));
    }
    std::fprintf(stderr, "usage: screen_check picture CAPTURE.png | find CAPTURE.png SHOT.png SCALE\n");
    return 2;
}
