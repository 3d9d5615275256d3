// Far memory blocks of the document engine, the page display and the print path.
//
// Every block comes from KDXMEM_Alloc and goes back through KDXMEM_Free. When both heaps refuse a
// request, the allocator writes decoded strips of the registered page out to the swap file and reuses
// or frees their buffers, and (when the discard-notes switch is on) throws away decoded note images of
// that page. Strip i of the registered page lives in the swap file at offset i x strip size.
#pragma once

#include <cstdint>

#include "src/status/kdxsts.h"

struct tagStripTable;
struct tagNoteHeaderTable;

// A movable memory reference. Blocks never move here: h and lp are the same block, and the lock
// count is bookkeeping only. (On DOS: two far pointers and a word, 10 bytes.)
struct tagPortableMemRef {
    void* h;                   // the block; null when the reference holds nothing
    std::uint16_t wLockCount;  // outstanding locks
    void* lp;                  // the block's address; equal to h whenever h is not null
};

// Options of KDXMEM_Alloc and KDXMEM_RefAlloc.
inline constexpr std::uint16_t KDXMEM_NOREPORT = 0x0001;  // do not report a failure
inline constexpr std::uint16_t KDXMEM_NOZERO = 0x0002;    // leave the contents as found

// Strip slot bits (tagStripTable.wFlags) the allocator works with.
inline constexpr std::uint16_t KDXMEM_STRIP_INMEM = 0x8000;   // decoded and in memory, lpBits valid
inline constexpr std::uint16_t KDXMEM_STRIP_INSWAP = 0x4000;  // a copy is in the swap file
inline constexpr std::uint16_t KDXMEM_STRIP_INUSE = 0x2000;   // in use, never evicted

// Status codes reported here.
inline constexpr std::uint32_t KDXMEM_STS_NOMEMORY = KDXSTS_Code(0x24, KDXSTS_ERROR, 199, KDXSTS_VIEWER_BIT);
inline constexpr std::uint32_t KDXMEM_STS_SWAPWRITE = KDXSTS_Code(0x24, KDXSTS_FATAL, 104);
inline constexpr std::uint32_t KDXMEM_STS_NOSWAPCOPY = KDXSTS_Code(0x24, KDXSTS_FATAL, 87);
inline constexpr std::uint32_t KDXMEM_STS_SWAPREAD = KDXSTS_Code(0x24, KDXSTS_FATAL, 103);
inline constexpr std::uint32_t KDXMEM_STS_NOSWAPFILE = KDXSTS_Code(0x24, KDXSTS_FATAL, 83);

// A block of dwSize bytes (below 65536), zero-filled unless KDXMEM_NOZERO; null when none could be
// found even after evicting strips and discarding note images (reported unless KDXMEM_NOREPORT).
// A size of 0 returns null without a report.
void* KDXMEM_Alloc(std::uint32_t dwSize, std::uint16_t wOptions);
// Gives a block back to the heap it came from; null is ignored.
void KDXMEM_Free(void* lpBlock);

// Registers the strip table, note table and note count of the page whose decode memory was just
// reserved; a registration in place is kept.
void KDXMEM_RegisterPage(tagStripTable* lpStrips, tagNoteHeaderTable* lpNotes, std::uint16_t wNoteCount);
// Ends the registration when lpStrips is the registered strip table.
void KDXMEM_UnregisterPage(tagStripTable* lpStrips);
// 1 when lpStrips is the registered strip table.
std::int16_t KDXMEM_IsRegisteredPage(const tagStripTable* lpStrips);

// Writes the first evictable strip (in memory, not in use) to the swap file unless it already has a
// copy there and takes its buffer from the slot: the buffer now belongs to the caller. Null when no
// strip can be evicted or the write failed.
void* KDXMEM_EvictStrip();
// Evicts one strip and frees its buffer: 1, or 0 when nothing could be evicted.
std::int16_t KDXMEM_ReleaseStrip();
// Reads a written-out strip back into a new buffer; dwOffset is strip number x strip size.
std::int16_t KDXMEM_RestoreStrip(tagStripTable* lpSlot, std::uint32_t dwOffset);

// Writes wLength bytes at dwOffset of the swap file (the print code's turned pages): 1, or 0 when the
// seek or the write fails (not reported).
std::int16_t KDXMEM_WriteSwap(const void* lpData, std::uint16_t wLength, std::uint32_t dwOffset);
// Makes the swap file dwLength + 1 bytes long and commits it, so that a full disk shows up now.
std::int16_t KDXMEM_ExtendSwapFile(std::uint32_t dwLength);
// Creates the swap file under a unique name in the temporary directory (once a run).
std::int16_t KDXMEM_OpenSwapFile(const char* szTempDir);
// Closes and deletes the swap file, when there is one.
void KDXMEM_CloseSwapFile();
// The path of the swap file ("" before KDXMEM_OpenSwapFile).
const char* KDXMEM_SwapFilePath();

// Bytes of one strip buffer of the page being decoded: wByteWidePg x wRowPerStrip + 8.
void KDXMEM_SetStripSize(std::uint16_t wStripSize);
std::uint16_t KDXMEM_GetStripSize();

// The discard-notes switch: while not 0 the allocator may throw away decoded note images. Starts at 1;
// the print raster code turns it off around one of its own allocations.
extern std::uint16_t g_wKdxDiscardNotes;

// Memory references (tables read from a document).
void* KDXMEM_RefAlloc(tagPortableMemRef* lpRef, std::uint16_t wSize, std::uint16_t wOptions);
void* KDXMEM_RefLock(tagPortableMemRef* lpRef);
void KDXMEM_RefUnlock(tagPortableMemRef* lpRef);
void KDXMEM_RefFree(tagPortableMemRef* lpRef);

// Walks the far heap from its start to its end for the viewer's start-up check: null when the heap is
// sound (or empty), else the start-up message to print ("\n\tBad pointer in far heap\n", ...).
const char* KDXMEM_CheckFarHeap();
