// The printer streams of `pagelot print`, read back by readers written here from the printer
// languages' own definitions (PCL raster graphics with methods 0 and 3 and the seed row; ESC/P
// bit-image graphics ESC L, ESC Z and ESC * 39 with their line feeds; the bubble jet's band
// commands), compared with printer bitmaps worked out here from the page pixels by the printing
// rules: the 3/2 expansion and its middle rows, the 9-pin reduction and band order, the dense
// passes, the 24-pin reduction, scaling by step tables, and the quarter turn. PostScript is rendered
// by Ghostscript; one job goes through a real CUPS queue.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

// PAGELOT_EXE must be defined by the build as the path of the program. The tests run it as a
// separate process, so they judge it by its exit status, its messages and the files it leaves.
const std::string kPagelot = PAGELOT_EXE;

using testsupport::Slurp;

// A one-bit bitmap: rows of (width + 7) / 8 bytes, bit 7 leftmost, set = black.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bits;
    Bitmap() = default;
    // All bytes start at 0, so a new bitmap is white. A width of 300 takes 38 bytes a row, and the
    // four spare bits at the right end of the last byte stay 0, because Set refuses any x beyond
    // the width.
    Bitmap(int w, int h) : width(w), height(h), bits(static_cast<std::size_t>((w + 7) / 8) * h, 0) {}
    int Stride() const { return (width + 7) / 8; }
    // Outside the bitmap everything reads as white. The builders of expected bitmaps depend on
    // this when they take pixels in fixed groups and the last group runs past the right edge.
    bool Get(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return false;
        }
        // Pixel x = 10 is in byte 1 of its row; the shift is 7 - 2 = 5, which brings bit 5 down to
        // bit 0.
        return (bits[static_cast<std::size_t>(y) * Stride() + x / 8] >> (7 - x % 8)) & 1;
    }
    // Clears as well as sets, and ignores positions outside the bitmap, so callers may pass
    // columns beyond the width without checking first.
    void Set(int x, int y, bool black = true) {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            return;
        }
        std::uint8_t& b = bits[static_cast<std::size_t>(y) * Stride() + x / 8];
        const auto mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
        b = black ? static_cast<std::uint8_t>(b | mask) : static_cast<std::uint8_t>(b & ~mask);
    }
    // There is no range check here, unlike Get and Set: y must be a row of the bitmap. The pointer
    // holds until `bits` is reallocated.
    const std::uint8_t* Row(int y) const { return bits.data() + static_cast<std::size_t>(y) * Stride(); }
};

// A page with text-like strokes, single dots and thin lines, so that every rule meets black and
// white neighbours of every kind.
Bitmap TestPage(int w, int h, unsigned seed = 7) {
    Bitmap page(w, h);
    // A small generator of its own, in unsigned arithmetic that wraps, so a seed gives the same
    // page wherever the test runs. The upper bits are used because the low bits of such a
    // generator repeat after short periods.
    unsigned state = seed;
    auto next = [&] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Three patterns: blocks of 7 x 5 pixels on every ninth diagonal, a full line at rows
            // 3, 40, 77 and so on, and a column at x = 11, 64, 117 and so on that is interrupted
            // wherever y is a multiple of 3.
            const bool stroke = ((x / 7 + y / 5) % 9 == 0) || (y % 37 == 3) || (x % 53 == 11 && y % 3 != 0);
            // The generator steps only for pixels no stroke covers, since || stops at a true left
            // side. Changing the stroke pattern therefore also moves all the scattered dots after
            // it.
            page.Set(x, y, stroke || next() % 23 == 0);
        }
    }
    return page;
}

// A raw PBM stores its rows exactly as Bitmap does: packed, leftmost pixel in bit 7, 1 for black,
// padded to whole bytes. The pixel bytes can therefore follow the header unchanged.
std::string PbmOf(const Bitmap& page) {
    std::string out = "P4\n" + std::to_string(page.width) + " " + std::to_string(page.height) + "\n";
    out.append(reinterpret_cast<const char*>(page.bits.data()), page.bits.size());
    return out;
}

struct ToolRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The environment is empty unless given. The tests pass the fixture's env_ so that a run uses the
// machine folder of its own test.
ToolRun RunPagelot(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
    const testsupport::RunResult r = testsupport::RunProgram(kPagelot, args, env, std::nullopt, 60);
    return {r.status, r.out, r.err};
}

// Gives a test its own folder and the two steps most tests are made of: Document packs a bitmap
// into a .pgl file, and Print turns that file into a printer stream and returns its bytes for a
// reader such as ReadPcl or ReadDots.
class Streams : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Suite and test name together make the folder, so tests of this fixture don't overwrite
        // each other's documents and streams.
        dir_ = fs::path(testsupport::TestOutputFolder()) / "print" /
               (std::string(info->test_suite_name()) + "." + info->name());
        // Leftovers of an earlier run have to go: RenderPostScript counts the gs-N.pbm files it
        // finds, and the Ctrl+C test looks for temporary files by name. Removing a folder that
        // doesn't exist is no error.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        env_["PAGELOT_MACHINE"] = (dir_ / "machine").string();
    }
    // A one-page document of the bitmap (with the landscape mark when asked).
    std::string Document(const Bitmap& page, bool rotate = false, const std::string& name = "doc") {
        const fs::path pbm = dir_ / (name + ".pbm");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before `pack` reads it.
        std::ofstream(pbm, std::ios::binary) << PbmOf(page);
        const fs::path doc = dir_ / (name + ".pgl");
        std::vector<std::string> args = {"pack", doc.string()};
        if (rotate) {
            args.push_back("--rotate");
        }
        args.push_back(pbm.string());
        const ToolRun run = RunPagelot(args, env_);
        // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and can't be
        // used in a function that returns one. The path is returned even if packing failed.
        EXPECT_EQ(run.status, 0) << run.err;
        return doc.string();
    }
    std::string Print(const std::string& doc, const std::string& type, std::vector<std::string> extra = {}) {
        // The file is named after the printer type alone, so a second print of the same type in
        // one test replaces the first. Callers compare the returned bytes, or use the file before
        // printing again.
        const fs::path out = dir_ / ("out." + type);
        std::vector<std::string> args = {"print", doc, "--printer", type, "--out", out.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        const ToolRun run = RunPagelot(args, env_);
        EXPECT_EQ(run.status, 0) << run.err;
        return Slurp(out);
    }
    fs::path dir_;
    std::map<std::string, std::string> env_;
};

// ---- A PCL raster reader -------------------------------------------------------------------------

// Pages of raster rows as the printer builds them: method 0 rows as sent, method 3 rows as changes
// of the seed row (the last row), *b#Y moving down # rows with a cleared seed row.
std::vector<std::vector<std::vector<std::uint8_t>>> ReadPcl(const std::string& s, std::string* problem) {
    // The nesting is page, row, byte. Rows keep the length they were sent with, so they may differ
    // in length, and an empty one stands for a white row.
    std::vector<std::vector<std::vector<std::uint8_t>>> pages;
    std::vector<std::vector<std::uint8_t>> rows;
    std::vector<std::uint8_t> seed;
    // The method stays in force for the rows that follow until another *b#M changes it; a writer
    // needn't repeat it for each row.
    int method = 0;
    bool graphics = false;
    std::size_t i = 0;
    // Reports the first problem and gives back the pages finished so far. A caller has to look at
    // *problem before it trusts the pages.
    auto fail = [&](const std::string& what) {
        *problem = what + " at byte " + std::to_string(i);
        return pages;
    };
    while (i < s.size()) {
        // A form feed is passed over and ends no page here; a page ends at an &l#H eject or at the
        // end of the stream.
        if (s[i] == '\f') {
            ++i;
            continue;
        }
        if (s[i] != '\033') {
            return fail("a byte outside a command");
        }
        ++i;
        // ESC E is a complete command of two bytes, without the group character and parameters
        // that the code below expects.
        if (i < s.size() && s[i] == 'E') {  // reset
            ++i;
            continue;
        }
        if (i + 1 >= s.size()) {
            return fail("a cut command");
        }
        const char parameterized = s[i++];
        const char group = s[i++];
        // Commands with the same two prefix characters may be joined: a lower-case final letter
        // says another parameter follows, an upper-case one ends the sequence. ESC *b3m12W is read
        // as *bM with 3 and then *bW with 12, both under the prefix *b.
        for (;;) {
            std::size_t start = i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
                ++i;
            }
            while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) {
                ++i;
            }
            // A missing number counts as 0. std::stoi stops at a point, so 7.5 would be read as 7.
            const int value = i > start ? std::stoi(s.substr(start, i - start)) : 0;
            if (i >= s.size()) {
                return fail("a cut parameter");
            }
            const char p = s[i++];
            const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(p)));
            // The letter is folded to upper case, so a command has one key whether it stands
            // inside a joined sequence or at its end.
            const std::string key = std::string(1, parameterized) + group + upper;
            if (key == "*rA") {
                graphics = true;
                // Starting raster graphics clears the seed row, so a first delta row is built on
                // white.
                seed.clear();
            } else if (key == "*rC" || key == "*rB") {
                graphics = false;
            } else if (key == "&lH") {  // page eject
                // An eject closes a page even if no row came before it, so an empty sheet also
                // shows up in the page count the tests check.
                pages.push_back(rows);
                rows.clear();
            } else if (key == "*bM") {
                method = value;
            } else if (key == "*bY") {
                // The rows skipped are stored as empty ones to keep later rows at their true
                // height. Clearing the seed matters too: the next delta row starts from white, not
                // from the last row sent before the gap.
                for (int k = 0; k < value; ++k) {
                    rows.emplace_back();
                }
                seed.clear();
            } else if (key == "*bW") {
                if (!graphics) {
                    return fail("raster data outside raster graphics");
                }
                if (i + value > s.size()) {
                    return fail("cut raster data");
                }
                // The data bytes directly follow the W and may hold any value, ESC included. They
                // are taken by count and stepped over at once, otherwise the command loop would
                // read pixels as commands.
                const std::string data = s.substr(i, static_cast<std::size_t>(value));
                i += static_cast<std::size_t>(value);
                std::vector<std::uint8_t> row;
                if (method == 0) {
                    row.assign(data.begin(), data.end());
                } else if (method == 3) {
                    // Bytes that no delta command touches keep the value of the row above. A row
                    // with no data at all is thus an exact repeat of the seed.
                    row = seed;
                    std::size_t pos = 0;
                    std::size_t k = 0;
                    while (k < data.size()) {
                        const auto command = static_cast<std::uint8_t>(data[k++]);
                        // The top three bits hold the number of replaced bytes less one, the low
                        // five the distance from the current position. For example, 0x43 is 010
                        // 00011: skip 3 bytes, then replace 3.
                        const std::size_t count = (command >> 5) + 1;
                        std::size_t offset = command & 31;
                        // A distance of 31 goes on in further bytes, which are added until one is
                        // below 255. The bytes 31, 255, 4 give 31 + 255 + 4 = 290; a final 0 is
                        // needed when the sum ends exactly on a 255.
                        if (offset == 31) {
                            std::uint8_t more = 255;
                            while (more == 255 && k < data.size()) {
                                more = static_cast<std::uint8_t>(data[k++]);
                                offset += more;
                            }
                        }
                        pos += offset;
                        // A delta may reach beyond the seed row, which can be short or empty. The
                        // new part is white before the replacement bytes are written.
                        if (row.size() < pos + count) {
                            row.resize(pos + count, 0);
                        }
                        for (std::size_t c = 0; c < count; ++c) {
                            if (k >= data.size()) {
                                return fail("a delta row command without its bytes");
                            }
                            // pos ends just after the last replaced byte, and the next command's
                            // distance counts from there, not from the start of the row.
                            row[pos++] = static_cast<std::uint8_t>(data[k++]);
                        }
                    }
                } else {
                    return fail("compression method " + std::to_string(method));
                }
                rows.push_back(row);
                // The row becomes the seed whichever method sent it, so a delta row may follow a
                // row sent with method 0.
                seed = row;
            }
            if (p >= 'A' && p <= 'Z') {
                break;
            }
        }
    }
    // Rows after the last eject still make a page, so a stream that ends without one loses
    // nothing.
    if (!rows.empty()) {
        pages.push_back(rows);
    }
    return pages;
}

// A raster as a bitmap of `width` pixels; trailing white rows dropped (they are never sent).
Bitmap RasterBitmap(const std::vector<std::vector<std::uint8_t>>& rows, int width) {
    // Rows shorter than the width are white to the right of their last byte, and bytes beyond the
    // width are left out. The caller passes the width of the expected bitmap, so the two sides
    // have equal widths when compared.
    Bitmap b(width, static_cast<int>(rows.size()));
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < width && x / 8 < static_cast<int>(rows[y].size()); ++x) {
            b.Set(x, y, (rows[y][x / 8] >> (7 - x % 8)) & 1);
        }
    }
    return b;
}

// White rows at the bottom may or may not be in a stream, so they are cut from both sides before a
// comparison. A bitmap that is white throughout comes back with height 0.
Bitmap TrimBottom(const Bitmap& in) {
    int h = in.height;
    auto blank = [&](int y) {
        for (int i = 0; i < in.Stride(); ++i) {
            if (in.Row(y)[i] != 0) {
                return false;
            }
        }
        return true;
    };
    while (h > 0 && blank(h - 1)) {
        --h;
    }
    Bitmap out(in.width, h);
    // The width is unchanged, so the stride is too, and the first out.bits.size() bytes are
    // exactly the top h rows.
    std::copy(in.bits.begin(), in.bits.begin() + static_cast<std::ptrdiff_t>(out.bits.size()),
              out.bits.begin());
    return out;
}

// Where two bitmaps differ first, or "".
std::string Compare(const Bitmap& got, const Bitmap& want) {
    // Sizes are compared first because Get answers white outside a bitmap: without this, a bitmap
    // that lacks rows or columns would match one that is white there.
    if (got.width != want.width || got.height != want.height) {
        return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", expected " +
               std::to_string(want.width) + "x" + std::to_string(want.height);
    }
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            if (got.Get(x, y) != want.Get(x, y)) {
                return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                       (got.Get(x, y) ? "black" : "white");
            }
        }
    }
    return "";
}

// 200 dots to 300: each pixel pair (a, b) becomes (a, a AND b, b); between the expanded rows A and
// B of a pair of source rows comes M = A AND B, plus the middle pixel of each group of three where
// exactly two pixels differ.
Bitmap ExpectedLaserUnscaled(const Bitmap& page) {
    // f is the number of source bytes used per row, at most 212. Two source bytes become three
    // printer bytes, rounded up to a whole byte: 400 pixels give f = 50 and w = 600, while 248
    // pixels give f = 31 and w = 376, of which 372 are filled and the last four stay white.
    const int f = std::min(page.width / 8, 212);
    const int w = (3 * f + 1) / 2 * 8;
    auto expand = [&](int y) {
        std::vector<bool> out(static_cast<std::size_t>(w), false);
        for (int p = 0; p < f * 4; ++p) {
            const bool a = page.Get(2 * p, y);
            const bool b = page.Get(2 * p + 1, y);
            out[3 * p] = a;
            out[3 * p + 1] = a && b;
            out[3 * p + 2] = b;
        }
        return out;
    };
    std::vector<std::vector<bool>> rows;
    for (int y = 0; y < page.height; ++y) {
        // The even row of a pair goes out alone; the odd row brings the middle row and then
        // itself. 301 source rows give 301 + 150 = 451 printer rows, and the last source row,
        // having no partner, gets no middle row.
        if (y % 2 == 0) {
            rows.push_back(expand(y));
        } else {
            const std::vector<bool> a = expand(y - 1);
            const std::vector<bool> b = expand(y);
            std::vector<bool> m(static_cast<std::size_t>(w), false);
            for (int x = 0; x < w; ++x) {
                m[x] = a[x] && b[x];
            }
            for (int g = 0; g + 2 < w; g += 3) {
                // The groups line up with those of expand, so a group is one source pixel pair.
                // With A = 100 and B = 001 the AND is empty; two pixels differ, so the middle one
                // is set and the diagonal stroke isn't broken between the two rows.
                const int differ = (a[g] != b[g]) + (a[g + 1] != b[g + 1]) + (a[g + 2] != b[g + 2]);
                if (differ == 2) {
                    m[g + 1] = true;
                }
            }
            rows.push_back(m);
            rows.push_back(b);
        }
    }
    Bitmap out(w, static_cast<int>(rows.size()));
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < w; ++x) {
            out.Set(x, y, rows[y][x]);
        }
    }
    return TrimBottom(out);
}

// ---- Scaling by hand -------------------------------------------------------------------------------

int Gcd(int a, int b) {
    // Euclid's method. 1704 and 2400 give 24, which reduces the ratio to 71 : 100.
    return b == 0 ? a : Gcd(b, a % b);
}

// The step table of s : d (the lengths f or f + 1, spread as evenly as the rule spreads them).
std::vector<int> StepTable(int s, int d) {
    // The finished table has d entries that add up to s. For 71 : 100, f is 0, and the first round
    // appends 1, 1, 0, leaving 69 : 97 to be spread in the next. For 71 : 40, f is 1 and the table
    // starts 2, 2, 2, 1.
    const int f = s / d;
    std::vector<int> t;
    while (d > 0) {
        // r counts the longer steps still to be placed, q the shorter ones. A round places one
        // step of the rarer kind together with its share n of the other kind, rounded to the
        // nearest whole number.
        const int r = s % d;
        const int q = d - r;
        int n;
        // With r = 0 the other branch is taken, which divides by q = d instead: n becomes 0 and
        // one step of length f is appended per round.
        if (q >= r && r != 0) {
            n = (q + r / 2) / r;
            t.push_back(f + 1);
            t.insert(t.end(), static_cast<std::size_t>(n), f);
            s -= n * f + f + 1;
        } else {
            n = (r + q / 2) / q;
            t.insert(t.end(), static_cast<std::size_t>(n), f + 1);
            t.push_back(f);
            s -= n * (f + 1) + f;
        }
        d -= n + 1;
    }
    return t;
}

// Each printer pixel covers a cell of source columns and rows; it is black when the cell holds more
// black pixels than (columns x rows) div 4. A step of 0 shows the current source unit again.
Bitmap ExpectedScaled(const Bitmap& page, int sx, int dx, int sy, int dy) {
    const int lowRows = sy / dy;
    int g = Gcd(sx, dx);
    sx /= g;
    dx /= g;
    g = Gcd(sy, dy);
    sy /= g;
    dy /= g;
    const std::vector<int> cols = StepTable(sx, dx);
    const std::vector<int> rows = StepTable(sy, dy);
    struct Cell {
        int start, len;
    };
    // Every whole turn of the column table gives dx columns; then the whole steps that fit in the
    // rest. A step of 0 at the right end shows the last column again.
    std::vector<Cell> colCells;
    const int turns = page.width / sx;
    for (int pos = 0, i = 0;; ++i) {
        const int len = cols[static_cast<std::size_t>(i) % cols.size()];
        if (i >= turns * dx && (len == 0 ? pos >= page.width : pos + len > page.width)) {
            break;
        }
        colCells.push_back({std::min(pos, page.width - 1), len});
        pos += len;
    }
    std::vector<Cell> rowCells;
    bool shown = false;
    for (int pos = 0, i = 0;; ++i) {
        const int len = rows[static_cast<std::size_t>(i) % rows.size()];
        if (len == 0) {
            if (!shown) {
                break;
            }
            rowCells.push_back(rowCells.back());
            continue;
        }
        if (pos >= page.height) {
            break;
        }
        rowCells.push_back({pos, std::min(len, page.height - pos)});
        rowCells.back().len = len;  // the threshold takes the step's length
        pos += len;
        shown = true;
    }
    const int w = static_cast<int>(colCells.size()) / 8 * 8;
    Bitmap out(w, static_cast<int>(rowCells.size()));
    for (int oy = 0; oy < out.height; ++oy) {
        const Cell rc = rowCells[oy];
        for (int ox = 0; ox < w; ++ox) {
            const Cell cc = colCells[ox];
            int count = 0;
            for (int y = rc.start; y < rc.start + rc.len && y < page.height; ++y) {
                for (int x = cc.start; x < cc.start + std::max(cc.len, 1); ++x) {
                    count += page.Get(x, y);
                }
            }
            const int threshold = cc.len * (rc.len == lowRows ? lowRows : lowRows + 1) / 4;
            out.Set(ox, oy, count > threshold);
        }
    }
    return out;
}

// A quarter turn counter-clockwise of the page cut to whole bytes: source (x, y) -> (y, W8 - 1 - x).
Bitmap Turned(const Bitmap& page) {
    // Both sides are cut to multiples of 8 before turning. A page of 300 x 250 becomes 248 x 296,
    // with source pixel (0, 0) at (0, 295), bottom left, and source pixel (295, 0) at the top
    // left.
    const int w = page.height / 8 * 8;
    const int h = page.width / 8 * 8;
    Bitmap out(w, h);
    for (int y = 0; y < w; ++y) {
        for (int x = 0; x < h; ++x) {
            out.Set(y, h - 1 - x, page.Get(x, y));
        }
    }
    return out;
}

TEST_F(Streams, LaserUnscaledPageIsExpandedWithMiddleRows) {
    // The odd height of 301 leaves the last row without a partner, so the end of the middle-row
    // rule is tested too.
    const Bitmap page = TestPage(400, 301);
    const std::string doc = Document(page);
    for (const std::string type : {"laser2", "laser3", "laser4", "deskjet"}) {
        const std::string stream = Print(doc, type);
        std::string problem;
        const auto pages = ReadPcl(stream, &problem);
        ASSERT_EQ(problem, "") << type;
        ASSERT_EQ(pages.size(), 1u) << type;
        const Bitmap want = ExpectedLaserUnscaled(page);
        // Guards the comparison below: if the expected page shrank to almost nothing, a nearly
        // empty stream could match it.
        ASSERT_GT(want.height, 400);
        EXPECT_EQ(Compare(TrimBottom(RasterBitmap(pages[0], want.width)), want), "") << type;
        // The pixels come out the same with either method, so the decoded page can't show how it
        // was sent. The raw stream is searched for the command that selects method 3, in the
        // lower-case form that more of the same sequence follows.
        if (type == "laser2") {
            EXPECT_EQ(stream.find("\033*b3m"), std::string::npos) << "LaserJet II rows are never compressed";
        } else {
            EXPECT_NE(stream.find("\033*b3m"), std::string::npos) << type << " sends delta rows";
        }
    }
}

TEST_F(Streams, LaserScaledPageFollowsTheStepTables) {
    // Wider than the 1600 printable pixels: the width limits, 1704 : 2400 (71 : 100).
    const Bitmap page = TestPage(1704, 60, 11);
    const std::string stream = Print(Document(page), "laser3");
    std::string problem;
    const auto pages = ReadPcl(stream, &problem);
    ASSERT_EQ(problem, "");
    ASSERT_EQ(pages.size(), 1u);
    // 24 rounds of the 71-column table cover the 1704 columns and give 2400 printer columns, or
    // 300 bytes. That is below the limit of 318, so the cut that follows leaves the width as it is
    // for this page.
    Bitmap want = ExpectedScaled(page, 1704, 2400, 1704, 2400);
    // The writer sends at most 318 bytes of a scaled row.
    Bitmap cut(std::min(want.width, 318 * 8), want.height);
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < cut.width; ++x) {
            cut.Set(x, y, want.Get(x, y));
        }
    }
    EXPECT_EQ(Compare(TrimBottom(RasterBitmap(pages[0], cut.width)), TrimBottom(cut)), "");
}

TEST_F(Streams, UpscaledPagesKeepTheirLastColumns) {
    // All black, so that every printer column that is there shows: a ratio whose step table ends in a
    // step of 0 gives its whole dx columns for each whole turn of the table.
    struct Case {
        int width, height;
        std::vector<std::string> print;
        std::string row;  // the first band or raster row's command, with its column count
    };
    for (const Case& c : {Case{1601, 40, {"laser2"}, "\033*b0m300W"},  // 1601 : 2400
                          Case{1700, 100, {"epson9", "--dense"}, std::string("\033Z\x80\x07", 4)},  // 85 : 96
                          Case{1700, 100, {"epson9"}, std::string("\033L\xC0\x03", 4)}}) {     // 85 : 48
        Bitmap page(c.width, c.height);
        std::fill(page.bits.begin(), page.bits.end(), 0xFF);
        const std::string doc = Document(page, false, "black" + std::to_string(c.width) + c.print[0]);
        std::vector<std::string> extra(c.print.begin() + 1, c.print.end());
        const std::string stream = Print(doc, c.print[0], extra);
        EXPECT_NE(stream.find(c.row), std::string::npos) << c.width << " x " << c.height << " to " << c.print[0];
    }
}

// ---- An ESC/P reader --------------------------------------------------------------------------------

enum class Dots { k9, k9Dense, k24, kBubble };

// Dots placed where the print head puts them, in printer pixels. Vertical positions are kept in
// 1/2160 inch, which every feed of these printers is a whole number of.
std::vector<Bitmap> ReadDots(const std::string& s, Dots kind, int width, std::string* problem) {
    // The 9-pin rows are 1/72 inch apart, 2160 / 72 = 30 units; dense rows 1/144 inch, 15 units;
    // 24-pin and bubble jet rows 1/180 inch, 12 units.
    const int pitch = kind == Dots::k9 ? 30 : kind == Dots::k9Dense ? 15 : 12;  // U per printer row
    // In dense mode the pins are two printer rows apart. A second pass fed 15 units further down
    // fills the rows between them, which is why pin distance and row pitch are kept apart.
    const int pin = kind == Dots::k9 || kind == Dots::k9Dense ? 30 : 12;        // U between pins
    int lineSpacing = 360;                                                      // 1/6 inch
    std::vector<Bitmap> pages;
    std::vector<std::pair<int, int>> dots;  // (x, y in U)
    int y = 0;
    // Turns the collected dots into a page. The height comes from the lowest dot, so it must be
    // found before the bitmap is made; a page without dots has height 0. Positions are rounded to
    // the nearest printer row, and the head goes back to the top for the next page.
    auto finish = [&] {
        int maxY = 0;
        for (auto [dx, dy] : dots) {
            maxY = std::max(maxY, (dy + pitch / 2) / pitch + 1);
        }
        Bitmap b(width, maxY);
        for (auto [dx, dy] : dots) {
            b.Set(dx, (dy + pitch / 2) / pitch);
        }
        pages.push_back(b);
        dots.clear();
        y = 0;
    };
    std::size_t i = 0;
    // Every read of parameters or data asks here first. On a cut stream it sets the problem, which
    // also ends the main loop.
    auto need = [&](std::size_t n) {
        if (i + n > s.size()) {
            *problem = "cut command at byte " + std::to_string(i);
            return false;
        }
        return true;
    };
    // Reads one band: a column count, low byte first, then pins / 8 bytes a column with the top
    // pin in bit 7. The counts 0x2C, 0x01 mean 300 columns, or 900 bytes with 24 pins. Columns are
    // numbered from 0 for each band, so a band always starts at the left edge.
    auto columns = [&](int pins) -> bool {
        if (!need(2)) {
            return false;
        }
        const int n = static_cast<std::uint8_t>(s[i]) | (static_cast<std::uint8_t>(s[i + 1]) << 8);
        i += 2;
        const int bytes = pins / 8;
        if (!need(static_cast<std::size_t>(n) * bytes)) {
            return false;
        }
        for (int c = 0; c < n; ++c) {
            for (int k = 0; k < pins; ++k) {
                const auto b = static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(c) * bytes + k / 8]);
                if ((b >> (7 - k % 8)) & 1) {
                    // The position is only recorded here, since the page height isn't known yet.
                    // Passes may come in any vertical order, and a dot struck twice does no harm.
                    dots.push_back({c, y + k * pin});
                }
            }
        }
        i += static_cast<std::size_t>(n) * bytes;
        return true;
    };
    while (i < s.size() && problem->empty()) {
        const auto c = static_cast<std::uint8_t>(s[i++]);
        // A page is returned only when a form feed ends it; dots after the last form feed are not
        // part of the result.
        if (c == 0x0C) {
            finish();
        } else if (c == 0x0D || c == 0x18 || c == ' ') {
            // carriage return; CAN and blanks print nothing
        } else if (c == 0x0A) {
            // The feed uses the spacing set last. Printing a band doesn't move the head down, so
            // rows land correctly only if the stream feeds the right amount between bands.
            y += lineSpacing;
        } else if (c == 0x1B) {
            if (!need(1)) {
                break;
            }
            // The graphics commands below are accepted only for their own kind of printer. A
            // stream in the wrong density is therefore reported as an unexpected command and not
            // silently decoded with the wrong pitch.
            const char cmd = s[i++];
            if (cmd == '@') {
                lineSpacing = 360;
            } else if (cmd == '3') {
                if (!need(1)) {
                    break;
                }
                // Spacing 24 gives 288 units, exactly the height of one band of 24 pins at 12
                // units.
                lineSpacing = static_cast<std::uint8_t>(s[i++]) * 12;  // n/180 inch
            } else if (cmd == 'J') {
                if (!need(1)) {
                    break;
                }
                // Unlike ESC 3, this feeds at once and leaves the line spacing alone. Three steps
                // of 10 units are one row of the 9-pin printers.
                y += static_cast<std::uint8_t>(s[i++]) * 10;  // n/216 inch
            } else if (cmd == 'L' && kind == Dots::k9) {
                columns(8);
            } else if (cmd == 'Z' && kind == Dots::k9Dense) {
                columns(8);
            } else if (cmd == '*' && kind == Dots::k24) {
                if (!need(1) || s[i++] != 39) {
                    *problem = "bit-image mode other than 39";
                    break;
                }
                columns(24);
            } else if (cmd == 'Y' && kind == Dots::kBubble) {
                columns(24);
            } else {
                *problem = std::string("unexpected ESC ") + cmd + " at byte " + std::to_string(i);
            }
        } else if (c == 0x1C && kind == Dots::kBubble) {
            // FS C B: graphics band follows; FS C J 1 n: feed n/180 inch.
            if (!need(2) || s[i] != 'C') {
                *problem = "unexpected FS at byte " + std::to_string(i);
                break;
            }
            if (s[i + 1] == 'B') {
                // These three bytes only announce the band; its columns come with the ESC Y that
                // follows and is read by the branch above.
                i += 2;
            } else if (s[i + 1] == 'J') {
                if (!need(4) || s[i + 2] != 1) {
                    *problem = "bad FS C J at byte " + std::to_string(i);
                    break;
                }
                // Moves down by 12 units a step, one bubble jet row, so a feed of 24 passes one
                // band.
                y += static_cast<std::uint8_t>(s[i + 3]) * 12;
                i += 4;
            } else {
                *problem = "unexpected FS C at byte " + std::to_string(i);
            }
        } else {
            *problem = "unexpected byte " + std::to_string(c) + " at " + std::to_string(i - 1);
        }
    }
    return pages;
}

// Five to three: o0 = p0, o1 = p1 AND p2 after a black o0 else p1 OR p2, o2 likewise after o1.
std::vector<bool> FiveToThree(const std::vector<bool>& p) {
    std::vector<bool> o;
    // The condition amounts to g < p.size(), and `at` supplies white for a last group that isn't
    // full. The pixels 0 1 0 1 1 give 0, then 1 OR 0 = 1, then 1 AND 1 = 1; the pixels 1 1 0 0 1
    // give 1, 0, 1.
    for (std::size_t g = 0; g + 4 < p.size() + 4; g += 5) {
        auto at = [&](std::size_t k) { return g + k < p.size() && p[g + k]; };
        const bool o0 = at(0);
        const bool o1 = o0 ? (at(1) && at(2)) : (at(1) || at(2));
        const bool o2 = o1 ? (at(3) && at(4)) : (at(3) || at(4));
        o.push_back(o0);
        o.push_back(o1);
        o.push_back(o2);
        if (g + 5 >= p.size()) {
            break;
        }
    }
    return o;
}

// n may be larger than the page width; the extra pixels are white. Expected9 uses this to fill its
// last group of 40.
std::vector<bool> RowPixels(const Bitmap& page, int y, int n) {
    std::vector<bool> p(static_cast<std::size_t>(n));
    for (int x = 0; x < n; ++x) {
        p[x] = page.Get(x, y);
    }
    return p;
}

// Rows longer than the width are cut and shorter ones are white at the end, so builders may work
// in whole groups and leave the exact width to this step.
Bitmap FromRows(const std::vector<std::vector<bool>>& rows, int width) {
    Bitmap b(width, static_cast<int>(rows.size()));
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < width && x < static_cast<int>(rows[y].size()); ++x) {
            b.Set(x, y, rows[y][x]);
        }
    }
    return b;
}

// 9-pin, unscaled: 200 x 200 to 120 x 72. Each group of 25 source rows gives 9 printer rows of three
// (or, for rows 4 and 8, two with the second counted twice) source rows each, combined byte by byte:
// their OR when the three bytes hold fewer than 12 black pixels, else the pixels black in two of them.
// Only whole bands of 8 printer rows are printed.
Bitmap Expected9(const Bitmap& page) {
    // Five source bytes make three printer bytes: 480 pixels, or 60 bytes, give 36 bytes or 288
    // columns. The band is limited to 127 bytes.
    const int bandBytes = std::min(page.width / 8 * 3 / 5, 127);
    const int groups = (page.width + 39) / 40;
    std::vector<std::vector<bool>> converted;
    // The columns are reduced first, row by row. The vertical step below counts black pixels in
    // the reduced bytes, so doing it in the other order would give different results.
    for (int y = 0; y < page.height; ++y) {
        converted.push_back(FiveToThree(RowPixels(page, y, groups * 40)));
    }
    // Source rows of printer row i of a group (d = source row within the group).
    static const std::vector<std::vector<int>> kRows = {{0, 1, 2},    {3, 4, 5},    {6, 7, 8},
                                                        {9, 10, 11},  {12, 13, 13}, {14, 15, 16},
                                                        {17, 18, 19}, {20, 21, 22}, {23, 24, 24}};
    std::vector<std::vector<bool>> printer;
    // Goes on into a group that isn't full at the bottom of the page. With 260 rows, ten full
    // groups give 90 printer rows, and the last ten source rows give three more.
    for (int g = 0; (g + 1) * 25 <= page.height || g * 25 < page.height; ++g) {
        for (int i = 0; i < 9; ++i) {
            const auto& src = kRows[i];
            // A printer row needs all its source rows; one that would reach past the page ends the
            // group and isn't filled up with white.
            if (g * 25 + src[2] >= page.height) {
                break;
            }
            std::vector<bool> row(static_cast<std::size_t>(bandBytes) * 8);
            for (int byte = 0; byte < bandBytes; ++byte) {
                int ones = 0;
                for (int k : src) {
                    for (int b = 0; b < 8; ++b) {
                        ones += converted[g * 25 + k][byte * 8 + b];
                    }
                }
                for (int b = 0; b < 8; ++b) {
                    const int x = byte * 8 + b;
                    // A row listed twice counts twice. For sources 12, 13, 13 in a dark byte, two
                    // votes are reached exactly when row 13 is black, so row 12 has no say there;
                    // in a light byte either row is enough.
                    const int n = converted[g * 25 + src[0]][x] + converted[g * 25 + src[1]][x] +
                                  converted[g * 25 + src[2]][x];
                    row[x] = ones < 12 ? n > 0 : n >= 2;
                }
            }
            printer.push_back(row);
        }
    }
    // An incomplete last band is dropped: 93 rows leave 88.
    printer.resize(printer.size() / 8 * 8);
    return TrimBottom(FromRows(printer, bandBytes * 8));
}

// 9-pin dense, unscaled: 200 x 200 to 240 x 144: rows 2, 5, 9, 12, 16, 19, 23 of each 25 dropped,
// each group of five pixels gets its last one twice; whole bands of 16 rows.
Bitmap Expected9Dense(const Bitmap& page) {
    // Five source bytes become six: 480 pixels give 72 bytes or 576 columns. The band is limited
    // to 255 bytes.
    const int bandBytes = std::min(page.width / 8 * 6 / 5, 255);
    std::vector<std::vector<bool>> printer;
    for (int y = 0; y < page.height; ++y) {
        const int d = y % 25;
        // 18 of every 25 rows remain, which takes 200 rows per inch to 144. They are dropped
        // outright, not merged with a neighbour as in the other reductions.
        if (d == 2 || d == 5 || d == 9 || d == 12 || d == 16 || d == 19 || d == 23) {
            continue;
        }
        std::vector<bool> row;
        // Makes one group more than the division gives, because that division rounds down, and the
        // resize below cuts the surplus. For 72 bytes it is 97 groups, 582 pixels, cut to 576.
        for (int x = 0; x < bandBytes * 8 / 6 * 5 + 5; x += 5) {
            for (int k = 0; k < 5; ++k) {
                row.push_back(page.Get(x + k, y));
            }
            row.push_back(page.Get(x + 4, y));
        }
        row.resize(static_cast<std::size_t>(bandBytes) * 8);
        printer.push_back(row);
    }
    // 260 source rows leave 187 after the dropping, and 176 of them fill whole bands.
    printer.resize(printer.size() / 16 * 16);
    return TrimBottom(FromRows(printer, bandBytes * 8));
}

// 24-pin and bubble jet, unscaled: 200 x 200 to 180 x 180: of every ten pixels the last three become
// two (p7, then p8 AND p9 after a black p7, else p8 OR p9); rows 8 and 9 of every ten make one row,
// which takes row 9's pixel where row 9 differs from row 7. Whole bands of 24 rows.
Bitmap Expected24(const Bitmap& page) {
    // Ten source bytes become nine, rounded up: 60 bytes give 54, or 432 columns. The band is
    // limited to 191 bytes.
    const int bandBytes = std::min((page.width / 8 * 9 + 9) / 10, 191);
    auto convert = [&](int y) {
        std::vector<bool> out;
        for (int x = 0; x < bandBytes * 8 / 9 * 10 + 10; x += 10) {
            // Eight pixels pass unchanged, the eighth being p7; the ninth printer pixel stands for
            // both p8 and p9.
            for (int k = 0; k < 8; ++k) {
                out.push_back(page.Get(x + k, y));
            }
            const bool p7 = page.Get(x + 7, y);
            const bool p8 = page.Get(x + 8, y);
            const bool p9 = page.Get(x + 9, y);
            out.push_back(p7 ? (p8 && p9) : (p8 || p9));
        }
        out.resize(static_cast<std::size_t>(bandBytes) * 8);
        return out;
    };
    std::vector<std::vector<bool>> printer;
    for (int y = 0; y < page.height; ++y) {
        const int e = y % 10;
        // Row 8 waits for row 9 and is merged with it there. If the page ends on such a row, it
        // isn't printed.
        if (e == 8) {
            continue;
        }
        if (e == 9) {
            const auto r7 = convert(y - 2);
            const auto r8 = convert(y - 1);
            const auto r9 = convert(y);
            std::vector<bool> m(r8.size());
            for (std::size_t x = 0; x < m.size(); ++x) {
                // Where rows 7 and 9 agree, row 8 decides, so a thin line lying only in row 8
                // survives: 0, 1, 0 gives 1. Where they differ, row 9 wins: 1, 1, 0 gives 0, and
                // 0, 0, 1 gives 1.
                m[x] = r7[x] == r9[x] ? r8[x] : r9[x];
            }
            printer.push_back(m);
        } else {
            printer.push_back(convert(y));
        }
    }
    // 260 rows become 234, of which nine bands, 216 rows, are printed.
    printer.resize(printer.size() / 24 * 24);
    return TrimBottom(FromRows(printer, bandBytes * 8));
}

// Scaled rows of a band printer: the scaled page cut to the bands printed and to the slot width.
Bitmap ExpectedScaledBands(const Bitmap& scaled, int band) {
    // `band` is the number of printer rows in one band: 8 for 9-pin, 16 for dense and 24 for
    // 24-pin. Rows of an incomplete last band are left out, and a row holds at most 336 bytes.
    const int w = std::min(scaled.width, 336 * 8);
    Bitmap out(w, scaled.height / band * band);
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < w; ++x) {
            out.Set(x, y, scaled.Get(x, y));
        }
    }
    return TrimBottom(out);
}

void CheckDots(const std::string& stream, Dots kind, const Bitmap& want, const std::string& what) {
    // Keeps the check from passing on an almost empty page. A failing ASSERT leaves only this
    // function, so the calling test goes on to its next printer.
    ASSERT_GE(want.height, 24) << what << ": the expected bitmap holds no band";
    std::string problem;
    const auto pages = ReadDots(stream, kind, want.width, &problem);
    ASSERT_EQ(problem, "") << what;
    ASSERT_EQ(pages.size(), 1u) << what;
    // The expected bitmaps come trimmed from their builders, so only the decoded page is trimmed
    // here.
    EXPECT_EQ(Compare(TrimBottom(pages[0]), want), "") << what;
}

TEST_F(Streams, DotMatrixAndBubbleJetUnscaledPages) {
    const Bitmap page = TestPage(480, 260, 3);
    const std::string doc = Document(page);
    CheckDots(Print(doc, "epson9"), Dots::k9, Expected9(page), "epson9");
    CheckDots(Print(doc, "ibm9"), Dots::k9, Expected9(page), "ibm9");
    CheckDots(Print(doc, "epson9", {"--dense"}), Dots::k9Dense, Expected9Dense(page), "epson9 dense");
    CheckDots(Print(doc, "epson24"), Dots::k24, Expected24(page), "epson24");
    CheckDots(Print(doc, "ibm24"), Dots::k24, Expected24(page), "ibm24");
    CheckDots(Print(doc, "bubblejet"), Dots::kBubble, Expected24(page), "bubblejet");
    // The IBM 9-pin starts with its line of blanks.
    EXPECT_EQ(Print(doc, "ibm9").substr(0, 82), std::string(80, ' ') + "\r\x18");
}

TEST_F(Streams, DotMatrixScaledPages) {
    // Wider than the printable area of each: the width limits.
    const Bitmap page = TestPage(1704, 120, 5);
    // The ratios used below reduce to 71 : 40 across and 71 : 24 down for 9-pin, 71 : 80 and 71 :
    // 48 for dense, and 284 : 255 both ways for 24-pin. The 9-pin printers have different
    // resolutions across and down, so the two directions need separate tables.
    const std::string doc = Document(page);
    // 9-pin: printable 1600 x 2100; 16 hundreds across: 1704 : 960 and 1704 : 576.
    CheckDots(Print(doc, "epson9"), Dots::k9,
              ExpectedScaledBands(ExpectedScaled(page, 1704, 960, 1704, 576), 8), "epson9");
    CheckDots(Print(doc, "epson9", {"--dense"}), Dots::k9Dense,
              ExpectedScaledBands(ExpectedScaled(page, 1704, 1920, 1704, 1152), 16), "epson9 dense");
    // 24-pin: printable 1700 x 2150 (1696 in whole bytes); 17 hundreds: 1704 : 1530.
    CheckDots(Print(doc, "epson24"), Dots::k24,
              ExpectedScaledBands(ExpectedScaled(page, 1704, 1530, 1704, 1530), 24), "epson24");
}

TEST_F(Streams, LandscapePagesAreTurnedForRasterPrinters) {
    const Bitmap page = TestPage(300, 250, 9);
    const std::string doc = Document(page, true);
    // The page is turned first and then reduced like any upright page of 248 x 296, so the order
    // matters: the reduction rules treat rows and columns differently.
    const Bitmap turned = Turned(page);
    CheckDots(Print(doc, "epson24"), Dots::k24, Expected24(turned), "epson24");
    std::string problem;
    const auto pcl = ReadPcl(Print(doc, "laser3"), &problem);
    ASSERT_EQ(problem, "");
    ASSERT_EQ(pcl.size(), 1u);
    const Bitmap want = ExpectedLaserUnscaled(turned);
    EXPECT_EQ(Compare(TrimBottom(RasterBitmap(pcl[0], want.width)), want), "");
}

TEST_F(Streams, TintedAreasAreOnATurnedPageEvenWithNotesHidden) {
    const Bitmap page = TestPage(300, 250, 31);
    const fs::path pbm = dir_ / "tinted.pbm";
    std::ofstream(pbm, std::ios::binary) << PbmOf(page);
    const std::string plain = Document(page, true, "plain");
    for (const bool rotate : {true, false}) {
        const fs::path doc = dir_ / (rotate ? "turned.pgl" : "upright.pgl");
        // Packed here directly because Document has no way to add a note.
        std::vector<std::string> args = {"pack", doc.string(), "--note", "3:40,40,120,48"};
        if (rotate) {
            args.push_back("--rotate");
        }
        args.push_back(pbm.string());
        ASSERT_EQ(RunPagelot(args, env_).status, 0);
        const std::string withNote = Print(doc.string(), "epson24", {"--notes", "none"});
        // The comparison document has the same pixels and the same orientation but no note, so any
        // difference in the stream comes from the note alone. The upright one gets a name of its
        // own so that it doesn't replace "plain".
        const std::string without = Print(rotate ? plain : Document(page, false, "plainup"), "epson24");
        if (rotate) {
            EXPECT_NE(withNote, without) << "the tint is printed on the turned page";
        } else {
            EXPECT_EQ(withNote, without) << "with notes hidden an upright page prints without its tint";
        }
    }
}

TEST_F(Streams, NotesArePrintedInFullUnlessAskedOtherwise) {
    // As the viewer prints by default: a framed note and a tinted area on the page.
    const Bitmap page = TestPage(300, 250, 43);
    const fs::path pbm = dir_ / "noted.pbm";
    std::ofstream(pbm, std::ios::binary) << PbmOf(page);
    const fs::path doc = dir_ / "noted.pgl";
    ASSERT_EQ(RunPagelot({"pack", doc.string(), "--note", "1:40,40,96,48", "--note", "3:40,120,120,48",
                          pbm.string()},
                         env_)
                  .status,
              0);
    const std::string byDefault = Print(doc.string(), "laser3");
    EXPECT_TRUE(byDefault == Print(doc.string(), "laser3", {"--notes", "full"}));
    EXPECT_FALSE(byDefault == Print(doc.string(), "laser3", {"--notes", "none"}));
}

// ---- PostScript through Ghostscript -------------------------------------------------------------

std::vector<Bitmap> RenderPostScript(const fs::path& ps, const fs::path& dir, std::string* error) {
    // Writes one raw PBM per page, numbered from 1, at 200 dots per inch, the resolution of the
    // page pixels. The folder must hold no gs-N.pbm files of an earlier run, since the loop below
    // would count them as pages.
    const testsupport::RunResult r = testsupport::RunProgram(
        "/usr/bin/gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=pbmraw", "-r200",
                        "-sOutputFile=" + (dir / "gs-%d.pbm").string(), ps.string()});
    std::vector<Bitmap> pages;
    // The messages are searched as well as the status, so an error that Ghostscript prints while
    // still ending with 0 is caught.
    if (r.status != 0 || r.err.find("Error") != std::string::npos ||
        r.out.find("Error") != std::string::npos) {
        *error = "gs: " + std::to_string(r.status) + " " + r.err + r.out;
        return pages;
    }
    for (int n = 1; fs::exists(dir / ("gs-" + std::to_string(n) + ".pbm")); ++n) {
        std::istringstream in(Slurp(dir / ("gs-" + std::to_string(n) + ".pbm")));
        std::string magic;
        int w = 0, h = 0;
        in >> magic;
        // Comment lines may stand between the magic number and the size; the whitespace before
        // each has to be eaten first so that peek sees the #.
        while (in >> std::ws && in.peek() == '#') {
            std::string comment;
            std::getline(in, comment);
        }
        in >> w >> h;
        // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace in
        // general would also swallow pixel bytes that happen to have such a value.
        in.get();
        Bitmap b(w, h);
        in.read(reinterpret_cast<char*>(b.bits.data()), static_cast<std::streamsize>(b.bits.size()));
        pages.push_back(b);
    }
    return pages;
}

TEST_F(Streams, PostScriptUnscaledPageIsBitForBit) {
    if (!fs::exists("/usr/bin/gs")) {
        FAIL() << "Ghostscript (/usr/bin/gs) is missing: scripts/deps.sh installs it";
    }
    // 800 x 600 pixels at 200 dpi are exactly 288 x 216 points: one page pixel, one sheet pixel.
    const Bitmap page = TestPage(800, 600, 13);
    Print(Document(page), "postscript");
    std::string error;
    const auto pages = RenderPostScript(dir_ / "out.postscript", dir_, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pages.size(), 1u);
    const Bitmap& sheet = pages[0];
    // Placed at (158, 284) points from the bottom left.
    const int x0 = static_cast<int>(158 * 200.0 / 72.0);
    const int y0 = sheet.height - static_cast<int>((284 + 216) * 200.0 / 72.0);
    bool found = false;
    for (int dy = -3; dy <= 3 && !found; ++dy) {
        for (int dx = -3; dx <= 3 && !found; ++dx) {
            bool same = true;
            for (int y = 0; y < page.height && same; ++y) {
                for (int x = 0; x < page.width && same; ++x) {
                    same = sheet.Get(x0 + dx + x, y0 + dy + y) == page.Get(x, y);
                }
            }
            found = same;
        }
    }
    EXPECT_TRUE(found) << "the page is not on the sheet pixel for pixel";
}

TEST_F(Streams, PostScriptScaledAndTurnedPagesRender) {
    if (!fs::exists("/usr/bin/gs")) {
        FAIL() << "Ghostscript (/usr/bin/gs) is missing: scripts/deps.sh installs it";
    }
    const Bitmap big = TestPage(1728, 2200, 17);
    Print(Document(big, false, "big"), "postscript");
    std::string error;
    auto pages = RenderPostScript(dir_ / "out.postscript", dir_, &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(pages.size(), 1u);
    fs::remove(dir_ / "gs-1.pbm");
    const Bitmap wide = TestPage(1000, 700, 19);
    Print(Document(wide, true, "wide"), "postscript", {"--copies", "2"});
    pages = RenderPostScript(dir_ / "out.postscript", dir_, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(pages.size(), 2u);
    // Turned by the header: the page's top row runs up the sheet's left side... of the page's
    // image; its first column becomes the sheet's top row of the image. Compare a sampled pixel count.
    int black = 0;
    for (int y = 0; y < pages[0].height; ++y) {
        for (int x = 0; x < pages[0].width; ++x) {
            black += pages[0].Get(x, y);
        }
    }
    int want = 0;
    for (int y = 0; y < wide.height; ++y) {
        for (int x = 0; x < wide.width; ++x) {
            want += wide.Get(x, y);
        }
    }
    EXPECT_EQ(black, want) << "an unscaled turned page keeps every black pixel";
}

// ---- The command line --------------------------------------------------------------------------

// The streams of every printer type pinned byte for byte: the readers above check what a stream
// draws, not how it codes it (where the delta rows start, which rows go plain, how blank rows are
// skipped, how bands are cut), which faster code must keep as it is. Each case is a page scaled up,
// scaled down, unscaled, or turned.
TEST_F(Streams, EveryPrinterTypeWritesTheBytesItAlwaysHas) {
    struct Page {
        const char* name;
        int width;
        int height;
        unsigned seed;
        bool rotate;
    };
    const Page kPages[] = {{"up", 1704, 120, 5, false},
                           {"down", 2600, 400, 6, false},
                           {"fit", 1000, 300, 7, false},
                           {"turned", 1000, 300, 8, true}};
    // Length and FNV-1a hash of each stream, page by page in the order of kTypes.
    struct Want {
        std::size_t length;
        std::uint64_t hash;
    };
    const char* const kTypes[] = {"postscript", "laser2",  "laser3", "laser4", "deskjet",       "bubblejet",
                                  "epson9",     "epson24", "ibm9",   "ibm24",  "epson9 --dense"};
    const std::map<std::string, std::vector<Want>> kWant = {
        {"up",
         {{51561, 15900944453701376782u},
          {51921, 12219775599786272938u},
          {25718, 5455719694658019450u},
          {25718, 5455719694658019450u},
          {25723, 8733497323728898775u},
          {17334, 15343059627430058116u},
          {4843, 11546503874003659818u},
          {18370, 3312893678097501552u},
          {4923, 9698630639201915716u},
          {18370, 3312893678097501552u},
          {19283, 1909443006615960760u}}},
        {"down",
         {{261001, 7359427741148804077u},
          {113321, 8537469284450598798u},
          {94283, 6185041124617080936u},
          {94283, 6185041124617080936u},
          {94288, 11225198148789312627u},
          {38999, 4795046661732109168u},
          {10651, 16303207684255225570u},
          {41325, 605484185366704209u},
          {10731, 16431477991286306820u},
          {41325, 605484185366704209u},
          {42419, 16137878016446992159u}}},
        {"fit",
         {{75803, 17672743076726285441u},
          {87788, 16375175767455994338u},
          {45654, 14390854557234920451u},
          {45654, 14390854557234920451u},
          {45659, 13058177031930569610u},
          {29977, 11914678440387607245u},
          {7907, 1416851153871897105u},
          {29915, 16053513965538353259u},
          {7987, 14044857917881428383u},
          {29915, 16053513965538353259u},
          {31411, 12925341247584786316u}}},
        {"turned",
         {{75804, 11845061703982752302u},
          {93038, 14135640214080972738u},
          {47414, 3991081801378878261u},
          {47414, 3991081801378878261u},
          {47419, 4975161656880628120u},
          {30675, 13224662718874741960u},
          {8283, 2885328886887838603u},
          {30457, 9817916737980544096u},
          {8363, 3397394310839107625u},
          {30457, 9817916737980544096u},
          {32403, 9780678981510920951u}}},
    };
    auto fnv = [](const std::string& bytes) {
        std::uint64_t h = 14695981039346656037u;
        for (const char c : bytes) {
            h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
        }
        return h;
    };
    for (const Page& page : kPages) {
        const std::string doc =
            Document(TestPage(page.width, page.height, page.seed), page.rotate, page.name);
        const std::vector<Want>& want = kWant.at(page.name);
        ASSERT_EQ(want.size(), std::size(kTypes));
        for (std::size_t i = 0; i < std::size(kTypes); ++i) {
            const std::string type = kTypes[i];
            const bool dense = type.find(" --dense") != std::string::npos;
            const std::string stream =
                dense ? Print(doc, type.substr(0, type.find(' ')), {"--dense"}) : Print(doc, type);
            EXPECT_EQ(stream.size(), want[i].length) << page.name << " " << type;
            EXPECT_EQ(fnv(stream), want[i].hash) << page.name << " " << type;
        }
    }
}

TEST_F(Streams, BadArgumentsChangeNothing) {
    const std::string doc = Document(TestPage(64, 40));
    const fs::path out = dir_ / "keep.prn";
    // The output file exists beforehand, which shows that a refused command leaves it as it was
    // instead of emptying it first.
    std::ofstream(out) << "old";
    struct Case {
        std::vector<std::string> args;
        // Part of the expected message, searched in the error output, so a run that fails for
        // another reason doesn't pass.
        const char* says;
    };
    for (const Case& c : {Case{{"--printer", "laser9"}, "unknown printer type"},
                          Case{{"--printer", "laser3", "--dense"}, "--dense is for"},
                          Case{{"--printer", "laser3", "--pages", "3-2"}, "--pages"},
                          Case{{"--printer", "laser3", "--copies", "0"}, "--copies"},
                          Case{{"--printer", "laser3", "--pages", "2"}, "the document has 1 page\n"}}) {
        std::vector<std::string> args = {"print", doc, "--out", out.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun run = RunPagelot(args, env_);
        EXPECT_NE(run.status, 0) << c.says;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(Slurp(out), "old");
    }
    // Printing a document onto itself must be refused, or the output would overwrite its own
    // input.
    const ToolRun run = RunPagelot({"print", doc, "--printer", "laser3", "--out", doc}, env_);
    EXPECT_EQ(run.status, 1);
}

TEST_F(Streams, APipeFeedsAHostCommand) {
    const std::string doc = Document(TestPage(64, 40));
    const fs::path copy = dir_ / "piped.ps";
    const ToolRun run = RunPagelot(
        {"print", doc, "--printer", "postscript", "--out", "|/bin/dd of=" + copy.string() + " status=none"},
        env_);
    ASSERT_EQ(run.status, 0) << run.err;
    // Printed again into a file; the two streams must be identical, so the stream can't depend on
    // where it goes.
    const std::string direct = Print(doc, "postscript");
    EXPECT_EQ(Slurp(copy), direct);
}

TEST_F(Streams, ACommandThatFailsFailsThePrint) {
    const std::string doc = Document(TestPage(64, 40));
    struct Case {
        std::string command;
        std::string says;
    };
    // One reads the whole stream and then fails; one ends before it reads anything; one is not there.
    std::vector<Case> cases = {{"/bin/sh -c \"cat >/dev/null; exit 5\"", "ended with status 5"},
                               {"/bin/true", "the command /bin/true ended before it took the whole stream"},
                               {"nosuchcmd", "the command nosuchcmd was not found"},
                               {"/nonexistent/lp -d x", "the command /nonexistent/lp -d x was not found"}};
    if (fs::exists("/usr/bin/lp")) {
        // No queue of that name (and no scheduler in the test's environment).
        cases.push_back({"/usr/bin/lp -d pagelot-nosuchqueue", "ended with status 1 before it took"});
    }
    for (const Case& c : cases) {
        const ToolRun run = RunPagelot(
            {"print", doc, "--printer", "laser3", "--copies", "200", "--out", "|" + c.command}, env_);
        EXPECT_EQ(run.status, 3) << c.command;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("COM4"), std::string::npos)
            << "the port of the run is no name of the user's: " << run.err;
        EXPECT_EQ(run.err.find("failed ("), std::string::npos) << "a bare code: " << run.err;
        EXPECT_EQ(run.out, "") << "nothing on standard output, no bell: " << c.command;
    }
}

// A command that stops reading (it never reads at all) while pagelot writes into it: Ctrl+C stops
// the job (status 4), SIGTERM, SIGHUP and SIGQUIT end the run by their signal; in each case the
// command is stopped too and the run's temporary machine is gone.
TEST_F(Streams, AStopSignalEndsAJobIntoACommandThatStoppedReading) {
    const std::string doc = Document(TestPage(800, 600, 41));
    const fs::path tmp = dir_ / "tmp";
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove_all(tmp);
        fs::create_directories(tmp);
        const fs::path pidFile = dir_ / "command.pid";
        fs::remove(pidFile);
        const std::string command = "|/bin/sh -c \"echo $$ >" + pidFile.string() + "; exec sleep 60\"";
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            unsetenv("PAGELOT_MACHINE");
            setenv("TMPDIR", tmp.c_str(), 1);
            execl(kPagelot.c_str(), kPagelot.c_str(), "print", doc.c_str(), "--printer", "postscript",
                  "--copies", "500", "--out", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The command runs; the pipe is full long before 500 copies are written.
        for (int i = 0; i < 5000 && testsupport::Slurp(pidFile).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const pid_t commandPid = std::atoi(testsupport::Slurp(pidFile).c_str());
        ASSERT_GT(commandPid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        kill(pid, sig);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 10000 && (ended = waitpid(pid, &status, WNOHANG)) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (ended == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            kill(commandPid, SIGKILL);
            ADD_FAILURE() << "pagelot print did not end on the signal";
            continue;
        }
        if (sig == SIGINT) {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 4);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), sig);
        }
        bool gone = false;
        for (int i = 0; i < 2000 && !gone; ++i) {
            gone = kill(commandPid, 0) != 0;
            if (!gone) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        if (!gone) {
            kill(commandPid, SIGKILL);
        }
        EXPECT_TRUE(gone) << "the command is left running";
        EXPECT_TRUE(fs::is_empty(tmp)) << "the run's machine is left in TMPDIR";
    }
}

TEST_F(Streams, CtrlCLeavesNoFile) {
    const std::string doc = Document(TestPage(800, 600, 23));
    const fs::path out = dir_ / "stopped.ps";
    std::ofstream(out) << "an older file";
    // Looks for a name that starts with "pagelot-"; rfind with position 0 is a test of the prefix.
    // It serves twice: to see that the job has begun to write, and later that it has cleaned up.
    auto temporary = [&] {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            if (entry.path().filename().string().rfind("pagelot-", 0) == 0) {
                return true;
            }
        }
        return false;
    };
    // Started by hand and not through RunPagelot, because the test needs the process id to send a
    // signal while the program is still running.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set after the fork, so it changes the environment of the child alone.
        setenv("PAGELOT_MACHINE", env_["PAGELOT_MACHINE"].c_str(), 1);
        // Far more copies than are written before the signal comes.
        execl(kPagelot.c_str(), kPagelot.c_str(), "print", doc.c_str(), "--printer", "postscript", "--copies",
              "9999", "--out", out.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit ends the child without running the exit handlers or
        // flushing the buffers it copied from the test process.
        _exit(127);
    }
    // Ctrl+C as soon as the job writes (its output under a temporary name), or after 10 s.
    for (int i = 0; i < 10000 && !temporary(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // A process killed by the signal doesn't count as exited, so the program has to catch SIGINT
    // and end by itself.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
    // The older file must survive the interrupted job, which is why the stream goes to a temporary
    // name first.
    EXPECT_EQ(Slurp(out), "an older file");
    EXPECT_FALSE(temporary()) << "a temporary file was left behind";
}

// ---- A real CUPS queue ---------------------------------------------------------------------------

// A private cupsd with one queue "pagelot" whose device is CUPS's own AppSocket backend, delivering
// to a listener of the test; `queue` are further lpadmin arguments (a PPD). Runs `pagelot print` of
// the document through `lp -d pagelot LP_OPTIONS` and gives what reached the device, or sets `failure`
// when CUPS is not there or does not start.
struct CupsRun {
    ToolRun print;
    std::string arrived;
    std::string log;
};

CupsRun ThroughCups(const fs::path& dir, std::map<std::string, std::string> env, const std::string& doc,
                    const std::string& printer, const std::vector<std::string>& queue,
                    const std::string& lpOptions, std::string* failure) {
    CupsRun result;
    if (!fs::exists("/usr/sbin/cupsd") || !fs::exists("/usr/bin/lp") || !fs::exists("/usr/sbin/lpadmin")) {
        *failure = "CUPS (cupsd, lp, lpadmin) is missing: scripts/deps.sh installs it";
        return result;
    }
    const fs::path root = dir / "cups";
    for (const char* sub : {"spool", "cache", "state", "log", "tmp", "ppd"}) {
        fs::create_directories(root / sub);
    }
    // A free port for cupsd: one the system hands out, given back just before cupsd takes it.
    int port = 0;
    {
        const int probe = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof any;
        if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 &&
            getsockname(probe, reinterpret_cast<sockaddr*>(&any), &size) == 0) {
            port = ntohs(any.sin_port);
        }
        if (probe >= 0) {
            close(probe);
        }
    }
    if (port == 0) {
        *failure = "no free port for cupsd";
        return result;
    }
    // The queue's device: CUPS's own AppSocket backend, delivering to a listener of the test.
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *failure = "no listening socket for the queue's device";
        if (listener >= 0) {
            close(listener);
        }
        return result;
    }
    const std::string deviceUri = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    std::string& arrived = result.arrived;
    std::thread receiver([&] {
        pollfd waiting{listener, POLLIN, 0};
        if (poll(&waiting, 1, 20000) != 1) {
            return;
        }
        const int connection = accept(listener, nullptr, nullptr);
        char chunk[65536];
        for (ssize_t n; connection >= 0 && (n = read(connection, chunk, sizeof chunk)) > 0;) {
            arrived.append(chunk, static_cast<std::size_t>(n));
        }
        if (connection >= 0) {
            close(connection);
        }
    });
    struct Join {
        std::thread& t;
        int fd;
        ~Join() {
            shutdown(fd, SHUT_RDWR);
            if (t.joinable()) {
                t.join();
            }
            close(fd);
        }
    } join{receiver, listener};
    std::ofstream(root / "cupsd.conf")
        << "Listen 127.0.0.1:" << port << "\nLogLevel warn\nBrowsing No\n"
        << "DefaultAuthType None\n<Location />\n  Order allow,deny\n  Allow all\n"
        << "</Location>\n<Location /admin>\n  Order allow,deny\n  Allow all\n"
        << "</Location>\n";
    std::ofstream(root / "cups-files.conf")
        << "ServerRoot " << root.string() << "\nRequestRoot " << (root / "spool").string() << "\nCacheDir "
        << (root / "cache").string() << "\nStateDir " << (root / "state").string() << "\nTempDir "
        << (root / "tmp").string() << "\nErrorLog " << (root / "log" / "error_log").string() << "\nAccessLog "
        << (root / "log" / "access_log").string() << "\nPageLog " << (root / "log" / "page_log").string()
        << "\nSystemGroup root\n";
    if (getuid() != 0) {
        std::ofstream(root / "cups-files.conf", std::ios::app)
            << "User " << getuid() << "\nGroup " << getgid() << "\n";
    } else {
        // cupsd runs its filters and backends as lp, never as root.
        for (const char* sub : {"spool", "cache", "state", "log", "tmp"}) {
            fs::permissions(root / sub, fs::perms::all);
        }
    }
    const pid_t cupsd = fork();
    if (cupsd < 0) {
        *failure = "fork failed";
        return result;
    }
    if (cupsd == 0) {
        execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (root / "cupsd.conf").c_str(), "-s",
              (root / "cups-files.conf").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            int st = 0;
            waitpid(pid, &st, 0);
        }
    } stop{cupsd};
    const std::string server = "127.0.0.1:" + std::to_string(port);
    env["CUPS_SERVER"] = server;
    std::vector<std::string> lpadmin = {"-p", "pagelot", "-E", "-v", deviceUri};
    lpadmin.insert(lpadmin.end(), queue.begin(), queue.end());
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        up = testsupport::RunProgram("/usr/sbin/lpadmin", lpadmin, env, std::nullopt, 10).status == 0;
        if (!up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!up) {
        *failure = "cupsd did not start on " + server + ": " + Slurp(root / "log" / "error_log");
        return result;
    }
    result.print = RunPagelot(
        {"print", doc, "--printer", printer, "--out", "|/usr/bin/lp -d pagelot " + lpOptions}, env);
    if (result.print.status == 0) {
        receiver.join();
    }
    result.log = Slurp(root / "log" / "error_log");
    return result;
}

TEST_F(Streams, AJobThroughACupsQueueArrivesByteForByte) {
    const std::string doc = Document(TestPage(400, 300, 29));
    std::string failure;
    const CupsRun run = ThroughCups(dir_, env_, doc, "laser3", {}, "-o raw", &failure);
    if (!failure.empty()) {
        FAIL() << failure;
    }
    ASSERT_EQ(run.print.status, 0) << run.print.err;
    const std::string direct = Print(doc, "laser3");
    EXPECT_EQ(run.arrived.size(), direct.size()) << run.log;
    EXPECT_TRUE(run.arrived == direct) << "the queue's file differs from the stream";
}

TEST_F(Streams, APostScriptJobIsKnownByAFilteringCupsQueue) {
    if (!fs::exists("/usr/bin/gs")) {
        FAIL() << "Ghostscript (/usr/bin/gs) is missing: scripts/deps.sh installs it";
    }
    // A printer that takes PDF: CUPS must know the stream as PostScript by itself (no -o raw) to
    // turn it into PDF on the way.
    const fs::path ppd = dir_ / "pdf.ppd";
    std::ofstream(ppd) << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                          "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n*PCFileName: \"PAGELOT.PPD\"\n"
                          "*Manufacturer: \"Test\"\n*Product: \"(Test PDF)\"\n*ModelName: \"Test PDF\"\n"
                          "*ShortNickName: \"Test PDF\"\n*NickName: \"Test PDF\"\n*PSVersion: \"(3010) 0\"\n"
                          "*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
                          "*FileSystem: False\n*Throughput: \"1\"\n*TTRasterizer: Type42\n"
                          "*cupsVersion: 1.0\n*cupsManualCopies: True\n"
                          "*cupsFilter2: \"application/vnd.cups-pdf application/pdf 0 -\"\n"
                          "*OpenUI *PageSize/Page Size: PickOne\n*DefaultPageSize: Letter\n"
                          "*PageSize Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
                          "*CloseUI: *PageSize\n*DefaultPageRegion: Letter\n"
                          "*PageRegion Letter/Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
                          "*DefaultImageableArea: Letter\n*ImageableArea Letter/Letter: \"0 0 612 792\"\n"
                          "*DefaultPaperDimension: Letter\n*PaperDimension Letter/Letter: \"612 792\"\n";
    const Bitmap page = TestPage(800, 600, 37);
    const std::string doc = Document(page);
    std::string failure;
    const CupsRun run = ThroughCups(dir_, env_, doc, "postscript", {"-P", ppd.string()}, "", &failure);
    if (!failure.empty()) {
        FAIL() << failure;
    }
    ASSERT_EQ(run.print.status, 0) << run.print.err;
    ASSERT_EQ(run.arrived.rfind("%PDF-", 0), 0u) << "not a PDF: " << run.arrived.substr(0, 40) << "\n" << run.log;
    const fs::path pdf = dir_ / "arrived.pdf";
    std::ofstream(pdf, std::ios::binary) << run.arrived;
    std::string error;
    const auto sheets = RenderPostScript(pdf, dir_, &error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(sheets.size(), 1u);
    int black = 0;
    for (int y = 0; y < sheets[0].height; ++y) {
        for (int x = 0; x < sheets[0].width; ++x) {
            black += sheets[0].Get(x, y);
        }
    }
    int want = 0;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            want += page.Get(x, y);
        }
    }
    // Through PDF at the same resolution the page keeps its pixels (a few may move at the edges of
    // the resampled image).
    EXPECT_NEAR(black, want, want / 50) << "the printed page does not hold the document's page";
}

}  // namespace
