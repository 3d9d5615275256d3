// Runs of `pagelot export`, checked by readers nobody here wrote: qpdf's checker, Ghostscript and MuPDF
// rendering each page pixel for pixel against the viewer's own decoding (`pagelot render`), poppler's
// pdftoppm and pdfinfo, libqpdf reading the annotations, tiffinfo and libtiff reading the pages back.
// Then the runs over folders: failures, resuming, interruption, a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFAnnotationObjectHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "tests/host/png_read.h"
#include "tests/support/machine_fixture.h"
#include "tests/tools/g4_reference.h"
#include "tests/tools/record_streams.h"
#include "tools/kdxwrite/kdxfile.h"
#include "tools/kdxwrite/t6encode.h"

namespace {

namespace fs = std::filesystem;
using kdxwrite::Bitmap;
using testsupport::RunProgram;
using testsupport::RunResult;

const std::string kSamples = PAGELOT_SAMPLES;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// What `pagelot info` says of a document.
struct NoteInfo {
    int type, x, y, w, h;
    std::string text;
};
struct PageInfo {
    int width, height, dpiX, dpiY;
    std::vector<NoteInfo> notes;
    bool doubled() const { return dpiX == 2 * dpiY; }
    int shownHeight() const { return doubled() ? 2 * height : height; }
};

class Export : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(tools_test::OutputFolder()) / "export" /
               (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        tmp_ = dir_.string() + ".tmp";
        fs::remove_all(tmp_);
        fs::create_directories(tmp_);
    }

    // Every run has a temporary directory of its own, and leaves nothing in it: not the machine or
    // swap file of a worker, not even when a signal ended the run.
    void TearDown() override {
        DrawNewPdfs();
        for (const auto& entry : fs::directory_iterator(tmp_)) {
            ADD_FAILURE() << "left in the temporary directory: " << entry.path().filename().string();
        }
    }

    std::map<std::string, std::string> Env() const { return {{"TMPDIR", tmp_.string()}}; }

    // Every PDF that an export makes is drawn by MuPDF too, which must have nothing to warn about.
    RunResult Pagelot(const std::vector<std::string>& args) {
        RunResult run = RunProgram(PAGELOT_EXE, args, Env());
        if (!args.empty() && args[0] == "export") {
            DrawNewPdfs();
        }
        return run;
    }

    // MuPDF draws (in gray, so that the annotations' appearances are drawn too) every PDF of the test's
    // folder that is new or changed since the last look; any message it gives is a fault of the file.
    // Its colour management is off: without it MuPDF warns about its own build, not about the file.
    void DrawNewPdfs() {
        std::error_code ec;
        for (const auto& entry : fs::recursive_directory_iterator(dir_, ec)) {
            if (!entry.is_regular_file(ec) || ReadText(entry.path()).rfind("%PDF-", 0) != 0) {
                continue;
            }
            const auto stamp = std::make_pair(entry.last_write_time(ec), entry.file_size(ec));
            auto [seen, added] = drawn_.try_emplace(entry.path().string(), stamp);
            if (!added && seen->second == stamp) {
                continue;
            }
            seen->second = stamp;
            RunResult draw = Tool("mutool", {"draw", "-q", "-N", "-F", "pgm", "-o", "/dev/null",
                                             entry.path().string()});
            EXPECT_EQ(draw.status, 0) << entry.path().string();
            EXPECT_EQ(draw.err, "") << "MuPDF on " << entry.path().string();
        }
    }

    // A program of the system's environment (Ghostscript, MuPDF, poppler, qpdf, libtiff's tools).
    RunResult Tool(const std::string& exe, const std::vector<std::string>& args) {
        return RunProgram("/usr/bin/" + exe, args);
    }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::vector<PageInfo> Info(const std::string& doc) {
        RunResult run = Pagelot({"info", doc});
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<PageInfo> pages;
        const std::regex page(R"(^  page \d+: (\d+) x (\d+) pixels, (-?\d+) x (-?\d+) dpi)");
        const std::regex note(R"(^    note \d+: type (\d+) at (-?\d+),(-?\d+), (\d+) x (\d+))");
        const std::regex text(R"(^      text: "(.*)\"$)");
        std::istringstream lines(run.out);
        std::smatch m;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_search(line, m, page)) {
                pages.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), {}});
            } else if (std::regex_search(line, m, note)) {
                pages.back().notes.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]),
                                              std::stoi(m[4]), std::stoi(m[5]), ""});
            } else if (std::regex_search(line, m, text)) {
                pages.back().notes.back().text = m[1];
            }
        }
        return pages;
    }

    // The viewer's decoding of a page at factor 1, rows doubled as it doubles them.
    Bitmap Rendered(const std::string& doc, int page) {
        const std::string out = Path("render.pbm");
        RunResult run =
            Pagelot({"render", doc, "--page", std::to_string(page), "--factor", "1", "--out", out});
        EXPECT_EQ(run.status, 0) << run.err;
        return tools_test::ReadPbm(out);
    }

    // The black pixels of the viewer's page at factor 1 with the notes shown.
    Bitmap RenderedBlack(const std::string& doc, int page, const std::string& notes) {
        const std::string out = Path("render.png");
        RunResult run = Pagelot(
            {"render", doc, "--page", std::to_string(page), "--factor", "1", "--notes", notes, "--out", out});
        EXPECT_EQ(run.status, 0) << run.err;
        testpng::Image image;
        EXPECT_TRUE(testpng::Read(out, &image));
        Bitmap black(image.width, image.height);
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                black.Set(x, y, image.Pixel(x, y) == 0);
            }
        }
        return black;
    }

    // Pages first to last of a PDF as Ghostscript renders them in black and white.
    std::vector<Bitmap> Ghostscript(const std::string& pdf, int first, int last, int dpiX, int dpiY,
                                    bool annotations = true) {
        std::vector<std::string> args = {"-q",
                                         "-dSAFER",
                                         "-dNOPAUSE",
                                         "-dBATCH",
                                         "-sDEVICE=pbmraw",
                                         "-r" + std::to_string(dpiX) + "x" + std::to_string(dpiY),
                                         "-dFirstPage=" + std::to_string(first),
                                         "-dLastPage=" + std::to_string(last),
                                         "-sOutputFile=" + Path("gs-%d.pbm")};
        if (!annotations) {
            args.push_back("-dShowAnnots=false");
        }
        args.push_back(pdf);
        RunResult run = Tool("gs", args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::vector<Bitmap> pages;
        for (int i = 1; i <= last - first + 1; ++i) {
            pages.push_back(tools_test::ReadPbm(Path("gs-" + std::to_string(i) + ".pbm")));
        }
        return pages;
    }

    Bitmap Ghostscript(const std::string& pdf, int page, int dpiX, int dpiY, bool annotations = true) {
        return Ghostscript(pdf, page, page, dpiX, dpiY, annotations)[0];
    }

    // The same with MuPDF, at one resolution both ways.
    std::vector<Bitmap> MuPdf(const std::string& pdf, int first, int last, int dpi) {
        RunResult draw =
            Tool("mutool", {"draw", "-q", "-c", "mono", "-r", std::to_string(dpi), "-o", Path("mu-%d.pbm"),
                            pdf, std::to_string(first) + "-" + std::to_string(last)});
        EXPECT_EQ(draw.status, 0) << draw.err;
        std::vector<Bitmap> pages;
        for (int i = first; i <= last; ++i) {
            pages.push_back(tools_test::ReadPbm(Path("mu-" + std::to_string(i) + ".pbm")));
        }
        return pages;
    }

    // Pages of noise, runs and black rows in widths around byte boundaries, which exercise the Group 4
    // coding of the export where no stroke of a letter would.
    std::string NoiseDocument() {
        std::mt19937 random(13);
        std::vector<std::string> pack = {"pack", Path("noise.pgl")};
        for (int width : {1, 7, 9, 64, 65, 1733}) {
            Bitmap page(width, 30 + static_cast<int>(random() % 30));
            for (int y = 0; y < page.height; ++y) {
                const int kind = static_cast<int>(random() % 4);  // white, noise, runs, black
                for (int x = 0; x < width; ++x) {
                    page.Set(x, y,
                             kind == 1   ? random() % 2 == 0
                             : kind == 2 ? (x / (1 + y % 7)) % 2 == 0
                                         : kind == 3);
                }
            }
            pack.push_back(Path("noise" + std::to_string(width) + ".pbm"));
            tools_test::WritePbm(pack.back(), page);
        }
        EXPECT_EQ(Pagelot(pack).status, 0);
        return Path("noise.pgl");
    }

    fs::path dir_;

    fs::path tmp_;  // the runs' TMPDIR

    std::map<std::string, std::pair<fs::file_time_type, std::uintmax_t>> drawn_;  // PDFs MuPDF has drawn
};

struct Annotation {
    std::string subtype;
    double rect[4];
    std::string contents;
    std::vector<double> colour;
};

// The annotations of every page, read with libqpdf.
std::vector<std::vector<Annotation>> Annotations(const std::string& pdf) {
    QPDF q;
    q.processFile(pdf.c_str());
    std::vector<std::vector<Annotation>> pages;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
        pages.emplace_back();
        for (QPDFAnnotationObjectHelper& a : page.getAnnotations()) {
            QPDFObjectHandle o = a.getObjectHandle();
            Annotation annotation;
            annotation.subtype = o.getKey("/Subtype").getName();
            const auto r = a.getRect();
            annotation.rect[0] = r.llx;
            annotation.rect[1] = r.lly;
            annotation.rect[2] = r.urx;
            annotation.rect[3] = r.ury;
            if (o.hasKey("/Contents")) {
                annotation.contents = o.getKey("/Contents").getUTF8Value();
            }
            if (o.hasKey("/C")) {
                for (QPDFObjectHandle c : o.getKey("/C").aitems()) {
                    annotation.colour.push_back(c.getNumericValue());
                }
            }
            pages.back().push_back(annotation);
        }
    }
    return pages;
}

// Page sizes in points as pdfinfo gives them.
std::vector<std::pair<double, double>> PageSizes(const RunResult& pdfinfo) {
    std::vector<std::pair<double, double>> sizes;
    const std::regex size(R"(Page +\d+ size: +([0-9.]+) x ([0-9.]+) pts)");
    std::istringstream lines(pdfinfo.out);
    std::smatch m;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_search(line, m, size)) {
            sizes.emplace_back(std::stod(m[1]), std::stod(m[2]));
        }
    }
    return sizes;
}

Bitmap EveryOtherRow(const Bitmap& doubled) {
    Bitmap stored(doubled.width, doubled.height / 2);
    for (int y = 0; y < stored.height; ++y) {
        std::copy_n(doubled.Row(2 * y), stored.Stride(), stored.Row(y));
    }
    return stored;
}

// A page of strokes and text-like marks, in a width that is not a multiple of 8.
Bitmap Strokes(int width, int height, int seed) {
    Bitmap image(width, height);
    for (int y = 3; y + 3 < height; ++y) {
        for (int x = 2; x + 2 < width; ++x) {
            if ((x / (5 + seed) + y / 4) % 3 == 0 || y % (13 + seed) == 0 || x == width - 3) {
                image.Set(x, y, true);
            }
        }
    }
    return image;
}

// --- what readers see -----------------------------------------------------------------------------

TEST_F(Export, ReadersSeeThePagesTheViewerShows) {
    // The samples (letter pages at 200 dpi, a fax page of doubled rows), pages of odd widths at
    // 204 x 196 and 300 dpi stored most significant byte first, with a black right column, and noise.
    tools_test::WritePbm(Path("a.pbm"), Strokes(203, 61, 0));
    tools_test::WritePbm(Path("b.pbm"), Strokes(1733, 97, 3));
    const std::string odd = Path("odd.pgl");
    ASSERT_EQ(Pagelot({"pack", "--big-endian", odd, "--dpi", "204x196", Path("a.pbm"), "--dpi", "300",
                       Path("b.pbm")})
                  .status,
              0);
    for (const std::string& doc : {kSamples + "/letter.pgl", kSamples + "/fax.pgl", odd, NoiseDocument()}) {
        SCOPED_TRACE(doc);
        const std::string pdf = Path("out.pdf");
        RunResult run = Pagelot({"export", doc, "--out", pdf, "--notes", "none"});
        ASSERT_EQ(run.status, 0) << run.err;
        RunResult check = Tool("qpdf", {"--check", pdf});
        EXPECT_EQ(check.status, 0) << check.out << check.err;
        EXPECT_NE(check.out.find("No syntax or stream encoding errors"), std::string::npos) << check.out;

        const std::vector<PageInfo> pages = Info(doc);
        RunResult info = Tool("pdfinfo", {"-f", "1", "-l", std::to_string(pages.size()), pdf});
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("Pages:           " + std::to_string(pages.size())), std::string::npos);
        EXPECT_NE(info.out.find("Title:           " + fs::path(doc).stem().string()), std::string::npos);
        EXPECT_NE(info.out.find("Subject:         All pages of a KDX document of " +
                                std::to_string(pages.size()) + (pages.size() == 1 ? " page" : " pages")),
                  std::string::npos)
            << info.out;
        const auto sizes = PageSizes(info);
        ASSERT_EQ(sizes.size(), pages.size()) << info.out;
        // Each reader draws all pages in one run where they share a resolution.
        const int count = static_cast<int>(pages.size());
        const auto dpiY = [](const PageInfo& p) { return p.doubled() ? 2 * p.dpiY : p.dpiY; };
        const bool uniform = std::all_of(pages.begin(), pages.end(), [&](const PageInfo& p) {
            return p.dpiX == pages[0].dpiX && dpiY(p) == dpiY(pages[0]);
        });
        std::vector<Bitmap> gs, mu;
        if (uniform) {
            gs = Ghostscript(pdf, 1, count, pages[0].dpiX, dpiY(pages[0]));
            if (pages[0].dpiX == dpiY(pages[0]) && !pages[0].doubled()) {
                mu = MuPdf(pdf, 1, count, pages[0].dpiX);
            }
        }
        for (int i = 0; i < count; ++i) {
            const PageInfo& p = pages[static_cast<std::size_t>(i)];
            const int page = i + 1;
            SCOPED_TRACE("page " + std::to_string(page));
            EXPECT_NEAR(sizes[i].first, p.width * 72.0 / p.dpiX, 0.01);
            EXPECT_NEAR(sizes[i].second, p.height * 72.0 / p.dpiY, 0.01);
            const Bitmap viewer = Rendered(doc, page);
            EXPECT_TRUE((uniform ? gs[i] : Ghostscript(pdf, page, p.dpiX, dpiY(p))) == viewer);
            // MuPDF resamples a scaled image; the pages it draws 1:1 must be exact. (It puts a page box
            // of its own in place of one less than a point wide.)
            if (!p.doubled() && p.dpiX == p.dpiY && p.width * 72.0 / p.dpiX >= 1) {
                EXPECT_TRUE((uniform ? mu[i] : MuPdf(pdf, page, page, p.dpiX)[0]) == viewer);
            }
        }
        RunResult poppler = Tool("pdftoppm", {"-r", "50", "-mono", pdf, Path("poppler")});
        EXPECT_EQ(poppler.status, 0) << poppler.err;
        EXPECT_EQ(poppler.err, "");
    }
    // A letter page is a few tens of kilobytes, as its Group 4 image is.
    EXPECT_EQ(Pagelot({"export", kSamples + "/letter.pgl", "--out", Path("letter.pdf")}).status, 0);
    EXPECT_LT(fs::file_size(Path("letter.pdf")), 3u * 70000u);
}

TEST_F(Export, NotesBecomeAnnotationsAndDrawnNotes) {
    const std::string doc = kSamples + "/letter.pgl";
    const std::vector<PageInfo> pages = Info(doc);
    for (const std::string notes : {"full", "collapsed"}) {
        SCOPED_TRACE(notes);
        const std::string pdf = Path(notes + ".pdf");
        RunResult run = Pagelot({"export", doc, "--out", pdf, "--notes", notes});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Tool("qpdf", {"--check", pdf}).status, 0);
        const auto annotations = Annotations(pdf);
        ASSERT_EQ(annotations.size(), pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            // Tints where the viewer tints: type-3 areas, and collapsed type-1 notes as 16 x 16
            // markers; a text on every note that has one.
            std::vector<Annotation> expected;
            const double pageHeight = pages[i].height * 72.0 / pages[i].dpiY;
            for (const NoteInfo& n : pages[i].notes) {
                Annotation a{};
                const bool marker = n.type == 1 && notes == "collapsed";
                const int w = marker ? 16 : n.w;
                const int h = marker ? 16 : n.h;
                a.subtype = n.type == 3 || marker ? "/Highlight" : "/Square";
                if (a.subtype == "/Square" && n.text.empty()) {
                    continue;
                }
                a.colour = n.type == 3 ? std::vector<double>{1, 1, 0.3333}
                           : marker    ? std::vector<double>{1, 0.3333, 0.3333}
                                       : std::vector<double>{};
                a.rect[0] = n.x * 72.0 / pages[i].dpiX;
                a.rect[2] = (n.x + w) * 72.0 / pages[i].dpiX;
                a.rect[3] = pageHeight - n.y * 72.0 / pages[i].dpiY;
                a.rect[1] = pageHeight - (n.y + h) * 72.0 / pages[i].dpiY;
                a.contents = n.text;
                expected.push_back(a);
            }
            ASSERT_EQ(annotations[i].size(), expected.size()) << "page " << i + 1;
            for (std::size_t k = 0; k < expected.size(); ++k) {
                const Annotation& got = annotations[i][k];
                EXPECT_EQ(got.subtype, expected[k].subtype);
                EXPECT_EQ(got.contents, expected[k].contents);
                for (int c = 0; c < 4; ++c) {
                    EXPECT_NEAR(got.rect[c], expected[k].rect[c], 0.01) << "page " << i + 1 << " note " << k;
                }
                ASSERT_EQ(got.colour.size(), expected[k].colour.size());
                for (std::size_t c = 0; c < got.colour.size(); ++c) {
                    EXPECT_NEAR(got.colour[c], expected[k].colour[c], 0.01);
                }
            }
            // Without its annotations, the page is what the viewer draws at factor 1 in black.
            const int page = static_cast<int>(i) + 1;
            EXPECT_TRUE(Ghostscript(pdf, page, 200, 200, false) == RenderedBlack(doc, page, notes))
                << "page " << page;
        }
    }
    // Ghostscript draws a highlight as the viewer tints: white turns to the tint, black stays black.
    const NoteInfo& area = pages[0].notes[1];
    ASSERT_EQ(area.type, 3);
    const std::string png = Path("tinted.png");
    ASSERT_EQ(Tool("gs", {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=png16m", "-r200",
                          "-dFirstPage=1", "-dLastPage=1", "-sOutputFile=" + png, Path("full.pdf")})
                  .status,
              0);
    testpng::Image shown;
    ASSERT_TRUE(testpng::Read(png, &shown));
    const Bitmap black = Rendered(doc, 1);
    int tinted = 0, wrong = 0;
    for (int y = area.y + 1; y + 1 < area.y + area.h; ++y) {
        for (int x = area.x + 1; x + 1 < area.x + area.w; ++x) {
            const std::uint32_t pixel = shown.Pixel(x, y);
            if (black.Get(x, y)) {
                wrong += pixel != 0;
            } else {
                tinted += pixel == 0xFFFF55;
                wrong += pixel != 0xFFFF55;
            }
        }
    }
    EXPECT_GT(tinted, area.w * area.h / 2);
    EXPECT_EQ(wrong, 0);
}

TEST_F(Export, TiffGivesBackThePagesWithTheirResolutions) {
    for (const std::string name : {"letter", "fax", "noise"}) {
        const std::string doc = name == "noise" ? NoiseDocument() : kSamples + "/" + name + ".pgl";
        const std::vector<PageInfo> pages = Info(doc);
        for (const std::string notes : {"none", "full"}) {
            SCOPED_TRACE(name + " " + notes);
            const std::string tif = Path(name + "-" + notes + ".tif");
            RunResult run = Pagelot({"export", doc, "--out", tif, "--notes", notes});
            ASSERT_EQ(run.status, 0) << run.err;
            RunResult info = Tool("tiffinfo", {tif});
            EXPECT_EQ(info.status, 0);
            EXPECT_EQ(info.err, "");
            TIFF* t = TIFFOpen(tif.c_str(), "r");
            ASSERT_NE(t, nullptr);
            int page = 0;
            do {
                ++page;
                ASSERT_LE(page, static_cast<int>(pages.size()));
                const PageInfo& p = pages[static_cast<std::size_t>(page - 1)];
                std::uint32_t w = 0, h = 0;
                std::uint16_t compression = 0;
                float xres = 0, yres = 0;
                TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
                TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
                TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
                TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres);
                TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
                EXPECT_EQ(compression, COMPRESSION_CCITTFAX4);
                Bitmap read(static_cast<int>(w), static_cast<int>(h));
                for (std::uint32_t y = 0; y < h; ++y) {
                    ASSERT_GE(TIFFReadScanline(t, read.Row(static_cast<int>(y)), y, 0), 0);
                }
                read.ClearPadding();
                // Notes of types 1 and 2 are drawn in; a fax page is stored as received unless notes
                // are drawn over its doubled rows (the letter has notes, the fax none).
                const Bitmap viewer = notes == "none" ? Rendered(doc, page) : RenderedBlack(doc, page, notes);
                EXPECT_EQ(xres, p.dpiX);
                if (p.doubled()) {
                    EXPECT_EQ(yres, p.dpiY);
                    EXPECT_TRUE(read == EveryOtherRow(viewer)) << "page " << page;
                } else {
                    EXPECT_EQ(yres, p.dpiY);
                    EXPECT_TRUE(read == viewer) << "page " << page;
                }
            } while (TIFFReadDirectory(t));
            TIFFClose(t);
            EXPECT_EQ(page, static_cast<int>(pages.size()));
        }
    }
}

// The Group 4 image of a page as the TIFF writer codes it: every row against the row above over exactly
// the page's width, then the end-of-facsimile-block code.
std::vector<std::uint8_t> Group4(const Bitmap& image) {
    std::vector<std::uint8_t> bytes;
    kdxwrite::BitWriter out(bytes);
    std::vector<std::uint16_t> reference(4, static_cast<std::uint16_t>(image.width)), row;
    for (int y = 0; y < image.height; ++y) {
        kdxwrite::FindChanges16(image.Row(y), image.width, row);
        kdxwrite::EncodeT6Row(out, reference.data(), row.data(), image.width);
        reference.swap(row);
    }
    out.Put(0x001, 12);
    out.Put(0x001, 12);
    out.Align();
    return bytes;
}

// The strip of each page of a TIFF, byte for byte as stored.
std::vector<std::vector<std::uint8_t>> RawStrips(const std::string& tif) {
    std::vector<std::vector<std::uint8_t>> strips;
    TIFF* t = TIFFOpen(tif.c_str(), "r");
    EXPECT_NE(t, nullptr) << tif;
    if (t == nullptr) {
        return strips;
    }
    do {
        EXPECT_EQ(TIFFNumberOfStrips(t), 1u);
        strips.emplace_back(static_cast<std::size_t>(TIFFRawStripSize(t, 0)));
        EXPECT_EQ(TIFFReadRawStrip(t, 0, strips.back().data(), static_cast<tmsize_t>(strips.back().size())),
                  static_cast<tmsize_t>(strips.back().size()));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return strips;
}

TEST_F(Export, TiffStripsAreTheGroup4CodingOfThePixelsWhereverTheRowsComeFrom) {
    // Without drawn notes the rows go from the stored codes through the decoder's change lists to the
    // coder, and to the reader's strips from where that cannot go on; with drawn notes the reader's
    // composed rows go to the coder. Either way each page's strip holds, bit for bit, the coding of
    // the pixels the viewer shows; the pages written as other writers write them are known pixel for
    // pixel (tests/tools/record_streams.h).
    kdxwrite::Document stored;
    std::vector<Bitmap> storedPixels;
    for (const tools_test::StoredPage& page : tools_test::StoredPages()) {
        if (!page.damaged) {
            stored.pages.push_back(page.page);
            storedPixels.push_back(page.pixels);
        }
    }
    const std::string storedDoc = Path("stored.pgl");
    ASSERT_EQ(kdxwrite::WriteFileAtomically(storedDoc, kdxwrite::BuildDocument(stored)), "");
    struct Case {
        std::string doc;
        std::string notes;
    };
    std::vector<Case> cases = {{storedDoc, "none"}, {NoiseDocument(), "none"}, {kSamples + "/letter.pgl", "full"}};
    for (const char* name : {"letter", "fine600", "fax", "landscape", "picture"}) {
        cases.push_back({kSamples + "/" + name + ".pgl", "none"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc + " " + c.notes);
        const std::string tif = Path("strips.tif");
        RunResult run = Pagelot({"export", c.doc, "--out", tif, "--notes", c.notes});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::vector<PageInfo> pages = Info(c.doc);
        const std::vector<std::vector<std::uint8_t>> strips = RawStrips(tif);
        ASSERT_EQ(strips.size(), pages.size());
        for (std::size_t i = 0; i < pages.size(); ++i) {
            const int page = static_cast<int>(i) + 1;
            Bitmap pixels = c.doc == storedDoc    ? storedPixels[i]
                            : c.notes == "none" ? Rendered(c.doc, page)
                                                : RenderedBlack(c.doc, page, c.notes);
            if (c.doc != storedDoc && c.notes == "none" && pages[i].doubled()) {
                pixels = EveryOtherRow(pixels);
            }
            EXPECT_TRUE(strips[i] == Group4(pixels)) << "page " << page;
        }
    }
}

TEST_F(Export, APageTheReaderRefusesFailsTheDocumentThoughRowsComeFromTheStoredCodes) {
    // In a TIFF and a PDF alike. A bad record after rows taken from the stored codes, a page wider than the reader decodes: the
    // reader finds and reports what is wrong, as it did when every row came from its strips.
    int pages = 0;
    for (const tools_test::StoredPage& page : tools_test::StoredPages()) {
        if (!page.damaged) {
            continue;
        }
        SCOPED_TRACE(page.name);
        kdxwrite::Document document;
        document.pages = {page.page};
        const std::string doc = Path("refused" + std::to_string(++pages) + ".pgl");
        ASSERT_EQ(kdxwrite::WriteFileAtomically(doc, kdxwrite::BuildDocument(document)), "");
        for (const char* out : {"refused.tif", "refused.pdf"}) {
            SCOPED_TRACE(out);
            RunResult run = Pagelot({"export", doc, "--out", Path(out), "--notes", "none"});
            EXPECT_NE(run.status, 0) << run.err;
            EXPECT_NE(run.err.find(doc + ": page 1: its image cannot be decoded"), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(Path(out)));
        }
    }
    EXPECT_EQ(pages, 2);
}

TEST_F(Export, NotesOverAFaxPageKeepItsDoubledRows) {
    // A fax page stored most significant byte first, with a framed note whose text is in code page
    // 437 (as DOS programs wrote it) and a tinted area: drawn over the doubled rows, the page keeps them
    // all, at twice the vertical resolution; without notes it is written as received.
    tools_test::WritePbm(Path("page.pbm"), Strokes(400, 150, 1));
    tools_test::WritePbm(Path("note.pbm"), Strokes(120, 60, 4));
    const std::string doc = Path("fax.pgl");
    ASSERT_EQ(Pagelot({"pack", "--big-endian", doc, "--dpi", "200x100", "--note",
                       "1:64,40,120,60:" + Path("note.pbm"), "--note-text",
                       "Gepr\x81"
                       "ft",
                       "--note", "3:16,200,200,30", "--note-text", "area", Path("page.pbm")})
                  .status,
              0);
    const std::string pdf = Path("fax.pdf");
    RunResult run = Pagelot({"export", doc, "--out", pdf});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Tool("qpdf", {"--check", pdf}).status, 0);
    const Bitmap shown = RenderedBlack(doc, 1, "full");
    ASSERT_EQ(shown.height, 300);
    EXPECT_TRUE(Ghostscript(pdf, 1, 200, 200, false) == shown);
    const auto annotations = Annotations(pdf);
    ASSERT_EQ(annotations.size(), 1u);
    ASSERT_EQ(annotations[0].size(), 2u);
    EXPECT_EQ(annotations[0][0].subtype, "/Square");
    EXPECT_EQ(annotations[0][0].contents, "Geprüft");
    EXPECT_EQ(annotations[0][1].subtype, "/Highlight");
    EXPECT_EQ(annotations[0][1].contents, "area");
    const double top = 150 * 72.0 / 100;  // the page's height in points
    EXPECT_NEAR(annotations[0][1].rect[1], top - 230 * 72.0 / 200, 0.01);
    EXPECT_NEAR(annotations[0][1].rect[3], top - 200 * 72.0 / 200, 0.01);

    for (const std::string notes : {"full", "none"}) {
        const std::string tif = Path(notes + ".tif");
        ASSERT_EQ(Pagelot({"export", doc, "--out", tif, "--notes", notes}).status, 0);
        TIFF* t = TIFFOpen(tif.c_str(), "r");
        ASSERT_NE(t, nullptr);
        std::uint32_t h = 0;
        float yres = 0;
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &yres);
        Bitmap read(400, static_cast<int>(h));
        for (std::uint32_t y = 0; y < h; ++y) {
            ASSERT_GE(TIFFReadScanline(t, read.Row(static_cast<int>(y)), y, 0), 0);
        }
        TIFFClose(t);
        if (notes == "full") {
            EXPECT_EQ(yres, 200);
            EXPECT_TRUE(read == shown);
        } else {
            EXPECT_EQ(yres, 100);
            EXPECT_TRUE(read == EveryOtherRow(Rendered(doc, 1)));
        }
    }
}

// A copy of a PDF changed by `change` (libqpdf), for a reader to draw.
void RewritePdf(const std::string& in, const std::string& out, const std::function<void(QPDF&)>& change) {
    QPDF q;
    q.processFile(in.c_str());
    change(q);
    QPDFWriter writer(q, out.c_str());
    writer.write();
}

// The optional content groups the file lists, by name, and whether its default configuration shows them.
std::map<std::string, bool> ContentGroups(const std::string& pdf) {
    QPDF q;
    q.processFile(pdf.c_str());
    std::map<std::string, bool> groups;
    QPDFObjectHandle properties = q.getRoot().getKey("/OCProperties");
    if (!properties.isDictionary()) {
        return groups;
    }
    QPDFObjectHandle config = properties.getKey("/D");
    for (QPDFObjectHandle group : properties.getKey("/OCGs").aitems()) {
        bool off = config.getKey("/BaseState").isName() && config.getKey("/BaseState").getName() == "/OFF";
        if (config.getKey("/OFF").isArray()) {
            for (QPDFObjectHandle o : config.getKey("/OFF").aitems()) {
                off |= o.isSameObjectAs(group);
            }
        }
        if (config.getKey("/ON").isArray()) {
            for (QPDFObjectHandle o : config.getKey("/ON").aitems()) {
                off &= !o.isSameObjectAs(group);
            }
        }
        groups[group.getKey("/Name").getUTF8Value()] = !off;
    }
    return groups;
}

// Notes of types 1 and 2 are drawn over the page's stored image, in an optional content group that a
// reader can hide: Ghostscript and MuPDF draw the page as the viewer does, notes and all; hidden, the
// page is the viewer's without notes. The document of notes has them where the viewer's drawing has
// its edges: a width that is not a multiple of 8, a note whose shadow would reach the last column (left
// out) and one whose box would (not drawn), notes over each other, one past the page's bottom, one
// lower than its shadow's offset, one without an image, and the same page with its rows doubled; then
// a page with a note image whose rows are as wide as the page's, which the reader copies into the
// page's rows with what lies around it: that page alone is given as rows, its notes drawn in.
TEST_F(Export, NotesAreDrawnOverTheStoredImageInAGroupOfTheirOwn) {
    tools_test::WritePbm(Path("page.pbm"), Strokes(803, 300, 2));
    for (const auto& [name, w, h, seed] : {std::tuple{"a", 101, 70, 1}, {"b", 90, 50, 3}, {"c", 80, 40, 5},
                                           {"d", 100, 30, 0}, {"e", 49, 20, 2}, {"f", 100, 80, 4}}) {
        tools_test::WritePbm(Path(std::string(name) + ".pbm"), Strokes(w, h, seed));
    }
    std::vector<std::string> notes = {"1:13,20,101,70:a", "2:300,40,90,50:b", "1:60,60,80,40:c",
                                      "1:700,100,100,30:d", "1:760,200,49,20:e", "1:200,260,100,80:f",
                                      "1:400,150,60,6", "3:10,250,100,30", "2:598,180,100,80:f"};
    std::vector<std::string> pack = {"pack", Path("notes.pgl")};
    for (const std::string dpi : {"200", "200x100"}) {
        pack.insert(pack.end(), {"--dpi", dpi});
        for (std::string note : notes) {
            if (const auto colon = note.rfind(':'); colon > 2 && note.size() - colon == 2) {
                note = note.substr(0, colon + 1) + Path(note.substr(colon + 1) + ".pbm");
            }
            pack.insert(pack.end(), {"--note", note});
        }
        pack.push_back(Path("page.pbm"));
    }
    tools_test::WritePbm(Path("wide.pbm"), Strokes(808, 90, 1));
    tools_test::WritePbm(Path("g.pbm"), Strokes(805, 20, 3));
    pack.insert(pack.end(), {"--dpi", "200", "--note", "2:0,30,805,20:" + Path("g.pbm"), Path("wide.pbm")});
    ASSERT_EQ(Pagelot(pack).status, 0);
    std::vector<std::string> docs = {Path("notes.pgl")};
    for (const std::string sample : {"letter", "fax", "fine600", "landscape", "picture"}) {
        docs.push_back(kSamples + "/" + sample + ".pgl");
    }
    for (const std::string& doc : docs) {
        const std::vector<PageInfo> pages = Info(doc);
        for (const std::string mode : {"full", "collapsed"}) {
            SCOPED_TRACE(doc + " " + mode);
            const std::string pdf = Path("notes.pdf");
            ASSERT_EQ(Pagelot({"export", doc, "--out", pdf, "--notes", mode}).status, 0);
            const bool hasNotes = std::any_of(pages.begin(), pages.end(), [](const PageInfo& p) {
                return std::any_of(p.notes.begin(), p.notes.end(), [](const NoteInfo& n) { return n.type != 3; });
            });
            EXPECT_EQ(ContentGroups(pdf), (hasNotes ? std::map<std::string, bool>{{"Notes", true}}
                                                    : std::map<std::string, bool>{}));
            // The page's image is its stored codes, rows from byte boundaries.
            QPDF q;
            q.processFile(pdf.c_str());
            int number = 0;
            for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
                QPDFObjectHandle image = page.getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im0");
                const bool rows = doc == Path("notes.pgl") && ++number == 3;
                EXPECT_EQ(image.getDict().getKey("/DecodeParms").getKey("/EncodedByteAlign").isBool(), !rows);
            }
            RewritePdf(pdf, Path("plain.pdf"), [](QPDF& file) {
                for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(file).getAllPages()) {
                    page.getObjectHandle().removeKey("/Annots");
                }
            });
            RewritePdf(pdf, Path("hidden.pdf"), [](QPDF& file) {
                QPDFObjectHandle properties = file.getRoot().getKey("/OCProperties");
                if (properties.isDictionary()) {
                    QPDFObjectHandle config = properties.getKey("/D");
                    config.removeKey("/ON");
                    config.replaceKey("/OFF", properties.getKey("/OCGs"));
                }
            });
            for (std::size_t i = 0; i < pages.size(); ++i) {
                const PageInfo& p = pages[i];
                const int page = static_cast<int>(i) + 1;
                SCOPED_TRACE("page " + std::to_string(page));
                const int dpiY = p.doubled() ? 2 * p.dpiY : p.dpiY;
                const Bitmap shown = RenderedBlack(doc, page, mode);
                EXPECT_TRUE(Ghostscript(pdf, page, p.dpiX, dpiY, false) == shown);
                if (!p.doubled() && p.dpiX == p.dpiY) {
                    EXPECT_TRUE(MuPdf(Path("plain.pdf"), page, page, p.dpiX)[0] == shown);
                }
                // Hidden, the notes leave the page alone, but on the page given as rows.
                if (hasNotes && !(doc == Path("notes.pgl") && page == 3)) {
                    EXPECT_TRUE(Ghostscript(Path("hidden.pdf"), page, p.dpiX, dpiY, false) == Rendered(doc, page));
                }
            }
        }
    }
}

// --- arguments --------------------------------------------------------------------------------------

// A command loads only the libraries it uses: libqpdf (and the cryptography it brings) by PDF export
// and --version alone, the web server's libraries by none of these. The dynamic loader's trace of each
// command names what it loaded.
TEST_F(Export, ACommandLoadsOnlyTheLibrariesItUses) {
    const std::string doc = kSamples + "/letter.pgl";
    struct Case {
        std::vector<std::string> args;
        bool loadsQpdf;
    };
    for (const Case& c : std::vector<Case>{
             {{"--help"}, false},
             {{"info", doc}, false},
             {{"check", doc}, false},
             {{"render", doc, "--page", "1", "--factor", "3", "--out", Path("loads.png")}, false},
             {{"export", doc, "--out", Path("loads.tif")}, false},
             {{"export", doc, "--out", Path("loads.pdf")}, true},
             {{"--version"}, true},
         }) {
        std::map<std::string, std::string> env = Env();
        env["LD_DEBUG"] = "files";
        const RunResult run = RunProgram(PAGELOT_EXE, c.args, env);
        const std::string what = c.args[0] + " " + c.args.back();
        EXPECT_EQ(run.status, 0) << what << ": " << run.err;
        EXPECT_EQ(run.err.find("libqpdf") != std::string::npos, c.loadsQpdf) << what;
        for (const char* library : {"libcpp-httplib", "libsqlite3", "libssl"}) {
            EXPECT_EQ(run.err.find(library), std::string::npos) << what << " loads " << library;
        }
    }
}

TEST_F(Export, PagesAndBadArguments) {
    const std::string doc = kSamples + "/letter.pgl";
    RunResult run = Pagelot({"export", doc, "--out", Path("two.pdf"), "--pages", "2-3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Annotations(Path("two.pdf")).size(), 2u);
    EXPECT_NE(Tool("pdfinfo", {Path("two.pdf")}).out.find("Pages 2 to 3 of a KDX document of 3 pages"),
              std::string::npos);
    run = Pagelot({"export", doc, "--out", Path("one.tif"), "--pages", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(Tool("tiffinfo", {Path("one.tif")}).out.find("Page Number: 2-3"), std::string::npos);

    fs::create_directories(Path("in"));
    fs::copy_file(doc, Path("in/doc.pdf"));  // a document under a name that --out takes
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {{"export"}, "no document given"},
             {{"export", doc}, "either --out"},
             {{"export", doc, "--out", Path("x.pdf"), "--out-dir", Path("d")}, "either --out"},
             {{"export", doc, "--out", Path("x.png")}, ".pdf, .tif or .tiff"},
             {{"export", doc, doc, "--out", Path("x.pdf")}, "one document"},
             {{"export", doc, "--out", Path("x.pdf"), "--pages", "0"}, "--pages"},
             {{"export", doc, "--out", Path("x.pdf"), "--pages", "3-2"}, "--pages"},
             {{"export", doc, "--out", Path("x.pdf"), "--pages", "4"}, "the document has 3 pages"},
             {{"export", doc, "--out", Path("x.pdf"), "--notes", "some"}, "--notes"},
             {{"export", doc, "--out", Path("x.pdf"), "--jobs", "2"}, "--jobs goes with --out-dir"},
             {{"export", doc, "--out", Path("x.pdf"), "--force"}, "--force goes with --out-dir"},
             {{"export", doc, "--out-dir", Path("d")}, "--format"},
             {{"export", doc, "--out-dir", Path("d"), "--format", "png"}, "--format"},
             {{"export", doc, "--out-dir", Path("d"), "--format", "pdf", "--pages", "1"},
              "--pages goes with --out"},
             {{"export", doc, "--out-dir", Path("d"), "--format", "pdf", "--jobs", "0"}, "--jobs"},
             {{"export", Path("in/doc.pdf"), "--out", Path("in/../in/doc.pdf")}, "names the document itself"},
             {{"export", doc, "--out", Path("x.pdf"), "--colour"}, "unknown option"},
         }) {
        run = Pagelot(c.args);
        EXPECT_EQ(run.status, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(Path("x.pdf")));
    EXPECT_EQ(ReadText(Path("in/doc.pdf")), ReadText(doc));
    EXPECT_FALSE(fs::exists(Path("d")));
    EXPECT_EQ(Pagelot({"export", "--help"}).status, 0);
}

// --- damaged documents and failures --------------------------------------------------------------------

std::uint32_t Le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// Files listed in a folder, hidden ones (temporary outputs) included.
std::vector<std::string> Listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Export, DamagedDocumentsGiveAMessageAndNoFile) {
    const std::string letter = ReadText(kSamples + "/letter.pgl");
    const std::uint32_t directory = Le32(letter, 104);
    const std::uint32_t image = Le32(letter, directory + 32 + 12 + 10);  // page 1's image block
    const std::uint32_t notes = Le32(letter, directory + 32 + 12 + 14);  // page 1's note table
    const std::uint32_t text = Le32(letter, notes + 32 + 12 + 14);       // its first note's text
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    std::vector<Case> cases = {
        {"text", "Dear Sir, this is not a scanned document.\n", "does not open as a KDX document"},
        {"cut", letter.substr(0, 20000), "page 1"},
        {"signature", letter, "page 1: its image cannot be read"},
        {"rows", letter, "page 1: its image cannot be decoded"},
        {"notetext", letter, "page 1: note 1 cannot be read"},
        {"count", letter, "the header counts 65534 pages, the directory holds 3"},
    };
    cases[2].bytes[image] = 'X';
    cases[3].bytes[image + 32 + 34] = 0x05;  // a row record of no known kind
    cases[4].bytes[text + 1] = 'X';
    cases[5].bytes[36] = static_cast<char>(0xFE);  // the header's page count, little-endian
    cases[5].bytes[37] = static_cast<char>(0xFF);
    fs::create_directories(Path("docs"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string doc = Path("docs/" + c.name + ".pgl");
        WriteText(doc, c.bytes);
        for (const std::string ext : {".pdf", ".tif"}) {
            RunResult run = Pagelot({"export", doc, "--out", Path("out" + ext)});
            EXPECT_EQ(run.status, 2) << run.err;
            EXPECT_NE(run.err.find(doc + ": " + c.message), std::string::npos) << run.err;
            if (c.name != "count") {
                EXPECT_NE(run.err.find("0x040"), std::string::npos) << "the reader's report: " << run.err;
            }
        }
    }
    // A note of a type the viewer does not know is left out, as the viewer hides it, with a warning.
    tools_test::WritePbm(Path("page.pbm"), Strokes(100, 40, 0));
    ASSERT_EQ(Pagelot({"pack", Path("seven.pgl"), "--note", "7:8,8,16,16", Path("page.pbm")}).status, 0);
    RunResult seven = Pagelot({"export", Path("seven.pgl"), "--out", Path("seven.pdf")});
    EXPECT_EQ(seven.status, 0) << seven.err;
    EXPECT_NE(seven.err.find("warning: a note of a type the viewer does not know is left out"),
              std::string::npos)
        << seven.err;
    const auto annotations = Annotations(Path("seven.pdf"));
    ASSERT_EQ(annotations.size(), 1u);
    EXPECT_TRUE(annotations[0].empty());
    fs::remove(Path("seven.pgl"));
    fs::remove(Path("seven.pdf"));
    fs::remove(Path("page.pbm"));

    // In a folder run each fails on a line of its own and the sound document is converted.
    fs::copy_file(kSamples + "/fax.pgl", Path("docs/fax.pgl"));
    RunResult run =
        Pagelot({"export", Path("docs"), "--out-dir", Path("out"), "--format", "pdf", "--jobs", "3"});
    EXPECT_EQ(run.status, 1);
    for (const Case& c : cases) {
        EXPECT_NE(run.err.find("pagelot export: " + Path("docs/" + c.name + ".pgl") + ": " + c.message),
                  std::string::npos)
            << run.err;
    }
    EXPECT_NE(run.out.find("7 documents: 1 converted, 0 already done, 6 failed"), std::string::npos)
        << run.out;
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"docs", "out"}));
    EXPECT_EQ(Listing(Path("out")), std::vector<std::string>{"fax.pdf"});
}

TEST_F(Export, AWriteThatFailsLeavesNoFileAndTheOldOneAsItWas) {
    // Four pages of a halftoned picture make an output of about a megabyte; a file size limit of
    // 800 KiB (1600 blocks of 512 bytes; SIGXFSZ ignored, so that write() reports EFBIG, as a full disk
    // would) stops it.
    const std::string page =
        (fs::path(kSamples).parent_path() / "tools/samples/pages/picture-1.pbm").string();
    const std::string doc = Path("picture.pgl");
    ASSERT_EQ(Pagelot({"pack", doc, page, page, page, page}).status, 0);
    for (const std::string ext : {".pdf", ".tif"}) {
        WriteText(Path("out" + ext), "the old file");
        RunResult run = RunProgram("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 1600; exec \"$0\" \"$@\"",
                                               PAGELOT_EXE, "export", doc, "--out", Path("out" + ext)});
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find("cannot write"), std::string::npos) << run.err;
        EXPECT_TRUE(ReadText(Path("out" + ext)) == "the old file")
            << "replaced by " << fs::file_size(Path("out" + ext)) << " bytes";
    }
    EXPECT_EQ(Listing(dir_), (std::vector<std::string>{"out.pdf", "out.tif", "picture.pgl"}));
}

// --- folders ---------------------------------------------------------------------------------------------

TEST_F(Export, AFolderRunIsResumedWhereItStopped) {
    fs::create_directories(Path("in"));
    for (const std::string name : {"letter", "fax", "landscape"}) {
        fs::copy_file(kSamples + "/" + name + ".pgl", Path("in/" + name + ".pgl"));
    }
    const std::vector<std::string> args = {"export", Path("in"), "--out-dir", Path("out"), "--format", "tif"};
    RunResult run = Pagelot(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 documents: 3 converted, 0 already done, 0 failed"), std::string::npos)
        << run.out;
    EXPECT_EQ(Listing(Path("out")), (std::vector<std::string>{"fax.tif", "landscape.tif", "letter.tif"}));
    const auto before = fs::last_write_time(Path("out/letter.tif"));

    // Complete outputs newer than their documents are kept; a document changed since is made again.
    fs::last_write_time(Path("in/fax.pgl"), fs::file_time_type::clock::now() + std::chrono::hours(1));
    run = Pagelot(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("3 documents: 1 converted, 2 already done, 0 failed"), std::string::npos)
        << run.out;
    EXPECT_EQ(fs::last_write_time(Path("out/letter.tif")), before);
    std::vector<std::string> forced = args;
    forced.push_back("--force");
    run = Pagelot(forced);
    EXPECT_NE(run.out.find("3 documents: 3 converted, 0 already done, 0 failed"), std::string::npos)
        << run.out;
    EXPECT_NE(fs::last_write_time(Path("out/letter.tif")), before);

    // Temporary files that a killed run left are removed; those another run may be writing (new, or
    // locked by their writer) are not, nor a hidden file of another name that looks alike.
    const std::vector<std::string> partials = {".letter.tif.part-Ab12cd", ".fax.tif.part-locked",
                                               ".fax.tif.part-new123", ".x.part-Ab12cd.tif"};
    for (const std::string& name : partials) {
        WriteText(Path("out/" + name), "partial");
        if (name != ".fax.tif.part-new123") {
            fs::last_write_time(Path("out/" + name),
                                fs::file_time_type::clock::now() - std::chrono::minutes(5));
        }
    }
    const int locked = open(Path("out/.fax.tif.part-locked").c_str(), O_RDONLY);
    ASSERT_GE(locked, 0);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    run = Pagelot(args);
    close(locked);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("removed 1 partial file that an earlier run left in"), std::string::npos)
        << run.err;
    EXPECT_EQ(Listing(Path("out")),
              (std::vector<std::string>{".fax.tif.part-locked", ".fax.tif.part-new123", ".x.part-Ab12cd.tif",
                                        "fax.tif", "landscape.tif", "letter.tif"}));

    // Two documents of one name in different folders would write one file: nothing is done.
    fs::create_directories(Path("other"));
    fs::copy_file(kSamples + "/letter.pgl", Path("other/letter.pgl"));
    run = Pagelot({"export", Path("in/letter.pgl"), Path("other/letter.pgl"), "--out-dir", Path("out2"),
                   "--format", "pdf"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("would both be written to"), std::string::npos) << run.err;
    EXPECT_FALSE(fs::exists(Path("out2/letter.pdf")));
}

// What an output records of its document, which a later run compares: the size, the time and FNV-1a
// 64 of every byte, as earlier outputs hold them.
TEST_F(Export, TheOutputsRecordTheDocumentsSizeTimeAndHash) {
    fs::create_directories(Path("in"));
    fs::copy_file(kSamples + "/letter.pgl", Path("in/letter.pgl"));
    const std::string bytes = ReadText(Path("in/letter.pgl"));
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    struct stat info {};
    ASSERT_EQ(stat(Path("in/letter.pgl").c_str(), &info), 0);
    char want[128];
    std::snprintf(want, sizeof want, "pagelot-source size=%zu mtime=%lld.%09ld fnv1a64=%016llx", bytes.size(),
                  static_cast<long long>(info.st_mtim.tv_sec), static_cast<long>(info.st_mtim.tv_nsec),
                  static_cast<unsigned long long>(hash));

    for (const std::string format : {"pdf", "tif"}) {
        RunResult run = Pagelot({"export", Path("in"), "--out-dir", Path("out"), "--format", format});
        ASSERT_EQ(run.status, 0) << run.err;
        std::string recorded;
        if (format == "pdf") {
            QPDF pdf;
            pdf.processFile(Path("out/letter.pdf").c_str());
            recorded = pdf.getTrailer().getKey("/Info").getKey("/PagelotSource").getStringValue();
        } else if (TIFF* tif = TIFFOpen(Path("out/letter.tif").c_str(), "r")) {
            char* text = nullptr;
            if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1 && text != nullptr) {
                recorded = text;
            }
            TIFFClose(tif);
        }
        EXPECT_EQ(recorded, want) << format;
    }
}

TEST_F(Export, AProgressBarOnATerminalAndALineForEachFailure) {
    // On a terminal (script(1) gives the run one) the bar shows documents, pages, the rate and the time
    // left; a failure is a line of its own, the bar cleared before it; without a terminal no bar.
    fs::create_directories(Path("in"));
    fs::copy_file(kSamples + "/letter.pgl", Path("in/letter.pgl"));
    WriteText(Path("in/zbroken.pgl"), "not a document");
    const std::string command = std::string("'") + PAGELOT_EXE + "' export '" + Path("in") + "' --out-dir '" +
                                Path("out") + "' --format pdf --jobs 1";
    RunResult run = RunProgram("/usr/bin/script", {"-qec", command, "/dev/null"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_NE(run.out.find("] 2/2 documents, 3 pages, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" pages/s, 0:00 left"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\r\033[Kpagelot export: " + Path("in/zbroken.pgl") + ": does not open"),
              std::string::npos)
        << run.out;
    run = Pagelot({"export", Path("in"), "--out-dir", Path("out2"), "--format", "pdf"});
    EXPECT_EQ(run.err.find("documents, "), std::string::npos) << run.err;
}

TEST_F(Export, AnInterruptedRunLeavesOnlyCompleteFiles) {
    // Ctrl+C at some moment of a run over large pages: whatever is in the folder afterwards is a
    // complete file, no temporary file is left, and the next run makes the rest.
    fs::create_directories(Path("in"));
    for (int i = 0; i < 16; ++i) {
        fs::copy_file(kSamples + "/fine600.pgl", Path("in/sheet" + std::to_string(i) + ".pgl"));
    }
    RunResult run = RunProgram("/usr/bin/timeout",
                               {"-s", "INT", "0.15", PAGELOT_EXE, "export", Path("in"), "--out-dir",
                                Path("out"), "--format", "pdf", "--jobs", "2"},
                               Env());
    int kept = 0;
    for (const std::string& name : Listing(Path("out"))) {
        EXPECT_EQ(name[0] == '.', false) << "a temporary file is left: " << name;
        EXPECT_EQ(Tool("qpdf", {"--check", Path("out/" + name)}).status, 0) << name;
        ++kept;
    }
    run = Pagelot({"export", Path("in"), "--out-dir", Path("out"), "--format", "pdf", "--jobs", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("16 documents: " + std::to_string(16 - kept) + " converted, " +
                           std::to_string(kept) + " already done, 0 failed"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(Listing(Path("out")).size(), 16u);
}

// --- faults of the machine -------------------------------------------------------------------------------

// Faults injected through machine.ini while export reads documents through the machine's DOS layer, and a
// full disk under the outputs (written on the host): each fails the one document with its name and the
// reason, leaves no output and no temporary file, keeps an older output as it was, and in a folder run
// the other documents are converted.
struct ExportFault {
    const char* name;
    std::string doc;                                       // the document that fails, in C:\DOCS
    std::vector<std::pair<std::string, std::string>> ini;  // section, line; "@DIR"/"@IMAGE" = its offsets
    bool fullDisk;                                         // outputs limited to 800 KiB (ulimit -f)
    int status;                                            // of a run over that one document
    std::string message;                                   // on the line of "DOC: "
    std::string reason;                                    // the reader's report, on the next line
};

void PrintTo(const ExportFault& c, std::ostream* os) {
    *os << c.name;
}

// Whether `err` has a line that starts with `prefix` and holds `message`, `reason` on the line after.
bool Says(const std::string& err, const std::string& prefix, const std::string& message,
          const std::string& reason) {
    const std::size_t at = err.find(prefix);
    if (at == std::string::npos) {
        return false;
    }
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end - at);
    const std::string next =
        end == std::string::npos ? "" : err.substr(end + 1, err.find('\n', end + 1) - end - 1);
    return line.find(message) != std::string::npos && next.find(reason) != std::string::npos;
}

class ExportFaults : public Export, public ::testing::WithParamInterface<ExportFault> {};

TEST_P(ExportFaults, FailTheDocumentWithItsReasonAndLeaveNoFile) {
    const ExportFault& c = GetParam();
    testsupport::TempMachine machine;
    const fs::path docs = machine.hostPath("C:\\DOCS");
    fs::create_directories(docs);
    fs::copy_file(kSamples + "/fax.pgl", docs / "FAX.PGL");
    const std::string letter = ReadText(kSamples + "/letter.pgl");
    const std::uint32_t directory = Le32(letter, 104);
    const std::uint32_t image = Le32(letter, directory + 32 + 12 + 10);  // page 1's image block
    if (c.fullDisk) {
        const std::string page =
            (fs::path(kSamples).parent_path() / "tools/samples/pages/picture-1.pbm").string();
        ASSERT_EQ(Pagelot({"pack", (docs / c.doc).string(), page, page, page, page}).status, 0);
    } else {
        fs::copy_file(kSamples + "/letter.pgl", docs / c.doc);
    }
    std::vector<std::string> faults;
    for (auto [section, line] : c.ini) {
        for (auto [mark, offset] : {std::pair{"@DIR", directory + 8}, std::pair{"@IMAGE", image + 200}}) {
            if (const auto at = line.find(mark); at != std::string::npos) {
                line.replace(at, std::string(mark).size(), std::to_string(offset));
            }
        }
        machine.addIniLines(section, {line});
    }
    const std::string doc = (docs / c.doc).string();
    const std::string before = ReadText(doc);
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "export");
        if (!c.fullDisk) {
            return RunProgram(PAGELOT_EXE, args, machine.env());
        }
        args.insert(args.begin(), {"-c", "trap '' XFSZ; ulimit -f 1600; exec \"$0\" \"$@\"", PAGELOT_EXE});
        return RunProgram("/bin/sh", args, machine.env());
    };
    const std::string stem = fs::path(c.doc).stem().string();
    for (const std::string ext : {".pdf", ".tif"}) {
        SCOPED_TRACE(ext);
        const fs::path one = dir_ / ("one" + ext);
        fs::create_directories(one);
        WriteText(one / (stem + ext), "the old file");
        RunResult single = run({doc, "--out", (one / (stem + ext)).string()});
        EXPECT_EQ(single.status, c.status) << single.err;
        EXPECT_TRUE(Says(single.err, "pagelot export: " + doc + ": ", c.message, c.reason)) << single.err;
        EXPECT_EQ(ReadText(one / (stem + ext)), "the old file");
        EXPECT_EQ(Listing(one), std::vector<std::string>{stem + ext});

        // A folder run: the older output (older than the document, so made again) stays as it was.
        const fs::path all = dir_ / ("all" + ext);
        fs::create_directories(all);
        WriteText(all / (stem + ext), "the old file");
        fs::last_write_time(all / (stem + ext), fs::file_time_type::clock::now() - std::chrono::hours(24));
        fs::last_write_time(doc, fs::file_time_type::clock::now() - std::chrono::hours(1));
        RunResult folder =
            run({docs.string(), "--out-dir", all.string(), "--format", ext.substr(1), "--jobs", "2"});
        EXPECT_EQ(folder.status, 1) << folder.err;
        EXPECT_TRUE(Says(folder.err, "pagelot export: " + doc + ": ", c.message, c.reason)) << folder.err;
        EXPECT_NE(folder.out.find("2 documents: 1 converted, 0 already done, 1 failed"), std::string::npos)
            << folder.out;
        EXPECT_EQ(ReadText(all / (stem + ext)), "the old file");
        EXPECT_EQ(Listing(all), (std::vector<std::string>{"FAX" + ext, stem + ext}));
        if (ext == ".pdf") {
            EXPECT_EQ(Tool("qpdf", {"--check", (all / "FAX.pdf").string()}).status, 0);
        }
    }
    EXPECT_TRUE(ReadText(doc) == before) << "the document changed";
    EXPECT_EQ(Listing(docs), (std::vector<std::string>{"FAX.PGL", c.doc}));
}

INSTANTIATE_TEST_SUITE_P(
    Machine, ExportFaults,
    ::testing::Values(ExportFault{"ReadErrorInTheDirectory",
                                  "LETTER.PGL",
                                  {{"faults", "read error = C:\\DOCS\\LETTER.PGL @DIR"}},
                                  false,
                                  2,
                                  "does not open",
                                  "could not be read"},
                      ExportFault{"ReadErrorInAPage",
                                  "LETTER.PGL",
                                  {{"faults", "read error = C:\\DOCS\\LETTER.PGL @IMAGE"}},
                                  false,
                                  2,
                                  "page 1: its image cannot be read",
                                  "could not be read"},
                      ExportFault{"LockedByAnotherProgram",
                                  "LETTER.PGL",
                                  {{"faults", "locked = C:\\DOCS\\LETTER.PGL"}},
                                  false,
                                  1,
                                  "does not open: another program is using it",
                                  "is in use by another program"},
                      ExportFault{"FullOutputDisk", "PICTURE.PGL", {}, true, 1, "cannot write", ""}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
