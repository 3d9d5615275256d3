// The row decoder: buffered reads of the compressed image and the decoding of its row records.
#include "src/engine/kdxdd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxt6.h"

namespace {

constexpr std::uint8_t kUncompressed = 0x01;
constexpr std::uint8_t kFiller = 0x03;

void ReportReadFailure(const tagKdxPageDescriptor* lpPage) {
    const char* szName = lpPage->lpFCB != nullptr ? lpPage->lpFCB->aMessageName : "";
    KDXSTS_Message(KDXDD_STS_READ, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szName), 0);
}

// The row of a destination, or null when rows are thrown away.
std::uint8_t* DestRow(std::uint8_t* lpDest, std::size_t row, std::uint16_t wStride) {
    return lpDest != nullptr ? lpDest + row * wStride : nullptr;
}

}  // namespace

void KDXDD_ReportBadData(int iError, std::size_t cbConsumed, std::uint16_t wFirstRow) {
    char szText[48];
    std::snprintf(szText, sizeof szText, "%5d, %4x, %5d", iError, static_cast<unsigned>(cbConsumed),
                  wFirstRow);
    KDXSTS_Message(KDXDD_STS_BADDATA, "", KDXSTS_FMT_TEXT, reinterpret_cast<KDXPARAM>(szText), 0);
}

std::int16_t KDXDD_Refill(tagKdxPageDescriptor* lpPage, tag_Compress* lpTrack, std::uint16_t wBytesLeft,
                          std::uint16_t wMargin) {
    std::uint8_t* lpBuffer = lpPage->lpDDBuffer;
    if (wBytesLeft != 0) {
        std::memmove(lpBuffer, lpTrack->lpNextByte, wBytesLeft);
    }
    // The count is taken as unsigned, so that a length the header overstates ends in a short read.
    const std::uint32_t dwUnread = static_cast<std::uint32_t>(lpPage->lDDImageLenUnread);
    const auto wCount = static_cast<std::uint16_t>(std::min<std::uint32_t>(
        dwUnread, static_cast<std::uint32_t>(KDXDD_CHUNK - std::min(wBytesLeft, KDXDD_CHUNK))));
    lpPage->lDDImageLenUnread = static_cast<std::int32_t>(dwUnread - wCount);
    lpPage->lpDDEndRead = lpBuffer + wBytesLeft + wCount;
    if (KDXFILE_Seek(lpPage->lpFCB, lpPage->dwDDFileSeekPos, 0) != lpPage->dwDDFileSeekPos ||
        (wCount != 0 && KDXFILE_Read(lpPage->lpFCB, lpBuffer + wBytesLeft, wCount) != wCount)) {
        ReportReadFailure(lpPage);
        // Only the moved bytes are data now, and nothing more will be read: a caller that goes on
        // decoding after the failure meets the end of the data, never bytes that were not read.
        lpPage->lDDImageLenUnread = 0;
        lpPage->lpDDEndRead = lpBuffer + wBytesLeft;
        lpTrack->lpNearEnd = lpPage->lpDDEndRead;
        lpTrack->lpNextByte = lpBuffer;
        return 0;
    }
    lpPage->dwDDFileSeekPos += wCount;
    const std::size_t cbHeld = static_cast<std::size_t>(wBytesLeft) + wCount;
    if (lpPage->lDDImageLenUnread == 0) {
        lpTrack->lpNearEnd = lpPage->lpDDEndRead;
    } else {
        lpTrack->lpNearEnd = cbHeld > wMargin ? lpPage->lpDDEndRead - wMargin : lpBuffer;
    }
    lpTrack->lpNextByte = lpBuffer;
    return 1;
}

std::uint16_t KDXDD_DecodeBatch(tag_Compress* lpTrack, std::uint16_t wFirstRow, std::uint16_t wMode,
                                std::uint16_t wRows, std::uint16_t wRowBytes, std::uint16_t wStride,
                                std::uint8_t* lpDest, const std::uint8_t* lpInput,
                                const std::uint8_t* lpInputEnd, std::uint16_t* lpBlankRowsUsed,
                                std::uint16_t* lpRefCount, std::uint16_t* lpRefList,
                                std::uint16_t** lplpWork) {
    if (wRows == 0) {
        return KDXDD_BATCH_FAILED;
    }
    const bool bDouble = (wMode & KDXDD_MODE_DOUBLE) != 0;
    const bool bSkip = (wMode & KDXDD_MODE_SKIP) != 0;
    const bool bOrInto = (wMode & KDXDD_MODE_OR) != 0;
    if (bDouble && (wRows & 1) != 0) {
        KDXSTS_Message(KDXDD_STS_ODDROWS, "", KDXSTS_FMT_NUM, wRows, 0);
        return KDXDD_BATCH_FAILED;
    }
    const auto wWidth = static_cast<std::uint16_t>(std::min(8u * wRowBytes, 0xFFF0u));
    const std::size_t cEntries = KDXT6_ListEntries(wWidth);
    // Two change lists: the reference row and the row being decoded, which trade places after each row.
    const std::uint32_t dwWorkBytes = static_cast<std::uint32_t>(2 * cEntries * sizeof(std::uint16_t));
    if (*lplpWork == nullptr) {
        *lplpWork = static_cast<std::uint16_t*>(KDXMEM_Alloc(dwWorkBytes, 0));
        if (*lplpWork == nullptr) {
            return KDXDD_BATCH_FAILED;
        }
    } else {
        std::memset(*lplpWork, 0, dwWorkBytes);
    }
    std::uint16_t* lpRef = *lplpWork;
    std::uint16_t* lpCur = lpRef + cEntries;
    std::uint16_t wCount = KDXT6_LoadReference(lpRefList, *lpRefCount, wWidth, lpRef);
    const bool bDestination = !bSkip && lpDest != nullptr;

    const std::uint8_t* lpIn = lpInput;
    std::size_t row = 0;  // rows produced
    int iError = 0;
    while (row < wRows) {
        if (lpIn >= lpInputEnd || lpIn > lpTrack->lpNearEnd) {
            break;
        }
        const std::uint8_t cRecord = *lpIn;
        const std::size_t cbAvail = static_cast<std::size_t>(lpInputEnd - lpIn) - 1;
        std::uint8_t* lpRow = bDestination ? DestRow(lpDest, row, wStride) : nullptr;
        std::size_t cProduced = 1;
        if ((cRecord & 0xC0) == 0x80) {
            std::uint16_t wNewCount = 0;
            std::size_t cbUsed = 0;
            const int iResult = KDXT6_DecodeRow(lpIn + 1, cbAvail, lpRef, lpCur, wWidth, &wNewCount, &cbUsed);
            if (iResult == KDXT6_SHORT) {
                break;  // the record is not all in the buffer yet
            }
            if (iResult != KDXT6_OK) {
                iError = iResult;
                break;
            }
            if (lpRow != nullptr) {
                KDXT6_FillRow(lpCur, wNewCount, wWidth, lpRow);
                if (bDouble && bOrInto) {
                    KDXT6_FillRow(lpCur, wNewCount, wWidth, lpRow + wStride);
                }
            }
            std::swap(lpRef, lpCur);
            wCount = wNewCount;
            lpIn += 1 + cbUsed;
        } else if ((cRecord & 0xC0) == 0xC0) {
            const std::uint16_t wRun = (cRecord & 0x3F) + 1;
            const std::uint16_t wUsed = std::min(*lpBlankRowsUsed, wRun);
            const std::size_t cOwed = static_cast<std::size_t>(wRun - wUsed) * (bDouble ? 2 : 1);
            const std::size_t cLeft = wRows - row;
            wCount = KDXT6_WhiteRow(wWidth, lpRef);
            if (cLeft < cOwed) {
                *lpBlankRowsUsed = static_cast<std::uint16_t>(wUsed + (bDouble ? cLeft / 2 : cLeft));
                row += cLeft;
                break;  // the next batch goes on with the same record
            }
            *lpBlankRowsUsed = 0;
            row += cOwed;
            ++lpIn;
            continue;
        } else if (cRecord == kUncompressed || cRecord == kFiller) {
            if (cbAvail < wRowBytes) {
                break;
            }
            if (cRecord == kFiller) {
                lpIn += 1 + wRowBytes;
                continue;
            }
            if (lpRow != nullptr) {
                if (bOrInto) {
                    for (std::size_t k = 0; k < (bDouble ? 2u : 1u); ++k) {
                        std::uint8_t* lpTo = lpRow + k * wStride;
                        for (std::uint16_t i = 0; i < wRowBytes; ++i) {
                            lpTo[i] |= lpIn[1 + i];
                        }
                    }
                } else {
                    std::memcpy(lpRow, lpIn + 1, wRowBytes);
                }
            }
            wCount = KDXT6_WhiteRow(wWidth, lpRef);
            lpIn += 1 + wRowBytes;
        } else {
            iError = KDXDD_ERR_RECORD;
            break;
        }
        if (bDouble) {
            // A row of its own is copied whole; a row ORed into a wider destination (a note image in
            // a page strip) is ORed in again, so that the destination keeps what it held around it.
            if (lpRow != nullptr && !bOrInto) {
                std::memcpy(lpRow + wStride, lpRow, wStride);
            }
            ++cProduced;
        }
        row += cProduced;
    }

    const std::size_t cbConsumed = static_cast<std::size_t>(lpIn - lpInput);
    if (iError != 0) {
        KDXDD_ReportBadData(iError, cbConsumed, wFirstRow);
        return KDXDD_BATCH_FAILED;
    }
    lpTrack->wRowsNotUnpacked = static_cast<std::uint16_t>(wRows - row);
    // The prior-row list holds 8 x wByteWidePg + 1 entries, never fewer than W + 1: a longer list loses
    // only copies of W, which the next batch puts back.
    const std::uint16_t wKeep = static_cast<std::uint16_t>(std::min<std::size_t>(wCount, wWidth + 1u));
    std::memcpy(lpRefList, lpRef, wKeep * sizeof(std::uint16_t));
    *lpRefCount = wKeep;
    return static_cast<std::uint16_t>(cbConsumed);
}

std::int16_t KDXDD_DecodeRows(tagKdxPageDescriptor* lpPage, std::uint8_t* lpDest, std::uint16_t wStride,
                              std::uint16_t wRows) {
    tag_Compress* lpTrack = lpPage != nullptr ? lpPage->lpDDTrack : nullptr;
    if (lpTrack == nullptr || lpPage->lpiDDBitChgPriorRow == nullptr ||
        (lpPage->lpDDBuffer == nullptr && lpPage->lDDImageLenUnread != 0)) {
        return 0;  // the page was never prepared for decoding
    }
    const std::uint16_t wMargin = static_cast<std::uint16_t>(lpPage->wByteWidePg + 240);
    std::uint16_t wMode = lpPage->wScanChange == 1 ? KDXDD_MODE_DOUBLE : 0;
    if (wStride != lpPage->wByteWidePg) {
        wMode |= KDXDD_MODE_OR;
    }
    if (lpDest == nullptr) {
        wMode = KDXDD_MODE_SKIP;
    }
    const std::uint16_t wRowBytes =
        lpPage->wByteWidePg > lpPage->wByteWideNull
            ? static_cast<std::uint16_t>(lpPage->wByteWidePg - lpPage->wByteWideNull)
            : 0;
    const std::uint16_t wAvail = lpPage->wPixHigh > lpPage->wDDRowsSoFar
                                     ? static_cast<std::uint16_t>(lpPage->wPixHigh - lpPage->wDDRowsSoFar)
                                     : 0;
    std::uint16_t wLeft = std::min(wRows, wAvail);
    bool bForceRefill = false;

    while (wLeft != 0) {
        const std::size_t cbUnread = lpPage->lpDDEndRead > lpTrack->lpNextByte
                                         ? static_cast<std::size_t>(lpPage->lpDDEndRead - lpTrack->lpNextByte)
                                         : 0;
        if ((cbUnread < wMargin || bForceRefill) && lpPage->lDDImageLenUnread != 0) {
            if (KDXDD_Refill(lpPage, lpTrack, static_cast<std::uint16_t>(cbUnread), wMargin) == 0) {
                return 0;
            }
        }
        const std::uint16_t cbUsed =
            KDXDD_DecodeBatch(lpTrack, lpPage->wDDRowsSoFar, wMode, wLeft, wRowBytes, wStride, lpDest,
                              lpTrack->lpNextByte, lpPage->lpDDEndRead, &lpPage->wDDBlankRowsUsed,
                              &lpPage->wDDBitCounts, lpPage->lpiDDBitChgPriorRow, &lpPage->lpCountBufs);
        if (cbUsed == KDXDD_BATCH_FAILED) {
            return 0;
        }
        lpTrack->lpNextByte += cbUsed;
        const std::uint16_t wDone = static_cast<std::uint16_t>(wLeft - lpTrack->wRowsNotUnpacked);
        if (lpDest != nullptr) {
            lpDest += static_cast<std::size_t>(wDone) * wStride;
        }
        lpPage->wDDRowsSoFar = static_cast<std::uint16_t>(lpPage->wDDRowsSoFar + wDone);
        wLeft = lpTrack->wRowsNotUnpacked;
        if (wDone == 0 && cbUsed == 0) {
            if (lpPage->lDDImageLenUnread == 0) {
                // The data ends before the rows: the page is damaged, as with a bad record.
                KDXDD_ReportBadData(KDXDD_ERR_END, 0, lpPage->wDDRowsSoFar);
                return 0;
            }
            if (bForceRefill) {
                // A full buffer holds no whole record: no row record is that long.
                KDXDD_ReportBadData(KDXDD_ERR_CODE, 0, lpPage->wDDRowsSoFar);
                return 0;
            }
            bForceRefill = true;  // a record runs past the data in the buffer: read on
        } else {
            bForceRefill = false;
        }
    }
    return 1;
}
