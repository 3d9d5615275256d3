// Rows taken from a page's stored codes (tools/pagelot/stored_rows.h) against the reader's own strips:
// on the samples, the benchmark corpus and pages written as other writers write them, every row handed
// is the row the reader decodes, the reading stops exactly where the reader must go on, and it reports
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "tests/engine/engine_machine.h"
#include "tests/tools/record_streams.h"
#include "tools/kdxwrite/kdxfile.h"
#include "tools/kdxwrite/t6encode.h"
#include "tools/pagelot/stored_rows.h"

namespace {

namespace fs = std::filesystem;
using kdxtest::EngineMachine;
using Rows = std::vector<std::vector<std::uint16_t>>;

struct LoadedPage {
    tagKdxDocument* doc;
    tagKdxPageDescriptor pd{};
    bool prepared = false;
    LoadedPage(tagKdxDocument* d, std::uint16_t index) : doc(d) {
        KDXPAGE_Init(&pd);
        prepared = KDXPAGE_Load(doc, index, 0xFFFF, &pd) == 1 && KDXPAGE_Prepare(doc, &pd) == 1;
    }
    ~LoadedPage() { KDXPAGE_Release(doc, &pd, 0); }
    // Each stored row once: every other row of a page of doubled rows.
    int StoredRows() const { return pd.c.wPixHigh_orig; }
};

Rows Handed(tagKdxDocument* doc, std::uint16_t index) {
    LoadedPage page(doc, index);
    EXPECT_TRUE(page.prepared);
    Rows rows;
    std::vector<std::uint8_t> records;
    EXPECT_TRUE(pagelot::exporter::ReadStoredRows(&page.pd, &records));
    const int handed = pagelot::exporter::HandStoredRows(&page.pd, records.data(), records.size(), page.StoredRows(),
                                                         page.pd.c.wPixWide_use,
                                                         [&](const std::vector<std::uint16_t>& changes) {
                                                             rows.push_back(changes);
                                                             return true;
                                                         });
    EXPECT_EQ(handed, static_cast<int>(rows.size()));
    return rows;
}

// The reader's rows, strip by strip as export takes them, up to the first strip that fails.
Rows FromStrips(tagKdxDocument* doc, std::uint16_t index) {
    LoadedPage page(doc, index);
    EXPECT_TRUE(page.prepared);
    const tagKdxPageDescriptor& pd = page.pd;
    const int width = pd.c.wPixWide_use;
    const int step = pd.wScanChange == 1 ? 2 : 1;
    Rows rows;
    std::vector<std::uint16_t> changes;
    for (int first = 0, slot = 0; first < pd.c.wPixHigh_use; first += pd.wRowPerStrip, ++slot) {
        tagStripTable* lpSlot = &pd.lpStrip[slot];
        if (KDXPAGE_DecodeStrip(doc, &page.pd, lpSlot, 0) != 1) {
            break;
        }
        for (int r = 0; r < std::min<int>(pd.wRowPerStrip, pd.c.wPixHigh_use - first); ++r) {
            if ((first + r) % step == 0) {
                kdxwrite::FindChanges16(lpSlot->lpBits + static_cast<std::size_t>(r) * pd.wByteWidePg, width,
                                        changes);
                rows.push_back(changes);
            }
        }
        KDXMEM_Free(lpSlot->lpBits);
        lpSlot->lpBits = nullptr;
        lpSlot->wFlags = 0;
    }
    return rows;
}

struct Opened {
    tagKdxDocument doc{};
    bool open = false;
    Opened(EngineMachine& machine, const std::string& name, const std::vector<std::uint8_t>& bytes) {
        open = KDXDOC_Open(&doc, machine.WriteFile(name, bytes).c_str(), KDXDOC_READ_DENYWRITE) == 1;
    }
    ~Opened() { KDXDOC_Close(&doc, 0); }
};

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The first row where two lists of rows differ, or "".
std::string FirstDifference(const Rows& got, const Rows& want, std::size_t rows) {
    for (std::size_t y = 0; y < rows; ++y) {
        if (y >= got.size() || y >= want.size() || got[y] != want[y]) {
            return "row " + std::to_string(y);
        }
    }
    return "";
}

TEST(StoredRows, EveryPageOfTheSamplesAndTheCorpusIsTakenWholeAsTheReaderDecodesIt) {
    EngineMachine machine(0, 0);
    machine.OpenSwap();
    std::vector<fs::path> documents;
    for (const char* name : {"letter", "fine600", "fax", "landscape", "picture"}) {
        documents.push_back(fs::path(PAGELOT_SAMPLES) / (std::string(name) + ".pgl"));
    }
#ifdef PAGELOT_BENCH_CORPUS
    for (const char* name : {"scan200", "scan300", "scan600", "scanfax", "photo"}) {
        documents.push_back(fs::path(PAGELOT_BENCH_CORPUS) / (std::string(name) + ".pgl"));
    }
#endif
    for (const fs::path& path : documents) {
        SCOPED_TRACE(path.string());
        Opened opened(machine, "DOC.PGL", ReadBytes(path));
        ASSERT_TRUE(opened.open);
        tagKdxDocInfo info{};
        ASSERT_EQ(KDXDOC_GetInfo(&opened.doc, &info), 1);
        for (std::uint16_t i = 0; i < info.wPageCount; ++i) {
            const Rows handed = Handed(&opened.doc, i);
            EXPECT_TRUE(machine.TakeReports().empty()) << "page " << i + 1;
            const Rows reader = FromStrips(&opened.doc, i);
            ASSERT_FALSE(reader.empty());
            EXPECT_EQ(handed.size(), reader.size()) << "page " << i + 1;
            EXPECT_EQ(FirstDifference(handed, reader, reader.size()), "") << "page " << i + 1;
        }
    }
    EXPECT_TRUE(machine.TakeReports().empty());
}

class StoredPages : public ::testing::TestWithParam<tools_test::StoredPage> {};

TEST_P(StoredPages, TheRowsTakenAreTheReadersAndTheReadingStopsWhereItMust) {
    const tools_test::StoredPage& c = GetParam();
    EngineMachine machine(0, 0);
    machine.OpenSwap();
    kdxwrite::Document document;
    document.pages = {c.page};
    Opened opened(machine, "STORED.PGL", kdxwrite::BuildDocument(document));
    ASSERT_TRUE(opened.open);
    const Rows handed = Handed(&opened.doc, 0);
    EXPECT_TRUE(machine.TakeReports().empty());
    EXPECT_EQ(static_cast<int>(handed.size()), c.takenRows);
    Rows pixels;
    for (int y = 0; y < c.pixels.height; ++y) {
        pixels.emplace_back();
        kdxwrite::FindChanges16(c.pixels.Row(y), c.pixels.width, pixels.back());
    }
    EXPECT_EQ(FirstDifference(handed, pixels, handed.size()), "");
    const Rows reader = FromStrips(&opened.doc, 0);
    if (c.damaged) {
        EXPECT_LT(reader.size(), pixels.size());
        EXPECT_FALSE(machine.TakeReports().empty()) << "the reader refuses the page";
    } else {
        EXPECT_EQ(FirstDifference(reader, pixels, pixels.size()), "");
        EXPECT_TRUE(machine.TakeReports().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, StoredPages, ::testing::ValuesIn(tools_test::StoredPages()),
                         [](const ::testing::TestParamInfo<tools_test::StoredPage>& p) {
                             std::string name;
                             for (char ch : p.param.name) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

}  // namespace

namespace tools_test {
void PrintTo(const StoredPage& c, std::ostream* os) {
    *os << c.name;
}
}  // namespace tools_test
