// Runs of PAGELOTD, headless, on the sample documents, driven by key scripts: the first show of a
// page, zooming to both limits, scrolling to every edge, page turns, notes shown, hidden and
// collapsed, and a document that does not open. The page area of each capture is compared pixel for
// pixel with the page reduced here from the sample's source image (the picture the document was
// packed from); the window frame, the bars and the title are checked where their places are fixed.
#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"
#include "tests/support/config_record.h"
#include "tests/support/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDisk = PAGELOT_DISK_DIR;
const fs::path kSamples = PAGELOT_SAMPLES_DIR;
const fs::path kPages = PAGELOT_SAMPLE_PAGES_DIR;
const fs::path kPagelot = PAGELOT_PAGELOT_EXE;

constexpr int kW = 640;
constexpr int kH = 480;

// A one-bit page: the source image of a sample page.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;  // 1 = black
    bool At(int x, int y) const { return bits[static_cast<std::size_t>(y) * width + x] != 0; }
};

Bitmap ReadPbm(const fs::path& path) {
    Bitmap b;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> b.width >> b.height;
    in.get();
    if (magic != "P4" || b.width <= 0 || b.height <= 0) {
        ADD_FAILURE() << path << " is not a raw PBM";
        return {};
    }
    const int stride = (b.width + 7) / 8;
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stride));
    b.bits.resize(static_cast<std::size_t>(b.width) * b.height);
    for (int y = 0; y < b.height; ++y) {
        in.read(reinterpret_cast<char*>(row.data()), stride);
        for (int x = 0; x < b.width; ++x) {
            b.bits[static_cast<std::size_t>(y) * b.width + x] = (row[x / 8] >> (7 - x % 8)) & 1;
        }
    }
    return b;
}

// A 200 x 100 dpi page as the viewer decodes it: every row twice.
Bitmap DoubleRows(const Bitmap& b) {
    Bitmap d{b.width, 2 * b.height, {}};
    d.bits.resize(static_cast<std::size_t>(d.width) * d.height);
    for (int y = 0; y < d.height; ++y) {
        std::copy_n(b.bits.begin() + static_cast<std::ptrdiff_t>(y / 2) * b.width, b.width,
                    d.bits.begin() + static_cast<std::ptrdiff_t>(y) * d.width);
    }
    return d;
}

// A capture: the colour number of every pixel (through the adapter's palette).
struct Screen {
    std::vector<std::uint8_t> colour;
    std::uint8_t At(int x, int y) const { return colour[static_cast<std::size_t>(y) * kW + x]; }
};

Screen ReadCapture(const fs::path& path) {
    Screen s;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << "no capture " << path;
        return s;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (image.width != kW || image.height != kH ||
        !png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        ADD_FAILURE() << path << " is not a 640 x 480 capture";
        return s;
    }
    const auto& palette = vga::Palette();
    s.colour.assign(kW * kH, 0xFF);
    for (int i = 0; i < kW * kH; ++i) {
        for (int c = 0; c < 16; ++c) {
            if (palette[c].r == rgb[3 * i] && palette[c].g == rgb[3 * i + 1] &&
                palette[c].b == rgb[3 * i + 2]) {
                s.colour[i] = static_cast<std::uint8_t>(c);
                break;
            }
        }
    }
    return s;
}

// A rectangle of the page in page pixels, right and bottom exclusive.
struct Rect {
    int left, top, right, bottom;
};

// The screen colour of each reduced pixel of a page region shown from (x0, y0) at factor f:
// the black pixels of its f x f block through the gray rule (beyond the page: white).
std::uint8_t Expected(const Bitmap& page, int f, int x0, int y0, int bx, int by) {
    static const std::uint8_t kColour[4] = {15, 7, 8, 0};
    int count = 0;
    for (int y = y0 + by * f; y < std::min(y0 + (by + 1) * f, page.height); ++y) {
        for (int x = x0 + bx * f; x < std::min(x0 + (bx + 1) * f, page.width); ++x) {
            count += page.At(x, y);
        }
    }
    return kColour[KDXDISP_CountToLevel(4, static_cast<std::uint16_t>(f), static_cast<std::uint16_t>(count),
                                        KDXDISP_FactorWeight(static_cast<std::uint16_t>(f)))];
}

// What a view shows: the page from page column x0 and row y0 at factor f, w x h reduced pixels at
// screen position (sx, sy). Blocks that touch one of the masks (the notes drawn into the page) are
// not compared.
struct Shown {
    int f, x0, y0, w, h, sx, sy;
};

void ExpectPageArea(const Screen& screen, const Bitmap& page, const Shown& v, const std::vector<Rect>& masks,
                    const std::string& what) {
    ASSERT_FALSE(screen.colour.empty()) << what;
    int bad = 0;
    int compared = 0;
    for (int by = 0; by < v.h && bad < 5; ++by) {
        for (int bx = 0; bx < v.w && bad < 5; ++bx) {
            const int px = v.x0 + bx * v.f;
            const int py = v.y0 + by * v.f;
            bool masked = false;
            for (const Rect& m : masks) {
                masked = masked || (px + v.f > m.left && px < m.right && py + v.f > m.top && py < m.bottom);
            }
            if (masked) {
                continue;
            }
            ++compared;
            const std::uint8_t want = Expected(page, v.f, v.x0, v.y0, bx, by);
            const std::uint8_t got = screen.At(v.sx + bx, v.sy + by);
            if (got != want) {
                ADD_FAILURE() << what << ": screen (" << v.sx + bx << ", " << v.sy + by << ") is " << int(got)
                              << ", the page gives " << int(want);
                ++bad;
            }
        }
    }
    EXPECT_GT(compared, v.w * v.h / 2) << what << ": most of the page area is compared";
}

// The frame of the image window (thickness 1, colour 0) around x0..x1, y0..y1. Its top, bottom and
// left edges start one pixel left of x0: at x0 = 0 that is beyond the screen's left edge (an unsigned
// coordinate), and the writer draws nothing of them.
void ExpectFrame(const Screen& s, int x0, int y0, int x1, int y1, const std::string& what) {
    for (int y = y0; y < y1; ++y) {
        ASSERT_EQ(s.At(x1, y), 0) << what << ": right edge at y " << y;
        if (x0 > 0) {
            ASSERT_EQ(s.At(x0 - 1, y), 0) << what << ": left edge at y " << y;
        }
    }
    if (x0 == 0) {
        return;
    }
    for (int x = x0 - 1; x <= x1; ++x) {
        ASSERT_EQ(s.At(x, y0 - 1), 0) << what << ": top edge at x " << x;
        ASSERT_EQ(s.At(x, y1), 0) << what << ": bottom edge at x " << x;
    }
}

// True when the window areas of two captures are equal.
bool SameWindow(const Screen& a, const Screen& b, int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (a.At(x, y) != b.At(x, y)) {
                return false;
            }
        }
    }
    return true;
}

// Columns of ink (colour 0) in the title strip's label rows between x0 and x1.
std::pair<int, int> InkSpan(const Screen& s, int x0, int x1) {
    int first = -1;
    int last = -1;
    for (int x = x0; x < x1; ++x) {
        for (int y = 27; y < 36; ++y) {
            if (s.At(x, y) == 0) {
                first = first < 0 ? x : first;
                last = x;
            }
        }
    }
    return {first, last};
}

using testsupport::Slurp;

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// White samples where the view shows its page (a background screen has next to none).
int WhiteInPageArea(const Screen& screen) {
    int white = 0;
    for (int y = 60; y < 440; y += 4) {
        for (int x = 40; x < 590; x += 4) {
            white += screen.At(x, y) == 15 ? 1 : 0;
        }
    }
    return white;
}

// The installed viewer on a fresh machine, the sample documents in C:\DOCS.
class ViewerRun : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<testsupport::TempMachine>();
        dir_ = machine_->hostPath("C:\\PAGELOT");
        fs::create_directories(fs::path(dir_) / "TEMP");
        fs::create_directories(machine_->hostPath("C:\\DOCS"));
        fs::copy_file(kDisk / "PAGELOTD.EX_", fs::path(dir_) / "PAGELOTD.EXE");
        fs::permissions(fs::path(dir_) / "PAGELOTD.EXE", fs::perms::owner_exec, fs::perm_options::add);
        for (const char* f : {"PAGELOTD.LBR", "PAGELOTD.MSG"}) {
            fs::copy_file(kDisk / f, fs::path(dir_) / f);
        }
        std::ofstream(fs::path(dir_) / "PAGELOTD.CFG", std::ios::binary)
            << testsupport::ConfigRecord(1, 1, "C:\\PAGELOT\\TEMP");
        for (const char* s : {"letter", "fax", "fine600"}) {
            std::string upper = s;
            for (char& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            fs::copy_file(kSamples / (std::string(s) + ".pgl"),
                          machine_->hostPath("C:\\DOCS\\" + upper + ".PGL"));
        }
        out_ = fs::path(machine_->path()) / "out";
        fs::create_directories(out_);
    }

    // Runs the viewer on a document (none when empty) with the key script; "snap NAME" lines name
    // captures in out_.
    testsupport::RunResult Run(const std::string& document, const std::vector<std::string>& keys,
                               const std::map<std::string, std::string>& extraEnv = {}) {
        std::string script;
        for (const std::string& k : keys) {
            if (k.rfind("snap ", 0) == 0) {
                script += "snap " + (out_ / (k.substr(5) + ".png")).string() + "\n";
            } else {
                script += k + "\n";
            }
        }
        std::ofstream(out_ / "keys.txt") << script;
        fs::remove(out_ / "hs.log");
        auto env = machine_->env();
        env["PAGELOT_HOST"] = "headless";
        env["PAGELOT_KEYS"] = (out_ / "keys.txt").string();
        env["PAGELOT_CAPTURE"] = (out_ / "end.png").string();
        env["PAGELOT_HSLOG"] = (out_ / "hs.log").string();
        env.insert(extraEnv.begin(), extraEnv.end());
        std::vector<std::string> args;
        if (!document.empty()) {
            args.push_back(document);
        }
        return testsupport::RunProgram((fs::path(dir_) / "PAGELOTD.EXE").string(), args, env, std::nullopt,
                                       60, dir_);
    }
    Screen Snap(const std::string& name) { return ReadCapture(out_ / (name + ".png")); }
    std::string Trace() { return Slurp(out_ / "hs.log"); }

    std::unique_ptr<testsupport::TempMachine> machine_;
    std::string dir_;
    fs::path out_;
};

// Letter page 1: a framed stamp note at (1096, 296, 400 x 144) with its shadow, and a tinted area at
// (192, 706, 520 x 48); page 2: an area at (200, 300, 1300 x 72) and a mark laid over the page at
// (1304, 1640, 240 x 140); page 3: a stamp at (200, 1900).
const std::vector<Rect> kLetter1Notes = {{1096, 296, 1096 + 408, 296 + 152}, {192, 706, 712, 754}};
const std::vector<Rect> kLetter2Notes = {{200, 300, 1500, 372}, {1304, 1640, 1544, 1780}};

TEST_F(ViewerRun, LetterIsFirstShownAtFactorThreeInANarrowedCentredWindow) {
    const auto r = Run("C:\\DOCS\\LETTER.PGL", {"snap first"});
    EXPECT_EQ(r.status, 99) << r.err;
    const Screen s = Snap("first");
    const Bitmap page = ReadPbm(kPages / "letter-1.pbm");
    // 1700 x 2200 at factor 3: 567 x 734 reduced; window x 32 to 599, y 49 to 463; no horizontal bar.
    ExpectPageArea(s, page, {3, 0, 0, 567, 414, 32, 49}, kLetter1Notes, "first show");
    ExpectFrame(s, 32, 49, 599, 463, "first show");
    // The vertical bar stands right of the window (text columns 76 and 77, x 600 to 615): its track
    // shows light gray in every row.
    int bar = 0;
    for (int y = 64; y < 448; ++y) {
        bool light = false;
        for (int x = 600; x < 616; ++x) {
            light = light || s.At(x, y) == 7;
        }
        bar += light ? 1 : 0;
    }
    EXPECT_GT(bar, 350) << "the vertical scroll bar is drawn";
    // The title: "1 of 3" drawn from x 254 (42 pixels wide).
    const auto [first, last] = InkSpan(s, 200, 400);
    EXPECT_GE(first, 254);
    EXPECT_LT(last, 254 + 42);
    EXPECT_EQ(InkSpan(s, 65, 76).first, -1) << "\"File:\" ends at x 64, the name starts at x 76";
    EXPECT_NE(InkSpan(s, 30, 60).first, -1) << "File: is drawn";
    EXPECT_NE(InkSpan(s, 76, 200).first, -1) << "the file name is drawn";
}

TEST_F(ViewerRun, ZoomInAndOutToBothLimitsBeeps) {
    const auto r = Run("C:\\DOCS\\LETTER.PGL", {"key +++", "key +++", "snap level3", "key +++", "key ---",
                                                "key ---", "key ---", "key ---", "snap level7", "key ---"});
    EXPECT_EQ(r.status, 99) << r.err;
    EXPECT_EQ(Count(Trace(), "BEEP<01>"), 2) << "refused at level 3 and at level 7";
    const Bitmap page = ReadPbm(kPages / "letter-1.pbm");
    // Level 3: factor 1, 1700 x 2200: both bars, the window of the table (x 0 to 623, y 49 to 447).
    const Screen s3 = Snap("level3");
    ExpectPageArea(s3, page, {1, 0, 0, 623, 398, 0, 49}, kLetter1Notes, "level 3");
    ExpectFrame(s3, 0, 49, 623, 447, "level 3");
    // Level 7: factor 8, 213 x 275 reduced, centred at x 208 (no bars); the window ends at y 324.
    const Screen s7 = Snap("level7");
    ExpectPageArea(s7, page, {8, 0, 0, 213, 275, 208, 49}, kLetter1Notes, "level 7");
    ExpectFrame(s7, 208, 49, 421, 324, "level 7");
}

TEST_F(ViewerRun, ScrollingReachesEveryEdgeAndBeepsBeyond) {
    std::vector<std::string> keys;
    for (int i = 0; i < 4; ++i) {
        keys.push_back("key PGD");
    }
    keys.insert(keys.end(), {"snap bottom", "key DNA", "key PGD"});
    for (int i = 0; i < 4; ++i) {
        keys.push_back("key PGU");
    }
    keys.insert(keys.end(), {"key UPA", "key +++", "key +++"});  // factor 1: 1700 x 2200
    for (int i = 0; i < 4; ++i) {
        keys.push_back("key CAR");
    }
    keys.insert(keys.end(), {"snap right", "key RIA", "key CAR"});
    for (int i = 0; i < 4; ++i) {
        keys.push_back("key CAL");
    }
    keys.insert(keys.end(), {"key LEA", "snap left"});
    const auto r = Run("C:\\DOCS\\LETTER.PGL", keys);
    EXPECT_EQ(r.status, 99) << r.err;
    // 734 rows, 414 shown: three large steps of 100 and a short one reach the bottom; then DNA, PGD
    // at the bottom, UPA at the top, RIA and CAR at the right, LEA at the left beep.
    EXPECT_EQ(Count(Trace(), "BEEP<01>"), 6);
    const Bitmap page = ReadPbm(kPages / "letter-1.pbm");
    // Bottom: rows 320 to 733 of the reduced page, the last one (page row 2199 alone) included.
    ExpectPageArea(Snap("bottom"), page, {3, 0, 320 * 3, 567, 414, 32, 49}, kLetter1Notes, "bottom");
    // Right edge at factor 1: the window ends with column 1699, its left column is 1077; the walk
    // starts at the multiple of 8 below, column 1072.
    ExpectPageArea(Snap("right"), page, {1, 1072, 0, 623, 398, 0, 49}, kLetter1Notes, "right edge");
    ExpectPageArea(Snap("left"), page, {1, 0, 0, 623, 398, 0, 49}, kLetter1Notes, "left edge");
}

TEST_F(ViewerRun, HomeAndEndGoToTheFirstAndLastPage) {
    const auto r = Run("C:\\DOCS\\LETTER.PGL",
                       {"key HOM", "key END", "snap last", "key END", "key HOM", "snap first", "key HOM"});
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    EXPECT_NE(trace.find("=> 1AHOM"), std::string::npos)
        << "MAIN.AID gives the keys HOM and END to the window";
    EXPECT_EQ(Count(trace, "BEEP<01>"), 3) << "HOM on the first page (twice), END on the last";
    ExpectPageArea(Snap("last"), ReadPbm(kPages / "letter-3.pbm"), {3, 0, 0, 567, 414, 32, 49}, {},
                   "last page");
    ExpectPageArea(Snap("first"), ReadPbm(kPages / "letter-1.pbm"), {3, 0, 0, 567, 414, 32, 49},
                   kLetter1Notes, "first page");
}

TEST_F(ViewerRun, ClicksInTheScrollBarsMoveTheViewTowardsThem) {
    // Level 5: the vertical bar in text columns 76 and 77, its track from row 5; then level 3 (factor
    // 1) with the horizontal bar on row 29, its track from column 3.
    const auto r = Run("C:\\DOCS\\LETTER.PGL", {"click 25 76", "snap down", "click 6 77", "snap up",
                                                "key +++", "key +++", "click 29 60", "snap right"});
    EXPECT_EQ(r.status, 99) << r.err;
    EXPECT_EQ(Count(Trace(), "BEEP<01>"), 0);
    const Bitmap page = ReadPbm(kPages / "letter-1.pbm");
    // One large vertical step (100 reduced rows) down, then back up.
    ExpectPageArea(Snap("down"), page, {3, 0, 300, 567, 414, 32, 49}, kLetter1Notes, "after a click below");
    ExpectPageArea(Snap("up"), page, {3, 0, 0, 567, 414, 32, 49}, kLetter1Notes, "after a click above");
    // One large horizontal step (300 columns) right: the walk starts at column 296.
    ExpectPageArea(Snap("right"), page, {1, 296, 0, 623, 398, 0, 49}, kLetter1Notes, "after a click right");
}

// The sliders follow the mouse: the vertical one dragged from its place at the top (row 5, columns
// 76-77) down to row 10, drawn at every row on the way, shows reduced row 159 (80 of the 368 pixels
// of its travel over 734 rows); at level 3 the horizontal one dragged from column 3 to column 30
// shows page column 639 (216 of 574 over 1700).
TEST_F(ViewerRun, SlidersAreDraggedWithTheMouse) {
    const auto r = Run("C:\\DOCS\\LETTER.PGL",
                       {"drag 5 76 10 76", "snap vdrag", "key +++", "key +++", "drag 29 3 29 30", "snap hdrag"});
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    EXPECT_EQ(Count(trace, "BEEP<01>"), 0);
    std::size_t at = 0;
    for (int row = 6; row <= 10; ++row) {
        at = trace.find("MERGE,VSLIDE.ICO," + std::to_string(row) + ",76", at);
        ASSERT_NE(at, std::string::npos) << "the slider at row " << row;
    }
    const Bitmap page = ReadPbm(kPages / "letter-1.pbm");
    ExpectPageArea(Snap("vdrag"), page, {3, 0, 477, 567, 414, 32, 49}, kLetter1Notes, "after the vertical drag");
    EXPECT_NE(trace.find("MERGE,HSLIDE.ICO,29,30"), std::string::npos);
    // Column 639, the walk starting at the byte boundary before it, 632 (and at row 476 after the zoom).
    ExpectPageArea(Snap("hdrag"), page, {1, 632, 476, 623, 398, 0, 49}, kLetter1Notes,
                   "after the horizontal drag");
}

TEST_F(ViewerRun, PageTurnsShowEachPageWithItsNumber) {
    const auto r = Run("C:\\DOCS\\LETTER.PGL", {"key CPU", "key CPD", "snap page2", "key CPD", "snap page3",
                                                "key CPD", "key CPU", "key CPU", "snap page1", "key CPU"});
    EXPECT_EQ(r.status, 99) << r.err;
    EXPECT_EQ(Count(Trace(), "BEEP<01>"), 3) << "CPU on the first page (twice), CPD on the last";
    const Screen s1 = Snap("page1");
    const Screen s2 = Snap("page2");
    ExpectPageArea(s2, ReadPbm(kPages / "letter-2.pbm"), {3, 0, 0, 567, 414, 32, 49}, kLetter2Notes,
                   "page 2");
    ExpectPageArea(Snap("page3"), ReadPbm(kPages / "letter-3.pbm"), {3, 0, 0, 567, 414, 32, 49}, {},
                   "page 3");
    ExpectPageArea(s1, ReadPbm(kPages / "letter-1.pbm"), {3, 0, 0, 567, 414, 32, 49}, kLetter1Notes,
                   "page 1");
    // The counter is drawn from x 254: "1 of 3" is 42 pixels wide, "2 of 3" 44 (a '1' advances 6).
    const auto [first1, last1] = InkSpan(s1, 200, 400);
    const auto [first2, last2] = InkSpan(s2, 200, 400);
    EXPECT_GE(first1, 254);
    EXPECT_LT(last1, 254 + 42);
    EXPECT_GE(first2, 254);
    EXPECT_LT(last2, 254 + 44);
    EXPECT_GT(last2, last1);
}

TEST_F(ViewerRun, NotesAreHiddenShownAndCollapsed) {
    const auto r =
        Run("C:\\DOCS\\LETTER.PGL", {"snap full", "key ALT-A", "text H", "snap hidden", "key ALT-A", "text S",
                                     "snap shown", "key ALT-A", "text C", "snap collapsed"});
    EXPECT_EQ(r.status, 99) << r.err;
    const Bitmap page = ReadPbm(kPages / "letter-1.pbm");
    const Shown v{3, 0, 0, 567, 414, 32, 49};
    // Hidden: the page alone, everywhere.
    ExpectPageArea(Snap("hidden"), page, v, {}, "notes hidden");
    const Screen full = Snap("full");
    const Screen shown = Snap("shown");
    EXPECT_TRUE(SameWindow(full, shown, 32, 49, 599, 463)) << "shown again in full";
    // In full: the stamp's frame darkens the white page; the tinted area has yellow (14) for white.
    const int sx = 32 + 1096 / 3;
    const int sy = 49 + 296 / 3;
    EXPECT_NE(full.At(sx, sy + 20), 15) << "left edge of the stamp's frame";
    EXPECT_EQ(Snap("hidden").At(sx, sy + 20), 15) << "no frame while notes are hidden";
    int yellow = 0;
    for (int x = 32 + 192 / 3; x < 32 + 712 / 3; ++x) {
        yellow += full.At(x, 49 + 710 / 3) == 14 ? 1 : 0;
    }
    EXPECT_GT(yellow, 100);
    // Collapsed: a 16 x 16 marker box in place of the stamp; the stamp's inside is page again.
    const Screen collapsed = Snap("collapsed");
    int red = 0;
    for (int y = sy; y < sy + 6; ++y) {
        for (int x = sx; x < sx + 6; ++x) {
            red += collapsed.At(x, y) == 12 ? 1 : 0;
        }
    }
    EXPECT_GT(red, 0) << "the marker tint";
    ExpectPageArea(collapsed, page, v, {{1096, 296, 1096 + 16, 296 + 16}, {192, 706, 712, 754}}, "collapsed");
}

TEST_F(ViewerRun, FaxPageWithDoubledRowsScrollsOverItsWholeHeight) {
    const auto r =
        Run("C:\\DOCS\\FAX.PGL", {"snap top", "key PGD", "key PGD", "key PGD", "key PGD", "snap bottom"});
    EXPECT_EQ(r.status, 99) << r.err;
    const Bitmap page = DoubleRows(ReadPbm(kPages / "fax-1.pbm"));
    ASSERT_EQ(page.height, 2200);
    ExpectPageArea(Snap("top"), page, {3, 0, 0, 567, 414, 32, 49}, {}, "fax top");
    // The bottom half of the page is reached: rows 320 to 733 of the 734 reduced rows.
    ExpectPageArea(Snap("bottom"), page, {3, 0, 320 * 3, 567, 414, 32, 49}, {}, "fax bottom");
}

// The tallest page pack writes (32736 rows) scrolls to its bottom: every strip down there decodes
// and shows, at the first zoom (factor 3) whose view reaches one block past the last row.
TEST_F(ViewerRun, TallestPageScrollsToItsBottom) {
    Bitmap page;
    page.width = 1700;
    page.height = 32736;
    page.bits.assign(static_cast<std::size_t>(page.width) * page.height, 0);
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            page.bits[static_cast<std::size_t>(y) * page.width + x] = y % 97 == 0 || (x + y / 3) % 211 < 4;
        }
    }
    {
        std::ofstream pbm(out_ / "tall.pbm", std::ios::binary);
        pbm << "P4\n" << page.width << " " << page.height << "\n";
        const int stride = (page.width + 7) / 8;
        std::vector<char> row(static_cast<std::size_t>(stride));
        for (int y = 0; y < page.height; ++y) {
            std::fill(row.begin(), row.end(), 0);
            for (int x = 0; x < page.width; ++x) {
                row[static_cast<std::size_t>(x / 8)] |= static_cast<char>(page.At(x, y) << (7 - x % 8));
            }
            pbm.write(row.data(), stride);
        }
    }
    const auto pack = testsupport::RunProgram(
        kPagelot.string(), {"pack", machine_->hostPath("C:\\DOCS\\TALL.PGL"), (out_ / "tall.pbm").string()});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // 10912 reduced rows, 414 shown, large steps of 100 rows: 105 steps reach the bottom, one more beeps.
    std::vector<std::string> keys(106, "key PGD");
    keys.push_back("snap bottom");
    const auto r = Run("C:\\DOCS\\TALL.PGL", keys);
    EXPECT_EQ(r.status, 99) << r.err;
    EXPECT_EQ(Count(Trace(), "BEEP<01>"), 1);
    EXPECT_EQ(Count(Trace(), "KDXERROR"), 0) << "a report was shown";
    ExpectPageArea(Snap("bottom"), page, {3, 0, (10912 - 414) * 3, 567, 414, 32, 49}, {}, "bottom");
}

TEST_F(ViewerRun, PageAt600DpiShowsBothBars) {
    const auto r = Run("C:\\DOCS\\FINE600.PGL", {"snap first"});
    EXPECT_EQ(r.status, 99) << r.err;
    const Bitmap page = ReadPbm(kPages / "fine-1.pbm");
    ExpectPageArea(Snap("first"), page, {8, 0, 0, 623, 398, 0, 49}, {}, "600 dpi");
}

TEST_F(ViewerRun, PageLargerThanMemoryComesBackFromTheSwapFile) {
    // 5100 x 6600 pixels decode into 4 MB of strips, far more than the far heap: going down writes
    // the upper strips out, going back up reads them in again.
    const auto r = Run("C:\\DOCS\\FINE600.PGL", {"key PGD", "key PGD", "key PGD", "snap bottom", "key PGU",
                                                 "key PGU", "key PGU", "snap top"});
    EXPECT_EQ(r.status, 99) << r.err;
    const Bitmap page = ReadPbm(kPages / "fine-1.pbm");
    // 825 reduced rows, 398 shown: the bottom shows rows 427 to 824.
    ExpectPageArea(Snap("bottom"), page, {8, 0, 427 * 8, 623, 398, 0, 49}, {}, "600 dpi bottom");
    ExpectPageArea(Snap("top"), page, {8, 0, 0, 623, 398, 0, 49}, {}, "600 dpi top again");
}

TEST_F(ViewerRun, TurningToA100DpiPageRaisesTheLevelAndKeepsTheHorizontalPosition) {
    // Page 1 at 200 dpi, page 2 at 100 dpi, packed by pagelot.
    const auto pack =
        testsupport::RunProgram(kPagelot.string(), {"pack", machine_->hostPath("C:\\DOCS\\MIXED.PGL"),
                                                    "--dpi", "200", (kPages / "letter-1.pbm").string(),
                                                    "--dpi", "100", (kPages / "letter-2.pbm").string()});
    ASSERT_EQ(pack.status, 0) << pack.err;
    // Level 3 (factor 1 at 200 dpi), one large step right and a small one down, then the next page.
    const auto r = Run("C:\\DOCS\\MIXED.PGL", {"key +++", "key +++", "key CAR", "key DNA", "key CPD",
                                               "snap turned", "key +++", "key ---", "snap out"});
    EXPECT_EQ(r.status, 99) << r.err;
    EXPECT_EQ(Count(Trace(), "BEEP<01>"), 1) << "level 5 is the smallest of 100 dpi pages";
    const Bitmap page = ReadPbm(kPages / "letter-2.pbm");
    // Level 5 at 100 dpi is factor 1: the view is at the top of page 2, still 300 columns from the
    // left; the walk starts at column 296, the multiple of 8 below.
    ExpectPageArea(Snap("turned"), page, {1, 296, 0, 623, 398, 0, 49}, {}, "page 2, level 5");
    // Level 6, factor 2: column 150 of the reduced page at the left edge of the window.
    ExpectPageArea(Snap("out"), page, {2, 296, 0, 623, 398, 0, 49}, {}, "page 2, level 6");
}

TEST_F(ViewerRun, MenuCommandsZoomAtOnceAndCloseTheDocument) {
    // View > Zoom In from the menu bar: the window resumes with "+++" and shows level 4 (factor 2);
    // then File > Close puts the background screen back.
    const auto r = Run("C:\\DOCS\\LETTER.PGL",
                       {"key ALT-V", "text I", "snap zoomed", "key ALT-F", "text C", "snap closed"});
    EXPECT_EQ(r.status, 99) << r.err;
    const Bitmap page = ReadPbm(kPages / "letter-1.pbm");
    // 850 x 1100 reduced: both bars, the window of the table.
    ExpectPageArea(Snap("zoomed"), page, {2, 0, 0, 623, 398, 0, 49}, kLetter1Notes, "zoomed from the menu");
    const std::string trace = Trace();
    const auto close = trace.rfind("USE,BKGROUND.AID/RC");
    ASSERT_NE(close, std::string::npos) << "the background screen is shown again";
    EXPECT_NE(trace.find("HSMENU,SELECT,-,FC", close), std::string::npos) << "Close is greyed";
    EXPECT_NE(trace.find("HSMENU,SELECT,-,VI", close), std::string::npos) << "the view group is greyed";
    EXPECT_LT(WhiteInPageArea(Snap("closed")), 200) << "no page left on the screen";
}

TEST_F(ViewerRun, EscapeInTheMenuDoesNotRepeatTheLastViewCommand) {
    // View > Next Page, then the menu again and ESC: the view resumes with nothing to do.
    const auto r = Run("C:\\DOCS\\LETTER.PGL", {"key ALT-V", "text N", "snap next", "key ALT-V", "key ESC",
                                                "snap resumed", "key ESC", "key ESC", "snap again"});
    EXPECT_EQ(r.status, 99) << r.err;
    const Bitmap page2 = ReadPbm(kPages / "letter-2.pbm");
    for (const char* snap : {"next", "resumed", "again"}) {
        ExpectPageArea(Snap(snap), page2, {3, 0, 0, 567, 414, 32, 49}, kLetter2Notes, snap);
    }
}

TEST_F(ViewerRun, ExitAnsweredNoOnAFullDiskKeepsThePage) {
    // The swap file of the letter takes about 518 KB of the 520 KB left: the screen image saved around
    // the exit question does not fit, and cannot be put back.
    machine_->addIniLines("drive C", {"free = 520000"});
    const auto r = Run("C:\\DOCS\\LETTER.PGL", {"key ESC", "key RET", "key RIA", "key RET", "snap after"});
    EXPECT_EQ(r.status, 99) << r.err;
    ASSERT_NE(Trace().find("USE, EXIT.AID"), std::string::npos) << "the exit question was asked";
    ExpectPageArea(Snap("after"), ReadPbm(kPages / "letter-1.pbm"), {3, 0, 0, 567, 414, 32, 49},
                   kLetter1Notes, "after No");
}

TEST_F(ViewerRun, DocumentThatDoesNotOpenBringsFileOpenBack) {
    std::ofstream(machine_->hostPath("C:\\DOCS\\BROKEN.PGL"), std::ios::binary) << std::string(600, 'x');
    const auto r = Run("C:\\DOCS\\BROKEN.PGL", {"key RET", "snap after"});
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    // The engine's report; when it is closed the first menu pass runs File Open at once, before any
    // menu input (the open dialog, or the bell while Open is not in the viewer yet).
    const auto report = trace.find("OPEN,KDXERROR.AID");
    ASSERT_NE(report, std::string::npos) << "the failure is reported";
    const auto closed = trace.find("CLOSE<01>", report);
    ASSERT_NE(closed, std::string::npos);
    const auto menu = trace.find("HSMENU,INPUT", closed);
    const auto open = std::min(trace.find("OPENFILE.AID", closed), trace.find("BEEP<01>", closed));
    ASSERT_NE(open, std::string::npos) << "File Open runs";
    EXPECT_TRUE(menu == std::string::npos || open < menu) << "File Open runs before any menu input";
}

// ---- The dialogs: the file chooser, Go To Page, help, Save As ---------------------------------------

// The text of a message of the installed message file, its {1} replaced.
std::string MessageText(int number, const std::string& param = "") {
    std::ifstream in(kDisk / "PAGELOTD.MSG");
    const std::string key = "Message" + std::to_string(number) + "=";
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind(key, 0) == 0) {
            std::string text = line.substr(key.size());
            if (const auto at = text.find("{1}"); at != std::string::npos) {
                text.replace(at, 3, param);
            }
            return text;
        }
    }
    ADD_FAILURE() << "no " << key;
    return "";
}

// The texts of the message boxes in a trace, each put together from its lines: a line cut at a
// blank goes on after it (a path cut after a backslash goes on at once).
std::vector<std::string> Reports(const std::string& trace) {
    std::vector<std::string> reports;
    std::istringstream in(trace);
    std::string line;
    bool inBox = false;
    while (std::getline(in, line)) {
        if (line.rfind("OPEN,KDX", 0) == 0) {
            reports.emplace_back();
            inBox = true;
        } else if (inBox && line.rfind("DISPLAY,ERROR_TXT,", 0) == 0) {
            const auto equals = line.find('=');
            const auto end = line.find("<01> => ");
            std::string& report = reports.back();
            if (!report.empty() && report.back() != '\\') {
                report += ' ';
            }
            report += line.substr(equals + 1, end - equals - 1);
        } else if (line.rfind("SCREEN,INPUT", 0) == 0) {
            inBox = false;
        }
    }
    return reports;
}

// Cells of the file chooser (its top left corner at row 4, column 9).
constexpr int kFileLine1Row = 11;  // first line of the three lists
constexpr int kFileListCol = 15;   // the file list
constexpr int kFileArrowCol = 28;  // its arrows and slider track
constexpr int kFileDownRow = 20;   // its down arrow
constexpr int kFileTrackEnd = 19;  // the last piece of its track

const Shown kLetterFirst = {3, 0, 0, 567, 414, 32, 49};

// Keys that replace the filter the chooser puts into its path field ("*.PGL") with a typed text.
std::vector<std::string> TypePath(const std::string& text, std::vector<std::string> before = {}) {
    before.push_back("key END");
    for (int i = 0; i < 5; ++i) {
        before.push_back("key BKS");
    }
    before.push_back("text " + text);
    before.push_back("key RET");
    return before;
}

// a + b.
std::vector<std::string> Then(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ViewerRun, OpenTakesATypedPathOrAWalkWithKeys) {
    // Without a document the file chooser comes first, in the current directory C:\PAGELOT.
    auto r = Run("", Then(TypePath("C:\\DOCS\\LETTER.PGL", {"snap chooser"}), {"snap typed"}));
    EXPECT_EQ(r.status, 99) << r.err;
    ExpectPageArea(Snap("typed"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes,
                   "typed path");
    std::string trace = Trace();
    EXPECT_NE(trace.find("DISPLAY,MENU_TITLE=  Open File  "), std::string::npos);
    EXPECT_NE(trace.find("DISPLAY,CUR_PATH=C:\\PAGELOT\\*.PGL"), std::string::npos);

    // Tab twice to the directories, ".." up to the root, Enter on DOCS, back tab to the files, the
    // letter L, Enter.
    r = Run("", {"key TAB", "key TAB", "key RET", "key RET", "snap docs", "key BAT", "text L", "snap found",
                 "key RET", "snap walked"});
    EXPECT_EQ(r.status, 99) << r.err;
    trace = Trace();
    EXPECT_NE(trace.find("DISPLAY,CUR_PATH=C:\\*.PGL"), std::string::npos) << "the root";
    EXPECT_NE(trace.find("DISPLAY,CUR_PATH=C:\\DOCS\\*.PGL"), std::string::npos);
    const auto files = trace.rfind("DISPLAY,FILE_NAME,1=");
    ASSERT_NE(files, std::string::npos);
    EXPECT_EQ(trace.compare(files, 28, "DISPLAY,FILE_NAME,1=FAX.PGL<"), 0) << trace.substr(files, 40);
    EXPECT_NE(trace.find("DISPLAY,FILE_NAME,3=LETTER.PGL"), std::string::npos);
    EXPECT_NE(trace.find("SCREEN,FIRST,FILE_NAME, 3"), std::string::npos) << "the letter search";
    ExpectPageArea(Snap("walked"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes, "walked");
    // The chooser put back the current directory it found.
    EXPECT_TRUE(Reports(trace).empty());
}

// DOS names are upper case: the letter search takes the lower-case letter a person types too.
TEST_F(ViewerRun, LetterSearchFindsANameByALowerCaseLetter) {
    const auto r = Run("", {"key TAB", "key TAB", "key RET", "text p", "text d", "key RET", "key BAT", "text l",
                            "key RET", "snap found"});
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    EXPECT_NE(trace.find("DISPLAY,CUR_PATH=C:\\DOCS\\*.PGL"), std::string::npos) << "d found DOCS";
    EXPECT_NE(trace.find("SCREEN,FIRST,FILE_NAME, 3"), std::string::npos) << "l found LETTER.PGL";
    ExpectPageArea(Snap("found"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes, "found");
}

// 25 documents in a folder, P01.PGL to P25.PGL; P17 is the letter, the others the fax.
void PutManyDocuments(const fs::path& many) {
    fs::create_directories(many);
    for (int i = 1; i <= 25; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "P%02d.PGL", i);
        fs::copy_file(kSamples / (i == 17 ? "letter.pgl" : "fax.pgl"), many / name);
    }
}

TEST_F(ViewerRun, OpenWithTheMouseScrollsTheListsAndDoubleClickOpens) {
    PutManyDocuments(machine_->hostPath("C:\\DOCS\\MANY"));
    const auto cell = [](int row, int col) { return std::to_string(row) + " " + std::to_string(col); };
    const auto r = Run("", Then(TypePath("C:\\DOCS\\MANY\\"),
                                {"snap many",
                                 // the down arrow on the last visible line scrolls by one
                                 "click " + cell(kFileLine1Row + 9, kFileListCol),
                                 "click " + cell(kFileDownRow, kFileArrowCol), "snap scrolled",
                                 // the track below the slider pages down
                                 "click " + cell(kFileTrackEnd, kFileArrowCol), "snap paged",
                                 // a double click on the line of P17
                                 "double " + cell(kFileLine1Row + 5, kFileListCol), "snap opened"}));
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    // After the arrow the window starts at P02; after the page at P12 (ten lines further).
    const auto scrolled = trace.find("DISPLAY,FILE_NAME,1=P02.PGL");
    ASSERT_NE(scrolled, std::string::npos) << "the arrow scrolled the list";
    const auto paged = trace.find("DISPLAY,FILE_NAME,1=P12.PGL", scrolled);
    ASSERT_NE(paged, std::string::npos) << "the track paged the list";
    // The slider moves between the ends of the track (rows 12 to 19) as the list does.
    EXPECT_NE(trace.find("MERGE,VSLID3.ICO,19,28", 0), std::string::npos) << "at first it fits nowhere else";
    EXPECT_NE(trace.find("MERGE,VSLID3.ICO,12,28"), std::string::npos) << "at the top";
    EXPECT_NE(trace.find("MERGE,VSLID3.ICO,13,28", scrolled), std::string::npos) << "one item down";
    EXPECT_NE(trace.find("MERGE,VSLID3.ICO,15,28", paged), std::string::npos) << "item 11 of 25";
    ExpectPageArea(Snap("opened"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes,
                   "double click");

    // A click on a line, then on OK.
    const auto r2 =
        Run("", Then(TypePath("C:\\DOCS\\MANY\\"),
                     {"click " + cell(kFileLine1Row + 1, kFileListCol), "click 24 30", "snap ok"}));
    EXPECT_EQ(r2.status, 99) << r2.err;
    const std::string trace2 = Trace();
    const auto ok = trace2.find("1AOKK");
    ASSERT_NE(ok, std::string::npos);
    EXPECT_EQ(trace2.find("BEEP", ok), std::string::npos);
    EXPECT_NE(trace2.find("USE,MAIN.AID", ok), std::string::npos) << "P02.PGL is shown";
}

// The file list's slider follows the mouse along its track (rows 12 to 19), the list with it: dragged
// from the top to the bottom of the track, through rows 13, 14 and 15 (windows from P02, P09 and
// P12 of the 25), to row 19 (the last window, from P16), and back up to row 15, where it lands on
// the window from P12, whose sixth line, P17, a double click then opens.
TEST_F(ViewerRun, OpenListFollowsItsSliderDraggedWithTheMouse) {
    PutManyDocuments(machine_->hostPath("C:\\DOCS\\MANY"));
    const auto drag = [](int from, int to) {
        return "drag " + std::to_string(from) + " " + std::to_string(kFileArrowCol) + " " +
               std::to_string(to) + " " + std::to_string(kFileArrowCol);
    };
    const auto r =
        Run("", Then(TypePath("C:\\DOCS\\MANY\\"),
                     {drag(12, kFileTrackEnd), drag(kFileTrackEnd, 15),
                      "double " + std::to_string(kFileLine1Row + 5) + " " + std::to_string(kFileListCol),
                      "snap opened"}));
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    std::size_t at = trace.find("DISPLAY,CUR_PATH=C:\\DOCS\\MANY\\*.PGL");
    ASSERT_NE(at, std::string::npos);
    const std::pair<int, const char*> kWay[] = {
        {13, "P02"}, {14, "P09"}, {15, "P12"}, {19, "P16"}, {15, "P12"}};
    for (const auto& [row, top] : kWay) {
        at = trace.find("DISPLAY,FILE_NAME,1=" + std::string(top) + ".PGL", at);
        ASSERT_NE(at, std::string::npos) << "the list from " << top;
        at = trace.find("MERGE,VSLID3.ICO," + std::to_string(row) + "," + std::to_string(kFileArrowCol), at);
        ASSERT_NE(at, std::string::npos) << "the slider at row " << row;
    }
    EXPECT_EQ(Count(trace, "BEEP"), 0);
    ExpectPageArea(Snap("opened"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes,
                   "P17 opened from the dragged list");
}

// A double click on the last of six directories enters it; its list holds only "..", and the cursor
// stands on that line (Enter there goes back up), not on the empty line clicked.
TEST_F(ViewerRun, AfterEnteringADirectoryTheCursorIsOnANamedLine) {
    for (const char* name : {"A", "B", "C", "D", "E", "F"}) {
        fs::create_directories(machine_->hostPath(std::string("C:\\DOCS\\") + name));
    }
    constexpr int kDirCol = 36;
    const auto r = Run("", Then(TypePath("C:\\DOCS\\"), {"double " + std::to_string(kFileLine1Row + 6) + " " +
                                                                   std::to_string(kDirCol),
                                                               "snap entered", "key RET"}));
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    const auto entered = trace.find("DISPLAY,CUR_PATH=C:\\DOCS\\F\\*.PGL");
    ASSERT_NE(entered, std::string::npos) << "the double click entered F";
    EXPECT_NE(trace.find("DISPLAY,CUR_PATH=C:\\DOCS\\*.PGL", entered), std::string::npos)
        << "Enter on the cursor's line, \"..\", went back up";
}

TEST_F(ViewerRun, OpenFindsLongHostNamesAndTakesWildcardsAsTheFilter) {
    fs::copy_file(kSamples / "letter.pgl", machine_->hostPath("C:\\DOCS") + "/Invoice March 2024.pgl");
    std::ofstream(machine_->hostPath("C:\\DOCS") + "/notes.txt") << "text";
    const auto r =
        Run("", Then(TypePath("C:\\DOCS\\*.*"), {"snap all", "key END", "key BKS", "text PGL", "key RET",
                                                 "key TAB", "text I", "key RET", "snap long"}));
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    const auto start = trace.find("DISPLAY,CUR_PATH=C:\\PAGELOT\\*.PGL");
    ASSERT_NE(start, std::string::npos);
    const auto all = trace.find("DISPLAY,CUR_PATH=C:\\DOCS\\*.*");
    ASSERT_NE(all, std::string::npos) << "the wildcard became the filter";
    EXPECT_NE(trace.find("DISPLAY,FILE_NAME,5=NOTES.TXT", start), std::string::npos);
    // "*.PGL" again: the list loses the text file, keeps the long name's alias.
    const auto pglList = trace.find("DISPLAY,FILE_NAME,5=<01>", all);
    ASSERT_NE(pglList, std::string::npos);
    EXPECT_NE(trace.find("DISPLAY,CUR_PATH=C:\\DOCS\\*.PGL", pglList), std::string::npos);
    EXPECT_NE(trace.find("DISPLAY,FILE_NAME,3=INVOIC~1.PGL", pglList), std::string::npos);
    EXPECT_NE(trace.find("SCREEN,FIRST,FILE_NAME, 3", pglList), std::string::npos) << "found by its letter";
    EXPECT_TRUE(Reports(trace).empty());
    ExpectPageArea(Snap("long"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes,
                   "the document under its alias");
}

TEST_F(ViewerRun, OpenShortensALongCurrentPathAndListsOneParent) {
    fs::create_directories(machine_->hostPath("C:\\ARCHIVE\\SCANNED\\DOCUMENTS\\NINETEEN\\LETTERS\\JANUARY"));
    const auto r = Run("", TypePath("C:\\ARCHIVE\\SCANNED\\DOCUMENTS\\NINETEEN\\LETTERS\\JANUARY\\"));
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    // C:\ARCHIVE\...\JANUARY\*.PGL has 59 characters: the drive, "..\..", the end of the path.
    const auto shown = trace.find("DISPLAY,CUR_PATH=C:..\\..\\DOCUMENTS\\NINETEEN\\LETTERS\\JANUARY\\*.PGL<");
    ASSERT_NE(shown, std::string::npos) << trace;
    // JANUARY holds nothing: its directory list is the one "..".
    const auto dirs = trace.rfind("DISPLAY,DIR_NAME,1=", shown);
    ASSERT_NE(dirs, std::string::npos);
    EXPECT_EQ(trace.compare(dirs, 23, "DISPLAY,DIR_NAME,1=..<0"), 0);
    EXPECT_EQ(trace.compare(trace.find("DISPLAY,DIR_NAME,2=", dirs), 21, "DISPLAY,DIR_NAME,2=<0"), 0);
}

TEST_F(ViewerRun, OpenReportsAListWithoutMemoryAndShowsItEmpty) {
    const fs::path many = machine_->hostPath("C:\\DOCS\\MANY");
    fs::create_directories(many);
    for (int i = 1; i <= 400; ++i) {
        std::ofstream(many / ("F" + std::to_string(i) + ".PGL")) << "";
    }
    // A far heap of 9000 bytes holds the viewer's buffers but not 400 names.
    const auto r =
        Run("", Then(TypePath("C:\\DOCS\\MANY\\"), {"key RET", "key ESC"}), {{"PAGELOT_FARHEAP", "9000"}});
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    const auto reports = Reports(trace);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], MessageText(199));
    const auto report = trace.find("OPEN,KDXERROR.AID");
    const auto path = trace.find("DISPLAY,CUR_PATH=C:\\DOCS\\MANY\\*.PGL", report);
    ASSERT_NE(path, std::string::npos) << "the dialog goes on";
    const auto line1 = trace.rfind("DISPLAY,FILE_NAME,1=", path);
    EXPECT_EQ(trace.compare(line1, 24, "DISPLAY,FILE_NAME,1=<01>"), 0) << "the list is empty";
}

// Opening a file that does not open as a document keeps the document on the screen: one report,
// the true one, and the view goes on as it was (the next page turn works on it).
TEST_F(ViewerRun, OpenOfAFileThatIsNoDocumentKeepsTheOpenDocument) {
    std::ofstream(machine_->hostPath("C:\\DOCS\\NOTES.PGL"), std::ios::binary)
        << "a text file, no document\n";
    const auto r = Run("C:\\DOCS\\LETTER.PGL", Then(TypePath("C:\\DOCS\\NOTES.PGL", {"key ALT-F", "text O"}),
                                                    {"key RET", "snap kept", "key CPD", "snap next"}));
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    const auto reports = Reports(trace);
    ASSERT_EQ(reports.size(), 1u) << trace;
    EXPECT_EQ(reports[0], MessageText(52, "C:\\DOCS\\NOTES.PGL"));
    ExpectPageArea(Snap("kept"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes,
                   "the letter after the failed Open");
    ExpectPageArea(Snap("next"), ReadPbm(kPages / "letter-2.pbm"), kLetterFirst, kLetter2Notes,
                   "its next page");
}

TEST_F(ViewerRun, OpenRefusesBadPathsAndSurvivesADriveThatIsNotReady) {
    fs::create_directories(machine_->path() + "/floppy");
    machine_->addDrive('A', machine_->path() + "/floppy", "notready");
    const auto r = Run(
        "C:\\DOCS\\FAX.PGL",
        {"key ALT-F", "text O", "snap before",
         // the drive list: A: is listed first; Enter on it
         "key TAB", "key TAB", "key TAB", "key UPA", "key UPA", "key RET", "snap notready", "key RET",
         // a typed folder that does not exist; Page Down does not close the report
         "key BAT", "key BAT", "key BAT", "key END", "key BKS", "key BKS", "key BKS", "key BKS", "key BKS",
         "text C:\\NOPE\\X.PGL", "key RET", "key PGD", "key CPD", "snap refused", "key RET",
         // an empty path, by Tab
         "key HOM", "key DEL", "key DEL", "key DEL", "key DEL", "key DEL", "key DEL", "key DEL", "key DEL",
         "key DEL", "key DEL", "key DEL", "key DEL", "key DEL", "key DEL", "key DEL", "key TAB", "key RET",
         // and still the chooser works
         "key END", "key BKS", "key BKS", "key BKS", "key BKS", "key BKS", "text C:\\DOCS\\LETTER.PGL",
         "key RET", "snap letter",
         // Cancel leaves the view as it was
         "key ALT-F", "text O", "key ESC", "snap cancelled"});
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    const auto reports = Reports(trace);
    ASSERT_EQ(reports.size(), 3u) << trace;
    EXPECT_EQ(reports[0], MessageText(80));
    EXPECT_EQ(reports[1], MessageText(89));
    EXPECT_EQ(reports[2], MessageText(78));
    const auto report80 = trace.find("OPEN,KDXERROR.AID");
    EXPECT_NE(trace.find("MERGE,VSLID3.ICO", report80), std::string::npos) << "sliders drawn again";
    ExpectPageArea(Snap("letter"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes, "opened");
    ExpectPageArea(Snap("cancelled"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes,
                   "after Cancel");
}

// On page 3 Go To Page offers "3", selected: BackSpace removes it and 2 goes to page 2 (it gave
// "23" when the cursor stood before the offered number).
TEST_F(ViewerRun, GoToPageOffersTheNumberToBeReplaced) {
    const auto r = Run("C:\\DOCS\\LETTER.PGL",
                       {"key END", "key ALT-V", "text G", "key BKS", "text 2", "key RET", "snap page2"});
    EXPECT_EQ(r.status, 99) << r.err;
    EXPECT_TRUE(Reports(Trace()).empty());
    ExpectPageArea(Snap("page2"), ReadPbm(kPages / "letter-2.pbm"), kLetterFirst, kLetter2Notes, "page 2");
}

TEST_F(ViewerRun, GoToPageByNumberByKeysAndFromThePageCounter) {
    const auto r = Run("C:\\DOCS\\LETTER.PGL",
                       {"key ALT-V",  "text G",    "snap dialog", "text 2",    "key RET", "snap page2",
                        "key ALT-V",  "text G",    "key FK4",     "key ALT-V", "text G",  "key FK3",
                        "snap page1", "key ALT-V", "text G",      "text 4",    "key RET", "snap range",
                        "key RET",    "text 0",    "key RET",     "key RET",   "key ESC", "snap stayed",
                        "click 2 33", "key FK4",   "click 2 33",  "text 2",    "key RET", "snap counter"});
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    EXPECT_NE(trace.find("DISPLAY,LASTPAGE=3"), std::string::npos);
    EXPECT_NE(trace.find("DISPLAY,GOTOPAGE=1"), std::string::npos) << "the field starts at the current page";
    const auto reports = Reports(trace);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0], MessageText(102, "3"));
    EXPECT_EQ(reports[1], MessageText(102, "3"));
    const Bitmap page1 = ReadPbm(kPages / "letter-1.pbm");
    const Bitmap page2 = ReadPbm(kPages / "letter-2.pbm");
    ExpectPageArea(Snap("page2"), page2, kLetterFirst, kLetter2Notes, "page 2 by number");
    ExpectPageArea(Snap("page1"), page1, kLetterFirst, kLetter1Notes, "F4 then F3");
    ExpectPageArea(Snap("stayed"), page1, kLetterFirst, kLetter1Notes, "out of range, then Escape");
    ExpectPageArea(Snap("counter"), page2, kLetterFirst, kLetter2Notes, "from the page counter");
    EXPECT_FALSE(fs::exists(fs::path(dir_) / "TEMP" / "12345-01.tmp"));
}

TEST_F(ViewerRun, HelpScrollsToBothEndsAndAboutShowsTheVersion) {
    const auto r =
        Run("C:\\DOCS\\LETTER.PGL", {"key ALT-H", "text U", "snap help", "key HOM", "key END", "snap end",
                                     "key END", "key DNA", "key ESC", "key ALT-H", "text U", "key ESC",
                                     "key ALT-H", "text A", "snap about", "key RET", "snap back"});
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    EXPECT_NE(trace.find("DISPLAY,HELP_TEXT,1=Pagelot shows and prints scanned documents (.PGL files).<"),
              std::string::npos);
    EXPECT_NE(trace.find("DISPLAY,HELP_TEXT,20=screen mode you had before is put back.<"), std::string::npos)
        << "the last window ends with the last line";
    EXPECT_NE(trace.find("MERGE,VSLIDE.ICO,23,74"), std::string::npos) << "the slider at the bottom";
    EXPECT_EQ(Count(trace, "BEEP"), 3) << "Home at the top, End and Down at the bottom";
    EXPECT_EQ(Count(trace, "DISPLAY,HELP_TEXT,1=Pagelot shows"), 2) << "the second call starts at the top";
    EXPECT_NE(trace.find("DISPLAY,VERSION=1.0a"), std::string::npos);
    ExpectPageArea(Snap("back"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes,
                   "after About");
}

// Save As from the view on page 2: the chooser starts in C:\DOCS (where the document was opened).
class SaveAsRun : public ViewerRun {
  protected:
    // The name typed replaces the offered one, which comes selected.
    std::vector<std::string> SaveAs(const std::string& name) {
        std::vector<std::string> keys = {"key ALT-F", "text S"};
        keys.push_back("text " + name);
        keys.push_back("key RET");
        return keys;
    }
    std::string Docs(const std::string& name) { return machine_->hostPath("C:\\DOCS\\" + name); }
    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(machine_->hostPath("C:\\DOCS"))) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SaveAsRun, CopyIsTheSourceByteForByteAndBecomesTheDocument) {
    std::vector<std::string> keys = {
        "key END", "key BKS", "key BKS", "key BKS", "key BKS", "key BKS", "text C:\\DOCS\\LETTER.PGL",
        "key RET", "key CPD"};
    for (const auto& k : SaveAs("COPY.PGL")) {
        keys.push_back(k);
    }
    keys.push_back("snap copy");
    // A second Save As: the copy is the document now, so its own name is refused.
    for (const auto& k : SaveAs("copy.pgl")) {
        keys.push_back(k);
    }
    keys.insert(keys.end(), {"key RET", "key ESC"});
    const auto r = Run("", keys);
    EXPECT_EQ(r.status, 99) << r.err;
    EXPECT_EQ(Slurp(Docs("COPY.PGL")), Slurp(kSamples / "letter.pgl"));
    const std::string trace = Trace();
    EXPECT_NE(trace.find("DISPLAY,SRC_NAME=LETTER.PGL"), std::string::npos);
    EXPECT_NE(trace.find("DISPLAY,DST_NAME=COPY.PGL"), std::string::npos);
    EXPECT_NE(trace.find("DISPLAY,PERCENT=100"), std::string::npos);
    const auto reports = Reports(trace);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], MessageText(100)) << "the open document is now the copy";
    // The copy is shown from its first page.
    ExpectPageArea(Snap("copy"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes, "the copy");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"COPY.PGL", "FAX.PGL", "FINE600.PGL", "LETTER.PGL"}));
}

// With a document open, Open and Save As start in its folder (not in the viewer's own), with the
// name field selected, so that a typed name replaces it; Save As offers the document's name.
TEST_F(SaveAsRun, ChooserStartsInTheDocumentsFolderAndSaveAsOffersItsName) {
    const auto r = Run("C:\\DOCS\\LETTER.PGL", {"key ALT-F", "text O", "snap open", "text FAX.PGL", "key RET",
                                             "key ALT-F", "text S", "snap offered", "text COPY.PGL", "key RET"});
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    EXPECT_EQ(trace.find("DISPLAY,CUR_PATH=C:\\PAGELOT\\"), std::string::npos);
    EXPECT_EQ(Count(trace, "DISPLAY,CUR_PATH=C:\\DOCS\\*.PGL"), 2) << "Open and Save As";
    EXPECT_NE(trace.find("DISPLAY,FILEPATH=FAX.PGL"), std::string::npos);
    EXPECT_TRUE(Reports(trace).empty());
    EXPECT_EQ(Slurp(Docs("COPY.PGL")), Slurp(kSamples / "fax.pgl"));
}

TEST_F(SaveAsRun, ExistingFileIsReplacedOnlyAfterYes) {
    std::ofstream(Docs("OLD.PGL"), std::ios::binary) << "old contents";
    std::vector<std::string> keys = {
        "key END", "key BKS", "key BKS", "key BKS", "key BKS", "key BKS", "text C:\\DOCS\\LETTER.PGL",
        "key RET"};
    for (const auto& k : SaveAs("OLD.PGL")) {
        keys.push_back(k);
    }
    // No is the answer that Enter gives; Yes takes its letter (or Tab, then Enter).
    keys.insert(keys.end(), {"snap question", "key RET", "key ESC", "snap no"});
    const auto r1 = Run("", keys);
    EXPECT_EQ(r1.status, 99) << r1.err;
    EXPECT_EQ(Slurp(Docs("OLD.PGL")), "old contents") << "No keeps the file";
    auto reports = Reports(Trace());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], MessageText(86, "C:\\DOCS\\OLD.PGL"));
    ExpectPageArea(Snap("no"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes, "after No");

    keys.resize(keys.size() - 3);
    keys.insert(keys.end(), {"text y", "snap yes"});
    const auto r2 = Run("", keys);
    EXPECT_EQ(r2.status, 99) << r2.err;
    EXPECT_EQ(Slurp(Docs("OLD.PGL")), Slurp(kSamples / "letter.pgl")) << "Yes replaces it";
    EXPECT_EQ(Listing(), (std::vector<std::string>{"FAX.PGL", "FINE600.PGL", "LETTER.PGL", "OLD.PGL"}));
}

// Save As onto a long name chosen by its alias, with Yes: that file, under its own long name, gets
// the copy; the long name that comes after it keeps its alias and its contents.
TEST_F(SaveAsRun, ReplacingALongNameByItsAliasKeepsItsNameAndItsNeighbour) {
    std::ofstream(Docs("Invoice April 2024.pgl"), std::ios::binary) << "april";
    std::ofstream(Docs("Invoice March 2024.pgl"), std::ios::binary) << "march";
    std::vector<std::string> keys = Then(TypePath("C:\\DOCS\\LETTER.PGL"), SaveAs("INVOIC~1.PGL"));
    keys.insert(keys.end(), {"text y", "snap copy"});
    const auto r = Run("", keys);
    EXPECT_EQ(r.status, 99) << r.err;
    const auto reports = Reports(Trace());
    ASSERT_EQ(reports.size(), 1u) << Trace();
    EXPECT_EQ(reports[0], MessageText(86, "C:\\DOCS\\INVOIC~1.PGL"));
    EXPECT_EQ(Slurp(Docs("Invoice April 2024.pgl")), Slurp(kSamples / "letter.pgl"));
    EXPECT_EQ(Slurp(Docs("Invoice March 2024.pgl")), "march");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"FAX.PGL", "FINE600.PGL", "Invoice April 2024.pgl",
                                                   "Invoice March 2024.pgl", "LETTER.PGL"}));
    ExpectPageArea(Snap("copy"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes,
                   "the copy is shown");
}

TEST_F(SaveAsRun, CancelledOrFailedCopyLeavesNothingAndKeepsTheView) {
    // Escape while copying: nothing is left, the view is back on page 2.
    std::vector<std::string> keys = {
        "key END", "key BKS", "key BKS", "key BKS", "key BKS", "key BKS", "text C:\\DOCS\\LETTER.PGL",
        "key RET", "key CPD"};
    for (const auto& k : SaveAs("STOPPED.PGL")) {
        keys.push_back(k);
    }
    keys.back() = "poll ESC";  // the key is typed during the copy
    keys.insert(keys.end() - 1, "key RET");
    keys.push_back("snap stopped");
    auto r = Run("", keys);
    EXPECT_EQ(r.status, 99) << r.err;
    EXPECT_NE(Trace().find("USE,SAVE_AS.AID/RC"), std::string::npos);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"FAX.PGL", "FINE600.PGL", "LETTER.PGL"}));
    const Bitmap page2 = ReadPbm(kPages / "letter-2.pbm");
    ExpectPageArea(Snap("stopped"), page2, kLetterFirst, kLetter2Notes, "after the stopped copy");

    // A drive with room for half the letter: the write fails, nothing is left, the view stays.
    fs::create_directories(machine_->path() + "/small");
    machine_->addDrive('E', machine_->path() + "/small", "free=80000");
    keys = Then(TypePath("C:\\DOCS\\LETTER.PGL"), {"key CPD", "key ALT-F", "text S"});
    keys.insert(keys.end(), {"text E:\\FULL.PGL", "key RET", "key RET", "snap full"});
    r = Run("", keys);
    EXPECT_EQ(r.status, 99) << r.err;
    const auto reports = Reports(Trace());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], MessageText(196, "E:\\FULL.PGL"));
    EXPECT_TRUE(fs::is_empty(machine_->path() + "/small"));
    ExpectPageArea(Snap("full"), page2, kLetterFirst, kLetter2Notes, "after the full disk");
}

TEST_F(SaveAsRun, ProtectedNamesAreRefusedInAnyCase) {
    std::vector<std::string> keys = {
        "key END", "key BKS", "key BKS", "key BKS", "key BKS", "key BKS", "text C:\\DOCS\\LETTER.PGL",
        "key RET"};
    for (const char* name :
         {"c:\\docs\\Letter.pgl", "C:\\PAGELOT\\pagelotd.cfg", "C:\\PAGELOT\\PAGELOTD.MSG"}) {
        for (const auto& k : SaveAs(name)) {
            keys.push_back(k);
        }
        keys.insert(keys.end(), {"key RET", "key ESC"});
    }
    const std::string cfg = Slurp(fs::path(dir_) / "PAGELOTD.CFG");
    const auto r = Run("", keys);
    EXPECT_EQ(r.status, 99) << r.err;
    const auto reports = Reports(Trace());
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], MessageText(100)) << "the open document itself";
    EXPECT_EQ(reports[1], MessageText(101));
    EXPECT_EQ(reports[2], MessageText(101));
    EXPECT_EQ(Trace().find("SAVE_AS.AID"), std::string::npos) << "no copy started";
    EXPECT_EQ(Slurp(fs::path(dir_) / "PAGELOTD.CFG"), cfg);
    EXPECT_EQ(Slurp(Docs("LETTER.PGL")), Slurp(kSamples / "letter.pgl"));
}

// Pages that another writer may make but the viewer cannot show: one taller than its page walk
// reaches (40000 rows) and one whose image holds no data. Each is refused with a message that says
// why, and the viewer goes on without the document.
TEST_F(ViewerRun, PagesItCannotShowAreRefusedWithTheirCause) {
    {
        std::ofstream pbm(out_ / "short.pbm", std::ios::binary);
        pbm << "P4\n8 20000\n" << std::string(20000, '\0');
    }
    for (const auto& [name, field, value, text] :
         {std::tuple{"TALL.PGL", 8, 40000u, "A page of the document is 40000 rows high as shown"},
          std::tuple{"EMPTY.PGL", 0, 0u, "A page of the document is damaged: its image holds no data."}}) {
        SCOPED_TRACE(name);
        const std::string host = machine_->hostPath(std::string("C:\\DOCS\\") + name);
        ASSERT_EQ(testsupport::RunProgram(kPagelot.string(), {"pack", host, (out_ / "short.pbm").string()})
                      .status,
                  0);
        // The page's image header follows the block header of the block that the directory's first
        // entry names (little-endian numbers).
        std::string bytes = Slurp(host);
        auto get32 = [&](std::size_t at) {
            std::uint32_t v = 0;
            for (int i = 3; i >= 0; --i) {
                v = v << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
            }
            return v;
        };
        const std::size_t image = get32(get32(104) + 32 + 12 + 10) + 32;
        for (std::size_t i = 0; i < (field == 0 ? 4u : 2u); ++i) {
            bytes[image + static_cast<std::size_t>(field) + i] = static_cast<char>(value >> (8 * i));
        }
        std::ofstream(host, std::ios::binary) << bytes;
        const auto r = Run(std::string("C:\\DOCS\\") + name, {"key RET"});
        EXPECT_EQ(r.status, 99) << r.err;
        const auto reports = Reports(Trace());
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].rfind(text, 0), 0u) << reports[0];
    }
}

TEST_F(ViewerRun, ClosedDocumentLeavesTheBackgroundAndGreyItems) {
    // A page 2 that cannot be decoded: turning to it closes the document.
    std::string bytes = Slurp(kSamples / "letter.pgl");
    std::fill(bytes.begin() + 50000, bytes.begin() + 52000, '\0');
    std::ofstream(machine_->hostPath("C:\\DOCS\\BADPAGE.PGL"), std::ios::binary) << bytes;
    const auto r =
        Run("C:\\DOCS\\BADPAGE.PGL", {"double 15 40", "snap double", "key CPD", "key RET", "snap closed"});
    EXPECT_EQ(r.status, 99) << r.err;
    const std::string trace = Trace();
    EXPECT_EQ(trace.find("HSMENU,FIRST,AS"), std::string::npos) << "a double click is no menu key";
    ExpectPageArea(Snap("double"), ReadPbm(kPages / "letter-1.pbm"), kLetterFirst, kLetter1Notes,
                   "after the double click");
    const auto report = trace.find("OPEN,KDX");  // the report of the damaged page
    ASSERT_NE(report, std::string::npos);
    const auto background = trace.find("USE,BKGROUND.AID/RC", report);
    ASSERT_NE(background, std::string::npos) << "the background is put up";
    for (const char* item : {"HSMENU,SELECT,-,FS", "HSMENU,SELECT,-,FC", "HSMENU,SELECT,-,FP",
                             "HSMENU,SELECT,-,VT", "HSMENU,SELECT,-,VG"}) {
        EXPECT_NE(trace.find(item, report), std::string::npos) << item;
    }
    EXPECT_LT(WhiteInPageArea(Snap("closed")), 200) << "no page left on the screen";
}

}  // namespace
