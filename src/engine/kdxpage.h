// Pages of an open document: loading a page into its descriptor, preparing it for decoding, lazy
// decoding strip by strip with the notes drawn in, note marks painted into reduced rows, release.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/engine/kdxdoc.h"
#include "src/engine/kdxpd.h"
#include "src/status/kdxsts.h"

// Page information, filled for callers.
struct tagKdxPageInfo {
    std::uint16_t wNoteCount;        // c.wNoteCount
    std::uint16_t wPageNumber;       // c.wPageNumber
    std::uint16_t wStamp;            // c.wStamp
    std::uint16_t wWidth;            // c.wPixWide_orig, or 1728 when width or height is 0
    std::uint16_t wHeight;           // c.wPixHigh_orig, or 2048 when width or height is 0
    std::uint16_t wIsImageInMem;     // c.IsImageInMem
    std::uint16_t wIsCompressInMem;  // c.IsCompressInMem
    std::uint16_t wHasThumb;         // 1 when c.wThumbLen is not 0
    std::uint8_t cPrincipleRotate;   //
    std::uint8_t cIsDeviceSkew;      //
    std::int16_t iSkewTanTop;        //
    std::uint16_t wSkewTanBottom;    //
    std::uint16_t wFlags;            // c.wFlags
    std::uint16_t wDpi;              // scan resolution from the directory entry
    std::uint16_t awUnused26[3];     //
    std::uint32_t lCompressLen;      // c.lCompressLen
    std::uint32_t dwThumbLen;        // c.wThumbLen
    std::uint32_t dwPageBytes;       // lCompressLen + wThumbLen + the note bytes
};
static_assert(sizeof(tagKdxPageInfo) == 44);
static_assert(offsetof(tagKdxPageInfo, cPrincipleRotate) == 16);
static_assert(offsetof(tagKdxPageInfo, wDpi) == 24);
static_assert(offsetof(tagKdxPageInfo, lCompressLen) == 32);
static_assert(offsetof(tagKdxPageInfo, dwPageBytes) == 40);

// A note as read from the note table by KDXPAGE_ReadNote: the stamp, the index and the 50 bytes from
// entry offset 26 (54 bytes).
#pragma pack(push, 1)
struct tagKdxNoteRecord {
    std::uint16_t wStamp;
    std::uint16_t wIndex;
    std::uint16_t wNoteType;
    std::uint16_t wReserved;
    std::int16_t iNoteX;
    std::int16_t iNoteY;
    std::uint16_t wNoteWide;
    std::uint16_t wNoteHite;
    std::uint8_t abRest[38];
};
#pragma pack(pop)
static_assert(sizeof(tagKdxNoteRecord) == 54);

// KDXPAGE_Free options.
inline constexpr std::uint16_t KDXPAGE_FREE_COMPRESS = 1;  // forget the located compressed image
inline constexpr std::uint16_t KDXPAGE_FREE_NOTES = 2;     // free the note table
inline constexpr std::uint16_t KDXPAGE_FREE_DECODE = 4;    // free decode memory, strips, note images
inline constexpr std::uint16_t KDXPAGE_FREE_ALL = 7;

// KDXPAGE_PaintNotes flags (besides the note mode bits 0x30).
inline constexpr std::uint16_t KDXPAGE_PAINT_BITS = 0x80;  // one-bit rows of wByteWidePg bytes

// Status codes reported here.
// with the failing step
inline constexpr std::uint32_t KDXPAGE_STS_INTERNAL = KDXSTS_Code(0x21, KDXSTS_ERROR, 88);
inline constexpr std::uint32_t KDXPAGE_STS_NOTETYPE = KDXSTS_Code(0x21, KDXSTS_INFO, 105);
// rows as shown, the most
inline constexpr std::uint32_t KDXPAGE_STS_TOOTALL = KDXSTS_Code(0x21, KDXSTS_FATAL, 107);
// no compressed image
inline constexpr std::uint32_t KDXPAGE_STS_NODATA = KDXSTS_Code(0x21, KDXSTS_FATAL, 108);

// The most rows a page may have as it is shown (doubled rows counted twice): the page walk takes the
// rows of a region as signed 16-bit numbers, and a reduced view reaches up to one block (at most 32
// rows) past the page's last row.
inline constexpr std::uint32_t KDXPAGE_MAX_ROWS = 32736;

std::int16_t KDXPAGE_Init(tagKdxPageDescriptor* lpPage);
// 1 when the page's rows are decoded twice: a page scanned at exactly twice the resolution across as
// down (200 x 100 dpi); else 0.
std::int16_t KDXPAGE_RowsDoubled(const tagPagePortable* lpC);
// 1 loaded; 0 index out of range or no memory for the note table; 2 reading the note table failed.
std::int16_t KDXPAGE_Load(tagKdxDocument* lpDoc, std::uint16_t wIndex, std::uint16_t wPrivilege,
                          tagKdxPageDescriptor* lpPage);
std::int16_t KDXPAGE_Release(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wIgnored);
std::int16_t KDXPAGE_GetInfo(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, tagKdxPageInfo* lpInfo);
// Locates the compressed image, reserves the decode memory and grows the swap file to hold every strip
// slot (so the swap file must have been created). 1, or 0 (reported).
std::int16_t KDXPAGE_Prepare(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage);
// Decodes, in order, the slots among the first wCount that are not decoded yet (none past the table).
std::int16_t KDXPAGE_DecodeStrips(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wCount,
                                  std::uint16_t wRenderFlags);
// Decodes the next strip into lpSlot (the slot after the last decoded one) and draws the notes of the
// note mode (render flags 0x30) into it.
std::int16_t KDXPAGE_DecodeStrip(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, tagStripTable* lpSlot,
                                 std::uint16_t wRenderFlags);
// The slot of strip dwStrip, its rows in memory and the slot marked in use so that the allocator keeps
// it: read back from the swap file, or decoded (the strips before it must have been decoded: the page
// decodes forward only). Null when it cannot be had (reported) or is past the strip table. The caller
// clears KDXMEM_STRIP_INUSE when done with its rows.
tagStripTable* KDXPAGE_TakeStrip(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint32_t dwStrip,
                                 std::uint16_t wRenderFlags);
// Gives back the buffer of a strip whose rows are not wanted again (a walk that never comes back): the
// slot is left empty, its copy in the swap file forgotten. The page decodes forward only, so its rows
// can be had again only once the page is loaded afresh.
void KDXPAGE_DropStrip(tagStripTable* lpSlot);
// 1 when the note mode of the render flags paints tints or markers of the page's notes over its rows
// as shown (KDXPAGE_PaintNotes has something to do), else 0.
std::int16_t KDXPAGE_PaintsNotes(const tagKdxPageDescriptor* lpPage, std::uint16_t wRenderFlags);
void KDXPAGE_PaintNotes(tagKdxPageDescriptor* lpPage, std::uint8_t* lpDest, std::uint16_t wPageX,
                        std::uint16_t wPageY, std::uint16_t wWidth, std::uint16_t wRows,
                        std::uint16_t wFactor, std::uint16_t wFlags);
void KDXPAGE_BuildTints();
// ORs wPattern, repeated every 8 pixels from the row's byte boundaries, into columns
// [wFirst, wEnd) of a one-bit row.
void KDXPAGE_FillPattern(std::uint16_t wFirst, std::uint16_t wEnd, std::uint8_t wPattern,
                         std::uint8_t* lpRow);
void KDXPAGE_Free(tagKdxPageDescriptor* lpPage, std::uint16_t wOptions);
void KDXPAGE_Discard(tagKdxPageDescriptor* lpPage, std::uint16_t wOptions);
// Loads the image of a note (its part 3) into the initialised descriptor lpNote and locates its
// compressed image: 1; 0 when the note has no image or its position cannot be had; 2 when the image
// header block fails to read or check (reported).
std::int16_t KDXPAGE_LoadNoteImage(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage,
                                   const tagKdxNoteRecord* lpNote, tagKdxPageDescriptor* lpNoteImage);
// Copies note wIndex of the page's note table into lpNote: 1, or 0 when the document or descriptor is
// not valid, the table cannot be obtained or the index is not below c.wNoteCount.
std::int16_t KDXPAGE_ReadNote(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wIndex,
                              tagKdxNoteRecord* lpNote);
