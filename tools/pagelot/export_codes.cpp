/*
 * Turns a page's stored row records into either one Group 4 code stream or a plain bitmap, in both
 * cases walking the records front to back with the reader's row decoder. Transcoder follows two
 * rows above at once: the one the reader decodes against and the one a Group 4 decoder would hold.
 * While they agree, a coded row's bytes are copied; once they part, its changes are coded again,
 * which brings the two together. The bitmap path follows the reader's row alone.
 */
#include "tools/pagelot/export_codes.h"

#include <algorithm>
#include <cstring>

#include "src/engine/kdxt6.h"
#include "tools/kdxwrite/kdxfile.h"
#include "tools/kdxwrite/t4codes.h"
#include "tools/kdxwrite/t6encode.h"

namespace pagelot::exporter {

namespace {

// Both of these records are followed by one row's worth of raw bytes, but a filler's bytes are
// skipped and give no row.
constexpr std::uint8_t kUncompressed = 0x01;
constexpr std::uint8_t kFiller = 0x03;
// A white row coded below a white row: vertical mode 0 at the row's end, padded to the byte.
constexpr std::uint8_t kWhiteBelowWhite = 0x80;

// Walks the records and writes the rows; the state of one image.
class Transcoder {
  public:
    Transcoder(int width, Group4Image* image)
        : width_(static_cast<std::uint16_t>(width)),
          coded_(static_cast<std::uint16_t>(kdxwrite::CodedWidth(width))),
          out_(image->codes),
          writer_(image->codes),
          lists_(2 * KDXT6_ListEntries(coded_)) {
        ref_ = lists_.data();
        cur_ = ref_ + KDXT6_ListEntries(coded_);
        // The reader's first row above is white up to the image's width; a Group 4 decoder's is white.
        const std::uint16_t start[6] = {0, width_, width_, width_, width_, width_};
        refCount_ = KDXT6_LoadReference(start, 6, coded_, ref_);
        // At a width of whole bytes both rows above start white. Otherwise the reader's has a
        // change at width_ that a Group 4 decoder's lacks, so a coded first row must go through
        // Recode against the white above_.
        same_ = width_ == coded_;
        above_.assign(4, coded_);
    }

    // Gives false at a record that is cut short, unknown or refused by the row decoder; the codes
    // written before it stay in out_. Bytes after the last wanted row are not looked at.
    bool Run(const std::uint8_t* in, std::size_t size, int rows) {
        const std::size_t rowBytes = coded_ / 8u;
        std::size_t at = 0;
        for (int row = 0; row < rows;) {
            if (at >= size) {
                return false;
            }
            const std::uint8_t record = in[at];
            const std::size_t avail = size - at - 1;
            if ((record & 0xC0) == 0x80) {
                std::uint16_t count = 0;
                std::size_t used = 0;
                if (KDXT6_DecodeRow(in + at + 1, avail, ref_, cur_, coded_, &count, &used) != KDXT6_OK) {
                    return false;
                }
                // Copying past writer_ is possible only because every row leaves it aligned, with
                // no bits waiting.
                if (same_) {
                    out_.insert(out_.end(), in + at + 1, in + at + 1 + used);
                } else if (!kdxwrite::ChangesOfDecodedRow(cur_, count, coded_, row_) || !Recode(row_)) {
                    return false;
                }
                // Both decoders now hold this row, whether it was copied or coded again. above_
                // may be out of date from here on, as Recode reloads it from ref_ while same_ is
                // set.
                std::swap(ref_, cur_);
                refCount_ = count;
                same_ = true;
                at += 1 + used;
                ++row;
            } else if ((record & 0xC0) == 0xC0) {
                // The low six bits hold the run less one: 0xC4 stands for 5 blank rows, cut to 3
                // when only 3 are still wanted.
                const int run = std::min((record & 0x3F) + 1, rows - row);
                if (AboveIsWhite()) {
                    out_.push_back(kWhiteBelowWhite);
                } else if (row_.assign(4, coded_); !Recode(row_)) {
                    return false;
                }
                out_.insert(out_.end(), static_cast<std::size_t>(run - 1), kWhiteBelowWhite);
                // Must come after Recode, which may still need the old ref_ and refCount_ to build
                // above_.
                refCount_ = KDXT6_WhiteRow(coded_, ref_);
                same_ = true;
                at += 1;
                row += run;
            } else if (record == kUncompressed || record == kFiller) {
                if (avail < rowBytes) {
                    return false;
                }
                if (record == kUncompressed) {
                    kdxwrite::FindChanges16(in + at + 1, coded_, row_);
                    if (!Recode(row_)) {
                        return false;
                    }
                    refCount_ = KDXT6_WhiteRow(coded_, ref_);
                    // Recode has just put this row in above_, while the reader goes on from white;
                    // the two agree only if the row had no black pixel.
                    same_ = above_[0] >= coded_;
                    ++row;
                }
                at += 1 + rowBytes;
            } else {
                return false;
            }
        }
        // The end of the facsimile block: two end-of-line codes.
        writer_.Put(0x001, 12);
        // The two codes make 24 bits, the bytes 00 10 01, starting on a byte boundary as every row
        // ends on one.
        writer_.Put(0x001, 12);
        writer_.Align();
        return true;
    }

  private:
    // The first change is at index 1 in the reader's lists but at index 0 in above_; a first
    // change at coded_ or beyond means no black pixel.
    bool AboveIsWhite() const { return same_ ? ref_[1] >= coded_ : above_[0] >= coded_; }

    // Codes `row` against the row above as the Group 4 decoder has it, from a byte boundary.
    bool Recode(const std::vector<std::uint16_t>& row) {
        // Needs refCount_ to belong to ref_, so the two are always changed together.
        if (same_ && !kdxwrite::ChangesOfDecodedRow(ref_, refCount_, coded_, above_)) {
            return false;
        }
        kdxwrite::EncodeT6Row(writer_, above_.data(), row.data(), coded_);
        writer_.Align();
        above_ = row;
        return true;
    }

    // width_ and coded_ stay declared ahead of lists_, whose size is worked out from coded_ during
    // construction.
    std::uint16_t width_;
    std::uint16_t coded_;
    std::vector<std::uint8_t>& out_;
    kdxwrite::BitWriter writer_;  // writes into out_ too: all it was given once aligned
    // Two change lists in one block; ref_ and cur_ point into it and trade places, so it must not
    // be resized.
    std::vector<std::uint16_t> lists_;
    std::uint16_t* ref_;  // the reader's row above
    std::uint16_t* cur_;
    std::uint16_t refCount_ = 0;
    // Whether the Group 4 decoder's row above is the reader's; when not, above_ holds it.
    bool same_ = true;
    std::vector<std::uint16_t> above_;
    std::vector<std::uint16_t> row_;
};

}  // namespace

bool StoredRowsToGroup4(const std::uint8_t* records, std::size_t size, int width, int rows, Group4Image* image) {
    image->codes.clear();
    image->columns = kdxwrite::CodedWidth(width);
    image->rows = rows;
    // The reader refuses a page wider than this (its two change lists would not fit in a memory
    // block); such a page goes to the reader, which says so.
    if (width <= 0 || rows <= 0 || width > kdxwrite::kMaxPageWidth) {
        return false;
    }
    // Room for growth: a blank run's single record byte can become up to 64 code bytes, one for
    // each row.
    image->codes.reserve(size + static_cast<std::size_t>(rows) + 8);
    Transcoder transcoder(width, image);
    return transcoder.Run(records, size, rows);
}

bool StoredRowsToBits(const std::uint8_t* records, std::size_t size, int width, int rows,
                      std::vector<std::uint8_t>* bits) {
    const int coded = kdxwrite::CodedWidth(width);
    const std::size_t rowBytes = static_cast<std::size_t>(coded) / 8;
    // Keeps the coded width within the 16 bits it is cast to below. `bits` is untouched when
    // refused here, but holds the rows drawn so far when a later record fails.
    if (width <= 0 || rows <= 0 || coded > 0xFFF0) {
        return false;
    }
    // Zero is white, so blank rows need no drawing and are simply stepped over.
    bits->assign(rowBytes * static_cast<std::size_t>(rows), 0);
    const auto w = static_cast<std::uint16_t>(coded);
    std::vector<std::uint16_t> lists(2 * KDXT6_ListEntries(w));
    std::uint16_t* ref = lists.data();
    std::uint16_t* cur = ref + KDXT6_ListEntries(w);
    const auto unrounded = static_cast<std::uint16_t>(width);
    const std::uint16_t start[6] = {0, unrounded, unrounded, unrounded, unrounded, unrounded};
    KDXT6_LoadReference(start, 6, w, ref);
    std::size_t at = 0;
    for (int row = 0; row < rows;) {
        if (at >= size) {
            return false;
        }
        const std::uint8_t record = records[at];
        const std::size_t avail = size - at - 1;
        std::uint8_t* out = bits->data() + rowBytes * static_cast<std::size_t>(row);
        if ((record & 0xC0) == 0x80) {
            std::uint16_t count = 0;
            std::size_t used = 0;
            if (KDXT6_DecodeRow(records + at + 1, avail, ref, cur, w, &count, &used) != KDXT6_OK) {
                return false;
            }
            KDXT6_FillRow(cur, count, w, out);
            std::swap(ref, cur);
            at += 1 + used;
            ++row;
        } else if ((record & 0xC0) == 0xC0) {
            KDXT6_WhiteRow(w, ref);
            // The run may pass `rows` without harm, since nothing is written for it and the loop
            // then ends.
            row += (record & 0x3F) + 1;
            ++at;
        } else if (record == kUncompressed || record == kFiller) {
            if (avail < rowBytes) {
                return false;
            }
            if (record == kUncompressed) {
                std::memcpy(out, records + at + 1, rowBytes);
                // The next coded row is decoded against white, whatever black the copied row
                // holds.
                KDXT6_WhiteRow(w, ref);
                ++row;
            }
            at += 1 + rowBytes;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace pagelot::exporter
