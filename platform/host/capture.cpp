// PNG pictures of the screen as a person sees it: 640 x 480, each pixel in its palette colour.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/host/host.h"
#include "platform/vga/vga.h"

namespace host {
namespace {

bool WritePng(const std::string& path, const std::vector<std::uint8_t>& rgb) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    volatile bool ok = false;  // set after setjmp, read after a longjmp
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, vga::kWidth, vga::kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < vga::kHeight; ++y) {
            png_write_row(png, rgb.data() + static_cast<std::size_t>(y) * vga::kWidth * 3);
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0 && ok;
}

}  // namespace

bool WriteCapture(const std::string& path) {
    auto frame = std::make_unique<vga::Frame>();
    vga::ReadFrame(*frame);
    const auto& palette = vga::Palette();
    std::vector<std::uint8_t> rgb(frame->size() * 3);
    for (std::size_t i = 0; i < frame->size(); ++i) {
        const vga::Rgb& colour = palette[(*frame)[i] & 0x0F];
        rgb[i * 3] = colour.r;
        rgb[i * 3 + 1] = colour.g;
        rgb[i * 3 + 2] = colour.b;
    }
    // Written beside the target and renamed over it, so that a reader never sees half a picture.
    const std::string partial = path + ".part";
    std::error_code error;
    if (!WritePng(partial, rgb)) {
        std::filesystem::remove(partial, error);
        return false;
    }
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::filesystem::remove(partial, error);
        return false;
    }
    return true;
}

}  // namespace host
