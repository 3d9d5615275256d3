// Printing a page at another resolution (each printer pixel black when enough of the page pixels
// under it are black) and turning a page image a quarter turn for the raster printers, through the
// swap file, so that the page walk and the scaler read the turned page from there.
#include <emmintrin.h>

#include <array>
#include <cstring>

#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/hsc/hsc.h"
#include "src/print/kdxprt.h"
#include "src/status/kdxsts.h"

namespace {

// Closes a step table. KDXPRT_ScalePage admits quotients up to 14, so a step is at most 15 and
// cannot be taken for the mark.
constexpr std::uint8_t kEndMark = 255;
constexpr std::uint16_t kMaxWide = 5100;
constexpr std::uint16_t kMaxHigh = 8400;

// Divides out common factors by trial, so that the step table, one entry per output unit of a
// cycle, stays short. 300 and 200 become 150/100, then 75/50 by 2, then 15/10 and 3/2 by 5. A
// factor is tried until it no longer divides both.
void Reduce(std::uint16_t* s, std::uint16_t* d) {
    const std::uint16_t wSmaller = *s < *d ? *s : *d;
    for (std::uint16_t k = 2; k <= wSmaller && k <= *s && k <= *d; ++k) {
        while (*s % k == 0 && *d % k == 0) {
            *s = static_cast<std::uint16_t>(*s / k);
            *d = static_cast<std::uint16_t>(*d / k);
        }
    }
}

// Reads a step table cyclically.
struct Steps {
    const std::uint8_t* lpTable;
    std::uint16_t i = 0;
    std::uint8_t Next() {
        // The wrap is done on the next read, not after the last entry, so i may rest on the end
        // mark and Peek has to look past it as well. The table needs at least one step before the
        // mark.
        if (lpTable[i] == kEndMark) {
            i = 0;
        }
        return lpTable[i++];
    }
    std::uint8_t Peek() const { return lpTable[i] == kEndMark ? lpTable[0] : lpTable[i]; }
};

// Output units of `extent` source units for a table of s source units to d output units: d for
// every whole turn of the table (its steps of 0 too, wherever they stand), then the whole steps that
// fit in what is left (a step of 0 shows the current unit again, so it fits while that unit exists);
// with bPartial a last step that is only partly covered counts too.
std::uint32_t OutputUnits(const std::uint8_t* lpTable, std::uint16_t s, std::uint16_t d,
                          std::uint32_t dwExtent, bool bPartial) {
    const std::uint32_t dwRest = dwExtent % s;
    Steps steps{lpTable};
    std::uint32_t dwPos = 0;
    std::uint32_t n = dwExtent / s * d;
    bool bLastShown = false;
    for (std::uint16_t i = 0; i < d; ++i) {
        const std::uint8_t len = steps.Next();
        if (len == 0) {
            if (bPartial ? bLastShown : dwPos < dwRest) {
                ++n;
                continue;
            }
            break;
        }
        const bool bFits = bPartial ? dwPos < dwRest : dwPos + len <= dwRest;
        if (!bFits) {
            break;
        }
        ++n;
        dwPos += len;
        bLastShown = true;
    }
    return n;
}

// Output columns are counted in blocks of kBlockColumns; a block whose page pixels are all white
// in a row adds nothing and is passed over.
constexpr std::uint32_t kBlockColumns = 64;

bool BytesWhite(const std::uint8_t* p, std::uint32_t n) {
    std::uint64_t any = 0;
    std::uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t v;
        std::memcpy(&v, p + i, sizeof v);
        any |= v;
    }
    for (; i < n; ++i) {
        any |= p[i];
    }
    return any == 0;
}

// Adds to each output column's accumulator the black pixels of the row in the column's step
// (lpStart[c], lpLen[c] pixels, 0 meaning 1): a step is at most 15 pixels, so that it lies in the 8
// bytes from its first pixel's byte, read as one word (the row is followed by 8 white bytes). Block
// b of the columns covers the row's bytes lpBlockBytes[2b] to lpBlockBytes[2b + 1]. The counting is
// made twice, with the processor's population count instruction and without, and the loader picks
// the one the processor runs.
__attribute__((target_clones("popcnt", "default"))) void AddColumnCounts(
    const std::uint8_t* lpRow, const std::uint16_t* lpStart, const std::uint8_t* lpLen,
    const std::uint16_t* lpBlockBytes, std::uint32_t w, std::uint8_t* lpAcc) {
    for (std::uint32_t c0 = 0, b = 0; c0 < w; c0 += kBlockColumns, ++b) {
        const std::uint32_t dwFirst = lpBlockBytes[2 * b];
        if (BytesWhite(lpRow + dwFirst, lpBlockBytes[2 * b + 1] + 1u - dwFirst)) {
            continue;
        }
        const std::uint32_t cEnd = c0 + kBlockColumns < w ? c0 + kBlockColumns : w;
        for (std::uint32_t c = c0; c < cEnd; ++c) {
            const std::uint32_t a = lpStart[c];
            const unsigned len = lpLen[c] != 0 ? lpLen[c] : 1u;
            std::uint64_t v;
            std::memcpy(&v, lpRow + (a >> 3), sizeof v);
            v = __builtin_bswap64(v) << (a & 7);
            lpAcc[c] = static_cast<std::uint8_t>(lpAcc[c] + __builtin_popcountll(v >> (64 - len)));
        }
    }
}

// Bit 7 - i of entry m is bit i of m: the mask of 8 columns, first column in bit 0, as a byte of
// pixels, leftmost in bit 7.
constexpr std::array<std::uint8_t, 256> ReversedBytes() {
    std::array<std::uint8_t, 256> ab{};
    for (unsigned m = 0; m < 256; ++m) {
        unsigned r = 0;
        for (unsigned i = 0; i < 8; ++i) {
            r |= ((m >> i) & 1u) << (7 - i);
        }
        ab[m] = static_cast<std::uint8_t>(r);
    }
    return ab;
}
constexpr std::array<std::uint8_t, 256> kReversed = ReversedBytes();

// The packed row of the columns whose accumulator is above its threshold, 16 columns at a time.
void ThresholdRow(const std::uint8_t* lpAcc, const std::uint8_t* lpThr, std::uint32_t w,
                  std::uint8_t* lpOut) {
    std::memset(lpOut, 0, (w + 7) / 8);
    std::uint32_t c = 0;
    for (; c + 16 <= w; c += 16) {
        const __m128i acc = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lpAcc + c));
        const __m128i thr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lpThr + c));
        // acc <= thr exactly where the larger of the two is thr.
        const auto m = static_cast<unsigned>(~_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(acc, thr), thr)));
        lpOut[c >> 3] = kReversed[m & 0xFF];
        lpOut[(c >> 3) + 1] = kReversed[(m >> 8) & 0xFF];
    }
    for (; c < w; ++c) {
        if (lpAcc[c] > lpThr[c]) {
            lpOut[c >> 3] = static_cast<std::uint8_t>(lpOut[c >> 3] | (0x80 >> (c & 7)));
        }
    }
}

void ClearInUse(tagKdxPageDescriptor* lpPage) {
    for (std::uint16_t i = 0; i < lpPage->wStripSlots && lpPage->lpStrip != nullptr; ++i) {
        lpPage->lpStrip[i].wFlags &= static_cast<std::uint16_t>(~KDXMEM_STRIP_INUSE);
    }
}

// The strip of page row y, in memory and marked in use; null after a failure (reported).
tagStripTable* TakeStrip(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint32_t y,
                         std::uint16_t wRenderFlags, bool bNotes) {
    const std::uint32_t dwStrip = y / lpPage->wRowPerStrip;
    tagStripTable* lpSlot = KDXPAGE_TakeStrip(lpDoc, lpPage, dwStrip, wRenderFlags);
    if (lpSlot == nullptr) {
        return nullptr;
    }
    if (bNotes && (lpPage->wFlags & KDXPD_HAS_AREANOTE) != 0) {
        KDXPAGE_PaintNotes(lpPage, lpSlot->lpBits, 0,
                           static_cast<std::uint16_t>(dwStrip * lpPage->wRowPerStrip), lpPage->c.wPixWide_use,
                           lpPage->wRowPerStrip, 1, KDXPAGE_PAINT_BITS | KDXNOTE_MODE_FULL);
    }
    return lpSlot;
}

}  // namespace

void KDXPRT_BuildSteps(std::uint16_t s, std::uint16_t d, std::uint8_t* lpTable) {
    const std::uint16_t f = static_cast<std::uint16_t>(d != 0 ? s / d : 0);
    std::uint16_t k = 0;
    const std::uint16_t wTotal = d;
    auto put = [&](std::uint16_t v) {
        if (k < wTotal) {
            lpTable[k++] = static_cast<std::uint8_t>(v);
        }
    };
    std::int32_t ss = s;
    std::int32_t dd = d;
    while (dd > 0) {
        const std::int32_t r = ss % dd;
        const std::int32_t q = dd - r;
        std::int32_t n;
        if (q >= r && r != 0) {
            n = (q + r / 2) / r;
            put(static_cast<std::uint16_t>(f + 1));
            for (std::int32_t i = 0; i < n; ++i) {
                put(f);
            }
            ss -= n * f + f + 1;
        } else {
            n = (r + q / 2) / q;
            for (std::int32_t i = 0; i < n; ++i) {
                put(static_cast<std::uint16_t>(f + 1));
            }
            put(f);
            ss -= n * (f + 1) + f;
        }
        dd -= n + 1;
    }
    while (k < wTotal) {
        put(f);
    }
    lpTable[k] = kEndMark;
}

namespace {

// A page on its way to another resolution: the step tables of the columns and the rows; for each
// output column its first source column (16-bit), its step length and its two thresholds (for a
// row step of the lower and of the higher length); the accumulators; the packed output row; a copy
// of the source row followed by 8 white bytes.
//
// Where every step is of 0 or 1 (the printer's resolution above the page's both ways), an output
// pixel shows one page pixel, black when it is: the rows are then gathered rather than counted.
// The 8 columns of an output byte show page pixels within 8 of the first of them, so that the byte
// is the entry of a table for its pattern (which pixel of the 8 each column shows) at the 8 page
// pixels from there; the patterns repeat with the step table, so that there are few.
struct Scaler {
    std::uint16_t wMode;
    std::uint16_t wRowsLow;  // the lower length of a row step
    std::uint8_t* lpTables = nullptr;
    std::uint8_t* lpColSteps = nullptr;
    std::uint8_t* lpRowSteps = nullptr;
    std::uint32_t w = 0;  // output columns
    std::uint32_t h = 0;  // output rows
    std::uint8_t* lpWork = nullptr;
    std::uint16_t* lpStart = nullptr;
    std::uint8_t* lpLen = nullptr;
    std::uint8_t* lpThreshold[2] = {};
    std::uint8_t* lpAcc = nullptr;
    std::uint8_t* lpOut = nullptr;
    std::uint8_t* lpRowCopy = nullptr;
    std::uint16_t* lpBlockBytes = nullptr;  // first and last row byte of each block of columns
    std::uint32_t dwRowBytes = 0;           // bytes of a source row
    std::uint32_t dwOutBytes = 0;           // bytes of the packed output row
    Steps rows{nullptr};
    std::uint16_t wOutRow = 0;
    // Gathering: null when the rows are counted.
    std::uint8_t* lpGather = nullptr;
    std::uint16_t* lpGatherByte = nullptr;  // an output byte's first page pixel's byte,
    std::uint8_t* lpGatherShift = nullptr;  // that pixel's place in it,
    std::uint8_t* lpGatherTable = nullptr;  // and the byte's pattern
    std::uint8_t* lpPatterns = nullptr;     // 256 bytes a pattern
};

constexpr std::uint32_t kMaxPatterns = 64;

// The region lies on the page and no step is 15 source units or longer; reported otherwise.
bool ScaleRegionValid(const tagKdxPageDescriptor* lpPage, const std::int16_t* lpRegion, std::uint16_t sx,
                      std::uint16_t dx, std::uint16_t sy, std::uint16_t dy) {
    const std::int32_t left = lpRegion[0];
    const std::int32_t top = lpRegion[1];
    const std::int32_t right = lpRegion[2];
    const std::int32_t bottom = lpRegion[3];
    const std::int32_t wide = lpPage->c.wPixWide_use;
    const std::int32_t high = lpPage->c.wPixHigh_use;
    if (left < 0 || top < 0 || left >= wide || right - 1 >= wide || top >= high || bottom - 1 >= high ||
        left >= right || top >= bottom || sx == 0 || dx == 0 || sy == 0 || dy == 0 || sx / dx >= 15 ||
        sy / dy >= 15) {
        KDXSTS_Message(KDXPRT_STS_SCALE, "", KDXSTS_FMT_NUM, 9, 0);
        return false;
    }
    return true;
}

// The step tables first, on their own, to size the rest: false when they cannot be had or the
// output is larger than a printer takes (reported).
bool MakeStepTables(Scaler* lpScaler, std::uint16_t sx, std::uint16_t dx, std::uint16_t sy, std::uint16_t dy,
                    const std::int16_t* lpRegion) {
    lpScaler->lpTables = static_cast<std::uint8_t*>(KDXMEM_Alloc(std::uint32_t{dx} + dy + 2, 0));
    if (lpScaler->lpTables == nullptr) {
        return false;
    }
    lpScaler->lpColSteps = lpScaler->lpTables;
    lpScaler->lpRowSteps = lpScaler->lpTables + dx + 1;
    KDXPRT_BuildSteps(sx, dx, lpScaler->lpColSteps);
    KDXPRT_BuildSteps(sy, dy, lpScaler->lpRowSteps);
    const auto dwWide = static_cast<std::uint32_t>(lpRegion[2] - lpRegion[0]);
    const auto dwHigh = static_cast<std::uint32_t>(lpRegion[3] - lpRegion[1]);
    lpScaler->w = OutputUnits(lpScaler->lpColSteps, sx, dx, dwWide, false);
    lpScaler->h = OutputUnits(lpScaler->lpRowSteps, sy, dy, dwHigh, true);
    if (lpScaler->w > kMaxWide || lpScaler->h > kMaxHigh) {
        KDXSTS_Message(KDXPRT_STS_SCALE, "", KDXSTS_FMT_NUM, 10, 0);
        return false;
    }
    return true;
}

// The row bytes that each block of columns counts from: its first and last.
void PlanColumnBlocks(Scaler* lpScaler, std::uint32_t dwBlocks) {
    const std::uint32_t w = lpScaler->w;
    for (std::uint32_t b = 0; b < dwBlocks; ++b) {
        std::uint32_t dwLow = 0xFFFF;
        std::uint32_t dwHigh = 0;
        for (std::uint32_t c = b * kBlockColumns; c < w && c < (b + 1) * kBlockColumns; ++c) {
            const std::uint32_t a = lpScaler->lpStart[c];
            const std::uint32_t dwLast = a + (lpScaler->lpLen[c] != 0 ? lpScaler->lpLen[c] : 1u) - 1;
            dwLow = a < dwLow ? a : dwLow;
            dwHigh = dwLast > dwHigh ? dwLast : dwHigh;
        }
        lpScaler->lpBlockBytes[2 * b] = static_cast<std::uint16_t>(dwLow >> 3);
        lpScaler->lpBlockBytes[2 * b + 1] = static_cast<std::uint16_t>(dwHigh >> 3);
    }
}

// The work block of the output columns, filled from the column steps; false when it cannot be had.
bool PlanColumns(Scaler* lpScaler, const tagKdxPageDescriptor* lpPage, std::int32_t left,
                 std::int32_t right) {
    const std::uint32_t w = lpScaler->w;
    lpScaler->dwRowBytes = lpPage->wByteWidePg;
    lpScaler->dwOutBytes = (w + 7) / 8;
    const std::uint32_t dwBlocks = (w + kBlockColumns - 1) / kBlockColumns;
    const std::uint32_t dwBlock =
        4 * dwBlocks + 2 * w + w + 2 * w + w + lpScaler->dwOutBytes + lpScaler->dwRowBytes + 8;
    lpScaler->lpWork = static_cast<std::uint8_t*>(KDXMEM_Alloc(dwBlock, 0));
    if (lpScaler->lpWork == nullptr) {
        return false;
    }
    lpScaler->lpBlockBytes = reinterpret_cast<std::uint16_t*>(lpScaler->lpWork);
    lpScaler->lpStart = lpScaler->lpBlockBytes + 2 * dwBlocks;
    lpScaler->lpLen = lpScaler->lpWork + 4 * dwBlocks + 2 * w;
    lpScaler->lpThreshold[0] = lpScaler->lpLen + w;
    lpScaler->lpThreshold[1] = lpScaler->lpLen + 2 * w;
    lpScaler->lpAcc = lpScaler->lpLen + 3 * w;
    lpScaler->lpOut = lpScaler->lpAcc + w;
    lpScaler->lpRowCopy = lpScaler->lpOut + lpScaler->dwOutBytes;  // its 8 white bytes stay white
    Steps steps{lpScaler->lpColSteps};
    std::uint32_t dwPos = 0;
    for (std::uint32_t c = 0; c < w; ++c) {
        const std::uint8_t len = steps.Next();
        // A step of 0 at the right end shows the region's last column again.
        const std::uint32_t dwShown = len == 0 && left + dwPos >= static_cast<std::uint32_t>(right)
                                          ? static_cast<std::uint32_t>(right - 1 - left)
                                          : dwPos;
        lpScaler->lpStart[c] = static_cast<std::uint16_t>(left + dwShown);
        lpScaler->lpLen[c] = len;
        lpScaler->lpThreshold[0][c] = static_cast<std::uint8_t>(len * lpScaler->wRowsLow / 4);
        lpScaler->lpThreshold[1][c] = static_cast<std::uint8_t>(len * (lpScaler->wRowsLow + 1) / 4);
        dwPos += len;
    }
    PlanColumnBlocks(lpScaler, dwBlocks);
    return true;
}

// Every step of the row table and of the columns is of 0 or 1. Then the lower row step is 0 and
// every threshold 0: an output pixel is black when the one page pixel it shows is black.
bool EveryPixelShowsOne(const Scaler& scaler) {
    for (const std::uint8_t* p = scaler.lpRowSteps; *p != kEndMark; ++p) {
        if (*p > 1) {
            return false;
        }
    }
    for (std::uint32_t c = 0; c < scaler.w; ++c) {
        if (scaler.lpLen[c] > 1) {
            return false;
        }
    }
    return true;
}

// The pattern of output byte k: for each of its 8 columns the page pixel it shows, counted from
// wFirst (3 bits a column, 8 for a column past the last), in *lpKey; false when its pixels are not
// within 8 of each other.
bool BytePattern(const Scaler& scaler, std::uint32_t k, std::uint16_t* lpFirst, std::uint32_t* lpKey) {
    const std::uint32_t c0 = 8 * k;
    const std::uint32_t cEnd = c0 + 8 < scaler.w ? c0 + 8 : scaler.w;
    std::uint16_t wLow = 0xFFFF;
    std::uint16_t wHigh = 0;
    for (std::uint32_t c = c0; c < cEnd; ++c) {
        wLow = scaler.lpStart[c] < wLow ? scaler.lpStart[c] : wLow;
        wHigh = scaler.lpStart[c] > wHigh ? scaler.lpStart[c] : wHigh;
    }
    if (wHigh - wLow > 7) {
        return false;
    }
    std::uint32_t dwKey = 0;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const std::uint32_t o = c0 + i < cEnd ? scaler.lpStart[c0 + i] - wLow : 8u;
        dwKey |= o << (4 * i);
    }
    *lpFirst = wLow;
    *lpKey = dwKey;
    return true;
}

// The table of a pattern: for each value of 8 page pixels (the first in bit 7) the output byte.
void FillPattern(std::uint32_t dwKey, std::uint8_t* lpTable) {
    for (unsigned v = 0; v < 256; ++v) {
        unsigned b = 0;
        for (unsigned i = 0; i < 8; ++i) {
            const unsigned o = (dwKey >> (4 * i)) & 15u;
            if (o < 8 && ((v >> (7 - o)) & 1u) != 0) {
                b |= 0x80u >> i;
            }
        }
        lpTable[v] = static_cast<std::uint8_t>(b);
    }
}

// Gathering where every output pixel shows one page pixel and the patterns are few; otherwise (or
// without the memory for it) the rows are counted.
void PlanGathering(Scaler* lpScaler) {
    if (!EveryPixelShowsOne(*lpScaler)) {
        return;
    }
    const std::uint32_t n = lpScaler->dwOutBytes;
    auto* lpBlock = static_cast<std::uint8_t*>(
        KDXMEM_Alloc(4 * n + 4 * kMaxPatterns + 256 * kMaxPatterns, KDXMEM_NOREPORT | KDXMEM_NOZERO));
    if (lpBlock == nullptr) {
        return;
    }
    auto* lpByte = reinterpret_cast<std::uint16_t*>(lpBlock);
    std::uint8_t* lpShift = lpBlock + 2 * n;
    std::uint8_t* lpTable = lpShift + n;
    auto* lpKeys = reinterpret_cast<std::uint32_t*>(lpBlock + 4 * n);
    std::uint8_t* lpPatterns = reinterpret_cast<std::uint8_t*>(lpKeys + kMaxPatterns);
    std::uint32_t dwPatterns = 0;
    for (std::uint32_t k = 0; k < n; ++k) {
        std::uint16_t wFirst = 0;
        std::uint32_t dwKey = 0;
        if (!BytePattern(*lpScaler, k, &wFirst, &dwKey)) {
            KDXMEM_Free(lpBlock);
            return;
        }
        std::uint32_t t = 0;
        while (t < dwPatterns && lpKeys[t] != dwKey) {
            ++t;
        }
        if (t == dwPatterns) {
            if (dwPatterns == kMaxPatterns) {
                KDXMEM_Free(lpBlock);
                return;
            }
            lpKeys[dwPatterns++] = dwKey;
            FillPattern(dwKey, lpPatterns + 256 * t);
        }
        lpByte[k] = static_cast<std::uint16_t>(wFirst >> 3);
        lpShift[k] = static_cast<std::uint8_t>(wFirst & 7);
        lpTable[k] = static_cast<std::uint8_t>(t);
    }
    lpScaler->lpGather = lpBlock;
    lpScaler->lpGatherByte = lpByte;
    lpScaler->lpGatherShift = lpShift;
    lpScaler->lpGatherTable = lpTable;
    lpScaler->lpPatterns = lpPatterns;
}

// The output row of a page row whose pixels are gathered (the row copy, followed by white).
void GatherRow(const Scaler& scaler) {
    const std::uint8_t* lpRow = scaler.lpRowCopy;
    for (std::uint32_t k = 0; k < scaler.dwOutBytes; ++k) {
        const std::uint8_t* p = lpRow + scaler.lpGatherByte[k];
        const unsigned v = ((unsigned{p[0]} << 8 | p[1]) << scaler.lpGatherShift[k]) >> 8;
        scaler.lpOut[k] = scaler.lpPatterns[256u * scaler.lpGatherTable[k] + (v & 0xFF)];
    }
}

void FreeScaler(Scaler* lpScaler) {
    KDXMEM_Free(lpScaler->lpGather);
    KDXMEM_Free(lpScaler->lpWork);
    KDXMEM_Free(lpScaler->lpTables);
    lpScaler->lpGather = nullptr;
    lpScaler->lpWork = nullptr;
    lpScaler->lpTables = nullptr;
}

// The next row step of a length other than 0 (a table never starts with 0; this only guards the
// walk).
std::uint8_t NextRowStep(Scaler* lpScaler) {
    std::uint8_t bStep = lpScaler->rows.Next();
    while (bStep == 0) {
        bStep = lpScaler->rows.Next();
    }
    return bStep;
}

// A page row into the row step: gathered into the output row, or its pixels counted into the
// accumulators. A white row adds nothing.
void TakeRow(Scaler* lpScaler, const std::uint8_t* lpRow) {
    if (BytesWhite(lpRow, lpScaler->dwRowBytes)) {
        if (lpScaler->lpGather != nullptr) {
            std::memset(lpScaler->lpOut, 0, lpScaler->dwOutBytes);
        }
        return;
    }
    std::memcpy(lpScaler->lpRowCopy, lpRow, lpScaler->dwRowBytes);
    if (lpScaler->lpGather != nullptr) {
        GatherRow(*lpScaler);
    } else {
        AddColumnCounts(lpScaler->lpRowCopy, lpScaler->lpStart, lpScaler->lpLen, lpScaler->lpBlockBytes,
                        lpScaler->w, lpScaler->lpAcc);
    }
}

// The output row of the row step of length bLen (counted rows: each column black above its
// threshold), written once and again for each row step of 0 that follows. The writer's result.
std::int16_t EmitRow(Scaler* lpScaler, std::uint8_t bLen) {
    const std::uint32_t w = lpScaler->w;
    if (lpScaler->lpGather == nullptr) {
        const std::uint8_t* lpThr =
            bLen == lpScaler->wRowsLow ? lpScaler->lpThreshold[0] : lpScaler->lpThreshold[1];
        ThresholdRow(lpScaler->lpAcc, lpThr, w, lpScaler->lpOut);
        std::memset(lpScaler->lpAcc, 0, w);
    }
    const auto wOutWidth = static_cast<std::uint16_t>(w & ~7u);
    for (;;) {
        const std::int16_t iRow = KDXPRT_WriteRow(lpScaler->wMode, lpScaler->wOutRow, wOutWidth, 0,
                                                  static_cast<std::uint16_t>(lpScaler->h), lpScaler->lpOut);
        ++lpScaler->wOutRow;
        if (iRow != 1) {
            return iRow;
        }
        if (lpScaler->rows.Peek() != 0 || lpScaler->wOutRow >= lpScaler->h) {
            return 1;
        }
        lpScaler->rows.Next();
    }
}

// The rows of the region, strip by strip, taken into each row step and written at its end (the
// last step at the region's bottom row, however long it got). 1 done, 0 a strip failed, otherwise
// the writer's result.
std::int16_t ScaleRows(Scaler* lpScaler, tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage,
                       const std::int16_t* lpRegion, std::uint16_t wRenderFlags) {
    const std::int32_t top = lpRegion[1];
    const std::int32_t bottom = lpRegion[3];
    const bool bNotes = (lpScaler->wMode & 0x8F00) != 0 && (wRenderFlags & KDXNOTE_MODEMASK) != 0;
    const std::uint16_t wRowPerStrip = lpPage->wRowPerStrip;
    const std::uint32_t dwRowBytes = lpScaler->dwRowBytes;
    if (KDXPAGE_DecodeStrips(lpDoc, lpPage, static_cast<std::uint16_t>(top / wRowPerStrip), wRenderFlags) !=
        1) {
        return 0;
    }
    lpScaler->rows = Steps{lpScaler->lpRowSteps};
    std::uint8_t bStep = NextRowStep(lpScaler);
    std::uint32_t dwInStep = 0;
    std::int16_t iResult = 1;
    tagStripTable* lpSlot = nullptr;
    const std::uint8_t* lpRow = nullptr;
    std::uint32_t r = wRowPerStrip;
    for (std::int32_t y = top; y < bottom; ++y) {
        if (r == wRowPerStrip) {
            lpSlot = TakeStrip(lpDoc, lpPage, static_cast<std::uint32_t>(y), wRenderFlags, bNotes);
            if (lpSlot == nullptr) {
                iResult = 0;
                break;
            }
            r = static_cast<std::uint32_t>(y) % wRowPerStrip;
            lpRow = lpSlot->lpBits + dwRowBytes * r;
        }
        TakeRow(lpScaler, lpRow);
        ++dwInStep;
        if (dwInStep == bStep || y == bottom - 1) {
            iResult = EmitRow(lpScaler, bStep);
            if (iResult != 1) {
                break;
            }
            dwInStep = 0;
            bStep = NextRowStep(lpScaler);
        }
        lpRow += dwRowBytes;
        ++r;
        if (r == wRowPerStrip) {
            lpSlot->wFlags &= static_cast<std::uint16_t>(~KDXMEM_STRIP_INUSE);
        }
    }
    return iResult;
}

}  // namespace

std::int16_t KDXPRT_ScalePage(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wMode,
                              std::uint16_t sx, std::uint16_t dx, std::uint16_t sy, std::uint16_t dy,
                              std::int16_t* lpRegion, std::uint16_t wRenderFlags) {
    if (lpPage->c.IsCompressInMem == 0 && KDXPAGE_Prepare(lpDoc, lpPage) != 1) {
        return 0;
    }
    if (!ScaleRegionValid(lpPage, lpRegion, sx, dx, sy, dy)) {
        return 0;
    }
    Scaler scaler{wMode, static_cast<std::uint16_t>(sy / dy)};
    Reduce(&sx, &dx);
    Reduce(&sy, &dy);
    std::int16_t iResult = 0;
    if (MakeStepTables(&scaler, sx, dx, sy, dy, lpRegion) &&
        PlanColumns(&scaler, lpPage, lpRegion[0], lpRegion[2])) {
        PlanGathering(&scaler);
        iResult = ScaleRows(&scaler, lpDoc, lpPage, lpRegion, wRenderFlags);
        ClearInUse(lpPage);
    }
    FreeScaler(&scaler);
    return iResult;
}

namespace {

// Turned rows of a batch of rotation buffers: group g of a buffer holds, for every turned row t, the
// column byte of 8 source rows at offset g x H' + t.
struct Rotation {
    tagKdxPageDescriptor* lpPage;
    std::uint32_t dwTurnedHigh;   // H'
    std::uint32_t dwTurnedBytes;  // B'
    std::uint32_t dwRowsPerStrip;
    std::uint32_t dwStripSize;
    std::uint32_t dwBufferSize;
    std::uint32_t dwGroupsPerBuffer;
    std::uint8_t* alpBuffers[10] = {};
    std::uint16_t wBuffers = 0;      // obtained
    std::uint32_t dwGroups = 0;      // groups in the batch
    std::uint32_t dwBatchStart = 0;  // column byte of the batch's first group
    std::uint8_t* lpGather = nullptr;
};

// Swap file place of turned row t. With 32 rows of 100 bytes a strip takes 3208 bytes, and row 70
// is row 6 of strip 2: 2 x 3208 + 600 = 7016.
std::uint32_t TurnedOffset(const Rotation& rot, std::uint32_t t) {
    return (t / rot.dwRowsPerStrip) * rot.dwStripSize + (t % rot.dwRowsPerStrip) * rot.dwTurnedBytes;
}

// 1 written, 0 failed, -1 cancelled.
int FlushBatch(Rotation& rot) {
    for (std::uint32_t t = 0; t < rot.dwTurnedHigh; ++t) {
        if ((t & 255) == 255 && KDXPRT_EscapePressed() && KDXPRT_AskStop()) {
            return -1;
        }
        for (std::uint32_t g = 0; g < rot.dwGroups; ++g) {
            const std::uint8_t* lpBuf = rot.alpBuffers[g / rot.dwGroupsPerBuffer];
            rot.lpGather[g] = lpBuf[(g % rot.dwGroupsPerBuffer) * rot.dwTurnedHigh + t];
        }
        if (KDXMEM_WriteSwap(rot.lpGather, static_cast<std::uint16_t>(rot.dwGroups),
                             TurnedOffset(rot, t) + rot.dwBatchStart) != 1) {
            return 0;
        }
    }
    rot.dwBatchStart += rot.dwGroups;
    rot.dwGroups = 0;
    return 1;
}

// Room for the next group: 1, 0 when no buffer can be had (reported), -1 cancelled, -2 write failed.
int GroupRoom(Rotation& rot) {
    // Index of the buffer the next group falls into. With 16 groups a buffer, group 32 needs
    // buffer 2, the third.
    const std::uint32_t dwNeed = rot.dwGroups / rot.dwGroupsPerBuffer;
    if (dwNeed < rot.wBuffers) {
        return 1;
    }
    if (rot.wBuffers < 10) {
        // The global is set to 0 for this one request and put back whatever the outcome. A refusal
        // is no error here, since a flush can make room instead, so the request asks for no
        // report.
        const std::uint16_t wSaved = g_wKdxDiscardNotes;
        g_wKdxDiscardNotes = 0;
        void* lpBuf = KDXMEM_Alloc(rot.dwBufferSize, KDXMEM_NOREPORT | KDXMEM_NOZERO);
        g_wKdxDiscardNotes = wSaved;
        if (lpBuf != nullptr) {
            rot.alpBuffers[rot.wBuffers++] = static_cast<std::uint8_t*>(lpBuf);
            return 1;
        }
    }
    if (rot.dwGroups == 0) {
        KDXSTS_Message(KDXPRT_STS_NOMEMORY, "", KDXSTS_FMT_VERBATIM, 0, 0);
        return 0;
    }
    // After a flush the group count is 0 and the first buffer, which must exist by now, takes the
    // next group.
    const int iFlushed = FlushBatch(rot);
    return iFlushed == 1 ? 1 : (iFlushed < 0 ? -1 : -2);
}

// Eight source rows (row k at lpRows + k x stride) into group g: for turned row t = x1 - 1 - x the
// byte of source column x, the first row in bit 7. Each source byte column is an 8 x 8 block of
// pixels, turned as one word (the first row in its top byte) by swapping its 2 x 2, 4 x 4 and
// 8 x 8 quarters' corners; its top byte is then the first column's, which goes last.
void TurnGroup(Rotation& rot, const std::uint8_t* lpRows, std::uint32_t stride, std::uint32_t x0,
               std::uint32_t x1) {
    const std::uint32_t g = rot.dwGroups;
    std::uint8_t* lpOut =
        rot.alpBuffers[g / rot.dwGroupsPerBuffer] + (g % rot.dwGroupsPerBuffer) * rot.dwTurnedHigh;
    for (std::uint32_t bx = x0 / 8; bx < x1 / 8; ++bx) {
        std::uint64_t v = 0;
        for (std::uint32_t k = 0; k < 8; ++k) {
            v = (v << 8) | lpRows[k * stride + bx];
        }
        std::uint64_t t = (v ^ (v >> 7)) & 0x00AA00AA00AA00AAu;
        v = v ^ t ^ (t << 7);
        t = (v ^ (v >> 14)) & 0x0000CCCC0000CCCCu;
        v = v ^ t ^ (t << 14);
        t = (v ^ (v >> 28)) & 0x00000000F0F0F0F0u;
        v = v ^ t ^ (t << 28);
        // Column 8 bx + j goes to turned row x1 - 1 - 8 bx - j.
        std::uint8_t* p = lpOut + (x1 - 8 - 8 * bx);
        for (std::uint32_t j = 0; j < 8; ++j) {
            p[j] = static_cast<std::uint8_t>(v >> (8 * j));
        }
    }
    ++rot.dwGroups;
}

void Spinner(std::uint32_t i) {
    static constexpr char kSpin[4] = {'\xB3', '/', '\xC4', '\\'};
    if (KDXPRT_IsBatch()) {
        return;
    }
    HS("DISPLAY,PAGE_COMPL=%c", kSpin[i % 4]);
    HS("SCREEN,INPUT/PARALLEL");
    // The key read here is only noted in the job; the question whether to stop is left to the
    // loops that check for ESC.
    if (std::strncmp(HsKey, "ESC", 3) == 0) {
        g_kdxPrintJob.bEscapePending = 1;
    }
}

// The region to turn in whole bytes: source rows y0 to yEnd (exclusive) and columns x0 to x1.
struct TurnRegion {
    std::uint32_t y0;
    std::uint32_t yEnd;
    std::uint32_t x0;
    std::uint32_t x1;
};

// The region (left, top, right, bottom) rounded down to whole bytes lies on the page and is not
// empty; reported otherwise.
bool TurnRegionValid(const tagKdxPageDescriptor* lpPage, const std::int16_t* lpRegion, TurnRegion* lpTurn) {
    lpTurn->y0 = static_cast<std::uint32_t>(lpRegion[0]) & ~7u;
    lpTurn->yEnd = static_cast<std::uint32_t>(lpRegion[2]) & ~7u;
    lpTurn->x0 = static_cast<std::uint32_t>(lpRegion[1]) & ~7u;
    lpTurn->x1 = static_cast<std::uint32_t>(lpRegion[3]) & ~7u;
    if (lpRegion[0] < 0 || lpRegion[1] < 0 || lpTurn->yEnd <= lpTurn->y0 || lpTurn->x1 <= lpTurn->x0 ||
        lpTurn->yEnd > lpPage->c.wPixHigh_use || lpTurn->x1 > lpPage->c.wPixWide_use ||
        lpPage->lpStrip == nullptr) {
        KDXSTS_Message(KDXPRT_STS_SCALE, "", KDXSTS_FMT_NUM, 9, 0);
        return false;
    }
    return true;
}

// The turned page keeps the strip layout of the page walk: wRowPerStrip rows of B' bytes and 8
// spare bytes a strip. It must fit the slots the page has, and a strip must stay below 64 KB
// (reported otherwise). The rotation buffers are of a strip's size, or of one group if larger.
bool PlanRotation(tagKdxPageDescriptor* lpPage, const TurnRegion& region, Rotation* lpRot) {
    lpRot->lpPage = lpPage;
    lpRot->dwTurnedHigh = region.x1 - region.x0;
    lpRot->dwTurnedBytes = (region.yEnd - region.y0) / 8;
    const std::uint32_t dwOldStrip = std::uint32_t{lpPage->wByteWidePg} * lpPage->wRowPerStrip + 8;
    lpRot->dwRowsPerStrip = (dwOldStrip - 8) / lpRot->dwTurnedBytes;
    if (lpRot->dwRowsPerStrip == 0) {
        lpRot->dwRowsPerStrip = 1;
    }
    if ((lpRot->dwTurnedHigh + lpRot->dwRowsPerStrip - 1) / lpRot->dwRowsPerStrip > lpPage->wStripSlots) {
        lpRot->dwRowsPerStrip = (lpRot->dwTurnedHigh + lpPage->wStripSlots - 1) / lpPage->wStripSlots;
    }
    lpRot->dwStripSize = lpRot->dwTurnedBytes * lpRot->dwRowsPerStrip + 8;
    if (lpRot->dwStripSize > 65535) {
        KDXSTS_Message(KDXPRT_STS_NOMEMORY, "", KDXSTS_FMT_VERBATIM, 0, 0);
        return false;
    }
    lpRot->dwBufferSize = dwOldStrip > lpRot->dwTurnedHigh ? dwOldStrip : lpRot->dwTurnedHigh;
    lpRot->dwGroupsPerBuffer = lpRot->dwBufferSize / lpRot->dwTurnedHigh;
    return true;
}

// Strips above the first row are decoded only to reach it, and are not kept: their swap file
// places are about to hold turned rows.
bool DropStripsAbove(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint32_t y0,
                     std::uint16_t wRenderFlags) {
    const std::uint32_t dwFirstStrip = y0 / lpPage->wRowPerStrip;
    const bool bOk =
        KDXPAGE_DecodeStrips(lpDoc, lpPage, static_cast<std::uint16_t>(dwFirstStrip), wRenderFlags) == 1;
    for (std::uint32_t i = 0; i < dwFirstStrip && i < lpPage->wStripSlots; ++i) {
        KDXPAGE_DropStrip(&lpPage->lpStrip[i]);
    }
    return bOk;
}

// The region's rows, strip by strip (each freed once read), eight at a time into the turned groups;
// the spinner turns and ESC is asked about at each strip. False when the job stops or a strip or a
// buffer cannot be had.
bool TurnRows(Rotation* lpRot, tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, const TurnRegion& region,
              std::uint8_t* lpGroupRows, std::uint16_t wRenderFlags) {
    const std::uint16_t wRowPerStrip = lpPage->wRowPerStrip;
    const std::uint32_t dwRowBytes = lpPage->wByteWidePg;
    std::uint32_t dwRowsInGroup = 0;
    std::uint32_t dwStrips = 0;
    for (std::uint32_t y = region.y0; y < region.yEnd;) {
        if (y == region.y0 || y % wRowPerStrip == 0) {
            if (y != region.y0 && KDXPRT_EscapePressed() && KDXPRT_AskStop()) {
                return false;
            }
            Spinner(dwStrips++);
        }
        tagStripTable* lpSlot = TakeStrip(lpDoc, lpPage, y, wRenderFlags, true);
        if (lpSlot == nullptr) {
            return false;
        }
        const std::uint32_t dwStripEnd = (y / wRowPerStrip + 1) * wRowPerStrip;
        bool bOk = true;
        for (; y < region.yEnd && y < dwStripEnd && bOk; ++y) {
            std::memcpy(lpGroupRows + dwRowsInGroup * dwRowBytes,
                        lpSlot->lpBits + (y % wRowPerStrip) * dwRowBytes, dwRowBytes);
            if (++dwRowsInGroup == 8) {
                bOk = GroupRoom(*lpRot) == 1;
                if (bOk) {
                    TurnGroup(*lpRot, lpGroupRows, dwRowBytes, region.x0, region.x1);
                    dwRowsInGroup = 0;
                }
            }
        }
        KDXPAGE_DropStrip(lpSlot);
        if (!bOk) {
            return false;
        }
    }
    return true;
}

// The page descriptor takes the turned page, whose strips are all in the swap file now; the region
// becomes the whole turned page, whose size may have lost the rows and columns past the last
// multiple of 8.
void AdoptTurnedPage(tagKdxPageDescriptor* lpPage, const Rotation& rot, const TurnRegion& region,
                     std::int16_t* lpRegion) {
    for (std::uint16_t i = 0; i < lpPage->wStripSlots; ++i) {
        KDXPAGE_DropStrip(&lpPage->lpStrip[i]);
    }
    const auto wCount =
        static_cast<std::uint16_t>((rot.dwTurnedHigh + rot.dwRowsPerStrip - 1) / rot.dwRowsPerStrip);
    lpPage->c.wPixWide_use = static_cast<std::uint16_t>(region.yEnd - region.y0);
    lpPage->c.wPixHigh_use = static_cast<std::uint16_t>(rot.dwTurnedHigh);
    lpPage->wPixWide = lpPage->c.wPixWide_use;
    lpPage->wPixHigh = lpPage->c.wPixHigh_use;
    lpPage->wByteWidePg = static_cast<std::uint16_t>(rot.dwTurnedBytes);
    lpPage->wByteWideNull = 0;
    lpPage->wFlags = KDXPD_RESERVED;
    lpPage->wRowPerStrip = static_cast<std::uint16_t>(rot.dwRowsPerStrip);
    lpPage->wStripCount = wCount;
    KDXMEM_SetStripSize(static_cast<std::uint16_t>(rot.dwStripSize));
    for (std::uint16_t i = 0; i < wCount && i < lpPage->wStripSlots; ++i) {
        lpPage->lpStrip[i].wFlags = KDXMEM_STRIP_INSWAP;
    }
    lpRegion[0] = 0;
    lpRegion[1] = 0;
    lpRegion[2] = static_cast<std::int16_t>(lpPage->c.wPixWide_use);
    lpRegion[3] = static_cast<std::int16_t>(lpPage->c.wPixHigh_use);
}

}  // namespace

std::int16_t KDXPRT_RotatePage(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::int16_t* lpRegion,
                               std::uint16_t wRenderFlags) {
    if (lpPage->c.IsCompressInMem == 0 && KDXPAGE_Prepare(lpDoc, lpPage) != 1) {
        return 0;
    }
    TurnRegion region{};
    if (!TurnRegionValid(lpPage, lpRegion, &region)) {
        return 0;
    }
    Rotation rot{};
    if (!PlanRotation(lpPage, region, &rot)) {
        return 0;
    }
    const std::uint32_t dwRowBytes = lpPage->wByteWidePg;
    auto* lpGroupRows = static_cast<std::uint8_t*>(KDXMEM_Alloc(8 * dwRowBytes, 0));
    rot.lpGather = static_cast<std::uint8_t*>(KDXMEM_Alloc(10 * rot.dwGroupsPerBuffer + 8, 0));
    std::int16_t iResult = 0;
    if (lpGroupRows != nullptr && rot.lpGather != nullptr &&
        DropStripsAbove(lpDoc, lpPage, region.y0, wRenderFlags) &&
        TurnRows(&rot, lpDoc, lpPage, region, lpGroupRows, wRenderFlags) &&
        (rot.dwGroups == 0 || FlushBatch(rot) == 1)) {
        AdoptTurnedPage(lpPage, rot, region, lpRegion);
        iResult = 1;
    }
    for (std::uint16_t i = 0; i < rot.wBuffers; ++i) {
        KDXMEM_Free(rot.alpBuffers[i]);
    }
    KDXMEM_Free(rot.lpGather);
    KDXMEM_Free(lpGroupRows);
    ClearInUse(lpPage);
    return iResult;
}
