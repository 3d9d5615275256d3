// Small KDX documents made byte by byte for the engine's tests: header, page directory, page images
// (row streams of blank-row and uncompressed records, so every pixel is known), note tables and note
// parts, end block; every count of the header matches the blocks, in either byte order. The offsets of
// the pieces are kept so that tests can damage exactly one field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kdxtest {

// A one-bit image, rows of (width + 7) / 8 bytes, bit 7 leftmost, set = black.
struct Image {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint8_t> bits;

    Image() = default;
    Image(std::uint16_t w, std::uint16_t h) : width(w), height(h), bits(std::size_t{RowBytes(w)} * h, 0) {}
    static std::uint16_t RowBytes(std::uint16_t w) { return static_cast<std::uint16_t>((w + 7) / 8); }
    std::uint16_t RowBytes() const { return RowBytes(width); }
    void Set(int x, int y) {
        bits[std::size_t(y) * RowBytes() + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
    bool Get(int x, int y) const { return (bits[std::size_t(y) * RowBytes() + x / 8] >> (7 - x % 8)) & 1; }
    void FillRect(int x0, int y0, int x1, int y1) {  // inclusive
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                Set(x, y);
            }
        }
    }
};

// The row stream of an image: runs of white rows as blank-row records, other rows uncompressed.
std::vector<std::uint8_t> RowStream(const Image& image);

struct NoteSpec {
    std::uint16_t stamp = 1;
    std::uint16_t type = 1;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::optional<Image> image;    // part 3
    std::uint32_t part1Bytes = 0;  // part 1 block of this many data bytes when not 0
    std::int16_t dpiX = 200;       // the note image's resolution
    std::int16_t dpiY = 200;
};

struct PageSpec {
    std::uint16_t stamp = 1;
    Image image;
    bool hasImage = true;
    std::int16_t dpiX = 200;
    std::int16_t dpiY = 200;
    std::uint16_t dpi = 200;                          // the directory's resolution
    std::optional<std::vector<std::uint8_t>> stream;  // replaces RowStream(image)
    std::vector<NoteSpec> notes;
};

struct DocSpec {
    std::vector<PageSpec> pages;
    bool bigEndian = false;
    char checked = 'g';        // header byte 2
    char version = 'A';        // byte 3
    char subVersion = 'A';     // byte 4
    char readerVersion = 'A';  // byte 11
};

// Where the pieces of a built document stand.
struct Layout {
    std::uint32_t directory = 0;
    std::uint32_t end = 0;
    std::vector<std::uint32_t> pageImage;  // block offsets (0 when none)
    std::vector<std::uint32_t> noteTable;
    std::vector<std::vector<std::uint32_t>> noteImage;  // per page, per note
};

struct Built {
    std::vector<std::uint8_t> bytes;
    Layout layout;
};

Built Build(const DocSpec& spec);

// Field writers that honour a byte order (for damaging a built file).
void Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value, bool bigEndian = false);
void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value, bool bigEndian = false);
std::uint16_t Get16(const std::vector<std::uint8_t>& bytes, std::size_t offset, bool bigEndian = false);
std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t offset, bool bigEndian = false);

}  // namespace kdxtest
