// Scanner-like defects for the sample pages: ragged edges, dust specks on the paper and dropouts
// inside black areas, as a 200 to 600 dpi office scanner leaves them. Deterministic for a seed.
#pragma once

#include "tools/kdxwrite/bitmap.h"

namespace samples {

struct SpeckleOptions {
    unsigned seed = 1;
    double edgeNoise = 0.08;      // chance that a pixel on a black/white edge flips
    double specksPerMega = 60;    // dust specks per million pixels
    double dropoutsPerMega = 40;  // white holes per million black pixels
};

void AddSpeckle(kdxwrite::Bitmap& image, const SpeckleOptions& options);

}  // namespace samples
