// Far memory blocks, the strip swap file and memory references.
#include "src/engine/kdxmem.h"

#include <cstring>

#include "platform/dos/dos.h"
#include "platform/dos/heap.h"
#include "src/engine/kdxpage.h"
#include "src/engine/kdxpd.h"
#include "src/engine/kdxreport.h"

std::uint16_t g_wKdxDiscardNotes = 1;

namespace {

dos::Handle s_hSwap = 0;
char s_szSwapPath[160] = "";
std::uint16_t s_wStripSize = 0;
// Set the first time a block had to come from the near heap (on DOS: the data segment).
std::uint16_t s_wNearSegment = 0;
tagStripTable* s_lpStrips = nullptr;
tagNoteHeaderTable* s_lpNotes = nullptr;
std::uint16_t s_wNoteCount = 0;

// Throws away the first decoded note image of the registered page: 1, or 0 when there is none.
std::int16_t DiscardNoteImage() {
    if (s_lpNotes == nullptr) {
        return 0;
    }
    for (std::uint16_t i = 0; i < s_wNoteCount; ++i) {
        tagKdxPageDescriptor* lpNote = s_lpNotes[i].lpNote;
        if (lpNote != nullptr) {
            s_lpNotes[i].lpNote = nullptr;
            KDXPAGE_Discard(lpNote, KDXPAGE_FREE_ALL);
            KDXMEM_Free(lpNote);
            return 1;
        }
    }
    return 0;
}

bool SwapSeek(std::uint32_t dwOffset) {
    std::uint32_t dwPos = 0;
    return s_hSwap != 0 &&
           dos::Seek(s_hSwap, static_cast<std::int32_t>(dwOffset), dos::kSeekSet, &dwPos) == 0 &&
           dwPos == dwOffset;
}

}  // namespace

void* KDXMEM_Alloc(std::uint32_t dwSize, std::uint16_t wOptions) {
    if (dwSize == 0) {
        return nullptr;
    }
    void* lpBlock = nullptr;
    // Blocks are limited to 64 KB by the 16-bit size of the real allocator.
    if (dwSize < 0x10000) {
        for (;;) {
            lpBlock = dos::FarAlloc(dwSize);
            if (lpBlock == nullptr) {
                lpBlock = dos::NearAlloc(dwSize);
                if (lpBlock != nullptr) {
                    s_wNearSegment = 1;
                }
            }
            if (lpBlock == nullptr) {
                if (dwSize == s_wStripSize) {
                    lpBlock = KDXMEM_EvictStrip();
                } else if (KDXMEM_ReleaseStrip() == 1) {
                    continue;
                }
            }
            if (lpBlock != nullptr) {
                break;
            }
            if (g_wKdxDiscardNotes == 0 || DiscardNoteImage() == 0) {
                break;
            }
        }
    }
    if (lpBlock == nullptr) {
        if ((wOptions & KDXMEM_NOREPORT) == 0) {
            KdxReport(KDXMEM_STS_NOMEMORY, 1, 0, 0);
        }
        return nullptr;
    }
    if ((wOptions & KDXMEM_NOZERO) == 0) {
        std::memset(lpBlock, 0, dwSize);
    }
    return lpBlock;
}

void KDXMEM_Free(void* lpBlock) {
    if (lpBlock == nullptr) {
        return;
    }
    if (s_wNearSegment != 0 && dos::IsNearBlock(lpBlock)) {
        dos::NearFree(lpBlock);
    } else {
        dos::FarFree(lpBlock);
    }
}

void KDXMEM_RegisterPage(tagStripTable* lpStrips, tagNoteHeaderTable* lpNotes, std::uint16_t wNoteCount) {
    if (s_lpStrips != nullptr) {
        return;
    }
    s_lpStrips = lpStrips;
    s_lpNotes = lpNotes;
    s_wNoteCount = wNoteCount;
}

void KDXMEM_UnregisterPage(tagStripTable* lpStrips) {
    if (lpStrips != s_lpStrips) {
        return;
    }
    s_lpStrips = nullptr;
    s_lpNotes = nullptr;
    s_wNoteCount = 0;
}

std::int16_t KDXMEM_IsRegisteredPage(const tagStripTable* lpStrips) {
    return lpStrips != nullptr && lpStrips == s_lpStrips ? 1 : 0;
}

void* KDXMEM_EvictStrip() {
    if (s_lpStrips == nullptr) {
        return nullptr;
    }
    std::uint32_t dwOffset = 0;
    tagStripTable* lpSlot = s_lpStrips;
    for (;; ++lpSlot, dwOffset += s_wStripSize) {
        const std::uint16_t wFlags = lpSlot->wFlags;
        if ((wFlags & (KDXMEM_STRIP_INMEM | KDXMEM_STRIP_INSWAP)) == 0) {
            return nullptr;
        }
        if ((wFlags & KDXMEM_STRIP_INMEM) != 0 && (wFlags & KDXMEM_STRIP_INUSE) == 0) {
            break;
        }
    }
    if ((lpSlot->wFlags & KDXMEM_STRIP_INSWAP) == 0) {
        std::uint16_t wDone = 0;
        if (!SwapSeek(dwOffset) || dos::Write(s_hSwap, lpSlot->lpBits, s_wStripSize, &wDone) != 0 ||
            wDone != s_wStripSize) {
            KdxReport(KDXMEM_STS_SWAPWRITE, 1, 0, 0);
            return nullptr;
        }
        lpSlot->wFlags |= KDXMEM_STRIP_INSWAP;
    }
    lpSlot->wFlags &= static_cast<std::uint16_t>(~KDXMEM_STRIP_INMEM);
    void* lpBits = lpSlot->lpBits;
    lpSlot->lpBits = nullptr;
    return lpBits;
}

std::int16_t KDXMEM_ReleaseStrip() {
    void* lpBits = KDXMEM_EvictStrip();
    if (lpBits == nullptr) {
        return 0;
    }
    KDXMEM_Free(lpBits);
    return 1;
}

std::int16_t KDXMEM_WriteSwap(const void* lpData, std::uint16_t wLength, std::uint32_t dwOffset) {
    std::uint16_t wDone = 0;
    return SwapSeek(dwOffset) && dos::Write(s_hSwap, lpData, wLength, &wDone) == 0 && wDone == wLength ? 1
                                                                                                       : 0;
}

std::int16_t KDXMEM_RestoreStrip(tagStripTable* lpSlot, std::uint32_t dwOffset) {
    if ((lpSlot->wFlags & KDXMEM_STRIP_INMEM) != 0) {
        return 1;
    }
    if ((lpSlot->wFlags & KDXMEM_STRIP_INSWAP) == 0) {
        KdxReport(KDXMEM_STS_NOSWAPCOPY, 1, 0, 0);
        return 0;
    }
    auto* lpBits = static_cast<std::uint8_t*>(KDXMEM_Alloc(s_wStripSize, KDXMEM_NOZERO));
    if (lpBits == nullptr) {
        return 0;
    }
    std::uint16_t wDone = 0;
    if (!SwapSeek(dwOffset) || dos::Read(s_hSwap, lpBits, s_wStripSize, &wDone) != 0 ||
        wDone != s_wStripSize) {
        // The block would otherwise be lost: the slot does not take it.
        KDXMEM_Free(lpBits);
        KdxReport(KDXMEM_STS_SWAPREAD, 1, 0, 0);
        return 0;
    }
    lpSlot->lpBits = lpBits;
    lpSlot->wFlags |= KDXMEM_STRIP_INMEM;
    return 1;
}

std::int16_t KDXMEM_ExtendSwapFile(std::uint32_t dwLength) {
    // The one byte written at the new end makes the disk space exist, and the commit makes it stay. A
    // file that already reaches past that offset keeps its bytes: writing there would overwrite a strip
    // that the registered page has written out (another page's preparation may ask for less than that
    // page uses); its space exists and was committed when it grew, so it is not committed again.
    std::uint32_t dwEnd = 0;
    bool bOk = s_hSwap != 0 && dos::Seek(s_hSwap, 0, dos::kSeekEnd, &dwEnd) == 0;
    if (bOk && dwEnd > dwLength) {
        return 1;
    }
    if (bOk) {
        const std::uint8_t bZero = 0;
        std::uint16_t wDone = 0;
        bOk = SwapSeek(dwLength) && dos::Write(s_hSwap, &bZero, 1, &wDone) == 0 && wDone == 1;
    }
    if (!bOk || dos::Commit(s_hSwap) != 0) {
        KdxReport(KDXMEM_STS_SWAPWRITE, 1, 0, 0);
        return 0;
    }
    return 1;
}

std::int16_t KDXMEM_OpenSwapFile(const char* szTempDir) {
    // A swap file already open keeps its path: taking the new directory into it would lose the
    // file's name, and the file would never be deleted.
    if (s_hSwap != 0) {
        return 1;
    }
    // Room for the 13 bytes of the name DOS appends.
    std::strncpy(s_szSwapPath, szTempDir, sizeof s_szSwapPath - 14);
    s_szSwapPath[sizeof s_szSwapPath - 14] = '\0';
    dos::Handle hFile = 0;
    if (dos::CreateUnique(s_szSwapPath, dos::kAttrNormal, &hFile) == 0) {
        s_hSwap = hFile;
    }
    if (s_hSwap == 0) {
        KdxReportText(KDXMEM_STS_NOSWAPFILE, KDXSTS_FMT_TEXT, szTempDir);
        return 0;
    }
    return 1;
}

void KDXMEM_CloseSwapFile() {
    if (s_hSwap == 0) {
        return;
    }
    dos::Close(s_hSwap);
    s_hSwap = 0;
    dos::Delete(s_szSwapPath);
    s_szSwapPath[0] = '\0';
}

const char* KDXMEM_SwapFilePath() {
    return s_szSwapPath;
}

void KDXMEM_SetStripSize(std::uint16_t wStripSize) {
    s_wStripSize = wStripSize;
}

std::uint16_t KDXMEM_GetStripSize() {
    return s_wStripSize;
}

void* KDXMEM_RefAlloc(tagPortableMemRef* lpRef, std::uint16_t wSize, std::uint16_t wOptions) {
    void* lp = KDXMEM_Alloc(wSize, wOptions);
    lpRef->h = lp;
    lpRef->lp = lp;
    lpRef->wLockCount = 1;
    return lp;
}

void* KDXMEM_RefLock(tagPortableMemRef* lpRef) {
    ++lpRef->wLockCount;
    return lpRef->lp;
}

void KDXMEM_RefUnlock(tagPortableMemRef* lpRef) {
    --lpRef->wLockCount;
}

void KDXMEM_RefFree(tagPortableMemRef* lpRef) {
    if (lpRef->h != nullptr) {
        KDXMEM_Free(lpRef->lp);
        lpRef->lp = nullptr;
    }
    lpRef->h = nullptr;
    lpRef->wLockCount = 0;
}

const char* KDXMEM_CheckFarHeap() {
    switch (dos::CheckFarHeap()) {
        case dos::HeapState::kBadPointer:
            return "\n\tBad pointer in far heap\n";
        case dos::HeapState::kBadStart:
            return "\n\tBad start of far heap\n";
        case dos::HeapState::kBadNode:
            return "\n\tBad node in far heap\n";
        default:
            return nullptr;
    }
}
