/*
 * Builds a whole document in memory from a DocSpec: a 144-byte header, a directory block, then for
 * each page its image, its note parts and its note table, and last an end block. One Writer
 * appends the blocks, hands back their offsets and keeps the running counts. A block that holds
 * offsets is either written after the blocks it points to, as a note table is, or reserved first
 * and patched later, as the directory and the header are. Put16 and Put32 lay down the multi-byte
 * fields in the chosen byte order.
 */
#include "tests/engine/kdx_fixture.h"

#include <algorithm>

namespace kdxtest {

namespace {

constexpr std::uint16_t kDirectory = 0x8000;
constexpr std::uint16_t kEnd = 0x8005;
constexpr std::uint16_t kPageImage = 0x4000;
constexpr std::uint16_t kNoteTable = 0x4001;
constexpr std::uint16_t kNotePart1 = 0x1000;
constexpr std::uint16_t kNoteImage = 0x1002;

// Grows the document at its end only. Callers keep offsets rather than pointers, because each
// Reserve may move the vector's storage.
struct Writer {
    std::vector<std::uint8_t> bytes;
    bool bigEndian;
    std::uint16_t blocks = 0;
    std::uint32_t dataBytes = 0;

    std::size_t Reserve(std::size_t n) {
        const std::size_t at = bytes.size();
        bytes.resize(at + n, 0);
        return at;
    }
    // A block of the given data; its length is rounded up to a multiple of 32.
    std::uint32_t Block(std::uint16_t type, std::uint16_t key1, std::uint16_t key2,
                        const std::vector<std::uint8_t>& data) {
        // The 32 bytes of block header count towards the length. 100 data bytes give 132, rounded
        // up to 160; no data at all gives 32.
        const std::uint32_t length = static_cast<std::uint32_t>((32 + data.size() + 31) / 32 * 32);
        const std::size_t at = Reserve(length);
        bytes[at] = 'D';
        bytes[at + 1] = 'L';
        Put32(bytes, at + 2, length, bigEndian);
        Put16(bytes, at + 6, type, bigEndian);
        Put16(bytes, at + 8, key1, bigEndian);
        Put16(bytes, at + 10, key2, bigEndian);
        bytes[at + 13] = 1;  // generation
        std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at + 32));
        ++blocks;
        // Counts the padded data, not what the caller passed: 100 bytes in a block of 160 add 128.
        dataBytes += length - 32;
        return static_cast<std::uint32_t>(at);
    }
};

std::vector<std::uint8_t> ImageData(const Image& image,
                                    const std::optional<std::vector<std::uint8_t>>& stream, std::int16_t dpiX,
                                    std::int16_t dpiY, bool bigEndian) {
    // A given stream replaces only the row data. Width and height still come from the image, so a
    // test can pair a stream with dimensions it does not match.
    const std::vector<std::uint8_t> rows = stream ? *stream : RowStream(image);
    std::vector<std::uint8_t> data(34 + rows.size(), 0);
    // The length field counts the row stream alone, without the 34 bytes in front of it.
    Put32(data, 0, static_cast<std::uint32_t>(rows.size()), bigEndian);
    Put16(data, 6, image.width, bigEndian);
    Put16(data, 8, image.height, bigEndian);
    Put16(data, 10, static_cast<std::uint16_t>(dpiX), bigEndian);
    Put16(data, 12, static_cast<std::uint16_t>(dpiY), bigEndian);
    Put16(data, 16, 1, bigEndian);
    Put16(data, 18, 0x0102, bigEndian);  // image flags, copied and reported only
    data[20] = 1;                        // bit alignment
    data[22] = 1;                        // principal rotation
    Put16(data, 24, static_cast<std::uint16_t>(-3), bigEndian);
    Put16(data, 26, 7, bigEndian);
    Put16(data, 28, 5, bigEndian);  // thumbnail bytes
    std::copy(rows.begin(), rows.end(), data.begin() + 34);
    return data;
}

}  // namespace

void Put16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value, bool bigEndian) {
    // The low byte goes second in big-endian order: 0x1234 is stored as 12 34, and as 34 12
    // otherwise.
    bytes[offset + (bigEndian ? 1 : 0)] = static_cast<std::uint8_t>(value);
    bytes[offset + (bigEndian ? 0 : 1)] = static_cast<std::uint8_t>(value >> 8);
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + (bigEndian ? 3 - i : i)] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint16_t Get16(const std::vector<std::uint8_t>& bytes, std::size_t offset, bool bigEndian) {
    return bigEndian ? static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1])
                     : static_cast<std::uint16_t>(bytes[offset + 1] << 8 | bytes[offset]);
}

std::uint32_t Get32(const std::vector<std::uint8_t>& bytes, std::size_t offset, bool bigEndian) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        // The byte is widened to 32 unsigned bits first; as a plain int, a shift by 24 could reach
        // the sign bit.
        value |= std::uint32_t{bytes[offset + (bigEndian ? 3 - i : i)]} << (8 * i);
    }
    return value;
}

// Counts white rows in blank and writes them out only when a black pixel or the end of the image
// stops the run.
std::vector<std::uint8_t> RowStream(const Image& image) {
    std::vector<std::uint8_t> out;
    const std::uint16_t rowBytes = image.RowBytes();
    int blank = 0;
    auto flush = [&]() {
        while (blank > 0) {
            const int n = std::min(blank, 64);
            // One record covers 1 to 64 rows, with the count less one in its low six bits. A run
            // of 130 rows becomes FF FF C1, that is 64, 64 and 2.
            out.push_back(static_cast<std::uint8_t>(0xC0 | (n - 1)));
            blank -= n;
        }
    };
    for (int y = 0; y < image.height; ++y) {
        const auto row = image.bits.begin() + static_cast<std::ptrdiff_t>(y) * rowBytes;
        if (std::all_of(row, row + rowBytes, [](std::uint8_t b) { return b == 0; })) {
            ++blank;
            continue;
        }
        // The pending white rows lie above this one, so their records must come out before it.
        flush();
        out.push_back(0x01);
        out.insert(out.end(), row, row + rowBytes);
    }
    // White rows at the bottom have no later row to push them out; without this the stream would
    // end short of the image height.
    flush();
    return out;
}

Built Build(const DocSpec& spec) {
    const bool be = spec.bigEndian;
    Writer w{{}, be};
    w.Reserve(144);
    Built built;
    Layout& layout = built.layout;

    // The directory comes first; its entries are filled in once the page blocks stand.
    const std::size_t pages = spec.pages.size();
    std::vector<std::uint8_t> directory(12 + 22 * pages, 0);
    // Written as zeros to fix its place at offset 144, right after the header. Its size depends
    // only on the number of pages, so the entries can be patched without moving a block.
    layout.directory = w.Block(kDirectory, 0, 0, directory);
    std::uint16_t noteTables = 0, noteParts = 0, notes = 0;
    for (const PageSpec& page : spec.pages) {
        std::uint32_t image = 0;
        if (page.hasImage) {
            image = w.Block(kPageImage, page.stamp, 0,
                            ImageData(page.image, page.stream, page.dpiX, page.dpiY, be));
        }
        // Pushed for a page without an image too, as 0, which keeps the vector in step with the
        // pages; the entry offset below relies on its size.
        layout.pageImage.push_back(image);
        std::vector<std::uint32_t> noteImages;
        std::vector<std::uint8_t> table(12 + 76 * page.notes.size(), 0);
        Put16(table, 0, static_cast<std::uint16_t>(page.notes.size()), be);
        Put16(table, 2, static_cast<std::uint16_t>(page.notes.size()), be);
        Put16(table, 4, 100, be);  // base byte count of the page size
        Put16(table, 6, 76, be);
        for (std::size_t n = 0; n < page.notes.size(); ++n) {
            const NoteSpec& note = page.notes[n];
            const std::size_t e = 12 + 76 * n;
            Put16(table, e, note.stamp, be);
            if (note.part1Bytes != 0) {
                // The parts go into the file before their table, since the table entry needs their
                // offsets.
                const std::uint32_t at = w.Block(kNotePart1, page.stamp, note.stamp,
                                                 std::vector<std::uint8_t>(note.part1Bytes, 0x5A));
                Put32(table, e + 2, note.part1Bytes, be);
                Put32(table, e + 14, at, be);
                ++noteParts;
            }
            std::uint32_t noteImage = 0;
            if (note.image) {
                const std::vector<std::uint8_t> data =
                    ImageData(*note.image, std::nullopt, note.dpiX, note.dpiY, be);
                noteImage = w.Block(kNoteImage, page.stamp, note.stamp, data);
                // This size includes the 34 bytes that ImageData puts before the rows.
                Put32(table, e + 10, static_cast<std::uint32_t>(data.size()), be);
                Put32(table, e + 22, noteImage, be);
                ++noteParts;
            }
            noteImages.push_back(noteImage);
            Put16(table, e + 26, note.type, be);
            Put16(table, e + 30, static_cast<std::uint16_t>(note.x), be);
            Put16(table, e + 32, static_cast<std::uint16_t>(note.y), be);
            Put16(table, e + 34, note.width, be);
            Put16(table, e + 36, note.height, be);
            ++notes;
        }
        std::uint32_t noteTable = 0;
        if (!page.notes.empty()) {
            noteTable = w.Block(kNoteTable, page.stamp, 0, table);
            ++noteTables;
        }
        layout.noteTable.push_back(noteTable);
        layout.noteImage.push_back(noteImages);
        // The page was already pushed, so the size is its number counted from one, and one entry
        // of 22 is taken off. With the directory at 144, the first entry stands at 188 and the
        // second at 210.
        const std::size_t d = layout.directory + 32 + 12 + 22 * layout.pageImage.size() - 22;
        Put16(w.bytes, d, page.stamp, be);
        Put16(w.bytes, d + 2, page.image.width, be);
        Put16(w.bytes, d + 4, page.image.height, be);
        Put16(w.bytes, d + 6, page.dpi, be);
        Put16(w.bytes, d + 8, static_cast<std::uint16_t>(page.notes.empty() ? 0 : table.size()), be);
        Put32(w.bytes, d + 10, image, be);
        Put32(w.bytes, d + 14, noteTable, be);
    }
    Put16(w.bytes, layout.directory + 32, static_cast<std::uint16_t>(pages), be);
    Put16(w.bytes, layout.directory + 34, static_cast<std::uint16_t>(pages), be);
    Put16(w.bytes, layout.directory + 38, 22, be);
    // Must come before the header is filled in, so that w.blocks includes it. It adds a block but
    // no data bytes.
    layout.end = w.Block(kEnd, 0, 0, {});

    std::vector<std::uint8_t>& b = w.bytes;
    b[0] = 'Q';
    b[1] = 'd';
    b[2] = static_cast<std::uint8_t>(spec.checked);
    b[3] = static_cast<std::uint8_t>(spec.version);
    b[4] = static_cast<std::uint8_t>(spec.subVersion);
    b[11] = static_cast<std::uint8_t>(spec.readerVersion);
    b[12] = be ? 1 : 0;
    b[14] = 1;  // current generation
    b[15] = 0x17;
    b[16] = 1;  // current-generation blocks counted
    b[17] = 1;  // highest generation
    std::uint16_t widest = 0, tallest = 0;
    for (const PageSpec& page : spec.pages) {
        // Taken from the image's dimensions even when hasImage is false, just as the directory
        // entries are.
        widest = std::max(widest, page.image.width);
        tallest = std::max(tallest, page.image.height);
    }
    Put16(b, 36, static_cast<std::uint16_t>(pages), be);
    Put16(b, 38, noteParts, be);
    Put16(b, 40, noteTables, be);
    Put16(b, 42, notes, be);
    // The directory's size before padding: 12 + 22 x pages, so 34 for one page.
    Put16(b, 44, static_cast<std::uint16_t>(directory.size()), be);
    Put16(b, 46, 0x4646, be);
    Put16(b, 50, w.blocks, be);
    Put16(b, 54, w.blocks, be);
    Put16(b, 58, widest, be);
    Put16(b, 60, tallest, be);
    Put32(b, 72, w.dataBytes, be);
    Put32(b, 84, w.dataBytes, be);
    Put32(b, 88, 144, be);
    Put32(b, 104, layout.directory, be);
    Put32(b, 124, layout.end, be);
    // Moves the bytes out of the writer, so every header field has to be set by now.
    built.bytes = std::move(b);
    return built;
}

}  // namespace kdxtest
