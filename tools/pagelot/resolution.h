// The resolution `pagelot pack` stores for a page: --dpi when given, else the image's own, made into
// one that the viewer shows at the page's true proportions and has a zoom for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "tools/pagelot/images.h"

namespace pagelot {

struct StoredResolution {
    std::uint16_t x = 200;
    std::uint16_t y = 200;
    std::string how;      // for --verbose: where it came from and what was made of it
    std::string warning;  // "" or what the user should know (a resolution changed, a page shown stretched)
};

StoredResolution ChooseResolution(const ImageResolution& image,
                                  const std::optional<std::pair<std::uint16_t, std::uint16_t>>& given);

}  // namespace pagelot
