// Two-dimensional coding of ITU-T T.6: the code tables and the row decoder.
#include "src/engine/kdxt6.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The run-length codes of T.4 (tables 2 and 3, and the extended make-up codes shared by both colours):
// each entry is a code's bits as printed in the Recommendation, the run it stands for, and its
// colour. The decoding tables below are built from this list, and the build rejects a list in which one
// code is the prefix of another.
constexpr tagKdxT4Code kRunCodes[] = {
    // White terminating codes, runs 0 to 63.
    {"00110101", 0, 0},
    {"000111", 1, 0},
    {"0111", 2, 0},
    {"1000", 3, 0},
    {"1011", 4, 0},
    {"1100", 5, 0},
    {"1110", 6, 0},
    {"1111", 7, 0},
    {"10011", 8, 0},
    {"10100", 9, 0},
    {"00111", 10, 0},
    {"01000", 11, 0},
    {"001000", 12, 0},
    {"000011", 13, 0},
    {"110100", 14, 0},
    {"110101", 15, 0},
    {"101010", 16, 0},
    {"101011", 17, 0},
    {"0100111", 18, 0},
    {"0001100", 19, 0},
    {"0001000", 20, 0},
    {"0010111", 21, 0},
    {"0000011", 22, 0},
    {"0000100", 23, 0},
    {"0101000", 24, 0},
    {"0101011", 25, 0},
    {"0010011", 26, 0},
    {"0100100", 27, 0},
    {"0011000", 28, 0},
    {"00000010", 29, 0},
    {"00000011", 30, 0},
    {"00011010", 31, 0},
    {"00011011", 32, 0},
    {"00010010", 33, 0},
    {"00010011", 34, 0},
    {"00010100", 35, 0},
    {"00010101", 36, 0},
    {"00010110", 37, 0},
    {"00010111", 38, 0},
    {"00101000", 39, 0},
    {"00101001", 40, 0},
    {"00101010", 41, 0},
    {"00101011", 42, 0},
    {"00101100", 43, 0},
    {"00101101", 44, 0},
    {"00000100", 45, 0},
    {"00000101", 46, 0},
    {"00001010", 47, 0},
    {"00001011", 48, 0},
    {"01010010", 49, 0},
    {"01010011", 50, 0},
    {"01010100", 51, 0},
    {"01010101", 52, 0},
    {"00100100", 53, 0},
    {"00100101", 54, 0},
    {"01011000", 55, 0},
    {"01011001", 56, 0},
    {"01011010", 57, 0},
    {"01011011", 58, 0},
    {"01001010", 59, 0},
    {"01001011", 60, 0},
    {"00110010", 61, 0},
    {"00110011", 62, 0},
    {"00110100", 63, 0},
    // White make-up codes, runs 64 to 1728.
    {"11011", 64, 0},
    {"10010", 128, 0},
    {"010111", 192, 0},
    {"0110111", 256, 0},
    {"00110110", 320, 0},
    {"00110111", 384, 0},
    {"01100100", 448, 0},
    {"01100101", 512, 0},
    {"01101000", 576, 0},
    {"01100111", 640, 0},
    {"011001100", 704, 0},
    {"011001101", 768, 0},
    {"011010010", 832, 0},
    {"011010011", 896, 0},
    {"011010100", 960, 0},
    {"011010101", 1024, 0},
    {"011010110", 1088, 0},
    {"011010111", 1152, 0},
    {"011011000", 1216, 0},
    {"011011001", 1280, 0},
    {"011011010", 1344, 0},
    {"011011011", 1408, 0},
    {"010011000", 1472, 0},
    {"010011001", 1536, 0},
    {"010011010", 1600, 0},
    {"011000", 1664, 0},
    {"010011011", 1728, 0},
    // Black terminating codes, runs 0 to 63.
    {"0000110111", 0, 1},
    {"010", 1, 1},
    {"11", 2, 1},
    {"10", 3, 1},
    {"011", 4, 1},
    {"0011", 5, 1},
    {"0010", 6, 1},
    {"00011", 7, 1},
    {"000101", 8, 1},
    {"000100", 9, 1},
    {"0000100", 10, 1},
    {"0000101", 11, 1},
    {"0000111", 12, 1},
    {"00000100", 13, 1},
    {"00000111", 14, 1},
    {"000011000", 15, 1},
    {"0000010111", 16, 1},
    {"0000011000", 17, 1},
    {"0000001000", 18, 1},
    {"00001100111", 19, 1},
    {"00001101000", 20, 1},
    {"00001101100", 21, 1},
    {"00000110111", 22, 1},
    {"00000101000", 23, 1},
    {"00000010111", 24, 1},
    {"00000011000", 25, 1},
    {"000011001010", 26, 1},
    {"000011001011", 27, 1},
    {"000011001100", 28, 1},
    {"000011001101", 29, 1},
    {"000001101000", 30, 1},
    {"000001101001", 31, 1},
    {"000001101010", 32, 1},
    {"000001101011", 33, 1},
    {"000011010010", 34, 1},
    {"000011010011", 35, 1},
    {"000011010100", 36, 1},
    {"000011010101", 37, 1},
    {"000011010110", 38, 1},
    {"000011010111", 39, 1},
    {"000001101100", 40, 1},
    {"000001101101", 41, 1},
    {"000011011010", 42, 1},
    {"000011011011", 43, 1},
    {"000001010100", 44, 1},
    {"000001010101", 45, 1},
    {"000001010110", 46, 1},
    {"000001010111", 47, 1},
    {"000001100100", 48, 1},
    {"000001100101", 49, 1},
    {"000001010010", 50, 1},
    {"000001010011", 51, 1},
    {"000000100100", 52, 1},
    {"000000110111", 53, 1},
    {"000000111000", 54, 1},
    {"000000100111", 55, 1},
    {"000000101000", 56, 1},
    {"000001011000", 57, 1},
    {"000001011001", 58, 1},
    {"000000101011", 59, 1},
    {"000000101100", 60, 1},
    {"000001011010", 61, 1},
    {"000001100110", 62, 1},
    {"000001100111", 63, 1},
    // Black make-up codes, runs 64 to 1728.
    {"0000001111", 64, 1},
    {"000011001000", 128, 1},
    {"000011001001", 192, 1},
    {"000001011011", 256, 1},
    {"000000110011", 320, 1},
    {"000000110100", 384, 1},
    {"000000110101", 448, 1},
    {"0000001101100", 512, 1},
    {"0000001101101", 576, 1},
    {"0000001001010", 640, 1},
    {"0000001001011", 704, 1},
    {"0000001001100", 768, 1},
    {"0000001001101", 832, 1},
    {"0000001110010", 896, 1},
    {"0000001110011", 960, 1},
    {"0000001110100", 1024, 1},
    {"0000001110101", 1088, 1},
    {"0000001110110", 1152, 1},
    {"0000001110111", 1216, 1},
    {"0000001010010", 1280, 1},
    {"0000001010011", 1344, 1},
    {"0000001010100", 1408, 1},
    {"0000001010101", 1472, 1},
    {"0000001011010", 1536, 1},
    {"0000001011011", 1600, 1},
    {"0000001100100", 1664, 1},
    {"0000001100101", 1728, 1},
    // Extended make-up codes of both colours, runs 1792 to 2560.
    {"00000001000", 1792, 2},
    {"00000001100", 1856, 2},
    {"00000001101", 1920, 2},
    {"000000010010", 1984, 2},
    {"000000010011", 2048, 2},
    {"000000010100", 2112, 2},
    {"000000010101", 2176, 2},
    {"000000010110", 2240, 2},
    {"000000010111", 2304, 2},
    {"000000011100", 2368, 2},
    {"000000011101", 2432, 2},
    {"000000011110", 2496, 2},
    {"000000011111", 2560, 2},
};

// The mode codes of T.6. A code of six 0 bits (end of line, extensions, or nothing) is no mode here.
enum Mode : std::uint8_t { kInvalid, kPass, kHorizontal, kVertical };
struct ModeCode {
    const char* bits;
    Mode mode;
    std::int8_t delta;  // a1 - b1 for the vertical modes
};
constexpr ModeCode kModeCodes[] = {
    {"1", kVertical, 0},        {"011", kVertical, 1},   {"000011", kVertical, 2},
    {"0000011", kVertical, 3},  {"010", kVertical, -1},  {"000010", kVertical, -2},
    {"0000010", kVertical, -3}, {"001", kHorizontal, 0}, {"0001", kPass, 0},
};

constexpr int kModeBits = 7;    // the longest mode code
constexpr int kWhiteBits = 12;  // the longest white code
constexpr int kBlackBits = 13;  // the longest black code

constexpr int BitCount(const char* bits) {
    int n = 0;
    while (bits[n] != '\0') {
        ++n;
    }
    return n;
}

constexpr unsigned BitValue(const char* bits) {
    unsigned v = 0;
    for (int i = 0; bits[i] != '\0'; ++i) {
        v = v * 2 + (bits[i] == '1' ? 1u : 0u);
    }
    return v;
}

// A decoding table indexed by the next Bits bits of input, and whether the codes it was built from
// were free of prefixes (the build is checked at compile time).
template <typename Entry, int Bits>
struct Table {
    std::array<Entry, 1u << Bits> entries{};
    bool prefixFree = true;
};

// A run table entry: bits 0-11 the run, bits 12-15 the code length; 0 for bit patterns that start no
// code of the colour. A run of 64 or more is a make-up code (every terminating code is below 64).
// Sixteen-bit entries keep both tables (24 KB) in the first-level cache next to the change lists.
template <int Bits>
constexpr Table<std::uint16_t, Bits> BuildRunTable(int colour) {
    Table<std::uint16_t, Bits> table;
    for (const tagKdxT4Code& code : kRunCodes) {
        if (code.cColour != colour && code.cColour != 2) {
            continue;
        }
        const int length = BitCount(code.szBits);
        const unsigned first = BitValue(code.szBits) << (Bits - length);
        const auto entry = static_cast<std::uint16_t>(code.wRun | (length << 12));
        for (unsigned i = 0; i < (1u << (Bits - length)); ++i) {
            table.prefixFree = table.prefixFree && table.entries[first + i] == 0;
            table.entries[first + i] = entry;
        }
    }
    return table;
}

// What a mode code does. A pass or vertical code puts a1 at an entry of the reference plus an offset
// and moves the pointer to b1 on by a fixed step, so that both are done with the same arithmetic (no
// branch on the mode): a vertical code takes b1 plus its offset as a change of the row, and the change
// of the other colour after b1 is nearly always the next b1; a pass code moves a0 to b2 without a
// change, and the change after b2 is nearly always the next b1. kOnesOnly: vertical-0 codes alone (see
// kRunOfModes).
enum Kind : std::uint8_t { kNoMode, kAlong, kTwoRuns, kOnesOnly };
struct ModeStep {
    std::uint8_t length;   // bits of the code
    Kind kind;             // kAlong for pass and vertical codes, kTwoRuns for the horizontal code
    std::uint8_t at;       // a1 = b1[at] + offset: b1 itself, or b2
    std::int8_t offset;
    std::uint8_t step;     // entries the pointer to b1 moves on after the code
    std::int8_t behind;    // b1[behind] is the next b1 when it is right of a1 (see StepAlong)
    std::uint8_t changes;  // changes the code adds to the row: 1 for a vertical code, 0 for pass
    std::uint8_t ones;     // vertical-0 codes before the code (see kRunOfModes); length counts them
};
static_assert(sizeof(ModeStep) == 8);

constexpr ModeStep StepOf(const ModeCode& code) {
    const auto length = static_cast<std::uint8_t>(BitCount(code.bits));
    if (code.mode == kPass) {
        return ModeStep{length, kAlong, 1, 0, 2, 0, 0, 0};
    }
    if (code.mode == kHorizontal) {
        return ModeStep{length, kTwoRuns, 0, 0, 0, 0, 0, 0};
    }
    return ModeStep{length, kAlong, 0, code.delta, 1, -1, 1, 0};
}

constexpr Table<ModeStep, kModeBits> BuildModeTable() {
    Table<ModeStep, kModeBits> table;
    for (const ModeCode& code : kModeCodes) {
        const int length = BitCount(code.bits);
        const unsigned first = BitValue(code.bits) << (kModeBits - length);
        for (unsigned i = 0; i < (1u << (kModeBits - length)); ++i) {
            table.prefixFree = table.prefixFree && table.entries[first + i].kind == kNoMode;
            table.entries[first + i] = StepOf(code);
        }
    }
    return table;
}

// The mode code that starts the last available bits of an index of Bits bits, when all of it is
// within them (bits above the index are left out).
template <int Bits>
constexpr const ModeCode* CodeAt(unsigned bits, int available) {
    for (const ModeCode& code : kModeCodes) {
        const int length = BitCount(code.bits);
        if (length <= available && ((bits >> (Bits - length)) & ((1u << length) - 1)) == BitValue(code.bits)) {
            return &code;
        }
    }
    return nullptr;
}

// Vertical-0 codes (one 1 bit each) are the commonest codes of a page, and come in runs. A look-up of
// the next kRunBits bits gives the run of up to kMostOnes of them at the start, and the code after it
// when that is wholly within the bits (kOnesOnly when it is not, kNoMode when the bits start no code).
constexpr int kRunBits = 10;
constexpr int kMostOnes = 8;
constexpr Table<ModeStep, kRunBits> BuildRunOfModesTable() {
    Table<ModeStep, kRunBits> table;
    for (unsigned i = 0; i < table.entries.size(); ++i) {
        int ones = 0;
        while (ones < kMostOnes && ((i >> (kRunBits - 1 - ones)) & 1) != 0) {
            ++ones;
        }
        const auto k = static_cast<std::uint8_t>(ones);
        ModeStep entry{k, ones == 0 ? kNoMode : kOnesOnly, 0, 0, 0, 0, 0, k};
        if (const ModeCode* code = CodeAt<kRunBits>(i << ones, kRunBits - ones);
            code != nullptr && ones < kMostOnes) {
            entry = StepOf(*code);
            entry.length = static_cast<std::uint8_t>(entry.length + ones);
            entry.ones = k;
        }
        table.entries[i] = entry;
    }
    return table;
}
constexpr auto kRunOfModes = BuildRunOfModesTable();

// The movemask bits of the first n entries of eight (two bits an entry), n from 0 to kMostOnes.
constexpr auto kOnesMask = [] {
    std::array<std::uint16_t, kMostOnes + 1> masks{};
    for (int n = 0; n <= kMostOnes; ++n) {
        masks[static_cast<std::size_t>(n)] = static_cast<std::uint16_t>((1u << (2 * n)) - 1);
    }
    return masks;
}();

constexpr auto kWhite = BuildRunTable<kWhiteBits>(0);
constexpr auto kBlack = BuildRunTable<kBlackBits>(1);
constexpr auto kModes = BuildModeTable();
static_assert(kWhite.prefixFree && kBlack.prefixFree && kModes.prefixFree);
constexpr const auto& kWhiteTable = kWhite.entries;
constexpr const auto& kBlackTable = kBlack.entries;
constexpr const auto& kModeTable = kModes.entries;

// The two runs of a horizontal mode with one look-up, when both are terminating codes whose bits fit in
// the next kPairBits bits: one table for a0 white (a white run, then a black one), one for a0 black.
// An entry holds the first run in bits 0-5, the second in bits 6-11 and the bits of both codes in bits
// 12-15; 0 where the runs need longer codes or make-up codes.
constexpr int kPairBits = 12;
constexpr Table<std::uint16_t, kPairBits> BuildPairTable(int firstColour) {
    Table<std::uint16_t, kPairBits> table;
    for (const tagKdxT4Code& one : kRunCodes) {
        if (one.cColour != firstColour || one.wRun >= 64) {
            continue;
        }
        for (const tagKdxT4Code& two : kRunCodes) {
            if (two.cColour != 1 - firstColour || two.wRun >= 64) {
                continue;
            }
            const int length = BitCount(one.szBits) + BitCount(two.szBits);
            if (length > kPairBits) {
                continue;
            }
            const unsigned bits = (BitValue(one.szBits) << BitCount(two.szBits)) | BitValue(two.szBits);
            const unsigned start = bits << (kPairBits - length);
            const auto entry = static_cast<std::uint16_t>(one.wRun | (two.wRun << 6) | (length << 12));
            for (unsigned i = 0; i < (1u << (kPairBits - length)); ++i) {
                table.prefixFree = table.prefixFree && table.entries[start + i] == 0;
                table.entries[start + i] = entry;
            }
        }
    }
    return table;
}
constexpr Table<std::uint16_t, kPairBits> kPairs[2] = {BuildPairTable(0), BuildPairTable(1)};
static_assert(kPairs[0].prefixFree && kPairs[1].prefixFree);

// The input of a row: bits most significant first; bits past the end of the data read as 0 and are
// counted, so that the caller can tell a row that ran out of input.
struct BitWindow {
    const std::uint8_t* data;
    std::size_t bytes;
    std::size_t next;      // next byte to enter the window
    std::uint64_t window;  // the next bits, first bit in bit 63
    int count;             // bits in the window
};

// Tops the window up to at least 56 bits.
inline void Refill(BitWindow& in) {
    if (in.next + 8 <= in.bytes) {
        std::uint64_t more;
        std::memcpy(&more, in.data + in.next, 8);
        in.window |= __builtin_bswap64(more) >> in.count;
        in.next += static_cast<std::size_t>(63 - in.count) >> 3;
        in.count |= 56;
        return;
    }
    while (in.count <= 56) {
        const std::uint64_t byte = in.next < in.bytes ? in.data[in.next] : 0;
        in.window |= byte << (56 - in.count);
        ++in.next;
        in.count += 8;
    }
}

// The next 32 bits, without using them.
inline std::uint32_t Peek(BitWindow& in) {
    if (in.count < 32) {
        Refill(in);
    }
    return static_cast<std::uint32_t>(in.window >> 32);
}

inline void Skip(BitWindow& in, unsigned n) {
    in.window <<= n;
    in.count -= static_cast<int>(n);
}

// The index of the look-up of the next codes, once skipped bits are used: taken before the window is
// topped up (it holds the bits), so that the look-up does not wait for the refill.
inline unsigned NextModes(const BitWindow& in, unsigned skipped) {
    return static_cast<unsigned>((in.window << skipped) >> (64 - kRunBits));
}

// Bits used so far.
inline std::size_t Position(const BitWindow& in) {
    return in.next * 8 - static_cast<std::size_t>(in.count);
}

// One run of white or black: make-up codes followed by a terminating code. A run past limit stops at
// once, so that a stream of make-up codes cannot run on.
template <int Bits>
[[gnu::always_inline]] inline int ReadRun(BitWindow& in, const std::array<std::uint16_t, 1u << Bits>& table,
                                          int limit) {
    int run = 0;
    for (;;) {
        const std::uint16_t entry = table[Peek(in) >> (32 - Bits)];
        if (entry == 0) {
            return KDXT6_BADCODE;
        }
        Skip(in, entry >> 12);
        const int part = entry & 0xFFF;
        run += part;
        if (part < 64) {
            return run;
        }
        if (run > limit) {
            return KDXT6_PASTWIDTH;
        }
    }
}

// Where the decoding of a row stands. Pointers rather than indexes, so that the loop keeps all of it
// in registers.
struct RowState {
    const std::uint16_t* b1;  // the first change of the reference right of a0 of the colour opposite a0's
    std::uint16_t* last;      // the row's last change (its entry 0 before the first)
    std::uint16_t* cur;       // the row's entry 0
    // A row of W pixels changes at most at every pixel, plus the element that reaches W (twice when a
    // horizontal mode ends with two runs there): last never passes full.
    std::uint16_t* full;
    const std::uint16_t* refRoom;  // b1 up to here has eight entries after it in the reference
    int width;
    int a0;  // starts before the first pixel, white
};

// The colour at a0: black after an odd number of changes.
inline bool Black(const RowState& row) {
    return ((row.last - row.cur) & 1) != 0;
}

// A pass or vertical code. The entry after the row's changes may be written: it is within the list,
// and it is overwritten by the next change or the end of the list. The reference pointer moves by the
// code's step alone, so that the next code's b1 does not wait for this code's a1; the rare cases in
// which the step lands elsewhere are mended by branches the processor predicts.
[[gnu::always_inline]] inline int StepAlong(RowState& row, const ModeStep& mode) {
    const int a1 = row.b1[mode.at] + mode.offset;
    if (__builtin_expect(a1 > row.width || row.last + mode.changes > row.full, 0)) {
        return KDXT6_PASTWIDTH;
    }
    if (__builtin_expect(a1 < row.a0, 0)) {  // a vertical code that would step back over a0
        return KDXT6_BADCODE;
    }
    row.last[1] = static_cast<std::uint16_t>(a1);
    row.last += mode.changes;
    // A vertical code left of b1 whose a1 is left of the reference's change before b1: that change is
    // the next b1 (the one before it is left of the old a0).
    const bool back = row.b1[mode.behind] > a1;
    row.b1 += mode.step;
    if (__builtin_expect(back, 0)) {
        asm volatile("");  // a branch, not a conditional move that would wait for the load
        row.b1 -= 2;
    }
    row.a0 = a1;
    return KDXT6_OK;
}

// The horizontal code's two runs from a0: two changes of the row.
[[gnu::always_inline]] inline int TwoRuns(BitWindow& in, RowState& row) {
    const bool black = Black(row);
    int run1 = 0;
    int run2 = 0;
    // After a refill the window holds the pair's 12 bits past the mode code's 3.
    if (const std::uint16_t pair = kPairs[black].entries[in.window >> (64 - kPairBits)];
        __builtin_expect(pair != 0, 1)) {
        Skip(in, pair >> 12);
        run1 = pair & 63;
        run2 = (pair >> 6) & 63;
    } else {
        run1 = black ? ReadRun<kBlackBits>(in, kBlackTable, row.width)
                     : ReadRun<kWhiteBits>(in, kWhiteTable, row.width);
        if (run1 < 0) {
            return run1;
        }
        run2 = black ? ReadRun<kWhiteBits>(in, kWhiteTable, row.width)
                     : ReadRun<kBlackBits>(in, kBlackTable, row.width);
        if (run2 < 0) {
            return run2;
        }
    }
    const int a1 = row.a0 + run1;
    const int a2 = a1 + run2;
    if (a2 > row.width || row.last + 2 > row.full) {
        return KDXT6_PASTWIDTH;
    }
    row.last[1] = static_cast<std::uint16_t>(a1);
    row.last[2] = static_cast<std::uint16_t>(a2);
    row.last += 2;
    row.a0 = a2;
    // The runs pass over the reference's next change about one time in three (halftones): a step
    // without a branch, and FindB1 takes the rare further steps.
    row.b1 += *row.b1 <= a2 ? 2 : 0;
    return KDXT6_OK;
}

// A run of ones vertical-0 codes (up to kMostOnes): each makes b1 a change of the row, and the next b1
// is the change after it, as long as the reference's changes there increase and are below the width.
// Then they are a copy of eight entries of the reference (ones of them used), checked in one go; false
// when they are not, and nothing is done.
[[gnu::always_inline]] inline bool CopyOnes(RowState& row, unsigned ones) {
    if (__builtin_expect(row.b1 > row.refRoom || row.last + kMostOnes > row.full, 0)) {
        return ones == 0;
    }
#if defined(__SSE2__)
    // Signed comparisons of the entries with their top bit turned over compare them as unsigned.
    const __m128i top = _mm_set1_epi16(-0x8000);
    const __m128i changes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.b1));
    const __m128i here = _mm_xor_si128(changes, top);
    const __m128i after = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row.b1 + 1)), top);
    const __m128i width = _mm_set1_epi16(static_cast<short>(row.width ^ 0x8000));
    const auto good = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi16(after, here), _mm_cmpgt_epi16(width, here))));
    const unsigned needed = kOnesMask[ones];
    if (__builtin_expect((good & needed) != needed, 0)) {
        return false;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(row.last + 1), changes);
#else
    for (unsigned i = 0; i < ones; ++i) {
        if (row.b1[i + 1] <= row.b1[i] || row.b1[i] >= row.width) {
            return false;
        }
    }
    for (unsigned i = 0; i < ones; ++i) {
        row.last[1 + i] = row.b1[i];
    }
#endif
    // a0 moves to the last of them, if any: read whether or not (b1 has an entry before it), so that
    // the choice is a conditional move rather than a mispredicted branch.
    int lastOne = row.b1[static_cast<std::ptrdiff_t>(ones) - 1];
    asm("" : "+r"(lastOne));  // loaded here, not in a branch of the compiler's making
    row.a0 = ones != 0 ? lastOne : row.a0;
    row.last += ones;
    row.b1 += ones;
    return true;
}

// Moves b1 on to a0's (a0 below the width), which is nearly always where it is.
[[gnu::always_inline]] inline void FindB1(RowState& row) {
    while (__builtin_expect(*row.b1 <= row.a0, 0)) {
        row.b1 += 2;
    }
}

// The next code alone, looked up by its own bits.
int OneCode(BitWindow& in, RowState& row) {
    const ModeStep& mode = kModeTable[in.window >> (64 - kModeBits)];
    if (mode.kind == kAlong) {
        Skip(in, mode.length);
        return StepAlong(row, mode);
    }
    if (mode.kind == kTwoRuns) {
        Skip(in, mode.length);
        return TwoRuns(in, row);
    }
    return KDXT6_BADCODE;
}

// Closes a change list with copies of the row width from entry next on, and the two end markers.
void EndList(std::uint16_t* list, std::size_t next, int copies, std::uint16_t width) {
    for (int i = 0; i < copies; ++i) {
        list[next + i] = width;
    }
    list[KDXT6_ListEntries(width) - 2] = 0x7FFF;
    list[KDXT6_ListEntries(width) - 1] = 0x7FFF;
}

}  // namespace

int KDXT6_DecodeRow(const std::uint8_t* lpIn, std::size_t cbIn, const std::uint16_t* lpRef,
                    std::uint16_t* lpCur, std::uint16_t wWidth, std::uint16_t* pwCount,
                    std::size_t* pcbUsed) {
    BitWindow in{lpIn, cbIn, 0, 0, 0};
    RowState row{lpRef + 1, lpCur, lpCur, lpCur + wWidth + 2, lpRef + wWidth + 1, wWidth, 0};
    int result = KDXT6_OK;
    lpCur[0] = 0;
    Refill(in);
    unsigned next = NextModes(in, 0);
    while (row.a0 < row.width) {
        const ModeStep& mode = kRunOfModes.entries[next];
        if (__builtin_expect(!CopyOnes(row, mode.ones), 0)) {
            // The vertical-0 codes reach the end of the row, or a reference that does not increase:
            // one code at a time.
            result = OneCode(in, row);
            next = NextModes(in, 0);
        } else if (__builtin_expect(mode.kind == kAlong, 1)) {
            next = NextModes(in, mode.length);
            Skip(in, mode.length);
            result = StepAlong(row, mode);
        } else if (mode.kind == kTwoRuns) {
            Skip(in, mode.length);
            result = TwoRuns(in, row);
            next = NextModes(in, 0);
        } else if (mode.kind == kOnesOnly) {
            next = NextModes(in, mode.length);
            Skip(in, mode.length);
        } else {
            Skip(in, mode.ones);
            result = KDXT6_BADCODE;
        }
        if (__builtin_expect(result != KDXT6_OK, 0) || row.a0 >= row.width) {
            break;
        }
        FindB1(row);
        Refill(in);
    }

    // A verdict that rests on bits past the input is no verdict: the row is cut short.
    const std::size_t haveBits = cbIn * 8;
    const std::size_t usedBits = Position(in);
    if (usedBits > haveBits || (result == KDXT6_BADCODE && usedBits + kBlackBits > haveBits)) {
        return KDXT6_SHORT;
    }
    if (result != KDXT6_OK) {
        return result;
    }
    // The element that reached W is in the list already (unless a pass mode ended the row); four more
    // copies let the next row look two changes past any position.
    const auto n = static_cast<std::size_t>(row.last - lpCur);
    EndList(lpCur, n + 1, 4, wWidth);
    *pwCount = static_cast<std::uint16_t>(n + 5);
    *pcbUsed = (usedBits + 7) >> 3;
    return KDXT6_OK;
}

std::uint16_t KDXT6_LoadReference(const std::uint16_t* lpList, std::uint16_t wCount, std::uint16_t wWidth,
                                  std::uint16_t* lpOut) {
    std::size_t n = 0;
    lpOut[0] = 0;
    const std::size_t maxChanges = static_cast<std::size_t>(wWidth) + 2;
    for (std::size_t i = 1; i < wCount && n < maxChanges; ++i) {
        if (lpList[i] >= wWidth || lpList[i] < lpOut[n]) {
            break;
        }
        lpOut[++n] = lpList[i];
    }
    EndList(lpOut, n + 1, 5, wWidth);
    return static_cast<std::uint16_t>(n + 6);
}

std::uint16_t KDXT6_WhiteRow(std::uint16_t wWidth, std::uint16_t* lpOut) {
    lpOut[0] = 0;
    EndList(lpOut, 1, 5, wWidth);
    return 6;
}

namespace {

// ORs the pixels from x to end (exclusive) into the row byte by byte, whole bytes as one fill.
void OrSpan(std::uint8_t* lpRow, unsigned x, unsigned end) {
    if (x >= end) {
        return;
    }
    const unsigned first = x >> 3;
    const unsigned last = (end - 1) >> 3;
    const auto head = static_cast<std::uint8_t>(0xFFu >> (x & 7));
    const auto tail = static_cast<std::uint8_t>(0xFF00u >> (((end - 1) & 7) + 1));
    if (first == last) {
        lpRow[first] |= head & tail;
        return;
    }
    lpRow[first] |= head;
    std::memset(lpRow + first + 1, 0xFF, last - first - 1);
    lpRow[last] |= tail;
}

// ORs 64 pixels (bit 63 leftmost) into the row's 8 bytes at at.
inline void OrWord(std::uint8_t* at, std::uint64_t pixels) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    word |= __builtin_bswap64(pixels);
    std::memcpy(at, &word, 8);
}

// ORs the 128 pixels of hi and lo (bit 63 of hi leftmost) into the row at byte at, as two words: the
// next run's word is then the very word stored before it (one 16-byte access would overlap the next
// run's half way, and a load that overlaps a store half way waits for the store to reach the cache).
inline void OrTwoWords(std::uint8_t* at, std::uint64_t hi, std::uint64_t lo) {
    OrWord(at, hi);
    asm("" ::: "memory");  // kept apart: not merged into one 16-byte access
    OrWord(at + 8, lo);
}

// ORs black into the row run by run. A run of at most 64 pixels lies within two words from the word of
// its first pixel: it is ORed into both with masks, without a branch on where it ends; longer runs and
// the runs at the row's end go byte by byte.
void FillRuns(const std::uint16_t* lpList, std::uint16_t wWidth, std::uint8_t* lpRow) {
    const unsigned bytes = (static_cast<unsigned>(wWidth) + 7) / 8;
    for (std::size_t k = 1; lpList[k] < wWidth; k += 2) {
        const unsigned x = lpList[k];
        const unsigned end = lpList[k + 1];
        const unsigned word = x >> 6;
        const unsigned from = x & 63;
        const unsigned to = from + (end - x);  // past the run, from the word's first pixel
        if (__builtin_expect(end - x <= 64 && word * 8 + 16 <= bytes, 1)) {
            const std::uint64_t hi = (~0ull >> from) & (to >= 64 ? ~0ull : ~(~0ull >> to));
            const std::uint64_t lo = to > 64 ? ~(~0ull >> (to - 64)) : 0;
            OrTwoWords(lpRow + word * 8, hi, lo);
        } else {
            OrSpan(lpRow, x, end);
        }
    }
}

#if defined(__SSE2__)
// ORs black into a row with many changes (a halftone): each change toggles the colour from its pixel on.
// The toggles go into a byte a pixel (no branch and no dependence between changes), the bytes of 64
// pixels become one word with four mask extractions, and the word's pixels are the running XOR of its
// toggles and of the colour it starts with. The toggle bytes of a word are kept in reverse order, so
// that its first pixel lands in the word's top bit, as in the row's bytes.
void FillToggles(const std::uint16_t* lpList, std::uint16_t wWidth, std::uint8_t* lpRow) {
    constexpr unsigned kChunk = 2048;  // pixels a pass
    alignas(16) std::uint8_t toggles[kChunk];
    const unsigned width = wWidth;
    const std::size_t bytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::size_t k = 1;
    std::uint64_t carry = 0;  // all ones when the next word starts black
    for (unsigned start = 0; start < width; start += kChunk) {
        const unsigned end = std::min(width, start + kChunk);
        const unsigned words = (end - start + 63) / 64;
        std::memset(toggles, 0, std::size_t{words} * 64);
        for (unsigned c = lpList[k]; c < end; c = lpList[++k]) {
            toggles[(c - start) ^ 63] ^= 0x80;
        }
        for (unsigned w = 0; w < words; ++w) {
            const auto* t = reinterpret_cast<const __m128i*>(toggles + std::size_t{w} * 64);
            const auto m0 = static_cast<unsigned>(_mm_movemask_epi8(_mm_load_si128(t)));
            const auto m1 = static_cast<unsigned>(_mm_movemask_epi8(_mm_load_si128(t + 1)));
            const auto m2 = static_cast<unsigned>(_mm_movemask_epi8(_mm_load_si128(t + 2)));
            const auto m3 = static_cast<unsigned>(_mm_movemask_epi8(_mm_load_si128(t + 3)));
            std::uint64_t x = std::uint64_t{m0} | std::uint64_t{m1} << 16 | std::uint64_t{m2} << 32 |
                              std::uint64_t{m3} << 48;
            x ^= x >> 1;
            x ^= x >> 2;
            x ^= x >> 4;
            x ^= x >> 8;
            x ^= x >> 16;
            x ^= x >> 32;
            x ^= carry;
            carry = 0 - (x & 1);
            const unsigned valid = end - (start + w * 64);  // pixels past the width stay white
            if (valid < 64) {
                x &= ~(~0ull >> valid);
            }
            const std::size_t at = start / 8 + std::size_t{w} * 8;
            if (at + 8 <= bytes) {
                std::uint64_t old;
                std::memcpy(&old, lpRow + at, 8);
                old |= __builtin_bswap64(x);
                std::memcpy(lpRow + at, &old, 8);
            } else {
                for (std::size_t i = 0; at + i < bytes; ++i) {
                    lpRow[at + i] |= static_cast<std::uint8_t>(x >> (56 - 8 * i));
                }
            }
        }
    }
}
#endif

}  // namespace

void KDXT6_FillRow(const std::uint16_t* lpList, std::uint16_t wCount, std::uint16_t wWidth,
                   std::uint8_t* lpRow) {
#if defined(__SSE2__)
    // Past about one change in 10 pixels the toggles are faster than the runs.
    if (wCount >= 5u + wWidth / 10u) {
        FillToggles(lpList, wWidth, lpRow);
        return;
    }
#else
    (void)wCount;
#endif
    FillRuns(lpList, wWidth, lpRow);
}

const tagKdxT4Code* KDXT6_RunCodes(std::uint16_t* pwCount) {
    *pwCount = static_cast<std::uint16_t>(sizeof(kRunCodes) / sizeof(kRunCodes[0]));
    return kRunCodes;
}
