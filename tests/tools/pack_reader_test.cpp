// Documents from the writer read by the system's own reader (the engine on a stand-in machine):
// they open, the structure check passes, and every count the reader reports is what was written.
#include <gtest/gtest.h>

#include <unistd.h>
#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "platform/dos/program.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxpage.h"
#include "src/status/kdxsts.h"
#include "tests/tools/g4_reference.h"
#include "tools/kdxwrite/kdxfile.h"

namespace {

namespace fs = std::filesystem;
using namespace kdxwrite;

// Checks the document reader against the document writer: a plan is built in memory, turned into
// bytes, stored on the test machine's C: and read back through the KDXDOC and KDXPAGE calls.
// Expected values come from the plan itself and from the counts that BuildDocument fills in. This
// list is the state the tests share: the status hook appends to it, SetUp empties it, and tests of
// sound documents require it to stay empty. The machine must be booted before a document is
// opened, and each loaded page is released before its document is closed.
std::vector<std::string> g_reports;

// The null check matters because building a std::string from a null pointer is undefined. The
// prefix needs 12 bytes with its terminator, so it fits in the 16 of the buffer.
void Collect(KDXSTATUS code, const char* text, void*) {
    char head[16];
    std::snprintf(head, sizeof head, "0x%08X ", static_cast<unsigned>(code));
    g_reports.push_back(head + std::string(text ? text : ""));
}

// One machine for the program: C: is a folder of test output.
class ReaderTest : public ::testing::Test {
  protected:
    // GoogleTest calls this once for each suite built on the fixture, so PackedDocuments gets its
    // own call. Within one process both use the same folder, which is emptied first.
    static void SetUpTestSuite() {
        // The process id keeps test programs that run at the same time out of each other's
        // folders.
        root_ = fs::path(tools_test::OutputFolder()) / ("machine-" + std::to_string(getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "c");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the boot below.
        std::ofstream(root_ / "machine.ini") << "[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 20\n"
                                             << "[drives]\nC = " << (root_ / "c").string() << "\n";
        // The final 1 replaces a value already in the environment, so a machine set by the caller
        // is not used.
        setenv("PAGELOT_MACHINE", root_.c_str(), 1);
        std::error_code ec;
        ASSERT_EQ(dos::BootMachine(fs::read_symlink("/proc/self/exe", ec).string()), "");
    }
    void SetUp() override {
        g_reports.clear();
        KDXSTS_SetTextHook(Collect, nullptr);
    }
    void TearDown() override { KDXSTS_SetTextHook(nullptr, nullptr); }

    // Writes the document as C:\NAME.PGL and returns its DOS name.
    std::string Put(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and
        // cannot be used in a function that returns a string.
        EXPECT_EQ(WriteFileAtomically((root_ / "c" / name).string(), bytes), "");
        return "C:\\" + name;
    }

    static fs::path root_;
};

fs::path ReaderTest::root_;

// Draws a repeatable pattern inside a white margin of an eighth of the height and four columns.
// With h = 300, rows 37 to 262 are drawn. A width of 8 or less leaves no columns, so such an image
// stays white.
Bitmap Strokes(int w, int h, int seed) {
    Bitmap image(w, h);
    for (int y = h / 8; y < h - h / 8; ++y) {
        for (int x = 4; x < w - 4; ++x) {
            // Each step in x adds 5 modulo 13, so 4 pixels in 13 are black and no two in a row
            // touch: from remainder 0, they fall at offsets 0, 3, 8 and 11. The seed sets how far
            // the pattern shifts from row to row.
            if ((x * 5 + y * seed) % 13 < 4) {
                image.Set(x, y, true);
            }
        }
    }
    return image;
}

struct DocCase {
    // Serves as both file name and test name, so it must be unique, fit a DOS name of eight
    // characters, and hold only letters, digits or underscores.
    const char* name;
    bool big;
    bool flag;
    bool loose;
};

// GoogleTest finds this by argument lookup and prints the name in failure messages instead of the
// raw bytes.
void PrintTo(const DocCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface rather than TestWithParam, since ReaderTest already derives from
// testing::Test and a second such base would clash.
class PackedDocuments : public ReaderTest, public ::testing::WithParamInterface<DocCase> {};

// Builds the same three pages for each case; only byte order, structure flag and loose blocks
// vary. The widths cover both kinds of row end: 1728 is 216 whole bytes, while 1700 and 2203 run 4
// and 3 pixels into another byte.
Document MakeDocument(const DocCase& c) {
    Document doc;
    doc.bigEndian = c.big;
    doc.structureFlag = c.flag;
    Page letter;
    letter.image = Strokes(1700, 300, 1);
    letter.notes.push_back({1, 1096, 40, 400, 144, Strokes(400, 144, 2), "Checked, PvdM"});
    letter.notes.push_back({3, 192, 200, 520, 48, std::nullopt, ""});
    Page fax;
    fax.image = Strokes(1728, 150, 3);
    fax.dpiY = 100;
    fax.notes.push_back({2, 64, 64, 240, 140, Strokes(240, 140, 4), "ok"});
    fax.notes.push_back({3, 0, 0, 100, 20, std::nullopt, "a tinted area with a text and no image"});
    Page landscape;
    landscape.image = Strokes(2203, 170, 5);
    landscape.rotate = true;
    landscape.dpiX = landscape.dpiY = 300;
    doc.pages = {letter, fax, landscape};
    if (c.loose) {
        // The random test picks only Free and Discarded, so a Reserved block is covered here
        // alone.
        doc.looseBlocks = {{LooseKind::Free, 6000, 1},
                           {LooseKind::Discarded, 3000, 2},
                           {LooseKind::Reserved, 500, 2},
                           {LooseKind::Free, 10, 3}};
    }
    return doc;
}

TEST_P(PackedDocuments, OpenCheckAndCountsAgree) {
    const Document plan = MakeDocument(GetParam());
    DocumentCounts counts;
    const std::string name = Put(std::string(GetParam().name) + ".PGL", BuildDocument(plan, &counts));

    tagKdxDocument doc{};
    ASSERT_EQ(KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE), 1);
    EXPECT_EQ(KDXDOC_CheckStructure(&doc), 0);
    // A return of 1 from the open does not prove the header right, as the wrong count test below
    // shows, so the reports are checked too.
    EXPECT_EQ(g_reports, std::vector<std::string>{});

    tagKdxDocInfo info{};
    ASSERT_EQ(KDXDOC_GetInfo(&doc, &info), 1);
    EXPECT_EQ(info.wPageCount, counts.pages);
    EXPECT_EQ(info.wNoteCount, counts.notes);
    EXPECT_EQ(info.wDirectorySize, counts.directoryBytes);
    EXPECT_EQ(info.wDiscardedCount, counts.discardedBlocks);
    EXPECT_EQ(info.wBlockCount, counts.blocks);
    EXPECT_EQ(info.wWidestPage, counts.widest);
    EXPECT_EQ(info.wTallestPage, counts.tallest);
    EXPECT_EQ(info.dwDataBytes, counts.dataBytes);
    EXPECT_EQ(info.dwDiscardedBytes, counts.discardedBytes);

    for (std::uint16_t i = 0; i < plan.pages.size(); ++i) {
        const Page& want = plan.pages[i];
        tagKdxPageDescriptor page{};
        KDXPAGE_Init(&page);
        ASSERT_EQ(KDXPAGE_Load(&doc, i, 1, &page), 1) << "page " << i;
        tagKdxPageInfo got{};
        ASSERT_EQ(KDXPAGE_GetInfo(&doc, &page, &got), 1);
        EXPECT_EQ(got.wWidth, want.image.width);
        EXPECT_EQ(got.wHeight, want.image.height);
        // The page info carries one resolution, the horizontal one. The vertical one, which
        // differs on the fax page, is read from the descriptor.
        EXPECT_EQ(got.wDpi, want.dpiX);
        EXPECT_EQ(page.c.wDpiXscan, want.dpiX);
        EXPECT_EQ(page.c.wDpiYscan, want.dpiY);
        EXPECT_EQ(got.cPrincipleRotate, want.rotate ? 1 : 0);
        // Encodes the image a second time to get the expected length, so this relies on the
        // encoder giving the same bytes for the same pixels.
        EXPECT_EQ(got.lCompressLen, EncodeRowRecords(want.image).bytes.size());
        ASSERT_EQ(got.wNoteCount, want.notes.size());
        for (std::uint16_t n = 0; n < want.notes.size(); ++n) {
            tagKdxNoteRecord note{};
            ASSERT_EQ(KDXPAGE_ReadNote(&doc, &page, n, &note), 1);
            EXPECT_EQ(note.wNoteType, want.notes[n].type);
            EXPECT_EQ(note.iNoteX, want.notes[n].x);
            EXPECT_EQ(note.iNoteY, want.notes[n].y);
            EXPECT_EQ(note.wNoteWide, want.notes[n].width);
            EXPECT_EQ(note.wNoteHite, want.notes[n].height);
        }
        KDXPAGE_Release(&doc, &page, 0);
    }
    EXPECT_EQ(KDXDOC_Close(&doc, 0), 1);
    // Checked again to catch reports from the page, note and close calls.
    EXPECT_EQ(g_reports, std::vector<std::string>{});
}

// PLAIN is the base; BIG, UNCHECK and LOOSE each change one setting from it, and ALL changes the
// three together.
INSTANTIATE_TEST_SUITE_P(
    Kinds, PackedDocuments,
    ::testing::Values(DocCase{"PLAIN", false, true, false}, DocCase{"BIG", true, true, false},
                      DocCase{"UNCHECK", false, false, false}, DocCase{"LOOSE", false, true, true},
                      DocCase{"ALL", true, false, true}),
    [](const ::testing::TestParamInfo<DocCase>& p) { return std::string(p.param.name); });

TEST_F(ReaderTest, AWrongCountIsFoundByTheCheck) {
    // The same document with one block too many in the header: still opens (a soft finding), but the
    // check says the counts disagree. This shows that the check above can fail.
    Document plan = MakeDocument({"X", false, false, true});
    std::vector<std::uint8_t> bytes = BuildDocument(plan);
    // The plan is little-endian, so this is the low byte of the count; in a big-endian document
    // the same edit would not add just one.
    bytes[50] = static_cast<std::uint8_t>(bytes[50] + 1);
    const std::string name = Put("COUNT.PGL", bytes);
    tagKdxDocument doc{};
    ASSERT_EQ(KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE), 1);
    // Only the lowest bit is tested, so other findings may be set beside it.
    EXPECT_EQ(KDXDOC_CheckStructure(&doc) & 1, 1);
    KDXDOC_Close(&doc, 0);
}

TEST_F(ReaderTest, RandomDocumentsPassTheCheck) {
    // Documents of many shapes (widths on and off byte boundaries, notes partly off the page, blocks
    // of every kind in between, both byte orders) open, pass the check and report what was written.
    std::mt19937 random(1994);
    // The generator has a fixed seed, so a failing round comes back on the next run. Byte order
    // repeats every 2 rounds and the flag every 3, so 12 rounds meet each of the four combinations
    // at least twice.
    for (int round = 0; round < 12; ++round) {
        Document plan;
        plan.bigEndian = round % 2 == 1;
        plan.structureFlag = round % 3 != 0;
        const int pages = 1 + static_cast<int>(random() % 5);
        for (int i = 0; i < pages; ++i) {
            Page page;
            page.image = Strokes(1 + static_cast<int>(random() % 3000), 1 + static_cast<int>(random() % 300),
                                 1 + static_cast<int>(random() % 9));
            page.dpiX = static_cast<std::uint16_t>(100 * (1 + random() % 6));
            page.dpiY = random() % 4 == 0 ? static_cast<std::uint16_t>(page.dpiX / 2) : page.dpiX;
            page.rotate = random() % 2 == 0;
            const int notes = static_cast<int>(random() % 4);
            for (int n = 0; n < notes; ++n) {
                Note note;
                note.type = static_cast<std::uint16_t>(1 + random() % 3);
                // The cast to int comes before the subtraction because random() is unsigned and
                // would wrap below zero. The range is -50 to 349.
                note.x = static_cast<std::int16_t>(static_cast<int>(random() % 400) - 50);
                note.y = static_cast<std::int16_t>(static_cast<int>(random() % 400) - 50);
                note.width = static_cast<std::uint16_t>(1 + random() % 200);
                note.height = static_cast<std::uint16_t>(1 + random() % 100);
                if (note.type != 3 && random() % 2 == 0) {
                    // The image size is drawn independently of the note's box, so the two usually
                    // differ.
                    note.image = Strokes(1 + static_cast<int>(random() % 250),
                                         1 + static_cast<int>(random() % 120), 7);
                }
                if (random() % 3 == 0) {
                    note.text = "note " + std::to_string(n);
                }
                page.notes.push_back(std::move(note));
            }
            plan.pages.push_back(std::move(page));
            // Adds no block two times in three, otherwise one or more; a size of 0 is possible.
            while (random() % 3 == 0) {
                plan.looseBlocks.push_back({random() % 2 ? LooseKind::Free : LooseKind::Discarded,
                                            static_cast<std::uint32_t>(random() % 5000),
                                            static_cast<std::size_t>(i + 1)});
            }
        }
        // Stops on a plan the writer's own rules reject, so a mistake in this generator is not
        // taken for a reader fault.
        ASSERT_EQ(Validate(plan), "") << "round " << round;
        DocumentCounts counts;
        // Rounds up to 99 keep the name within the eight characters of a DOS name.
        const std::string name = Put("RANDOM" + std::to_string(round) + ".PGL", BuildDocument(plan, &counts));
        tagKdxDocument doc{};
        ASSERT_EQ(KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE), 1) << "round " << round;
        EXPECT_EQ(KDXDOC_CheckStructure(&doc), 0) << "round " << round;
        tagKdxDocInfo info{};
        ASSERT_EQ(KDXDOC_GetInfo(&doc, &info), 1);
        EXPECT_EQ(info.wPageCount, counts.pages);
        EXPECT_EQ(info.wNoteCount, counts.notes);
        EXPECT_EQ(info.wBlockCount, counts.blocks);
        EXPECT_EQ(info.dwDataBytes, counts.dataBytes);
        EXPECT_EQ(info.wDiscardedCount, counts.discardedBlocks);
        EXPECT_EQ(info.dwDiscardedBytes, counts.discardedBytes);
        for (std::uint16_t i = 0; i < plan.pages.size(); ++i) {
            tagKdxPageDescriptor page{};
            KDXPAGE_Init(&page);
            ASSERT_EQ(KDXPAGE_Load(&doc, i, 1, &page), 1);
            tagKdxPageInfo got{};
            ASSERT_EQ(KDXPAGE_GetInfo(&doc, &page, &got), 1);
            EXPECT_EQ(got.wWidth, plan.pages[i].image.width);
            EXPECT_EQ(got.wHeight, plan.pages[i].image.height);
            EXPECT_EQ(got.wNoteCount, plan.pages[i].notes.size());
            KDXPAGE_Release(&doc, &page, 0);
        }
        KDXDOC_Close(&doc, 0);
        // The list is not cleared between rounds, so one report fails every later round too; the
        // first round named is where it arose.
        EXPECT_EQ(g_reports, std::vector<std::string>{}) << "round " << round;
    }
}

}  // namespace
