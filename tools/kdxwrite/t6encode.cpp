#include "tools/kdxwrite/t6encode.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kdxwrite {

namespace {

// Keeps the used high bits of a row's last byte: width 13 leaves 5 pixels there, and 0xFF << 3 cut
// to a byte is 0xF8.
std::uint8_t LastByteMask(int width) {
    return width % 8 ? static_cast<std::uint8_t>(0xFF << (8 - width % 8)) : std::uint8_t{0xFF};
}

}  // namespace

void BitWriter::Align() {
    const int pad = (8 - pendingBits_ % 8) % 8;
    pending_ <<= pad;
    pendingBits_ += pad;
    while (pendingBits_ > 0) {
        pendingBits_ -= 8;
        out_->push_back(static_cast<std::uint8_t>(pending_ >> pendingBits_));
    }
    pending_ = 0;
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

void FindChanges16(const std::uint8_t* row, int width, std::vector<std::uint16_t>& changes) {
    // 64 pixels at a time: each word XORed with itself moved one pixel on (the previous word's last
    // pixel coming in first) has a bit set where the colour changes, and the set bits are taken in
    // turn, leftmost first.
    changes.clear();
    changes.reserve(static_cast<std::size_t>(width) + 5);
    const std::size_t bytes = (static_cast<std::size_t>(width) + 7) / 8;
    std::uint64_t last = 0;  // the previous word's last pixel
    for (std::size_t at = 0; at < bytes; at += 8) {
        std::uint64_t word = 0;
        const std::size_t take = std::min<std::size_t>(8, bytes - at);
        for (std::size_t k = 0; k < 8; ++k) {
            word = word << 8 | (k < take ? row[at + k] : 0u);
        }
        const std::size_t first = at * 8;
        if (first + 64 > static_cast<std::size_t>(width)) {
            word &= ~(~std::uint64_t{0} >> (static_cast<std::size_t>(width) - first));  // white past the width
        }
        std::uint64_t turns = word ^ (word >> 1 | last << 63);
        last = word & 1;
        while (turns != 0) {
            const int k = std::countl_zero(turns);
            changes.push_back(static_cast<std::uint16_t>(first + static_cast<std::size_t>(k)));
            turns &= ~(std::uint64_t{1} << (63 - k));
        }
    }
    // A black run that reaches the end ends there: no change at the width.
    if (!changes.empty() && changes.back() >= width) {
        changes.pop_back();
    }
    changes.insert(changes.end(), 4, static_cast<std::uint16_t>(width));
}

bool ChangesOfDecodedRow(const std::uint16_t* list, std::size_t count, int width,
                         std::vector<std::uint16_t>& changes) {
    // Most lists change at no pixel twice: their changes below the width (the entries before the
    // last few, which are the width or beyond) go over as they are.
    std::size_t last = count != 0 ? count - 1 : 0;
    while (last > 0 && list[last] >= width) {
        --last;
    }
    bool increasing = true;
    for (std::size_t i = 2; i <= last; ++i) {
        increasing &= list[i] > list[i - 1];
    }
    if (increasing) {
        changes.resize(last + 4);
        std::copy_n(list + 1, last, changes.begin());
        std::fill_n(changes.begin() + static_cast<std::ptrdiff_t>(last), 4, static_cast<std::uint16_t>(width));
        return true;
    }
    changes.resize(count + 4);
    std::uint16_t* out = changes.data();
    std::size_t n = 0;
    std::uint16_t previous = 0;
    for (std::size_t i = 1; i < count && list[i] < width; ++i) {
        const std::uint16_t x = list[i];
        if (x < previous) {
            changes.clear();
            return false;
        }
        previous = x;
        if (n != 0 && out[n - 1] == x) {
            --n;
        } else {
            out[n++] = x;
        }
    }
    for (int k = 0; k < 4; ++k) {
        out[n++] = static_cast<std::uint16_t>(width);
    }
    changes.resize(n);
    return true;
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

// A horizontal mode of a run of 64 pixels or more: make-up codes. The writer goes in and out by value,
// so that the caller's writer need not stand in memory.
[[gnu::noinline]] BitWriter PutLongHorizontal(BitWriter out, int colour, int run1, int run2) {
    out.Put(t4::kHorizontal);
    PutRun(out, colour, run1);
    PutRun(out, colour ^ 1, run2);
    return out;
}

// A horizontal mode: its code and the two runs, the first of a0's colour. Two short runs (the common
// case) go out with the mode code as one piece of at most 3 + 12 + 12 bits.
[[gnu::always_inline]] inline void PutHorizontal(BitWriter& out, int colour, int run1, int run2) {
    if (run1 >= 64 || run2 >= 64) {
        out = PutLongHorizontal(out, colour, run1, run2);
        return;
    }
    const t4::Code first = colour ? t4::kBlackTerminating[run1] : t4::kWhiteTerminating[run1];
    const t4::Code second = colour ? t4::kWhiteTerminating[run2] : t4::kBlackTerminating[run2];
    out.Put(std::uint32_t{t4::kHorizontal.bits} << (first.length + second.length) |
                std::uint32_t{first.bits} << second.length | second.bits,
            t4::kHorizontal.length + first.length + second.length);
}

bool IsWhite(const std::vector<int>& changes, int codedWidth) {
    return changes.front() == codedWidth;
}

// Both lists hold their changes in strictly increasing order, then at least four copies of codedWidth.
// a1 is then always the next change of the row after those coded, and the colour of a0 follows from
// how many were coded; b1, the first change of the reference right of a0 to the colour opposite
// a0's, has the parity of that colour (entries 0, 2, ... are changes to black).
template <class Entry>
std::size_t EncodeRow(BitWriter& writer, const Entry* reference, const Entry* row, int codedWidth) {
    // A copy of the writer, whose bits the compiler may keep in registers: no store through the
    // output's bytes can reach it.
    BitWriter out = writer;
    const std::uint64_t start = out.BitCount();
    int a0 = -1;         // starts on an imaginary white pixel before the first one
    std::size_t ia = 0;  // a1 = row[ia]; a0 is black when ia is odd
    std::size_t ib = 0;  // b1 = reference[ib], ib of ia's parity
    while (a0 < codedWidth) {
        while (reference[ib] <= a0) {
            ib += 2;
        }
        const int a1 = row[ia];
        const int b1 = reference[ib];
        const int b2 = reference[ib + 1];
        if (b2 < a1) {
            out.Put(t4::kPass);
            a0 = b2;
            ib += 2;
            continue;
        }
        const int offset = a1 - b1;
        if (offset >= -3 && offset <= 3) {
            out.Put(t4::kVertical[static_cast<std::size_t>(offset + 3)]);
            a0 = a1;
            ++ia;
            // The colour turns: b1 is now of the other parity, and no earlier than one entry back,
            // since a1 lies at most 3 pixels left of the old b1.
            ib = ib != 0 ? ib - 1 : 1;
            continue;
        }
        const int a2 = row[ia + 1];
        PutHorizontal(out, static_cast<int>(ia & 1), a1 - std::max(a0, 0), a2 - a1);
        a0 = a2;
        ia += 2;
    }
    writer = out;
    return static_cast<std::size_t>(out.BitCount() - start);
}

}  // namespace

std::size_t EncodeT6Row(BitWriter& out, const std::vector<int>& reference, const std::vector<int>& row,
                        int codedWidth) {
    return EncodeRow(out, reference.data(), row.data(), codedWidth);
}

std::size_t EncodeT6Row(BitWriter& out, const std::uint16_t* reference, const std::uint16_t* row,
                        int codedWidth) {
    return EncodeRow(out, reference, row, codedWidth);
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
