/*
 * Turns a document into KDX bytes in two passes, because the page directory and the note tables
 * hold offsets of blocks that come after them. The first pass lists the blocks in file order and
 * gives each a length and an offset; the second fills in those tables and streams everything to a
 * sink, either a vector or a file descriptor. Blocks point at coded images without owning them, so
 * the images must live until the last byte is out. Validate has to pass first, because the later
 * steps rely on its limits when they narrow counts and sizes to 16 bits.
 */
#include "tools/kdxwrite/kdxfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>

#include "tools/kdxwrite/t6encode.h"

namespace kdxwrite {

namespace {

// Appends numbers in the file's byte order; single bytes and characters are never turned.
class Out {
  public:
    // Keeps a reference to the vector and appends at its end, so the vector must outlive this
    // object and may already hold bytes.
    Out(std::vector<std::uint8_t>& bytes, bool bigEndian) : bytes_(bytes), big_(bigEndian) {}
    void U8(std::uint8_t v) { bytes_.push_back(v); }
    void U16(std::uint16_t v) {
        if (big_) {
            U8(static_cast<std::uint8_t>(v >> 8));
            U8(static_cast<std::uint8_t>(v));
        } else {
            U8(static_cast<std::uint8_t>(v));
            U8(static_cast<std::uint8_t>(v >> 8));
        }
    }
    void S16(std::int16_t v) { U16(static_cast<std::uint16_t>(v)); }
    // Splits into halves and leaves the order inside each half to U16: 0x01020304 becomes 01 02 03
    // 04 in a big-endian file and 04 03 02 01 otherwise.
    void U32(std::uint32_t v) {
        if (big_) {
            U16(static_cast<std::uint16_t>(v >> 16));
            U16(static_cast<std::uint16_t>(v));
        } else {
            U16(static_cast<std::uint16_t>(v));
            U16(static_cast<std::uint16_t>(v >> 16));
        }
    }
    // Stops at the terminating 0 and does not write it.
    void Chars(const char* text) {
        for (; *text; ++text) {
            U8(static_cast<std::uint8_t>(*text));
        }
    }
    void Zeros(std::size_t n) { bytes_.insert(bytes_.end(), n, 0); }
    void Bytes(const std::vector<std::uint8_t>& data) {
        bytes_.insert(bytes_.end(), data.begin(), data.end());
    }
    std::size_t Size() const { return bytes_.size(); }

  private:
    std::vector<std::uint8_t>& bytes_;
    bool big_;
};

// Multiples of 32 stay as they are: 0 gives 0, 32 gives 32, 33 gives 64. It works in 64 bits so
// that adding 31 cannot wrap for a 32-bit size.
std::uint64_t RoundUp32(std::uint64_t n) {
    return (n + 31) / 32 * 32;
}

// One block of the file before it is written. Its data may be filled late: the directory and note
// tables carry only dataSize until the offsets are known, and loose blocks never get data, so
// their whole body is written as zeros.
struct Block {
    std::uint16_t type = 0;
    // The stamp of the page the block belongs to, 0 for blocks that belong to no page.
    std::uint16_t key1 = 0;
    // The number of the note within its page, counted from 1; 0 for blocks that are not part of a
    // note.
    std::uint16_t key2 = 0;
    bool free = false;
    std::uint32_t dataSize = 0;  // meaningful data, without padding
    std::uint32_t length = 0;    // header included, a multiple of 32
    std::uint32_t offset = 0;
    std::vector<std::uint8_t> data;
    // Not owned: it points into the document or into BlockLayout::codedHere.
    const CodedImage* more = nullptr;  // records held elsewhere (or spooled), written after `data`

    // Counts spooled records as well as those in memory, so a block has the same size whether or
    // not its image was put aside.
    std::uint64_t DataBytes() const { return data.size() + (more != nullptr ? more->RecordBytes() : 0); }
};

// A coded page takes its size from the coded image, since its bitmap is left empty then.
int PageWidth(const Page& page) {
    return page.coded ? page.coded->width : page.image.width;
}

int PageHeight(const Page& page) {
    return page.coded ? page.coded->height : page.image.height;
}

// Remembers where a note's blocks went, by index and not by pointer, because the block list may
// move in memory as it grows. The flags are needed since an index of 0 does not by itself mean
// that there is no block.
struct EncodedNote {
    std::size_t imageBlock = 0;  // index of its image block, when it has one
    bool hasImage = false;
    std::uint32_t imageSize = 0;
    std::size_t textBlock = 0;
    bool hasText = false;
    std::uint32_t textSize = 0;
};

// tableBlock means something only for a page with notes. The notes stand in the same order as
// Page::notes, and FillNoteTables pairs them up by index.
struct EncodedPage {
    std::size_t imageBlock = 0;
    std::size_t tableBlock = 0;
    std::vector<EncodedNote> notes;
};

// Writes exactly kImageHeaderSize (34) bytes. compressLen counts the row records that follow and
// not this header. The resolutions are stored as signed numbers, which is why Validate stops them
// at 32767.
void ImageHeader(Out& out, int width, int height, std::uint32_t compressLen, std::uint16_t dpiX,
                 std::uint16_t dpiY, bool rotate) {
    out.U32(compressLen);
    out.U16(0);
    out.U16(static_cast<std::uint16_t>(width));
    out.U16(static_cast<std::uint16_t>(height));
    out.S16(static_cast<std::int16_t>(dpiX));
    out.S16(static_cast<std::int16_t>(dpiY));
    out.U16(0);
    out.U16(1);  // wGrayBitsUsed: one bit a pixel
    out.U16(0);  // wFlags
    out.U8(0);   // chBitAlignment
    out.U8(0);   // cThumbVersion
    out.U8(rotate ? 1 : 0);
    out.U8(0);   // cIsDeviceSkew
    out.U16(0);  // iSkewTanTop
    out.U16(0);  // wSkewTanBottom
    out.U16(0);  // wThumbLen: no thumbnail
    out.U16(0);
    out.U16(0);
}

// An image block of a coded image, whose records stay where they are until the file is written.
Block ImageBlock(std::uint16_t type, std::uint16_t key1, std::uint16_t key2, const CodedImage& image,
                 std::uint16_t dpiX, std::uint16_t dpiY, bool rotate, bool big) {
    Block block;
    block.type = type;
    block.key1 = key1;
    block.key2 = key2;
    Out out(block.data, big);
    ImageHeader(out, image.width, image.height, static_cast<std::uint32_t>(image.RecordBytes()), dpiX, dpiY,
                rotate);
    // Only the header sits in block.data; WriteFile adds the records behind it, so a large image
    // is not copied here.
    block.more = &image;
    return block;
}

}  // namespace

// Codes the bitmap into row records and adds up the rows, not the records, of each kind: a blank
// record that covers 40 rows adds 40 to blankRows.
CodedImage CodeImage(const Bitmap& image) {
    RowStream stream = EncodeRowRecords(image);
    CodedImage coded;
    coded.width = image.width;
    coded.height = image.height;
    coded.records = std::move(stream.bytes);
    for (const RecordInfo& record : stream.records) {
        (record.kind == RecordKind::Coded   ? coded.codedRows
         : record.kind == RecordKind::Blank ? coded.blankRows
                                            : coded.rawRows) += static_cast<std::size_t>(record.rows);
    }
    return coded;
}

namespace {

// Fits in 16 bits for as many notes as Validate lets through: 862 notes give 12 + 76 * 862 = 65524
// bytes. This is the size without padding.
std::uint16_t NoteTableSize(std::size_t notes) {
    return static_cast<std::uint16_t>(kTableHeaderSize + kNoteEntrySize * notes);
}

}  // namespace

// Returns at the first problem found, with pages and notes numbered from 1 in the message. The
// limits come from the widths of the fields that the later steps write and from what the viewer
// can show.
std::string Validate(const Document& document) {
    // The directory's size goes into a 16-bit header field: (65535 - 12) / 22 gives 2978 pages,
    // whose directory takes 65528 bytes. The note limit comes from the same sum with 76 bytes an
    // entry, which gives 862.
    const std::size_t maxPages = (0xFFFF - kTableHeaderSize) / kDirectoryEntrySize;
    const std::size_t maxNotes = (0xFFFF - kTableHeaderSize) / kNoteEntrySize;
    if (document.pages.empty()) {
        return "a document needs at least one page";
    }
    if (document.pages.size() > maxPages) {
        return "a document holds at most " + std::to_string(maxPages) + " pages";
    }
    std::size_t notes = 0;
    // Starts at 2 for the directory and the end block, which every document gets. The loop then
    // counts the blocks that AddPageBlocks and AddNoteBlocks will make, so a change there must be
    // repeated here.
    std::size_t blocks = 2 + document.looseBlocks.size();
    for (std::size_t i = 0; i < document.pages.size(); ++i) {
        const Page& page = document.pages[i];
        std::string where = "page " + std::to_string(i + 1) + ": ";
        const int width = PageWidth(page);
        const int height = PageHeight(page);
        if (width < 1 || width > kMaxPageWidth || height < 1 || height > kMaxPageHeight) {
            return where + "the image is " + std::to_string(width) + " x " + std::to_string(height) +
                   " pixels; pages are 1 to " +
                   std::to_string(kMaxPageWidth) +
                   " pixels wide (the viewer cannot decode wider rows) and 1 to " +
                   std::to_string(kMaxPageHeight) + " high (the viewer cannot show lower rows)";
        }
        if (page.dpiX > 0x7FFF || page.dpiY > 0x7FFF) {
            return where + "resolutions go up to 32767 dpi";
        }
        // A vertical resolution of exactly half the horizontal one makes the reader double every
        // row, so such a page may have at most 16368 stored rows. The test for 0 keeps a page with
        // both resolutions 0 from counting as doubled.
        if (page.dpiY != 0 && page.dpiX == 2 * page.dpiY && 2 * height > kMaxPageHeight) {
            return where + "a page whose rows are doubled is at most " + std::to_string(kMaxPageHeight / 2) +
                   " rows high (the viewer shows " + std::to_string(kMaxPageHeight) + " rows at most)";
        }
        if (page.notes.size() > maxNotes) {
            return where + "a page holds at most " + std::to_string(maxNotes) + " notes";
        }
        blocks += 1 + (page.notes.empty() ? 0 : 1);
        for (std::size_t j = 0; j < page.notes.size(); ++j) {
            const Note& note = page.notes[j];
            if (note.image) {
                if (note.type == 3) {
                    return where + "note " + std::to_string(j + 1) + " is of type 3, which has no image";
                }
                // Sizes are checked only for notes with an image, because only those are cropped
                // or padded to width x height and coded.
                if (note.width < 1 || note.height < 1 || note.width > kMaxPageWidth) {
                    return where + "note " + std::to_string(j + 1) + " needs a width of 1 to " +
                           std::to_string(kMaxPageWidth) + " and a height of at least 1 for its image";
                }
                ++blocks;
            }
            if (!note.text.empty()) {
                // The limit is on the text alone; the block also holds a closing 0, so the longest
                // text takes 65536 bytes.
                if (note.text.size() > 0xFFFF) {
                    return where + "note " + std::to_string(j + 1) + " has a text of more than 65535 bytes";
                }
                ++blocks;
            }
        }
        notes += page.notes.size();
    }
    // The limit for each page does not cover this: 77 pages of 862 notes already make 66374, too
    // many for the 16-bit total in the header.
    if (notes > 0xFFFF) {
        return "a document holds at most 65535 notes";
    }
    if (blocks > 0xFFFF) {
        return "a document holds at most 65535 blocks";
    }
    int reserved = 0;
    for (const LooseBlock& loose : document.looseBlocks) {
        // 0x7FFFFFE0 is itself a multiple of 32, so rounding an accepted size up cannot take it
        // past this limit.
        if (loose.dataBytes > 0x7FFFFFE0u) {
            return "a free or discarded block holds at most 2147483616 bytes";
        }
        reserved += loose.kind == LooseKind::Reserved ? 1 : 0;
    }
    // The header has room for the offset of one reserved block only.
    if (reserved > 1) {
        return "a document has at most one reserved block";
    }
    return "";
}

namespace {

// Where a document's bytes go as they are made: write takes them in pieces (false: stop, it failed),
// records passes on an image's records that live in a spool.
struct DocumentSink {
    std::function<bool(const std::uint8_t*, std::size_t)> write;
    const RecordSpool* spool = nullptr;
};

// Bytes gathered before they go to the sink.
constexpr std::size_t kSinkPiece = 1 << 20;

// The blocks of a document in chain order, with their data where it does not depend on offsets.
struct BlockLayout {
    std::vector<Block> blocks;
    std::vector<EncodedPage> pages;
    // Images given as bitmaps are coded here; they live until the file is made.
    std::vector<std::unique_ptr<CodedImage>> codedHere;

    // Codes the bitmap and returns a reference that stays valid while more images are added: the
    // vector may move its pointers, but each CodedImage keeps its place on the heap. Block::more
    // depends on this.
    const CodedImage& Coded(const Bitmap& image) {
        codedHere.push_back(std::make_unique<CodedImage>(CodeImage(image)));
        return *codedHere.back();
    }
};

// The free, reserved and discarded blocks placed after `afterPages` pages (with `last`, those placed
// after more pages than the document has too).
void AddLooseBlocks(BlockLayout& layout, const Document& document, std::size_t afterPages, bool last) {
    // Blocks placed after the same page keep their order in the document. With three pages, a
    // block asked for after page 7 lands behind page 3, because the call for the last page also
    // takes the larger numbers.
    for (const LooseBlock& loose : document.looseBlocks) {
        if (loose.afterPages == afterPages || (last && loose.afterPages > afterPages)) {
            Block block;
            // A plain free block has the same type as a discarded one; only the free flag tells
            // them apart, so code that sorts blocks must look at the flag first.
            block.type = loose.kind == LooseKind::Reserved ? kBlockReserved : kBlockDiscarded;
            block.free = loose.kind != LooseKind::Discarded;
            block.dataSize = static_cast<std::uint32_t>(RoundUp32(loose.dataBytes));
            layout.blocks.push_back(std::move(block));
        }
    }
}

// A note's text block (part 1) and image block, as it has them.
EncodedNote AddNoteBlocks(BlockLayout& layout, const Page& page, const Note& note, std::uint16_t stamp,
                          std::uint16_t noteStamp, bool big) {
    EncodedNote encoded;
    if (!note.text.empty()) {
        encoded.hasText = true;
        encoded.textBlock = layout.blocks.size();
        Block text;
        text.type = kBlockNotePart1;
        text.key1 = stamp;
        text.key2 = noteStamp;
        text.data.assign(note.text.begin(), note.text.end());
        // The closing 0 counts in textSize, so the text "Hi" is recorded as 3 bytes in the note
        // table.
        text.data.push_back(0);
        encoded.textSize = static_cast<std::uint32_t>(text.data.size());
        layout.blocks.push_back(std::move(text));
    }
    if (note.image) {
        encoded.hasImage = true;
        encoded.imageBlock = layout.blocks.size();
        // A note image is never doubled: its rectangle is in rows of the page as shown.
        layout.blocks.push_back(ImageBlock(kBlockNoteImage, stamp, noteStamp,
                                           layout.Coded(note.image->Resized(note.width, note.height)),
                                           page.dpiX, page.dpiX, false, big));
        // Taken from the finished block, so it covers the 34-byte image header as well as the
        // records, unlike the length inside that header.
        encoded.imageSize = static_cast<std::uint32_t>(layout.blocks.back().DataBytes());
    }
    return encoded;
}

// A page's image block, its note table when it has notes, and the blocks of its notes.
void AddPageBlocks(BlockLayout& layout, const Page& page, std::size_t index, bool big) {
    // The same stamp goes into the page's directory entry and into key1 of its blocks, so
    // FillDirectory must use the same formula.
    const auto stamp = static_cast<std::uint16_t>(kFirstPageStamp + index);
    // The reference stays valid because LayOutBlocks has already given pages its final size; only
    // blocks grows from here on.
    EncodedPage& encoded = layout.pages[index];
    encoded.imageBlock = layout.blocks.size();
    // Both choices are references to an existing CodedImage, so nothing is copied and the block
    // points either into the document or at the image coded just now.
    layout.blocks.push_back(ImageBlock(kBlockPageImage, stamp, 0,
                                       page.coded ? *page.coded : layout.Coded(page.image), page.dpiX,
                                       page.dpiY, page.rotate, big));
    if (!page.notes.empty()) {
        encoded.tableBlock = layout.blocks.size();
        Block table;
        table.type = kBlockNoteTable;
        table.key1 = stamp;
        // The entries need offsets that are not known yet, but their number is, so the table's
        // size is reserved now and PlaceBlocks can place what follows.
        table.dataSize = NoteTableSize(page.notes.size());
        layout.blocks.push_back(std::move(table));
    }
    for (std::size_t j = 0; j < page.notes.size(); ++j) {
        encoded.notes.push_back(
            AddNoteBlocks(layout, page, page.notes[j], stamp, static_cast<std::uint16_t>(j + 1), big));
    }
}

// The directory, the loose blocks, each page's blocks and the end block, in chain order.
void LayOutBlocks(BlockLayout& layout, const Document& document) {
    // Must come before the directory's size is worked out from the number of pages and before
    // AddPageBlocks takes references into the list.
    layout.pages.resize(document.pages.size());
    Block directory;
    directory.type = kBlockDirectory;
    directory.dataSize =
        static_cast<std::uint32_t>(kTableHeaderSize + kDirectoryEntrySize * layout.pages.size());
    layout.blocks.push_back(std::move(directory));
    // Handles blocks placed ahead of the first page. In a document without pages no later call
    // follows, so this one takes all the loose blocks.
    AddLooseBlocks(layout, document, 0, document.pages.empty());
    for (std::size_t i = 0; i < document.pages.size(); ++i) {
        AddPageBlocks(layout, document.pages[i], i, document.bigEndian);
        AddLooseBlocks(layout, document, i + 1, i + 1 == document.pages.size());
    }
    Block end;
    end.type = kBlockEnd;
    layout.blocks.push_back(std::move(end));
}

// Gives every block its length and offset, and counts the blocks for the header.
void PlaceBlocks(std::vector<Block>& blocks, DocumentCounts& counts) {
    // Kept in 64 bits so that passing 4 GiB is noticed instead of wrapping round.
    std::uint64_t offset = kHeaderSize;
    counts.firstBlock = kHeaderSize;
    for (Block& block : blocks) {
        // Blocks that already have data take their size from it. The directory, note tables and
        // loose blocks have none yet and keep the dataSize set when they were laid out; the end
        // block stays at 0.
        if (block.DataBytes() != 0) {
            block.dataSize = static_cast<std::uint32_t>(block.DataBytes());
        }
        // A one-page directory has 12 + 22 = 34 bytes of data; with the 32-byte header that makes
        // 66, rounded up to a length of 96. The end block is a bare header of 32.
        block.length = static_cast<std::uint32_t>(RoundUp32(kBlockHeaderSize + block.dataSize));
        block.offset = static_cast<std::uint32_t>(offset);
        offset += block.length;
        if (offset > 0xFFFFFFFFu) {
            throw std::length_error(
                "the document would be larger than 4 GiB, which its offsets cannot reach");
        }
        // The byte totals include the padding: the 34-byte directory above counts as 64.
        const std::uint32_t data = block.length - kBlockHeaderSize;
        ++counts.blocks;
        counts.dataBytes += data;
        // Each block falls into exactly one of free, discarded and current, so the three counts
        // add up to blocks and the three byte totals to dataBytes. The free flag is tested first
        // because a plain free block also has the discarded type.
        if (block.free) {
            ++counts.freeBlocks;
            counts.freeBytes += data;
            if (block.type == kBlockReserved) {
                counts.reservedBlock = block.offset;
            }
        } else if (block.type == kBlockDiscarded) {
            ++counts.discardedBlocks;
            counts.discardedBytes += data;
        } else {
            ++counts.currentBlocks;
            counts.currentBytes += data;
        }
        if (block.type == kBlockNotePart1 || block.type == kBlockNoteImage) {
            ++counts.noteParts;
        }
    }
    // The directory is the first block and the end block the last, as LayOutBlocks puts them. The
    // directory's size is given without its padding.
    counts.directoryBytes = static_cast<std::uint16_t>(blocks.front().dataSize);
    counts.directoryOffset = blocks.front().offset;
    counts.endBlock = blocks.back().offset;
}

// The header's counts of pages and notes, and the largest page.
void CountPages(const Document& document, DocumentCounts& counts) {
    counts.pages = static_cast<std::uint16_t>(document.pages.size());
    for (const Page& page : document.pages) {
        counts.notes = static_cast<std::uint16_t>(counts.notes + page.notes.size());
        counts.noteTables = static_cast<std::uint16_t>(counts.noteTables + (page.notes.empty() ? 0 : 1));
        // The largest width and the largest height may come from different pages. Rows are counted
        // as stored, without the doubling.
        counts.widest = std::max(counts.widest, static_cast<std::uint16_t>(PageWidth(page)));
        counts.tallest = std::max(counts.tallest, static_cast<std::uint16_t>(PageHeight(page)));
    }
}

// The page directory, once every offset is known.
void FillDirectory(BlockLayout& layout, const Document& document, std::uint16_t pageCount) {
    // The bytes written here must match the size reserved in LayOutBlocks, 12 for the head and 22
    // a page. The padding and the offsets of all later blocks were worked out from it.
    Block& dir = layout.blocks.front();
    Out out(dir.data, document.bigEndian);
    out.U16(pageCount);
    out.U16(pageCount);
    out.U16(0);
    out.U16(static_cast<std::uint16_t>(kDirectoryEntrySize));
    out.U16(0);
    out.Zeros(2);
    for (std::size_t i = 0; i < layout.pages.size(); ++i) {
        const Page& page = document.pages[i];
        out.U16(static_cast<std::uint16_t>(kFirstPageStamp + i));
        out.U16(static_cast<std::uint16_t>(PageWidth(page)));
        out.U16(static_cast<std::uint16_t>(PageHeight(page)));
        out.U16(page.dpiX);
        // A page without notes gets 0 for both the size and the offset of its table. Its
        // tableBlock was never set, so it must not be used to look up a block.
        out.U16(page.notes.empty() ? 0 : NoteTableSize(page.notes.size()));
        out.U32(layout.blocks[layout.pages[i].imageBlock].offset);
        out.U32(page.notes.empty() ? 0 : layout.blocks[layout.pages[i].tableBlock].offset);
        out.U32(0);
    }
}

// A note table entry: where the note's parts are, and its rectangle.
void NoteEntry(Out& out, const std::vector<Block>& blocks, const Note& note, const EncodedNote& encoded,
               std::uint16_t noteStamp) {
    out.U16(noteStamp);
    out.U32(encoded.textSize);
    out.U32(0);
    out.U32(encoded.imageSize);
    out.U32(encoded.hasText ? blocks[encoded.textBlock].offset : 0);
    out.U32(0);
    out.U32(encoded.hasImage ? blocks[encoded.imageBlock].offset : 0);
    out.U16(note.type);
    out.U16(0);
    out.S16(note.x);
    out.S16(note.y);
    out.U16(note.width);
    out.U16(note.height);
    out.U16(0);
    out.U16(0);
    out.U32(0);
    out.U32(0);
    out.U32(0);
    out.Zeros(22);
}

// The note table of every page that has notes, once every offset is known.
void FillNoteTables(BlockLayout& layout, const Document& document) {
    for (std::size_t i = 0; i < layout.pages.size(); ++i) {
        const Page& page = document.pages[i];
        if (page.notes.empty()) {
            continue;
        }
        Block& table = layout.blocks[layout.pages[i].tableBlock];
        // Writing into the block by reference works because the block list no longer grows at this
        // stage.
        Out out(table.data, document.bigEndian);
        const std::uint16_t entries = static_cast<std::uint16_t>(page.notes.size());
        out.U16(entries);
        out.U16(entries);
        out.U16(NoteTableSize(entries));  // the page's note bytes start from the table itself
        out.U16(static_cast<std::uint16_t>(kNoteEntrySize));
        out.U16(0);
        out.Zeros(2);
        for (std::size_t j = 0; j < page.notes.size(); ++j) {
            NoteEntry(out, layout.blocks, page.notes[j], layout.pages[i].notes[j],
                      static_cast<std::uint16_t>(j + 1));
        }
    }
}

// The free chain runs through the free blocks in file order: each block's link to the next.
std::vector<std::uint32_t> LinkFreeChain(const std::vector<Block>& blocks, DocumentCounts& counts) {
    std::vector<std::uint32_t> nextFree(blocks.size(), 0);
    // The number of blocks is no valid index, so it stands for no free block seen so far. With
    // free blocks at 2 and 5, firstFree is the offset of block 2, nextFree[2] that of block 5, and
    // nextFree[5] stays 0 and ends the chain. Reserved blocks are free too and belong to it.
    std::size_t previous = blocks.size();
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        if (!blocks[b].free) {
            continue;
        }
        if (previous == blocks.size()) {
            counts.firstFree = blocks[b].offset;
        } else {
            nextFree[previous] = blocks[b].offset;
        }
        previous = b;
    }
    return nextFree;
}

// Must write exactly kHeaderSize (144) bytes, since PlaceBlocks puts the first block there. The
// order fixes the offsets: 32 bytes of flags come first, then twenty 16-bit numbers up to 72, then
// eighteen 32-bit ones. A field added or dropped shifts everything behind it.
void FileHeader(Out& out, const Document& document, const DocumentCounts& counts) {
    out.Chars("Qd");
    out.U8(document.structureFlag ? 'G' : 'g');
    out.U8('A');  // format version
    out.U8('A');  // sub-version
    out.Zeros(6);
    out.U8('A');  // oldest reader that can read the file
    out.U8(document.bigEndian ? 1 : 0);
    out.U8(0);
    out.U8(kGeneration);  // current write generation
    out.U8(0);            // document flags
    out.U8(1);            // blocks of the current generation are counted (offsets 54 and 84)
    out.U8(kGeneration);  // highest generation of any block
    out.Zeros(14);
    out.U16(0);
    out.U16(0);
    out.U16(counts.pages);
    out.U16(counts.noteParts);
    out.U16(counts.noteTables);
    out.U16(counts.notes);
    out.U16(counts.directoryBytes);
    out.U16(0);
    out.U16(counts.discardedBlocks);
    out.U16(counts.blocks);
    out.U16(counts.freeBlocks);
    out.U16(counts.currentBlocks);
    out.U16(0);
    out.U16(counts.widest);
    out.U16(counts.tallest);
    for (int i = 0; i < 5; ++i) {
        out.U16(0);
    }
    out.U32(counts.dataBytes);
    out.U32(counts.discardedBytes);
    out.U32(counts.freeBytes);
    out.U32(counts.currentBytes);
    out.U32(counts.firstBlock);
    out.U32(counts.firstFree);
    out.U32(0);
    out.U32(0);
    out.U32(counts.directoryOffset);
    out.U32(0);
    out.U32(0);
    out.U32(0);
    out.U32(counts.reservedBlock);  // not 0: exactly one free block of type 0x8004 exists
    out.U32(counts.endBlock);
    for (int i = 0; i < 4; ++i) {
        out.U32(0);
    }
}

// Writes exactly kBlockHeaderSize (32) bytes, which the lengths from PlaceBlocks already include.
// nextFree is 0 for blocks that are not free and for the last free one.
void BlockHeader(Out& out, const Block& block, std::uint32_t nextFree) {
    out.Chars("DL");
    out.U32(block.length);
    out.U16(block.type);
    out.U16(block.key1);
    out.U16(block.key2);
    out.U8(block.free ? 0x80 : 0x00);
    out.U8(kGeneration);
    out.Zeros(2);
    out.U16(0);
    out.U16(0);
    out.U32(0);
    out.U32(0);
    out.U32(nextFree);
}

// The header and every block into the sink, in pieces of about kSinkPiece bytes, spooled records
// straight from the spool; false when the sink failed.
bool WriteFile(const Document& document, const DocumentCounts& counts, const std::vector<Block>& blocks,
               const std::vector<std::uint32_t>& nextFree, const DocumentSink& sink) {
    std::vector<std::uint8_t> file;
    file.reserve(kSinkPiece + kBlockHeaderSize + 64 * 1024);
    Out out(file, document.bigEndian);
    auto drain = [&]() {
        const bool written = file.empty() || sink.write(file.data(), file.size());
        file.clear();
        return written;
    };
    FileHeader(out, document, counts);
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const Block& block = blocks[b];
        BlockHeader(out, block, nextFree[b]);
        out.Bytes(block.data);
        if (block.more != nullptr) {
            out.Bytes(block.more->records);
            // The bytes gathered so far must reach the sink before the spooled ones, which bypass
            // the buffer; otherwise the image's records would land ahead of their own headers.
            if (block.more->spooledBytes != 0 &&
                (!drain() || sink.spool == nullptr || !sink.spool->Copy(*block.more, sink.write))) {
                return false;
            }
        }
        // Pads the block up to its length, so that the next header starts at the offset recorded
        // for it. A free or discarded block gets its whole body of zeros here.
        out.Zeros(block.length - kBlockHeaderSize - block.DataBytes());
        if (file.size() >= kSinkPiece && !drain()) {
            return false;
        }
    }
    return drain();
}

// Makes the document into the sink; false when the sink failed.
bool EmitDocument(const Document& document, DocumentCounts* countsOut, const DocumentSink& sink) {
    // Owns the images coded from bitmaps and the blocks that point at them, so it has to last
    // until WriteFile returns.
    BlockLayout layout;
    LayOutBlocks(layout, document);
    DocumentCounts counts;
    // The order matters: offsets must exist before the directory and tables are filled, CountPages
    // must set the page count that FillDirectory takes, and LinkFreeChain must set firstFree
    // before the header is written.
    PlaceBlocks(layout.blocks, counts);
    CountPages(document, counts);
    FillDirectory(layout, document, counts.pages);
    FillNoteTables(layout, document);
    const std::vector<std::uint32_t> nextFree = LinkFreeChain(layout.blocks, counts);
    if (!WriteFile(document, counts, layout.blocks, nextFree, sink)) {
        return false;
    }
    if (countsOut) {
        *countsOut = counts;
    }
    return true;
}

}  // namespace

std::vector<std::uint8_t> BuildDocument(const Document& document, DocumentCounts* countsOut) {
    std::vector<std::uint8_t> file;
    DocumentSink sink;
    // This sink takes everything and has no spool, so the coded pages must still hold their
    // records in memory.
    sink.write = [&](const std::uint8_t* bytes, std::size_t n) {
        file.insert(file.end(), bytes, bytes + n);
        return true;
    };
    EmitDocument(document, countsOut, sink);
    return file;
}

std::string WriteFailureReason(int error, const std::string& folder) {
    switch (error) {
        case ENOENT:
            return "the folder " + folder + " does not exist";
        case ENOTDIR:
            return folder + " is not a folder";
        case EACCES:
        case EPERM:
            return "no permission to write in " + folder;
        case ENOSPC:
        case EDQUOT:
            return "the disk is full";
        case EROFS:
            return "the disk is read-only";
        case EFBIG:
            return "the file is larger than this system lets a program write";
        default:
            return std::strerror(error);
    }
}

int WriteAll(int fd, const void* bytes, std::size_t size) {
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t done = 0; done < size;) {
        // write may take fewer bytes than asked, so the loop goes on from what is done. A size of
        // 0 returns success without a call.
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return n == 0 ? ENOSPC : errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

namespace {

// Makes path under a temporary name in its folder, filled by fill (0 or an errno), and renames it into
// place; on any failure the temporary file is removed. "" or the reason of the failure.
std::string WriteAtomically(const std::string& path, const std::function<int(int fd)>& fill) {
    namespace fs = std::filesystem;
    fs::path target(path);
    fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // For out/a.kdx this gives out/.a.kdx.XXXXXX. Staying in the target's folder keeps both names
    // on one file system, where rename can replace the target in a single step.
    std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const std::string failed = "cannot write " + path + ": ";
    // mkstemp writes the chosen name over the X's, so it needs a writable buffer that ends in 0.
    int fd = mkstemp(name.data());
    if (fd < 0) {
        return failed + WriteFailureReason(errno, folder.string());
    }
    // Takes the error as an argument, so errno is read before close and unlink can change it.
    auto fail = [&](int error) {
        close(fd);
        unlink(name.data());
        return failed + WriteFailureReason(error, folder.string());
    };
    // mkstemp makes the file readable by its owner only, so it is given the rights a newly created
    // file would have: with a mask of 022, 0644. The mask can be read only by setting another, so
    // the old one is put back at once.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        return fail(errno);
    }
    if (const int error = fill(fd); error != 0) {
        return fail(error);
    }
    // The bytes must be on disk before the rename; otherwise a crash could leave the final name on
    // a file whose contents never arrived.
    if (fsync(fd) != 0) {
        return fail(errno);
    }
    // From here on the descriptor is done with, even if close reports an error, so the failures
    // below remove the file themselves instead of going through fail, which would close it twice.
    if (close(fd) != 0) {
        const int error = errno;
        unlink(name.data());
        return failed + WriteFailureReason(error, folder.string());
    }
    if (rename(name.data(), path.c_str()) != 0) {
        const int error = errno;
        unlink(name.data());
        return failed + WriteFailureReason(error, folder.string());
    }
    return "";
}

}  // namespace

std::string WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    return WriteAtomically(path, [&](int fd) { return WriteAll(fd, bytes.data(), bytes.size()); });
}

std::string WriteDocumentAtomically(const std::string& path, const Document& document, const RecordSpool* spool,
                                    DocumentCounts* counts) {
    std::string tooLarge;
    std::string problem = WriteAtomically(path, [&](int fd) {
        // Holds the errno of a failed write to the file. If EmitDocument fails while it is still
        // 0, the trouble lay in reading the spool.
        int error = 0;
        DocumentSink sink;
        sink.spool = spool;
        sink.write = [&](const std::uint8_t* bytes, std::size_t n) {
            error = WriteAll(fd, bytes, n);
            return error == 0;
        };
        // The exception must not leave this function directly, because WriteAtomically closes and
        // removes the temporary file only when fill returns an error. EFBIG takes it down that
        // path, and the message is thrown again afterwards.
        try {
            if (!EmitDocument(document, counts, sink) && error == 0) {
                error = errno != 0 ? errno : EIO;  // the spool could not be read back
            }
        } catch (const std::length_error& e) {
            tooLarge = e.what();
            error = EFBIG;
        }
        return error;
    });
    if (!tooLarge.empty()) {
        throw std::length_error(tooLarge);  // after the temporary file is gone
    }
    return problem;
}

// The file lost its name in Open, so closing the descriptor also gives its disk space back.
RecordSpool::~RecordSpool() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::string RecordSpool::Open(const std::string& folder) {
    namespace fs = std::filesystem;
    folder_ = folder.empty() ? "." : folder;
    std::string pattern = (fs::path(folder_) / ".pagelot-spool.XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    fd_ = mkstemp(name.data());
    if (fd_ < 0) {
        return WriteFailureReason(errno, folder_);
    }
    // Unnamed from the start: nothing is left behind whatever happens to the process.
    unlink(name.data());
    return "";
}

// Appends the records, so the image's offset is the number of bytes spooled before it: after
// images of 100 and 50 bytes, the next starts at 150. Open must have succeeded. Call it once for
// each image, since spooledBytes is taken from records, which is empty afterwards.
std::string RecordSpool::Put(CodedImage& image) {
    if (const int error = WriteAll(fd_, image.records.data(), image.records.size()); error != 0) {
        return WriteFailureReason(error, folder_);
    }
    image.spoolOffset = size_;
    image.spooledBytes = image.records.size();
    size_ += image.records.size();
    // Swapping with an empty vector gives the memory back; clear would keep it allocated.
    std::vector<std::uint8_t>().swap(image.records);
    return "";
}

bool RecordSpool::Read(std::uint64_t offset, std::uint8_t* into, std::size_t bytes) const {
    std::size_t done = 0;
    while (done < bytes) {
        // pread leaves the file position alone, so reading does not disturb where Put appends
        // next.
        ssize_t n = pread(fd_, into + done, bytes - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            if (n == 0) {
                // The end of the file sets no errno, but WriteDocumentAtomically takes its reason
                // from there, so one is supplied.
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace kdxwrite
