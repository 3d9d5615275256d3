/*
 * Formats the progress bar's time left as text.
 */
#include "tools/pagelot/progress.h"

#include <cstdio>

namespace pagelot {

std::string Clock(double seconds) {
    // Rounding before the split lets carries through: 3599.6 becomes 3600 and gives 1:00:00.
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    }
    return text;
}

}  // namespace pagelot
