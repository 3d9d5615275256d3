// The band writers of the 9-pin and 24-pin dot-matrix printers and of the bubble jet. Rows collect
// in row slots (the job's first buffer) until a band is complete; the band is turned into column
// bytes (one bit a pin, the band's top row in bit 7) in the band buffer (the second buffer) and sent
// in one piece with its graphics command and line advance. Rows of an unscaled page arrive at 200
// dots per inch and are brought to the printer's resolution here.
#include <cstring>

#include "src/print/kdxprt.h"

namespace {

// Bytes reserved for one row slot, room for 2688 printer dots. The widest unscaled rows stay below
// it: 43 groups of 3 or 6 bytes give 129 or 258, and 22 groups of 9 give 198.
constexpr std::uint16_t kSlotBytes = 336;

// Slot indexes are not checked, so the first buffer must hold as many slots as its writer uses: 10
// for the plain 9-pin writer (slots 8 and 9 are work rows), 16 for the dense one and 25 for the
// 24-row writer.
std::uint8_t* Slot(std::uint16_t i) {
    return g_kdxPrintJob.lpFirstBuffer + std::uint32_t{i} * kSlotBytes;
}

// Three printer rows into the first, byte by byte: their union where the three hold fewer than 12 dots,
// else the dots two of them share. Made with the processor's population count instruction and
// without; the loader picks the one the processor runs.
__attribute__((target_clones("popcnt", "default"))) void MergeThreeRows(std::uint8_t* a, const std::uint8_t* b,
                                                                         const std::uint8_t* c,
                                                                         std::uint16_t wBytes) {
    for (std::uint16_t i = 0; i < wBytes; ++i) {
        if (__builtin_popcount(a[i]) + __builtin_popcount(b[i]) + __builtin_popcount(c[i]) < 12) {
            a[i] = static_cast<std::uint8_t>(a[i] | b[i] | c[i]);
        } else {
            a[i] = static_cast<std::uint8_t>((a[i] & b[i]) | (a[i] & c[i]) | (b[i] & c[i]));
        }
    }
}

// The first n bytes of a row, zero-padded to at least `need` bytes, in a work row of the writer.
const std::uint8_t* Padded(const std::uint8_t* lpBits, std::uint32_t n, std::uint32_t need) {
    // There is one static work row for all writers, so the pointer returned is good only until the
    // next call.
    static std::uint8_t abRow[4096];
    if (n > sizeof abRow) {
        n = sizeof abRow;
    }
    std::memcpy(abRow, lpBits, n);
    // The group converters read whole groups, so the missing tail is filled with white. A row of
    // 1700 pixels has 213 bytes but 43 groups of 5 read 215, so two zero bytes are added.
    if (need > n) {
        std::memset(abRow + n, 0, (need < sizeof abRow ? need : sizeof abRow) - n);
    }
    return abRow;
}

// Column bytes of 8 rows: column c of the result has row k's pixel c in bit 7 - k; wBytes bytes of
// each row give 8 x wBytes columns, written `stride` bytes apart.
void Columns8(const std::uint8_t* const* lpRows, std::uint16_t wBytes, std::uint8_t* lpOut,
              std::uint16_t stride) {
    for (std::uint16_t j = 0; j < wBytes; ++j) {
        std::uint8_t in[8];
        for (int k = 0; k < 8; ++k) {
            in[k] = lpRows[k][j];
        }
        for (int bit = 0; bit < 8; ++bit) {
            std::uint8_t v = 0;
            for (int k = 0; k < 8; ++k) {
                v = static_cast<std::uint8_t>(v | (((in[k] >> (7 - bit)) & 1) << (7 - k)));
            }
            // With stride 1 the columns lie side by side. With stride 3 they leave gaps for the
            // other two bytes of a 24-pin column.
            lpOut[(8u * j + bit) * stride] = v;
        }
    }
}

// Returns 0 when the job must stop. The writers hand this value up unchanged, and return 1
// themselves for a row that was merely stored.
std::int16_t SendBand(std::uint16_t wLength) {
    std::uint16_t wWritten = 0;
    const std::uint16_t wResult = KDXPRT_SendBytes(g_kdxPrintJob.lpSecondBuffer, wLength, &wWritten);
    return KDXPRT_RowResult(wResult, wWritten, 0);
}

// Appends the column count to the command, low byte first: 960 columns (0x03C0) go out as C0 03.
// Returns the offset at which the column bytes start.
std::uint16_t PutHeader(std::uint8_t* p, const std::uint8_t* lpHead, std::uint16_t wHead,
                        std::uint16_t wColumns) {
    std::memcpy(p, lpHead, wHead);
    p[wHead] = static_cast<std::uint8_t>(wColumns & 0xFF);
    p[wHead + 1] = static_cast<std::uint8_t>(wColumns >> 8);
    return static_cast<std::uint16_t>(wHead + 2);
}

// An 8-row band from the given slots.
std::int16_t SendBand8(const std::uint16_t* awSlots, std::uint16_t wBytes, const std::uint8_t* lpHead,
                       const std::uint8_t* lpTrail) {
    // The second buffer must hold 8 x wBytes + 8 bytes: two of command, two of count, the columns
    // and four of trailer.
    std::uint8_t* p = g_kdxPrintJob.lpSecondBuffer;
    const std::uint16_t wColumns = static_cast<std::uint16_t>(8 * wBytes);
    std::uint16_t k = PutHeader(p, lpHead, 2, wColumns);
    const std::uint8_t* rows[8];
    for (int i = 0; i < 8; ++i) {
        rows[i] = Slot(awSlots[i]);
    }
    Columns8(rows, wBytes, p + k, 1);
    k = static_cast<std::uint16_t>(k + wColumns);
    std::memcpy(p + k, lpTrail, 4);
    return SendBand(static_cast<std::uint16_t>(k + 4));
}

// A 24-row band from slots 0 to 23: three bytes a column.
std::int16_t SendBand24(std::uint16_t wBytes, const std::uint8_t* lpHead, std::uint16_t wHead,
                        const std::uint8_t* lpTrail, std::uint16_t wTrail) {
    std::uint8_t* p = g_kdxPrintJob.lpSecondBuffer;
    const std::uint16_t wColumns = static_cast<std::uint16_t>(8 * wBytes);
    std::uint16_t k = PutHeader(p, lpHead, wHead, wColumns);
    for (int part = 0; part < 3; ++part) {
        const std::uint8_t* rows[8];
        for (int i = 0; i < 8; ++i) {
            rows[i] = Slot(static_cast<std::uint16_t>(8 * part + i));
        }
        // Part 0 writes the top byte of each column, part 1 the middle and part 2 the bottom one,
        // so column c occupies bytes 3c to 3c + 2. The count in the header is in columns, a third
        // of the data bytes.
        Columns8(rows, wBytes, p + k + part, 3);
    }
    k = static_cast<std::uint16_t>(k + 3 * wColumns);
    std::memcpy(p + k, lpTrail, wTrail);
    return SendBand(static_cast<std::uint16_t>(k + wTrail));
}

// Whole bytes of a scaled row, cut to the slot so that the copy cannot run into the next one.
// Pixels beyond the last full byte are dropped: 2003 pixels give 250 bytes.
std::uint16_t ScaledBytes(std::uint16_t wWidth) {
    return wWidth / 8 < kSlotBytes ? static_cast<std::uint16_t>(wWidth / 8) : kSlotBytes;
}

// Five bytes (40 pixels) as one number, the first pixel in bit 39.
std::uint64_t Load40(const std::uint8_t* s) {
    return (std::uint64_t{s[0]} << 32) | (std::uint64_t{s[1]} << 24) | (std::uint64_t{s[2]} << 16) |
           (std::uint64_t{s[3]} << 8) | s[4];
}

// 40 source pixels (5 bytes) -> 24 printer pixels (3 bytes) by the five-to-three rule.
void FiveToThreeRow(const std::uint8_t* lpSrc, std::uint16_t wGroups, std::uint8_t* lpOut) {
    static std::uint8_t abRule[32];
    static bool bBuilt = false;
    // The rule is tabulated once for all 32 patterns, on the first call.
    if (!bBuilt) {
        for (int i = 0; i < 32; ++i) {
            abRule[i] = KDXPRT_FiveToThree(static_cast<std::uint8_t>(i));
        }
        bBuilt = true;
    }
    for (std::uint16_t g = 0; g < wGroups; ++g) {
        const std::uint64_t v = Load40(lpSrc + 5 * g);
        std::uint32_t o = 0;
        for (int k = 0; k < 8; ++k) {
            // Group k sits at bits 39 - 5k to 35 - 5k, so the shift runs from 35 down to 0 and the
            // eight results fill exactly 24 bits.
            o = (o << 3) | abRule[(v >> (35 - 5 * k)) & 31];
        }
        lpOut[3 * g] = static_cast<std::uint8_t>(o >> 16);
        lpOut[3 * g + 1] = static_cast<std::uint8_t>(o >> 8);
        lpOut[3 * g + 2] = static_cast<std::uint8_t>(o);
    }
}

// 40 source pixels -> 48 printer pixels: each group of five gets its last pixel twice.
void FiveToSixRow(const std::uint8_t* lpSrc, std::uint16_t wGroups, std::uint8_t* lpOut) {
    for (std::uint16_t g = 0; g < wGroups; ++g) {
        const std::uint64_t v = Load40(lpSrc + 5 * g);
        std::uint64_t o = 0;
        for (int k = 0; k < 8; ++k) {
            const unsigned five = static_cast<unsigned>((v >> (35 - 5 * k)) & 31);
            // The pattern 10011 becomes 100111, and 10110 becomes 101100.
            o = (o << 6) | (std::uint64_t{five} << 1) | (five & 1);
        }
        for (int b = 0; b < 6; ++b) {
            lpOut[6 * g + b] = static_cast<std::uint8_t>(o >> (40 - 8 * b));
        }
    }
}

// 80 source pixels (10 bytes) -> 72 (9 bytes) by the ten-to-nine rule.
void TenToNineRow(const std::uint8_t* lpSrc, std::uint16_t wGroups, std::uint8_t* lpOut) {
    for (std::uint16_t g = 0; g < wGroups; ++g) {
        const std::uint8_t* s = lpSrc + 10 * g;
        std::uint8_t* o = lpOut + 9 * g;
        // Eight groups of ten pixels, each giving nine.
        std::uint64_t acc = 0;
        int bits = 0;
        int out = 0;
        for (int k = 0; k < 8; ++k) {
            unsigned ten = 0;
            for (int i = 0; i < 10; ++i) {
                const int x = 10 * k + i;
                ten = (ten << 1) | ((s[x >> 3] >> (7 - (x & 7))) & 1u);
            }
            acc = (acc << 9) | KDXPRT_TenToNine(static_cast<std::uint16_t>(ten));
            bits += 9;
            // At most 7 bits wait from the previous group, so at most 16 are pending and the old
            // bits shifted out at the top of acc are already stored. The last group ends with 7 +
            // 9 = 16 bits, which empties the accumulator at exactly nine bytes.
            while (bits >= 8) {
                o[out++] = static_cast<std::uint8_t>(acc >> (bits - 8));
                bits -= 8;
            }
        }
    }
}

constexpr std::uint8_t kEscL[2] = {0x1B, 0x4C};
constexpr std::uint8_t kEscZ[2] = {0x1B, 0x5A};
// ESC J advances a 9-pin printer in steps of 1/216 inch. 0x18 is 24 steps, the height of eight
// pins spaced 1/72 inch apart.
constexpr std::uint8_t kTrail9[4] = {0x0D, 0x1B, 0x4A, 0x18};
// The two dense advances, 1 and 0x17 (23), must add up to the 24 steps of a plain band, or
// neighbouring bands would overlap or gap.
constexpr std::uint8_t kTrailDense1[4] = {0x0D, 0x1B, 0x4A, 0x01};
constexpr std::uint8_t kTrailDense2[4] = {0x0D, 0x1B, 0x4A, 0x17};
constexpr std::uint8_t kEscStar39[3] = {0x1B, 0x2A, 0x27};
constexpr std::uint8_t kTrail24[2] = {0x0D, 0x0A};
constexpr std::uint8_t kBubbleHead[5] = {0x1C, 0x43, 0x42, 0x1B, 0x59};
constexpr std::uint8_t kBubbleTrail[6] = {0x0D, 0x1C, 0x43, 0x4A, 0x01, 0x18};

std::int16_t Send9(std::uint16_t wBytes) {
    static constexpr std::uint16_t kBand[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    return SendBand8(kBand, wBytes, kEscL, kTrail9);
}

// Prints sixteen rows in two passes of eight pins: the even slots first, then the odd slots a
// small step lower, between them. If the first pass fails the second is not sent.
std::int16_t SendDense(std::uint16_t wBytes) {
    static constexpr std::uint16_t kEven[8] = {0, 2, 4, 6, 8, 10, 12, 14};
    static constexpr std::uint16_t kOdd[8] = {1, 3, 5, 7, 9, 11, 13, 15};
    const std::int16_t iFirst = SendBand8(kEven, wBytes, kEscZ, kTrailDense1);
    if (iFirst == 0) {
        return 0;
    }
    return SendBand8(kOdd, wBytes, kEscZ, kTrailDense2);
}

// The 24-pin and bubble-jet row handling; bBubble selects the framing.
std::int16_t Row24(std::uint16_t wRow, std::uint16_t wWidth, const std::uint8_t* lpBits, bool bBubble) {
    static std::uint16_t s_wBandBytes = 0;
    auto send = [&](std::uint16_t wBytes) {
        return bBubble ? SendBand24(wBytes, kBubbleHead, 5, kBubbleTrail, 6)
                       : SendBand24(wBytes, kEscStar39, 3, kTrail24, 2);
    };
    // A scaled row already has the printer's resolution, so it is only stored, and the band goes
    // out when slot 23 is filled.
    if (g_kdxPrintJob.wPrintFit != 200) {
        const std::uint16_t n = ScaledBytes(wWidth);
        const std::uint16_t s = static_cast<std::uint16_t>(wRow % 24);
        std::memcpy(Slot(s), lpBits, n);
        return s == 23 ? send(n) : 1;
    }
    const std::uint16_t wSrcBytes = static_cast<std::uint16_t>(wWidth / 8);
    // The band length follows the 10 to 9 ratio of 200 to 180 dots: 1600 pixels are 200 bytes and
    // give 180, or 1440 columns. The group count is rounded up separately, so the slot is filled
    // at least as far as the band is sent.
    std::uint16_t wBand = static_cast<std::uint16_t>((wSrcBytes * 9u + 9) / 10);
    if (wBand > 191) {
        wBand = 191;
    }
    std::uint16_t wGroups = static_cast<std::uint16_t>((wWidth + 79u) / 80);
    if (wGroups > 22) {
        wGroups = 22;
    }
    s_wBandBytes = wBand;
    const std::uint16_t e = static_cast<std::uint16_t>(wRow % 10);
    // Ten source rows advance the printer by nine, so block wRow / 10 starts at slot 9 x block
    // modulo 24. Row 25 lands in slot 23 and completes the first band.
    std::uint16_t s = static_cast<std::uint16_t>((e + 9u * (wRow / 10)) % 24);
    // Row 79 would wrap to slot 0 while its partner, row 78, is in slot 23. The spare slot 24
    // keeps the three rows merged below adjacent. In other blocks row 9 borrows the slot that the
    // next source row overwrites.
    if (e == 9 && s == 0) {
        s = 24;
    }
    std::uint8_t* lpSlot = Slot(s);
    TenToNineRow(Padded(lpBits, (wWidth + 7u) / 8, 10u * wGroups), wGroups, lpSlot);
    if (e == 9) {
        // Rows 8 and 9 of ten make one printer row: where row 9 differs from row 7 it wins.
        const std::uint8_t* r7 = Slot(static_cast<std::uint16_t>(s - 2));
        std::uint8_t* r8 = Slot(static_cast<std::uint16_t>(s - 1));
        for (std::uint16_t i = 0; i < 9u * wGroups; ++i) {
            const std::uint8_t diff = static_cast<std::uint8_t>(r7[i] ^ lpSlot[i]);
            // This is the ten-to-nine pixel rule applied vertically: after white in row 7 either
            // black pixel gives black, after black both are needed.
            r8[i] = static_cast<std::uint8_t>((r8[i] & ~diff) | (lpSlot[i] & diff));
        }
    }
    // A row 8 of ten in slot 23 must wait for row 9 to be merged into it, so that band leaves with
    // slot 24 instead.
    if (s == 24 || (s == 23 && e != 8)) {
        return send(s_wBandBytes);
    }
    return 1;
}

}  // namespace

// The first pixel is kept, and each following pair shrinks to one pixel that prefers to differ
// from the output before it, so thin strokes and thin gaps survive: 01000 gives 010 and 10111
// gives 101.
std::uint8_t KDXPRT_FiveToThree(std::uint8_t bFive) {
    const unsigned p0 = (bFive >> 4) & 1, p1 = (bFive >> 3) & 1, p2 = (bFive >> 2) & 1, p3 = (bFive >> 1) & 1,
                   p4 = bFive & 1;
    const unsigned o0 = p0;
    const unsigned o1 = o0 != 0 ? (p1 & p2) : (p1 | p2);
    const unsigned o2 = o1 != 0 ? (p3 & p4) : (p3 | p4);
    return static_cast<std::uint8_t>((o0 << 2) | (o1 << 1) | o2);
}

// Pixels p0 to p7 pass unchanged and only p8 and p9 merge, in favour of the one that differs from
// p7. An ending of 1, 0, 1 becomes 1, 0, so the gap stays.
std::uint16_t KDXPRT_TenToNine(std::uint16_t wTen) {
    const unsigned p7 = (wTen >> 2) & 1, p8 = (wTen >> 1) & 1, p9 = wTen & 1;
    const unsigned o = p7 != 0 ? (p8 & p9) : (p8 | p9);
    return static_cast<std::uint16_t>(((wTen >> 2) << 1) | o);
}

std::int16_t KDXPRT_DotRow9(std::uint16_t wRow, std::uint16_t wWidth, const std::uint8_t* lpBits) {
    static std::uint16_t s_wBandBytes = 0;
    if (g_kdxPrintJob.wPrintFit != 200) {
        const std::uint16_t n = ScaledBytes(wWidth);
        const std::uint16_t s = wRow & 7;
        std::memcpy(Slot(s), lpBits, n);
        return s == 7 ? Send9(n) : 1;
    }
    std::uint16_t wBand = static_cast<std::uint16_t>((wWidth / 8u) * 3 / 5);
    if (wBand > 127) {
        wBand = 127;
    }
    std::uint16_t wGroups = static_cast<std::uint16_t>((wWidth + 39u) / 40);
    if (wGroups > 43) {
        wGroups = 43;
    }
    s_wBandBytes = wBand;
    const std::uint16_t d = static_cast<std::uint16_t>(wRow % 25);
    const std::uint16_t s = d < 14 ? d : static_cast<std::uint16_t>(d + 1);
    const std::uint16_t r = static_cast<std::uint16_t>((s / 3 + wRow / 25) & 7);
    std::uint16_t wPhase = s % 3;
    std::uint8_t* lpSlot = Slot(static_cast<std::uint16_t>(r + wPhase));
    FiveToThreeRow(Padded(lpBits, (wWidth + 7u) / 8, 5u * wGroups), wGroups, lpSlot);
    if (s == 13 || s == 25) {
        // The second of only two source rows of a printer row counts twice.
        std::memcpy(Slot(static_cast<std::uint16_t>(r + wPhase + 1)), lpSlot, 3u * wGroups);
        wPhase = 2;
    }
    if (wPhase != 2) {
        return 1;
    }
    std::uint8_t* a = Slot(r);
    const std::uint8_t* b = Slot(static_cast<std::uint16_t>(r + 1));
    const std::uint8_t* c = Slot(static_cast<std::uint16_t>(r + 2));
    MergeThreeRows(a, b, c, static_cast<std::uint16_t>(3u * wGroups));
    return r == 7 ? Send9(s_wBandBytes) : 1;
}

std::int16_t KDXPRT_DotRow9Dense(std::uint16_t wRow, std::uint16_t wWidth, const std::uint8_t* lpBits) {
    // One-based printer row for each of 25 source rows, 0 for a row that is skipped. The 18 rows
    // kept bring 200 per inch down to 144.
    static constexpr std::uint8_t kEntry[25] = {1,  2,  0,  3, 4,  0,  5, 6,  7,  0,  8, 9, 0,
                                                10, 11, 12, 0, 13, 14, 0, 15, 16, 17, 0, 18};
    if (g_kdxPrintJob.wPrintFit != 200) {
        const std::uint16_t n = ScaledBytes(wWidth);
        const std::uint16_t s = wRow & 15;
        std::memcpy(Slot(s), lpBits, n);
        return s == 15 ? SendDense(n) : 1;
    }
    const std::uint8_t bEntry = kEntry[wRow % 25];
    if (bEntry == 0) {
        return 1;
    }
    std::uint16_t wBand = static_cast<std::uint16_t>((wWidth / 8u) * 6 / 5);
    if (wBand > 255) {
        wBand = 255;
    }
    std::uint16_t wGroups = static_cast<std::uint16_t>((wWidth + 39u) / 40);
    if (wGroups > 43) {
        wGroups = 43;
    }
    // A cycle gives 18 rows, two more than the band's 16, hence the shift of 2 per cycle: row 21
    // fills slot 15 and sends the band, row 24 goes to slot 1 and row 25 to slot 2.
    const std::uint16_t s = static_cast<std::uint16_t>((bEntry - 1 + 2 * (wRow / 25)) & 15);
    FiveToSixRow(Padded(lpBits, (wWidth + 7u) / 8, 5u * wGroups), wGroups, Slot(s));
    return s == 15 ? SendDense(wBand) : 1;
}

std::int16_t KDXPRT_DotRow24(std::uint16_t wRow, std::uint16_t wWidth, const std::uint8_t* lpBits) {
    return Row24(wRow, wWidth, lpBits, false);
}

// Shares the slots, the row conversion and the band timing of the 24-pin writer, so a change in
// Row24 affects both printers.
std::int16_t KDXPRT_BubbleRow(std::uint16_t wRow, std::uint16_t wWidth, const std::uint8_t* lpBits) {
    return Row24(wRow, wWidth, lpBits, true);
}
