// Showing a page: a 200-dpi letter page from a freshly opened document to the screen at the viewer's
// first zoom (open, load, decode, reduce, write to the adapter), next to libtiff decoding the same
// page alone from a Group 4 TIFF; and the redraw after a scroll key, when the strips are in memory.
//
// The document is samples/letter.pgl of the build (or PAGELOT_BENCH_DOC). The run ends with the
// ratio of the two full-page figures.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/g4tiff.h"
#include "bench/machine.h"
#include "bench/ratio.h"
#include "platform/dos/program.h"
#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"

namespace {

namespace fs = std::filesystem;

// The view window at the first zoom of a 200-dpi page (factor 3): x0 32, y0 49, 567 x 414 pixels.
constexpr std::uint16_t kFactor = 3;
constexpr std::uint16_t kOrgX = 32;
constexpr std::uint16_t kOrgY = 49;
constexpr int kWinCols = 566;
constexpr int kWinRows = 414;
constexpr int kScrollRows = 11;  // the small vertical step at that zoom

struct Setup {
    std::string error;
    std::string docName;  // DOS name of the document
    std::string tiffPath;
    std::string tempDir;
    int width = 0;
    int height = 0;
};

Setup& State() {
    static Setup s;
    return s;
}

struct OpenPage {
    tagKdxDocument doc{};
    tagKdxPageDescriptor page{};
    bool ok = false;
    explicit OpenPage(const std::string& name) {
        KDXPAGE_Init(&page);
        ok = KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE) == 1 &&
             KDXPAGE_Load(&doc, 0, 0xFFFF, &page) == 1;
    }
    ~OpenPage() {
        KDXPAGE_Release(&doc, &page, 0);
        KDXDOC_Close(&doc, 1);
    }
    OpenPage(const OpenPage&) = delete;
    OpenPage& operator=(const OpenPage&) = delete;
};

// The decoded page, drawn at factor 1 through the screen tile by tile, written as a Group 4 TIFF.
std::string MakeTiff(const std::string& docName, const std::string& path, int* width, int* height) {
    auto p = std::make_unique<OpenPage>(docName);
    if (!p->ok || KDXPAGE_Prepare(&p->doc, &p->page) != 1) {
        return "the first page of the document does not load";
    }
    KDXPAGE_BuildTints();
    const int w = p->page.c.wPixWide_use;
    const int h = p->page.c.wPixHigh_use;
    const int stride = (w + 7) / 8;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * h, 0);
    auto frame = std::make_unique<vga::Frame>();
    for (int ty = 0; ty < h; ty += vga::kHeight) {
        for (int tx = 0; tx < w; tx += vga::kWidth) {
            const int tw = std::min(vga::kWidth, w - tx);
            const int th = std::min(vga::kHeight, h - ty);
            if (KDXDISP_ShowRegion(&p->doc, &p->page, 0, 1, 0, 0, static_cast<std::int16_t>(tx),
                                   static_cast<std::int16_t>(ty), static_cast<std::int16_t>(tx + tw),
                                   static_cast<std::int16_t>(ty + th), 0, 4) != 1) {
                return "the page does not draw";
            }
            vga::ReadFrame(*frame);
            for (int y = 0; y < th; ++y) {
                for (int x = 0; x < tw; ++x) {
                    if ((*frame)[static_cast<std::size_t>(y) * vga::kWidth + x] == 0) {
                        bits[static_cast<std::size_t>(ty + y) * stride + (tx + x) / 8] |=
                            static_cast<std::uint8_t>(0x80 >> ((tx + x) % 8));
                    }
                }
            }
        }
    }
    if (std::string problem = benchtiff::WriteG4Tiff(path, w, h, stride, bits); !problem.empty()) {
        return problem;
    }
    *width = w;
    *height = h;
    return "";
}

std::string Prepare() {
    Setup& s = State();
    if (std::string problem = benchmachine::Boot(&s.tempDir, &s.docName); !problem.empty()) {
        return problem;
    }
    vga::SetMode(vga::kModeGraphics);
    s.tiffPath = s.tempDir + "/letter-1.tif";
    return MakeTiff(s.docName, s.tiffPath, &s.width, &s.height);
}

void SkipUnlessReady(benchmark::State& state) {
    if (!State().error.empty()) {
        state.SkipWithError(State().error.c_str());
    }
}

// What the viewer does when a document is opened: open, load page 1, draw the window's part at the
// first zoom; the page is released and the document closed after each round.
void BM_OpenAndShowWindow(benchmark::State& state) {
    SkipUnlessReady(state);
    for (auto _ : state) {
        OpenPage p(State().docName);
        const std::int16_t r = KDXDISP_ShowRegion(&p.doc, &p.page, 1, kFactor, kOrgX, kOrgY, 0, 0,
                                                  kWinCols * kFactor, kWinRows * kFactor, 0x10, 4);
        if (!p.ok || r != 1) {
            state.SkipWithError("the page was not shown");
            break;
        }
    }
}
BENCHMARK(BM_OpenAndShowWindow)->Unit(benchmark::kMillisecond);

// The whole page at the first zoom (567 x 734 reduced pixels: two screens' worth of rows), from a
// freshly opened document: every row decoded, reduced and written.
void BM_OpenAndShowFullPage(benchmark::State& state) {
    SkipUnlessReady(state);
    for (auto _ : state) {
        OpenPage p(State().docName);
        const int rows = State().height / kFactor;
        const int cols = State().width / kFactor;
        bool ok = p.ok;
        for (int top = 0; ok && top < rows; top += 480) {
            const int n = std::min(480, rows - top);
            ok = KDXDISP_ShowRegion(&p.doc, &p.page, 1, kFactor, 0, 0, 0,
                                    static_cast<std::int16_t>(top * kFactor),
                                    static_cast<std::int16_t>(cols * kFactor),
                                    static_cast<std::int16_t>((top + n) * kFactor), 0x10, 4) == 1;
        }
        if (!ok) {
            state.SkipWithError("the page was not shown");
            break;
        }
    }
}
BENCHMARK(BM_OpenAndShowFullPage)->Unit(benchmark::kMillisecond);

// Opening the document with its structure check (every block header walked, every page's blocks
// found), as an unchecked file is opened.
void BM_OpenWithStructureCheck(benchmark::State& state) {
    SkipUnlessReady(state);
    for (auto _ : state) {
        tagKdxDocument doc{};
        const bool ok = KDXDOC_Open(&doc, State().docName.c_str(), KDXDOC_READ_DENYWRITE) == 1 &&
                        KDXDOC_CheckStructure(&doc) == 0;
        KDXDOC_Close(&doc, 1);
        if (!ok) {
            state.SkipWithError("the document does not open sound");
            break;
        }
    }
}
BENCHMARK(BM_OpenWithStructureCheck)->Unit(benchmark::kMicrosecond);

// libtiff alone: open the Group 4 TIFF of the same page and decode all its rows.
void BM_LibtiffDecodeFullPage(benchmark::State& state) {
    SkipUnlessReady(state);
    std::vector<std::uint8_t> buffer;
    for (auto _ : state) {
        TIFF* tif = TIFFOpen(State().tiffPath.c_str(), "r");
        if (tif == nullptr) {
            state.SkipWithError("libtiff does not open the page");
            break;
        }
        buffer.resize(static_cast<std::size_t>(TIFFStripSize(tif)));
        const tmsize_t n = TIFFReadEncodedStrip(tif, 0, buffer.data(), static_cast<tmsize_t>(buffer.size()));
        TIFFClose(tif);
        if (n <= 0) {
            state.SkipWithError("libtiff does not decode the page");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}
BENCHMARK(BM_LibtiffDecodeFullPage)->Unit(benchmark::kMillisecond);

// A scroll key in the window: the page is drawn again one small step lower (or back up), from strips
// that are already decoded.
void BM_RedrawAfterScroll(benchmark::State& state) {
    SkipUnlessReady(state);
    OpenPage p(State().docName);
    auto show = [&](int topRow) {
        return KDXDISP_ShowRegion(&p.doc, &p.page, 1, kFactor, kOrgX, kOrgY, 0,
                                  static_cast<std::int16_t>(topRow * kFactor), kWinCols * kFactor,
                                  static_cast<std::int16_t>((topRow + kWinRows) * kFactor), 0x10, 4);
    };
    if (!p.ok || show(0) != 1 || show(kScrollRows) != 1) {
        state.SkipWithError("the page was not shown");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        if (show((i++ % 2) * kScrollRows) != 1) {
            state.SkipWithError("the redraw failed");
            break;
        }
    }
}
BENCHMARK(BM_RedrawAfterScroll)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    State().error = Prepare();
    if (!State().error.empty()) {
        std::cerr << "view_bench: " << State().error << "\n";
    }
    std::vector<char*> args = benchratio::WithRepetitions(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const double viewer = collector.Time("BM_OpenAndShowFullPage");
    const double tiff = collector.Time("BM_LibtiffDecodeFullPage");
    const double scroll = collector.Time("BM_RedrawAfterScroll");
    if (viewer > 0 && tiff > 0) {
        std::printf(
            "\nfull 200-dpi page, open to screen at factor 3: %.2f ms; libtiff decode alone: %.2f ms; "
            "ratio %.2f (goal: at most 1)\n",
            viewer, tiff, viewer / tiff);
    }
    if (scroll > 0) {
        std::printf("redraw after a scroll key: %.2f ms (%s one 16 ms frame)\n", scroll,
                    scroll < 16.0 ? "under" : "NOT under");
    }
    benchmark::Shutdown();
    std::error_code ec;
    KDXMEM_CloseSwapFile();
    if (!State().tempDir.empty()) {
        fs::remove_all(State().tempDir, ec);
    }
    return 0;
}
