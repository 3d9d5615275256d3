// Counting black pixels of page rows into the accumulators of reduced pixels.
//
// Each factor has a group of G output pixels that covers whole source bytes (B = G x F / 8 bytes):
// f = 2: 4 pixels a byte, 3: 8 pixels in 3 bytes, 4: 2 a byte, 6: 4 in 3 bytes, 8: 1 a byte, 16: 1 in
// 2 bytes, 24: 1 in 3 bytes, 32: 1 in 4 bytes. A group of white bytes adds nothing and is skipped.
// The counts come from a table of 256 entries built for the factor:
//   f = 2: per byte, the set bits of its four bit pairs, packed two bits each (leftmost pair high);
//   f = 3: per 6-bit group, the set bits of its two 3-bit halves, left half in the high nibble;
//   f = 4: per byte, the set bits of its two nibbles, left nibble in the high nibble;
//   f = 6 and above: the set bits of the byte (of a 6-bit group for f = 6).
//
// Factors 2 and 3 take a shorter way in the page walk: the rows of an output row are first added
// column by column, bit-parallel over whole words (a column of at most three rows sums to 0..3, two
// bits), and only the finished sums go through a table, one look-up a block.
#include <cstring>

#include "src/display/kdxdisp_int.h"

namespace {

int Bits(unsigned v) {
    int n = 0;
    for (; v != 0; v >>= 1) {
        n += static_cast<int>(v & 1);
    }
    return n;
}

template <typename Acc>
void Add(Acc& acc, unsigned n) {
    acc = static_cast<Acc>(acc + n);
}

// Reads B source bytes as one big-endian value.
template <int B>
std::uint32_t Load(const std::uint8_t* src) {
    std::uint32_t v = 0;
    for (int b = 0; b < B; ++b) {
        v = (v << 8) | src[b];
    }
    return v;
}

void Count2(const std::uint8_t* t, const std::uint8_t* src, std::uint16_t wOut, std::uint8_t* acc) {
    const int n = (wOut + 3) / 4;
    for (int i = 0; i < n; ++i, acc += 4) {
        const std::uint8_t b = src[i];
        if (b == 0) {
            continue;
        }
        const unsigned c = t[b];
        Add(acc[0], c >> 6);
        Add(acc[1], (c >> 4) & 3);
        Add(acc[2], (c >> 2) & 3);
        Add(acc[3], c & 3);
    }
}

void Count3(const std::uint8_t* t, const std::uint8_t* src, std::uint16_t wOut, std::uint8_t* acc) {
    const int n = (wOut + 7) / 8;
    for (int i = 0; i < n; ++i, src += 3, acc += 8) {
        // Two white groups (six zero bytes) are passed over with one test.
        if (i + 2 <= n) {
            std::uint32_t head;
            std::uint16_t tail;
            std::memcpy(&head, src, 4);
            std::memcpy(&tail, src + 4, 2);
            if ((head | tail) == 0) {
                ++i;
                src += 3;
                acc += 8;
                continue;
            }
        }
        const std::uint32_t v = Load<3>(src);
        if (v == 0) {
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const unsigned c = t[(v >> (18 - 6 * k)) & 0x3F];
            Add(acc[2 * k], c >> 4);
            Add(acc[2 * k + 1], c & 0x0F);
        }
    }
}

void Count4(const std::uint8_t* t, const std::uint8_t* src, std::uint16_t wOut, std::uint8_t* acc) {
    const int n = (wOut + 1) / 2;
    for (int i = 0; i < n; ++i, acc += 2) {
        const std::uint8_t b = src[i];
        if (b == 0) {
            continue;
        }
        const unsigned c = t[b];
        Add(acc[0], c >> 4);
        Add(acc[1], c & 0x0F);
    }
}

void Count6(const std::uint8_t* t, const std::uint8_t* src, std::uint16_t wOut, std::uint8_t* acc) {
    const int n = (wOut + 3) / 4;
    for (int i = 0; i < n; ++i, src += 3, acc += 4) {
        const std::uint32_t v = Load<3>(src);
        if (v == 0) {
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            Add(acc[k], t[(v >> (18 - 6 * k)) & 0x3F]);
        }
    }
}

// f = 8, 16, 24, 32: B bytes a reduced pixel.
template <int B>
void CountBytes(const std::uint8_t* t, const std::uint8_t* src, std::uint16_t wOut, std::uint16_t* acc) {
    for (int i = 0; i < wOut; ++i, src += B) {
        unsigned n = 0;
        for (int b = 0; b < B; ++b) {
            n += t[src[b]];
        }
        Add(acc[i], n);
    }
}

// Adds one byte of page bits to the two bit rows of the column sums.
inline void AddBits(std::uint64_t r, std::uint64_t& s0, std::uint64_t& s1) {
    s1 |= s0 & r;  // no column exceeds 3: a carry out of bit 1 cannot happen
    s0 ^= r;
}

template <int F>
void SumsToGray(const std::uint8_t* lpPixel, const std::uint8_t* s0, const std::uint8_t* s1,
                std::uint16_t wOut, std::uint8_t* out) {
    constexpr unsigned kMask = (1u << F) - 1;
    const auto cWhite = static_cast<std::uint8_t>(lpPixel[0] << 4 | lpPixel[0]);
    const int n = (wOut + 7) / 8;
    for (int g = 0; g < n; ++g, s0 += F, s1 += F, out += 4) {
        const std::uint32_t v0 = Load<F>(s0);
        const std::uint32_t v1 = Load<F>(s1);
        if ((v0 | v1) == 0) {
            std::memset(out, cWhite, 4);
            continue;
        }
        for (int k = 0; k < 4; ++k) {
            const int hi = 8 * F - F * (2 * k + 1);
            const int lo = hi - F;
            const unsigned a = ((v1 >> hi) & kMask) << F | ((v0 >> hi) & kMask);
            const unsigned b = ((v1 >> lo) & kMask) << F | ((v0 >> lo) & kMask);
            out[k] = static_cast<std::uint8_t>(lpPixel[a] << 4 | lpPixel[b]);
        }
    }
}

}  // namespace

void KDXDISP_SumRow(const std::uint8_t* lpRow, std::uint32_t dwBits, std::uint8_t* lpSum0,
                    std::uint8_t* lpSum1) {
    const std::uint32_t n = dwBits / 8;
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t r;
        std::memcpy(&r, lpRow + i, 8);
        if (r == 0) {
            continue;
        }
        std::uint64_t s0;
        std::uint64_t s1;
        std::memcpy(&s0, lpSum0 + i, 8);
        std::memcpy(&s1, lpSum1 + i, 8);
        AddBits(r, s0, s1);
        std::memcpy(lpSum0 + i, &s0, 8);
        std::memcpy(lpSum1 + i, &s1, 8);
    }
    const std::uint32_t dwTail = dwBits % 8;
    const std::uint32_t nAll = n + (dwTail != 0 ? 1 : 0);
    for (; i < nAll; ++i) {
        std::uint64_t r = lpRow[i];
        if (i == n) {
            r &= 0xFFu << (8 - dwTail);  // the bits past the last one are not counted
        }
        std::uint64_t s0 = lpSum0[i];
        std::uint64_t s1 = lpSum1[i];
        AddBits(r, s0, s1);
        lpSum0[i] = static_cast<std::uint8_t>(s0);
        lpSum1[i] = static_cast<std::uint8_t>(s1);
    }
}

std::uint32_t KDXDISP_SumBytes(std::uint16_t wFactor, std::uint16_t wOut) {
    return (std::uint32_t{wOut} + 7) / 8 * wFactor;
}

void KDXDISP_BuildSumColors(std::uint16_t wFactor, const std::uint8_t* lpCountColors, std::uint8_t* lpPixel) {
    const unsigned mask = (1u << wFactor) - 1;
    const unsigned cells = unsigned{wFactor} * wFactor;
    for (unsigned i = 0; i < 1u << (2 * wFactor); ++i) {
        const unsigned count = static_cast<unsigned>(Bits(i & mask) + 2 * Bits(i >> wFactor));
        // Sums of 3 in a column of factor 2 cannot occur; their entries are never read.
        lpPixel[i] = lpCountColors[count <= cells ? count : cells];
    }
}

void KDXDISP_SumsToGray(std::uint16_t wFactor, const std::uint8_t* lpPixel, const std::uint8_t* lpSum0,
                        const std::uint8_t* lpSum1, std::uint16_t wOut, std::uint8_t* lpOut) {
    if (wFactor == 2) {
        SumsToGray<2>(lpPixel, lpSum0, lpSum1, wOut, lpOut);
    } else if (wFactor == 3) {
        SumsToGray<3>(lpPixel, lpSum0, lpSum1, wOut, lpOut);
    }
}

void KDXDISP_BuildCountTable(std::uint16_t wFactor, std::uint8_t* lpTable) {
    for (unsigned b = 0; b < 256; ++b) {
        switch (wFactor) {
            case 2:
                lpTable[b] = static_cast<std::uint8_t>((Bits(b >> 6) << 6) | (Bits((b >> 4) & 3) << 4) |
                                                       (Bits((b >> 2) & 3) << 2) | Bits(b & 3));
                break;
            case 3:
                lpTable[b] = static_cast<std::uint8_t>((Bits((b >> 3) & 7) << 4) | Bits(b & 7));
                break;
            case 4:
                lpTable[b] = static_cast<std::uint8_t>((Bits(b >> 4) << 4) | Bits(b & 0x0F));
                break;
            default:
                lpTable[b] = static_cast<std::uint8_t>(Bits(b));
                break;
        }
    }
}

void KDXDISP_CountRow(std::uint16_t wFactor, const std::uint8_t* lpTable, const std::uint8_t* lpRow,
                      std::uint16_t wOut, std::uint8_t* lpAcc8, std::uint16_t* lpAcc16) {
    switch (wFactor) {
        case 2:
            Count2(lpTable, lpRow, wOut, lpAcc8);
            break;
        case 3:
            Count3(lpTable, lpRow, wOut, lpAcc8);
            break;
        case 4:
            Count4(lpTable, lpRow, wOut, lpAcc8);
            break;
        case 6:
            Count6(lpTable, lpRow, wOut, lpAcc8);
            break;
        case 8:
            CountBytes<1>(lpTable, lpRow, wOut, lpAcc16);
            break;
        case 16:
            CountBytes<2>(lpTable, lpRow, wOut, lpAcc16);
            break;
        case 24:
            CountBytes<3>(lpTable, lpRow, wOut, lpAcc16);
            break;
        case 32:
            CountBytes<4>(lpTable, lpRow, wOut, lpAcc16);
            break;
        default:
            break;
    }
}
