// Page reduction: the walk over a page's strips that turns a region of one-bit page rows into gray
// rows on the screen (or, in printer mode, hands the rows unchanged to the printer back-end).
//
// Each f x f block of page pixels becomes one screen pixel whose gray level depends on its number of
// black pixels. Finished rows collect in a batch of 40 and go to the VGA writers together; at factor 1
// without notes the rows go to the screen one by one in black and white.
#include <cstring>

#include "src/display/kdxdisp.h"
#include "src/display/kdxdisp_int.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/status/kdxsts.h"

namespace {

constexpr std::uint16_t kBatchRows = 40;
constexpr std::uint16_t kCountTableBytes = 260;

// Failure steps, reported as the first parameter.
enum : KDXPARAM {
    kFailFactor = 1,
    kFailSize = 2,
    kFailColors = 4,
    kFailRegion = 5,
};

std::uint16_t s_wLastFlags = 0;
KDXDISP_PrinterRowFn s_fnPrinterRow = nullptr;

constexpr std::uint8_t kTwoLevelColors[2] = {15, 0};

// Factor 1 with notes in gray: each page byte becomes four bytes of packed pixels (a set bit black,
// colour 0; a clear bit white, colour 15).
void BuildExpansion(std::uint8_t* lpTable) {
    static constexpr std::uint8_t kPair[4] = {0xFF, 0xF0, 0x0F, 0x00};
    for (int b = 0; b < 256; ++b) {
        for (int k = 0; k < 4; ++k) {
            lpTable[4 * b + k] = kPair[(b >> (6 - 2 * k)) & 3];
        }
    }
}

// The plan and the buffers of one page walk (one call of KDXDISP_ShowRegion).
struct Walk {
    tagKdxDocument* lpDoc = nullptr;
    tagKdxPageDescriptor* lpPage = nullptr;
    std::uint16_t wFactor = 0;
    std::uint16_t wMask = 0;      // printer mode bits; 0 on the screen
    std::uint16_t wNoteBits = 0;  // note mode of the render flags
    std::uint16_t wRenderFlags = 0;
    std::uint16_t wOrgX8 = 0;
    std::uint16_t wOrgY = 0;
    std::uint16_t wLevels = 0;
    std::uint16_t wWeight = 0;
    bool bNotes = false;   // notes painted in gray into the batches
    bool bDirect = false;  // factor 1 without notes: rows written one by one
    std::uint16_t w = 0;   // output size
    std::uint16_t h = 0;
    std::uint32_t x0 = 0;  // first page column and row of the walk, last row
    std::uint32_t y0 = 0;
    std::uint32_t yLast = 0;
    std::uint8_t* lpBatch = nullptr;
    std::uint8_t* lpWork = nullptr;
    std::uint8_t* lpColors = nullptr;
    std::uint8_t* lpAcc8 = nullptr;
    std::uint16_t* lpAcc16 = nullptr;
    bool bSums = false;  // factor 2 or 3: column sums in place of the accumulators
    std::uint8_t* lpSum0 = nullptr;
    std::uint8_t* lpSum1 = nullptr;
    std::uint32_t dwSumBytes = 0;
    std::uint32_t dwRowBits = 0;  // page bits of a row that the walk counts
    std::uint8_t abSumColors[64];
    std::uint8_t abExpand[1024];
};

// The page loaded afresh when the render flags ask for it, prepared when it is not.
bool ReadyPage(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wRenderFlags) {
    if ((wRenderFlags & KDXDISP_RELOAD) != 0) {
        // The page is decoded forward only: to see its rows again from the top it is loaded afresh.
        const std::uint16_t wPageNumber = lpPage->c.wPageNumber;
        KDXPAGE_Release(lpDoc, lpPage, 0);
        if (KDXPAGE_Load(lpDoc, wPageNumber, 0xFFFF, lpPage) != 1) {
            return false;
        }
    }
    if (lpPage->c.IsCompressInMem == 0) {
        if (KDXPAGE_Prepare(lpDoc, lpPage) != 1) {
            return false;
        }
        KDXPAGE_BuildTints();
    }
    return true;
}

// The plan of the walk: the region clamped to the page, the factor, notes and direct mode, the output
// size and the walk's start. 0, or the number of the failing check (reported with message 88).
KDXPARAM PlanWalk(Walk& k, std::int16_t iLeft, std::int16_t iTop, std::int16_t iRight, std::int16_t iBottom,
                  std::int16_t iColors) {
    const tagKdxPageDescriptor* lpPage = k.lpPage;
    const std::int32_t left = iLeft < 0 ? 0 : iLeft;
    const std::int32_t top = iTop < 0 ? 0 : iTop;
    const std::int32_t right = iRight > lpPage->c.wPixWide_use ? lpPage->c.wPixWide_use : iRight;
    const std::int32_t bottom = iBottom > lpPage->c.wPixHigh_use ? lpPage->c.wPixHigh_use : iBottom;
    if (right < left || bottom < top) {
        return kFailRegion;
    }
    k.wLevels = iColors >= 16 ? 16 : (iColors >= 4 ? 4 : 2);

    const KDXDISP_FACTOR* p = g_kdxdispFactors;
    while (p->wFactor > k.wFactor) {
        ++p;
    }
    if (p->wFactor != k.wFactor || k.wFactor == 0) {
        return kFailFactor;
    }
    k.wWeight = p->wWeight;

    if (k.wMask == 0) {
        k.bNotes = KDXPAGE_PaintsNotes(lpPage, k.wNoteBits) != 0;
    }
    k.bDirect = k.wFactor == 1 && !k.bNotes;
    if (k.wFactor == 1 && k.bNotes) {
        BuildExpansion(k.abExpand);
    }

    k.w = static_cast<std::uint16_t>(static_cast<std::uint32_t>(right - left) / k.wFactor);
    k.h = static_cast<std::uint16_t>(static_cast<std::uint32_t>(bottom - top) / k.wFactor);
    // A region that reaches past the page's right or bottom edge ends with the page's last block
    // even where the page stops inside it; the pixels beyond the page count as white. Otherwise
    // the last column and row of a page whose size is not a multiple of the factor could never be
    // seen, and a page narrower or lower than one block could not be shown at all.
    if (iRight > lpPage->c.wPixWide_use && static_cast<std::uint32_t>(right - left) % k.wFactor != 0) {
        ++k.w;
    }
    if (iBottom > lpPage->c.wPixHigh_use && static_cast<std::uint32_t>(bottom - top) % k.wFactor != 0) {
        ++k.h;
    }
    if (k.w == 0 || k.h == 0) {
        return kFailSize;
    }

    // Counting works on whole bytes: the walk starts at a column that is a multiple of both f and 8.
    k.x0 = k.wFactor * (static_cast<std::uint32_t>(left) / k.wFactor);
    k.y0 = k.wFactor * (static_cast<std::uint32_t>(top) / k.wFactor);
    k.yLast = k.y0 + std::uint32_t{k.h} * k.wFactor - 1;
    while (k.x0 % 8 != 0) {
        k.x0 -= k.wFactor;
    }
    return 0;
}

// What obtaining the buffers came to: ready, no memory (the allocator has said so), or a step.
constexpr KDXPARAM kBuffersReady = 0;
constexpr KDXPARAM kNoMemory = 0xFFFF;

// The walk's buffers: the batch buffer unless direct, and for f > 1 the work buffer with its counting
// table and count-to-colour table.
KDXPARAM ObtainBuffers(Walk& k) {
    if (!k.bDirect) {
        k.lpBatch = static_cast<std::uint8_t*>(KDXMEM_Alloc((std::uint32_t{k.w} + 7) * 20, KDXMEM_NOZERO));
        if (k.lpBatch == nullptr) {
            return kNoMemory;
        }
    }
    if (k.wFactor == 1) {
        return kBuffersReady;
    }
    // Work buffer: counting table, count-to-colour table, accumulator row.
    const std::uint32_t dwCells = std::uint32_t{k.wFactor} * k.wFactor;
    k.lpWork = static_cast<std::uint8_t*>(KDXMEM_Alloc(dwCells + 8u * k.w + 404, 0));
    if (k.lpWork == nullptr) {
        return kNoMemory;  // the allocator has said that memory is short: once is enough
    }
    KDXDISP_BuildCountTable(k.wFactor, k.lpWork);
    k.lpColors = k.lpWork + kCountTableBytes;
    std::uint8_t* lpAcc = k.lpColors + dwCells + 16;
    k.lpAcc8 = lpAcc;
    k.lpAcc16 = reinterpret_cast<std::uint16_t*>(lpAcc);
    const std::uint8_t* lpLevelColors =
        k.wLevels == 4 ? g_kdxdispLevelColors : (k.wLevels == 2 ? kTwoLevelColors : nullptr);
    // No colours are defined for 16 levels: such a table cannot be built.
    if (KDXDISP_BuildCountColors(k.wFactor, k.wLevels, lpLevelColors, k.lpColors, k.wWeight) == 0) {
        return kFailColors;
    }
    if (k.wFactor <= 3) {
        // The two bit rows of the column sums take the accumulators' place (0.75 w bytes of their 8 w).
        k.bSums = true;
        k.dwSumBytes = KDXDISP_SumBytes(k.wFactor, k.w);
        k.lpSum0 = lpAcc;
        k.lpSum1 = lpAcc + k.dwSumBytes;
        KDXDISP_BuildSumColors(k.wFactor, k.lpColors, k.abSumColors);
        // Bits past the page's right edge count as white.
        const std::uint32_t dwCover = std::uint32_t{k.w} * k.wFactor;
        const std::uint32_t dwOnPage = k.lpPage->c.wPixWide_use - k.x0;
        k.dwRowBits = dwCover < dwOnPage ? dwCover : dwOnPage;
    }
    return kBuffersReady;
}

// The strip of page row y, in memory and marked in use (restored from the swap file or decoded);
// in printer mode the tinted areas are painted into it as dots. Null when it cannot be had.
tagStripTable* TakeStrip(Walk& k, std::uint32_t y) {
    tagKdxPageDescriptor* lpPage = k.lpPage;
    const std::uint16_t wRowPerStrip = lpPage->wRowPerStrip;
    const std::uint32_t dwStrip = y / wRowPerStrip;
    tagStripTable* lpSlot = KDXPAGE_TakeStrip(k.lpDoc, lpPage, dwStrip, k.wRenderFlags);
    if (lpSlot == nullptr) {
        return nullptr;
    }
    if (k.wMask != 0 && k.wNoteBits != 0 && (lpPage->wFlags & KDXPD_HAS_AREANOTE) != 0) {
        KDXPAGE_PaintNotes(lpPage, lpSlot->lpBits, 0, static_cast<std::uint16_t>(dwStrip * wRowPerStrip),
                           lpPage->c.wPixWide_use, wRowPerStrip, 1, KDXPAGE_PAINT_BITS | KDXNOTE_MODE_FULL);
    }
    return lpSlot;
}

// Adds a page row's black counts into the accumulators; the bits of the last block that lie beyond
// the page are taken out of its count.
void CountRow(const Walk& k, const std::uint8_t* lpRow) {
    if (k.bSums) {
        KDXDISP_SumRow(lpRow, k.dwRowBits, k.lpSum0, k.lpSum1);
        return;
    }
    KDXDISP_CountRow(k.wFactor, k.lpWork, lpRow, k.w, k.lpAcc8, k.lpAcc16);
    const std::uint32_t dwPageWide = k.lpPage->c.wPixWide_use;
    const std::uint32_t dwCoverEnd = k.x0 + std::uint32_t{k.w} * k.wFactor;
    if (dwCoverEnd <= dwPageWide) {
        return;
    }
    const std::uint8_t* lpRowStart = lpRow - k.x0 / 8;
    unsigned nBeyond = 0;
    for (std::uint32_t c = dwPageWide; c < dwCoverEnd; ++c) {
        nBeyond += (lpRowStart[c / 8] >> (7 - c % 8)) & 1u;
    }
    if (k.wFactor < 8) {
        k.lpAcc8[k.w - 1] = static_cast<std::uint8_t>(k.lpAcc8[k.w - 1] - nBeyond);
    } else {
        k.lpAcc16[k.w - 1] = static_cast<std::uint16_t>(k.lpAcc16[k.w - 1] - nBeyond);
    }
}

// A direct row (factor 1 without notes): to the screen in black and white, or in printer mode to the
// printer's row writer. Its result; anything but 1 ends the walk.
std::int16_t WriteDirectRow(const Walk& k, std::uint16_t o, const std::uint8_t* lpRow) {
    if (k.wMask == 0) {
        return KDXDISP_WriteBitRow(k.wOrgX8, static_cast<std::uint16_t>(k.wOrgY + o), k.w, lpRow);
    }
    if (s_fnPrinterRow != nullptr) {
        return s_fnPrinterRow(k.wMask, static_cast<std::uint16_t>(k.wOrgY + o), k.w, k.wOrgY,
                              static_cast<std::uint16_t>(k.wOrgY + k.h), const_cast<std::uint8_t*>(lpRow));
    }
    return 0;
}

// An output row into the batch: the page row expanded (factor 1 with notes), or the accumulators
// through the count-to-colour table, which are cleared for the next row.
void PutBatchRow(const Walk& k, std::uint8_t* lpOut, const std::uint8_t* lpRow) {
    if (k.wFactor == 1) {
        const std::uint32_t dwBitBytes = (std::uint32_t{k.w} + 7) / 8;
        for (std::uint32_t i = 0; i < dwBitBytes; ++i) {
            std::memcpy(lpOut + 4 * i, k.abExpand + 4 * lpRow[i], 4);
        }
        return;
    }
    if (k.bSums) {
        KDXDISP_SumsToGray(k.wFactor, k.abSumColors, k.lpSum0, k.lpSum1, k.w, lpOut);
        std::memset(k.lpSum0, 0, 2 * k.dwSumBytes);
        return;
    }
    const std::uint32_t dwPairs = (std::uint32_t{k.w} + 1) / 2;
    if (k.wFactor < 8) {
        // Eight white blocks (all counts 0) at a time become four bytes of white.
        const auto cWhite = static_cast<std::uint8_t>(k.lpColors[0] << 4 | k.lpColors[0]);
        std::uint32_t i = 0;
        for (; i + 4 <= dwPairs; i += 4) {
            std::uint64_t qwCounts;
            std::memcpy(&qwCounts, k.lpAcc8 + 2 * i, 8);
            if (qwCounts == 0) {
                std::memset(lpOut + i, cWhite, 4);
                continue;
            }
            for (std::uint32_t j = i; j < i + 4; ++j) {
                lpOut[j] = static_cast<std::uint8_t>((k.lpColors[k.lpAcc8[2 * j]] << 4) |
                                                     k.lpColors[k.lpAcc8[2 * j + 1]]);
            }
        }
        for (; i < dwPairs; ++i) {
            lpOut[i] = static_cast<std::uint8_t>((k.lpColors[k.lpAcc8[2 * i]] << 4) |
                                                 k.lpColors[k.lpAcc8[2 * i + 1]]);
        }
        std::memset(k.lpAcc8, 0, std::uint32_t{k.w} + 8);
    } else {
        for (std::uint32_t i = 0; i < dwPairs; ++i) {
            lpOut[i] = static_cast<std::uint8_t>((k.lpColors[k.lpAcc16[2 * i]] << 4) |
                                                 k.lpColors[k.lpAcc16[2 * i + 1]]);
        }
        std::memset(k.lpAcc16, 0, 2 * std::uint32_t{k.w} + 8);
    }
}

// The batch's rows to the screen, with the notes painted in first: `rows` rows ending with output
// row o.
void WriteBatch(const Walk& k, std::uint16_t o, std::uint16_t rows) {
    const std::uint16_t wFirst = static_cast<std::uint16_t>(o - rows + 1);
    if (k.bNotes) {
        KDXPAGE_PaintNotes(k.lpPage, k.lpBatch, static_cast<std::uint16_t>(k.x0),
                           static_cast<std::uint16_t>(k.y0 + std::uint32_t{k.wFactor} * wFirst), k.w, rows,
                           k.wFactor, k.wRenderFlags);
    }
    KDXDISP_WriteGrayRows(k.wOrgX8, static_cast<std::uint16_t>(k.wOrgY + wFirst), k.w, rows, k.lpBatch);
}

// The walk: the strips above the region decoded, then every page row of the region counted
// and every output row written. 1, or the result that ended the walk (0 for a strip that cannot be
// had, a direct row's refusal).
std::int16_t WalkRows(Walk& k) {
    tagKdxPageDescriptor* lpPage = k.lpPage;
    const std::uint16_t wRowPerStrip = lpPage->wRowPerStrip;
    const std::uint16_t wBytesPerRow = lpPage->wByteWidePg;
    if (KDXPAGE_DecodeStrips(k.lpDoc, lpPage, static_cast<std::uint16_t>(k.y0 / wRowPerStrip),
                             k.wRenderFlags) != 1) {
        return 0;
    }
    const std::uint32_t dwStride = (std::uint32_t{k.w} + 7) / 2;
    const std::uint32_t dwPageHigh = lpPage->c.wPixHigh_use;
    tagStripTable* lpSlot = nullptr;
    const std::uint8_t* lpRow = nullptr;
    std::uint16_t r = wRowPerStrip;
    std::uint16_t o = 0;
    for (std::uint32_t y = k.y0; y <= k.yLast; ++y) {
        const bool bPageRow = y < dwPageHigh;
        if (bPageRow && r == wRowPerStrip) {
            lpSlot = TakeStrip(k, y);
            if (lpSlot == nullptr) {
                return 0;
            }
            r = static_cast<std::uint16_t>(y % wRowPerStrip);
            lpRow = lpSlot->lpBits + std::uint32_t{wBytesPerRow} * r + k.x0 / 8;
        }
        if (bPageRow && k.wFactor != 1) {
            CountRow(k, lpRow);
        }
        if (y % k.wFactor == k.wFactor - 1u || y == k.yLast) {
            const std::uint16_t wBatchRow = o % kBatchRows;
            if (k.bDirect) {
                const std::int16_t iRow = WriteDirectRow(k, o, lpRow);
                if (iRow != 1) {
                    return iRow;
                }
            } else {
                PutBatchRow(k, k.lpBatch + wBatchRow * dwStride, lpRow);
                if (wBatchRow == kBatchRows - 1 || y == k.yLast) {
                    WriteBatch(k, o, static_cast<std::uint16_t>(wBatchRow + 1));
                }
            }
            ++o;
        }
        if (bPageRow) {
            lpRow += wBytesPerRow;
            ++r;
            if (r == wRowPerStrip) {
                lpSlot->wFlags &= static_cast<std::uint16_t>(~KDXMEM_STRIP_INUSE);
            }
        }
    }
    return 1;
}

}  // namespace

std::uint16_t KDXDISP_GetLastFlags() {
    return s_wLastFlags;
}

std::uint16_t KDXDISP_SetLastFlags(std::uint16_t wFlags) {
    s_wLastFlags = wFlags;
    return wFlags;
}

void KDXDISP_SetPrinterRowWriter(KDXDISP_PrinterRowFn fnWriteRow) {
    s_fnPrinterRow = fnWriteRow;
}

std::int16_t KDXDISP_ShowRegion(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wMode,
                                std::uint16_t wFactor, std::uint16_t wOrgX, std::uint16_t wOrgY,
                                std::int16_t iLeft, std::int16_t iTop, std::int16_t iRight,
                                std::int16_t iBottom, std::uint16_t wRenderFlags, std::int16_t iColors) {
    if (!ReadyPage(lpDoc, lpPage, wRenderFlags)) {
        return 0;  // the engine has reported why
    }
    Walk k;
    k.lpDoc = lpDoc;
    k.lpPage = lpPage;
    k.wFactor = wFactor;
    k.wMask = wMode & KDXDISP_PRINTMASK;
    k.wNoteBits = wRenderFlags & KDXDISP_NOTEMODE;
    k.wRenderFlags = wRenderFlags;
    k.wOrgX8 = wOrgX & 0x0FF8;
    k.wOrgY = wOrgY;

    std::int16_t iResult = 0;
    KDXPARAM failStep = PlanWalk(k, iLeft, iTop, iRight, iBottom, iColors);
    if (failStep == 0) {
        failStep = ObtainBuffers(k);
        if (failStep == kNoMemory) {
            failStep = 0;
        } else if (failStep == kBuffersReady) {
            iResult = WalkRows(k);
            if (iResult == 1) {
                s_wLastFlags = wRenderFlags;
            }
        }
    }

    // Whatever the outcome: a failing check reported, the buffers given back, no strip left in use.
    if (failStep != 0) {
        KDXSTS_Message(KDXPAGE_STS_INTERNAL, "", KDXSTS_FMT_NUM, failStep, 0);  // message 88
    }
    KDXMEM_Free(k.lpWork);
    KDXMEM_Free(k.lpBatch);
    for (std::uint16_t i = 0; i < lpPage->wStripSlots && lpPage->lpStrip != nullptr; ++i) {
        lpPage->lpStrip[i].wFlags &= static_cast<std::uint16_t>(~KDXMEM_STRIP_INUSE);
    }
    return iResult;
}
