// Rows taken from a page's stored codes (tools/pagelot/stored_rows.h) against the reader's own strips:
// on the samples, the benchmark corpus and pages written as other writers write them, every row handed
// is the row the reader decodes, the reading stops exactly where the reader must go on, and it reports
// nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "src/engine/kdxdoc.h"
#include "tests/engine/engine_machine.h"
#include "tests/tools/record_streams.h"
#include "tests/tools/stored_rows_compare.h"
#include "tools/kdxwrite/kdxfile.h"
#include "tools/kdxwrite/t6encode.h"

namespace {

namespace fs = std::filesystem;
using kdxtest::EngineMachine;
using Rows = tools_test::ChangeRows;

// A document written to the machine's disk and held open for the life of the object. The machine
// must be declared first, so that it is still there when the destructor closes the document.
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
        // Each document is written under the same name; the one before was closed when its turn of
        // the loop ended.
        Opened opened(machine, "DOC.PGL", ReadBytes(path));
        ASSERT_TRUE(opened.open);
        tagKdxDocInfo info{};
        ASSERT_EQ(KDXDOC_GetInfo(&opened.doc, &info), 1);
        for (std::uint16_t i = 0; i < info.wPageCount; ++i) {
            int stored = 0;
            const Rows handed = tools_test::TakenRows(&opened.doc, i, &stored);
            // Reports are taken before the strips are decoded, so anything found here comes from
            // the reading of the stored codes.
            EXPECT_TRUE(machine.TakeReports().empty()) << "page " << i + 1;
            bool failed = false;
            int strip = 0;
            const Rows reader = tools_test::StripRows(&opened.doc, i, &failed, &strip);
            ASSERT_FALSE(failed);
            ASSERT_EQ(static_cast<int>(reader.size()), stored);
            EXPECT_EQ(handed.size(), reader.size()) << "page " << i + 1;
            // Comparing over the reader's count, not the number of rows handed, makes a list that
            // stops early fail here with the number of its first missing row.
            EXPECT_EQ(tools_test::FirstDifference(handed, reader, reader.size()), "") << "page " << i + 1;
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
    int stored = 0;
    const Rows handed = tools_test::TakenRows(&opened.doc, 0, &stored);
    EXPECT_EQ(stored, c.pixels.height);
    EXPECT_TRUE(machine.TakeReports().empty());
    // Fewer rows than the page has is the right result for some cases: "long row" stores 24 rows,
    // of which 6 are to be taken.
    EXPECT_EQ(static_cast<int>(handed.size()), c.takenRows);
    Rows pixels;
    for (int y = 0; y < c.pixels.height; ++y) {
        pixels.emplace_back();
        // The lists run over the image's own width, not the width rounded up to whole bytes, and
        // end in four markers of that width. In "unrounded start", 13 pixels wide, row 0 is black
        // from 10 and gives 10, 13, 13, 13, 13.
        kdxwrite::FindChanges16(c.pixels.Row(y), c.pixels.width, pixels.back());
    }
    // Only the rows handed are compared, since the list may rightly end before the page does; the
    // count checked above keeps an empty list from passing where rows are due.
    EXPECT_EQ(tools_test::FirstDifference(handed, pixels, handed.size()), "");
    bool failed = false;
    int strip = 0;
    const Rows reader = tools_test::StripRows(&opened.doc, 0, &failed, &strip);
    EXPECT_EQ(failed, c.damaged);
    if (c.damaged) {
        // StripRows keeps the rows of the strips before the one that failed, so a refused page
        // gives a shorter list, possibly an empty one.
        EXPECT_LT(reader.size(), pixels.size());
        EXPECT_FALSE(machine.TakeReports().empty()) << "the reader refuses the page";
    } else {
        EXPECT_EQ(tools_test::FirstDifference(reader, pixels, pixels.size()), "");
        EXPECT_TRUE(machine.TakeReports().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Writers, StoredPages, ::testing::ValuesIn(tools_test::StoredPages()),
                         [](const ::testing::TestParamInfo<tools_test::StoredPage>& p) {
                             std::string name;
                             for (char ch : p.param.name) {
                                 // Test names may hold only letters, digits and underscores, so
                                 // "long row" becomes "long_row". Two case names must not become
                                 // equal this way, as gtest requires the names in a suite to be
                                 // unique.
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

}  // namespace

namespace tools_test {
// Stands in the namespace of StoredPage because gtest finds it by argument-dependent lookup;
// without it a failing case would be printed as the raw bytes of the structure.
void PrintTo(const StoredPage& c, std::ostream* os) {
    *os << c.name;
}
}  // namespace tools_test
