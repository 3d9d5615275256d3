// The KDX document container: a 144-byte file header followed by a chain of blocks, each with a
// 32-byte block header and a length that is a multiple of 32. One block is the page directory; a page
// has an image block and may have a note table and note part blocks; an end block closes the chain.
//
// Numbers are little-endian unless header byte 12 says the file was written in the other byte order;
// then every 16-bit and 32-bit field is converted right after it is read, driven by the layout
// programs below. The records here document the on-disk layout and give the field offsets; files are
// always read into byte buffers and picked apart byte by byte (KDXDOC_Get16 / KDXDOC_Get32), never by
// laying a record over a buffer. Header copies and table blocks are held converted to little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/engine/kdxmem.h"
#include "src/status/kdxsts.h"

// ---- On-disk records ------------------------------------------------------------------------------

#pragma pack(push, 1)

// File header at offset 0. Bytes 0-31 are single bytes, 32-71 twenty 16-bit fields, 72-143 eighteen
// 32-bit fields.
struct tagKdxFileHeader {
    char achSignature[2];           // "Qd"
    char chChecked;                 // 'G': no structure check needed at open
    char chVersion;                 // format version letter
    char chSubVersion;              // format sub-version letter
    std::uint8_t abUnused5[6];      //
    char chReaderVersion;           // oldest reader version that can read the file
    std::uint8_t bByteOrder;        // 0 little-endian, else every number is in the other order
    std::uint8_t bUnused13;         //
    std::uint8_t bGeneration;       // current write generation
    std::uint8_t bDocFlags;         // 0x01, 0x02, 0x04, 0x10 reported; 0x01, 0x02 cleared at open
    std::uint8_t bCountCurrent;     // current-generation blocks counted (offsets 54 and 84)
    std::uint8_t bMaxGeneration;    // highest generation a block may carry
    std::uint8_t abUnused18[14];    //
    std::uint16_t wUnused32;        //
    std::uint16_t wUnused34;        //
    std::uint16_t wPageCount;       // pages
    std::uint16_t wNotePartCount;   // note part blocks
    std::uint16_t wNoteTableCount;  // note tables (pages with notes)
    std::uint16_t wNoteCount;       // notes in all
    std::uint16_t wDirectorySize;   // data bytes of the page directory block
    std::uint16_t wInfo46;          // reported by the document information only
    std::uint16_t wDiscardedCount;  // discarded blocks
    std::uint16_t wBlockCount;      // blocks in the chain, end block included
    std::uint16_t wFreeCount;       // free blocks of the current generation
    std::uint16_t wCurrentCount;    // blocks of the current generation
    std::uint16_t wUnused56;        //
    std::uint16_t wWidestPage;      //
    std::uint16_t wTallestPage;     //
    std::uint16_t awUnused62[5];    //
    std::uint32_t dwDataBytes;      // data bytes of all blocks (lengths without block headers)
    std::uint32_t dwDiscardedBytes;
    std::uint32_t dwFreeBytes;      // of free blocks of the current generation
    std::uint32_t dwCurrentBytes;   // of blocks of the current generation
    std::uint32_t dwFirstBlock;     // file offset of the first block
    std::uint32_t dwFirstFree;      // file offset of the first free block, 0 = none
    std::uint32_t adwUnused96[2];   //
    std::uint32_t dwDirectory;      // file offset of the page directory block
    std::uint32_t adwUnused108[3];  //
    std::uint32_t dwReservedFree;   // not 0: exactly one free block of type 0x8004 must exist
    std::uint32_t dwEndBlock;       // file offset of the end block
    std::uint32_t adwUnused128[4];  //
};
static_assert(sizeof(tagKdxFileHeader) == 144);
static_assert(offsetof(tagKdxFileHeader, chReaderVersion) == 11);
static_assert(offsetof(tagKdxFileHeader, bMaxGeneration) == 17);
static_assert(offsetof(tagKdxFileHeader, wPageCount) == 36);
static_assert(offsetof(tagKdxFileHeader, wDirectorySize) == 44);
static_assert(offsetof(tagKdxFileHeader, wCurrentCount) == 54);
static_assert(offsetof(tagKdxFileHeader, wTallestPage) == 60);
static_assert(offsetof(tagKdxFileHeader, dwDataBytes) == 72);
static_assert(offsetof(tagKdxFileHeader, dwFirstBlock) == 88);
static_assert(offsetof(tagKdxFileHeader, dwDirectory) == 104);
static_assert(offsetof(tagKdxFileHeader, dwReservedFree) == 120);
static_assert(offsetof(tagKdxFileHeader, dwEndBlock) == 124);

// Block header at the start of every block.
struct tagKdxBlockHeader {
    char achSignature[2];          // "DL"
    std::uint32_t dwLength;        // block length, header included; a multiple of 32
    std::uint16_t wType;           // KDXBLK_*
    std::uint16_t wKey1;           // the owning page's stamp for page-related blocks
    std::uint16_t wKey2;           // the owning note's stamp for note parts
    std::uint8_t bFlags;           // 0x80 free block
    std::uint8_t bGeneration;      // generation in which the block was written
    std::uint8_t abUnused14[2];    //
    std::uint16_t awUnused16[2];   //
    std::uint32_t adwUnused20[2];  //
    std::uint32_t dwNextFree;      // next free block (free blocks only), 0 ends the chain
};
static_assert(sizeof(tagKdxBlockHeader) == 32);
static_assert(offsetof(tagKdxBlockHeader, dwLength) == 2);
static_assert(offsetof(tagKdxBlockHeader, wType) == 6);
static_assert(offsetof(tagKdxBlockHeader, wKey2) == 10);
static_assert(offsetof(tagKdxBlockHeader, bGeneration) == 13);
static_assert(offsetof(tagKdxBlockHeader, dwNextFree) == 28);

inline constexpr std::uint8_t KDXBLK_FREE = 0x80;  // tagKdxBlockHeader.bFlags

// Block types.
inline constexpr std::uint16_t KDXBLK_DISCARDED = 0x0001;
inline constexpr std::uint16_t KDXBLK_NOTEPART1 = 0x1000;
inline constexpr std::uint16_t KDXBLK_NOTEPART2 = 0x1001;
inline constexpr std::uint16_t KDXBLK_NOTEIMAGE = 0x1002;  // note part 3: image header + image
inline constexpr std::uint16_t KDXBLK_PAGEIMAGE = 0x4000;  // image header + compressed image
inline constexpr std::uint16_t KDXBLK_NOTETABLE = 0x4001;
inline constexpr std::uint16_t KDXBLK_DIRECTORY = 0x8000;
inline constexpr std::uint16_t KDXBLK_RESERVED = 0x8004;
inline constexpr std::uint16_t KDXBLK_END = 0x8005;

// Table header after the block header of the page directory and of each note table; entry i follows
// at 32 + 12 + i x entry size from the block start.
struct tagKdxTableHeader {
    std::uint16_t wEntries;      // entries in use
    std::uint16_t wConvert;      // entries to convert when the byte order differs
    std::uint16_t wBaseBytes;    // byte count the page size total starts from (note tables)
    std::uint16_t wEntrySize;    // 22 for the directory, 76 for note tables
    std::uint16_t wUnused8;      //
    std::uint8_t abUnused10[2];  // not converted
};
static_assert(sizeof(tagKdxTableHeader) == 12);

// Page directory entry; entry i describes page index i.
struct tagKdxPageEntry {
    std::uint16_t wStamp;       // the page's identity, which stays with it when pages move
    std::uint16_t wPixWide;     //
    std::uint16_t wPixHigh;     //
    std::uint16_t wDpi;         // scan resolution, 0 = not recorded
    std::uint16_t wNoteSize;    // data bytes of the page's note table
    std::uint32_t dwImage;      // file offset of the page image block, 0 = none
    std::uint32_t dwNoteTable;  // file offset of the note table block, 0 = no notes
    std::uint32_t dwUnused18;   //
};
static_assert(sizeof(tagKdxPageEntry) == 22);
static_assert(offsetof(tagKdxPageEntry, dwImage) == 10);
static_assert(offsetof(tagKdxPageEntry, dwNoteTable) == 14);

// Note table entry.
struct tagKdxNoteEntry {
    std::uint16_t wStamp;          // note stamp
    std::uint32_t adwPartSize[3];  // byte sizes of note parts 1, 2, 3
    std::uint32_t adwPart[3];      // file offsets of the part blocks, 0 = absent
    std::uint16_t wNoteType;       // 1, 2 or 3
    std::uint16_t wUnused28;       //
    std::int16_t iNoteX;           // the note's rectangle on the page, in pixels
    std::int16_t iNoteY;           //
    std::uint16_t wNoteWide;       //
    std::uint16_t wNoteHite;       //
    std::uint16_t awUnused38[2];   //
    std::uint32_t adwUnused42[3];  //
    std::uint8_t abUnused54[22];   // not converted
};
static_assert(sizeof(tagKdxNoteEntry) == 76);
static_assert(offsetof(tagKdxNoteEntry, adwPartSize) == 2);
static_assert(offsetof(tagKdxNoteEntry, adwPart) == 14);
static_assert(offsetof(tagKdxNoteEntry, wNoteType) == 26);
static_assert(offsetof(tagKdxNoteEntry, iNoteX) == 30);
static_assert(offsetof(tagKdxNoteEntry, wNoteHite) == 36);
static_assert(offsetof(tagKdxNoteEntry, abUnused54) == 54);

// Image header after the block header of a page image or note image block; the compressed image
// (the row stream of the decoder) follows directly.
struct tagKdxImageHeader {
    std::uint32_t lCompressLen;     // bytes of compressed image that follow
    std::uint16_t wUnused4;         //
    std::uint16_t wPixWide;         //
    std::uint16_t wPixHigh;         //
    std::int16_t wDpiXscan;         //
    std::int16_t wDpiYscan;         //
    std::uint16_t wUnused14;        //
    std::uint16_t wGrayBitsUsed;    //
    std::uint16_t wFlags;           //
    std::uint8_t chBitAlignment;    //
    std::uint8_t cThumbVersion;     //
    std::uint8_t cPrincipleRotate;  //
    std::uint8_t cIsDeviceSkew;     //
    std::int16_t iSkewTanTop;       //
    std::uint16_t wSkewTanBottom;   //
    std::uint16_t wThumbLen;        // bytes of thumbnail image belonging to the page
    std::uint16_t wThumbDotWide;    //
    std::uint16_t wThumbDotHigh;    //
};
static_assert(sizeof(tagKdxImageHeader) == 34);
static_assert(offsetof(tagKdxImageHeader, wPixWide) == 6);
static_assert(offsetof(tagKdxImageHeader, wFlags) == 18);
static_assert(offsetof(tagKdxImageHeader, chBitAlignment) == 20);
static_assert(offsetof(tagKdxImageHeader, iSkewTanTop) == 24);
static_assert(offsetof(tagKdxImageHeader, wThumbDotHigh) == 32);

// ---- In-memory records ----------------------------------------------------------------------------

// Document information, filled for callers.
struct tagKdxDocInfo {
    std::uint16_t wPageCount;        // header 36
    std::uint16_t wNoteCount;        // 42
    std::uint16_t wDirectorySize;    // 44
    std::uint16_t wInfo46;           // 46
    std::uint16_t wDiscardedCount;   // 48
    std::uint16_t wBlockCount;       // 50
    std::uint16_t wWidestPage;       // 58
    std::uint16_t wTallestPage;      // 60
    std::uint32_t dwDataBytes;       // 72
    std::uint32_t dwDiscardedBytes;  // 76
    std::uint8_t bFlag10;            // document flag 0x10
    std::uint8_t bFlag01;            // document flag 0x01
    std::uint8_t bCountCurrent;      // header byte 16
    std::uint8_t bFlag04;            // document flag 0x04
    std::uint8_t bFlag02;            // document flag 0x02
};
static_assert(sizeof(tagKdxDocInfo) == 29);
static_assert(offsetof(tagKdxDocInfo, dwDataBytes) == 16);
static_assert(offsetof(tagKdxDocInfo, bFlag10) == 24);
static_assert(offsetof(tagKdxDocInfo, bFlag02) == 28);

#pragma pack(pop)

// An open file of the file layer.
struct tagOpenedFileInfo {
    std::uint16_t hFile;           // DOS handle
    char aMessageName[146];        // the name passed to the open, used in every message about the file
    char aUniqueName[146];         // the name under which the file was opened
    std::uint16_t bIsOpen;         // 1 while the handle is open
    std::uint32_t dwAccessRights;  // the DOS open-mode byte that was used
};
static_assert(sizeof(tagOpenedFileInfo) == 300);
static_assert(offsetof(tagOpenedFileInfo, aUniqueName) == 148);
static_assert(offsetof(tagOpenedFileInfo, bIsOpen) == 294);
static_assert(offsetof(tagOpenedFileInfo, dwAccessRights) == 296);

// The open document. The file comes first, so a pointer to the document serves as the file of its
// pages (tagKdxPageDescriptor.lpFCB). (On DOS 481 bytes; here the two references hold host pointers.)
struct tagKdxDocument {
    tagOpenedFileInfo file;
    std::uint16_t wSerial;          // not used
    std::uint16_t wCompactNumber;   // copied into each page descriptor; 0 while the program runs
    std::uint16_t wOpenOption;      // not used
    std::uint16_t wMode;            // not used
    std::uint16_t wLoadedPages;     // page descriptors loaded from this document
    std::uint16_t wRecordStamp;     // KDXDOC_STAMP from the start of an open attempt
    std::uint16_t wOpenMarker;      // KDXDOC_OPEN while open, else 0
    std::uint8_t abHeader[144];     // tagKdxFileHeader as read, converted to little-endian
    tagPortableMemRef mrDirectory;  // the page directory block (block header, table header, entries)
    tagPortableMemRef mrSpare;      // always empty; released with the directory
    std::uint8_t bSwapOrder;        // 1 when the file's numbers must be converted
    std::uint8_t bSpare;            // 0
    std::uint8_t bNoteTypeWarned;   // an unknown note type was reported for this document
};

inline constexpr std::uint16_t KDXDOC_STAMP = 0x5164;  // "Qd" read as one big-endian word
inline constexpr std::uint16_t KDXDOC_OPEN = 0x1234;

// Open options and results.
inline constexpr std::uint16_t KDXDOC_READ_DENYWRITE = 1;  // the viewer's option
inline constexpr std::int16_t KDXDOC_OK = 1;
inline constexpr std::int16_t KDXDOC_FAILED = 0;  // refused by DOS, newer reader needed, no memory
inline constexpr std::int16_t KDXDOC_BAD = 2;     // not a KDX document, unreadable or damaged

// KDXDOC_CheckStructure result bits.
inline constexpr std::uint16_t KDXDOC_CHECK_SOFT = 1;  // counts or keys disagree with the header
inline constexpr std::uint16_t KDXDOC_CHECK_HARD = 2;  // a block cannot be read or is misaligned

// Status codes reported by the container.
inline constexpr std::uint32_t KDXDOC_STS_SHARING = KDXSTS_Code(0x0B, KDXSTS_ERROR, 59);
inline constexpr std::uint32_t KDXDOC_STS_NOOPEN = KDXSTS_Code(0x0B, KDXSTS_ERROR, 115);
inline constexpr std::uint32_t KDXDOC_STS_NOTKDX = KDXSTS_Code(0x0B, KDXSTS_ERROR, 52);
inline constexpr std::uint32_t KDXDOC_STS_NEWER = KDXSTS_Code(0x0B, KDXSTS_ERROR, 57);
inline constexpr std::uint32_t KDXDOC_STS_READ = KDXSTS_Code(0x0B, KDXSTS_ERROR, 34);
inline constexpr std::uint32_t KDXDOC_STS_SEEK = KDXSTS_Code(0x0B, KDXSTS_ERROR, 36);
inline constexpr std::uint32_t KDXDOC_STS_SIGNATURE = KDXSTS_Code(0x0B, KDXSTS_ERROR, 29);
inline constexpr std::uint32_t KDXDOC_STS_TYPE = KDXSTS_Code(0x0B, KDXSTS_ERROR, 33);
inline constexpr std::uint32_t KDXDOC_STS_KEY1 = KDXSTS_Code(0x0B, KDXSTS_ERROR, 30);
inline constexpr std::uint32_t KDXDOC_STS_KEY2 = KDXSTS_Code(0x0B, KDXSTS_ERROR, 31);
inline constexpr std::uint32_t KDXDOC_STS_SHORT = KDXSTS_Code(0x0B, KDXSTS_ERROR, 32);

// Layout programs of the byte-order conversion: pairs of code and operand. 0 end, 1 n = n 16-bit
// fields, 2 n = n 32-bit fields, 3 = start of the group run once per entry, 4 = end of the group,
// 5 n = skip n bytes.
extern const std::uint8_t g_abLayoutFileHeader[];
extern const std::uint8_t g_abLayoutBlockHeader[];
extern const std::uint8_t g_abLayoutTableHeader[];
extern const std::uint8_t g_abLayoutPageEntry[];  // a group: one entry per repeat
extern const std::uint8_t g_abLayoutNoteEntry[];  // a group: one entry per repeat
extern const std::uint8_t g_abLayoutImageHeader[];

// Little-endian fields of a converted buffer.
inline std::uint16_t KDXDOC_Get16(const void* lpData, std::size_t offset) {
    const auto* p = static_cast<const std::uint8_t*>(lpData) + offset;
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t KDXDOC_Get32(const void* lpData, std::size_t offset) {
    const auto* p = static_cast<const std::uint8_t*>(lpData) + offset;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Offsets inside a table block: the table header follows the block header, the entries follow it.
inline constexpr std::size_t KDXDOC_TABLE_HEADER = sizeof(tagKdxBlockHeader);
inline constexpr std::size_t KDXDOC_TABLE_ENTRIES = sizeof(tagKdxBlockHeader) + sizeof(tagKdxTableHeader);

// ---- File layer (DOS interrupt 21h) -----------------------------------------------------------

// 3Dh: opens name with the DOS open-mode byte wOptions; returns bIsOpen.
std::uint16_t KDXFILE_Open(const char* szName, tagOpenedFileInfo* lpFile, std::uint16_t wOptions);
// 3Fh: bytes read, or 0xFFFFFFFF on a DOS error.
std::uint32_t KDXFILE_Read(tagOpenedFileInfo* lpFile, void* lpBuffer, std::uint16_t wCount);
// 42h: the new position, or 0xFFFFFFFF on a DOS error. wMethod 0 start, 1 current, 2 end.
std::uint32_t KDXFILE_Seek(tagOpenedFileInfo* lpFile, std::uint32_t dwOffset, std::uint16_t wMethod);
// 3Eh: 1 when DOS closed the handle, 0 when it was not open or DOS failed.
std::int16_t KDXFILE_Close(tagOpenedFileInfo* lpFile);

// ---- Document operations ------------------------------------------------------------------------

std::int16_t KDXDOC_Open(tagKdxDocument* lpDoc, const char* szName, std::uint16_t wOptions);
std::int16_t KDXDOC_Close(tagKdxDocument* lpDoc, std::uint16_t wIgnored);
std::int16_t KDXDOC_GetInfo(tagKdxDocument* lpDoc, tagKdxDocInfo* lpInfo);
std::int16_t KDXDOC_IsValid(const tagKdxDocument* lpDoc);

// Reads a block header and wSize data bytes at dwOffset into lpBuffer (32 + wSize bytes), converts
// them and checks signature, type, keys and length. A 0 expectation accepts any value.
std::int16_t KDXDOC_ReadBlock(tagKdxDocument* lpDoc, std::uint32_t dwOffset, void* lpBuffer,
                              std::uint16_t wSize, std::uint16_t wType, std::uint16_t wKey1,
                              std::uint16_t wKey2, const std::uint8_t* lpProgram, std::uint16_t wRepeat);
// Reads a table block into a new block held by lpRef with one lock: 1, 0 (no memory) or 2.
std::int16_t KDXDOC_LoadTable(tagKdxDocument* lpDoc, std::uint32_t dwOffset, std::uint16_t wSize,
                              std::uint16_t wType, std::uint16_t wKey1, const std::uint8_t* lpEntryProgram,
                              void** lplpBlock, tagPortableMemRef* lpRef);
// Index of the first entry of a table block whose first word is wStamp, or 0xFFFF.
std::uint16_t KDXDOC_FindEntry(const void* lpTable, std::uint16_t wStamp, void** lplpEntry);
// KDXDOC_CHECK_* bits; 0 when all is well.
std::uint16_t KDXDOC_CheckStructure(tagKdxDocument* lpDoc);
std::int16_t KDXDOC_ConvertOrder(const std::uint8_t* lpProgram, std::uint16_t wRepeat, void* lpData);

// Reads wCount bytes at the current position (converted with lpProgram when the byte order differs);
// reports a short or failed read.
std::int16_t KDXDOC_Read(tagKdxDocument* lpDoc, void* lpBuffer, std::uint16_t wCount,
                         const std::uint8_t* lpProgram, std::uint16_t wRepeat);
// Seeks to an absolute offset; reports a position that differs.
std::int16_t KDXDOC_Seek(tagKdxDocument* lpDoc, std::uint32_t dwOffset);
