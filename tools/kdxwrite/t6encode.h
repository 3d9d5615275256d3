// The T.6 encoder of the KDX writer: page and note images become the stream of row records that the
// reader decodes (coded rows, runs of blank rows, uncompressed rows), each record on a byte boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tools/kdxwrite/bitmap.h"
#include "tools/kdxwrite/t4codes.h"

namespace kdxwrite {

// The reader codes every row over whole bytes: the width rounded up to a multiple of 8.
inline int CodedWidth(int width) {
    return 8 * Bitmap::Stride(width);
}

// Writes codes most significant bit first, a word at a time: the bits gather in a 64-bit accumulator
// and go out 32 at a time, so that a code costs a shift and an OR; the bytes are those of a writer
// that puts out every bit in turn. The output holds every bit written once Align has been called. A
// code is at most 32 bits long. A copy writes on where the original stood (a coder keeps its copy in
// registers over a row and hands it back).
class BitWriter {
  public:
    explicit BitWriter(std::vector<std::uint8_t>& out) : out_(&out) {}
    [[gnu::always_inline]] void Put(std::uint32_t bits, int length) {
        // Fewer than 32 bits wait between calls, so up to 32 more always fit.
        pending_ = pending_ << length | (bits & ((std::uint64_t{1} << length) - 1));
        pendingBits_ += length;
        bitCount_ += static_cast<std::uint64_t>(length);
        if (pendingBits_ >= 32) {
            pendingBits_ -= 32;
            const auto word = static_cast<std::uint32_t>(pending_ >> pendingBits_);
            out_->push_back(static_cast<std::uint8_t>(word >> 24));
            out_->push_back(static_cast<std::uint8_t>(word >> 16));
            out_->push_back(static_cast<std::uint8_t>(word >> 8));
            out_->push_back(static_cast<std::uint8_t>(word));
        }
    }
    [[gnu::always_inline]] void Put(t4::Code code) { Put(code.bits, code.length); }
    // Pads the current byte with 0 bits and puts out every byte still waiting.
    void Align();
    std::uint64_t BitCount() const { return bitCount_; }

  private:
    std::vector<std::uint8_t>* out_;
    std::uint64_t pending_ = 0;
    int pendingBits_ = 0;
    std::uint64_t bitCount_ = 0;
};

// The change list of a row `width` pixels wide, coded over CodedWidth(width) pixels (bits past the width
// count as white): the positions where the colour changes, the first one being the first black pixel (a
// white row has none), then the coded width four times as end markers.
void FindChanges(const std::uint8_t* row, int width, std::vector<int>& changes);

// The same list for a row coded over exactly its `width` pixels, in 16 bits: the changes below the
// width, then the width four times. Bits past the width are ignored. The row is read 64 pixels at a
// time.
void FindChanges16(const std::uint8_t* row, int width, std::vector<std::uint16_t>& changes);

// The list FindChanges16 makes, over the first `width` pixels, from the change list of a row that the
// system's decoder made (KDXT6_DecodeRow in src/engine/kdxt6.h: entry 0 is 0, then the changes, then
// copies of the decoder's width; `count` entries as *pwCount gives them; the decoder's width at least
// `width`). Two changes at one pixel (a run of no pixels) cancel, as they do in the decoded row's
// pixels. False, with no list, when the changes go back somewhere, which no list of the decoder does.
bool ChangesOfDecodedRow(const std::uint16_t* list, std::size_t count, int width,
                         std::vector<std::uint16_t>& changes);

// Codes one row two-dimensionally against the reference row (both change lists as FindChanges makes
// them). Returns the number of bits written; the row is not padded to a byte.
std::size_t EncodeT6Row(BitWriter& out, const std::vector<int>& reference, const std::vector<int>& row,
                        int codedWidth);
// The same for lists of 16-bit entries (FindChanges16, ChangesOfDecodedRow) over codedWidth pixels:
// the bits are the same as for the same lists of ints.
std::size_t EncodeT6Row(BitWriter& out, const std::uint16_t* reference, const std::uint16_t* row,
                        int codedWidth);

enum class RecordKind : std::uint8_t { Blank, Coded, Uncompressed };

inline constexpr std::uint8_t kCodedRecord = 0x80;         // 10xxxxxx: one coded row
inline constexpr std::uint8_t kBlankRecord = 0xC0;         // 11nnnnnn: n + 1 white rows
inline constexpr std::uint8_t kUncompressedRecord = 0x01;  // then the row's bytes
inline constexpr int kMaxBlankRun = 64;

struct RecordInfo {
    RecordKind kind;
    std::size_t offset;      // of the record byte in the stream
    std::size_t size;        // bytes, record byte included
    int rows;                // rows it stands for (more than 1 only for blank rows)
    std::uint32_t codeBits;  // coded rows: bits of T.6 codes after the record byte
};

struct RowStream {
    std::vector<std::uint8_t> bytes;
    std::vector<RecordInfo> records;
};

// The compressed image: white rows become blank-row records, every other row a coded record, or an
// uncompressed record where that is shorter (so no record is longer than one raw row plus its record
// byte). The reader starts a page against a white reference of the unrounded width; a first row that
// is not white is therefore stored uncompressed when the width is not a multiple of 8, so that every
// coded row is coded against a reference both sides agree on.
RowStream EncodeRowRecords(const Bitmap& image);

struct CodedRows {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint32_t> rowBits;  // code bits of each row, before its padding
};

// Every row coded against the row above it (the first against white), each row padded to a byte: the
// T.6 content of a record stream without records, as other decoders read it.
CodedRows EncodeCodedRows(const Bitmap& image);

}  // namespace kdxwrite
