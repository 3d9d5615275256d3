// The row decoder against libtiff on the same pages: a page rendered by Ghostscript with scanner dirt,
// decoded through KDXDD_DecodeRows from a KDX document on the stand-in machine (strip by strip, as the
// engine does), and through libtiff's TIFFReadEncodedStrip from the same image as a Group 4 TIFF.
// After the run, the time of libtiff divided by ours is printed for each page.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "src/engine/kdxdd.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "tests/engine/g4_reference.h"
#include "tests/engine/engine_machine.h"
#include "tests/engine/kdx_fixture.h"

namespace {

struct PageSource {
    const char* name;
    const char* kind;
    int dpi;
};

const PageSource kPages[] = {
    {"text200", "text", 200},
    {"table200", "table", 200},
    {"picture200", "picture", 200},
    {"text300", "text", 300},
};

struct Page {
    g4ref::Bitmap image;
    std::vector<std::uint8_t> tiff;
    std::vector<std::uint8_t> blankRunsStream;  // white rows as blank records, the others coded
    std::vector<std::uint8_t> codedStream;      // every row a coded record
};

const Page& GetPage(const PageSource& source) {
    static std::map<std::string, Page> pages;
    auto it = pages.find(source.name);
    if (it == pages.end()) {
        Page page;
        page.image = g4ref::RenderPage(g4ref::PagePostScript(source.kind), source.dpi, 8.5, 11,
                                       g4ref::TestOut("bench"), source.name);
        std::mt19937 random(static_cast<unsigned>(source.dpi));
        g4ref::AddSpeckle(page.image, random, 2e-4);
        page.tiff = g4ref::WriteG4Tiff(page.image);
        g4ref::StreamStyle style;
        style.blankRuns = true;
        page.blankRunsStream = g4ref::RecordStream(page.image, style);
        page.codedStream = g4ref::AllCoded(page.image);
        it = pages.emplace(source.name, std::move(page)).first;
    }
    return it->second;
}

// libtiff's memory client over a const buffer.
struct MemoryFile {
    const std::vector<std::uint8_t>* data;
    std::size_t pos = 0;
};
tsize_t MemRead(thandle_t h, tdata_t buf, tsize_t size) {
    auto* f = static_cast<MemoryFile*>(h);
    const std::size_t n = std::min<std::size_t>(size, f->data->size() - std::min(f->pos, f->data->size()));
    std::memcpy(buf, f->data->data() + f->pos, n);
    f->pos += n;
    return static_cast<tsize_t>(n);
}
tsize_t MemWrite(thandle_t, tdata_t, tsize_t) {
    return 0;
}
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    f->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->data->size()) + off;
    return f->pos;
}
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->data->size();
}
int MemMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

void BM_Libtiff(benchmark::State& state, PageSource source) {
    const Page& page = GetPage(source);
    MemoryFile file{&page.tiff, 0};
    TIFF* tif =
        TIFFClientOpen("page", "r", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    std::vector<std::uint8_t> out(page.image.bits.size());
    for (auto _ : state) {
        if (TIFFReadEncodedStrip(tif, 0, out.data(), static_cast<tmsize_t>(out.size())) < 0) {
            state.SkipWithError("libtiff failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    TIFFClose(tif);
    state.SetItemsProcessed(state.iterations() * page.image.height);
}

void BM_DecodeRows(benchmark::State& state, PageSource source, bool blankRuns) {
    const Page& page = GetPage(source);
    static kdxtest::EngineMachine machine(4u << 20, 0);
    static bool swapOpen = KDXMEM_OpenSwapFile(machine.DosDir().c_str()) == 1;
    kdxtest::DocSpec spec;
    kdxtest::PageSpec pageSpec;
    pageSpec.image = kdxtest::Image(static_cast<std::uint16_t>(page.image.width),
                                    static_cast<std::uint16_t>(page.image.height));
    pageSpec.stream = blankRuns ? page.blankRunsStream : page.codedStream;
    spec.pages.push_back(pageSpec);
    const std::string name = machine.WriteFile(std::string(blankRuns ? "B" : "C") + source.name + ".PGL",
                                               kdxtest::Build(spec).bytes);
    tagKdxDocument doc{};
    tagKdxPageDescriptor desc{};
    if (!swapOpen || KDXDOC_Open(&doc, name.c_str(), 1) != 1) {
        state.SkipWithError("document does not open");
        return;
    }
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        state.PauseTiming();
        KDXPAGE_Release(&doc, &desc, 0);
        KDXPAGE_Init(&desc);
        if (KDXPAGE_Load(&doc, 0, 1, &desc) != 1 || KDXPAGE_Prepare(&doc, &desc) != 1) {
            state.SkipWithError("page does not load");
            break;
        }
        out.resize(static_cast<std::size_t>(desc.wPixHigh) * desc.wByteWidePg + 8);
        state.ResumeTiming();
        // Strips start white, as the engine's do.
        std::memset(out.data(), 0, out.size());
        while (desc.wDDRowsSoFar < desc.wPixHigh) {
            if (KDXDD_DecodeRows(&desc, out.data() + std::size_t{desc.wDDRowsSoFar} * desc.wByteWidePg,
                                 desc.wByteWidePg, desc.wRowPerStrip) != 1) {
                state.SkipWithError("decoding failed");
                break;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    // The decoded page must be the page.
    for (int y = 0; y < page.image.height; ++y) {
        if (std::memcmp(out.data() + std::size_t(y) * desc.wByteWidePg, page.image.Row(y),
                        page.image.Stride()) != 0) {
            state.SkipWithError("decoded page differs from the image");
            break;
        }
    }
    KDXPAGE_Release(&doc, &desc, 0);
    KDXDOC_Close(&doc, 0);
    state.SetItemsProcessed(state.iterations() * page.image.height);
}

void PrintRatios(const Collector& reporter) {
    std::printf("\nlibtiff time / KDXDD_DecodeRows time, shortest repetitions (above 1: ours is faster)\n");
    for (const PageSource& source : kPages) {
        const double libtiff = reporter.Time(std::string("Libtiff/") + source.name);
        for (const char* variant : {"coded", "blankruns"}) {
            const double ours = reporter.Time(std::string("DecodeRows/") + source.name + "/" + variant);
            if (libtiff > 0 && ours > 0) {
                std::printf("  %-12s %-10s %6.2f\n", source.name, variant, libtiff / ours);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const PageSource& source : kPages) {
        benchmark::RegisterBenchmark((std::string("Libtiff/") + source.name).c_str(), BM_Libtiff, source)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("DecodeRows/") + source.name + "/coded").c_str(),
                                     BM_DecodeRows, source, false)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("DecodeRows/") + source.name + "/blankruns").c_str(),
                                     BM_DecodeRows, source, true)
            ->Unit(benchmark::kMillisecond);
    }
    std::vector<char*> args = benchratio::WithRepetitions(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
