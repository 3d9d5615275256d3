// Pages: load, release, information, preparation, strip decoding with notes, note marks in reduced rows.
#include "src/engine/kdxpage.h"

#include <cstring>

#include "src/engine/kdxdisp_mem.h"
#include "src/engine/kdxdd.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxreport.h"

namespace {

// Note tints of packed 4-bit screen pixels: white (15) becomes colour 12 (marker) or 14 (area).
std::uint8_t s_abMarkerTint[256];
// Filled by KDXPAGE_BuildTints, which has to run before KDXPAGE_PaintNotes tints packed pixels:
// until then both tables are zero, and a lookup would turn the pixels under a note into colour 0.
std::uint8_t s_abAreaTint[256];

constexpr std::size_t kBlockHeader = sizeof(tagKdxBlockHeader);
constexpr std::uint16_t kImageHeader = sizeof(tagKdxImageHeader);

// A view of a loaded table block: its start plus the entry count and entry size read from the
// block's own header. It owns nothing and stays good as long as the block does.
struct Entries {
    std::uint8_t* lpBlock;
    std::uint16_t wEntries;
    std::uint16_t wEntrySize;
    // Steps by the entry size stored in the table, not by a sizeof. There is no range check:
    // callers compare i with wEntries, or with a count taken from it, first.
    std::uint8_t* Entry(std::uint16_t i) const {
        return lpBlock + KDXDOC_TABLE_ENTRIES + static_cast<std::size_t>(i) * wEntrySize;
    }
};

Entries EntriesOf(void* lpBlock) {
    auto* lp = static_cast<std::uint8_t*>(lpBlock);
    return {lp, KDXDOC_Get16(lp, KDXDOC_TABLE_HEADER + offsetof(tagKdxTableHeader, wEntries)),
            KDXDOC_Get16(lp, KDXDOC_TABLE_HEADER + offsetof(tagKdxTableHeader, wEntrySize))};
}

// Reads through mrDirectory.lp without a test for null. The callers hold a lock on the directory
// while they use the view.
Entries Directory(tagKdxDocument* lpDoc) {
    return EntriesOf(lpDoc->mrDirectory.lp);
}

std::uint16_t PageCount(const tagKdxDocument* lpDoc) {
    return KDXDOC_Get16(lpDoc->abHeader, offsetof(tagKdxFileHeader, wPageCount));
}

std::uint16_t Get16(const std::uint8_t* lp, std::size_t offset) {
    return KDXDOC_Get16(lp, offset);
}
std::uint32_t Get32(const std::uint8_t* lp, std::size_t offset) {
    return KDXDOC_Get32(lp, offset);
}

// Copies an image header (converted, after its block header) into the page header.
void CopyImageHeader(const std::uint8_t* lpImage, tagPagePortable* lpC) {
    // The _orig sizes stay as the file gives them. The _use sizes start out equal, and
    // PrepareGeometry sets them again when rows must be doubled.
    lpC->lCompressLen = Get32(lpImage, offsetof(tagKdxImageHeader, lCompressLen));
    lpC->wPixWide_orig = lpC->wPixWide_use = Get16(lpImage, offsetof(tagKdxImageHeader, wPixWide));
    lpC->wPixHigh_orig = lpC->wPixHigh_use = Get16(lpImage, offsetof(tagKdxImageHeader, wPixHigh));
    lpC->wDpiXscan = static_cast<std::int16_t>(Get16(lpImage, offsetof(tagKdxImageHeader, wDpiXscan)));
    lpC->wDpiYscan = static_cast<std::int16_t>(Get16(lpImage, offsetof(tagKdxImageHeader, wDpiYscan)));
    lpC->wGrayBitsUsed = Get16(lpImage, offsetof(tagKdxImageHeader, wGrayBitsUsed));
    lpC->wFlags = Get16(lpImage, offsetof(tagKdxImageHeader, wFlags));
    lpC->chBitAlignment = lpImage[offsetof(tagKdxImageHeader, chBitAlignment)];
    lpC->cThumbVersion = lpImage[offsetof(tagKdxImageHeader, cThumbVersion)];
    lpC->cPrincipleRotate = lpImage[offsetof(tagKdxImageHeader, cPrincipleRotate)];
    lpC->cIsDeviceSkew = lpImage[offsetof(tagKdxImageHeader, cIsDeviceSkew)];
    lpC->iSkewTanTop = static_cast<std::int16_t>(Get16(lpImage, offsetof(tagKdxImageHeader, iSkewTanTop)));
    lpC->wSkewTanBottom = Get16(lpImage, offsetof(tagKdxImageHeader, wSkewTanBottom));
    lpC->wThumbLen = Get16(lpImage, offsetof(tagKdxImageHeader, wThumbLen));
    lpC->wThumbDotWide = Get16(lpImage, offsetof(tagKdxImageHeader, wThumbDotWide));
    lpC->wThumbDotHigh = Get16(lpImage, offsetof(tagKdxImageHeader, wThumbDotHigh));
}

// Reads an image header block: 1, or 0 (reported by the block read).
std::int16_t ReadImageHeader(tagKdxDocument* lpDoc, std::uint32_t dwOffset, std::uint16_t wType,
                             std::uint16_t wKey1, std::uint16_t wKey2, tagPagePortable* lpC) {
    // Room for the block header and the image header behind it. The fields are copied after the
    // block read succeeds, so a failed read leaves lpC as it was.
    std::uint8_t abBlock[kBlockHeader + kImageHeader];
    if (KDXDOC_ReadBlock(lpDoc, dwOffset, abBlock, kImageHeader, wType, wKey1, wKey2, g_abLayoutImageHeader,
                         0) == 0) {
        return 0;
    }
    CopyImageHeader(abBlock + kBlockHeader, lpC);
    return 1;
}

// An image of no width or no height has no rows to show: the document is damaged (reported).
bool IsEmptyImage(const tagKdxPageDescriptor* lpPage) {
    if (lpPage->c.wPixWide_orig != 0 && lpPage->c.wPixHigh_orig != 0) {
        return false;
    }
    KDXDD_ReportBadData(KDXDD_ERR_EMPTY, 0, 0);
    return true;
}

// A page taller than the page walk can reach, as shown, cannot be shown; nor can an image without a
// byte of data, whatever its header says of its size (both reported).
bool IsUnshowable(const tagKdxPageDescriptor* lpPage) {
    // Worked out in 32 bits: 40000 rows doubled compare as 80000, whereas a 16-bit product would
    // wrap to 14464 and could slip under the limit.
    const std::uint32_t dwRows =
        std::uint32_t{lpPage->c.wPixHigh_orig} * (KDXPAGE_RowsDoubled(&lpPage->c) != 0 ? 2 : 1);
    if (dwRows > KDXPAGE_MAX_ROWS) {
        KdxReport(KDXPAGE_STS_TOOTALL, KDXSTS_FMT_NUM_NUM, dwRows, KDXPAGE_MAX_ROWS);
        return true;
    }
    if (lpPage->c.lCompressLen == 0) {
        KdxReport(KDXPAGE_STS_NODATA, KDXSTS_FMT_VERBATIM, 0, 0);
        return true;
    }
    return false;
}

// The compressed image follows its header: the decoder starts at the file's current position.
std::int16_t LocateImage(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage) {
    lpPage->lDDImageLenUnread = static_cast<std::int32_t>(lpPage->c.lCompressLen);
    lpPage->lpFCB = &lpDoc->file;
    // A seek of 0 from the current position just asks where the file stands. It gives the start of
    // the image data only when nothing has moved the file since ReadImageHeader, so call this
    // straight after it.
    const std::uint32_t dwPos = KDXFILE_Seek(&lpDoc->file, 0, 1);
    if (dwPos == 0xFFFFFFFF) {
        KdxReportText(KDXDD_STS_READ, KDXSTS_FMT_TEXT, lpDoc->file.aMessageName);
        return 0;
    }
    lpPage->dwDDFileSeekPos = dwPos;
    // No image data is read here. The flag records that the page has its decode position;
    // KDXPAGE_Prepare refuses a page that carries it until KDXPAGE_Free with KDXPAGE_FREE_COMPRESS
    // clears it.
    lpPage->c.IsCompressInMem = 1;
    return 1;
}

// Puts c.wPageNumber right when the directory entry there does not carry the page's stamp.
void CorrectPageNumber(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage) {
    const Entries dir = Directory(lpDoc);
    if (lpPage->c.wPageNumber < dir.wEntries &&
        Get16(dir.Entry(lpPage->c.wPageNumber), offsetof(tagKdxPageEntry, wStamp)) == lpPage->c.wStamp) {
        return;
    }
    void* lpEntry = nullptr;
    const std::uint16_t i = KDXDOC_FindEntry(dir.lpBlock, lpPage->c.wStamp, &lpEntry);
    if (i != 0xFFFF) {
        lpPage->c.wPageNumber = i;
    }
}

// Decode size (rows doubled at 2:1 resolution) and decode memory.
std::int16_t PrepareGeometry(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage) {
    tagPagePortable& c = lpPage->c;
    if (KDXPAGE_RowsDoubled(&c) != 0) {
        lpPage->wScanChange = 1;
        c.wPixWide_use = c.wPixWide_orig;
        c.wPixHigh_use = static_cast<std::uint16_t>(2 * c.wPixHigh_orig);
    } else {
        lpPage->wScanChange = 0;
        c.wPixWide_use = c.wPixWide_orig;
        c.wPixHigh_use = c.wPixHigh_orig;
    }
    lpPage->wGrayBitsUsed = 1;
    // The size has to be set before the reservation, because KDXDISP_ReserveImageMem gets no sizes
    // as arguments and can find them in the descriptor alone.
    KDXDISP_SetPageSize(lpPage, c.wPixWide_use, c.wPixHigh_use);
    return KDXDISP_ReserveImageMem(lpDoc, lpPage);
}

// Must give the same value here, in the swap offsets and in KDXMEM_SetStripSize. The result is cut
// to 16 bits, so a strip has to stay below 65536 bytes. A pitch of 216 bytes with 64 rows gives
// 216 x 64 + 8 = 13832.
std::uint16_t StripSize(const tagKdxPageDescriptor* lpPage) {
    return static_cast<std::uint16_t>(lpPage->wByteWidePg * lpPage->wRowPerStrip + 8);
}

// Frees what the note descriptor holds before the descriptor itself. The caller must already have
// taken the pointer out of the note table, or the table would keep a dangling one. KDXPAGE_Discard
// leads back into KDXPAGE_Free, but a note's own note count is 0, so this goes one level deep.
void DropNoteImage(tagKdxPageDescriptor* lpNote) {
    KDXPAGE_Discard(lpNote, KDXPAGE_FREE_ALL);
    KDXMEM_Free(lpNote);
}

// Geometry of one pass of a note drawing; columns and rows inclusive.
enum class Pass { kImage, kBox, kFramed, kRightShadow, kBottomShadow, kDone };

// Draws one note into the strip whose page rows are first..last: 1, or 0 when the strip decode fails.
std::int16_t DrawNote(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wIndex,
                      std::uint8_t* lpBits, std::int32_t first, std::int32_t last, std::uint16_t wMode) {
    tagNoteHeaderTable* lpEntry = &lpPage->lpNoteInfo[wIndex];
    const std::int32_t X = lpEntry->wNoteX;
    const std::int32_t Y = lpEntry->wNoteY;
    const std::int32_t W = lpEntry->wNoteWide;
    const std::int32_t H = lpEntry->wNoteHite;
    const std::int32_t wide = lpPage->wPixWide;
    const std::uint16_t wPitch = lpPage->wByteWidePg;
    // Notes are drawn in whole bytes, so the width is rounded up: 20 columns become g = 3, or 24
    // columns. The left edge is rounded down by left / 8: X = 13 starts in byte 1, at column 8. W
    // must not be 0, since the frame code uses g - 1 as a length.
    std::int32_t g = (W + 7) / 8;
    Pass pass;
    std::int32_t left = X, right, top = Y, bottom;
    if (lpEntry->wNoteType == KDXNOTE_IMAGE) {
        pass = Pass::kImage;
        right = X + 8 * g - 1;
        bottom = Y + H - 1;
    } else if (wMode == KDXNOTE_MODE_COLLAPSED) {
        pass = Pass::kBox;
        right = X + 15;
        bottom = Y + 15;
        // A collapsed note is a box of 16 x 16 whatever its real size, hence two bytes.
        // KDXPAGE_PaintNotes tints the same 16 x 16 area.
        g = 2;
    } else {
        pass = Pass::kFramed;
        right = X + 8 * g - 1;
        bottom = Y + H - 1;
    }
    const std::int32_t gNote = g;  // the note's width in bytes, for the shadows' ranges

    for (; pass != Pass::kDone;) {
        // Rows are clipped to the strip but columns are not: a pass that reaches past the right
        // edge of the page is left out whole, which keeps its bytes inside the row. The later
        // passes are still tried.
        const bool bSkip = top > last || bottom < first || right >= wide || left >= wide;
        if (!bSkip) {
            const bool bImagePass = pass == Pass::kImage || pass == Pass::kFramed;
            if (bImagePass && lpEntry->lpNote == nullptr) {
                // This allocation may evict strips to find room. The strip being drawn keeps its
                // buffer because KDXPAGE_DecodeStrip has marked it as in use.
                auto* lpNote =
                    static_cast<tagKdxPageDescriptor*>(KDXMEM_Alloc(sizeof(tagKdxPageDescriptor), 0));
                if (lpNote == nullptr) {
                    return 0;
                }
                tagKdxNoteRecord note{};
                if (KDXPAGE_ReadNote(lpDoc, lpPage, wIndex, &note) == 0) {
                    KdxReport(KDXPAGE_STS_INTERNAL, KDXSTS_FMT_NUM, 6, 0);
                    // KDXPAGE_Init has not run yet at this point. The block came zero-filled from
                    // KDXMEM_Alloc, so the discard finds no pointers in it to free.
                    DropNoteImage(lpNote);
                    return 0;
                }
                KDXPAGE_Init(lpNote);
                // Anything but 1 means the note has no usable image. That is not a failure of the
                // strip: the frame and shadows are still drawn, and a later strip that meets the
                // note will try the load again.
                if (KDXPAGE_LoadNoteImage(lpDoc, lpPage, &note, lpNote) != 1) {
                    DropNoteImage(lpNote);
                } else {
                    if (PrepareGeometry(lpDoc, lpNote) == 0) {
                        DropNoteImage(lpNote);
                        return 0;
                    }
                    // The note image's rows are ORed in at the note's byte column with the page's row
                    // pitch; an image wider than what is left of the row would write into the next row
                    // (and past the strip on its last row), so it is drawn without its image.
                    const std::int32_t imageBytes = lpNote->wByteWidePg - lpNote->wByteWideNull;
                    if (left / 8 + imageBytes > wPitch) {
                        DropNoteImage(lpNote);
                    } else {
                        // An image loaded for a note that began in an earlier strip, for instance
                        // after the allocator discarded it, starts again at its first row. The
                        // rows above this strip are decoded with no destination: with top = 100
                        // and first = 128, 28 rows are passed over so that the next one belongs to
                        // page row 128.
                        if (top < first && KDXDD_DecodeRows(lpNote, nullptr, wPitch,
                                                            static_cast<std::uint16_t>(first - top)) == 0) {
                            DropNoteImage(lpNote);
                            return 0;
                        }
                        lpEntry->lpNote = lpNote;
                    }
                }
            }
            const bool bTopInside = top >= first;
            const bool bBottomInside = bottom <= last;
            // Rows relative to the strip, both inclusive. For a strip of rows 128..191 and a note
            // on rows 150..249, startRow is 22 and endRow 63, or 42 rows; the next strip,
            // 192..255, takes rows 0..57, the other 58.
            const std::int32_t startRow = bTopInside ? top - first : 0;
            const std::int32_t endRow = bBottomInside ? bottom - first : last - first;
            std::uint8_t* lpAt = lpBits + static_cast<std::size_t>(startRow) * wPitch + left / 8;
            // The frame has to come before the image: it overwrites the page bits beneath it with
            // white, and would wipe out image rows already drawn. A note of type KDXNOTE_IMAGE
            // skips this, so the page shows through it.
            if (pass == Pass::kFramed || pass == Pass::kBox) {
                for (std::int32_t r = startRow; r <= endRow; ++r) {
                    std::uint8_t* p = lpBits + static_cast<std::size_t>(r) * wPitch + left / 8;
                    // The solid top or bottom line is drawn just where the note really begins or
                    // ends. Where the strip boundary cuts through the note, the row gets side
                    // lines only, and no line appears across the middle.
                    if ((bTopInside && r == startRow) || (bBottomInside && r == endRow)) {
                        std::memset(p, 0xFF, static_cast<std::size_t>(g));
                    } else {
                        p[0] = 0x80;
                        std::memset(p + 1, 0x00, static_cast<std::size_t>(g - 1));
                        // The edge bit is ORed in because in a note one byte wide p[g - 1] is
                        // p[0], which already holds the left edge: the result is 0x81.
                        p[g - 1] |= 0x01;
                    }
                }
            } else if (pass == Pass::kRightShadow || pass == Pass::kBottomShadow) {
                static constexpr std::uint8_t kHatch[4] = {0x88, 0x22, 0x44, 0x11};
                // A note of fewer than 8 rows gives the right shadow a top below its bottom; the
                // loop then runs zero times.
                for (std::int32_t r = startRow; r <= endRow; ++r) {
                    KDXPAGE_FillPattern(static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(right),
                                        kHatch[(first + r) % 4],
                                        lpBits + static_cast<std::size_t>(r) * wPitch);
                }
            }
            if (bImagePass && lpEntry->lpNote != nullptr) {
                // Taken out of the table while it decodes, so that the allocator cannot discard it.
                tagKdxPageDescriptor* lpNote = lpEntry->lpNote;
                lpEntry->lpNote = nullptr;
                if (KDXDD_DecodeRows(lpNote, lpAt, wPitch,
                                     static_cast<std::uint16_t>(endRow - startRow + 1)) == 0) {
                    DropNoteImage(lpNote);
                    return 0;
                }
                // The last row of the note has been drawn, so its image is finished. Otherwise the
                // descriptor goes back into the table with the decoder standing at the row the
                // next strip needs, where the allocator may again discard it.
                if (last >= bottom) {
                    DropNoteImage(lpNote);
                } else {
                    lpEntry->lpNote = lpNote;
                }
            }
        }
        switch (pass) {
            case Pass::kFramed:
                pass = Pass::kRightShadow;
                // Worked out from gNote, since g is changed to 1 for this pass.
                left = X + 8 * gNote;
                right = X + 8 * gNote + 7;
                top = Y + 8;
                bottom = Y + H - 1;
                g = 1;
                break;
            case Pass::kRightShadow:
                pass = Pass::kBottomShadow;
                left = X + 8;
                right = X + 8 * gNote + 7;
                top = Y + H;
                bottom = Y + H + 7;
                break;
            // Image notes and collapsed boxes end after their single pass; just the framed form
            // goes on to the two shadows.
            default:
                pass = Pass::kDone;
                break;
        }
    }
    return 1;
}

}  // namespace

std::int16_t KDXPAGE_Init(tagKdxPageDescriptor* lpPage) {
    std::memset(lpPage, 0, sizeof *lpPage);
    // Marks the descriptor as initialised. KDXPAGE_Release, KDXPAGE_GetInfo and KDXPAGE_ReadNote
    // refuse one without this value.
    lpPage->c.wCheckValue = KDXPD_CHECK;
    return 1;
}

// Fills the descriptor from the directory entry, the note table and the image header; no image
// rows are decoded. KDXPAGE_Prepare does the work needed before decoding. The page count of the
// document goes up only on success, and KDXPAGE_Release brings it down again. lpPage is
// overwritten without being freed, so it must not still own blocks from an earlier load.
std::int16_t KDXPAGE_Load(tagKdxDocument* lpDoc, std::uint16_t wIndex, std::uint16_t wPrivilege,
                          tagKdxPageDescriptor* lpPage) {
    if (KDXDOC_IsValid(lpDoc) == 0 || wIndex >= PageCount(lpDoc)) {
        return 0;
    }
    // Every way out from here has to give this lock back.
    KDXMEM_RefLock(&lpDoc->mrDirectory);
    const Entries dir = Directory(lpDoc);
    // A header that counts more pages than the directory holds would send the index past the table.
    if (wIndex >= dir.wEntries) {
        KDXMEM_RefUnlock(&lpDoc->mrDirectory);
        KdxReportText(KDXDOC_STS_SHORT, KDXSTS_FMT_TEXT, lpDoc->file.aMessageName);
        return 0;
    }
    KDXPAGE_Init(lpPage);
    const std::uint8_t* lpEntry = dir.Entry(wIndex);
    lpPage->c.wPageNumber = wIndex;
    lpPage->c.wCompactNumber = lpDoc->wCompactNumber;
    const std::uint32_t dwNotes = Get32(lpEntry, offsetof(tagKdxPageEntry, dwNoteTable));
    if (dwNotes != 0) {
        void* lpTable = nullptr;
        const std::int16_t iResult =
            KDXDOC_LoadTable(lpDoc, dwNotes, Get16(lpEntry, offsetof(tagKdxPageEntry, wNoteSize)),
                             KDXBLK_NOTETABLE, 0, g_abLayoutNoteEntry, &lpTable, &lpPage->c.mrNoteSL);
        // The result is handed on as it is, so a caller must compare with 1 and not just with 0.
        if (iResult != 1) {
            KDXMEM_RefUnlock(&lpDoc->mrDirectory);
            return iResult;
        }
        // The count comes from the table itself and later bounds the index in KDXPAGE_ReadNote.
        // The table stays allocated in mrNoteSL until the notes are freed.
        lpPage->c.wNoteCount = EntriesOf(lpTable).wEntries;
        KDXMEM_RefUnlock(&lpPage->c.mrNoteSL);
    }
    const std::uint16_t wStamp = Get16(lpEntry, offsetof(tagKdxPageEntry, wStamp));
    const std::uint32_t dwImage = Get32(lpEntry, offsetof(tagKdxPageEntry, dwImage));
    if (dwImage != 0) {
        // The result is not used: a page whose image header cannot be read still loads, with a
        // width and height of 0. KDXPAGE_GetInfo then gives a default size, and KDXPAGE_Prepare
        // reads the header again and fails there.
        ReadImageHeader(lpDoc, dwImage, KDXBLK_PAGEIMAGE, wStamp, 0, &lpPage->c);
    }
    lpPage->c.wPrivilege = wPrivilege;
    lpPage->c.wStamp = wStamp;
    ++lpDoc->wLoadedPages;
    KDXMEM_RefUnlock(&lpDoc->mrDirectory);
    return 1;
}

std::int16_t KDXPAGE_Release(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage,
                             std::uint16_t /*wIgnored*/) {
    if (lpPage->c.wCheckValue != KDXPD_CHECK) {
        return 0;
    }
    // Clearing the privilege keeps the document's count right when a page is released twice: the
    // second call passes the check value, which KDXPAGE_Init has put back, but finds 0 here and
    // does not count down again. lpDoc may be null; the page's memory is freed all the same.
    if (lpPage->c.wPrivilege != 0) {
        lpPage->c.wPrivilege = 0;
        if (lpDoc != nullptr) {
            --lpDoc->wLoadedPages;
        }
    }
    KDXPAGE_Free(lpPage, KDXPAGE_FREE_ALL);
    KDXPAGE_Init(lpPage);
    return 1;
}

// Frees the parts that wOptions selects. Each part is guarded by its own flag or handle, which is
// cleared along with it, so a repeated call does nothing more.
void KDXPAGE_Free(tagKdxPageDescriptor* lpPage, std::uint16_t wOptions) {
    if ((wOptions & KDXPAGE_FREE_COMPRESS) != 0 && lpPage->c.IsCompressInMem != 0) {
        lpPage->c.lCompressLen = 0;
        lpPage->c.IsCompressInMem = 0;
    }
    if ((wOptions & KDXPAGE_FREE_DECODE) != 0 && (lpPage->wFlags & KDXPD_RESERVED) != 0) {
        if (lpPage->lpNoteInfo != nullptr) {
            for (std::uint16_t i = 0; i < lpPage->c.wNoteCount; ++i) {
                tagNoteHeaderTable& entry = lpPage->lpNoteInfo[i];
                // The pointer is taken out of the entry before the image is freed, so the table
                // does not at any moment refer to freed memory.
                if (entry.lpNote != nullptr) {
                    tagKdxPageDescriptor* lpNote = entry.lpNote;
                    entry.lpNote = nullptr;
                    DropNoteImage(lpNote);
                }
            }
        }
        KDXMEM_Free(lpPage->lpNoteInfo);
        lpPage->lpNoteInfo = nullptr;
        KDXMEM_Free(lpPage->lpDDTrack);
        lpPage->lpDDTrack = nullptr;
        KDXMEM_Free(lpPage->lpiDDBitChgPriorRow);
        lpPage->lpiDDBitChgPriorRow = nullptr;
        KDXMEM_Free(lpPage->lpDDBuffer);
        lpPage->lpDDBuffer = nullptr;
        lpPage->lpDDEndRead = nullptr;
        KDXMEM_Free(lpPage->lpCountBufs);
        lpPage->lpCountBufs = nullptr;
        if (lpPage->lpStrip != nullptr) {
            // The registration ends before the buffers go: the allocator picks strips to evict
            // from the registered table and must not find freed ones there.
            KDXMEM_UnregisterPage(lpPage->lpStrip);
            // Every slot, not only the wStripCount decoded ones: a strip whose decode failed keeps
            // its buffer in the slot after the last counted one.
            for (std::uint16_t i = 0; i < lpPage->wStripSlots; ++i) {
                // A strip that was evicted has left a null pointer in its slot, which KDXMEM_Free
                // ignores.
                KDXMEM_Free(lpPage->lpStrip[i].lpBits);
                lpPage->lpStrip[i].lpBits = nullptr;
                lpPage->lpStrip[i].wFlags = 0;
            }
            KDXMEM_Free(lpPage->lpStrip);
            lpPage->lpStrip = nullptr;
        }
        lpPage->wStripSlots = 0;
        lpPage->wStripCount = 0;
        lpPage->wFlags &= static_cast<std::uint16_t>(~KDXPD_RESERVED);
    }
    if ((wOptions & KDXPAGE_FREE_NOTES) != 0 && lpPage->c.mrNoteSL.h != nullptr) {
        KDXMEM_RefFree(&lpPage->c.mrNoteSL);
    }
}

void KDXPAGE_Discard(tagKdxPageDescriptor* lpPage, std::uint16_t wOptions) {
    if ((wOptions & KDXPAGE_FREE_NOTES) != 0 && lpPage->c.mrNoteSL.h != nullptr) {
        KDXMEM_RefFree(&lpPage->c.mrNoteSL);
    }
    KDXPAGE_Free(lpPage, static_cast<std::uint16_t>(wOptions & ~KDXPAGE_FREE_NOTES));
}

std::int16_t KDXPAGE_GetInfo(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, tagKdxPageInfo* lpInfo) {
    if (KDXDOC_IsValid(lpDoc) == 0) {
        return 0;
    }
    KDXMEM_RefLock(&lpDoc->mrDirectory);
    // May change the page number stored in the descriptor, so a call for information also brings
    // the page up to date. c is a reference and shows the corrected number below.
    CorrectPageNumber(lpDoc, lpPage);
    const tagPagePortable& c = lpPage->c;
    if (c.wPrivilege == 0 || c.wCheckValue != KDXPD_CHECK) {
        KDXMEM_RefUnlock(&lpDoc->mrDirectory);
        return 0;
    }
    const Entries dir = Directory(lpDoc);
    // A page without an image header still gets a size to lay it out with: 1728 x 2048. This goes
    // into the information alone; the descriptor keeps its zeros.
    const bool bNoSize = c.wPixWide_orig == 0 || c.wPixHigh_orig == 0;
    std::memset(lpInfo, 0, sizeof *lpInfo);
    lpInfo->wNoteCount = c.wNoteCount;
    lpInfo->wPageNumber = c.wPageNumber;
    lpInfo->wStamp = c.wStamp;
    lpInfo->wWidth = bNoSize ? 1728 : c.wPixWide_orig;
    lpInfo->wHeight = bNoSize ? 2048 : c.wPixHigh_orig;
    lpInfo->wIsImageInMem = c.IsImageInMem;
    lpInfo->wIsCompressInMem = c.IsCompressInMem;
    lpInfo->wHasThumb = c.wThumbLen != 0;
    lpInfo->cPrincipleRotate = c.cPrincipleRotate;
    lpInfo->cIsDeviceSkew = c.cIsDeviceSkew;
    lpInfo->iSkewTanTop = c.iSkewTanTop;
    lpInfo->wSkewTanBottom = c.wSkewTanBottom;
    lpInfo->wFlags = c.wFlags;
    lpInfo->wDpi =
        c.wPageNumber < dir.wEntries ? Get16(dir.Entry(c.wPageNumber), offsetof(tagKdxPageEntry, wDpi)) : 0;
    lpInfo->lCompressLen = c.lCompressLen;
    lpInfo->dwThumbLen = c.wThumbLen;
    std::uint32_t dwNoteBytes = 0;
    if (c.mrNoteSL.h != nullptr) {
        // The size of the notes is the table's own wBaseBytes plus three part sizes for each note.
        // With 500 base bytes and one note of parts 20, 300 and 1000, it comes to 1820.
        const Entries notes = EntriesOf(c.mrNoteSL.lp);
        dwNoteBytes = Get16(notes.lpBlock, KDXDOC_TABLE_HEADER + offsetof(tagKdxTableHeader, wBaseBytes));
        for (std::uint16_t i = 0; i < notes.wEntries; ++i) {
            for (std::size_t part = 0; part < 3; ++part) {
                dwNoteBytes += Get32(notes.Entry(i), offsetof(tagKdxNoteEntry, adwPartSize) + 4 * part);
            }
        }
    }
    lpInfo->dwPageBytes = c.lCompressLen + c.wThumbLen + dwNoteBytes;
    KDXMEM_RefUnlock(&lpDoc->mrDirectory);
    return 1;
}

std::int16_t KDXPAGE_RowsDoubled(const tagPagePortable* lpC) {
    const int x = lpC->wDpiXscan;
    const int y = lpC->wDpiYscan;
    // Exactly twice, with no tolerance: 200 x 100 gives 1, while 204 x 98 leaves a remainder of 8
    // and gives 0. The test of y comes first because both divisions need it.
    return y != 0 && x / y == 2 && x % y == 0 ? 1 : 0;
}

// Gets a loaded page ready to decode from its first row: reads the header again, checks the size,
// notes where the data starts, reserves the decode memory and makes the swap file large enough. A
// page that is already prepared is reported and refused.
std::int16_t KDXPAGE_Prepare(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage) {
    if (lpPage->c.IsCompressInMem == 1) {
        KdxReport(KDXPAGE_STS_INTERNAL, KDXSTS_FMT_NUM, 8, 0);
        return 0;
    }
    if (lpPage->c.wPrivilege == 0 || KDXDOC_IsValid(lpDoc) == 0) {
        return 0;
    }
    KDXMEM_RefLock(&lpDoc->mrDirectory);
    CorrectPageNumber(lpDoc, lpPage);
    const Entries dir = Directory(lpDoc);
    const std::uint32_t dwImage =
        lpPage->c.wPageNumber < dir.wEntries
            ? Get32(dir.Entry(lpPage->c.wPageNumber), offsetof(tagKdxPageEntry, dwImage))
            : 0;
    // The order counts. The size checks need the header just read, and LocateImage comes last
    // because it takes the file position that the header read left behind.
    if (ReadImageHeader(lpDoc, dwImage, KDXBLK_PAGEIMAGE, lpPage->c.wStamp, 0, &lpPage->c) == 0 ||
        IsEmptyImage(lpPage) || IsUnshowable(lpPage) || LocateImage(lpDoc, lpPage) == 0) {
        KDXMEM_RefUnlock(&lpDoc->mrDirectory);
        return 0;
    }
    KDXMEM_RefUnlock(&lpDoc->mrDirectory);
    // A failure from here on leaves IsCompressInMem at 1, so the page has to go through
    // KDXPAGE_Free before it can be prepared again.
    if (PrepareGeometry(lpDoc, lpPage) == 0) {
        return 0;
    }
    const std::uint16_t wStripSize = StripSize(lpPage);
    // The strip size is that of the registered page, whose strips the allocator writes out and hands
    // on: a second page prepared meanwhile must not change it, or the first page's strips would be
    // written, read and reused with the other page's size.
    if (KDXMEM_IsRegisteredPage(lpPage->lpStrip) == 1) {
        KDXMEM_SetStripSize(wStripSize);
    }
    // Room for a copy of every strip slot, so that a later eviction does not have to make the file
    // longer: 35 slots of 13832 bytes ask for 484120.
    return KDXMEM_ExtendSwapFile(std::uint32_t{lpPage->wStripSlots} * wStripSize);
}

std::int16_t KDXPAGE_DecodeStrips(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wCount,
                                  std::uint16_t wRenderFlags) {
    if (lpPage->lpStrip == nullptr) {
        return 0;
    }
    // Never past the strip table.
    const std::uint16_t wSlots = wCount < lpPage->wStripSlots ? wCount : lpPage->wStripSlots;
    for (std::uint16_t i = 0; i < wSlots; ++i) {
        tagStripTable* lpSlot = &lpPage->lpStrip[i];
        // A strip that is in memory or in the swap file has been decoded already. Decoding it
        // again would take the next rows of the image instead of its own.
        if ((lpSlot->wFlags & (KDXMEM_STRIP_INMEM | KDXMEM_STRIP_INSWAP)) == 0) {
            if (KDXPAGE_DecodeStrip(lpDoc, lpPage, lpSlot, wRenderFlags) == 0) {
                return 0;
            }
            // Leaves the finished strip open to eviction, so a page larger than the free memory
            // can still be decoded to its end. Without this the strips would pile up as in use and
            // later allocations could not reclaim them.
            lpSlot->wFlags &= static_cast<std::uint16_t>(~KDXMEM_STRIP_INUSE);
        }
    }
    return 1;
}

// Decodes the next rows of the page into a new buffer, then draws the notes over them. The decoder
// goes on from where it stopped and does not look at which slot it was given, so slots must be
// decoded in order. On success the strip is left marked as in use, for the caller to clear.
std::int16_t KDXPAGE_DecodeStrip(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, tagStripTable* lpSlot,
                                 std::uint16_t wRenderFlags) {
    // May evict earlier strips. This slot cannot be picked, as it is not marked as being in memory
    // yet.
    auto* lpBits = static_cast<std::uint8_t*>(KDXMEM_Alloc(StripSize(lpPage), 0));
    lpSlot->lpBits = lpBits;
    if (lpBits == nullptr) {
        return 0;
    }
    const std::int32_t first = lpPage->wDDRowsSoFar;
    // The first row is kept in the bits below the marks: added to them, a row from 8192 on would
    // carry into the marks (from 24576 on, clear them all).
    lpSlot->wFlags = static_cast<std::uint16_t>(0xA000 | (first & 0x1FFF));
    if (KDXDD_DecodeRows(lpPage, lpBits, lpPage->wByteWidePg, lpPage->wRowPerStrip) == 0) {
        return 0;
    }
    // Taken from the decoder's own row counter, so the notes are clipped to the rows it has
    // counted, both ends inclusive.
    const std::int32_t last = std::int32_t{lpPage->wDDRowsSoFar} - 1;
    ++lpPage->wStripCount;
    const std::uint16_t wMode = wRenderFlags & KDXNOTE_MODEMASK;
    if (lpPage->c.wNoteCount == 0 || wMode == KDXNOTE_MODE_NONE || lpPage->lpNoteInfo == nullptr) {
        return 1;
    }
    for (std::uint16_t i = 0; i < lpPage->c.wNoteCount; ++i) {
        const tagNoteHeaderTable& entry = lpPage->lpNoteInfo[i];
        // Area notes are left to KDXPAGE_PaintNotes. Notes without width or height must stay out,
        // because DrawNote relies on a width of at least one byte.
        if (entry.wNoteType == KDXNOTE_HIDDEN || entry.wNoteType == KDXNOTE_AREA || entry.wNoteWide == 0 ||
            entry.wNoteHite == 0) {
            continue;
        }
        if (DrawNote(lpDoc, lpPage, i, lpBits, first, last, wMode) == 0) {
            return 0;
        }
    }
    return 1;
}

// Returns the slot with its bits in memory and held against eviction: as it is, read back from the
// swap file, or decoded now. The caller has to clear KDXMEM_STRIP_INUSE or call KDXPAGE_DropStrip
// when done. A slot that has neither copy must be the next one the decoder would reach.
tagStripTable* KDXPAGE_TakeStrip(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint32_t dwStrip,
                                 std::uint16_t wRenderFlags) {
    if (lpPage->lpStrip == nullptr || dwStrip >= lpPage->wStripSlots) {
        return nullptr;
    }
    tagStripTable* lpSlot = &lpPage->lpStrip[dwStrip];
    if ((lpSlot->wFlags & KDXMEM_STRIP_INMEM) == 0) {
        const std::int16_t iOk = (lpSlot->wFlags & KDXMEM_STRIP_INSWAP) != 0
                                     ? KDXMEM_RestoreStrip(lpSlot, dwStrip * StripSize(lpPage))
                                     : KDXPAGE_DecodeStrip(lpDoc, lpPage, lpSlot, wRenderFlags);
        if (iOk != 1) {
            return nullptr;
        }
    }
    lpSlot->wFlags |= KDXMEM_STRIP_INUSE;
    return lpSlot;
}

// Gives up the strip for good: with both marks gone, taking the slot again would decode whatever
// rows come next, not the ones it held. Use it when those rows are no longer needed.
void KDXPAGE_DropStrip(tagStripTable* lpSlot) {
    if ((lpSlot->wFlags & KDXMEM_STRIP_INMEM) != 0) {
        KDXMEM_Free(lpSlot->lpBits);
    }
    lpSlot->lpBits = nullptr;
    lpSlot->wFlags = 0;
}

// Tells whether notes have to be tinted at display time. Area notes count in every mode other than
// 0, boxed notes just when collapsed.
std::int16_t KDXPAGE_PaintsNotes(const tagKdxPageDescriptor* lpPage, std::uint16_t wRenderFlags) {
    const std::uint16_t wMode = wRenderFlags & KDXNOTE_MODEMASK;
    return (wMode != 0 && (lpPage->wFlags & KDXPD_HAS_AREANOTE) != 0) ||
                   (wMode == KDXNOTE_MODE_COLLAPSED && (lpPage->wFlags & KDXPD_HAS_BOXNOTE) != 0)
               ? 1
               : 0;
}

// ORs an 8-column pattern into columns wFirst up to but not including wEnd, leaving set bits set.
// The pattern is aligned to bytes, so neighbouring fills join. For columns 5..17 (wEnd = 18),
// bHead is 0x07 for byte 0, byte 1 gets the whole pattern and bTail is 0xC0 for byte 2.
void KDXPAGE_FillPattern(std::uint16_t wFirst, std::uint16_t wEnd, std::uint8_t wPattern,
                         std::uint8_t* lpRow) {
    // Also keeps wEnd - 1 below from going under 0.
    if (wFirst >= wEnd) {
        return;
    }
    const std::uint16_t wFirstByte = wFirst / 8;
    const std::uint16_t wLastByte = static_cast<std::uint16_t>((wEnd - 1) / 8);
    const std::uint8_t bHead = static_cast<std::uint8_t>(0xFF >> (wFirst & 7));
    const std::uint8_t bTail = static_cast<std::uint8_t>(0xFF << (7 - ((wEnd - 1) & 7)));
    if (wFirstByte == wLastByte) {
        // Both ends lie in one byte, so both masks apply together: columns 2..4 give 0x3F & 0xF8 =
        // 0x38.
        lpRow[wFirstByte] |= wPattern & bHead & bTail;
        return;
    }
    lpRow[wFirstByte] |= wPattern & bHead;
    for (std::uint16_t i = wFirstByte + 1; i < wLastByte; ++i) {
        lpRow[i] |= wPattern;
    }
    lpRow[wLastByte] |= wPattern & bTail;
}

void KDXPAGE_BuildTints() {
    for (int b = 0; b < 256; ++b) {
        const int hi = b >> 4;
        const int lo = b & 0x0F;
        // The two pixels of a byte are mapped independently: 0xF3 becomes 0xC3 here and 0xE3 in
        // the area table.
        s_abMarkerTint[b] = static_cast<std::uint8_t>(((hi == 0xF ? 0xC : hi) << 4) | (lo == 0xF ? 0xC : lo));
        s_abAreaTint[b] = static_cast<std::uint8_t>(((hi == 0xF ? 0xE : hi) << 4) | (lo == 0xF ? 0xE : lo));
    }
}

// Tints the notes in a reduced picture of the page. wPageX and wPageY are the page position of its
// top left pixel, wWidth and wRows its size in reduced pixels, and one of those stands for wFactor
// page pixels each way. It runs after the picture is made, since it changes pixels already in
// lpDest.
void KDXPAGE_PaintNotes(tagKdxPageDescriptor* lpPage, std::uint8_t* lpDest, std::uint16_t wPageX,
                        std::uint16_t wPageY, std::uint16_t wWidth, std::uint16_t wRows,
                        std::uint16_t wFactor, std::uint16_t wFlags) {
    if (lpPage->lpNoteInfo == nullptr || wFactor == 0) {
        return;
    }
    const bool bBits = (wFlags & KDXPAGE_PAINT_BITS) != 0;
    const std::uint16_t wMode = wFlags & KDXNOTE_MODEMASK;
    const std::int32_t x0 = wPageX;
    const std::int32_t y0 = wPageY;
    const std::int32_t x1 = x0 + std::int32_t{wFactor} * wWidth;
    const std::int32_t y1 = y0 + std::int32_t{wFactor} * wRows;
    // The caller's rows must be laid out with this pitch. For packed pixels it is (wWidth + 7) /
    // 2: 100 pixels give 53 bytes.
    const std::size_t pitch = bBits ? lpPage->wByteWidePg : (std::size_t{wWidth} + 7) / 2;
    for (std::uint16_t i = 0; i < lpPage->c.wNoteCount; ++i) {
        const tagNoteHeaderTable& entry = lpPage->lpNoteInfo[i];
        const std::uint8_t* lpTint;
        std::int32_t w, h;
        if (entry.wNoteType == KDXNOTE_AREA) {
            lpTint = s_abAreaTint;
            w = entry.wNoteWide;
            h = entry.wNoteHite;
        } else if (entry.wNoteType == KDXNOTE_BOXED && wMode != KDXNOTE_MODE_FULL) {
            lpTint = s_abMarkerTint;
            w = 16;
            h = 16;
        } else {
            continue;
        }
        const std::int32_t cx0 = entry.wNoteX > x0 ? entry.wNoteX : x0;
        const std::int32_t cy0 = entry.wNoteY > y0 ? entry.wNoteY : y0;
        const std::int32_t cx1 = entry.wNoteX + w < x1 ? entry.wNoteX + w : x1;
        const std::int32_t cy1 = entry.wNoteY + h < y1 ? entry.wNoteY + h : y1;
        if (cx0 >= cx1 || cy0 >= cy1) {
            continue;
        }
        // Page columns turn into reduced ones by dividing and dropping the remainder; the end is
        // exclusive. With x0 = 100 and a factor of 4, a note on columns 150..209 covers reduced
        // columns 12..26. A note on 101..102 starts and ends at 0 and is passed over.
        const std::int32_t colStart = (cx0 - x0) / wFactor;
        const std::int32_t colEnd = (cx1 - x0) / wFactor;
        const std::int32_t rowStart = (cy0 - y0) / wFactor;
        const std::int32_t rowEnd = (cy1 - y0) / wFactor;
        if (colStart >= colEnd) {
            continue;
        }
        for (std::int32_t row = rowStart; row < rowEnd; ++row) {
            std::uint8_t* lpRow = lpDest + static_cast<std::size_t>(row) * pitch;
            if (bBits) {
                const std::int32_t phase = (row + y0) % 4;
                // One dot in eight columns on every second row, moved by four columns from one
                // dotted row to the next. The dots are ORed in, so the page's own black stays.
                if (phase == 0 || phase == 2) {
                    KDXPAGE_FillPattern(static_cast<std::uint16_t>(colStart),
                                        static_cast<std::uint16_t>(colEnd), phase == 0 ? 0x80 : 0x08, lpRow);
                }
                continue;
            }
            const std::int32_t firstByte = colStart / 2;
            const std::int32_t lastByte = (colEnd - 1) / 2;
            for (std::int32_t k = firstByte; k <= lastByte; ++k) {
                std::uint8_t bMask = 0xFF;
                // The left pixel of a byte is in its high half. A start at column 3 falls in the
                // low half of byte 1, so column 2 has to be kept; an end after column 6 likewise
                // keeps column 7 in byte 3.
                if (k == firstByte && (colStart & 1) != 0) {
                    bMask &= 0x0F;
                }
                if (k == lastByte && ((colEnd - 1) & 1) == 0) {
                    bMask &= 0xF0;
                }
                const std::uint8_t b = lpRow[k];
                // Only white pixels change colour, so text stays readable under the tint. It also
                // means that where two notes overlap, the one painted first keeps its colour.
                lpRow[k] = static_cast<std::uint8_t>((b & ~bMask) | (lpTint[b] & bMask));
            }
        }
    }
}

// Finds the note's image through its stamp and leaves lpNote ready for PrepareGeometry. Returns 1
// when there is an image to decode, 0 when there is none or its place cannot be had, and 2 when
// its header cannot be read. lpNote must have been through KDXPAGE_Init.
std::int16_t KDXPAGE_LoadNoteImage(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage,
                                   const tagKdxNoteRecord* lpRecord, tagKdxPageDescriptor* lpNote) {
    const tagKdxNoteRecord& note = *lpRecord;
    if (lpPage->c.mrNoteSL.h == nullptr) {
        return 0;
    }
    void* lpEntry = nullptr;
    KDXMEM_RefLock(&lpPage->c.mrNoteSL);
    const std::uint16_t i = KDXDOC_FindEntry(lpPage->c.mrNoteSL.lp, note.wStamp, &lpEntry);
    KDXMEM_RefUnlock(&lpPage->c.mrNoteSL);
    if (i == 0xFFFF) {
        return 0;
    }
    // The image is the third part of a note entry, hence the step of two offsets. lpEntry is still
    // good after the unlock because blocks do not move.
    const std::uint32_t dwImage = Get32(static_cast<std::uint8_t*>(lpEntry),
                                        offsetof(tagKdxNoteEntry, adwPart) + 2 * sizeof(std::uint32_t));
    if (dwImage == 0) {
        return 0;
    }
    if (ReadImageHeader(lpDoc, dwImage, KDXBLK_NOTEIMAGE, lpPage->c.wStamp, note.wStamp, &lpNote->c) == 0) {
        return 2;
    }
    if (lpNote->c.lCompressLen == 0) {
        return 0;  // an image without data: the note is drawn without one
    }
    if (LocateImage(lpDoc, lpNote) == 0) {
        return 0;
    }
    lpNote->c.wPrivilege = 2;
    return 1;
}

std::int16_t KDXPAGE_ReadNote(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wIndex,
                              tagKdxNoteRecord* lpNote) {
    if (KDXDOC_IsValid(lpDoc) == 0 || lpPage->c.wCheckValue != KDXPD_CHECK ||
        lpPage->c.mrNoteSL.h == nullptr || wIndex >= lpPage->c.wNoteCount) {
        return 0;
    }
    KDXMEM_RefLock(&lpPage->c.mrNoteSL);
    const Entries notes = EntriesOf(lpPage->c.mrNoteSL.lp);
    const std::uint8_t* lpEntry = notes.Entry(wIndex);
    lpNote->wStamp = Get16(lpEntry, offsetof(tagKdxNoteEntry, wStamp));
    lpNote->wIndex = wIndex;
    lpNote->wNoteType = Get16(lpEntry, offsetof(tagKdxNoteEntry, wNoteType));
    lpNote->wReserved = Get16(lpEntry, offsetof(tagKdxNoteEntry, wUnused28));
    // The position is read as signed, unlike the width and height.
    lpNote->iNoteX = static_cast<std::int16_t>(Get16(lpEntry, offsetof(tagKdxNoteEntry, iNoteX)));
    lpNote->iNoteY = static_cast<std::int16_t>(Get16(lpEntry, offsetof(tagKdxNoteEntry, iNoteY)));
    lpNote->wNoteWide = Get16(lpEntry, offsetof(tagKdxNoteEntry, wNoteWide));
    lpNote->wNoteHite = Get16(lpEntry, offsetof(tagKdxNoteEntry, wNoteHite));
    std::memcpy(lpNote->abRest, lpEntry + offsetof(tagKdxNoteEntry, awUnused38), sizeof lpNote->abRest);
    KDXMEM_RefUnlock(&lpPage->c.mrNoteSL);
    return 1;
}
