// `pagelot render` as a whole process against `mutool draw` (MuPDF's command-line tools):
//   - the first page of samples/letter.pgl at factor 3 into a PNG, on the machine of PAGELOT_MACHINE
//     and on a machine of the run's own, next to mutool drawing a Group 4 TIFF of the same page
//     (written here by libtiff from the page's source picture) at a third of its resolution into a
//     gray PNG;
//   - samples/fine600.pgl, a 600-dpi letter page, at factor 1 into a PNG: time and peak memory;
//   - `pagelot info` of the one-page samples/picture.pgl next to `tiffinfo` of a Group 4 TIFF of the
//     page, and `pagelot --help`: the start-up of a command;
//   - 600-dpi pages (samples/fine600.pgl and the corpus's scan600.pgl) at factor 1 into a PBM and a
//     PNG, straight from the rows and through the screen (--through-screen), next to MuPDF (`mutool
//     draw`), libtiff (`tiffcp -c none`, the page's bits into an uncompressed TIFF) and netpbm
//     (`tifftopnm`, `tifftopnm | pnmtopng`) converting a Group 4 TIFF of the page:
//     into a folder on a RAM disk (/dev/shm), where no program waits for the disk, and ours again into
//     the temporary folder, where the file is put in place only once it is on the disk (output.h).
// Each program runs 15 times, the two in turn; the shortest run of each counts (the machine may be
// shared). The run ends with the figures against the goals.
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/g4tiff.h"
#include "bench/process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 15;

// A raw PBM as a Group 4 TIFF of the given resolution; "" or what went wrong.
std::string PbmToG4(const fs::path& pbm, const fs::path& tiff, int dpi) {
    std::ifstream in(pbm, std::ios::binary);
    std::string magic;
    int w = 0, h = 0;
    in >> magic >> w >> h;
    in.get();
    if (magic != "P4" || w <= 0 || h <= 0) {
        return pbm.string() + " is not a raw PBM";
    }
    const int stride = (w + 7) / 8;
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * h);
    if (!in.read(reinterpret_cast<char*>(bits.data()), static_cast<std::streamsize>(bits.size()))) {
        return "cannot convert " + pbm.string();
    }
    return benchtiff::WriteG4Tiff(tiff.string(), w, h, stride, bits, dpi);
}

struct Best {
    double seconds = 1e9;
    long peakKb = 0;
    bool failed = false;
    void Take(const benchproc::Outcome& o) {
        if (o.status != 0) {
            failed = true;
            return;
        }
        seconds = std::min(seconds, o.seconds);
        peakKb = std::max(peakKb, o.peakKb);
    }
};

// Runs `command` through the shell (for a pipeline of the peers).
benchproc::Outcome Shell(const std::string& command) {
    return benchproc::Run({"/bin/sh", "-c", command});
}

// 600-dpi pages at factor 1, ours against the screen's path and the peers.
void FullSizePages(const fs::path& build, const fs::path& temp, const std::vector<std::string>& env) {
    const fs::path pagelot = build / "tools/pagelot/pagelot";
    struct Page {
        std::string name;
        fs::path doc;
        int number;
        fs::path source;  // the picture packed, for the peers' TIFF
    };
    const fs::path corpus = build / "bench/corpus";
    const std::vector<Page> pages = {
        {"fine600-1 data sheet", build / "samples/fine600.pgl", 1, build / "tools/samples/pages/fine-1.pbm"},
        {"scan600-1 letter", corpus / "scan600.pgl", 1, corpus / "pages/letter-scan600.pbm"},
        {"scan600-2 table", corpus / "scan600.pgl", 2, corpus / "pages/table-scan600.pbm"},
        {"scan600-3 form", corpus / "scan600.pgl", 3, corpus / "pages/form-scan600.pbm"},
    };
    // A RAM disk when there is one, so that the file system's writes weigh alike for every program.
    fs::path ram = fs::exists("/dev/shm") ? fs::path("/dev/shm") / temp.filename() : temp / "ram";
    fs::create_directories(ram);
    std::printf("\n600-dpi pages at factor 1, shortest of %d runs (ms); ours into %s and into %s:\n", kRounds,
                ram.c_str(), temp.c_str());
    std::printf("%-22s %7s %7s %7s %7s | %7s %7s | %7s %7s %7s %7s %7s | %7s %7s %7s\n", "page", "PBM", "PNG",
                "scr PBM", "scr PNG", "dsk PBM", "dsk PNG", "mu PBM", "mu PNG", "tiffcp", "topnm", "|topng",
                "PBM/cp", "PBM/mu", "PNG/mu");
    for (const Page& p : pages) {
        const fs::path tiff = temp / "page.tif";
        if (!PbmToG4(p.source, tiff, 600).empty()) {
            std::printf("%-22s cannot be made into a TIFF (%s)\n", p.name.c_str(), p.source.c_str());
            continue;
        }
        const auto ours = [&](const fs::path& out, bool screen) {
            std::vector<std::string> argv = {pagelot.string(), "render", p.doc.string(), "--page",
                                             std::to_string(p.number), "--factor", "1", "--out", out.string()};
            if (screen) {
                argv.push_back("--through-screen");
            }
            return benchproc::Run(argv, env);
        };
        enum { kPbm, kPng, kScreenPbm, kScreenPng, kDiskPbm, kDiskPng, kMuPbm, kMuPng, kTiffcp, kNetPbm, kNetPng, kCount };
        std::vector<Best> best(kCount);
        for (int i = 0; i < kRounds; ++i) {
            best[kPbm].Take(ours(ram / "page.pbm", false));
            best[kMuPbm].Take(benchproc::Run(
                {"mutool", "draw", "-q", "-r", "600", "-o", (ram / "mu.pbm").string(), tiff.string(), "1"}));
            best[kTiffcp].Take(
                benchproc::Run({"tiffcp", "-c", "none", tiff.string(), (ram / "tiffcp.tif").string()}));
            best[kNetPbm].Take(Shell("tifftopnm -quiet '" + tiff.string() + "' > '" + (ram / "net.pbm").string() + "'"));
            best[kPng].Take(ours(ram / "page.png", false));
            best[kMuPng].Take(benchproc::Run({"mutool", "draw", "-q", "-r", "600", "-c", "gray", "-o",
                                              (ram / "mu.png").string(), tiff.string(), "1"}));
            best[kNetPng].Take(Shell("tifftopnm -quiet '" + tiff.string() + "' | pnmtopng -quiet > '" +
                                     (ram / "net.png").string() + "'"));
            best[kDiskPbm].Take(ours(temp / "page.pbm", false));
            best[kDiskPng].Take(ours(temp / "page.png", false));
            if (i < 5) {  // the screen's path is slow and steady: five runs tell it
                best[kScreenPbm].Take(ours(ram / "screen.pbm", true));
                best[kScreenPng].Take(ours(ram / "screen.png", true));
            }
        }
        const auto ms = [&](int k) { return best[k].failed ? -1.0 : best[k].seconds * 1e3; };
        std::printf(
            "%-22s %7.1f %7.1f %7.1f %7.1f | %7.1f %7.1f | %7.1f %7.1f %7.1f %7.1f %7.1f | %7.2f %7.2f %7.2f\n",
            p.name.c_str(), ms(kPbm), ms(kPng), ms(kScreenPbm), ms(kScreenPng), ms(kDiskPbm), ms(kDiskPng),
            ms(kMuPbm), ms(kMuPng), ms(kTiffcp), ms(kNetPbm), ms(kNetPng), ms(kPbm) / ms(kTiffcp),
            ms(kPbm) / ms(kMuPbm), ms(kPng) / ms(kMuPng));
    }
    std::printf("goal: under 15 ms to PBM and under 30 ms to PNG (-1: a run failed)\n");
    std::error_code ec;
    fs::remove_all(ram, ec);
}

}  // namespace

int main() {
    const fs::path build = benchproc::BuildDir();
    const fs::path pagelot = build / "tools/pagelot/pagelot";
    const fs::path samples = build / "samples";
    const fs::path pages = build / "tools/samples/pages";
    std::string pattern = (fs::temp_directory_path() / "pagelot-render-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::cerr << "render_bench: cannot make a temporary directory\n";
        return 1;
    }
    const fs::path temp = pattern;
    const std::vector<std::string> env = {"PAGELOT_MACHINE=" + (temp / "machine").string()};
    const fs::path tiff = temp / "letter-1.tif";
    const std::string problem = PbmToG4(pages / "letter-1.pbm", tiff, 200);
    if (problem.empty() && fs::exists(pagelot) && fs::exists(samples / "letter.pgl")) {
        Best ours, oursOwnMachine, mutool, fine;
        for (int i = 0; i < kRounds; ++i) {
            ours.Take(benchproc::Run({pagelot.string(), "render", (samples / "letter.pgl").string(),
                                      "--factor", "3", "--out", (temp / "letter.png").string()},
                                     env));
            oursOwnMachine.Take(benchproc::Run({pagelot.string(), "render", (samples / "letter.pgl").string(),
                                                "--factor", "3", "--out", (temp / "letter.png").string()}));
            mutool.Take(benchproc::Run({"mutool", "draw", "-q", "-r", "66.6667", "-c", "gray", "-o",
                                        (temp / "letter-mutool.png").string(), tiff.string(), "1"}));
            fine.Take(benchproc::Run({pagelot.string(), "render", (samples / "fine600.pgl").string(),
                                      "--factor", "1", "--out", (temp / "fine.png").string()},
                                     env));
        }
        std::printf("pagelot render letter.pgl --factor 3:        %7.1f ms%s\n", ours.seconds * 1e3,
                    ours.failed ? " (a run failed)" : "");
        if (mutool.failed) {
            std::printf("mutool draw -r 66.6667 of the same page:     failed (is mupdf-tools installed?)\n");
        } else {
            std::printf("mutool draw -r 66.6667 of the same page:     %7.1f ms\n", mutool.seconds * 1e3);
            std::printf("ratio pagelot / mutool:                      %7.2f (goal: at most 0.3)\n",
                        ours.seconds / mutool.seconds);
            std::printf("pagelot render, its own machine:             %7.1f ms, ratio %.2f%s\n",
                        oursOwnMachine.seconds * 1e3, oursOwnMachine.seconds / mutool.seconds,
                        oursOwnMachine.failed ? " (a run failed)" : "");
        }
        std::printf(
            "pagelot render fine600.pgl --factor 1:       %7.1f ms, peak %ld MB%s "
            "(goal: under 300 ms and 40 MB)\n",
            fine.seconds * 1e3, fine.peakKb / 1024, fine.failed ? " (a run failed)" : "");
        const fs::path pictureTiff = temp / "picture-1.tif";
        if (PbmToG4(pages / "picture-1.pbm", pictureTiff, 200).empty()) {
            Best info, infoOwnMachine, tiffinfo, help;
            for (int i = 0; i < kRounds; ++i) {
                info.Take(benchproc::Run({pagelot.string(), "info", (samples / "picture.pgl").string()}, env));
                // Without PAGELOT_MACHINE pagelot runs on a machine of its own, made in memory.
                infoOwnMachine.Take(benchproc::Run({pagelot.string(), "info", (samples / "picture.pgl").string()}));
                tiffinfo.Take(benchproc::Run({"tiffinfo", pictureTiff.string()}));
                help.Take(benchproc::Run({pagelot.string(), "--help"}));
            }
            std::printf("pagelot info picture.pgl (PAGELOT_MACHINE):  %7.2f ms\n", info.seconds * 1e3);
            std::printf("pagelot info picture.pgl (its own machine):  %7.2f ms\n", infoOwnMachine.seconds * 1e3);
            std::printf("tiffinfo of the page as a Group 4 TIFF:      %7.2f ms\n", tiffinfo.seconds * 1e3);
            std::printf("ratio info / tiffinfo:                       %7.2f, own machine %.2f (goal: at most 1.5)\n",
                        info.seconds / tiffinfo.seconds, infoOwnMachine.seconds / tiffinfo.seconds);
            std::printf("pagelot --help:                              %7.2f ms\n", help.seconds * 1e3);
        }
        FullSizePages(build, temp, env);
    } else {
        std::cerr << "render_bench: " << (problem.empty() ? "build pagelot and the samples first" : problem)
                  << "\n";
    }
    std::error_code ec;
    fs::remove_all(temp, ec);
    return 0;
}
