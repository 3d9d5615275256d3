// The adapter's register-level rules, case by case.
#include <gtest/gtest.h>

#include <ostream>

#include <array>
#include <cstdint>
#include <memory>

#include "platform/vga/vga.h"

namespace {

using Planes = std::array<std::uint8_t, 4>;
// Each plane holds 640 / 8 = 80 bytes a row for 480 rows, 38400 bytes in all, so the last byte
// shown on the screen is at offset 38399.
constexpr std::uint32_t kLastCell = 640 / 8 * 480 - 1;

// The index port has to be written first, because the data port goes to whichever register was
// selected last. The index stays selected afterwards.
void Sequencer(std::uint8_t index, std::uint8_t value) {
    vga::OutPort(vga::kSequencerIndex, index);
    vga::OutPort(vga::kSequencerData, value);
}
void Graphics(std::uint8_t index, std::uint8_t value) {
    vga::OutPort(vga::kGraphicsIndex, index);
    vga::OutPort(vga::kGraphicsData, value);
}

// Stores one byte in each plane, plane by plane through the map mask.
void SetPlanes(std::uint32_t offset, Planes planes) {
    // Write mode 0, set/reset off, no rotation or logical operation and a full bit mask: the byte
    // then reaches the plane unaltered and no latched bit mixes in, whatever an earlier step left
    // in these registers. A caller's own values in them are lost, so a test sets its registers
    // after this call.
    Graphics(5, 0);
    Graphics(1, 0);
    Graphics(3, 0);
    Graphics(8, 0xFF);
    for (int p = 0; p < 4; ++p) {
        // The map mask has one bit for each plane; p = 2 gives 0x04, so the write below changes
        // plane 2 alone.
        Sequencer(2, static_cast<std::uint8_t>(1 << p));
        vga::WriteMemory(offset, planes[static_cast<std::size_t>(p)]);
    }
    // All four planes are left open to writes, not just plane 3 from the last turn of the loop.
    Sequencer(2, 0x0F);
}

// Reads each plane back through the read map select.
Planes GetPlanes(std::uint32_t offset) {
    // Read mode 0 returns the plane chosen by graphics 4. This also sets the write mode to 0, and
    // the reads reload the latches, so a test calls this only once its own write is done.
    Graphics(5, 0);
    Planes planes{};
    for (int p = 0; p < 4; ++p) {
        Graphics(4, static_cast<std::uint8_t>(p));
        planes[static_cast<std::size_t>(p)] = vga::ReadMemory(offset);
    }
    Graphics(4, 0);
    return planes;
}

class Adapter : public ::testing::Test {
  protected:
    // Every test on this fixture starts from the mode set's default registers and cleared planes;
    // expectations of untouched zero pixels depend on it.
    void SetUp() override { vga::SetMode(vga::kModeGraphics); }
};

struct WriteCase {
    const char* what;
    Planes before;      // the target byte's planes
    Planes latched;     // the planes loaded into the latches by the read before the write
    std::uint8_t mode;  // graphics 5
    // The function byte is graphics 3: bits 0 to 2 are the rotate count, and bits 3 and 4 the
    // operation with the latches, 0x08 for AND, 0x10 for OR and 0x18 for XOR. A plane takes its
    // set/reset bit in mode 0 only where enable has that plane's bit; elsewhere it takes the
    // rotated byte.
    std::uint8_t setReset, enable, function, mapMask, bitMask;
    std::uint8_t value;  // the byte written
    Planes after;
};

// googletest finds this by argument-dependent lookup and shows the case by its description instead
// of dumping the bytes of the struct.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.what;
}

// The latches come from a read of another offset when `latched` differs from `before`: the bit mask
// keeps latched pixels, not the ones that were in the byte.
const WriteCase kWrites[] = {
    {"mode 0 plain byte", {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0, 0, 0x0F, 0xFF, 0xA5, {0xA5, 0xA5, 0xA5, 0xA5}},
    {"mode 0 set/reset colour 5",
     {0x12, 0x34, 0x56, 0x78},
     {0x12, 0x34, 0x56, 0x78},
     0,
     5,
     0x0F,
     0,
     0x0F,
     0xFF,
     0x00,
     {0xFF, 0x00, 0xFF, 0x00}},
    {"mode 0 set/reset under bit mask keeps the rest",
     {0xF0, 0xF0, 0xF0, 0xF0},
     {0xF0, 0xF0, 0xF0, 0xF0},
     0,
     5,
     0x0F,
     0,
     0x0F,
     0x0F,
     0x00,
     {0xFF, 0xF0, 0xFF, 0xF0}},
    {"mode 0 set/reset on planes 0 and 1 only",
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     0,
     0x01,
     0x03,
     0,
     0x0F,
     0xFF,
     0xAA,
     {0xFF, 0x00, 0xAA, 0xAA}},
    {"mode 0 bit mask keeps the latches, not the byte",
     {0x0F, 0x0F, 0x0F, 0x0F},
     {0xFF, 0x00, 0xFF, 0x00},
     0,
     0,
     0x0F,
     0,
     0x0F,
     0xF0,
     0x00,
     {0x0F, 0x00, 0x0F, 0x00}},
    {"mode 0 AND with latches",
     {0xFF, 0x0F, 0xF0, 0x00},
     {0xFF, 0x0F, 0xF0, 0x00},
     0,
     0,
     0,
     0x08,
     0x0F,
     0xFF,
     0x3C,
     {0x3C, 0x0C, 0x30, 0x00}},
    {"mode 0 OR with latches",
     {0x01, 0x02, 0x04, 0x08},
     {0x01, 0x02, 0x04, 0x08},
     0,
     0,
     0,
     0x10,
     0x0F,
     0xFF,
     0x80,
     {0x81, 0x82, 0x84, 0x88}},
    {"mode 0 XOR with latches",
     {0xFF, 0x00, 0xF0, 0x0F},
     {0xFF, 0x00, 0xF0, 0x0F},
     0,
     0,
     0,
     0x18,
     0x0F,
     0xFF,
     0x3C,
     {0xC3, 0x3C, 0xCC, 0x33}},
    {"mode 0 rotate right by 1",
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     0,
     0,
     0,
     0x01,
     0x0F,
     0xFF,
     0x81,
     {0xC0, 0xC0, 0xC0, 0xC0}},
    {"mode 0 map mask 0101b",
     {0x11, 0x22, 0x33, 0x44},
     {0x11, 0x22, 0x33, 0x44},
     0,
     0,
     0,
     0,
     0x05,
     0xFF,
     0xFF,
     {0xFF, 0x22, 0xFF, 0x44}},
    {"mode 0 map mask 0 writes nothing",
     {0x11, 0x22, 0x33, 0x44},
     {0x11, 0x22, 0x33, 0x44},
     0,
     7,
     0x0F,
     0,
     0x00,
     0xFF,
     0xFF,
     {0x11, 0x22, 0x33, 0x44}},
    {"mode 1 copies the latches",
     {0, 0, 0, 0},
     {0x12, 0x34, 0x56, 0x78},
     1,
     0,
     0,
     0,
     0x0F,
     0x00,
     0x00,
     {0x12, 0x34, 0x56, 0x78}},
    {"mode 1 under map mask 1000b",
     {0, 0, 0, 0},
     {0x12, 0x34, 0x56, 0x78},
     1,
     0,
     0,
     0,
     0x08,
     0xFF,
     0x00,
     {0, 0, 0, 0x78}},
    {"mode 2 colour 9 full byte",
     {0x55, 0x55, 0x55, 0x55},
     {0x55, 0x55, 0x55, 0x55},
     2,
     0,
     0,
     0,
     0x0F,
     0xFF,
     0x09,
     {0xFF, 0x00, 0x00, 0xFF}},
    {"mode 2 colour 7 under bit mask 81h, high bits ignored",
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     2,
     0,
     0,
     0,
     0x0F,
     0x81,
     0xF7,
     {0x81, 0x81, 0x81, 0x00}},
    {"mode 2 colour 0 keeps latched pixels",
     {0xFF, 0xFF, 0xFF, 0xFF},
     {0xFF, 0xFF, 0xFF, 0xFF},
     2,
     0,
     0,
     0,
     0x0F,
     0x3C,
     0x00,
     {0xC3, 0xC3, 0xC3, 0xC3}},
    {"mode 2 ignores set/reset and rotation",
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     2,
     0x0F,
     0x0F,
     0x03,
     0x0F,
     0xFF,
     0x02,
     {0x00, 0xFF, 0x00, 0x00}},
    {"mode 2 XOR colour 15",
     {0xF0, 0x0F, 0xFF, 0x00},
     {0xF0, 0x0F, 0xFF, 0x00},
     2,
     0,
     0,
     0x18,
     0x0F,
     0xFF,
     0x0F,
     {0x0F, 0xF0, 0x00, 0xFF}},
    {"mode 3 set/reset where the byte has bits",
     {0, 0, 0, 0},
     {0, 0, 0, 0},
     3,
     0x0E,
     0,
     0,
     0x0F,
     0xFF,
     0x18,
     {0x00, 0x18, 0x18, 0x18}},
    {"mode 3 byte ANDed with bit mask",
     {0xFF, 0, 0, 0},
     {0xFF, 0, 0, 0},
     3,
     0x02,
     0,
     0,
     0x0F,
     0x0F,
     0xFF,
     {0xF0, 0x0F, 0x00, 0x00}},
};

class WriteRules : public Adapter, public ::testing::WithParamInterface<WriteCase> {};

// The registers of a case, for its write.
void SetWriteRegisters(const WriteCase& c) {
    // Call this after SetPlanes, which overwrites the map mask and graphics 1, 3, 5 and 8. Port
    // writes leave the latches alone, so it can follow the read that loads them.
    Sequencer(2, c.mapMask);
    Graphics(0, c.setReset);
    Graphics(1, c.enable);
    Graphics(3, c.function);
    Graphics(8, c.bitMask);
    Graphics(5, c.mode);
}

TEST_P(WriteRules, PlanesAfterOneWrite) {
    const WriteCase& c = GetParam();
    constexpr std::uint32_t kTarget = 1234, kOther = 4321;
    SetPlanes(kTarget, c.before);
    // Only reads load the latches, so the read comes after both fills and picks the offset whose
    // planes the case wants latched. When the two sets are equal, the target itself is read, as a
    // program does in a read-modify-write.
    SetPlanes(kOther, c.latched);
    (void)vga::ReadMemory(c.latched == c.before ? kTarget : kOther);
    SetWriteRegisters(c);
    vga::WriteMemory(kTarget, c.value);
    Sequencer(2, 0x0F);
    Graphics(3, 0);
    // Take target planes of 0x0F, latches FF 00 FF 00, set/reset 0 on all planes and bit mask
    // 0xF0. The high four bits become 0 and the low four come from the latches, giving 0F 00 0F
    // 00; had the old byte been kept, planes 1 and 3 would still hold 0x0F.
    EXPECT_EQ(GetPlanes(kTarget), c.after);
}

// A string move and a string store are the same rule byte after byte: each case's registers and
// latches, a run of bytes that starts below the end of segment A000h and wraps round to offset 0.
TEST_P(WriteRules, StringMoveAndStoreWriteEveryByteByTheRule) {
    const WriteCase& c = GetParam();
    // Twelve bytes from FFFAh fill offsets FFFAh to FFFFh with the first six and offsets 0 to 5
    // with the rest.
    constexpr std::uint32_t kStart = 0xFFFA;
    constexpr std::uint32_t kCount = 12;
    constexpr std::uint32_t kOther = 4321;
    // The bytes differ from their neighbours, so a move that repeats or shifts a byte can be told
    // from a right one. The value at index 6, 0x7E, is the first after the wrap and belongs at
    // offset 0.
    const std::uint8_t values[kCount] = {c.value, 0x00, 0xFF, 0x5A, 0xA5, 0x81,
                                         0x7E,    0x0F, 0xF0, 0x33, 0xCC, c.value};
    for (const bool store : {false, true}) {
        SCOPED_TRACE(store ? "string store" : "string move");
        // Filled by the byte-by-byte pass and compared in the string pass, so the pass with string
        // false has to run first.
        std::array<Planes, kCount> expected{};
        // Byte by byte first, then the same with one string operation over the same start.
        for (const bool string : {false, true}) {
            for (std::uint32_t i = 0; i < kCount; ++i) {
                SetPlanes((kStart + i) & 0xFFFF, c.before);
            }
            // This offset lies outside the run, so the writes under test do not touch it. The
            // latches are loaded afresh in each pass, because reading back the previous pass
            // replaced them, and then only once for all twelve bytes, since writes leave them as
            // they are.
            SetPlanes(kOther, c.latched);
            (void)vga::ReadMemory(kOther);
            SetWriteRegisters(c);
            if (!string) {
                for (std::uint32_t i = 0; i < kCount; ++i) {
                    // The offset is not masked here, unlike in the fill and the read back: index 6
                    // passes 10000h, and the wrap is left to the adapter, as it is in the string
                    // calls.
                    vga::WriteMemory(kStart + i, store ? c.value : values[i]);
                }
            } else if (store) {
                vga::FillMemory(kStart, c.value, kCount);
            } else {
                vga::WriteMemoryString(kStart, values, kCount);
            }
            Sequencer(2, 0x0F);
            Graphics(3, 0);
            for (std::uint32_t i = 0; i < kCount; ++i) {
                const Planes got = GetPlanes((kStart + i) & 0xFFFF);
                if (!string) {
                    expected[i] = got;
                } else {
                    EXPECT_EQ(got, expected[i]) << "byte " << i;
                }
            }
        }
    }
}

// googletest allows no spaces or punctuation in a test name, so the index names the case and its
// description appears only through PrintTo.
INSTANTIATE_TEST_SUITE_P(Table, WriteRules, ::testing::ValuesIn(kWrites),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

struct ReadCase {
    const char* what;
    Planes planes;
    // Bit 3 of mode (0x08) selects read mode 1, which uses compare and care and ignores readMap;
    // read mode 0 does the reverse. For colour 5 over planes F0 00 FF 0F, the planes match in F0,
    // FF, FF and F0, and the AND of these is F0. A plane whose care bit is 0 is left out, so with
    // care 0 every pixel matches.
    std::uint8_t mode, readMap, compare, care;
    std::uint8_t expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.what;
}
const ReadCase kReads[] = {
    {"read mode 0 plane 0", {0x12, 0x34, 0x56, 0x78}, 0x00, 0, 0, 0, 0x12},
    {"read mode 0 plane 3", {0x12, 0x34, 0x56, 0x78}, 0x00, 3, 0, 0, 0x78},
    {"read mode 1 colour 0 everywhere", {0, 0, 0, 0}, 0x08, 0, 0x00, 0x0F, 0xFF},
    {"read mode 1 pixels of colour 5", {0xF0, 0x00, 0xFF, 0x0F}, 0x08, 0, 0x05, 0x0F, 0xF0},
    {"read mode 1 don't care planes 2, 3", {0xF0, 0x00, 0xFF, 0x0F}, 0x08, 0, 0x01, 0x03, 0xF0},
    {"read mode 1 no plane cared for", {0x12, 0x34, 0x56, 0x78}, 0x08, 0, 0x0F, 0x00, 0xFF},
};

class ReadRules : public Adapter, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRules, ByteRead) {
    const ReadCase& c = GetParam();
    // The planes go in first, because SetPlanes sets graphics 5 to 0 and would drop the case's
    // read mode.
    SetPlanes(77, c.planes);
    Graphics(4, c.readMap);
    Graphics(2, c.compare);
    Graphics(7, c.care);
    Graphics(5, c.mode);
    EXPECT_EQ(vga::ReadMemory(77), c.expected) << c.what;
    Graphics(5, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadRules, ::testing::ValuesIn(kReads),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST_F(Adapter, DataPortsReadTheRegisterTheirIndexSelects) {
    Graphics(8, 0x3C);
    Graphics(0, 0x07);
    Sequencer(2, 0x05);
    // Register 8 is read although register 0 was written last, so a data port that merely returned
    // its latest value would give 0x07 and fail.
    vga::OutPort(vga::kGraphicsIndex, 8);
    EXPECT_EQ(vga::InPort(vga::kGraphicsData), 0x3C);
    EXPECT_EQ(vga::InPort(vga::kGraphicsIndex), 8);
    vga::OutPort(vga::kGraphicsIndex, 0);
    EXPECT_EQ(vga::InPort(vga::kGraphicsData), 0x07);
    vga::OutPort(vga::kSequencerIndex, 2);
    EXPECT_EQ(vga::InPort(vga::kSequencerData), 0x05);
}

TEST_F(Adapter, ModeSetPutsBackTheRegistersAndClearsTheScreen) {
    Graphics(5, 2);
    Graphics(8, 0x01);
    Sequencer(2, 0x03);
    SetPlanes(10, {1, 2, 3, 4});
    vga::SetMode(vga::kModeGraphics);
    vga::OutPort(vga::kGraphicsIndex, 5);
    EXPECT_EQ(vga::InPort(vga::kGraphicsData), 0);
    vga::OutPort(vga::kGraphicsIndex, 8);
    EXPECT_EQ(vga::InPort(vga::kGraphicsData), 0xFF);
    vga::OutPort(vga::kSequencerIndex, 2);
    EXPECT_EQ(vga::InPort(vga::kSequencerData), 0x0F);
    EXPECT_EQ(GetPlanes(10), (Planes{0, 0, 0, 0}));
    // 18 is the BIOS mode number 12h, 640 x 480 in 16 colours.
    EXPECT_EQ(vga::GetMode(), 18);
    EXPECT_TRUE(vga::InGraphicsMode());
}

TEST_F(Adapter, TextModeShowsNothingOfThePlanes) {
    SetPlanes(0, {0xFF, 0xFF, 0xFF, 0xFF});
    auto frame = std::make_unique<vga::Frame>();
    vga::ReadFrame(*frame);
    // Colour 15 here shows that the pixel was lit in graphics mode; without it, the 0 read in text
    // mode would prove nothing.
    EXPECT_EQ((*frame)[0], 15);
    vga::SetMode(vga::kModeText);
    EXPECT_EQ(vga::GetMode(), 3);
    EXPECT_FALSE(vga::InGraphicsMode());
    vga::ReadFrame(*frame);
    EXPECT_EQ((*frame)[0], 0);
}

// Each pixel's colour number is its bit in the four planes, plane p giving bit p; the leftmost pixel
// of a byte is its bit 7, and byte 80 starts the second row.
TEST_F(Adapter, TheFrameGivesEveryPixelItsFourPlaneBits) {
    struct Cell {
        std::uint32_t offset;
        Planes planes;
        std::array<std::uint8_t, 8> colours;  // left to right
    };
    // In the cell at offset 80, the leftmost pixel has bit 7 clear in 0x0F and 0x3C but set in
    // 0xF0 and 0x81, so its colour is 4 + 8 = 12.
    const Cell cells[] = {
        {0, {0x80, 0x40, 0x20, 0x01}, {1, 2, 4, 0, 0, 0, 0, 8}},
        {1, {0xFF, 0x00, 0xFF, 0x00}, {5, 5, 5, 5, 5, 5, 5, 5}},
        {80, {0x0F, 0x3C, 0xF0, 0x81}, {12, 4, 6, 6, 3, 3, 1, 9}},
        {kLastCell, {0xAA, 0x55, 0xCC, 0x33}, {5, 6, 9, 10, 5, 6, 9, 10}},
    };
    // All cells are stored before the frame is read, so a write that spilled into another cell
    // would show.
    for (const Cell& c : cells) {
        SetPlanes(c.offset, c.planes);
    }
    auto frame = std::make_unique<vga::Frame>();
    vga::ReadFrame(*frame);
    for (const Cell& c : cells) {
        for (std::size_t i = 0; i < 8; ++i) {
            EXPECT_EQ((*frame)[c.offset * 8 + i], c.colours[i]) << "offset " << c.offset << " pixel " << i;
        }
    }
    // Pixel 16 is the first of byte 2, which no cell above writes.
    EXPECT_EQ((*frame)[16], 0) << "a cell left as it was";
}

TEST_F(Adapter, ChangeCountMovesOnlyWhenMemoryChanges) {
    const std::uint64_t start = vga::ChangeCount();
    // Register writes and four stores of the value already there must leave the count alone.
    SetPlanes(5, {0, 0, 0, 0});  // already zero after the mode set
    EXPECT_EQ(vga::ChangeCount(), start);
    SetPlanes(5, {0, 1, 0, 0});
    EXPECT_GT(vga::ChangeCount(), start);
    const std::uint64_t before = vga::ChangeCount();
    // Byte 5 still holds a 1 in plane 1, so clearing the screen is a real change and has to count.
    vga::SetMode(vga::kModeGraphics);
    EXPECT_GT(vga::ChangeCount(), before);
}

// Pixel (x, y) is bit 7 - x mod 8 of byte y * 80 + x / 8; the colour number has bit p in plane p.
struct EdgeCase {
    const char* what;
    int x, y;
};

void PrintTo(const EdgeCase& c, std::ostream* os) {
    *os << c.what;
}
const EdgeCase kEdges[] = {
    {"left edge of row 0", 0, 0},     {"right edge of row 0", 639, 0},
    {"left edge of row 200", 0, 200}, {"right edge of row 200", 639, 200},
    {"left edge of row 479", 0, 479}, {"right edge of row 479", 639, 479},
};

class EdgeBytes : public Adapter, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeBytes, OnePixelLandsOnlyWhereItBelongs) {
    const EdgeCase& c = GetParam();
    const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (c.x % 8));
    // For x = 639, y = 200 the bit is 0x80 >> 7 = 0x01 and the offset 200 * 80 + 79 = 16079.
    const auto offset = static_cast<std::uint32_t>(c.y * 80 + c.x / 8);
    // Write mode 2 takes the byte as a colour number and the bit mask limits it to one pixel. The
    // read before the write loads the latches, from which the other seven pixels of the byte are
    // filled. Colour 11 is 1011b, so planes 0, 1 and 3 get the bit and plane 2 does not.
    Graphics(5, 2);
    Graphics(8, bit);
    (void)vga::ReadMemory(offset);
    vga::WriteMemory(offset, 11);
    Graphics(5, 0);
    Graphics(8, 0xFF);
    auto frame = std::make_unique<vga::Frame>();
    vga::ReadFrame(*frame);
    // The whole screen is checked, so a pixel that also lands in another row or byte is caught.
    // ASSERT stops at the first wrong pixel rather than reporting up to 307200 of them.
    for (int i = 0; i < vga::kWidth * vga::kHeight; ++i) {
        const int expected = i == c.y * vga::kWidth + c.x ? 11 : 0;
        ASSERT_EQ((*frame)[static_cast<std::size_t>(i)], expected) << c.what << " at pixel " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, EdgeBytes, ::testing::ValuesIn(kEdges),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

TEST(Palette, StandardColours) {
    const auto& p = vga::Palette();
    // Bit 0 of the index adds blue, bit 1 green and bit 2 red, each as 0xAA; bit 3 adds 0x55 to
    // all three, so 12 is FF 55 55. Index 6 is the exception: its green is 0x55, which makes brown
    // instead of dark yellow.
    const std::array<std::array<int, 3>, 16> expected = {{
        {0x00, 0x00, 0x00},
        {0x00, 0x00, 0xAA},
        {0x00, 0xAA, 0x00},
        {0x00, 0xAA, 0xAA},
        {0xAA, 0x00, 0x00},
        {0xAA, 0x00, 0xAA},
        {0xAA, 0x55, 0x00},
        {0xAA, 0xAA, 0xAA},
        {0x55, 0x55, 0x55},
        {0x55, 0x55, 0xFF},
        {0x55, 0xFF, 0x55},
        {0x55, 0xFF, 0xFF},
        {0xFF, 0x55, 0x55},
        {0xFF, 0x55, 0xFF},
        {0xFF, 0xFF, 0x55},
        {0xFF, 0xFF, 0xFF},
    }};
    for (std::size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(p[i].r, expected[i][0]) << i;
        EXPECT_EQ(p[i].g, expected[i][1]) << i;
        EXPECT_EQ(p[i].b, expected[i][2]) << i;
    }
}

TEST(AdapterType, ReportsVgaByDefault) {
    // This test boots no machine itself. The BIOS tests expect the same 8 for a machine set to
    // VGA, and other codes for EGA and SVGA.
    EXPECT_EQ(vga::AdapterCode(), 8);
}

}  // namespace
