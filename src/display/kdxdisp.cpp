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
    if ((wRenderFlags & KDXDISP_RELOAD) != 0) {
        // The page is decoded forward only: to see its rows again from the top it is loaded afresh.
        const std::uint16_t wPageNumber = lpPage->c.wPageNumber;
        KDXPAGE_Release(lpDoc, lpPage, 0);
        if (KDXPAGE_Load(lpDoc, wPageNumber, 0xFFFF, lpPage) != 1) {
            return 0;
        }
    }
    if (lpPage->c.IsCompressInMem == 0) {
        if (KDXPAGE_Prepare(lpDoc, lpPage) != 1) {
            return 0;
        }
        KDXPAGE_BuildTints();
    }

    std::int16_t iResult = 0;
    KDXPARAM failStep = 0;
    std::uint8_t* lpBatch = nullptr;
    std::uint8_t* lpWork = nullptr;
    std::uint8_t abExpand[1024];

    const std::uint16_t wRowPerStrip = lpPage->wRowPerStrip;
    const std::uint16_t wBytesPerRow = lpPage->wByteWidePg;
    const std::uint16_t wMask = wMode & KDXDISP_PRINTMASK;
    const std::uint16_t wNoteBits = wRenderFlags & KDXDISP_NOTEMODE;
    const std::uint16_t wOrgX8 = wOrgX & 0x0FF8;

    std::int32_t left = iLeft < 0 ? 0 : iLeft;
    std::int32_t top = iTop < 0 ? 0 : iTop;
    std::int32_t right = iRight > lpPage->c.wPixWide_use ? lpPage->c.wPixWide_use : iRight;
    std::int32_t bottom = iBottom > lpPage->c.wPixHigh_use ? lpPage->c.wPixHigh_use : iBottom;

    std::uint16_t wLevels = 0;
    std::uint16_t wWeight = 0;
    bool bNotes = false;
    bool bDirect = false;
    std::uint16_t w = 0;
    std::uint16_t h = 0;
    std::uint32_t x0 = 0;
    std::uint32_t y0 = 0;
    std::uint32_t yLast = 0;
    std::uint8_t* lpColors = nullptr;
    std::uint8_t* lpAcc8 = nullptr;
    std::uint16_t* lpAcc16 = nullptr;

    if (right < left || bottom < top) {
        failStep = kFailRegion;
        goto done;
    }
    wLevels = iColors >= 16 ? 16 : (iColors >= 4 ? 4 : 2);

    {
        const KDXDISP_FACTOR* p = g_kdxdispFactors;
        while (p->wFactor > wFactor) {
            ++p;
        }
        if (p->wFactor != wFactor || wFactor == 0) {
            failStep = kFailFactor;
            goto done;
        }
        wWeight = p->wWeight;
    }

    if (wMask == 0) {
        bNotes = (wNoteBits != 0 && (lpPage->wFlags & KDXPD_HAS_AREANOTE) != 0) ||
                 (wNoteBits == KDXNOTE_MODE_COLLAPSED && (lpPage->wFlags & KDXPD_HAS_BOXNOTE) != 0);
    }
    bDirect = wFactor == 1 && !bNotes;
    if (wFactor == 1 && bNotes) {
        BuildExpansion(abExpand);
    }

    w = static_cast<std::uint16_t>(static_cast<std::uint32_t>(right - left) / wFactor);
    h = static_cast<std::uint16_t>(static_cast<std::uint32_t>(bottom - top) / wFactor);
    // A region that reaches past the page's right or bottom edge ends with the page's last block
    // even where the page stops inside it; the pixels beyond the page count as white. Otherwise
    // the last column and row of a page whose size is not a multiple of the factor could never be
    // seen, and a page narrower or lower than one block could not be shown at all.
    if (iRight > lpPage->c.wPixWide_use && static_cast<std::uint32_t>(right - left) % wFactor != 0) {
        ++w;
    }
    if (iBottom > lpPage->c.wPixHigh_use && static_cast<std::uint32_t>(bottom - top) % wFactor != 0) {
        ++h;
    }
    if (w == 0 || h == 0) {
        failStep = kFailSize;
        goto done;
    }

    // Counting works on whole bytes: the walk starts at a column that is a multiple of both f and 8.
    x0 = wFactor * (static_cast<std::uint32_t>(left) / wFactor);
    y0 = wFactor * (static_cast<std::uint32_t>(top) / wFactor);
    yLast = y0 + std::uint32_t{h} * wFactor - 1;
    while (x0 % 8 != 0) {
        x0 -= wFactor;
    }

    if (!bDirect) {
        lpBatch = static_cast<std::uint8_t*>(KDXMEM_Alloc((std::uint32_t{w} + 7) * 20, KDXMEM_NOZERO));
        if (lpBatch == nullptr) {
            goto done;
        }
    }
    if (wFactor != 1) {
        // Work buffer: counting table, count-to-colour table, accumulator row.
        const std::uint32_t dwCells = std::uint32_t{wFactor} * wFactor;
        lpWork = static_cast<std::uint8_t*>(KDXMEM_Alloc(dwCells + 8u * w + 404, 0));
        if (lpWork == nullptr) {
            goto done;  // the allocator has said that memory is short: once is enough
        }
        KDXDISP_BuildCountTable(wFactor, lpWork);
        lpColors = lpWork + kCountTableBytes;
        std::uint8_t* lpAcc = lpColors + dwCells + 16;
        lpAcc8 = lpAcc;
        lpAcc16 = reinterpret_cast<std::uint16_t*>(lpAcc);
        const std::uint8_t* lpLevelColors =
            wLevels == 4 ? g_kdxdispLevelColors : (wLevels == 2 ? kTwoLevelColors : nullptr);
        // No colours are defined for 16 levels: such a table cannot be built.
        if (KDXDISP_BuildCountColors(wFactor, wLevels, lpLevelColors, lpColors, wWeight) == 0) {
            failStep = kFailColors;
            goto done;
        }
    }

    if (KDXPAGE_DecodeStrips(lpDoc, lpPage, static_cast<std::uint16_t>(y0 / wRowPerStrip), wRenderFlags) !=
        1) {
        goto done;
    }

    {
        const std::uint32_t dwStripSize = std::uint32_t{wBytesPerRow} * wRowPerStrip + 8;
        const std::uint32_t dwStride = (std::uint32_t{w} + 7) / 2;
        const std::uint32_t dwPairs = (std::uint32_t{w} + 1) / 2;
        const std::uint32_t dwBitBytes = (std::uint32_t{w} + 7) / 8;
        tagStripTable* lpSlot = nullptr;
        const std::uint8_t* lpRow = nullptr;
        std::uint16_t r = wRowPerStrip;
        std::uint16_t o = 0;
        const std::uint32_t dwPageWide = lpPage->c.wPixWide_use;
        const std::uint32_t dwPageHigh = lpPage->c.wPixHigh_use;
        // Columns of the last block that lie beyond the page: their bits are taken out of its count.
        const std::uint32_t dwCoverEnd = x0 + std::uint32_t{w} * wFactor;
        const bool bPastRight = wFactor != 1 && dwCoverEnd > dwPageWide;
        for (std::uint32_t y = y0; y <= yLast; ++y) {
            const bool bPageRow = y < dwPageHigh;
            if (bPageRow && r == wRowPerStrip) {
                const std::uint32_t dwStrip = y / wRowPerStrip;
                if (dwStrip >= lpPage->wStripSlots) {
                    goto done;
                }
                lpSlot = &lpPage->lpStrip[dwStrip];
                r = static_cast<std::uint16_t>(y % wRowPerStrip);
                if ((lpSlot->wFlags & KDXMEM_STRIP_INMEM) == 0) {
                    const std::int16_t iOk = (lpSlot->wFlags & KDXMEM_STRIP_INSWAP) != 0
                                                 ? KDXMEM_RestoreStrip(lpSlot, dwStrip * dwStripSize)
                                                 : KDXPAGE_DecodeStrip(lpDoc, lpPage, lpSlot, wRenderFlags);
                    if (iOk != 1) {
                        goto done;
                    }
                }
                lpSlot->wFlags |= KDXMEM_STRIP_INUSE;
                if (wMask != 0 && wNoteBits != 0 && (lpPage->wFlags & KDXPD_HAS_AREANOTE) != 0) {
                    KDXPAGE_PaintNotes(
                        lpPage, lpSlot->lpBits, 0, static_cast<std::uint16_t>(dwStrip * wRowPerStrip),
                        lpPage->c.wPixWide_use, wRowPerStrip, 1, KDXPAGE_PAINT_BITS | KDXNOTE_MODE_FULL);
                }
                lpRow = lpSlot->lpBits + std::uint32_t{wBytesPerRow} * r + x0 / 8;
            }

            if (bPageRow && wFactor != 1) {
                KDXDISP_CountRow(wFactor, lpWork, lpRow, w, lpAcc8, lpAcc16);
                if (bPastRight) {
                    const std::uint8_t* lpRowStart = lpRow - x0 / 8;
                    unsigned nBeyond = 0;
                    for (std::uint32_t c = dwPageWide; c < dwCoverEnd; ++c) {
                        nBeyond += (lpRowStart[c / 8] >> (7 - c % 8)) & 1u;
                    }
                    if (wFactor < 8) {
                        lpAcc8[w - 1] = static_cast<std::uint8_t>(lpAcc8[w - 1] - nBeyond);
                    } else {
                        lpAcc16[w - 1] = static_cast<std::uint16_t>(lpAcc16[w - 1] - nBeyond);
                    }
                }
            }

            if (y % wFactor == wFactor - 1u || y == yLast) {
                const std::uint16_t wBatchRow = o % kBatchRows;
                std::uint8_t* lpOut = lpBatch != nullptr ? lpBatch + wBatchRow * dwStride : nullptr;
                if (bDirect) {
                    std::int16_t iRow;
                    if (wMask == 0) {
                        iRow = KDXDISP_WriteBitRow(wOrgX8, static_cast<std::uint16_t>(wOrgY + o), w, lpRow);
                    } else if (s_fnPrinterRow != nullptr) {
                        iRow = s_fnPrinterRow(wMask, static_cast<std::uint16_t>(wOrgY + o), w, wOrgY,
                                              static_cast<std::uint16_t>(wOrgY + h),
                                              const_cast<std::uint8_t*>(lpRow));
                    } else {
                        iRow = 0;
                    }
                    if (iRow != 1) {
                        iResult = iRow;
                        goto done;
                    }
                } else if (wFactor == 1) {
                    for (std::uint32_t i = 0; i < dwBitBytes; ++i) {
                        std::memcpy(lpOut + 4 * i, abExpand + 4 * lpRow[i], 4);
                    }
                } else {
                    if (wFactor < 8) {
                        for (std::uint32_t i = 0; i < dwPairs; ++i) {
                            lpOut[i] = static_cast<std::uint8_t>((lpColors[lpAcc8[2 * i]] << 4) |
                                                                 lpColors[lpAcc8[2 * i + 1]]);
                        }
                        std::memset(lpAcc8, 0, std::uint32_t{w} + 8);
                    } else {
                        for (std::uint32_t i = 0; i < dwPairs; ++i) {
                            lpOut[i] = static_cast<std::uint8_t>((lpColors[lpAcc16[2 * i]] << 4) |
                                                                 lpColors[lpAcc16[2 * i + 1]]);
                        }
                        std::memset(lpAcc16, 0, 2 * std::uint32_t{w} + 8);
                    }
                }
                if (!bDirect && (wBatchRow == kBatchRows - 1 || y == yLast)) {
                    const std::uint16_t k = static_cast<std::uint16_t>(wBatchRow + 1);
                    const std::uint16_t wFirst = static_cast<std::uint16_t>(o - k + 1);
                    if (bNotes) {
                        KDXPAGE_PaintNotes(lpPage, lpBatch, static_cast<std::uint16_t>(x0),
                                           static_cast<std::uint16_t>(y0 + std::uint32_t{wFactor} * wFirst),
                                           w, k, wFactor, wRenderFlags);
                    }
                    KDXDISP_WriteGrayRows(wOrgX8, static_cast<std::uint16_t>(wOrgY + wFirst), w, k, lpBatch);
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
    }

    s_wLastFlags = wRenderFlags;
    iResult = 1;

done:
    if (failStep != 0) {
        KDXSTS_Message(KDXPAGE_STS_INTERNAL, "", KDXSTS_FMT_NUM, failStep, 0);  // message 88
    }
    KDXMEM_Free(lpWork);
    KDXMEM_Free(lpBatch);
    for (std::uint16_t i = 0; i < lpPage->wStripSlots && lpPage->lpStrip != nullptr; ++i) {
        lpPage->lpStrip[i].wFlags &= static_cast<std::uint16_t>(~KDXMEM_STRIP_INUSE);
    }
    return iResult;
}
