// The KDX writer: a whole document (header, page directory, page images, note tables and note images,
// the free and discarded blocks a writer leaves behind, end block) laid out byte by byte, with every
// count of the header matching the blocks written.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/kdxwrite/bitmap.h"

namespace kdxwrite {

struct Note {
    std::uint16_t type = 1;  // 1 framed note with image, 2 image laid over the page, 3 tinted area
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::optional<Bitmap> image;  // stored as note part 3, cropped or padded to width x height
    std::string text;             // when not empty, stored as note part 1: the bytes and a 0
};

// A page image coded as the file stores it (its row records, kdxwrite/t6encode.h), with the rows of
// each kind of record: a writer that codes each page as it reads it holds only the records.
struct CodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> records;
    std::size_t codedRows = 0;
    std::size_t blankRows = 0;
    std::size_t rawRows = 0;
    // Records put aside in a RecordSpool (records is then empty): where they are and how many bytes.
    std::uint64_t spoolOffset = 0;
    std::uint64_t spooledBytes = 0;

    std::uint64_t RecordBytes() const { return records.size() + spooledBytes; }
};

// The records of coded pages put aside in an unnamed file until the document is written, so that a
// writer of many pages holds one page at a time. The file is made in a folder (the document's, whose
// disk takes the document anyway) and vanishes when the spool is destroyed.
class RecordSpool {
  public:
    RecordSpool() = default;
    ~RecordSpool();
    RecordSpool(const RecordSpool&) = delete;
    RecordSpool& operator=(const RecordSpool&) = delete;

    // "" or why the folder takes no file (WriteFailureReason).
    std::string Open(const std::string& folder);
    // Moves the image's records into the spool. "" or why they could not be written.
    std::string Put(CodedImage& image);
    // Passes the image's spooled records to write in pieces; false when reading or write fails.
    template <typename Write>
    bool Copy(const CodedImage& image, Write&& write) const {
        std::vector<std::uint8_t> piece(std::min<std::uint64_t>(image.spooledBytes, kPiece));
        for (std::uint64_t done = 0; done < image.spooledBytes;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(image.spooledBytes - done, kPiece));
            if (!Read(image.spoolOffset + done, piece.data(), n) || !write(piece.data(), n)) {
                return false;
            }
            done += n;
        }
        return true;
    }

  private:
    static constexpr std::uint64_t kPiece = 1 << 16;
    bool Read(std::uint64_t offset, std::uint8_t* into, std::size_t bytes) const;
    int fd_ = -1;
    std::string folder_;
    std::uint64_t size_ = 0;
};

CodedImage CodeImage(const Bitmap& image);

struct Page {
    Bitmap image;                     // left empty when `coded` holds the image
    std::optional<CodedImage> coded;  // the image already coded
    std::uint16_t dpiX = 200;
    std::uint16_t dpiY = 200;  // half of dpiX: the reader doubles every row
    bool rotate = false;       // the principal-rotation bit
    std::vector<Note> notes;
};

// Free blocks are linked into the free chain; a reserved block is a free block of type 0x8004 that the
// header asks for (offset 120), at most one a document; a discarded block is a block of type 1.
enum class LooseKind { Free, Reserved, Discarded };

struct LooseBlock {
    LooseKind kind;
    std::uint32_t dataBytes;  // rounded up to a multiple of 32
    std::size_t afterPages;   // placed after the blocks of this many pages
};

struct Document {
    std::vector<Page> pages;
    std::vector<LooseBlock> looseBlocks;
    bool bigEndian = false;
    bool structureFlag = true;  // "G": the reader may skip its structure check
};

// What the header says about the blocks written.
struct DocumentCounts {
    std::uint16_t pages = 0;
    std::uint16_t noteParts = 0;
    std::uint16_t noteTables = 0;
    std::uint16_t notes = 0;
    std::uint16_t directoryBytes = 0;
    std::uint16_t discardedBlocks = 0;
    std::uint16_t blocks = 0;
    std::uint16_t freeBlocks = 0;
    std::uint16_t currentBlocks = 0;
    std::uint16_t widest = 0;
    std::uint16_t tallest = 0;
    std::uint32_t dataBytes = 0;
    std::uint32_t discardedBytes = 0;
    std::uint32_t freeBytes = 0;
    std::uint32_t currentBytes = 0;
    std::uint32_t firstBlock = 0;
    std::uint32_t firstFree = 0;
    std::uint32_t reservedBlock = 0;  // offset of the reserved free block, 0 when there is none
    std::uint32_t directoryOffset = 0;
    std::uint32_t endBlock = 0;
};

// Fixed values of the files this writer makes.
inline constexpr std::uint32_t kHeaderSize = 144;
inline constexpr std::uint32_t kBlockHeaderSize = 32;
inline constexpr std::uint32_t kImageHeaderSize = 34;
inline constexpr std::uint32_t kTableHeaderSize = 12;
inline constexpr std::uint32_t kDirectoryEntrySize = 22;
inline constexpr std::uint32_t kNoteEntrySize = 76;
inline constexpr std::uint8_t kGeneration = 1;
inline constexpr std::uint16_t kFirstPageStamp = 0x0101;  // page i has stamp kFirstPageStamp + i
// The widest page a reader can show: the viewer's row decoder keeps two change lists of 8 x row bytes
// + 10 16-bit entries in one memory block, which must stay below 64 KB (32 x 2046 + 40 = 65512 bytes
// for 2046 row bytes; 2047 would need 65544).
inline constexpr int kMaxPageWidth = 16368;
// The tallest page a reader can show, counting doubled rows twice: the viewer's page walk takes the
// rows of a region as signed 16-bit numbers, and a reduced view reaches up to one block (at most 32
// rows) past the page's last row.
inline constexpr int kMaxPageHeight = 32736;

enum : std::uint16_t {
    kBlockDiscarded = 0x0001,
    kBlockNotePart1 = 0x1000,
    kBlockNoteImage = 0x1002,
    kBlockPageImage = 0x4000,
    kBlockNoteTable = 0x4001,
    kBlockDirectory = 0x8000,
    kBlockReserved = 0x8004,
    kBlockEnd = 0x8005,
};

// Checks what the format cannot hold (sizes, counts, notes); "" when the document can be written.
std::string Validate(const Document& document);

// The file's bytes. The document must have passed Validate; one larger than its 32-bit offsets can
// reach throws std::length_error.
std::vector<std::uint8_t> BuildDocument(const Document& document, DocumentCounts* counts = nullptr);

// The same document written straight into path, as WriteFileAtomically writes bytes, the records of
// spooled pages read back from spool (which may be null when no page is spooled): the file is never
// held whole. "" or the reason of the failure; throws std::length_error as BuildDocument does, leaving
// nothing behind.
std::string WriteDocumentAtomically(const std::string& path, const Document& document, const RecordSpool* spool,
                                    DocumentCounts* counts = nullptr);

// Writes the file under a temporary name in the same folder and renames it into place, so that a
// failure never leaves a half-written file. Returns "" or the reason of the failure.
std::string WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes);

// Why a file could not be written in folder, from the errno of the failed call, in words a user acts
// on ("the folder F does not exist", "no permission to write in F", "the disk is full").
std::string WriteFailureReason(int error, const std::string& folder);

// Writes all `size` bytes to the file descriptor, again after an interrupted or short write: 0, or the
// errno of the failure (ENOSPC for a write that takes nothing).
int WriteAll(int fd, const void* bytes, std::size_t size);

}  // namespace kdxwrite
