/*
 * Flips pixels along black/white edges, then stamps black specks, then white dropouts, drawing all
 * chances from one generator. Each draw shifts the ones after it, so adding, dropping or
 * reordering draws changes the later defects for the same seed.
 */
#include "tools/samples/speckle.h"

#include <random>
#include <vector>

namespace samples {

void AddSpeckle(kdxwrite::Bitmap& image, const SpeckleOptions& options) {
    std::mt19937 random(options.seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int w = image.width;
    const int h = image.height;
    // Below 3 pixels either way no pixel has neighbours on all four sides, and w - 3 or h - 3
    // would be negative as an upper bound; the image stays as it was.
    if (w < 3 || h < 3) {
        return;
    }
    // Edges are judged on the clean image, so that noise does not feed on itself.
    const kdxwrite::Bitmap clean = image;
    for (int y = 1; y < h - 1; ++y) {
        const std::uint8_t* above = clean.Row(y - 1);
        const std::uint8_t* here = clean.Row(y);
        const std::uint8_t* below = clean.Row(y + 1);
        for (int i = 0; i < clean.Stride(); ++i) {
            // Whole bytes that agree with their neighbours above and below hold no edge.
            if ((here[i] == 0 || here[i] == 0xFF) && above[i] == here[i] && below[i] == here[i]) {
                continue;
            }
            for (int bit = 0; bit < 8; ++bit) {
                int x = i * 8 + bit;
                if (x < 1 || x >= w - 1) {
                    continue;
                }
                bool c = clean.Get(x, y);
                bool edge = clean.Get(x - 1, y) != c || clean.Get(x + 1, y) != c ||
                            clean.Get(x, y - 1) != c || clean.Get(x, y + 1) != c;
                if (edge && unit(random) < options.edgeNoise) {
                    image.Set(x, y, !c);
                }
            }
        }
    }
    std::uniform_int_distribution<int> column(0, w - 3);
    std::uniform_int_distribution<int> row(0, h - 3);
    std::uniform_int_distribution<int> shape(0, 7);
    // Of the eight equally likely shapes, 0 and 4 are one pixel, 1 and 5 two across, 2 and 6 two
    // down, 3 an L of three and 7 a full square. The start bounds leave room for x + 1 and y + 1.
    auto blot = [&](int x, int y, bool black) {
        int s = shape(random);
        image.Set(x, y, black);
        if (s & 1) {
            image.Set(x + 1, y, black);
        }
        if (s & 2) {
            image.Set(x, y + 1, black);
        }
        if (s == 7) {
            image.Set(x + 1, y + 1, black);
        }
    };
    const double pixels = static_cast<double>(w) * h;
    const long specks = static_cast<long>(pixels / 1e6 * options.specksPerMega);
    for (long n = 0; n < specks; ++n) {
        blot(column(random), row(random), true);
    }
    // Dropouts land only where the page is black: try spots until enough have hit black.
    const long dropouts = static_cast<long>(pixels / 1e6 * options.dropoutsPerMega);
    // Fifty tries per wanted dropout end the loop on a page with little black.
    for (long n = 0, tries = 0; n < dropouts && tries < dropouts * 50; ++tries) {
        int x = column(random);
        int y = row(random);
        if (clean.Get(x, y)) {
            blot(x, y, false);
            ++n;
        }
    }
}

}  // namespace samples
