// Decode memory of a page: geometry, decoder state and read buffer, strip slots and the notes as drawn.
#include "src/engine/kdxdisp_mem.h"

#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/engine/kdxpd.h"
#include "src/engine/kdxreport.h"

namespace {

// Fills one note entry from the note as read, with its rectangle fitted to the page.
void FitNote(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, const tagKdxNoteRecord& note,
             tagNoteHeaderTable* lpEntry) {
    std::int32_t x = note.iNoteX;
    std::int32_t y = note.iNoteY;
    std::int32_t w = note.wNoteWide;
    std::int32_t h = note.wNoteHite;
    std::uint16_t wType = note.wNoteType;
    const std::int32_t wide = lpPage->wPixWide;
    if (wType == KDXNOTE_AREA) {
        // A tint that starts off the page loses what lies off the page; one that lies wholly off it
        // keeps nothing (rather than a width wrapped round to nearly 64 K).
        if (x < 0) {
            w = w + x > 0 ? w + x : 0;
            x = 0;
        }
        if (y < 0) {
            h = h + y > 0 ? h + y : 0;
            y = 0;
        }
    } else if (wType == KDXNOTE_BOXED || wType == KDXNOTE_IMAGE) {
        x = x < 0 ? 0 : x;
        y = y < 0 ? 0 : y;
        if (w > wide) {
            wType = KDXNOTE_HIDDEN;
        } else if (x + w > wide) {
            x = wide - w;
        }
        x &= ~7;
    } else if (wType != KDXNOTE_HIDDEN) {
        if (lpDoc->bNoteTypeWarned == 0) {
            KdxReportText(KDXPAGE_STS_NOTETYPE, KDXSTS_FMT_TEXT, lpDoc->file.aMessageName);
            lpDoc->bNoteTypeWarned = 1;
        }
        wType = KDXNOTE_HIDDEN;
    }
    lpEntry->wNoteType = wType;
    lpEntry->wNoteX = static_cast<std::uint16_t>(x);
    lpEntry->wNoteY = static_cast<std::uint16_t>(y);
    lpEntry->wNoteWide = static_cast<std::uint16_t>(w);
    lpEntry->wNoteHite = static_cast<std::uint16_t>(h);
    lpEntry->lpNote = nullptr;
    if (wType == KDXNOTE_AREA) {
        lpPage->wFlags |= KDXPD_HAS_AREANOTE;
    } else if (wType == KDXNOTE_BOXED) {
        lpPage->wFlags |= KDXPD_HAS_BOXNOTE;
    }
}

}  // namespace

std::int16_t KDXDISP_SetPageSize(tagKdxPageDescriptor* lpPage, std::uint16_t wWidth, std::uint16_t wHeight) {
    const std::uint16_t wBytes = static_cast<std::uint16_t>((std::uint32_t{wWidth} + 7) / 8);
    lpPage->wPixWide = wWidth;
    lpPage->wPixHigh = wHeight;
    lpPage->wByteWidePg = static_cast<std::uint16_t>((wBytes + 3u) & ~3u);
    lpPage->wByteWideNull = static_cast<std::uint16_t>(lpPage->wByteWidePg - wBytes);
    return 1;
}

std::int16_t KDXDISP_ReserveImageMem(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage) {
    if ((lpPage->wFlags & KDXPD_RESERVED) != 0) {
        KDXSTS_DisplayMessage(2, "KDXDISP_ReserveImageMem called twice.", "", "\\dosproj\\s_source\\dospageb",
                              2901);
        return 0;
    }
    lpPage->wFlags |= KDXPD_RESERVED;

    lpPage->lpDDTrack = static_cast<tag_Compress*>(KDXMEM_Alloc(sizeof(tag_Compress), 0));
    if (lpPage->lpDDTrack == nullptr) {
        return 0;
    }
    // The reference row holds at least its six starting entries, even for a page of width 0.
    std::uint32_t dwRow = std::uint32_t{lpPage->wByteWidePg} * 16 + 2;
    dwRow = dwRow < 12 ? 12 : dwRow;
    lpPage->lpiDDBitChgPriorRow = static_cast<std::uint16_t*>(KDXMEM_Alloc(dwRow, 0));
    if (lpPage->lpiDDBitChgPriorRow == nullptr) {
        return 0;
    }
    lpPage->lpiDDBitChgPriorRow[0] = 0;
    for (int i = 1; i <= 5; ++i) {
        lpPage->lpiDDBitChgPriorRow[i] = lpPage->wPixWide;
    }
    const std::int32_t lUnread = lpPage->lDDImageLenUnread;
    const std::uint32_t dwBuffer = lUnread < KDXDISP_READ_BUFFER ? static_cast<std::uint32_t>(lUnread)
                                                                 : std::uint32_t{KDXDISP_READ_BUFFER};
    lpPage->lpDDBuffer = static_cast<std::uint8_t*>(KDXMEM_Alloc(dwBuffer, KDXMEM_NOZERO));
    lpPage->lpDDEndRead = lpPage->lpDDBuffer;
    if (lpPage->lpDDBuffer == nullptr) {
        return 0;
    }
    // A page too wide for one strip row block (or of width 0) has no strip geometry; it is refused
    // here rather than dividing by a strip height of 0.
    lpPage->wRowPerStrip = static_cast<std::uint16_t>(
        lpPage->wByteWidePg == 0 ? 0 : (KDXDISP_STRIP_BYTES / lpPage->wByteWidePg) & ~7u);
    if (lpPage->wRowPerStrip == 0) {
        KdxReport(KDXPAGE_STS_INTERNAL, KDXSTS_FMT_NUM, 9, 0);
        return 0;
    }
    lpPage->wStripSlots = static_cast<std::uint16_t>(lpPage->wPixHigh / lpPage->wRowPerStrip + 3);
    lpPage->lpStrip = static_cast<tagStripTable*>(
        KDXMEM_Alloc(std::uint32_t{lpPage->wStripSlots} * sizeof(tagStripTable), 0));
    if (lpPage->lpStrip == nullptr) {
        return 0;
    }

    const std::uint16_t wNotes = lpPage->c.wNoteCount;
    if (wNotes != 0) {
        // Zero-filled, so that the entries after a note that cannot be read are hidden and hold no
        // note image.
        lpPage->lpNoteInfo = static_cast<tagNoteHeaderTable*>(
            KDXMEM_Alloc(std::uint32_t{wNotes} * sizeof(tagNoteHeaderTable), 0));
        if (lpPage->lpNoteInfo == nullptr) {
            return 0;
        }
        for (std::uint16_t i = 0; i < wNotes; ++i) {
            tagKdxNoteRecord note{};
            if (KDXPAGE_ReadNote(lpDoc, lpPage, i, &note) == 0) {
                KdxReport(KDXPAGE_STS_INTERNAL, KDXSTS_FMT_NUM, 7, 0);
                break;
            }
            FitNote(lpDoc, lpPage, note, &lpPage->lpNoteInfo[i]);
        }
    }

    lpPage->wDDBitCounts = 6;
    lpPage->lpDDTrack->lpNextByte = lpPage->lpDDBuffer;
    KDXMEM_RegisterPage(lpPage->lpStrip, lpPage->lpNoteInfo, wNotes);
    return 1;
}
