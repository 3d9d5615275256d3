#include "tools/pagelot/export_g4.h"

#include <bit>
#include <cstring>

namespace pagelot::exporter {

void Group4Coder::Start(int width) {
    width_ = width;
    bytes_.clear();
    writer_ = std::make_unique<kdxwrite::BitWriter>(bytes_);
    reference_.assign(4, width);
}

void Group4Coder::Row(const std::uint8_t* row) {
    FindChanges(row);
    kdxwrite::EncodeT6Row(*writer_, reference_, changes_, width_);
    reference_.swap(changes_);
}

std::string Group4Coder::Finish() {
    writer_->Put(0x001, 12);
    writer_->Put(0x001, 12);
    writer_->Align();
    std::string coded(bytes_.begin(), bytes_.end());
    bytes_.clear();
    return coded;
}

// The change list the coder works on: where the colour changes, the first change being to black, then
// the width four times as end markers. Uniform runs are skipped eight bytes at a time.
void Group4Coder::FindChanges(const std::uint8_t* row) {
    changes_.clear();
    const int bytes = (width_ + 7) / 8;
    int x = 0;
    std::uint8_t colour = 0;  // the bytes of a run of the current colour: 0x00 white, 0xFF black
    while (x < width_) {
        // The first byte from x on that holds a pixel of the other colour.
        int i = x / 8;
        std::uint8_t b = static_cast<std::uint8_t>((row[i] ^ colour) & (0xFF >> (x % 8)));
        while (b == 0) {
            ++i;
            for (std::uint64_t word; i + 8 <= bytes; i += 8) {
                std::memcpy(&word, row + i, 8);
                if (word != (colour != 0 ? ~std::uint64_t{0} : 0)) {
                    break;
                }
            }
            if (i >= bytes) {
                break;
            }
            b = static_cast<std::uint8_t>(row[i] ^ colour);
        }
        // Past the width every pixel is white, so a black run that reaches the end ends here.
        x = b == 0 ? width_ : i * 8 + std::countl_zero(b);
        if (x >= width_) {
            break;
        }
        changes_.push_back(x);
        colour = static_cast<std::uint8_t>(~colour);
    }
    changes_.insert(changes_.end(), 4, width_);
}

}  // namespace pagelot::exporter
