// Printing a page: a 200-dpi letter page to each PCL printer (HP LaserJet II, III, IV, DeskJet) and to
// PostScript, next to Ghostscript turning the same page (the job's PostScript) into PCL (ljet4, 300
// dpi) and into PostScript (ps2write). Two comparisons, each like with like:
//   - the work alone: the viewer's print job in this process, against Ghostscript's time for a page
//     without its start-up (a run of five copies of the page less a run of one, over four); the job's
//     own work a page is taken the same way (five collated copies, each loading, decoding and
//     printing the page again, less one copy, over four), which leaves out what a job does once:
//     opening the document and the print file, and giving the complete file its name;
//   - the whole process: `pagelot print --pages 1` against one run of gs on the page.
// The run ends with the ratios (below 1: ours is faster).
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
#include "bench/process.h"
#include "bench/ratio.h"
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
    std::string docPath;  // on the host, for pagelot print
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

// Prints page 1 of the document, in collated copies, to a file of the temporary directory: the job's
// result.
std::int16_t PrintPage(std::uint16_t wMode, const std::string& hostOut, std::uint16_t wCopies = 1) {
    tagKdxDocument doc{};
    tagKdxPageDescriptor page{};
    KDXPAGE_Init(&page);
    std::int16_t result = -1;
    if (KDXDOC_Open(&doc, State().docName.c_str(), KDXDOC_READ_DENYWRITE) == 1 &&
        KDXPAGE_Load(&doc, 0, 0xFFFF, &page) == 1) {
        result = KDXPRT_PrintPages(&doc, &page, wMode, 0, 1, static_cast<std::uint16_t>(0x8000 | wCopies),
                                   State().docName.c_str(), dos::DosNameOf(hostOut).c_str());
    }
    KDXPAGE_Release(&doc, &page, 0);
    KDXDOC_Close(&doc, 1);
    return result;
}

std::string Prepare() {
    Setup& s = State();
    if (std::string problem = benchmachine::Boot(&s.tempDir, &s.docName, &s.docPath); !problem.empty()) {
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

void PrintTo(benchmark::State& state, std::uint16_t wMode, std::uint16_t wCopies) {
    SkipUnlessReady(state);
    const std::string out = State().tempDir + "/BENCH.OUT";
    for (auto _ : state) {
        const std::int16_t result = PrintPage(wMode, out, wCopies);
        if (result != 0) {
            state.SkipWithError(("the job failed: " + std::to_string(result)).c_str());
            return;
        }
    }
    std::error_code ec;
    state.counters["bytes"] = static_cast<double>(fs::file_size(out, ec));
}

struct Printer {
    const char* name;  // as pagelot print names it
    std::uint16_t wMode;
    const char* gsDevice;  // Ghostscript's device for the same kind of stream
};

const Printer kPrinters[] = {
    {"laser2", KDXPRT_LASER2, "ljet4"},
    {"laser3", KDXPRT_LASER3, "ljet4"},
    {"laser4", KDXPRT_LASER4, "ljet4"},
    {"deskjet", KDXPRT_DESKJET, "ljet4"},
    {"postscript", KDXPRT_POSTSCRIPT, "ps2write"},
};

const char* const kGsDevices[] = {"ljet4", "ps2write"};

// gs turning `copies` copies of the page into device, one process.
void Ghostscript(benchmark::State& state, const std::string& device, int copies) {
    SkipUnlessReady(state);
    if (!fs::exists("/usr/bin/gs")) {
        state.SkipWithError("Ghostscript (gs) is not installed");
        return;
    }
    const std::string out = State().tempDir + "/gs." + device;
    std::vector<std::string> args{"-q",    "-dNOPAUSE",          "-dBATCH", "-dSAFER", "-sDEVICE=" + device,
                                  "-r300", "-sOutputFile=" + out};
    args.insert(args.end(), static_cast<std::size_t>(copies), State().psPage);
    for (auto _ : state) {
        const testsupport::RunResult r = testsupport::RunProgram(
            "/usr/bin/gs", args,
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

// pagelot print of the page as a whole process, on the machine of this run (PAGELOT_MACHINE).
void PagelotPrint(benchmark::State& state, const std::string& printer) {
    SkipUnlessReady(state);
    const fs::path pagelot = benchproc::BuildDir() / "tools/pagelot/pagelot";
    const std::string out = State().tempDir + "/pagelot." + printer;
    for (auto _ : state) {
        const benchproc::Outcome o = benchproc::Run(
            {pagelot.string(), "print", State().docPath, "--printer", printer, "--pages", "1", "--out", out});
        if (o.status != 0) {
            state.SkipWithError("pagelot print failed");
            return;
        }
    }
}

// The processes are timed by the clock on the wall, which also decides how many runs make a
// figure: this process itself spends almost no processor time waiting for them.
void Register() {
    for (const Printer& printer : kPrinters) {
        benchmark::RegisterBenchmark((std::string("Job/") + printer.name).c_str(), PrintTo, printer.wMode, 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Job5/") + printer.name).c_str(), PrintTo, printer.wMode, 5)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("Process/") + printer.name).c_str(), PagelotPrint,
                                     std::string(printer.name))
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const char* device : kGsDevices) {
        benchmark::RegisterBenchmark((std::string("Ghostscript1/") + device).c_str(), Ghostscript,
                                     std::string(device), 1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark((std::string("Ghostscript5/") + device).c_str(), Ghostscript,
                                     std::string(device), 5)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

void PrintRatios(const Collector& collector) {
    std::printf("\n200-dpi letter page, ours / Ghostscript's (below 1: ours is faster)\n");
    std::printf("  %-11s %-9s %8s %8s %8s %6s %6s %11s %8s %6s\n", "printer", "gs", "job ms", "work ms",
                "gs work", "ratio", "job", "process ms", "gs ms", "ratio");
    for (const Printer& printer : kPrinters) {
        const double job = collector.Time(std::string("Job/") + printer.name);
        const double job5 = collector.Time(std::string("Job5/") + printer.name);
        const double process = collector.Time(std::string("Process/") + printer.name);
        const double gs1 = collector.Time(std::string("Ghostscript1/") + printer.gsDevice);
        const double gs5 = collector.Time(std::string("Ghostscript5/") + printer.gsDevice);
        const double gsWork = (gs5 - gs1) / 4;
        const double work = (job5 - job) / 4;
        if (job > 0 && job5 > 0 && process > 0 && gs1 > 0 && gsWork > 0) {
            std::printf("  %-11s %-9s %8.2f %8.2f %8.2f %6.2f %6.2f %11.2f %8.2f %6.2f\n", printer.name,
                        printer.gsDevice, job, work, gsWork, work / gsWork, job / gsWork, process, gs1,
                        process / gs1);
        }
    }
    std::printf(
        "  (work: a page of the job, start and end left out, as for gs; ratio: work / gs work;\n"
        "   job: a whole one-page job in this process / gs work)\n");
}

}  // namespace

int main(int argc, char** argv) {
    State().error = Prepare();
    if (!State().error.empty()) {
        std::cerr << "print_bench: " << State().error << "\n";
    }
    Register();
    std::vector<char*> args = benchratio::WithRepetitions(argc, argv);
    int count = static_cast<int>(args.size()) - 1;
    benchmark::Initialize(&count, args.data());
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    PrintRatios(collector);
    benchmark::Shutdown();
    KDXPRT_SetBatchMode(nullptr);
    KDXMEM_CloseSwapFile();
    std::error_code ec;
    if (!State().tempDir.empty()) {
        fs::remove_all(State().tempDir, ec);
    }
    return 0;
}
