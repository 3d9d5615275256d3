// libFuzzer target: the image readers of `pagelot pack` (PBM, PGM, PPM, and our code around libpng and
// libtiff). The fuzzer's bytes as an image file, read into one-bit pictures as pack reads them: every
// image or the first only, gray made black and white by threshold or by dithering.
#include <cstdint>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_machine.h"
#include "tools/pagelot/images.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = fuzzsupport::Machine() + "/page.img";
    fuzzsupport::WriteHostFile(path, data, size);
    // Gray pages are made black and white by threshold or by dithering, as the input's length says.
    pagelot::Tones tones;
    tones.dither = (size & 1) != 0;
    std::vector<pagelot::PageImage> pages;
    std::vector<std::string> remarks;
    const std::string error = pagelot::ReadPageImages(
        path, tones, (size & 2) != 0,
        [&](pagelot::PageImage&& page) {
            pages.push_back(std::move(page));
            return std::string();
        },
        remarks);
    if (error.empty() && pages.empty()) {
        __builtin_trap();  // a file that gives no page says why
    }
    for (const pagelot::PageImage& page : pages) {
        const kdxwrite::Bitmap& b = page.bitmap;
        if (b.width <= 0 || b.height <= 0 ||
            b.bits.size() < static_cast<std::size_t>(b.height) * ((b.width + 7) / 8)) {
            __builtin_trap();
        }
    }
    return 0;
}
