#include "tools/pagelot/resolution.h"

#include <algorithm>
#include <cmath>

namespace pagelot {

namespace {

std::string Pair(long x, long y) {
    return std::to_string(x) + " x " + std::to_string(y) + " dpi";
}

// The viewer picks its zoom row from the horizontal resolution rounded to hundreds, 1 to 12.
bool ViewerHasZoomFor(long dpiX) {
    const long q = (dpiX + 50) / 100;
    return q >= 1 && q <= 12;
}

std::uint16_t Clamp(long value) {
    return static_cast<std::uint16_t>(std::clamp<long>(value, 1, 32767));
}

// A page shows at its proportions when its pixels are square, or when the rows are doubled (exactly
// twice the horizontal resolution); anything more than 5 % off shows stretched.
std::string StretchWarning(long x, long y) {
    if (x == 2 * y) {
        return "";
    }
    const double ratio = static_cast<double>(x) / static_cast<double>(y);
    if (ratio > 0.95 && ratio < 1.05) {
        return "";
    }
    return "at " + Pair(x, y) +
           " the page shows stretched: the viewer draws its pixels square and doubles rows only at "
           "exactly twice the horizontal resolution";
}

}  // namespace

StoredResolution ChooseResolution(const ImageResolution& image,
                                  const std::optional<std::pair<std::uint16_t, std::uint16_t>>& given) {
    StoredResolution out;
    if (given) {
        out.x = given->first;
        out.y = given->second;
        out.how = "from --dpi";
        if (!ViewerHasZoomFor(out.x)) {
            out.warning = "the viewer has no zoom for " + std::to_string(out.x) +
                          " dpi across; it shows the page with the zooms of 200 dpi";
        } else {
            out.warning = StretchWarning(out.x, out.y);
        }
        return out;
    }
    if (image.x <= 0 || image.y <= 0) {
        out.how = "200 x 200 dpi, the default: " + image.from;
        return out;
    }
    if (image.proportionsOnly) {
        out.x = 200;
        out.y = Clamp(std::lround(200 * image.y / image.x));
        out.how = "200 dpi across, in the proportions of " + image.from;
        out.warning = StretchWarning(out.x, out.y);
        return out;
    }
    long x = std::lround(image.x);
    long y = std::lround(image.y);
    out.how = "from " + image.from;
    if (x >= 196 && x <= 208 && y >= 94 && y <= 104) {
        // A fax page of normal resolution (204 x 98, or 200 x 100): the reader doubles rows only at
        // exactly twice the horizontal resolution.
        out.x = 200;
        out.y = 100;
        out.how += ", " + Pair(x, y) +
                   ": a fax page of normal resolution, stored as 200 x 100 dpi so that the "
                   "viewer doubles its rows";
        return out;
    }
    if (x != y && x >= 196 && x <= 208 && y >= 190 && y <= 208) {
        out.x = 200;
        out.y = 200;
        out.how += ", " + Pair(x, y) + ": a fine fax page, stored as 200 x 200 dpi";
        return out;
    }
    if (!ViewerHasZoomFor(x)) {
        // The nearest resolution of the viewer's zoom rows, in the same proportions.
        const long nearest = x < 50 ? 100 : 1200;
        const bool doubled = x == 2 * y;
        const long newY =
            doubled ? nearest / 2 : std::lround(image.y * static_cast<double>(nearest) / image.x);
        out.x = static_cast<std::uint16_t>(nearest);
        out.y = Clamp(newY);
        out.warning = "the image's " + Pair(x, y) + " has no zoom in the viewer; stored as " +
                      Pair(out.x, out.y) + ", the nearest it has";
        out.how += ", " + Pair(x, y) + ", stored as " + Pair(out.x, out.y);
        return out;
    }
    out.x = static_cast<std::uint16_t>(x);
    out.y = Clamp(y);
    out.warning = StretchWarning(out.x, out.y);
    return out;
}

}  // namespace pagelot
