// The files of the server's pages (tools/serve/web), built into the program.
#pragma once

#include <span>
#include <string_view>

namespace pagelot::serve {

struct WebAsset {
    std::string_view name;  // the file's name, as in /web/NAME
    std::string_view data;
};

std::span<const WebAsset> WebAssets();

}  // namespace pagelot::serve
