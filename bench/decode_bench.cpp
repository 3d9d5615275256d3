// The row decoder against libtiff on the same pages, decoded through KDXDD_DecodeRows from a KDX
// document on the stand-in machine (strip by strip, as the engine does), and through libtiff's
// TIFFReadEncodedStrip from the same image as a Group 4 TIFF.
//   decode_bench [OPTIONS]             every page of the corpus (bench/make_corpus.sh) and the
//                                      generated pages of the decoder tests
//   decode_bench DOC.pgl [PAGE] [OPTIONS]   page PAGE (from 1, default 1) of any document
// After the run, the time of libtiff divided by ours is printed for each page (above 1: ours is
// faster); for a document given, the last line is "ratio R".
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/g4tiff.h"
#include "bench/ratio.h"
#include "src/engine/kdxdd.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "tests/engine/g4_reference.h"
#include "tests/engine/engine_machine.h"
#include "tests/engine/kdx_fixture.h"

namespace {

// Times KDXDD_DecodeRows against libtiff on the same images. Generated pages pass through GetPage
// to BM_Libtiff and BM_DecodeRows; pages of stored documents pass through DocumentPages and
// RegisterDocPage to BM_DocLibtiff and BM_DocDecodeRows, and there our own decoding, kept by
// GetReference, supplies the TIFF. main registers the benchmarks under names that PrintRatios and
// DocRatio build again to find the times in the Collector, so both sides must spell them alike.
// The machine, its swap file and the caches of pages are function-local statics, made at first use
// and shared by the benchmarks.
struct PageSource {
    const char* name;
    const char* kind;
    int dpi;
};

// The name is the key of GetPage's cache and a part of the benchmark and file names, so two
// entries must not share one.
const PageSource kPages[] = {
    {"text200", "text", 200},
    {"table200", "table", 200},
    {"picture200", "picture", 200},
    {"text300", "text", 300},
};

// One image in three encodings: the TIFF for libtiff and two record streams for our decoder, so a
// ratio compares work on the same pixels.
struct Page {
    g4ref::Bitmap image;
    std::vector<std::uint8_t> tiff;
    std::vector<std::uint8_t> blankRunsStream;  // white rows as blank records, the others coded
    std::vector<std::uint8_t> codedStream;      // every row a coded record
};

// Renders a page once and keeps it. The reference stays good while other pages are added, because
// a std::map does not move its elements. The benchmarks call this before their timed loops.
const Page& GetPage(const PageSource& source) {
    static std::map<std::string, Page> pages;
    auto it = pages.find(source.name);
    if (it == pages.end()) {
        Page page;
        page.image = g4ref::RenderPage(g4ref::PagePostScript(source.kind), source.dpi, 8.5, 11,
                                       g4ref::TestOut("bench"), source.name);
        // A fixed seed gives the same speckle in every run, which keeps figures comparable between
        // runs.
        std::mt19937 random(static_cast<unsigned>(source.dpi));
        // The speckle must come before the encodings below, since each of them is made from the
        // image as it stands then.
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
    // Borrowed: the vector has to outlive the TIFF handle that reads through it.
    const std::vector<std::uint8_t>* data;
    std::size_t pos = 0;
};
// Clips a request to what is left: with 100 bytes and pos at 90, a request for 20 copies 10 and
// returns 10. At the end it returns 0.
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
// The offset counts from the start, from pos or from the end of the data, by whence. The result
// becomes pos, where the next MemRead starts.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    f->pos = (whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->data->size()) + off;
    return f->pos;
}
// Nothing to free: the MemoryFile is a local of the benchmark and the bytes belong to a cached
// page.
int MemClose(thandle_t) {
    return 0;
}
toff_t MemSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->data->size();
}
// 0 tells libtiff that the data cannot be mapped, so it fetches the bytes through MemRead.
int MemMap(thandle_t, tdata_t*, toff_t*) {
    return 0;
}
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// The handle is opened once, outside the timing, and each pass decodes strip 0 again. The buffer
// has the size of the whole bitmap, so one strip is expected to hold the page.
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
        // Keeps the compiler from dropping a decode whose output is not otherwise read in the
        // loop.
        benchmark::DoNotOptimize(out.data());
    }
    TIFFClose(tif);
    // An item is a row, so the reported rate is rows a second.
    state.SetItemsProcessed(state.iterations() * page.image.height);
}

// Built at the first call and kept until the program ends; the generated and the stored documents
// are written into the same one.
kdxtest::EngineMachine& Machine() {
    static kdxtest::EngineMachine machine(4u << 20, 0);
    return machine;
}

// Tries to open the swap file once and remembers the answer, a failure included. Calling Machine()
// here makes sure that the machine exists first.
bool SwapOpen() {
    static bool swapOpen = KDXMEM_OpenSwapFile(Machine().DosDir().c_str()) == 1;
    return swapOpen;
}

// Wraps the chosen stream in a document of one page, then times only the clearing and decoding of
// its rows. Loading is repeated for each pass with the clock stopped.
void BM_DecodeRows(benchmark::State& state, PageSource source, bool blankRuns) {
    const Page& page = GetPage(source);
    kdxtest::EngineMachine& machine = Machine();
    const bool swapOpen = SwapOpen();
    kdxtest::DocSpec spec;
    kdxtest::PageSpec pageSpec;
    // The document holds sizes in 16 bits; a letter page at 300 dpi, 2550 by 3300, fits.
    pageSpec.image = kdxtest::Image(static_cast<std::uint16_t>(page.image.width),
                                    static_cast<std::uint16_t>(page.image.height));
    pageSpec.stream = blankRuns ? page.blankRunsStream : page.codedStream;
    spec.pages.push_back(pageSpec);
    // The prefix keeps the two variants of a page in separate files.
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
        // Decoding moves wDDRowsSoFar up to wPixHigh, so a second pass over the same descriptor
        // would find no rows left. The page is therefore loaded afresh.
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
        // The decoder's own row count drives the loop and places the output: with 64 rows done and
        // 320 bytes a row, the next strip starts at byte 20480. The loop ends only because
        // KDXDD_DecodeRows advances that count.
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
        // Steps by the engine's row width but compares only the image's Stride() bytes, since the
        // two widths may differ. This checks the output of the last pass, outside the timing.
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


// ---- A page of a KDX document ---------------------------------------------------------------------

// One page of a document on the host, copied into the stand-in machine's C:\ under dosName.
struct DocPage {
    // The key of GetReference's cache and the end of both benchmark names, so it has to be unique
    // among the pages of a run.
    std::string label;  // "scan200-3"
    std::string path;
    std::string dosName;
    std::uint16_t index = 0;  // from 0
};

// The page's document open and the page loaded and prepared for decoding from its first row.
struct OpenPage {
    tagKdxDocument doc{};
    tagKdxPageDescriptor desc{};
    // Decides whether the destructor has anything to release; it stays false when the swap file or
    // the document fails to open.
    bool open = false;
    bool loaded = false;

    // Reload starts by releasing the descriptor, so it must be initialised before the first load.
    OpenPage() { KDXPAGE_Init(&desc); }
    // The page goes before the document, because releasing it still needs the open document.
    ~OpenPage() {
        if (open) {
            KDXPAGE_Release(&doc, &desc, 0);
            KDXDOC_Close(&doc, 0);
        }
    }
    // A copy would release the same page and close the same document a second time.
    OpenPage(const OpenPage&) = delete;
    OpenPage& operator=(const OpenPage&) = delete;

    bool Open(const std::string& dosName) {
        open = SwapOpen() && KDXDOC_Open(&doc, dosName.c_str(), 1) == 1;
        return open;
    }
    // Loads (again) page index so that decoding starts at its first row.
    bool Reload(std::uint16_t index) {
        // The order matters: give up the previous page, reset the descriptor, then load and
        // prepare. Prepare is not tried when Load fails.
        KDXPAGE_Release(&doc, &desc, 0);
        KDXPAGE_Init(&desc);
        loaded = KDXPAGE_Load(&doc, index, 1, &desc) == 1 && KDXPAGE_Prepare(&doc, &desc) == 1;
        return loaded;
    }
    // Meaningful only after Reload has filled desc. The product is taken in size_t: 3300 rows of
    // 320 bytes give 1056008 with the 8 extra bytes.
    std::size_t Bytes() const { return std::size_t{desc.wPixHigh} * desc.wByteWidePg + 8; }
    // Decodes every row into out (Bytes() long), which starts white as the engine's strips do.
    bool DecodeAll(std::uint8_t* out) {
        // Needs a fresh Reload each time. Called twice in a row, it would clear out and then
        // decode nothing, as wDDRowsSoFar already equals wPixHigh.
        std::memset(out, 0, Bytes());
        while (desc.wDDRowsSoFar < desc.wPixHigh) {
            if (KDXDD_DecodeRows(&desc, out + std::size_t{desc.wDDRowsSoFar} * desc.wByteWidePg,
                                 desc.wByteWidePg, desc.wRowPerStrip) != 1) {
                return false;
            }
        }
        return true;
    }
};

// A file that cannot be opened gives an empty vector, which the callers take as failure.
std::vector<std::uint8_t> ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies a document into the machine (once a path) and returns its DOS name, "" when it cannot be read.
std::string CopyIntoMachine(const std::string& path) {
    static std::map<std::string, std::string> names;
    auto it = names.find(path);
    if (it == names.end()) {
        const std::vector<std::uint8_t> bytes = ReadHostFile(path);
        // The number is the count of paths seen so far: D0.PGL, then D1.PGL. An unreadable path is
        // remembered too, and uses up its number.
        const std::string dosName =
            bytes.empty() ? "" : Machine().WriteFile("D" + std::to_string(names.size()) + ".PGL", bytes);
        it = names.emplace(path, dosName).first;
    }
    return it->second;
}

// The pages of a document, or none (with a message) when it does not open.
std::vector<DocPage> DocumentPages(const std::string& path, const std::string& stem) {
    const std::string dosName = CopyIntoMachine(path);
    // Open only while the pages are counted; its destructor closes the document on return, and
    // each benchmark opens it again for itself.
    OpenPage page;
    tagKdxDocInfo info{};
    if (dosName.empty() || !page.Open(dosName) || KDXDOC_GetInfo(&page.doc, &info) != 1) {
        std::fprintf(stderr, "decode_bench: %s does not open as a document\n", path.c_str());
        return {};
    }
    std::vector<DocPage> pages;
    for (std::uint16_t i = 0; i < info.wPageCount; ++i) {
        // Labels count from 1 and indexes from 0: for stem "photo", i = 2 gives "photo-3" with
        // index 2.
        pages.push_back({stem + "-" + std::to_string(i + 1), path, dosName, i});
    }
    return pages;
}

// The page decoded by us, as a Group 4 TIFF of its true width made by libtiff; the libtiff benchmark
// checks that libtiff decodes the TIFF to the same rows.
struct DocReference {
    std::vector<std::uint8_t> tiff;
    std::vector<std::uint8_t> rows;  // ours, wByteWidePg a row
    int width = 0;
    int height = 0;
    // Bytes from one row to the next in rows, which may be more than the width needs.
    int stride = 0;
};

// Decodes a page once and keeps the result, failures included, so whichever benchmark of the page
// comes first does the work, before its timed loop. Returns nullptr when the page did not open,
// decode or convert.
const DocReference* GetReference(const DocPage& source) {
    static std::map<std::string, DocReference> references;
    auto it = references.find(source.label);
    if (it == references.end()) {
        DocReference ref;
        OpenPage page;
        if (page.Open(source.dosName) && page.Reload(source.index)) {
            ref.rows.resize(page.Bytes());
            ref.width = page.desc.wPixWide;
            ref.height = page.desc.wPixHigh;
            ref.stride = page.desc.wByteWidePg;
            const std::string file = g4ref::TestOut("bench") + "/" + source.label + ".tif";
            if (!page.DecodeAll(ref.rows.data()) ||
                !benchtiff::WriteG4Tiff(file, ref.width, ref.height, ref.stride, ref.rows).empty()) {
                // Empty rows mark the failure. The final test looks at them too, so a TIFF left in
                // the folder by an earlier run is not taken for this page.
                ref.rows.clear();
            }
            ref.tiff = ReadHostFile(file);
        }
        it = references.emplace(source.label, std::move(ref)).first;
    }
    return it->second.rows.empty() || it->second.tiff.empty() ? nullptr : &it->second;
}

void BM_DocLibtiff(benchmark::State& state, DocPage source) {
    const DocReference* ref = GetReference(source);
    if (ref == nullptr) {
        state.SkipWithError("the page does not decode");
        return;
    }
    MemoryFile file{&ref->tiff, 0};
    TIFF* tif =
        TIFFClientOpen("page", "r", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
    // libtiff packs rows to whole bytes: 1700 pixels take (1700 + 7) / 8 = 213.
    const std::size_t rowBytes = (static_cast<std::size_t>(ref->width) + 7) / 8;
    std::vector<std::uint8_t> out(rowBytes * static_cast<std::size_t>(ref->height));
    for (auto _ : state) {
        if (TIFFReadEncodedStrip(tif, 0, out.data(), static_cast<tmsize_t>(out.size())) < 0) {
            state.SkipWithError("libtiff failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    TIFFClose(tif);
    // Each side steps by its own row length, and only the rowBytes that hold pixels are compared;
    // padding in our wider rows is left out.
    for (int y = 0; y < ref->height; ++y) {
        if (std::memcmp(out.data() + rowBytes * static_cast<std::size_t>(y),
                        ref->rows.data() + static_cast<std::size_t>(ref->stride) * static_cast<std::size_t>(y),
                        rowBytes) != 0) {
            state.SkipWithError("libtiff decodes the page differently");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * ref->height);
}

void BM_DocDecodeRows(benchmark::State& state, DocPage source) {
    const DocReference* ref = GetReference(source);
    OpenPage page;
    if (ref == nullptr || !page.Open(source.dosName)) {
        state.SkipWithError("the page does not decode");
        return;
    }
    // rows was sized by Bytes(), so this is the length that DecodeAll clears and fills.
    std::vector<std::uint8_t> out(ref->rows.size());
    for (auto _ : state) {
        state.PauseTiming();
        if (!page.Reload(source.index)) {
            state.SkipWithError("page does not load");
            break;
        }
        state.ResumeTiming();
        if (!page.DecodeAll(out.data())) {
            state.SkipWithError("decoding failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Compares whole buffers, padding and the extra bytes included. That works because DecodeAll
    // clears Bytes() bytes before decoding.
    if (out != ref->rows) {
        state.SkipWithError("the page decodes differently from one run to the next");
    }
    state.SetItemsProcessed(state.iterations() * ref->height);
}

// The DocPage is passed on by value, so the benchmarks do not depend on the caller's object.
void RegisterDocPage(const DocPage& page) {
    benchmark::RegisterBenchmark(("Libtiff/" + page.label).c_str(), BM_DocLibtiff, page)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DecodeRows/" + page.label).c_str(), BM_DocDecodeRows, page)
        ->Unit(benchmark::kMillisecond);
}

// libtiff's time over ours for a page, 0 when either did not run.
double DocRatio(const Collector& reporter, const DocPage& page) {
    const double libtiff = reporter.Time("Libtiff/" + page.label);
    const double ours = reporter.Time("DecodeRows/" + page.label);
    // 12 ms for libtiff and 4 ms for ours give 3. Requiring both times above 0 also avoids
    // dividing by zero.
    return libtiff > 0 && ours > 0 ? libtiff / ours : 0;
}

// A pair with a time missing, because it failed or a filter left it out, gets no line.
void PrintRatios(const Collector& reporter, const std::vector<DocPage>& corpus) {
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
    for (const DocPage& page : corpus) {
        const double ratio = DocRatio(reporter, page);
        if (ratio > 0) {
            std::printf("  %-12s %-10s %6.2f\n", page.label.c_str(), "stored", ratio);
        }
    }
}

// Stems of files in the corpus folder. One that does not open costs a message and its pages, and
// the rest still run.
const char* const kCorpus[] = {"scan200", "scan300", "scan600", "scanfax", "photo"};

// The first arguments that are not benchmark options: DOC.pgl and PAGE.
std::vector<std::string> Operands(int argc, char** argv) {
    std::vector<std::string> operands;
    // Stops at the first argument starting with "--": "a.pgl 3 --x" gives two operands, "--x
    // a.pgl" gives none.
    for (int i = 1; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) {
        operands.emplace_back(argv[i]);
    }
    return operands;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> operands = Operands(argc, argv);
    if (operands.size() > 2) {
        std::fprintf(stderr, "Usage: decode_bench [DOC.pgl [PAGE]] [benchmark options]\n");
        return 2;
    }
    if (!operands.empty()) {
        const std::vector<DocPage> pages = DocumentPages(operands[0], "page");
        // Text that is not a number becomes 0 and is turned down by the range test below.
        const long number = operands.size() == 2 ? std::strtol(operands[1].c_str(), nullptr, 10) : 1;
        if (pages.empty() || number < 1 || number > static_cast<long>(pages.size())) {
            std::fprintf(stderr, "decode_bench: %s has no page %s\n", operands[0].c_str(),
                         operands.size() == 2 ? operands[1].c_str() : "1");
            return 2;
        }
        const DocPage page = pages[static_cast<std::size_t>(number - 1)];
        RegisterDocPage(page);
        // The benchmark options without the operands.
        std::vector<char*> options{argv[0]};
        // Skips the program name and the operands: with two operands the copy starts at argv[3].
        options.insert(options.end(), argv + 1 + operands.size(), argv + argc);
        std::vector<char*> args = benchratio::WithRepetitions(static_cast<int>(options.size()), options.data());
        int count = static_cast<int>(args.size()) - 1;
        benchmark::Initialize(&count, args.data());
        Collector reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        const double ratio = DocRatio(reporter, page);
        // 0 stands for a failure of either benchmark, so the exit status tells a script that there
        // is no ratio.
        if (ratio <= 0) {
            std::fprintf(stderr, "decode_bench: the page did not decode\n");
            return 1;
        }
        std::printf("ratio %.2f\n", ratio);
        return 0;
    }
    std::vector<DocPage> corpus;
    for (const char* name : kCorpus) {
        for (const DocPage& page : DocumentPages(std::string(PAGELOT_BENCH_CORPUS) + "/" + name + ".pgl", name)) {
            corpus.push_back(page);
        }
    }
    for (const DocPage& page : corpus) {
        RegisterDocPage(page);
    }
    for (const PageSource& source : kPages) {
        benchmark::RegisterBenchmark((std::string("Libtiff/") + source.name).c_str(), BM_Libtiff, source)
            ->Unit(benchmark::kMillisecond);
        // The endings "/coded" and "/blankruns" must match the variants that PrintRatios looks up.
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
    PrintRatios(reporter, corpus);
    benchmark::Shutdown();
    return 0;
}
