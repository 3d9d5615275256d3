// Build tool: makes the adapter's code page 437 character sets from a Linux console font.
//
//   fontgen OUTPUT.cpp SYMBOL HEIGHT [--bold] FONT.psf.gz [MORE.psf.gz ...]
//
// Each code page 437 byte takes the glyph that the first font offering its Unicode character (or an
// accepted stand-in for it) maps to that character in its own Unicode table. The console fonts
// (PSF1 or PSF2, usually gzip-compressed) must be 8 pixels wide and at most HEIGHT rows high; a
// shorter glyph gets blank rows below it. Box-drawing and block characters, which must meet their
// neighbours across rows, come from a font of the full height whenever one has them. The output
// defines `const std::uint8_t vga::SYMBOL[256 * HEIGHT]`, HEIGHT bytes a glyph, top row first,
// leftmost pixel in bit 7. With --bold, every glyph but the box-drawing and block characters gets
// strokes two pixels wide (see Embolden).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/vga/cp437.h"

namespace {

struct ConsoleFont {
    std::string path;
    int height = 0;
    int width = 0;
    std::vector<std::vector<std::uint8_t>> glyphs;  // rows of one byte (8 pixels wide)
    std::map<char32_t, int> glyphOf;                // the font's Unicode table
};

std::optional<std::vector<std::uint8_t>> ReadGzip(const std::string& path) {
    gzFile file = gzopen(path.c_str(), "rb");
    if (file == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[65536];
    int got;
    while ((got = gzread(file, chunk, sizeof chunk)) > 0) {
        data.insert(data.end(), chunk, chunk + got);
    }
    gzclose(file);
    if (got < 0) {
        return std::nullopt;
    }
    return data;
}

std::uint32_t Le32(const std::vector<std::uint8_t>& d, std::size_t at) {
    return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | static_cast<std::uint32_t>(d[at + 3]) << 24;
}

// PSF1: magic 36h 04h, mode (bit 0: 512 glyphs, bits 1-2: Unicode table), bytes a glyph; rows of 8
// pixels. Table: for every glyph 16-bit characters, FFFEh starts sequences, FFFFh ends the glyph.
// PSF2: magic 72h B5h 4Ah 86h, then version, header size, flags (bit 0: table), glyph count, bytes
// a glyph, height, width. Table: UTF-8, FEh starts sequences, FFh ends the glyph.
std::string LoadFont(const std::string& path, ConsoleFont& font) {
    auto data = ReadGzip(path);
    if (!data) {
        return "cannot read " + path;
    }
    const auto& d = *data;
    std::size_t glyphStart, glyphCount, glyphBytes, tableStart;
    bool hasTable, psf2 = false;
    if (d.size() >= 4 && d[0] == 0x36 && d[1] == 0x04) {
        glyphCount = (d[2] & 1) ? 512 : 256;
        glyphBytes = d[3];
        font.height = d[3];
        font.width = 8;
        glyphStart = 4;
        hasTable = (d[2] & 6) != 0;
    } else if (d.size() >= 32 && Le32(d, 0) == 0x864AB572) {
        psf2 = true;
        glyphStart = Le32(d, 8);
        hasTable = (Le32(d, 12) & 1) != 0;
        glyphCount = Le32(d, 16);
        glyphBytes = Le32(d, 20);
        font.height = static_cast<int>(Le32(d, 24));
        font.width = static_cast<int>(Le32(d, 28));
    } else {
        return path + " is not a PSF console font";
    }
    if (font.width != 8 || glyphBytes != static_cast<std::size_t>(font.height)) {
        return path + " is not 8 pixels wide";
    }
    tableStart = glyphStart + glyphCount * glyphBytes;
    if (!hasTable || tableStart > d.size()) {
        return path + " has no Unicode table";
    }
    for (std::size_t g = 0; g < glyphCount; ++g) {
        auto first = d.begin() + static_cast<std::ptrdiff_t>(glyphStart + g * glyphBytes);
        font.glyphs.emplace_back(first, first + static_cast<std::ptrdiff_t>(glyphBytes));
    }
    std::size_t at = tableStart;
    for (std::size_t g = 0; g < glyphCount && at < d.size(); ++g) {
        bool inSequence = false;
        while (at < d.size()) {
            if (psf2) {
                if (d[at] == 0xFF) {
                    ++at;
                    break;
                }
                if (d[at] == 0xFE) {
                    inSequence = true;
                    ++at;
                    continue;
                }
                auto c =
                    vga::DecodeUtf8(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()), at);
                if (!c) {
                    return path + ": bad UTF-8 in the Unicode table";
                }
                if (!inSequence) {
                    font.glyphOf.emplace(*c, static_cast<int>(g));
                }
            } else {
                if (at + 1 >= d.size()) {
                    return path + ": Unicode table cut short";
                }
                char32_t c = d[at] | d[at + 1] << 8;
                at += 2;
                if (c == 0xFFFF) {
                    break;
                }
                if (c == 0xFFFE) {
                    inSequence = true;
                } else if (!inSequence) {
                    font.glyphOf.emplace(c, static_cast<int>(g));
                }
            }
        }
    }
    font.path = path;
    return {};
}

// Characters a console font may draw in place of the one code page 437 names (the same shape under
// another code point).
const std::map<char32_t, std::vector<char32_t>> kStandIns = {
    {0x25BA, {0x25B6, 0x25B8}},  // black right-pointing pointer
    {0x25C4, {0x25C0, 0x25C2}},  // black left-pointing pointer
    {0x00DF, {0x03B2}},          // sharp s / beta
    {0x00B5, {0x03BC}},          // micro / mu
    {0x03B5, {0x2208}},          // epsilon / element of
    {0x03C6, {0x03D5, 0x2205}},  // phi
    {0x2219, {0x00B7, 0x2022}},  // bullet operator
    {0x00A0, {0x0020}},          // no-break space
};

// True when the font draws another code page 437 character with glyph `index` too.
bool SharedGlyph(const ConsoleFont& font, int index, int byte) {
    for (int other = 1; other < 256; ++other) {
        if (other == byte) {
            continue;
        }
        auto g = font.glyphOf.find(vga::kCp437ToUnicode[static_cast<std::size_t>(other)]);
        if (g != font.glyphOf.end() && g->second == index) {
            return true;
        }
    }
    return false;
}

// Bytes that must come out of the fonts, or the screens are drawn wrongly: printable ASCII, the
// box-drawing characters, the blocks and shades, and the arrows.
bool Required(int byte) {
    return (byte >= 0x20 && byte < 0x7F) || (byte >= 0xB0 && byte <= 0xDF) || (byte >= 0x18 && byte <= 0x1B);
}

// One row made bold: every run of ink (a stem, a slanting stroke, a bar) grows by one pixel to its
// left, or, when it starts in the cell's first column, to its right; never into the cell's last
// column, which stays blank between neighbours, and never where the new pixel would join the run to
// another: a gap of one pixel is kept, so that the strokes of an N, an M or a ~ stay apart.
std::uint8_t BoldRow(std::uint8_t row) {
    constexpr int kLastInk = 6;  // column 7 separates a glyph from the next one
    auto at = [](std::uint8_t bits, int k) { return k >= 0 && k <= 7 && (bits & (0x80 >> k)) != 0; };
    std::uint8_t bold = row;
    for (int a = 0; a <= 7; ++a) {
        if (!at(row, a) || at(row, a - 1)) {
            continue;  // not the start of a run
        }
        int b = a;
        while (at(row, b + 1)) {
            ++b;
        }
        if (a > 0) {
            if (!at(bold, a - 2)) {
                bold = static_cast<std::uint8_t>(bold | (0x80 >> (a - 1)));
            }
        } else if (b + 1 <= kLastInk && !at(row, b + 2)) {
            bold = static_cast<std::uint8_t>(bold | (0x80 >> (b + 1)));
        }
    }
    return bold;
}

// Strokes two pixels wide, row by row (BoldRow). Two rows of a glyph that differ must still differ
// once bold, or a stroke would be lost in another (the step of a slope, the diagonal of an N meeting
// its stem): where two rows come out alike, the one with less ink gives up the pixels it gained,
// one at a time, until it differs again, or all of them.
void Embolden(std::uint8_t* rows, int height) {
    std::vector<std::uint8_t> plain(rows, rows + height);
    for (int r = 0; r < height; ++r) {
        rows[r] = BoldRow(plain[r]);
    }
    auto unique = [&](int r) {
        for (int o = 0; o < height; ++o) {
            if (o != r && plain[o] != plain[r] && rows[o] == rows[r]) {
                return false;
            }
        }
        return true;
    };
    for (int pass = 0; pass < height; ++pass) {
        bool changed = false;
        for (int i = 0; i < height; ++i) {
            for (int j = i + 1; j < height; ++j) {
                if (plain[i] == plain[j] || rows[i] != rows[j]) {
                    continue;
                }
                const int k = __builtin_popcount(plain[i]) < __builtin_popcount(plain[j]) ? i : j;
                const std::uint8_t gained = static_cast<std::uint8_t>(rows[k] & ~plain[k]);
                const std::uint8_t bold = rows[k];
                rows[k] = plain[k];
                for (int bit = 0; bit < 8; ++bit) {
                    if ((gained & (0x80 >> bit)) != 0) {
                        rows[k] = static_cast<std::uint8_t>(bold & ~(0x80 >> bit));
                        if (unique(k)) {
                            break;
                        }
                        rows[k] = plain[k];
                    }
                }
                changed = true;
            }
        }
        if (!changed) {
            break;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: fontgen OUTPUT.cpp SYMBOL HEIGHT [--bold] FONT.psf.gz...\n");
        return 2;
    }
    const std::string output = argv[1], symbol = argv[2];
    const int height = std::stoi(argv[3]);
    int firstFont = 4;
    const bool bold = std::string(argv[4]) == "--bold";
    if (bold) {
        ++firstFont;
    }
    std::vector<ConsoleFont> fonts;
    for (int i = firstFont; i < argc; ++i) {
        ConsoleFont font;
        std::string error = LoadFont(argv[i], font);
        if (!error.empty()) {
            std::fprintf(stderr, "fontgen: %s\n", error.c_str());
            return 1;
        }
        if (font.height > height) {
            std::fprintf(stderr, "fontgen: %s is %d rows high, more than %d\n", argv[i], font.height, height);
            return 1;
        }
        fonts.push_back(std::move(font));
    }

    std::vector<std::uint8_t> table(256 * static_cast<std::size_t>(height), 0);
    std::string missing;
    for (int byte = 1; byte < 256; ++byte) {
        std::vector<char32_t> wanted = {vga::kCp437ToUnicode[byte]};
        if (auto it = kStandIns.find(wanted[0]); it != kStandIns.end()) {
            wanted.insert(wanted.end(), it->second.begin(), it->second.end());
        }
        const bool spansRows = wanted[0] >= 0x2500 && wanted[0] <= 0x259F;
        const std::vector<std::uint8_t>* glyph = nullptr;
        // Pass 0: a glyph of the character's own in a font of the full height; pass 1: a glyph of
        // its own in any font; pass 2: any glyph the font maps it to, even one it shares with
        // another character (console fonts draw double lines as single ones, triangles as arrows).
        for (int pass = spansRows ? 0 : 1; pass < 3 && glyph == nullptr; ++pass) {
            for (char32_t c : wanted) {
                for (const auto& font : fonts) {
                    if (pass == 0 && font.height != height) {
                        continue;
                    }
                    auto g = font.glyphOf.find(c);
                    if (g == font.glyphOf.end() || (pass < 2 && SharedGlyph(font, g->second, byte))) {
                        continue;
                    }
                    glyph = &font.glyphs[static_cast<std::size_t>(g->second)];
                    break;
                }
                if (glyph != nullptr) {
                    break;
                }
            }
        }
        if (glyph == nullptr) {
            char text[16];
            std::snprintf(text, sizeof text, " %02X", byte);
            missing += text;
            if (Required(byte)) {
                std::fprintf(stderr, "fontgen: no font has code page 437 character %02Xh (U+%04X)\n", byte,
                             static_cast<unsigned>(wanted[0]));
                return 1;
            }
            continue;
        }
        std::copy(glyph->begin(), glyph->end(), table.begin() + byte * height);
        if (bold && !spansRows) {
            Embolden(&table[static_cast<std::size_t>(byte * height)], height);
        }
    }
    if (!missing.empty()) {
        std::fprintf(stderr, "fontgen: %s: drawn blank (no font has them):%s\n", symbol.c_str(),
                     missing.c_str());
    }

    std::ofstream out(output + ".tmp", std::ios::binary);
    out << "// Generated by fontgen from";
    for (const auto& font : fonts) {
        out << ' ' << font.path;
    }
    out << ".\n#include <cstdint>\n\nnamespace vga {\nextern const std::uint8_t " << symbol << "[256 * "
        << height << "];\nconst std::uint8_t " << symbol << "[256 * " << height << "] = {\n";
    for (int byte = 0; byte < 256; ++byte) {
        out << "   ";
        for (int row = 0; row < height; ++row) {
            char text[8];
            std::snprintf(text, sizeof text, " 0x%02X,",
                          table[static_cast<std::size_t>(byte * height + row)]);
            out << text;
        }
        out << "  // " << std::hex << byte << std::dec << "\n";
    }
    out << "};\n}  // namespace vga\n";
    out.close();
    if (!out || std::rename((output + ".tmp").c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "fontgen: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
