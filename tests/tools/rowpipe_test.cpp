// The pipe that carries a picture's rows to the thread that encodes them: every row arrives once, in
// order, across batches; a row the encoder refuses stops it, and the drawing side learns it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/pagelot/rowpipe.h"

namespace {

// A row of `bytes` bytes that tells its number.
std::vector<std::uint8_t> RowNumber(std::uint32_t n, std::size_t bytes) {
    std::vector<std::uint8_t> row(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        row[i] = static_cast<std::uint8_t>((n >> (8 * (i % 4))) + i);
    }
    return row;
}

TEST(RowPipe, EveryRowArrivesOnceInOrder) {
    // Rows smaller and larger than a batch, and a count that leaves a last batch part full.
    for (const std::size_t bytes : {std::size_t{1}, std::size_t{1276}, std::size_t{70000}}) {
        SCOPED_TRACE(bytes);
        const std::uint32_t rows = bytes > 65536 ? 9 : 1000;
        std::vector<std::vector<std::uint8_t>> got;
        pagelot::RowPipe pipe(bytes, [&](const std::uint8_t* row) {
            got.emplace_back(row, row + bytes);
            return true;
        });
        for (std::uint32_t n = 0; n < rows; ++n) {
            ASSERT_TRUE(pipe.Put(RowNumber(n, bytes).data()));
        }
        ASSERT_TRUE(pipe.Finish());
        ASSERT_EQ(got.size(), rows);
        for (std::uint32_t n = 0; n < rows; ++n) {
            ASSERT_EQ(got[n], RowNumber(n, bytes)) << "row " << n;
        }
    }
}

TEST(RowPipe, ARefusedRowStopsTheEncoder) {
    constexpr std::size_t kBytes = 1276;
    std::uint32_t encoded = 0;
    pagelot::RowPipe pipe(kBytes, [&](const std::uint8_t*) { return ++encoded < 100; });
    bool accepted = true;
    std::uint32_t put = 0;
    // The drawing side is told within the batches under way (four of about 64 KB).
    for (; accepted && put < 10000; ++put) {
        accepted = pipe.Put(RowNumber(put, kBytes).data());
    }
    EXPECT_FALSE(accepted);
    EXPECT_LT(put, 100 + 5 * 65536 / kBytes);
    EXPECT_FALSE(pipe.Finish());
    EXPECT_EQ(encoded, 100u) << "no row after the refused one is encoded";
}

}  // namespace
