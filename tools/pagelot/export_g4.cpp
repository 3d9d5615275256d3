/*
 * Codes rows at once or in batches, in arrival order either way, with reference_ holding the last
 * coded row between calls.
 */
#include "tools/pagelot/export_g4.h"

namespace pagelot::exporter {

void Group4Coder::Start(int width) {
    width_ = width;
    bytes_.clear();
    writer_ = std::make_unique<kdxwrite::BitWriter>(bytes_);
    // Entries all at the width mean no change inside the row, so it is white.
    reference_.assign(4, static_cast<std::uint16_t>(width));
    batch_.clear();
    batchStarts_.clear();
}

void Group4Coder::Row(const std::uint8_t* row) {
    // Waiting rows lie above this one, and the last of them is its reference.
    CodeBatch();
    kdxwrite::FindChanges16(row, width_, changes_);
    kdxwrite::EncodeT6Row(*writer_, reference_.data(), changes_.data(), width_);
    reference_.swap(changes_);
}

void Group4Coder::Row(const std::vector<std::uint16_t>& changes) {
    // Lists of 6 and 4 entries start at 0 and 6.
    batchStarts_.push_back(batch_.size());
    batch_.insert(batch_.end(), changes.begin(), changes.end());
    if (batchStarts_.size() == kBatchRows) {
        CodeBatch();
    }
}

void Group4Coder::CodeBatch() {
    if (batchStarts_.empty()) {
        return;
    }
    const std::uint16_t* reference = reference_.data();
    for (std::size_t i = 0; i < batchStarts_.size(); ++i) {
        const std::uint16_t* row = batch_.data() + batchStarts_[i];
        kdxwrite::EncodeT6Row(*writer_, reference, row, width_);
        reference = row;
    }
    // Copied before batch_ is cleared, as the next row is coded against it.
    const std::size_t lastStart = batchStarts_.back();
    reference_.assign(batch_.begin() + static_cast<std::ptrdiff_t>(lastStart), batch_.end());
    batch_.clear();
    batchStarts_.clear();
}

std::string Group4Coder::Finish() {
    // Up to 63 rows can still wait here, and they must precede the end code.
    CodeBatch();
    writer_->Put(0x001, 12);
    writer_->Put(0x001, 12);
    writer_->Align();
    std::string coded(bytes_.begin(), bytes_.end());
    bytes_.clear();
    return coded;
}

}  // namespace pagelot::exporter
