// libFuzzer target: the image readers of `pagelot pack` (PBM, and our code around libpng and libtiff).
// The fuzzer's bytes as an image file, read page by page into one-bit pictures as pack reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"
#include "tools/pagelot/images.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzzsupport::Machine() + "/page.img";
    fuzzsupport::WriteHostFile(path, data, size);
    std::vector<kdxwrite::Bitmap> pages;
    const std::string error = pagelot::ReadPageImages(path, pages);
    if (error.empty() && pages.empty()) {
        __builtin_trap();  // a file that gives no page says why
    }
    for (const kdxwrite::Bitmap& page : pages) {
        if (page.width <= 0 || page.height <= 0 ||
            page.bits.size() < static_cast<std::size_t>(page.height) * ((page.width + 7) / 8)) {
            __builtin_trap();
        }
    }
    return 0;
}
