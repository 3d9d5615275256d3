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

}  // namespace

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
