// The T.6 row decoder alone (codes already in memory, no records, no file) against libtiff's
// TIFFReadEncodedStrip on the same page.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/engine/kdxt6.h"
#include "tests/engine/g4_reference.h"

namespace {

struct Page {
    g4ref::Bitmap image;
    std::vector<std::uint8_t> tiff;
    std::vector<std::uint8_t> codes;      // every row's codes, each from a byte boundary
    std::vector<std::size_t> rowOffsets;  // where each row's codes start
};

// The page is built on the first call and kept, so both benchmarks work on the same bits, and
// neither has the rendering or encoding inside its timed loop.
const Page& TextPage() {
    static const Page page = [] {
        Page p;
        p.image = g4ref::RenderPage(g4ref::PagePostScript("text"), 200, 8.5, 11, g4ref::TestOut("bench"),
                                    "t6text200");
        // A fixed seed gives the same speckle in every run. It has to be added before the two
        // encodings below, which both take their bits from p.image.
        std::mt19937 random(200);
        g4ref::AddSpeckle(p.image, random, 2e-4);
        p.tiff = g4ref::WriteG4Tiff(p.image);
        for (const auto& row : g4ref::RowCodes(p.image)) {
            p.rowOffsets.push_back(p.codes.size());
            p.codes.insert(p.codes.end(), row.begin(), row.end());
        }
        // One closing entry marks the end of the last row: rows of 10 and 7 bytes give 0, 10, 17.
        p.rowOffsets.push_back(p.codes.size());
        return p;
    }();
    return page;
}

void BM_T6Rows(benchmark::State& state) {
    const Page& page = TextPage();
    const auto width = static_cast<std::uint16_t>(page.image.width);
    std::vector<std::uint16_t> a(KDXT6_ListEntries(width)), b(KDXT6_ListEntries(width));
    std::vector<std::uint8_t> out(page.image.bits.size());
    for (auto _ : state) {
        std::memset(out.data(), 0, out.size());
        std::uint16_t* ref = a.data();
        std::uint16_t* cur = b.data();
        // T.6 codes each row against the one above it, so the first row needs an all-white row as
        // its reference.
        KDXT6_WhiteRow(width, ref);
        for (int y = 0; y < page.image.height; ++y) {
            std::uint16_t count = 0;
            std::size_t used = 0;
            const std::size_t at = page.rowOffsets[y];
            // The length passed is all that is left of the codes, not this row's share; the next
            // row is found through rowOffsets, not through `used`.
            if (KDXT6_DecodeRow(page.codes.data() + at, page.codes.size() - at, ref, cur, width, &count,
                                &used) != KDXT6_OK) {
                state.SkipWithError("bad row");
                return;
            }
            KDXT6_FillRow(cur, count, width, out.data() + static_cast<std::size_t>(y) * page.image.Stride());
            // The row just decoded becomes the reference for the next; only the pointers trade
            // places.
            std::swap(ref, cur);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Checked outside the timing, on the output of the last pass.
    if (out != page.image.bits) {
        state.SkipWithError("decoded page differs from the image");
    }
}
BENCHMARK(BM_T6Rows)->Unit(benchmark::kMillisecond);

void BM_LibtiffStrip(benchmark::State& state) {
    const Page& page = TextPage();
    const std::string path = g4ref::TestOut("bench") + "/t6text200.tif";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(page.tiff.data(), 1, page.tiff.size(), f);
        std::fclose(f);
    }
    // Opened once ahead of the loop, so the timing leaves out opening the file and reading its
    // directory.
    TIFF* tif = TIFFOpen(path.c_str(), "rm");  // "m": read through the file, not a mapping
    std::vector<std::uint8_t> out(page.image.bits.size());
    for (auto _ : state) {
        TIFFReadEncodedStrip(tif, 0, out.data(), static_cast<tmsize_t>(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
    TIFFClose(tif);
}
BENCHMARK(BM_LibtiffStrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
