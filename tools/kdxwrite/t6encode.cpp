/*
 * Turns one-bit rows into T.6 two-dimensional codes and packs them into bytes. FindChanges reduces
 * a row to its colour changes, EncodeT6Row compares that list with the one of a reference row and
 * feeds a BitWriter, and the caller then aligns to a byte. EncodeRowRecords wraps rows in records
 * and goes back to a white reference after a blank or uncompressed row, while EncodeCodedRows
 * always takes the row above. Rows must therefore go through in order from the top.
 */
#include "tools/kdxwrite/t6encode.h"

#include <algorithm>

namespace kdxwrite {

namespace {

// Keeps the used high bits of a row's last byte: width 13 leaves 5 pixels there, and 0xFF << 3 cut
// to a byte is 0xF8.
std::uint8_t LastByteMask(int width) {
    return width % 8 ? static_cast<std::uint8_t>(0xFF << (8 - width % 8)) : std::uint8_t{0xFF};
}

}  // namespace

void BitWriter::Put(std::uint32_t bits, int length) {
    // Fewer than 8 bits wait in the accumulator between calls, so up to 32 more always fit.
    const std::uint64_t mask = length >= 32 ? 0xFFFFFFFFu : (std::uint64_t{1} << length) - 1;
    // Bits already written out stay above the pending ones and are dropped by the cast to a byte
    // below, so they need no clearing here.
    pending_ = pending_ << length | (bits & mask);
    pendingBits_ += length;
    while (pendingBits_ >= 8) {
        pendingBits_ -= 8;
        out_.push_back(static_cast<std::uint8_t>(pending_ >> pendingBits_));
    }
    bitCount_ += static_cast<std::uint64_t>(length);
}

void BitWriter::Align() {
    if (pendingBits_ != 0) {
        out_.push_back(static_cast<std::uint8_t>(pending_ << (8 - pendingBits_)));
        pending_ = 0;
        pendingBits_ = 0;
    }
}

void FindChanges(const std::uint8_t* row, int width, std::vector<int>& changes) {
    changes.clear();
    const int codedWidth = CodedWidth(width);
    const int bytes = codedWidth / 8;
    const std::uint8_t lastMask = LastByteMask(width);
    int colour = 0;
    for (int i = 0; i < bytes; ++i) {
        std::uint8_t b = i == bytes - 1 ? static_cast<std::uint8_t>(row[i] & lastMask) : row[i];
        // A byte wholly of the current colour holds no change, so 0x00 in white and 0xFF in black
        // are skipped. 0x3C met in white gives changes at bits 2 and 6.
        if (b == (colour ? 0xFF : 0x00)) {
            continue;
        }
        for (int bit = 0; bit < 8; ++bit) {
            int pixel = (b >> (7 - bit)) & 1;
            if (pixel != colour) {
                changes.push_back(i * 8 + bit);
                colour = pixel;
            }
        }
    }
    // The markers let EncodeT6Row read one entry past a1 or b1, and step over an entry of the
    // wrong colour, without testing for the end of the list.
    changes.insert(changes.end(), 4, codedWidth);
}

namespace {

void PutRun(BitWriter& out, int colour, int run) {
    // Run 5200 puts 2560 twice and leaves 80, coded as 64 and 16. Runs up to 2623 skip this loop:
    // 2600 has units 40, the last extended code, and leaves 40.
    while (run >= 2560 + 64) {
        out.Put(t4::kExtendedMakeUp[12]);
        run -= 2560;
    }
    if (run >= 64) {
        int units = run / 64;
        if (units <= 27) {
            out.Put(colour ? t4::kBlackMakeUp[units - 1] : t4::kWhiteMakeUp[units - 1]);
        } else {
            out.Put(t4::kExtendedMakeUp[units - 28]);
        }
        run -= units * 64;
    }
    out.Put(colour ? t4::kBlackTerminating[run] : t4::kWhiteTerminating[run]);
}

bool IsWhite(const std::vector<int>& changes, int codedWidth) {
    return changes.front() == codedWidth;
}

}  // namespace

std::size_t EncodeT6Row(BitWriter& out, const std::vector<int>& reference, const std::vector<int>& row,
                        int codedWidth) {
    std::uint64_t start = out.BitCount();
    // a0 starts on an imaginary white pixel before the first one.
    int a0 = -1;
    int colour = 0;
    std::size_t ia = 0;
    std::size_t ib = 0;
    while (a0 < codedWidth) {
        while (row[ia] <= a0) {
            ++ia;
        }
        int a1 = row[ia];
        // b1 is the first change of the reference right of a0 to the colour opposite to a0's; even
        // entries are changes to black. After a vertical mode b1 can lie up to two entries back.
        ib = ib >= 2 ? ib - 2 : 0;
        while (reference[ib] <= a0 || static_cast<int>(ib & 1) != colour) {
            ++ib;
        }
        int b1 = reference[ib];
        int b2 = reference[ib + 1];
        // Pass mode: the reference run from b1 to b2 ends before a1, so a0 moves to b2 and the
        // colour stays.
        if (b2 < a1) {
            out.Put(t4::kPass);
            a0 = b2;
            continue;
        }
        int offset = a1 - b1;
        if (offset >= -3 && offset <= 3) {
            out.Put(t4::kVertical[static_cast<std::size_t>(offset + 3)]);
            a0 = a1;
            colour ^= 1;
            continue;
        }
        int a2 = row[ia + 1];
        out.Put(t4::kHorizontal);
        // Against a white reference 8 pixels wide, a row with changes 2 and 6 has b1 = 8 and
        // offset -6, so it codes white 2 and black 4 here. The max turns the first a0 of -1 into
        // 0; without it the first run would be one pixel too long.
        PutRun(out, colour, a1 - std::max(a0, 0));
        PutRun(out, colour ^ 1, a2 - a1);
        a0 = a2;
    }
    return static_cast<std::size_t>(out.BitCount() - start);
}

RowStream EncodeRowRecords(const Bitmap& image) {
    RowStream stream;
    const int codedWidth = CodedWidth(image.width);
    const int rowBytes = image.Stride();
    std::vector<int> reference(4, codedWidth);
    std::vector<int> changes;
    std::vector<std::uint8_t> coded;
    std::vector<std::uint8_t> masked(static_cast<std::size_t>(rowBytes));
    const std::uint8_t lastMask = LastByteMask(image.width);
    bool initialReference = true;
    int blank = 0;

    auto flushBlank = [&] {
        if (blank > 0) {
            stream.records.push_back({RecordKind::Blank, stream.bytes.size(), 1, blank, 0});
            // A run of 1 gives 0xC0 and a run of 64 gives 0xFF, the largest count the six low bits
            // can hold.
            stream.bytes.push_back(static_cast<std::uint8_t>(kBlankRecord | (blank - 1)));
            blank = 0;
        }
    };
    auto whiteReference = [&] {
        reference.assign(4, codedWidth);
        initialReference = false;
    };

    for (int y = 0; y < image.height; ++y) {
        std::copy_n(image.Row(y), rowBytes, masked.begin());
        if (rowBytes > 0) {
            // An uncompressed record stores these bytes as they are, so the bits past the width
            // are cleared here.
            masked[static_cast<std::size_t>(rowBytes) - 1] &= lastMask;
        }
        FindChanges(masked.data(), image.width, changes);
        if (IsWhite(changes, codedWidth)) {
            if (++blank == kMaxBlankRun) {
                flushBlank();
            }
            whiteReference();
            continue;
        }
        // The waiting blank rows go out before this row, or the records would be out of order.
        flushBlank();
        bool useCoded = !(initialReference && image.width % 8 != 0);
        std::size_t bits = 0;
        if (useCoded) {
            coded.clear();
            coded.push_back(kCodedRecord);
            BitWriter writer(coded);
            bits = EncodeT6Row(writer, reference, changes, codedWidth);
            // Padding first makes coded.size() the size of the whole record; a tie goes to the
            // coded form.
            writer.Align();
            useCoded = coded.size() <= static_cast<std::size_t>(rowBytes) + 1;
        }
        if (useCoded) {
            stream.records.push_back(
                {RecordKind::Coded, stream.bytes.size(), coded.size(), 1, static_cast<std::uint32_t>(bits)});
            stream.bytes.insert(stream.bytes.end(), coded.begin(), coded.end());
            reference.swap(changes);
            initialReference = false;
        } else {
            stream.records.push_back({RecordKind::Uncompressed, stream.bytes.size(),
                                      static_cast<std::size_t>(rowBytes) + 1, 1, 0});
            stream.bytes.push_back(kUncompressedRecord);
            stream.bytes.insert(stream.bytes.end(), masked.begin(), masked.end());
            whiteReference();
        }
    }
    flushBlank();
    return stream;
}

CodedRows EncodeCodedRows(const Bitmap& image) {
    CodedRows result;
    const int codedWidth = CodedWidth(image.width);
    std::vector<int> reference(4, codedWidth);
    std::vector<int> changes;
    BitWriter writer(result.bytes);
    for (int y = 0; y < image.height; ++y) {
        FindChanges(image.Row(y), image.width, changes);
        result.rowBits.push_back(
            static_cast<std::uint32_t>(EncodeT6Row(writer, reference, changes, codedWidth)));
        writer.Align();
        reference.swap(changes);
    }
    return result;
}

}  // namespace kdxwrite
