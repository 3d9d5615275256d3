// Runs of `pagelot render` on the sample documents: the decoded one-bit page equals the picture the
// document was packed from, a full-size page drawn from its rows is the one the screen shows, the
// reduced pages have the output size of the page walk and its colours, and bad requests change nothing.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

// Starts the program as a child process, usually with the environment of a temporary machine, and
// judges its exit status, its error text and the picture it wrote to that machine's out directory.
// One-bit pages are read by a small parser and compared with stored pictures; PNG pages go through
// libpng and are checked by size and pixel values. Status 0 is success, and the failures whose
// status is pinned here end with 1, 2 or 3, depending on the cause.
const fs::path kPagelot = PAGELOT_PAGELOT_EXE;
const fs::path kSamples = PAGELOT_SAMPLES_DIR;
const fs::path kPages = PAGELOT_SAMPLE_PAGES_DIR;

// Width, height and the raster bytes of a raw PBM.
struct Pbm {
    int width = 0, height = 0;
    std::string bits;
};

Pbm ReadPbm(const fs::path& path) {
    Pbm p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> p.width >> p.height;
    // The numbers are read up to the single whitespace byte that ends the header. Just one byte is
    // dropped, because the first raster byte may itself look like whitespace.
    in.get();
    std::ostringstream rest;
    rest << in.rdbuf();
    p.bits = rest.str();
    EXPECT_EQ(magic, "P4") << path;
    return p;
}

struct Png {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
};

Png ReadPng(const fs::path& path) {
    Png p;
    png_image image{};
    // The struct must be zeroed and carry the version before libpng takes it. If the file cannot
    // be read, the caller gets 0 x 0 and no pixels.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "not a PNG: " << path;
        return p;
    }
    // Set before the buffer size is asked for, which depends on it: three bytes a pixel. libpng
    // then converts what the file holds to RGB, palette included.
    image.format = PNG_FORMAT_RGB;
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr);
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    return p;
}

class Render : public ::testing::Test {
  protected:
    void SetUp() override {
        out_ = fs::path(machine_.path()) / "out";
        fs::create_directories(out_);
    }
    testsupport::RunResult Run(std::vector<std::string> args) {
        args.insert(args.begin(), "render");
        return testsupport::RunProgram(kPagelot.string(), args, machine_.env());
    }
    testsupport::TempMachine machine_;
    fs::path out_;
};

TEST_F(Render, DecodedPageAtFactorOneIsThePackedPicture) {
    struct Case {
        const char* doc;
        int page;
        const char* source;
    };
    for (const Case& c :
         {Case{"letter", 1, "letter-1"}, Case{"letter", 3, "letter-3"}, Case{"fine600", 1, "fine-1"}}) {
        SCOPED_TRACE(c.doc);
        const fs::path pbm = out_ / (std::string(c.source) + ".pbm");
        const auto r = Run({(kSamples / (std::string(c.doc) + ".pgl")).string(), "--page",
                            std::to_string(c.page), "--factor", "1", "--out", pbm.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const Pbm got = ReadPbm(pbm);
        const Pbm want = ReadPbm(kPages / (std::string(c.source) + ".pbm"));
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both rasters when they differ.
        EXPECT_TRUE(got.bits == want.bits) << "the decoded page differs from the packed picture";
    }
}

// The PNG of a page without notes is indexed in two bits (the four grays) and shows the page pixel for
// pixel; with notes it has all sixteen screen colours in four bits.
TEST_F(Render, PngIsIndexedInTheColoursOfTheScreen) {
    const fs::path png = out_ / "fine-1.png";
    auto r = Run({(kSamples / "fine600.pgl").string(), "--factor", "1", "--out", png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto header = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes(26, '\0');
        in.read(bytes.data(), 26);
        return std::make_pair(int(static_cast<unsigned char>(bytes[24])),
                              int(static_cast<unsigned char>(bytes[25])));
    };
    EXPECT_EQ(header(png), std::make_pair(2, 3)) << "bit depth 2, colour type 3 (palette)";
    const Png p = ReadPng(png);
    const Pbm want = ReadPbm(kPages / "fine-1.pbm");
    ASSERT_EQ(p.width, want.width);
    ASSERT_EQ(p.height, want.height);
    const std::size_t stride = static_cast<std::size_t>(want.width + 7) / 8;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const bool black = (static_cast<unsigned char>(want.bits[y * stride + x / 8]) >> (7 - x % 8)) & 1;
            ASSERT_EQ(p.rgb[3 * (static_cast<std::size_t>(y) * p.width + x)], black ? 0 : 255)
                << "pixel " << x << ", " << y;
        }
    }
    const fs::path notes = out_ / "notes.png";
    r = Run({(kSamples / "letter.pgl").string(), "--notes", "full", "--out", notes.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(header(notes), std::make_pair(4, 3)) << "bit depth 4, colour type 3 (palette)";
}

// The extension chooses the kind of picture whatever its case.
TEST_F(Render, TheExtensionChoosesTheKindInAnyCase) {
    const std::string doc = (kSamples / "letter.pgl").string();
    for (const char* name : {"page.Pbm", "page.PBM", "page.pbm"}) {
        SCOPED_TRACE(name);
        const auto r = Run({doc, "--factor", "1", "--out", (out_ / name).string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadPbm(out_ / name).width, ReadPbm(kPages / "letter-1.pbm").width);
        // On a file system that ignores case the three names are one file; removing it makes the
        // next run write its own.
        fs::remove(out_ / name);
    }
    for (const char* name : {"page.Png", "page.PNG"}) {
        SCOPED_TRACE(name);
        const auto r = Run({doc, "--factor", "4", "--out", (out_ / name).string()});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_GT(ReadPng(out_ / name).width, 0);
        fs::remove(out_ / name);
    }
}

std::string FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every document of the samples and of the benchmark corpus (when the build has it).
std::vector<fs::path> EveryDocument() {
    std::vector<fs::path> folders = {kSamples};
#ifdef PAGELOT_BENCH_CORPUS
    folders.emplace_back(PAGELOT_BENCH_CORPUS);
#endif
    std::vector<fs::path> documents;
    for (const fs::path& folder : folders) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.path().extension() == ".pgl") {
                documents.push_back(entry.path());
            }
        }
    }
    std::sort(documents.begin(), documents.end());
    return documents;
}

// At factor 1 the page is drawn straight from its decoded rows; the viewer's screen, tile by tile,
// shows the same picture, to the byte of the file: every page of every sample and corpus document,
// in each note mode, whole and in regions whose edges lie inside bytes, strips and notes, and with a
// far heap so small that the screen's walk writes strips out to the swap file.
TEST_F(Render, FullSizePagesAreThoseOfTheScreen) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    };
    std::vector<Case> cases;
    for (const fs::path& doc : EveryDocument()) {
        const auto info = testsupport::RunProgram(kPagelot.string(), {"info", doc.string()}, machine_.env());
        std::smatch count;
        ASSERT_TRUE(std::regex_search(info.out, count, std::regex(", ([0-9]+) page\\(s\\)"))) << info.out;
        // Without notes the two modes that show them draw the same: one is enough.
        const bool hasNotes = info.out.find(", 0 note(s)") == std::string::npos;
        for (int page = 1; page <= std::stoi(count[1]); ++page) {
            const std::vector<std::string> base = {doc.string(), "--page", std::to_string(page), "--factor", "1"};
            cases.push_back({base, {}});  // no notes
            for (const char* notes : hasNotes ? std::vector<const char*>{"full", "collapsed"}
                                              : std::vector<const char*>{"full"}) {
                std::vector<std::string> args = base;
                args.insert(args.end(), {"--notes", notes});
                cases.push_back({args, {}});
            }
        }
    }
    const std::string letter = (kSamples / "letter.pgl").string();
    for (const char* page : {"1", "2", "3"}) {
        for (const char* notes : {"none", "full", "collapsed"}) {
            // Across the tinted areas, the stamps and the tick, edges at odd columns and rows.
            for (const char* region : {"13,290,1510,1799", "1101,301,1233,1777", "0,0,7,3"}) {
                cases.push_back({{letter, "--page", page, "--factor", "1", "--notes", notes, "--region", region}, {}});
            }
            cases.push_back({{letter, "--page", page, "--factor", "1", "--notes", notes},
                             {{"PAGELOT_FARHEAP", "60000"}}});
        }
    }
    cases.push_back({{(kSamples / "fax.pgl").string(), "--factor", "1", "--region", "3,5,1201,1001"}, {}});
    cases.push_back({{(kSamples / "fine600.pgl").string(), "--factor", "1"}, {{"PAGELOT_FARHEAP", "60000"}}});

    for (const Case& c : cases) {
        std::string name;
        for (const std::string& a : c.args) {
            name += fs::path(a).filename().string() + " ";
        }
        const bool notes = std::find(c.args.begin(), c.args.end(), "--notes") != c.args.end() &&
                           std::find(c.args.begin(), c.args.end(), "none") == c.args.end();
        for (const char* kind : notes ? std::vector<const char*>{"png"} : std::vector<const char*>{"png", "pbm"}) {
            SCOPED_TRACE(name + kind + (c.env.empty() ? "" : ", small far heap"));
            auto env = machine_.env();
            env.insert(c.env.begin(), c.env.end());
            const fs::path direct = out_ / (std::string("direct.") + kind);
            const fs::path screen = out_ / (std::string("screen.") + kind);
            std::vector<std::string> args = c.args;
            args.insert(args.begin(), "render");
            args.insert(args.end(), {"--out", direct.string()});
            auto r = testsupport::RunProgram(kPagelot.string(), args, env);
            ASSERT_EQ(r.status, 0) << r.err;
            args.back() = screen.string();
            args.push_back("--through-screen");
            r = testsupport::RunProgram(kPagelot.string(), args, env);
            ASSERT_EQ(r.status, 0) << r.err;
            if (std::string(kind) == "png") {
                const Png a = ReadPng(direct);
                const Png b = ReadPng(screen);
                ASSERT_EQ(a.width, b.width);
                ASSERT_EQ(a.height, b.height);
                const auto differ = std::mismatch(a.rgb.begin(), a.rgb.end(), b.rgb.begin(), b.rgb.end());
                ASSERT_TRUE(differ.first == a.rgb.end())
                    << "pixel " << (differ.first - a.rgb.begin()) / 3 % a.width << ", "
                    << (differ.first - a.rgb.begin()) / 3 / a.width << " differs";
            }
            EXPECT_TRUE(FileBytes(direct) == FileBytes(screen)) << "the files differ";
            fs::remove(direct);
            fs::remove(screen);
        }
    }
}

TEST_F(Render, FaxRowsAreDoubled) {
    const fs::path pbm = out_ / "fax.pbm";
    const auto r = Run({(kSamples / "fax.pgl").string(), "--factor", "1", "--out", pbm.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Pbm got = ReadPbm(pbm);
    const Pbm stored = ReadPbm(kPages / "fax-1.pbm");
    ASSERT_EQ(got.height, 2 * stored.height);
    // Raster rows are padded to whole bytes, so each starts at a multiple of stride. Output rows 0
    // and 1 must both equal stored row 0, rows 2 and 3 stored row 1.
    const std::size_t stride = static_cast<std::size_t>(stored.width + 7) / 8;
    for (int y = 0; y < got.height; ++y) {
        ASSERT_EQ(got.bits.substr(y * stride, stride), stored.bits.substr((y / 2) * stride, stride))
            << "row " << y;
    }
}

TEST_F(Render, ReducedPageHasTheOutputSizeAndTheFourGrays) {
    // The sizes fit a page of 1700 x 2200 divided and rounded down: 1700 / 3 = 566, 2200 / 3 =
    // 733, 2200 / 32 = 68. Pixels left over at the right and bottom give no output.
    const std::pair<int, std::pair<int, int>> cases[] = {{3, {566, 733}}, {8, {212, 275}}, {32, {53, 68}}};
    for (auto [f, size] : cases) {
        const fs::path png = out_ / ("letter-" + std::to_string(f) + ".png");
        const auto r =
            Run({(kSamples / "letter.pgl").string(), "--factor", std::to_string(f), "--out", png.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const Png p = ReadPng(png);
        EXPECT_EQ(p.width, size.first) << "factor " << f;
        EXPECT_EQ(p.height, size.second) << "factor " << f;
        // Without notes only white, light gray, dark gray and black appear (their true colours).
        for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
            const int v = p.rgb[i];
            ASSERT_TRUE(p.rgb[i + 1] == v && p.rgb[i + 2] == v && (v == 255 || v == 170 || v == 85 || v == 0))
                << "pixel " << i / 3 << " is " << v << "," << int(p.rgb[i + 1]) << "," << int(p.rgb[i + 2]);
        }
    }
}

TEST_F(Render, NotesBringTheirTints) {
    // At factor 1 the notes take the walk through the batches (page bits expanded to gray pixels).
    for (const char* f : {"3", "1"}) {
        const fs::path png = out_ / (std::string("notes-") + f + ".png");
        const auto r = Run(
            {(kSamples / "letter.pgl").string(), "--notes", "full", "--factor", f, "--out", png.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        const Png p = ReadPng(png);
        int yellow = 0;
        for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
            yellow += (p.rgb[i] == 255 && p.rgb[i + 1] == 255 && p.rgb[i + 2] == 85) ? 1 : 0;
        }
        // At factor 3 the area is about 173 x 16, some 2700 pixels, so the limit of 1000 leaves
        // room for black print inside it.
        EXPECT_GT(yellow, 1000) << "the tinted area of page 1, factor " << f;
        // The tinted area (192, 706, 520 x 48) is yellow where the page is white, and nowhere else.
        const int scale = std::string(f) == "3" ? 3 : 1;
        const auto at = [&](int x, int y) {
            return p.rgb.data() + 3 * (static_cast<std::size_t>(y) * p.width + x);
        };
        // The area ends at column 712. At factor 3 that is 237, and 2 more reach page column 717,
        // just outside; row 730 lies within the area's height. Blue alone tells white (255) from
        // yellow (85).
        EXPECT_EQ(at(712 / scale + 2, 730 / scale)[2], 255) << "white right of the area, factor " << f;
    }
}

TEST_F(Render, RegionStartsAtTheAlignedColumn) {
    const fs::path png = out_ / "region.png";
    // The region is 300 x 300 and gives 100 x 100. Factor 3 moves the first column from 30 down to
    // 24, a multiple of 3 and 8, but the size still follows the edges asked for.
    const auto r = Run({(kSamples / "letter.pgl").string(), "--factor", "3", "--region", "30,60,330,360",
                        "--out", png.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const Png p = ReadPng(png);
    EXPECT_EQ(p.width, 100);
    EXPECT_EQ(p.height, 100);
}

TEST_F(Render, BadRequestsWriteNothing) {
    const fs::path out = out_ / "bad.png";
    const std::string letter = (kSamples / "letter.pgl").string();
    // In order: an unsupported factor, a page after the last and one before the first, a reduced
    // page as one-bit PBM, a region right of the page, a missing document, and no output path.
    const std::vector<std::vector<std::string>> cases = {
        {letter, "--factor", "5", "--out", out.string()},
        {letter, "--page", "4", "--out", out.string()},
        {letter, "--page", "0", "--out", out.string()},
        {letter, "--factor", "3", "--out", (out_ / "bad.pbm").string()},
        {letter, "--region", "5000,0,5100,10", "--out", out.string()},
        {(out_ / "missing.pgl").string(), "--out", out.string()},
        {letter},
    };
    for (const auto& args : cases) {
        const auto r = Run(args);
        EXPECT_NE(r.status, 0) << args.size();
        EXPECT_FALSE(r.err.empty());
        EXPECT_FALSE(fs::exists(out));
        EXPECT_FALSE(fs::exists(out_ / "bad.pbm"));
    }
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // program starts. A file that is no document ends with a status of its own, 2.
    std::ofstream(out_ / "junk.pgl") << std::string(1000, 'j');
    const auto r = Run({(out_ / "junk.pgl").string(), "--out", out.string()});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// Without a machine of the user's, render makes one in memory and writes only its swap file; a disk
// too full for that (here a file size limit of 0, SIGXFSZ ignored so that write() reports EFBIG) is
// said, as a page that could not be drawn (3), not as a document that is not sound (2).
TEST_F(Render, AFullDiskIsSaid) {
    const fs::path out = out_ / "page.png";
    const auto r = testsupport::RunProgram(
        "/bin/sh",
        {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", kPagelot.string(), "render",
         (kSamples / "letter.pgl").string(), "--factor", "8", "--out", out.string()},
        {{"PAGELOT_MACHINE", ""}});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("page 1 could not be drawn: memory or the swap file failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Could not write to the swap file. The disk of the temporary directory may be full."),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// The check on such a disk cannot decode the pages: it says so and gives no verdict (3), rather than
// calling a sound document not sound (2).
TEST_F(Render, ACheckOnAFullDiskGivesNoVerdict) {
    const auto r = testsupport::RunProgram(
        "/bin/sh",
        {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\" \"$@\"", kPagelot.string(), "check",
         (kSamples / "letter.pgl").string()},
        {{"PAGELOT_MACHINE", ""}});
    EXPECT_EQ(r.status, 3) << r.out;
    EXPECT_NE(r.out.find("the check could not be finished: memory or the swap file failed"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("not sound"), std::string::npos) << r.out;
}

// Short of memory (a far heap of 26,000 bytes, a near heap of 2,000): said once, by the allocator,
// and the render ends with "could not be drawn".
TEST_F(Render, LackOfMemoryIsSaidOnce) {
    const fs::path out = out_ / "page.png";
    for (const char* factor : {"2", "3", "8"}) {
        SCOPED_TRACE(factor);
        auto env = machine_.env();
        env["PAGELOT_FARHEAP"] = "26000";
        env["PAGELOT_NEARHEAP"] = "2000";
        const auto r = testsupport::RunProgram(
            kPagelot.string(),
            {"render", (kSamples / "letter.pgl").string(), "--factor", factor, "--out", out.string()}, env);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("message 199: There is not enough memory"), std::string::npos) << r.err;
        // The second search starts one character into the first message, so it finds any further
        // one.
        EXPECT_EQ(r.err.find("message", r.err.find("message 199") + 1), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(Render, TheDocumentAndOtherFilesAreNeverReplaced) {
    const fs::path copy = out_ / "copy.pgl";
    // Works on a copy, as a broken rule would overwrite the sample that other tests read.
    fs::copy_file(kSamples / "fax.pgl", copy, fs::copy_options::overwrite_existing);
    const auto size = fs::file_size(copy);
    std::ofstream(out_ / "notes.txt") << "kept";
    // None of the three ends in .png or .pbm. The first two exist, and the third must not be
    // created.
    for (const fs::path& target : {copy, out_ / "notes.txt", out_ / "picture.jpg"}) {
        const auto r = Run({copy.string(), "--factor", "8", "--out", target.string()});
        EXPECT_EQ(r.status, 1) << target;
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(fs::file_size(copy), size) << "the document is kept";
    EXPECT_FALSE(fs::exists(out_ / "picture.jpg"));
    // Upper-case endings are pictures too.
    EXPECT_EQ(Run({copy.string(), "--factor", "8", "--out", (out_ / "FAX.PNG").string()}).status, 0);
}

}  // namespace
