// The export's Group 4 coder alone against libtiff's, on the pages of the benchmark corpus: a page's
// rows coded from the change lists the decoder gives (what TIFF export does now), from its bitmap
// (change lists searched first, as for pages with drawn notes), and by libtiff (TIFFWriteEncodedStrip
// of the bitmap to a Group 4 TIFF in memory). Ends with libtiff's time over ours, shortest
// repetitions.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/collector.h"
#include "bench/ratio.h"
#include "tests/tools/g4_reference.h"
#include "tools/kdxwrite/t6encode.h"

namespace {

// Times three ways of producing a page's Group 4 data: CodeLists from change lists made
// beforehand, BM_FromBitmap with the search for changes included, and libtiff writing a whole TIFF
// into a Memory. main reads the pages and finds their change lists, then requires SameAsLibtiff of
// each page before any timing, so that the figures stand for equal output. The benchmarks hold
// pointers into main's vector of pages, which therefore has to stay unchanged until they have run.
struct Page {
    std::string name;
    kdxwrite::Bitmap image;
    std::vector<std::vector<std::uint16_t>> changes;  // each row's list over the page's width
};

// Codes every row against the row above, then the end-of-facsimile-block code, as the export does.
std::size_t CodeLists(const Page& page, std::vector<std::uint8_t>& bytes) {
    // Clearing keeps the capacity, so later passes of a benchmark do not pay for growing the
    // vector again.
    bytes.clear();
    kdxwrite::BitWriter out(bytes);
    // The first row is coded against an imaginary white row: a list whose entries all equal the
    // width has no change inside the row.
    std::vector<std::uint16_t> white(4, static_cast<std::uint16_t>(page.image.width));
    const std::uint16_t* reference = white.data();
    for (const auto& row : page.changes) {
        kdxwrite::EncodeT6Row(out, reference, row.data(), page.image.width);
        // Points into page.changes without copying; the lists must not change while the page is
        // coded.
        reference = row.data();
    }
    // Two 12-bit codes of value 1 make up the 24-bit end of the block. Align comes after them and
    // before the size is taken.
    out.Put(0x001, 12);
    out.Put(0x001, 12);
    out.Align();
    return bytes.size();
}

void BM_FromLists(benchmark::State& state, const Page* page) {
    std::vector<std::uint8_t> bytes;
    for (auto _ : state) {
        benchmark::DoNotOptimize(CodeLists(*page, bytes));
    }
}

// Writes the same rows and end code as CodeLists, but searches each bitmap row inside the timed
// loop.
void BM_FromBitmap(benchmark::State& state, const Page* page) {
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> reference, row;
    for (auto _ : state) {
        bytes.clear();
        kdxwrite::BitWriter out(bytes);
        reference.assign(4, static_cast<std::uint16_t>(page->image.width));
        for (int y = 0; y < page->image.height; ++y) {
            kdxwrite::FindChanges16(page->image.Row(y), page->image.width, row);
            kdxwrite::EncodeT6Row(out, reference.data(), row.data(), page->image.width);
            // The row just coded becomes the reference for the next, and the old reference's
            // storage is used again for the next search, so no list is copied.
            reference.swap(row);
        }
        out.Put(0x001, 12);
        out.Put(0x001, 12);
        out.Align();
        benchmark::DoNotOptimize(bytes.data());
    }
}

// A TIFF in memory for libtiff to write into.
struct Memory {
    std::vector<std::uint8_t> bytes;
    // One position for reading and writing, moved by both and by MemSeek.
    toff_t at = 0;
};
tmsize_t MemRead(thandle_t h, void* data, tmsize_t size) {
    auto* m = static_cast<Memory*>(h);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), m->bytes.size() - m->at);
    std::memcpy(data, m->bytes.data() + m->at, n);
    m->at += n;
    return static_cast<tmsize_t>(n);
}
tmsize_t MemWrite(thandle_t h, void* data, tmsize_t size) {
    auto* m = static_cast<Memory*>(h);
    // Grows only when the write passes the end: 100 bytes at position 8 of a 50-byte buffer make
    // it 108. After a seek back, bytes are replaced in place, which libtiff needs to fill in its
    // header.
    if (m->at + static_cast<toff_t>(size) > m->bytes.size()) {
        m->bytes.resize(m->at + static_cast<toff_t>(size));
    }
    std::memcpy(m->bytes.data() + m->at, data, static_cast<std::size_t>(size));
    m->at += static_cast<toff_t>(size);
    return size;
}
toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
    auto* m = static_cast<Memory*>(h);
    m->at = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->at + offset : m->bytes.size() + offset;
    return m->at;
}
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<Memory*>(h)->bytes.size();
}

// libtiff's Group 4 TIFF of the page, in memory.
void LibtiffWrite(const Page* page, Memory& memory, std::vector<std::uint8_t>& bits) {
    // Rewinds but keeps the bytes, so repeated passes write over the earlier file and spare the
    // growing.
    memory.at = 0;
    TIFF* tif = TIFFClientOpen("memory", "w", &memory, MemRead, MemWrite, MemSeek, MemClose, MemSize, nullptr,
                               nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(page->image.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(page->image.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // The whole page in one strip, so that strip 0 is a single Group 4 stream that can be compared
    // with CodeLists.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(page->image.height));
    // Restores the pixels for each pass, as the last one may have altered them; the copy counts in
    // libtiff's time.
    std::memcpy(bits.data(), page->image.bits.data(), bits.size());
    TIFFWriteEncodedStrip(tif, 0, bits.data(), static_cast<tmsize_t>(bits.size()));
    // Closing writes the TIFF directory, so the file in memory is complete only after this.
    TIFFClose(tif);
}

void BM_Libtiff(benchmark::State& state, const Page* page) {
    Memory memory;
    std::vector<std::uint8_t> bits = page->image.bits;  // libtiff may change the buffer it is given
    for (auto _ : state) {
        LibtiffWrite(page, memory, bits);
        benchmark::DoNotOptimize(memory.bytes.data());
    }
}

// Whether libtiff's strip holds the same bytes as ours.
bool SameAsLibtiff(const Page& page) {
    Memory memory;
    std::vector<std::uint8_t> bits = page.image.bits;
    LibtiffWrite(&page, memory, bits);
    // The write left the position elsewhere, and the reader has to start at the header.
    memory.at = 0;
    TIFF* tif = TIFFClientOpen("memory", "r", &memory, MemRead, MemWrite, MemSeek, MemClose, MemSize, nullptr,
                               nullptr);
    if (tif == nullptr) {
        return false;
    }
    // The raw strip is the coded data itself, not the pixels, so the comparison is of codes.
    std::vector<std::uint8_t> theirs(static_cast<std::size_t>(TIFFRawStripSize(tif, 0)));
    TIFFReadRawStrip(tif, 0, theirs.data(), static_cast<tmsize_t>(theirs.size()));
    TIFFClose(tif);
    std::vector<std::uint8_t> ours;
    CodeLists(page, ours);
    return ours == theirs;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<Page> pages;
    const std::string dir = std::string(PAGELOT_BENCH_CORPUS) + "/pages/";
    for (const char* name : {"letter-scan200", "table-scan200", "form-scan300", "mixed-scan300", "letter-scan600",
                             "letter-scanfax", "photo200", "photo300"}) {
        Page page{name, tools_test::ReadPbm(dir + name + ".pbm"), {}};
        for (int y = 0; y < page.image.height; ++y) {
            // An empty list is added first and then filled in place, giving changes one entry for
            // each row, in order.
            page.changes.emplace_back();
            kdxwrite::FindChanges16(page.image.Row(y), page.image.width, page.changes.back());
        }
        pages.push_back(std::move(page));
    }
    // The same codes as libtiff's, bit for bit: the figures compare the same work.
    TIFFSetWarningHandler(nullptr);
    for (const Page& page : pages) {
        if (!SameAsLibtiff(page)) {
            std::fprintf(stderr, "g4_encode_bench: %s: our codes are not libtiff's\n", page.name.c_str());
            return 1;
        }
    }
    for (const Page& page : pages) {
        // The address is kept until RunSpecifiedBenchmarks, so pages must not grow from here on.
        benchmark::RegisterBenchmark(("FromLists/" + page.name).c_str(), BM_FromLists, &page)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("FromBitmap/" + page.name).c_str(), BM_FromBitmap, &page)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Libtiff/" + page.name).c_str(), BM_Libtiff, &page)
            ->Unit(benchmark::kMillisecond);
    }
    std::vector<char*> args = benchratio::WithRepetitions(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nlibtiff time / ours, shortest repetitions (above 1: ours is faster)\n");
    std::printf("  %-16s %10s %10s\n", "page", "lists", "bitmap");
    for (const Page& page : pages) {
        const double libtiff = reporter.Time("Libtiff/" + page.name);
        const double lists = reporter.Time("FromLists/" + page.name);
        const double bitmap = reporter.Time("FromBitmap/" + page.name);
        // A line needs all three times; a filter that leaves one out drops the page from the
        // table.
        if (libtiff > 0 && lists > 0 && bitmap > 0) {
            std::printf("  %-16s %10.2f %10.2f\n", page.name.c_str(), libtiff / lists, libtiff / bitmap);
        }
    }
    benchmark::Shutdown();
    return 0;
}
