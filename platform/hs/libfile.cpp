/*
 * Turns a library of screens, icons and menus into one block of bytes and back, and does the same
 * for a screen on its own. The bytes are a header, then one block for each member, then a
 * directory with the name, kind, place and checksum of each block. WriteLibrary encodes the
 * members through the Put functions and fills in the header last; ReadLibrary checks header,
 * directory and checksums before the Get functions decode a block. The blocks carry no field tags,
 * so a Put function and its Get partner have to handle the same values in the same order. A failed
 * read leaves the caller's object as it was.
 */
#include "platform/hs/libfile.h"

#include "platform/dos/upper.h"
#include "platform/hs/bytes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace hs {

// Drops every '&', also doubled ones, so a label cannot show that character: "&File" gives "File".
std::string PlainLabel(const std::string& label) {
    std::string plain;
    for (char c : label) {
        if (c != '&') {
            plain.push_back(c);
        }
    }
    return plain;
}

// Looks at the first '&' alone. A label without one, or with it as the last character, gives 0;
// "&file" gives 'F'.
char HotLetter(const std::string& label) {
    const std::size_t amp = label.find('&');
    if (amp == std::string::npos || amp + 1 >= label.size()) {
        return 0;
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(label[amp + 1])));
}

// The common CRC-32 with bits taken lowest first. The nine characters "123456789" give 0xCBF43926,
// and empty data gives 0. A change here would make existing files fail their checks.
std::uint32_t Crc32(const std::uint8_t* data, std::size_t size) {
    // Built at the first call and kept: each entry is the effect of one byte value on the
    // checksum, so the loop below handles a byte at a time.
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc ^ 0xFFFFFFFFu;
}

namespace {

// Made up of the 4-byte mark, 2 bytes of version, 2 of member count, and 4 each for the
// directory's place, the total length and the directory's checksum.
constexpr std::size_t kHeaderSize = 20;
// 13 bytes of name, 1 of kind, and 4 each for offset, length and checksum.
constexpr std::size_t kEntrySize = 26;
// Twelve characters and a closing zero.
constexpr std::size_t kNameSize = 13;

// ---- screens ------------------------------------------------------------------------------

void PutExit(ByteWriter& w, const std::vector<ExitEntry>& keys) {
    // The count goes in front of the entries, as with the other lists in this format, since
    // nothing marks where a list ends.
    w.U16(static_cast<std::uint16_t>(keys.size()));
    for (const ExitEntry& e : keys) {
        w.Str(e.key);
        w.U8(static_cast<std::uint8_t>(e.action));
    }
}

// The screen's name is not written here; the library keeps it in the directory, and EncodeScreen
// puts it in front.
void PutScreen(ByteWriter& w, const Screen& s) {
    // Five switches share one byte: a partial screen with a shadow and nothing else gives 1 + 8 =
    // 9. GetScreen takes the same bits apart.
    w.U8(static_cast<std::uint8_t>((s.partial ? 1 : 0) | (s.menuBar ? 2 : 0) | (s.messageLine ? 4 : 0) |
                                   (s.shadow ? 8 : 0) | (s.ownKeys ? 16 : 0)));
    w.I16(s.row);
    w.I16(s.col);
    w.I16(s.rows);
    w.I16(s.cols);
    w.U8(s.ink);
    w.U8(s.paper);
    w.U8(static_cast<std::uint8_t>(s.frame));
    w.U8(s.frameInk);
    w.Str(s.title);
    w.U8(s.titleInk);
    w.U8(s.titlePaper);
    w.U16(static_cast<std::uint16_t>(s.elements.size()));
    for (const Element& e : s.elements) {
        w.U8(static_cast<std::uint8_t>(e.kind));
        w.I16(e.row);
        w.I16(e.col);
        w.I16(e.rows);
        w.I16(e.cols);
        w.U8(e.ink);
        w.U8(e.paper);
        w.U8(e.character);
        w.U8(static_cast<std::uint8_t>(e.style));
        w.Str(e.text);
        w.Str(e.key);
    }
    w.U16(static_cast<std::uint16_t>(s.fields.size()));
    for (const Field& f : s.fields) {
        w.Str(f.name);
        w.U8(static_cast<std::uint8_t>(f.kind));
        w.I16(f.row);
        w.I16(f.col);
        w.I16(f.width);
        w.I16(f.lines);
        w.I16(f.maxLength);
        w.U8(f.ink);
        w.U8(f.paper);
        w.U8(f.tabStop ? 1 : 0);
        w.Str(f.key);
        w.Str(f.icon);
        w.Str(f.label);
        w.Str(f.value);
        // Line values and options are lists within a field, so each has its own count, and they
        // sit between the field's value and the next field's name.
        w.U16(static_cast<std::uint16_t>(f.lineValues.size()));
        for (const std::string& line : f.lineValues) {
            w.Str(line);
        }
        w.U16(static_cast<std::uint16_t>(f.options.size()));
        for (const ChoiceOption& o : f.options) {
            w.I16(o.row);
            w.I16(o.col);
            w.Str(o.label);
        }
    }
    PutExit(w, s.exitKeys);
}

bool ValidKind(std::uint8_t kind, std::uint8_t first, std::uint8_t last) {
    return kind >= first && kind <= last;
}

// Bad values are marked on the reader and the result is given at the end, so after a false return
// s may be partly filled and has to be thrown away.
bool GetScreen(ByteReader& r, Screen& s) {
    std::uint8_t flags = r.U8();
    s.partial = flags & 1;
    s.menuBar = flags & 2;
    s.messageLine = flags & 4;
    s.shadow = flags & 8;
    s.ownKeys = flags & 16;
    s.row = r.I16();
    s.col = r.I16();
    s.rows = r.I16();
    s.cols = r.I16();
    s.ink = r.U8();
    s.paper = r.U8();
    std::uint8_t frame = r.U8();
    // Tested as a plain number, because the cast to the enum below would accept values that have
    // no name.
    if (frame > 2) {
        r.Fail();
    }
    s.frame = static_cast<FrameStyle>(frame);
    s.frameInk = r.U8();
    s.title = r.Str();
    s.titleInk = r.U8();
    s.titlePaper = r.U8();
    // Bounds the window to 30 rows and 81 columns, one column more than a field may be wide.
    if (s.rows < 1 || s.rows > 30 || s.cols < 1 || s.cols > 81) {
        r.Fail();
    }
    std::size_t n = r.Count(16);
    // The second condition stops the loop at the first bad element, so a damaged count does not
    // keep it adding elements.
    for (std::size_t i = 0; i < n && r.Ok(); ++i) {
        Element e;
        std::uint8_t kind = r.U8();
        if (!ValidKind(kind, 1, 6)) {
            r.Fail();
        }
        e.kind = static_cast<ElementKind>(kind);
        e.row = r.I16();
        e.col = r.I16();
        e.rows = r.I16();
        e.cols = r.I16();
        e.ink = r.U8();
        e.paper = r.U8();
        e.character = r.U8();
        std::uint8_t style = r.U8();
        if (style > 2) {
            r.Fail();
        }
        e.style = static_cast<FrameStyle>(style);
        e.text = r.Str();
        e.key = r.Str();
        s.elements.push_back(std::move(e));
    }
    n = r.Count(24);
    for (std::size_t i = 0; i < n && r.Ok(); ++i) {
        Field f;
        f.name = r.Str();
        std::uint8_t kind = r.U8();
        if (!ValidKind(kind, 1, 10)) {
            r.Fail();
        }
        f.kind = static_cast<FieldKind>(kind);
        f.row = r.I16();
        f.col = r.I16();
        f.width = r.I16();
        f.lines = r.I16();
        f.maxLength = r.I16();
        f.ink = r.U8();
        f.paper = r.U8();
        f.tabStop = r.U8() != 0;
        f.key = r.Str();
        f.icon = r.Str();
        f.label = r.Str();
        f.value = r.Str();
        std::size_t lines = r.Count(2);
        for (std::size_t k = 0; k < lines && r.Ok(); ++k) {
            f.lineValues.push_back(r.Str());
        }
        std::size_t options = r.Count(6);
        for (std::size_t k = 0; k < options && r.Ok(); ++k) {
            ChoiceOption o;
            o.row = r.I16();
            o.col = r.I16();
            o.label = r.Str();
            f.options.push_back(std::move(o));
        }
        // Limits that the rest can then rely on: width 1 to 80, 1 to 30 lines, at most 255
        // characters of text and 10 of name. A maxLength of 0 is allowed.
        if (f.width < 1 || f.width > 80 || f.lines < 1 || f.lines > 30 || f.maxLength < 0 ||
            f.maxLength > 255 || f.name.size() > 10) {
            r.Fail();
        }
        s.fields.push_back(std::move(f));
    }
    n = r.Count(3);
    for (std::size_t i = 0; i < n && r.Ok(); ++i) {
        ExitEntry e;
        e.key = r.Str();
        e.action = static_cast<char>(r.U8());
        // strchr also finds the zero that ends "AVNP", so an action of 0 would pass without its
        // own test. The key has to be three characters long because input compares whole names of
        // that length.
        if (e.key.size() != 3 || std::strchr("AVNP", e.action) == nullptr || e.action == 0) {
            r.Fail();
        }
        s.exitKeys.push_back(std::move(e));
    }
    // Bytes left over count as an error too, since they mean that writer and reader disagree about
    // the layout.
    return r.Ok() && r.AtEnd();
}

// ---- icons and menus ---------------------------------------------------------------------

void PutIcon(ByteWriter& w, const Icon& icon) {
    w.I16(icon.rows);
    w.I16(icon.cols);
    // The cells are laid out as character, ink, paper, one after the other, so two cells take six
    // bytes.
    std::vector<std::uint8_t> cells;
    for (const IconCell& c : icon.cells) {
        cells.push_back(c.character);
        cells.push_back(c.ink);
        cells.push_back(c.paper);
    }
    w.Bytes(cells);
    w.Bytes(icon.pixels);
}

bool GetIcon(ByteReader& r, Icon& icon) {
    icon.rows = r.I16();
    icon.cols = r.I16();
    // Done before the sizes are multiplied: at most 30 * 80 = 2400 cells can follow, which keeps
    // the products below small.
    if (icon.rows < 1 || icon.rows > 30 || icon.cols < 1 || icon.cols > 80) {
        return false;
    }
    std::size_t cellCount = static_cast<std::size_t>(icon.rows * icon.cols);
    std::vector<std::uint8_t> cells = r.Bytes(cellCount * 3);
    // An icon may come without cells, but a partial set is refused. The pixels follow the same
    // rule.
    if (!cells.empty() && cells.size() != cellCount * 3) {
        return false;
    }
    for (std::size_t i = 0; i + 2 < cells.size(); i += 3) {
        icon.cells.push_back(IconCell{cells[i], cells[i + 1], cells[i + 2]});
    }
    // Each cell has 128 bytes of pixels, so an icon of 2 rows and 4 columns has 8 cells, 24 cell
    // bytes and 1024 pixel bytes.
    std::size_t pixelCount = cellCount * 128;
    icon.pixels = r.Bytes(pixelCount);
    if (!icon.pixels.empty() && icon.pixels.size() != pixelCount) {
        return false;
    }
    return r.Ok() && r.AtEnd();
}

void PutMenu(ByteWriter& w, const Menu& menu) {
    w.U16(static_cast<std::uint16_t>(menu.titles.size()));
    for (const MenuTitle& t : menu.titles) {
        w.Str(t.label);
        w.I16(t.col);
        w.Str(t.code);
        w.Str(t.key);
        w.U16(static_cast<std::uint16_t>(t.items.size()));
        for (const MenuItem& item : t.items) {
            w.Str(item.label);
            w.Str(item.code);
            w.U8(item.separator ? 1 : 0);
        }
    }
}

bool GetMenu(ByteReader& r, Menu& menu) {
    // Titles hold their items directly behind them, so a miscounted item list would shift what
    // follows; the checks on the reader end both loops at the first failure.
    std::size_t n = r.Count(10);
    for (std::size_t i = 0; i < n && r.Ok(); ++i) {
        MenuTitle t;
        t.label = r.Str();
        t.col = r.I16();
        t.code = r.Str();
        t.key = r.Str();
        std::size_t items = r.Count(5);
        for (std::size_t k = 0; k < items && r.Ok(); ++k) {
            MenuItem item;
            item.label = r.Str();
            item.code = r.Str();
            item.separator = r.U8() != 0;
            t.items.push_back(std::move(item));
        }
        if (t.col < 1 || t.col > 80) {
            r.Fail();
        }
        menu.titles.push_back(std::move(t));
    }
    return r.Ok() && r.AtEnd();
}

// Overwrites four bytes that must already exist, lowest byte first: 0x01020304 is stored as 04 03
// 02 01.
void PutU32At(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint32_t GetU32At(const std::uint8_t* p) {
    // Built byte by byte, so neither the machine's byte order nor the alignment of p matters. The
    // casts come before the shifts because a high byte of 0x80 or more would not fit a signed int.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::vector<std::uint8_t> WriteLibrary(const Library& library) {
    struct Entry {
        std::string name;
        MemberKind kind;
        std::vector<std::uint8_t> block;
    };
    // The blocks are encoded before anything is placed, in the order screens, icons, menus. The
    // directory keeps that order, so reading gives back each list in its old sequence.
    std::vector<Entry> entries;
    for (const Screen& s : library.screens) {
        ByteWriter w;
        PutScreen(w, s);
        entries.push_back({s.name, MemberKind::kScreen, std::move(w.Out())});
    }
    for (const Icon& icon : library.icons) {
        ByteWriter w;
        PutIcon(w, icon);
        entries.push_back({icon.name, MemberKind::kIcon, std::move(w.Out())});
    }
    for (const Menu& m : library.menus) {
        ByteWriter w;
        PutMenu(w, m);
        entries.push_back({m.name, MemberKind::kMenu, std::move(w.Out())});
    }
    // Room for the header comes first, so the offsets count from the start of the file. If the
    // first block has 100 bytes, it lies at 20 and the second at 120.
    std::vector<std::uint8_t> out(kHeaderSize, 0);
    std::vector<std::uint32_t> offsets;
    for (const Entry& e : entries) {
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        out.insert(out.end(), e.block.begin(), e.block.end());
    }
    std::uint32_t directory = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        // The array starts as zeros and at most 12 characters are copied, so a longer name is cut
        // and the closing zero that ReadLibrary asks for remains.
        std::uint8_t name[kNameSize] = {};
        std::string upper = dos::UpperCase(e.name);
        std::memcpy(name, upper.data(), std::min(upper.size(), kNameSize - 1));
        out.insert(out.end(), name, name + kNameSize);
        out.push_back(static_cast<std::uint8_t>(e.kind));
        // Noted before the resize, because PutU32At writes by index into the 12 bytes that are
        // added next.
        std::size_t at = out.size();
        out.resize(out.size() + 12);
        PutU32At(out, at, offsets[i]);
        PutU32At(out, at + 4, static_cast<std::uint32_t>(e.block.size()));
        PutU32At(out, at + 8, Crc32(e.block.data(), e.block.size()));
    }
    std::memcpy(out.data(), "HSLB", 4);
    out[4] = static_cast<std::uint8_t>(kLibraryVersion & 0xFF);
    out[5] = static_cast<std::uint8_t>(kLibraryVersion >> 8);
    out[6] = static_cast<std::uint8_t>(entries.size() & 0xFF);
    out[7] = static_cast<std::uint8_t>(entries.size() >> 8);
    // These values are known only now that the directory is complete. Its checksum covers the
    // directory alone, and the entries in it carry the checksums of the blocks.
    PutU32At(out, 8, directory);
    PutU32At(out, 12, static_cast<std::uint32_t>(out.size()));
    PutU32At(out, 16, Crc32(out.data() + directory, out.size() - directory));
    return out;
}

// error and wrongVersion may be null, but library may not. The caller's library is replaced only
// after the last member has been decoded.
bool ReadLibrary(const std::uint8_t* data, std::size_t size, Library* library, std::string* error,
                 bool* wrongVersion) {
    auto fail = [&](const char* why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (wrongVersion != nullptr) {
        *wrongVersion = false;
    }
    if (size < kHeaderSize || std::memcmp(data, "HSLB", 4) != 0) {
        return fail("not a screen library file");
    }
    std::uint16_t version = static_cast<std::uint16_t>(data[4] | (data[5] << 8));
    // Tested before the rest of the header, so a file of another version is reported as such and
    // not as damaged. This is the one failure that sets *wrongVersion.
    if (version != kLibraryVersion) {
        if (wrongVersion != nullptr) {
            *wrongVersion = true;
        }
        return fail("screen library file of another version");
    }
    std::size_t count = static_cast<std::size_t>(data[6] | (data[7] << 8));
    std::uint32_t directory = GetU32At(data + 8);
    // Catches a file that was cut short or has something added, before its inner offsets are used.
    if (GetU32At(data + 12) != size) {
        return fail("screen library file of the wrong length");
    }
    // The directory has to fill the file exactly from its start to the end: two members need 52
    // bytes. Testing directory > size first keeps the subtraction from wrapping round.
    if (directory < kHeaderSize || directory > size || (size - directory) != count * kEntrySize) {
        return fail("screen library directory out of place");
    }
    if (Crc32(data + directory, size - directory) != GetU32At(data + 16)) {
        return fail("screen library directory damaged");
    }
    Library result;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = data + directory + i * kEntrySize;
        // Without a zero in the last place the string built below would read on past the name.
        if (entry[kNameSize - 1] != 0) {
            return fail("member name not terminated");
        }
        std::string name(reinterpret_cast<const char*>(entry));
        std::uint8_t kind = entry[kNameSize];
        std::uint32_t offset = GetU32At(entry + kNameSize + 1);
        std::uint32_t length = GetU32At(entry + kNameSize + 5);
        std::uint32_t crc = GetU32At(entry + kNameSize + 9);
        // A block must lie between the header and the directory. offset is compared with directory
        // first, so directory - offset cannot wrap, and no sum of offset and length is formed that
        // could overflow.
        if (name.empty() || offset < kHeaderSize || offset > directory || length > directory - offset) {
            return fail("member out of place");
        }
        if (Crc32(data + offset, length) != crc) {
            return fail("member damaged");
        }
        ByteReader r(data + offset, length);
        // Stays false for a kind that none of the branches knows, so such a member makes the whole
        // read fail.
        bool ok = false;
        if (kind == static_cast<std::uint8_t>(MemberKind::kScreen)) {
            Screen s;
            s.name = name;
            ok = GetScreen(r, s);
            // Added even if the decoding failed; that does no harm, as result is local and is
            // dropped by the failure return below.
            result.screens.push_back(std::move(s));
        } else if (kind == static_cast<std::uint8_t>(MemberKind::kIcon)) {
            Icon icon;
            icon.name = name;
            ok = GetIcon(r, icon);
            result.icons.push_back(std::move(icon));
        } else if (kind == static_cast<std::uint8_t>(MemberKind::kMenu)) {
            Menu m;
            m.name = name;
            ok = GetMenu(r, m);
            result.menus.push_back(std::move(m));
        }
        if (!ok) {
            return fail("member cannot be decoded");
        }
    }
    *library = std::move(result);
    return true;
}

}  // namespace hs

namespace hs {

// The name goes first because PutScreen leaves it out. There is no header or checksum, and the
// name keeps its case, while WriteLibrary puts names in capitals.
std::vector<std::uint8_t> EncodeScreen(const Screen& screen) {
    ByteWriter w;
    w.Str(screen.name);
    PutScreen(w, screen);
    return std::move(w.Out());
}

bool DecodeScreen(const std::uint8_t* data, std::size_t size, Screen* screen) {
    ByteReader r(data, size);
    Screen s;
    s.name = r.Str();
    // The name is checked before the rest is read. GetScreen also refuses bytes left over, so size
    // has to be the exact length of the encoded screen.
    if (!r.Ok() || !GetScreen(r, s)) {
        return false;
    }
    *screen = std::move(s);
    return true;
}

}  // namespace hs
