#include "tools/pagelot/export_g4.h"

namespace pagelot::exporter {

void Group4Coder::Start(int width) {
    width_ = width;
    bytes_.clear();
    writer_ = std::make_unique<kdxwrite::BitWriter>(bytes_);
    reference_.assign(4, static_cast<std::uint16_t>(width));
}

void Group4Coder::Row(const std::uint8_t* row) {
    kdxwrite::FindChanges16(row, width_, changes_);
    kdxwrite::EncodeT6Row(*writer_, reference_.data(), changes_.data(), width_);
    reference_.swap(changes_);
}

void Group4Coder::Row(const std::vector<std::uint16_t>& changes) {
    kdxwrite::EncodeT6Row(*writer_, reference_.data(), changes.data(), width_);
    reference_.assign(changes.begin(), changes.end());
}

std::string Group4Coder::Finish() {
    writer_->Put(0x001, 12);
    writer_->Put(0x001, 12);
    writer_->Align();
    std::string coded(bytes_.begin(), bytes_.end());
    bytes_.clear();
    return coded;
}

}  // namespace pagelot::exporter
