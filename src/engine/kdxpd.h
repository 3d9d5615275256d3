// The page descriptor: a loaded page, or the image of a note while it is decoded into the strips.
//
// It holds the page header as read from the document (c), the geometry of the decoded image, the row
// decoder's state, the strip slots of the decoded image and the page's notes as drawn. The decode
// state, the strip slots and the note table exist from the reservation of decode memory
// (KDXDISP_ReserveImageMem) until the page is released; wFlags bit KDXPD_RESERVED tells that they do.
// (On DOS the descriptor is 130 bytes with 4-byte far pointers; here pointers are host pointers.)
#pragma once

#include <cstdint>

#include "src/engine/kdxmem.h"

struct tagOpenedFileInfo;

// The page header: what the directory entry, the image header and the note table say of a page.
struct tagPagePortable {
    std::uint16_t wStamp;              // page stamp from the directory entry
    std::uint16_t wPageNumber;         // index in the directory, corrected from the stamp
    std::uint16_t wPrivilege;          // not 0 while a page is loaded; 2 for a note image
    std::uint16_t wNoteCount;          // notes of the page
    tagPortableMemRef mrNoteSL;        // the page's note table block
    std::uint16_t wCompactNumber;      // the document's compaction number at load
    std::uint16_t wCheckValue;         // KDXPD_CHECK once initialised
    std::uint32_t lCompressLen;        // bytes of compressed image
    std::int16_t wDpiXscan;            // horizontal resolution
    std::int16_t wDpiYscan;            // vertical resolution
    std::uint16_t wGrayBitsUsed;       // bits a pixel, from the image header
    std::uint16_t wPixWide_orig;       // image width and height as stored
    std::uint16_t wPixHigh_orig;
    std::uint16_t wPixWide_use;        // image width and height as decoded (height doubled with doubled rows)
    std::uint16_t wPixHigh_use;
    std::uint16_t wFlags;              // image flags from the image header
    std::uint8_t IsCompressInMem;      // 1 while the compressed image is located for decoding
    std::uint8_t IsImageInMem;         // 0 in this program (the image is never kept whole)
    // From the image header, as read (page information): bit alignment, principal rotation, the
    // scanner's skew (flag, tangent above and below), and the thumbnail's size, version and bytes.
    std::uint8_t chBitAlignment;
    std::uint8_t cPrincipleRotate;
    std::uint8_t cIsDeviceSkew;
    std::int16_t iSkewTanTop;
    std::uint16_t wSkewTanBottom;
    std::uint16_t wThumbDotWide;
    std::uint16_t wThumbDotHigh;
    std::uint8_t cThumbVersion;
    std::uint16_t wThumbLen;
};

// The row decoder's read position in the compressed data (10 bytes on DOS).
struct tag_Compress {
    std::uint8_t* lpNearEnd;         // no new row record starts beyond this position
    std::uint8_t* lpNextByte;        // next unread byte of the read buffer
    std::uint16_t wRowsNotUnpacked;  // rows of the last batch not yet decoded
};

// A strip slot: wFlags (KDXMEM_STRIP_* bits; a decoded strip holds 0xA000 and the low 13 bits of its first
// row) and the strip buffer of wByteWidePg x wRowPerStrip + 8 bytes.
struct tagStripTable {
    std::uint16_t wFlags;
    std::uint8_t* lpBits;
};

struct tagKdxPageDescriptor;

// A note as drawn (type 0 hidden, 1 boxed note, 2 image only, 3 area tint).
struct tagNoteHeaderTable {
    std::uint16_t wNoteType;
    std::uint16_t wNoteX;
    std::uint16_t wNoteY;
    std::uint16_t wNoteWide;
    std::uint16_t wNoteHite;
    tagKdxPageDescriptor* lpNote;  // the note image while it is decoded into the strips
};

struct tagKdxPageDescriptor {
    tagPagePortable c;
    std::uint16_t wCmprsFileMethod;      // not used
    tagOpenedFileInfo* lpFCB;            // the document whose file holds the compressed image
    std::uint16_t wPixWide;              // decode size
    std::uint16_t wPixHigh;              //
    std::uint16_t wByteWidePg;           // bytes per strip row, a multiple of 4
    std::uint16_t wByteWideNull;         // bytes after the image data at the end of each row
    std::uint16_t wGrayBits;             // not used
    std::uint16_t wGrayBitsUsed;         // 1 once the page is prepared
    std::uint16_t wScanChange;           // 1: every decoded row is doubled
    std::uint16_t* lpCountBufs;          // the decoder's change-list work buffer
    tag_Compress* lpDDTrack;             // read position in the compressed data
    std::uint16_t* lpiDDBitChgPriorRow;  // change list of the last decoded row
    std::uint8_t* lpDDBuffer;            // read buffer for compressed data
    std::uint8_t* lpDDEndRead;           // end of the valid data in the read buffer
    std::int32_t lDDImageLenUnread;      // compressed bytes not yet read from the file
    std::uint32_t dwDDFileSeekPos;       // file offset of the next compressed byte
    std::uint16_t wDDBlankRowsUsed;      // rows of a blank-row run already produced
    std::uint16_t wDDRowsSoFar;          // rows decoded so far
    std::uint16_t wDDBitCounts;          // entries in lpiDDBitChgPriorRow
    std::uint16_t wRowPerStrip;          //
    std::uint16_t wFlags;                // KDXPD_RESERVED, KDXPD_HAS_AREANOTE, KDXPD_HAS_BOXNOTE
    std::uint16_t wStripCount;           // strips decoded so far
    std::uint16_t wStripSlots;           //
    tagStripTable* lpStrip;              // the strip slots
    tagNoteHeaderTable* lpNoteInfo;      // the page's notes as drawn
};

inline constexpr std::uint16_t KDXPD_CHECK = 0xABCD;

// tagKdxPageDescriptor.wFlags
inline constexpr std::uint16_t KDXPD_RESERVED = 0x0001;      // decode memory reserved
inline constexpr std::uint16_t KDXPD_HAS_AREANOTE = 0x0002;  // at least one type-3 note
inline constexpr std::uint16_t KDXPD_HAS_BOXNOTE = 0x0004;   // at least one type-1 note

// Note types.
inline constexpr std::uint16_t KDXNOTE_HIDDEN = 0;
inline constexpr std::uint16_t KDXNOTE_BOXED = 1;
inline constexpr std::uint16_t KDXNOTE_IMAGE = 2;
inline constexpr std::uint16_t KDXNOTE_AREA = 3;

// Note mode: bits 0x30 of the render flags.
inline constexpr std::uint16_t KDXNOTE_MODEMASK = 0x30;
inline constexpr std::uint16_t KDXNOTE_MODE_NONE = 0x00;
inline constexpr std::uint16_t KDXNOTE_MODE_FULL = 0x10;  // 0x30 too
inline constexpr std::uint16_t KDXNOTE_MODE_COLLAPSED = 0x20;
