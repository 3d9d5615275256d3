// libFuzzer target: the rows TIFF export takes from a page's stored codes (tools/pagelot/stored_rows.h)
// side by side with the reader's strips of the same page. The input is a row stream as fuzz_document
// takes one: bytes 0-1 the page width, 2-3 its height (16-bit little-endian, kept small), byte 4 bit 0
// doubled rows (200 x 100 dpi); the rest is the page's compressed image, in a document built around it.
// Every row handed must be the reader's row; a page the reader refuses must not be handed whole (export
// would then write it where the reader reports it damaged). Any difference aborts.
//
// When the corpus folder named on the command line is empty, the target first writes seeds into it:
// the pages of tests/tools/record_streams.h (fillers, every row coded, runs of no pixels, a first row
// against the unrounded width, a long row, every pixel a change, a bad record, doubled rows).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "tests/engine/engine_machine.h"
#include "tests/engine/kdx_fixture.h"
#include "tests/fuzz/fuzz_machine.h"
#include "tests/tools/record_streams.h"
#include "tests/tools/stored_rows_compare.h"

namespace {

namespace fs = std::filesystem;

kdxtest::EngineMachine& Machine() {
    static kdxtest::EngineMachine machine(0, 0);
    static const bool swap = [] {
        if (const char* folder = std::getenv("PAGELOT_MACHINE")) {
            fuzzsupport::RemoveAtExit(folder);
        }
        return KDXMEM_OpenSwapFile(machine.DosDir().c_str()) == 1;
    }();
    (void)swap;
    return machine;
}

void WriteSeeds(const fs::path& dir) {
    int n = 0;
    for (const tools_test::StoredPage& page : tools_test::StoredPages()) {
        const kdxwrite::CodedImage& coded = *page.page.coded;
        std::vector<std::uint8_t> stream{static_cast<std::uint8_t>(coded.width),
                                         static_cast<std::uint8_t>(coded.width >> 8),
                                         static_cast<std::uint8_t>(coded.height),
                                         static_cast<std::uint8_t>(coded.height >> 8),
                                         static_cast<std::uint8_t>(page.page.dpiY * 2 == page.page.dpiX ? 1 : 0)};
        stream.insert(stream.end(), coded.records.begin(), coded.records.end());
        std::ofstream out(dir / ("seed" + std::to_string(++n)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(stream.data()), static_cast<std::streamsize>(stream.size()));
    }
}

[[noreturn]] void Differs(const std::string& what) {
    std::fprintf(stderr, "the rows taken from the stored codes are not the reader's: %s\n", what.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Machine();
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        std::error_code ec;
        if (arg[0] != '-' && fs::is_directory(arg, ec) && fs::is_empty(arg, ec)) {
            WriteSeeds(arg);
            break;
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    kdxtest::PageSpec page;
    // Small enough that a page decodes twice in a moment.
    const auto width = static_cast<std::uint16_t>((data[0] | data[1] << 8) % 20000);
    const auto height = static_cast<std::uint16_t>((data[2] | data[3] << 8) % 1024);
    page.image = kdxtest::Image(width, height);
    page.dpiY = (data[4] & 1) != 0 ? 100 : 200;
    page.stream = std::vector<std::uint8_t>(data + 5, data + size);
    kdxtest::DocSpec spec;
    spec.pages.push_back(page);
    kdxtest::EngineMachine& machine = Machine();
    const std::string name = machine.WriteFile("ROWS.PGL", kdxtest::Build(spec).bytes);
    tagKdxDocument doc{};
    if (KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE) == 1) {
        int stored = 0;
        const tools_test::ChangeRows taken = tools_test::TakenRows(&doc, 0, &stored);
        bool failed = false;
        int strip = 0;
        const tools_test::ChangeRows reader = tools_test::StripRows(&doc, 0, &failed, &strip);
        const std::size_t compared = std::min(taken.size(), reader.size());
        if (const std::string where = tools_test::FirstDifference(taken, reader, compared); !where.empty()) {
            Differs(where);
        }
        // Rows handed past those the reader gave lie in the strip it refused, before the bad record.
        if (taken.size() > reader.size() + (failed ? static_cast<std::size_t>(strip) : 0)) {
            Differs(std::to_string(taken.size()) + " rows taken, the reader gave " + std::to_string(reader.size()));
        }
        if (failed && stored > 0 && taken.size() == static_cast<std::size_t>(stored)) {
            Differs("the page was taken whole, and the reader refuses it");
        }
        KDXDOC_Close(&doc, 0);
    }
    machine.TakeReports();
    return 0;
}
