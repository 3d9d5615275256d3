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

// A mode table entry: bits 0-2 the code length, bits 3-4 the mode, bits 8-15 the vertical offset.
constexpr Table<std::uint16_t, kModeBits> BuildModeTable() {
    Table<std::uint16_t, kModeBits> table;
    for (const ModeCode& code : kModeCodes) {
        const int length = BitCount(code.bits);
        const unsigned first = BitValue(code.bits) << (kModeBits - length);
        const std::uint16_t entry = static_cast<std::uint16_t>(length | (code.mode << 3) |
                                                               (static_cast<std::uint8_t>(code.delta) << 8));
        for (unsigned i = 0; i < (1u << (kModeBits - length)); ++i) {
            table.prefixFree = table.prefixFree && table.entries[first + i] == 0;
            table.entries[first + i] = entry;
        }
    }
    return table;
}

constexpr auto kWhite = BuildRunTable<kWhiteBits>(0);
constexpr auto kBlack = BuildRunTable<kBlackBits>(1);
constexpr auto kModes = BuildModeTable();
static_assert(kWhite.prefixFree && kBlack.prefixFree && kModes.prefixFree);
constexpr const auto& kWhiteTable = kWhite.entries;
constexpr const auto& kBlackTable = kBlack.entries;
constexpr const auto& kModeTable = kModes.entries;

// The vertical and pass modes move along the reference row without reading runs.
constexpr bool StepsAlongTheReference(std::uint16_t entry) {
    const int mode = (entry >> 3) & 3;
    return mode == kVertical || mode == kPass;
}

// Two mode codes with one look-up, indexed by the next kTwoBits bits: the mode table entry of the first
// code in bits 0-15 and, when it is a pass or vertical code (not vertical 0, which has a path of its own)
// and a pass or vertical code follows wholly within those bits, the entry of that code in bits 16-31.
constexpr int kTwoBits = 10;
constexpr std::uint16_t kVerticalZero = kModeTable[1u << (kModeBits - 1)];
constexpr std::array<std::uint32_t, 1u << kTwoBits> BuildTwoTable() {
    std::array<std::uint32_t, 1u << kTwoBits> table{};
    for (unsigned i = 0; i < table.size(); ++i) {
        const std::uint16_t first = kModeTable[i >> (kTwoBits - kModeBits)];
        table[i] = first;
        const int length = first & 7;
        if (!StepsAlongTheReference(first) || first == kVerticalZero) {
            continue;
        }
        // The bits after the first code, with 0 bits past the index: a code found in them that ends
        // within the index is the code that follows.
        const unsigned rest = (i << length) & ((1u << kTwoBits) - 1);
        const std::uint16_t second = kModeTable[rest >> (kTwoBits - kModeBits)];
        if (StepsAlongTheReference(second) && length + (second & 7) <= kTwoBits) {
            table[i] |= std::uint32_t{second} << 16;
        }
    }
    return table;
}
constexpr auto kTwoModes = BuildTwoTable();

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

// ORs the 64 pixels of word (bit 63 = leftmost) into the row, which holds bytes bytes in all.
inline void OrWord(std::uint8_t* row, std::size_t bytes, std::size_t word, std::uint64_t pixels) {
    std::uint8_t* p = row + word * 8;
    if (word * 8 + 8 <= bytes) {
        std::uint64_t old;
        std::memcpy(&old, p, 8);
        old |= __builtin_bswap64(pixels);
        std::memcpy(p, &old, 8);
        return;
    }
    for (std::size_t i = 0; word * 8 + i < bytes; ++i) {
        p[i] |= static_cast<std::uint8_t>(pixels >> (56 - 8 * i));
    }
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
    const int width = wWidth;
    // A row of W pixels changes at most at every pixel, plus the element that reaches W (twice when a
    // horizontal mode ends with two runs there).
    const std::size_t maxChanges = static_cast<std::size_t>(width) + 2;
    std::size_t n = 0;  // changes in lpCur[1..n]; the colour at a0 is black when n is odd
    std::size_t j = 1;  // b1 = lpRef[j]: the first change right of a0 of the colour opposite a0's
    int a0 = 0;
    int result = KDXT6_OK;
    lpCur[0] = 0;
    // A pass code moves a0 to b2; a vertical code puts a1 at b1 plus its offset, a change of the row.
    const auto StepAlong = [&](std::uint16_t entry) {
        if (((entry >> 3) & 3) == kPass) {
            a0 = lpRef[j + 1];
            j += 2;
            return KDXT6_OK;
        }
        const int a1 = lpRef[j] + static_cast<std::int8_t>(entry >> 8);
        if (a1 > width || n + 1 > maxChanges) {
            return KDXT6_PASTWIDTH;
        }
        if (a1 < a0) {  // a vertical code that would step back over a0
            return KDXT6_BADCODE;
        }
        lpCur[++n] = static_cast<std::uint16_t>(a1);
        a0 = a1;
        --j;
        return KDXT6_OK;
    };

    while (a0 < width) {
        const std::uint32_t bits = Peek(in);
        if ((bits & 0x80000000u) != 0) {
            // A run of vertical-0 codes (one 1 bit each), the commonest codes of a page: taken
            // together, without a table look-up or a dispatch each.
            const unsigned k = ~bits == 0 ? 32u : static_cast<unsigned>(__builtin_clz(~bits));
            unsigned used = 0;
            while (used < k) {
                const int a1 = lpRef[j];
                ++used;
                if (a1 > width || n + 1 > maxChanges) {
                    result = KDXT6_PASTWIDTH;
                    break;
                }
                lpCur[++n] = static_cast<std::uint16_t>(a1);
                a0 = a1;
                if (a0 >= width) {
                    break;
                }
                --j;
                while (lpRef[j] <= a0) {
                    j += 2;
                }
            }
            Skip(in, used);
            if (result != KDXT6_OK) {
                break;
            }
            continue;
        }
        const std::uint32_t modes = kTwoModes[bits >> (32 - kTwoBits)];
        const auto mode = static_cast<std::uint16_t>(modes);
        Skip(in, mode & 7);
        switch ((mode >> 3) & 3) {
            case kPass:
            case kVertical:
                result = StepAlong(mode);
                break;
            case kHorizontal: {
                const bool black = (n & 1) != 0;
                int run1 = 0;
                int run2 = 0;
                // The peek holds 32 bits: the mode code's 3 and the pair's 12 are in it.
                if (const std::uint16_t pair = kPairs[black].entries[(bits << 3) >> (32 - kPairBits)];
                    pair != 0) {
                    Skip(in, pair >> 12);
                    run1 = pair & 63;
                    run2 = (pair >> 6) & 63;
                } else {
                    run1 = black ? ReadRun<kBlackBits>(in, kBlackTable, width)
                                 : ReadRun<kWhiteBits>(in, kWhiteTable, width);
                    if (run1 < 0) {
                        result = run1;
                        break;
                    }
                    run2 = black ? ReadRun<kWhiteBits>(in, kWhiteTable, width)
                                 : ReadRun<kBlackBits>(in, kBlackTable, width);
                    if (run2 < 0) {
                        result = run2;
                        break;
                    }
                }
                const int a1 = a0 + run1;
                const int a2 = a1 + run2;
                if (a2 > width || n + 2 > maxChanges) {
                    result = KDXT6_PASTWIDTH;
                    break;
                }
                lpCur[++n] = static_cast<std::uint16_t>(a1);
                lpCur[++n] = static_cast<std::uint16_t>(a2);
                a0 = a2;
                break;
            }
            default:
                result = KDXT6_BADCODE;
                break;
        }
        if (result != KDXT6_OK) {
            break;
        }
        if (a0 >= width) {
            break;
        }
        while (lpRef[j] <= a0) {
            j += 2;
        }
        // The second code of the look-up, a pass or vertical code.
        if (const auto next = static_cast<std::uint16_t>(modes >> 16); next != 0) {
            Skip(in, next & 7);
            result = StepAlong(next);
            if (result != KDXT6_OK) {
                break;
            }
            if (a0 < width) {
                while (lpRef[j] <= a0) {
                    j += 2;
                }
            }
        }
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

// ORs black into the row run by run. Black runs are gathered 64 pixels at a time, so that short runs
// cost one store a word rather than one a run.
void FillRuns(const std::uint16_t* lpList, std::uint16_t wWidth, std::uint8_t* lpRow) {
    const std::size_t bytes = (static_cast<std::size_t>(wWidth) + 7) / 8;
    std::size_t word = 0;
    std::uint64_t pixels = 0;
    for (std::size_t k = 1; lpList[k] < wWidth; k += 2) {
        unsigned x = lpList[k];
        const unsigned end = lpList[k + 1];
        while (x < end) {
            const std::size_t at = x >> 6;
            if (at != word) {
                if (pixels != 0) {
                    OrWord(lpRow, bytes, word, pixels);
                }
                word = at;
                pixels = 0;
            }
            const unsigned stop = std::min<unsigned>(end, static_cast<unsigned>(at + 1) * 64);
            std::uint64_t mask = ~0ull >> (x & 63);
            if ((stop & 63) != 0) {
                mask &= ~(~0ull >> (stop & 63));
            }
            pixels |= mask;
            x = stop;
        }
    }
    if (pixels != 0) {
        OrWord(lpRow, bytes, word, pixels);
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
    // Past about one change in 32 pixels the toggles are faster than the runs.
    if (wCount >= 5u + wWidth / 32u) {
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
