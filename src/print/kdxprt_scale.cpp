// Printing a page at another resolution (each printer pixel black when enough of the page pixels
// under it are black) and turning a page image a quarter turn for the raster printers, through the
// swap file, so that the page walk and the scaler read the turned page from there.
#include <cstring>

#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/hsc/hsc.h"
#include "src/print/kdxprt.h"
#include "src/status/kdxsts.h"

namespace {

constexpr std::uint8_t kEndMark = 255;
constexpr std::uint16_t kMaxWide = 5100;
constexpr std::uint16_t kMaxHigh = 8400;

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
std::uint32_t OutputUnits(const std::uint8_t* lpTable, std::uint16_t s, std::uint16_t d, std::uint32_t dwExtent,
                          bool bPartial) {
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

// Adds to each output column's accumulator the black pixels of the row in the column's step
// (lpStart[c], lpLen[c] pixels, 0 meaning 1). The counting is made twice, with the processor's
// population count instruction and without, and the loader picks the one the processor runs.
__attribute__((target_clones("popcnt", "default"))) void AddColumnCounts(
    const std::uint8_t* lpRow, std::uint32_t dwRowBytes, std::uint16_t* lpPrefix, const std::uint16_t* lpStart,
    const std::uint8_t* lpLen, std::uint32_t w, std::uint8_t* lpAcc) {
    // Bit counts before each byte of the row: a step's count is a difference of two of them.
    std::uint32_t dwSum = 0;
    for (std::uint32_t j = 0; j < dwRowBytes; ++j) {
        lpPrefix[j] = static_cast<std::uint16_t>(dwSum);
        dwSum += static_cast<std::uint32_t>(__builtin_popcount(lpRow[j]));
    }
    lpPrefix[dwRowBytes] = static_cast<std::uint16_t>(dwSum);
    if (dwSum == 0) {
        return;
    }
    for (std::uint32_t c = 0; c < w; ++c) {
        const std::uint32_t a = lpStart[c];
        const std::uint32_t b = a + (lpLen[c] != 0 ? lpLen[c] : 1u);
        const unsigned ka = a & 7;
        const unsigned kb = b & 7;
        const std::uint32_t dwBeforeA =
            lpPrefix[a >> 3] + (ka != 0 ? static_cast<std::uint32_t>(__builtin_popcount(lpRow[a >> 3] >> (8 - ka))) : 0u);
        const std::uint32_t dwBeforeB =
            lpPrefix[b >> 3] + (kb != 0 ? static_cast<std::uint32_t>(__builtin_popcount(lpRow[b >> 3] >> (8 - kb))) : 0u);
        lpAcc[c] = static_cast<std::uint8_t>(lpAcc[c] + (dwBeforeB - dwBeforeA));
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

std::int16_t KDXPRT_ScalePage(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wMode,
                              std::uint16_t sx, std::uint16_t dx, std::uint16_t sy, std::uint16_t dy,
                              std::int16_t* lpRegion, std::uint16_t wRenderFlags) {
    if (lpPage->c.IsCompressInMem == 0 && KDXPAGE_Prepare(lpDoc, lpPage) != 1) {
        return 0;
    }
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
        return 0;
    }
    const std::uint16_t wRowsLow = static_cast<std::uint16_t>(sy / dy);
    Reduce(&sx, &dx);
    Reduce(&sy, &dy);

    // The step tables first, on their own, to size the rest.
    auto* lpTables = static_cast<std::uint8_t*>(KDXMEM_Alloc(std::uint32_t{dx} + dy + 2, 0));
    if (lpTables == nullptr) {
        return 0;
    }
    std::uint8_t* lpColSteps = lpTables;
    std::uint8_t* lpRowSteps = lpTables + dx + 1;
    KDXPRT_BuildSteps(sx, dx, lpColSteps);
    KDXPRT_BuildSteps(sy, dy, lpRowSteps);
    const std::uint32_t w = OutputUnits(lpColSteps, sx, dx, static_cast<std::uint32_t>(right - left), false);
    const std::uint32_t h = OutputUnits(lpRowSteps, sy, dy, static_cast<std::uint32_t>(bottom - top), true);
    if (w > kMaxWide || h > kMaxHigh) {
        KDXMEM_Free(lpTables);
        KDXSTS_Message(KDXPRT_STS_SCALE, "", KDXSTS_FMT_NUM, 10, 0);
        return 0;
    }

    // Work block: for each output column its first source column (16-bit), its step length and its
    // two thresholds; the accumulators; the packed output row; the bit counts of the row's bytes.
    const std::uint32_t dwRowBytes = lpPage->wByteWidePg;
    const std::uint32_t dwBlock = 2 * w + w + 2 * w + w + (w + 8) / 8 + 2 * (dwRowBytes + 1) + 16;
    auto* lpWork = static_cast<std::uint8_t*>(KDXMEM_Alloc(dwBlock, 0));
    if (lpWork == nullptr) {
        KDXMEM_Free(lpTables);
        return 0;
    }
    auto* lpStart = reinterpret_cast<std::uint16_t*>(lpWork);
    std::uint8_t* lpLen = lpWork + 2 * w;
    std::uint8_t* lpThreshold[2] = {lpLen + w, lpLen + 2 * w};
    std::uint8_t* lpAcc = lpLen + 3 * w;
    std::uint8_t* lpOut = lpAcc + w;
    auto* lpPrefix = reinterpret_cast<std::uint16_t*>(lpOut + (w + 8) / 8 + ((w + 8) / 8) % 2);
    {
        Steps steps{lpColSteps};
        std::uint32_t dwPos = 0;
        for (std::uint32_t c = 0; c < w; ++c) {
            const std::uint8_t len = steps.Next();
            // A step of 0 at the right end shows the region's last column again.
            const std::uint32_t dwShown = len == 0 && left + dwPos >= static_cast<std::uint32_t>(right)
                                              ? static_cast<std::uint32_t>(right - 1 - left)
                                              : dwPos;
            lpStart[c] = static_cast<std::uint16_t>(left + dwShown);
            lpLen[c] = len;
            lpThreshold[0][c] = static_cast<std::uint8_t>(len * wRowsLow / 4);
            lpThreshold[1][c] = static_cast<std::uint8_t>(len * (wRowsLow + 1) / 4);
            dwPos += len;
        }
    }

    std::int16_t iResult = 1;
    const bool bNotes = (wMode & 0x8F00) != 0 && (wRenderFlags & KDXNOTE_MODEMASK) != 0;
    const std::uint16_t wRowPerStrip = lpPage->wRowPerStrip;
    const std::uint16_t wOutWidth = static_cast<std::uint16_t>(w & ~7u);
    const std::uint32_t dwOutBytes = (w + 7) / 8;
    if (KDXPAGE_DecodeStrips(lpDoc, lpPage, static_cast<std::uint16_t>(top / wRowPerStrip), wRenderFlags) !=
        1) {
        iResult = 0;
    }
    Steps rows{lpRowSteps};
    std::uint8_t bStep = rows.Next();
    while (bStep == 0) {
        bStep = rows.Next();  // a table never starts with 0; this only guards the walk
    }
    std::uint32_t dwInStep = 0;
    std::uint16_t wOutRow = 0;
    tagStripTable* lpSlot = nullptr;
    const std::uint8_t* lpRow = nullptr;
    std::uint32_t r = wRowPerStrip;
    auto emit = [&](std::uint8_t bLen) -> bool {
        const std::uint8_t* lpThr = bLen == wRowsLow ? lpThreshold[0] : lpThreshold[1];
        std::memset(lpOut, 0, dwOutBytes);
        for (std::uint32_t c = 0; c < w; ++c) {
            if (lpAcc[c] > lpThr[c]) {
                lpOut[c >> 3] = static_cast<std::uint8_t>(lpOut[c >> 3] | (0x80 >> (c & 7)));
            }
        }
        for (;;) {
            const std::int16_t iRow =
                KDXPRT_WriteRow(wMode, wOutRow, wOutWidth, 0, static_cast<std::uint16_t>(h), lpOut);
            ++wOutRow;
            if (iRow != 1) {
                iResult = iRow;
                return false;
            }
            if (rows.Peek() != 0 || wOutRow >= h) {
                break;
            }
            rows.Next();
        }
        std::memset(lpAcc, 0, w);
        return true;
    };
    for (std::int32_t y = top; y < bottom && iResult == 1; ++y) {
        if (r == wRowPerStrip) {
            lpSlot = TakeStrip(lpDoc, lpPage, static_cast<std::uint32_t>(y), wRenderFlags, bNotes);
            if (lpSlot == nullptr) {
                iResult = 0;
                break;
            }
            r = static_cast<std::uint32_t>(y) % wRowPerStrip;
            lpRow = lpSlot->lpBits + dwRowBytes * r;
        }
        AddColumnCounts(lpRow, dwRowBytes, lpPrefix, lpStart, lpLen, w, lpAcc);
        ++dwInStep;
        if (dwInStep == bStep || y == bottom - 1) {
            if (!emit(bStep)) {
                break;
            }
            dwInStep = 0;
            bStep = rows.Next();
            while (bStep == 0) {
                bStep = rows.Next();
            }
        }
        lpRow += dwRowBytes;
        ++r;
        if (r == wRowPerStrip) {
            lpSlot->wFlags &= static_cast<std::uint16_t>(~KDXMEM_STRIP_INUSE);
        }
    }
    KDXMEM_Free(lpWork);
    KDXMEM_Free(lpTables);
    ClearInUse(lpPage);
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
    const std::uint32_t dwNeed = rot.dwGroups / rot.dwGroupsPerBuffer;
    if (dwNeed < rot.wBuffers) {
        return 1;
    }
    if (rot.wBuffers < 10) {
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
    const int iFlushed = FlushBatch(rot);
    return iFlushed == 1 ? 1 : (iFlushed < 0 ? -1 : -2);
}

// Eight source rows (row k at lpRows + k x stride) into group g: for turned row t = x1 - 1 - x the
// byte of source column x, the first row in bit 7.
void TurnGroup(Rotation& rot, const std::uint8_t* lpRows, std::uint32_t stride, std::uint32_t x0,
               std::uint32_t x1) {
    const std::uint32_t g = rot.dwGroups;
    std::uint8_t* lpOut =
        rot.alpBuffers[g / rot.dwGroupsPerBuffer] + (g % rot.dwGroupsPerBuffer) * rot.dwTurnedHigh;
    for (std::uint32_t bx = x0 / 8; bx < x1 / 8; ++bx) {
        std::uint8_t in[8];
        for (int k = 0; k < 8; ++k) {
            in[k] = lpRows[k * stride + bx];
        }
        for (unsigned bit = 0; bit < 8; ++bit) {
            std::uint8_t v = 0;
            for (int k = 0; k < 8; ++k) {
                v = static_cast<std::uint8_t>(v | (((in[k] >> (7 - bit)) & 1) << (7 - k)));
            }
            const std::uint32_t x = 8 * bx + bit;
            lpOut[x1 - 1 - x] = v;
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
    if (std::strncmp(HsKey, "ESC", 3) == 0) {
        g_kdxPrintJob.bEscapePending = 1;
    }
}

}  // namespace

std::int16_t KDXPRT_RotatePage(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::int16_t* lpRegion,
                               std::uint16_t wRenderFlags) {
    if (lpPage->c.IsCompressInMem == 0 && KDXPAGE_Prepare(lpDoc, lpPage) != 1) {
        return 0;
    }
    const std::uint32_t y0 = static_cast<std::uint32_t>(lpRegion[0]) & ~7u;
    const std::uint32_t yEnd = static_cast<std::uint32_t>(lpRegion[2]) & ~7u;  // y1 + 1
    const std::uint32_t x0 = static_cast<std::uint32_t>(lpRegion[1]) & ~7u;
    const std::uint32_t x1 = static_cast<std::uint32_t>(lpRegion[3]) & ~7u;
    if (lpRegion[0] < 0 || lpRegion[1] < 0 || yEnd <= y0 || x1 <= x0 || yEnd > lpPage->c.wPixHigh_use ||
        x1 > lpPage->c.wPixWide_use || lpPage->lpStrip == nullptr) {
        KDXSTS_Message(KDXPRT_STS_SCALE, "", KDXSTS_FMT_NUM, 9, 0);
        return 0;
    }
    Rotation rot{};
    rot.lpPage = lpPage;
    rot.dwTurnedHigh = x1 - x0;
    rot.dwTurnedBytes = (yEnd - y0) / 8;
    const std::uint32_t dwOldStrip = std::uint32_t{lpPage->wByteWidePg} * lpPage->wRowPerStrip + 8;
    // The turned page keeps the strip layout of the page walk: wRowPerStrip rows of B' bytes and 8
    // spare bytes a strip. It must fit the slots the page has, and a strip must stay below 64 KB.
    rot.dwRowsPerStrip = (dwOldStrip - 8) / rot.dwTurnedBytes;
    if (rot.dwRowsPerStrip == 0) {
        rot.dwRowsPerStrip = 1;
    }
    if ((rot.dwTurnedHigh + rot.dwRowsPerStrip - 1) / rot.dwRowsPerStrip > lpPage->wStripSlots) {
        rot.dwRowsPerStrip = (rot.dwTurnedHigh + lpPage->wStripSlots - 1) / lpPage->wStripSlots;
    }
    rot.dwStripSize = rot.dwTurnedBytes * rot.dwRowsPerStrip + 8;
    if (rot.dwStripSize > 65535) {
        KDXSTS_Message(KDXPRT_STS_NOMEMORY, "", KDXSTS_FMT_VERBATIM, 0, 0);
        return 0;
    }
    rot.dwBufferSize = dwOldStrip > rot.dwTurnedHigh ? dwOldStrip : rot.dwTurnedHigh;
    rot.dwGroupsPerBuffer = rot.dwBufferSize / rot.dwTurnedHigh;
    const std::uint32_t dwRowBytes = lpPage->wByteWidePg;
    auto* lpGroupRows = static_cast<std::uint8_t*>(KDXMEM_Alloc(8 * dwRowBytes, 0));
    rot.lpGather = static_cast<std::uint8_t*>(KDXMEM_Alloc(10 * rot.dwGroupsPerBuffer + 8, 0));
    std::int16_t iResult = 0;
    const std::uint16_t wRowPerStrip = lpPage->wRowPerStrip;
    const std::uint32_t dwFirstStrip = y0 / wRowPerStrip;
    bool bOk = lpGroupRows != nullptr && rot.lpGather != nullptr;
    if (bOk) {
        // Strips above the first row are decoded only to reach it, and are not kept: their swap
        // file places are about to hold turned rows.
        bOk =
            KDXPAGE_DecodeStrips(lpDoc, lpPage, static_cast<std::uint16_t>(dwFirstStrip), wRenderFlags) == 1;
        for (std::uint32_t i = 0; i < dwFirstStrip && i < lpPage->wStripSlots; ++i) {
            KDXPAGE_DropStrip(&lpPage->lpStrip[i]);
        }
    }
    std::uint32_t dwRowsInGroup = 0;
    std::uint32_t dwStrips = 0;
    for (std::uint32_t y = y0; bOk && y < yEnd;) {
        if (y == y0 || y % wRowPerStrip == 0) {
            if (y != y0 && KDXPRT_EscapePressed() && KDXPRT_AskStop()) {
                bOk = false;
                break;
            }
            Spinner(dwStrips++);
        }
        tagStripTable* lpSlot = TakeStrip(lpDoc, lpPage, y, wRenderFlags, true);
        if (lpSlot == nullptr) {
            bOk = false;
            break;
        }
        const std::uint32_t dwStripEnd = (y / wRowPerStrip + 1) * wRowPerStrip;
        for (; y < yEnd && y < dwStripEnd; ++y) {
            std::memcpy(lpGroupRows + dwRowsInGroup * dwRowBytes,
                        lpSlot->lpBits + (y % wRowPerStrip) * dwRowBytes, dwRowBytes);
            if (++dwRowsInGroup == 8) {
                const int iRoom = GroupRoom(rot);
                if (iRoom != 1) {
                    bOk = false;
                    break;
                }
                TurnGroup(rot, lpGroupRows, dwRowBytes, x0, x1);
                dwRowsInGroup = 0;
            }
        }
        KDXPAGE_DropStrip(lpSlot);
    }
    if (bOk && rot.dwGroups != 0) {
        bOk = FlushBatch(rot) == 1;
    }
    if (bOk) {
        for (std::uint16_t i = 0; i < lpPage->wStripSlots; ++i) {
            KDXPAGE_DropStrip(&lpPage->lpStrip[i]);
        }
        const std::uint16_t wCount =
            static_cast<std::uint16_t>((rot.dwTurnedHigh + rot.dwRowsPerStrip - 1) / rot.dwRowsPerStrip);
        lpPage->c.wPixWide_use = static_cast<std::uint16_t>(yEnd - y0);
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
        // The turned page is the whole region; its size may have lost the rows and columns past the
        // last multiple of 8.
        lpRegion[0] = 0;
        lpRegion[1] = 0;
        lpRegion[2] = static_cast<std::int16_t>(lpPage->c.wPixWide_use);
        lpRegion[3] = static_cast<std::int16_t>(lpPage->c.wPixHigh_use);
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
