// Printing a page: a 200-dpi letter page from the open document to an HP LaserJet III (PCL with delta
// rows, scaled to the printable area) and to PostScript, through the viewer's own print job into a
// file; next to Ghostscript turning the same page (the job's PostScript) into PCL (ljet4, 300 dpi) and
// into PostScript (ps2write), one run of gs each. The run ends with the ratios.
//
// The document is samples/letter.pgl of the build (or PAGELOT_BENCH_DOC).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bench/collector.h"
#include "bench/machine.h"
#include "platform/dos/program.h"
#include "src/display/kdxdisp.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/print/kdxprt.h"
#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Setup {
    std::string error;
    std::string docName;
    std::string tempDir;
    std::string psPage;  // host path of the page as PostScript, for Ghostscript
};

Setup& State() {
    static Setup s;
    return s;
}

std::int16_t NeverCancel() {
    return 0;
}

// Prints page 1 of the document to a file of the temporary directory: the job's result.
std::int16_t PrintPage(std::uint16_t wMode, const std::string& hostOut) {
    tagKdxDocument doc{};
    tagKdxPageDescriptor page{};
    KDXPAGE_Init(&page);
    std::int16_t result = -1;
    if (KDXDOC_Open(&doc, State().docName.c_str(), KDXDOC_READ_DENYWRITE) == 1 &&
        KDXPAGE_Load(&doc, 0, 0xFFFF, &page) == 1) {
        result = KDXPRT_PrintPages(&doc, &page, wMode, 0, 1, 1, State().docName.c_str(),
                                   dos::DosNameOf(hostOut).c_str());
    }
    KDXPAGE_Release(&doc, &page, 0);
    KDXDOC_Close(&doc, 1);
    return result;
}

std::string Prepare() {
    Setup& s = State();
    if (std::string problem = benchmachine::Boot(&s.tempDir, &s.docName); !problem.empty()) {
        return problem;
    }
    KDXPRT_SetBatchMode(NeverCancel);
    s.psPage = s.tempDir + "/PAGE.PS";  // DOS makes new names in upper case
    if (PrintPage(KDXPRT_POSTSCRIPT, s.psPage) != 0) {
        return "the page does not print";
    }
    return "";
}

void SkipUnlessReady(benchmark::State& state) {
    if (!State().error.empty()) {
        state.SkipWithError(State().error.c_str());
    }
}

void PrintTo(benchmark::State& state, std::uint16_t wMode) {
    SkipUnlessReady(state);
    const std::string out = State().tempDir + "/BENCH.OUT";
    for (auto _ : state) {
        const std::int16_t result = PrintPage(wMode, out);
        if (result != 0) {
            state.SkipWithError(("the job failed: " + std::to_string(result)).c_str());
            return;
        }
    }
    std::error_code ec;
    state.counters["bytes"] = static_cast<double>(fs::file_size(out, ec));
}

void BM_PrintPclLaser3(benchmark::State& state) {
    PrintTo(state, KDXPRT_LASER3);
}
BENCHMARK(BM_PrintPclLaser3)->Unit(benchmark::kMillisecond);

void BM_PrintPostScript(benchmark::State& state) {
    PrintTo(state, KDXPRT_POSTSCRIPT);
}
BENCHMARK(BM_PrintPostScript)->Unit(benchmark::kMillisecond);

void Ghostscript(benchmark::State& state, const std::string& device) {
    SkipUnlessReady(state);
    if (!fs::exists("/usr/bin/gs")) {
        state.SkipWithError("Ghostscript (gs) is not installed");
        return;
    }
    const std::string out = State().tempDir + "/gs." + device;
    for (auto _ : state) {
        const testsupport::RunResult r = testsupport::RunProgram(
            "/usr/bin/gs",
            {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=" + device, "-r300", "-sOutputFile=" + out,
             State().psPage},
            // The machine gave this process DOS names for its temporary directories; gs wants host ones.
            {{"TEMP", State().tempDir}, {"TMP", State().tempDir}, {"TMPDIR", State().tempDir}});
        if (r.status != 0) {
            state.SkipWithError(("gs failed: " + r.err).c_str());
            return;
        }
    }
    std::error_code ec;
    state.counters["bytes"] = static_cast<double>(fs::file_size(out, ec));
}

void BM_GhostscriptLjet4(benchmark::State& state) {
    Ghostscript(state, "ljet4");
}
BENCHMARK(BM_GhostscriptLjet4)->Unit(benchmark::kMillisecond);

void BM_GhostscriptPs2write(benchmark::State& state) {
    Ghostscript(state, "ps2write");
}
BENCHMARK(BM_GhostscriptPs2write)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    State().error = Prepare();
    if (!State().error.empty()) {
        std::cerr << "print_bench: " << State().error << "\n";
    }
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    const double pcl = collector.Time("BM_PrintPclLaser3");
    const double ps = collector.Time("BM_PrintPostScript");
    const double ljet4 = collector.Time("BM_GhostscriptLjet4");
    const double ps2write = collector.Time("BM_GhostscriptPs2write");
    if (pcl > 0 && ljet4 > 0) {
        std::printf(
            "\n200-dpi letter page to PCL: print job %.2f ms, Ghostscript ljet4 %.2f ms, ratio %.2f\n", pcl,
            ljet4, pcl / ljet4);
    }
    if (ps > 0 && ps2write > 0) {
        std::printf(
            "200-dpi letter page to PostScript: print job %.2f ms, Ghostscript ps2write %.2f ms, ratio "
            "%.2f\n",
            ps, ps2write, ps / ps2write);
    }
    benchmark::Shutdown();
    KDXPRT_SetBatchMode(nullptr);
    KDXMEM_CloseSwapFile();
    std::error_code ec;
    if (!State().tempDir.empty()) {
        fs::remove_all(State().tempDir, ec);
    }
    return 0;
}
