// Group 4 coding of page images for the export writers: T.6 two-dimensional coding of whole rows, each
// against the row above and the first against a white row, over exactly the image's width, ending with
// the end-of-facsimile-block code. A PDF's CCITTFaxDecode filter with K -1 and a TIFF strip of
// compression 4 read this stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/kdxwrite/t6encode.h"

namespace pagelot::exporter {

class Group4Coder {
  public:
    void Start(int width);
    // One row of the width, leftmost pixel in bit 7, set = black; the bits past the width are ignored.
    void Row(const std::uint8_t* row);
    // One row as its change list over the width (kdxwrite::FindChanges16, ChangesOfDecodedRow): the
    // same codes as Row gives for the row's pixels, without looking at them.
    void Row(const std::vector<std::uint16_t>& changes);
    // The coded image; the coder is ready for Start again.
    std::string Finish();

  private:
    // Rows given as change lists are coded 64 at a time: a page's rows come from the row decoder one
    // by one, and decoding 64 rows and then coding them keeps each one's code and tables in the
    // processor's caches (5 % of TIFF export on a 200-dpi page).
    static constexpr std::size_t kBatchRows = 64;
    void CodeBatch();

    int width_ = 0;
    std::vector<std::uint16_t> batch_;       // the lists of rows not coded yet, one after another
    std::vector<std::size_t> batchStarts_;  // where each begins
    std::vector<std::uint8_t> bytes_;
    std::unique_ptr<kdxwrite::BitWriter> writer_;
    std::vector<std::uint16_t> reference_;
    std::vector<std::uint16_t> changes_;
};

}  // namespace pagelot::exporter
