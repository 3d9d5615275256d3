// The row decoder and the fill side by side with the plain decoder and fill of t6_plain: valid rows of
// every kind coded by a plain encoder below (busy halftone rows, rows that follow the row before, long
// runs with make-up codes), the same rows damaged and cut short, streams of random codes and random
// bytes, at widths from 1 to 5200 pixels. Both decoders must give the same result, list, count and
// bytes used on every input; both fills the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "src/engine/kdxt6.h"
#include "tests/engine/t6_plain.h"

namespace {

using List = std::vector<std::uint16_t>;

// Bits written first bit first, padded with 0 bits to whole bytes.
class BitWriter {
  public:
    void Put(const std::string& code) {
        for (const char c : code) {
            if (bits_ % 8 == 0) {
                bytes_.push_back(0);
            }
            if (c == '1') {
                bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (bits_ % 8));
            }
            ++bits_;
        }
    }
    const std::vector<std::uint8_t>& Bytes() const { return bytes_; }

  private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bits_ = 0;
};

// The run codes by colour and length: terminating codes by run, make-up codes by run / 64.
struct RunCodeBook {
    std::array<std::array<std::string, 64>, 2> terminating;
    std::array<std::array<std::string, 41>, 2> makeUp;

    RunCodeBook() {
        std::uint16_t count = 0;
        const tagKdxT4Code* codes = KDXT6_RunCodes(&count);
        for (std::uint16_t i = 0; i < count; ++i) {
            for (int colour = 0; colour < 2; ++colour) {
                if (codes[i].cColour != colour && codes[i].cColour != 2) {
                    continue;
                }
                if (codes[i].wRun < 64) {
                    terminating[colour][codes[i].wRun] = codes[i].szBits;
                } else {
                    makeUp[colour][codes[i].wRun / 64] = codes[i].szBits;
                }
            }
        }
    }
};

const RunCodeBook& Book() {
    static const RunCodeBook book;
    return book;
}

// A run as make-up codes and a terminating code; with split, the make-up part as several codes of random
// lengths instead of the fewest.
void PutRun(BitWriter& out, int colour, int run, bool split, std::mt19937& random) {
    while (run >= 64) {
        int part = std::min(run / 64, 40);
        if (split) {
            part = std::uniform_int_distribution<int>(1, part)(random);
        }
        out.Put(Book().makeUp[colour][part]);
        run -= part * 64;
    }
    out.Put(Book().terminating[colour][run]);
}

// The changes of a row of pixels (1 = black): where the colour differs from the pixel before, the one
// before the first pixel being white.
List ChangesOf(const std::vector<char>& pixels) {
    List changes;
    char before = 0;
    for (std::size_t x = 0; x < pixels.size(); ++x) {
        if (pixels[x] != before) {
            changes.push_back(static_cast<std::uint16_t>(x));
            before = pixels[x];
        }
    }
    return changes;
}

List ListOf(const List& changes, std::uint16_t width) {
    List stored{0};
    stored.insert(stored.end(), changes.begin(), changes.end());
    List list(KDXT6_ListEntries(width));
    KDXT6_LoadReference(stored.data(), static_cast<std::uint16_t>(stored.size()), width, list.data());
    return list;
}

// Codes a row (its changes, all below the width) against a reference list, choosing the modes as an
// encoder of T.6 does, or now and then a horizontal mode where a vertical one would do.
std::vector<std::uint8_t> Encode(const List& changes, const List& reference, std::uint16_t width,
                                 std::mt19937& random) {
    BitWriter out;
    const int w = width;
    std::uniform_int_distribution<int> percent(0, 99);
    const bool split = percent(random) < 20;
    const int horizontalInstead = percent(random) < 50 ? 0 : 10;  // percent of the vertical codes
    std::size_t next = 0;                                         // changes[next] is a1
    int a0 = 0;
    bool start = true;
    const auto change = [&](std::size_t i) { return i < changes.size() ? int{changes[i]} : w; };
    while (a0 < w) {
        const bool black = next % 2 == 1;
        std::size_t b = 1;
        while (!start && reference[b] <= a0) {
            ++b;
        }
        if ((b % 2 == 1) == black) {
            ++b;
        }
        const int b1 = reference[b], b2 = reference[b + 1];
        const int a1 = change(next);
        if (b2 < a1) {
            out.Put("0001");
            a0 = b2;
        } else if (a1 - b1 >= -3 && a1 - b1 <= 3 && percent(random) >= horizontalInstead) {
            static const char* const kVertical[] = {"0000010", "000010", "010",    "1",
                                                    "011",     "000011", "0000011"};
            out.Put(kVertical[a1 - b1 + 3]);
            a0 = a1;
            ++next;
        } else {
            const int a2 = change(next + 1);
            out.Put("001");
            PutRun(out, black ? 1 : 0, a1 - a0, split, random);
            PutRun(out, black ? 0 : 1, a2 - a1, split, random);
            a0 = a2;
            next += 2;
        }
        start = false;
    }
    return out.Bytes();
}

std::uint16_t RandomWidth(std::mt19937& random) {
    static const std::uint16_t kEdges[] = {
        1,    2,    7,    8,    9,    31,   32,   63,   64,   65,   127,  128,  129,  1727, 1728, 1729, 1792,
        2047, 2048, 2049, 2559, 2560, 2561, 2623, 2624, 2625, 4095, 4096, 4097, 5119, 5120, 5121, 5199, 5200};
    if (random() % 4 == 0) {
        return kEdges[random() % std::size(kEdges)];
    }
    return static_cast<std::uint16_t>(
        std::uniform_int_distribution<int>(1, random() % 3 == 0 ? 5200 : 300)(random));
}

// Pixels in runs of lengths drawn from 1..longest.
std::vector<char> RandomRuns(std::uint16_t width, int longest, std::mt19937& random) {
    std::vector<char> pixels(width, 0);
    char colour = static_cast<char>(random() % 2);
    for (int x = 0; x < width;) {
        const int run = std::uniform_int_distribution<int>(1, longest)(random);
        for (int i = x; i < std::min<int>(width, x + run); ++i) {
            pixels[i] = colour;
        }
        x += run;
        colour = static_cast<char>(1 - colour);
    }
    return pixels;
}

// A row that follows the row above (its list): its changes moved by up to 3 pixels, some black runs
// dropped, some short ones added.
std::vector<char> FollowingRow(const List& above, std::uint16_t width, std::mt19937& random) {
    std::vector<char> pixels(width, 0);
    std::uniform_int_distribution<int> move(-3, 3), percent(0, 99);
    const auto paint = [&](int from, int to) {
        for (int x = std::max(0, from); x < std::min<int>(width, to); ++x) {
            pixels[x] = 1;
        }
    };
    for (std::size_t k = 1; above[k] < width; k += 2) {
        if (percent(random) >= 8) {
            paint(above[k] + move(random), above[k + 1] + move(random));
        }
    }
    for (int added = percent(random) % 4; added > 0; --added) {
        const int x = std::uniform_int_distribution<int>(0, width - 1)(random);
        paint(x, x + 1 + percent(random) % 6);
    }
    return pixels;
}

// The changes of a list up to its first entry at the width.
List Changes(const List& list, std::uint16_t width) {
    List out;
    for (std::size_t k = 1; list[k] < width; ++k) {
        out.push_back(list[k]);
    }
    return out;
}

class Differential : public testing::Test {
  protected:
    // Decodes with both, expects the same, and checks both fills of a decoded row. Returns the outcome;
    // list (when given) receives the decoded list when the two agree and the row decoded.
    t6plain::Outcome Check(const std::vector<std::uint8_t>& input, const List& reference, std::uint16_t width,
                           List* list = nullptr) {
        List decoded(KDXT6_ListEntries(width));
        const t6plain::Outcome outcome =
            t6plain::CompareDecoders(input.data(), input.size(), reference.data(), width, decoded.data());
        ++seen_[outcome.result == KDXT6_OK          ? 0
                : outcome.result == KDXT6_BADCODE   ? 1
                : outcome.result == KDXT6_PASTWIDTH ? 2
                                                    : 3];
        EXPECT_EQ(outcome.difference, "");
        if (outcome.difference.empty() && outcome.result == KDXT6_OK) {
            std::vector<std::uint8_t> before((width + 7) / 8);
            for (auto& b : before) {
                b = static_cast<std::uint8_t>(random_() % 3 == 0 ? 0 : random_());
            }
            EXPECT_EQ(t6plain::CompareFills(decoded.data(), outcome.count, width, before.data()), "")
                << t6plain::DescribeRow(input.data(), input.size(), reference.data(), width);
            if (list != nullptr) {
                *list = decoded;
            }
        }
        return outcome;
    }

    // The same row damaged: a few bits flipped, cut short, or a stretch of random bytes.
    void CheckDamaged(std::vector<std::uint8_t> input, const List& reference, std::uint16_t width) {
        if (input.empty()) {
            return;
        }
        switch (random_() % 3) {
            case 0:
                for (int flips = 1 + static_cast<int>(random_() % 3); flips > 0; --flips) {
                    const std::size_t bit = random_() % (input.size() * 8);
                    input[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
                }
                break;
            case 1:
                input.resize(random_() % input.size());
                break;
            default: {
                const std::size_t at = random_() % input.size();
                for (std::size_t i = at; i < std::min(input.size(), at + 1 + random_() % 4); ++i) {
                    input[i] = static_cast<std::uint8_t>(random_());
                }
            }
        }
        Check(input, reference, width);
    }

    // The inputs of a test are to reach every result.
    void ExpectEveryResult() const {
        EXPECT_GT(seen_[0], 0) << "no row decoded";
        EXPECT_GT(seen_[1], 0) << "no bad code";
        EXPECT_GT(seen_[2], 0) << "no row past the width";
        EXPECT_GT(seen_[3], 0) << "no row cut short";
    }

    std::mt19937 random_{16};
    std::array<int, 4> seen_{};  // rows of each result: decoded, bad code, past the width, cut short
};

// The plain decoder and the encoder agree with each other before the decoder is trusted as a reference.
TEST_F(Differential, PlainDecoderReadsWhatThePlainEncoderWrites) {
    for (int round = 0; round < 300; ++round) {
        const std::uint16_t width = RandomWidth(random_);
        const List reference = ListOf(ChangesOf(RandomRuns(width, 1 + round % 40, random_)), width);
        const std::vector<char> pixels = round % 2 == 0 ? FollowingRow(reference, width, random_)
                                                        : RandomRuns(width, 1 + round % 3000, random_);
        const List changes = ChangesOf(pixels);
        std::vector<std::uint8_t> input = Encode(changes, reference, width, random_);
        List decoded(KDXT6_ListEntries(width));
        std::uint16_t count = 0;
        std::size_t used = 0;
        ASSERT_EQ(t6plain::DecodeRow(input.data(), input.size(), reference.data(), decoded.data(), width,
                                     &count, &used),
                  KDXT6_OK)
            << t6plain::DescribeRow(input.data(), input.size(), reference.data(), width);
        EXPECT_EQ(Changes(decoded, width), changes);
        EXPECT_EQ(used, input.size());
        std::vector<std::uint8_t> row((width + 7) / 8, 0), expected((width + 7) / 8, 0);
        t6plain::FillRow(decoded.data(), width, row.data());
        for (int x = 0; x < width; ++x) {
            if (pixels[x] != 0) {
                expected[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            }
        }
        ASSERT_EQ(row, expected);
    }
}

// Pages of rows, each coded against the row decoded before it, of busy halftone rows, rows that follow
// the row above and rows of long runs; every row also damaged.
TEST_F(Differential, PagesOfValidAndDamagedRows) {
    for (int page = 0; page < 60; ++page) {
        const std::uint16_t width = RandomWidth(random_);
        List reference(KDXT6_ListEntries(width));
        KDXT6_WhiteRow(width, reference.data());
        for (int y = 0; y < 12; ++y) {
            std::vector<char> pixels;
            switch (random_() % 6) {
                case 5:  // the row above again: mostly vertical-0 codes
                    pixels.assign(width, 0);
                    for (std::size_t k = 1; reference[k] < width; k += 2) {
                        for (int x = reference[k]; x < std::min<int>(width, reference[k + 1]); ++x) {
                            pixels[x] = 1;
                        }
                    }
                    break;
                case 0:
                    pixels = RandomRuns(width, 1 + random_() % 8, random_);
                    break;
                case 1:
                    pixels = RandomRuns(width, static_cast<int>(64 + random_() % 3000), random_);
                    break;
                default:
                    pixels = FollowingRow(reference, width, random_);
            }
            const std::vector<std::uint8_t> input = Encode(ChangesOf(pixels), reference, width, random_);
            List decoded;
            const t6plain::Outcome outcome = Check(input, reference, width, &decoded);
            ASSERT_TRUE(outcome.difference.empty());
            ASSERT_EQ(outcome.result, KDXT6_OK)
                << t6plain::DescribeRow(input.data(), input.size(), reference.data(), width);
            ASSERT_EQ(Changes(decoded, width), ChangesOf(pixels));
            for (int damaged = 0; damaged < 3; ++damaged) {
                CheckDamaged(input, reference, width);
            }
            reference = decoded;
        }
    }
    ExpectEveryResult();
}

// Every cut of valid rows: each byte count short of the whole row, and the whole row with one more
// byte of every kind after it.
TEST_F(Differential, EveryCutOfValidRows) {
    for (int round = 0; round < 40; ++round) {
        const std::uint16_t width = static_cast<std::uint16_t>(1 + random_() % 400);
        const List reference = ListOf(ChangesOf(RandomRuns(width, static_cast<int>(1 + random_() % 12), random_)), width);
        const std::vector<char> pixels = round % 3 == 0 ? RandomRuns(width, static_cast<int>(1 + random_() % 200), random_)
                                                        : FollowingRow(reference, width, random_);
        const std::vector<std::uint8_t> input = Encode(ChangesOf(pixels), reference, width, random_);
        for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            Check(std::vector<std::uint8_t>(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(cut)),
                  reference, width);
        }
        for (int more = 0; more < 256; more += 17) {
            std::vector<std::uint8_t> longer = input;
            longer.push_back(static_cast<std::uint8_t>(more));
            Check(longer, reference, width);
        }
    }
}

// Streams of codes drawn at random, regardless of the colour at a0: mostly short vertical and pass codes
// and horizontal modes of short runs, some make-up codes, zero runs, end-of-line codes and junk, against
// references with repeated entries, at small widths where the width and the list's size are reached.
TEST_F(Differential, RandomCodeStreams) {
    static const char* const kModes[] = {
        "1",       "1",    "1",   "011", "010", "000011",       "000010",     "0000011",
        "0000010", "0001", "001", "001", "001", "000000000001", "0000001111", "0000000"};
    for (int round = 0; round < 6000; ++round) {
        const std::uint16_t width =
            round % 10 == 0 ? RandomWidth(random_) : static_cast<std::uint16_t>(1 + random_() % 70);
        List changes;
        const int step = 1 + static_cast<int>(random_() % 6);
        for (int x = static_cast<int>(random_() % 3); x < width;
             x += static_cast<int>(random_() % (step + 1))) {
            changes.push_back(static_cast<std::uint16_t>(x));
        }
        const List reference = ListOf(changes, width);
        BitWriter out;
        for (int codes = static_cast<int>(random_() % 60); codes > 0; --codes) {
            const std::string mode = kModes[random_() % std::size(kModes)];
            out.Put(mode);
            if (mode == "001") {
                const int colour = static_cast<int>(random_() % 2);
                for (int run = 0; run < 2; ++run) {
                    const int length = random_() % 8 == 0 ? static_cast<int>(random_() % 200)
                                                          : static_cast<int>(random_() % 6);
                    PutRun(out, run == 0 ? colour : 1 - colour, length, random_() % 2 == 0, random_);
                }
            }
        }
        std::vector<std::uint8_t> input = out.Bytes();
        if (random_() % 4 == 0 && !input.empty()) {
            input.resize(random_() % input.size());
        }
        Check(input, reference, width);
    }
    ExpectEveryResult();
}

// Random bytes, mostly of the short codes of busy rows, against random references.
TEST_F(Differential, RandomBytes) {
    for (int round = 0; round < 6000; ++round) {
        // A row of no pixels takes no codes.
        const std::uint16_t width = round % 500 == 0 ? 0
                                    : round % 8 == 0 ? RandomWidth(random_)
                                                     : static_cast<std::uint16_t>(1 + random_() % 300);
        const List reference = ListOf(ChangesOf(RandomRuns(width, 1 + random_() % 16, random_)), width);
        std::vector<std::uint8_t> input(random_() % 48);
        const unsigned bias = static_cast<unsigned>(random_() % 3);
        for (auto& b : input) {
            const auto r = static_cast<std::uint8_t>(random_());
            b = bias == 0   ? r
                : bias == 1 ? static_cast<std::uint8_t>(r | 0x88)
                            : static_cast<std::uint8_t>(r | 0xA4);
        }
        Check(input, reference, width);
    }
    ExpectEveryResult();
}

// Zero-length runs and vertical codes onto a0 pile up changes at one place: the list's size is reached.
TEST_F(Differential, RowsThatReachTheMostChangesARowHolds) {
    for (std::uint16_t width = 1; width <= 40; ++width) {
        for (int round = 0; round < 20; ++round) {
            const List reference = ListOf(ChangesOf(RandomRuns(width, 1 + round % 4, random_)), width);
            BitWriter out;
            for (int codes = 0; codes < width + 4; ++codes) {
                switch (random_() % 4) {
                    case 0:
                        out.Put("001");
                        out.Put(Book().terminating[0][0]);
                        out.Put(Book().terminating[1][0]);
                        break;
                    case 1:
                        out.Put("001");
                        out.Put(Book().terminating[1][0]);
                        out.Put(Book().terminating[0][0]);
                        break;
                    case 2:
                        out.Put("010");
                        break;
                    default:
                        out.Put(random_() % 2 == 0 ? "000010" : "1");
                }
            }
            out.Put("11111111");
            Check(out.Bytes(), reference, width);
        }
        // Changes at pixel 0 two at a time (zero runs), after none or one (a vertical code onto the
        // reference's change at 0), then runs to the end of the row or a vertical code onto the width:
        // the row holds width + 2 changes.
        const List black = ListOf({0}, width);
        for (int first = 0; first < 2; ++first) {
            for (int pairs = 0; pairs <= width / 2 + 2; ++pairs) {
                for (const bool runsToTheEnd : {true, false}) {
                    BitWriter out;
                    if (first == 1) {
                        out.Put("1");
                    }
                    for (int k = 0; k < pairs; ++k) {
                        out.Put("001");
                        out.Put(Book().terminating[first][0]);
                        out.Put(Book().terminating[1 - first][0]);
                    }
                    if (runsToTheEnd) {
                        out.Put("001");
                        std::mt19937 unused;
                        PutRun(out, first, width, false, unused);
                        out.Put(Book().terminating[1 - first][0]);
                    } else {
                        out.Put("1");
                    }
                    out.Put("11111111");
                    const int changes = first + 2 * pairs + (runsToTheEnd ? 2 : 1);
                    EXPECT_EQ(Check(out.Bytes(), black, width).result,
                              changes <= width + 2 ? KDXT6_OK : KDXT6_PASTWIDTH)
                        << "width " << width << ", " << changes << " changes";
                }
            }
        }
    }
}

// A row of every pixel changing against a reference of every pixel changing, at the width's limits.
TEST_F(Differential, AlternatingPixelsAtEveryWordEdge) {
    for (const std::uint16_t width : std::initializer_list<std::uint16_t>{
             1, 2, 3, 62, 63, 64, 65, 66, 127, 128, 129, 2047, 2048, 2049, 2050, 5200}) {
        std::vector<char> pixels(width);
        for (int x = 0; x < width; ++x) {
            pixels[x] = static_cast<char>(x % 2);
        }
        List reference(KDXT6_ListEntries(width));
        KDXT6_WhiteRow(width, reference.data());
        for (int y = 0; y < 3; ++y) {
            const std::vector<std::uint8_t> input = Encode(ChangesOf(pixels), reference, width, random_);
            List decoded;
            const t6plain::Outcome outcome = Check(input, reference, width, &decoded);
            ASSERT_TRUE(outcome.difference.empty());
            ASSERT_EQ(outcome.result, KDXT6_OK);
            reference = decoded;
            for (auto& p : pixels) {
                p = static_cast<char>(1 - p);
            }
        }
    }
}

}  // namespace
