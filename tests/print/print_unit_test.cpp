// The printing code on a stand-in machine of its own, with a recording stand-in for the screen
// library: the pixel rules and step tables, the progress bar, the page geometry, the PCL writer's
// commands, the port with its status dialogs and the ESC question, and whole print jobs on small
// documents whose every pixel is known (copies and collation, refused destinations, printer faults,
// a full disk, cancels at every stage, an old print file that was longer).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "src/display/kdxdisp.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/print/kdxprt.h"
#include "tests/engine/engine_machine.h"
#include "tests/engine/kdx_fixture.h"
#include "tests/support/fake_hscall.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps control bytes and CR LF pairs as they were written. A file that cannot be
// opened reads as "", so a check for an empty result cannot tell a missing file from an empty one.
std::string Slurp(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// ---- Pixel rules and step tables --------------------------------------------------------------

TEST(PrintRules, FiveToThree) {
    // Five source bits go in and three come out. Blank and full groups stay blank and full, and
    // mixed groups may lose detail: 00011 keeps one mark as 001, while the last 1 of 11101 is gone
    // in 110.
    struct Case {
        unsigned in, out;
    };
    for (const Case c : {Case{0b10110, 0b101}, Case{0b01100, 0b010}, Case{0b00011, 0b001},
                         Case{0b11101, 0b110}, Case{0b00000, 0b000}, Case{0b11111, 0b111}}) {
        EXPECT_EQ(KDXPRT_FiveToThree(static_cast<std::uint8_t>(c.in)), c.out) << std::hex << c.in;
    }
}

// In these three cases the result is the input without its lowest bit: 0000000101 drops its final
// 1 and gives 000000010.
TEST(PrintRules, TenToNine) {
    EXPECT_EQ(KDXPRT_TenToNine(0b0000000011), 0b000000001u);
    EXPECT_EQ(KDXPRT_TenToNine(0b0000000101), 0b000000010u);
    EXPECT_EQ(KDXPRT_TenToNine(0b1010101100), 0b101010110u);
}

TEST(PrintRules, ThreeHalvesExpansion) {
    std::uint8_t out[3];
    // Two bytes become three, because each pair of pixels widens to three. The leading pair 11
    // becomes 111, which puts 0xE0 in the first output byte.
    KDXPRT_Expand3of2(0xC0, 0x00, out);
    EXPECT_EQ(out[0], 0xE0);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0x00);
    // A pair (1, 0) gives (1, 0, 0); (0, 1) gives (0, 0, 1).
    KDXPRT_Expand3of2(0x80, 0x40, out);
    EXPECT_EQ(out[0], 0x80);
    // The 01 at the head of the second input byte is the fifth pair, so its three pixels start at
    // output bit 12. The pattern 001 marks bit 14, which is 0x02 in the middle byte.
    EXPECT_EQ(out[1], 0x02);
    EXPECT_EQ(out[2], 0x00);
    KDXPRT_Expand3of2(0x00, 0x01, out);
    EXPECT_EQ(out[2], 0x01);
}

// Builds the table that spreads s source units over d destination units. The table has one more
// byte than d for the closing 255, and the 0xEE filling makes an entry that was never written
// stand out. The end mark is checked here and left out of the returned list.
std::vector<int> Steps(std::uint16_t s, std::uint16_t d) {
    std::vector<std::uint8_t> table(std::size_t{d} + 1, 0xEE);
    KDXPRT_BuildSteps(s, d, table.data());
    EXPECT_EQ(table[d], 255);
    return std::vector<int>(table.begin(), table.begin() + d);
}

TEST(PrintSteps, KnownTables) {
    // An entry tells how far the source advances for one destination unit. Going from 5 to 3 takes
    // 2, 2 and 1. When enlarging from 11 to 15, eleven entries are 1 and four are 0, and a 0 stays
    // on the same source unit.
    EXPECT_EQ(Steps(5, 3), (std::vector<int>{2, 2, 1}));
    EXPECT_EQ(Steps(11, 15), (std::vector<int>{1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 0}));
}

TEST(PrintSteps, EveryTableCoversItsSourceWithTwoLengths) {
    for (std::uint16_t s = 1; s <= 60; ++s) {
        for (std::uint16_t d = 1; d <= 60; ++d) {
            // Ratios of 15 and more are left out, as KDXPRT_ScalePage refuses a ratio of 15 to 1
            // before printing.
            if (s / d >= 15) {
                continue;
            }
            const std::vector<int> steps = Steps(s, d);
            int sum = 0;
            for (int v : steps) {
                // The two lengths are the whole quotient and one more: for 7 to 3 the entries may
                // be 2 or 3. Their sum must be 7, or source rows would be skipped or read past the
                // end.
                EXPECT_TRUE(v == s / d || v == s / d + 1) << s << ":" << d;
                sum += v;
            }
            EXPECT_EQ(sum, s) << s << ":" << d;
        }
    }
}

// ---- Progress bar ------------------------------------------------------------------------------

class PrintScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_hs::Reset();
        // Without a batch hook the printing code talks to the screen library, whose commands the
        // fake records. The job state is global and outlives a test, so the bar's count is put
        // back to zero here.
        KDXPRT_SetBatchMode(nullptr);
        g_kdxPrintJob.wBarShown = 0;
    }
    void TearDown() override { fake_hs::Reset(); }
};

TEST_F(PrintScreen, ProgressBarGrowsOneBlockEveryFourRows) {
    std::vector<std::size_t> lengths;
    for (std::uint32_t row = 0; row < 100; ++row) {
        const std::size_t before = fake_hs::commands.size();
        // The arguments are the position, the start, the end and the bar's full length. 100 rows
        // over 25 blocks make 4 rows a block, so the first block appears at position 4 and the
        // calls in between send no command.
        KDXPRT_ShowProgress(row + 1, 0, 100, 25);
        if (fake_hs::commands.size() != before) {
            // A redraw is two commands: the new bar, then a parallel input that also gives the
            // library a chance to take a key.
            ASSERT_EQ(fake_hs::commands.size(), before + 2);
            const std::string& bar = fake_hs::commands[before];
            ASSERT_EQ(bar.rfind("DISPLAY,PAGE_COMPL=", 0), 0u);
            lengths.push_back(bar.size() - std::strlen("DISPLAY,PAGE_COMPL="));
            EXPECT_EQ(fake_hs::commands[before + 1], "SCREEN,INPUT/PARALLEL");
            EXPECT_EQ((row + 1) % 4, 0u) << row;
        }
    }
    ASSERT_EQ(lengths.size(), 25u);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        EXPECT_EQ(lengths[i], i + 1);
    }
    // The same or a lower count draws nothing new.
    fake_hs::commands.clear();
    // Position 50 is worth 12 blocks, fewer than the 25 already shown, so no command goes out.
    KDXPRT_ShowProgress(50, 0, 100, 25);
    EXPECT_TRUE(fake_hs::commands.empty());
}

TEST_F(PrintScreen, ProgressBarBounds) {
    EXPECT_EQ(KDXPRT_ShowProgress(10, 10, 100, 25), 0);
    EXPECT_TRUE(fake_hs::commands.empty());
    // A position before the start counts as 0 percent and must not wrap round to a huge value.
    EXPECT_EQ(KDXPRT_ShowProgress(5, 10, 100, 25), 0);
    EXPECT_EQ(KDXPRT_ShowProgress(100, 10, 100, 25), 100);
    ASSERT_EQ(fake_hs::commands.size(), 2u);
    EXPECT_EQ(fake_hs::commands[0], "DISPLAY,PAGE_COMPL=" + std::string(25, '\xDB'));
    // The percentage is measured from the start and not from zero: (55 - 10) of (100 - 10) is 45
    // of 90, so 50. It is returned even though the longer bar stays on the screen.
    EXPECT_EQ(KDXPRT_ShowProgress(55, 10, 100, 25), 50);
}

// ---- Geometry ----------------------------------------------------------------------------------

TEST(PrintGeometry, LaserScalesByTheHeightWhenTheHeightLimits) {
    std::int16_t region[4];
    std::uint16_t scale[4] = {};
    // The unscaled way prints three rows for two, so 2200 rows would need 3300, more than the 3000
    // the laser page takes here. The page is therefore scaled by 2200 to 3000 in both directions,
    // and wPrintFit is 0.
    KDXPRT_PageGeometry(1728, 2200, region, scale, KDXPRT_LASER3, 0);
    EXPECT_EQ(g_kdxPrintJob.wPrintFit, 0);
    EXPECT_EQ((std::vector<int>{scale[0], scale[1], scale[2], scale[3]}),
              (std::vector<int>{2200, 3000, 2200, 3000}));
    EXPECT_EQ((std::vector<int>{region[0], region[1], region[2], region[3]}),
              (std::vector<int>{0, 0, 1728, 2200}));
}

TEST(PrintGeometry, LaserPrintsAPageThatFitsUnscaled) {
    std::int16_t region[4];
    std::uint16_t scale[4] = {};
    // 2000 rows times three halves are exactly 3000, so this page needs no scaling table. The
    // value 200 in wPrintFit selects the three-for-two expansion in KDXPRT_PclRow.
    KDXPRT_PageGeometry(1600, 2000, region, scale, KDXPRT_LASER2, 0);
    EXPECT_EQ(g_kdxPrintJob.wPrintFit, 200);
}

TEST(PrintGeometry, TurnedPagesSwapTheExtentsAndDenseDoublesTheResolution) {
    std::int16_t region[4];
    std::uint16_t scale[4] = {};
    // A landscape page 2200 x 1700 turned is 1700 across: wider than the 9-pin's 1600.
    KDXPRT_PageGeometry(2200, 1700, region, scale, KDXPRT_EPSON9 | KDXPRT_DENSE, 1);
    EXPECT_EQ(g_kdxPrintJob.wPrintFit, 0);
    // The region is given in the turned page's own terms, so its right and bottom edges are the
    // old height and the old width.
    EXPECT_EQ((std::vector<int>{region[2], region[3]}), (std::vector<int>{1700, 2200}));
    // Width limits: 2200 div 21 = 104 is not below 1700 div 16 = 106? 104 < 106: width.
    EXPECT_EQ((std::vector<int>{scale[0], scale[1], scale[2], scale[3]}),
              (std::vector<int>{1700, 16 * 240 / 2, 1700, 16 * 144 / 2}));
}

TEST(PrintGeometry, PostScriptHeader) {
    std::int16_t region[4];
    std::uint16_t scale[4] = {};
    KDXPRT_PageGeometry(1728, 2200, region, scale, KDXPRT_POSTSCRIPT, 0);
    // A row of 1728 pixels is 216 bytes, which is the size of picstr. The image matrix has a
    // negative height because the rows arrive from the top down, while PostScript counts upward
    // from the bottom.
    EXPECT_STREQ(g_kdxPrintJob.szPageHeader,
                 "24 38 translate\n555 707 scale\n0 rotate\n/picstr 216 string def\n"
                 "1728 2200 1 [1728 0 0 -2200 0 2200] {currentfile picstr readhexstring pop} image\n");
    // Turning by 90 degrees swings the unit square to the left of the origin, so the translation
    // of 446 names the right edge of the picture. It covers 158 to 446 across and 212 to 572
    // upward, about the same centre as the page before.
    KDXPRT_PageGeometry(1000, 800, region, scale, KDXPRT_POSTSCRIPT, 1);
    // Turned by the header: 800 across (288 points), 1000 down (360 points).
    EXPECT_EQ(std::string(g_kdxPrintJob.szPageHeader).substr(0, 40),
              std::string("446 212 translate\n288 360 scale\n90 rotate").substr(0, 40));
}

// ---- Output through DOS ------------------------------------------------------------------------

std::int16_t NeverCancel() {
    // A batch hook that is set keeps the dialogs away, and 0 tells the job to go on.
    return 0;
}

// A job's state by hand: an output file of the machine, the second buffer, no dialogs.
class PrintOutput : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_hs::Reset();
        KDXPRT_SetBatchMode(NeverCancel);
        path_ = machine_.DosDir() + "OUT.PRN";
        ASSERT_EQ(dos::Create(path_.c_str(), 0, &g_kdxPrintJob.hOut), 0);
        // Port 0 means that the handle is a file, so no printer status is asked for. The tests of
        // the parallel port set 1 for LPT1.
        g_kdxPrintJob.wPort = 0;
        g_kdxPrintJob.bWriteFailed = 0;
        buffer_.assign(8400, 0);
        first_.assign(8400, 0);
        // The job only borrows these buffers. The vectors must not be resized while it points into
        // them, and TearDown clears the pointers before the vectors go away.
        g_kdxPrintJob.lpSecondBuffer = buffer_.data();
        g_kdxPrintJob.lpFirstBuffer = first_.data();
        KDXPRT_BuildTables(KDXPRT_LASER3);
        // What KDXPRT_PclSend writes depends on the rows sent before, so a test has to begin a new
        // copy or its first bytes would vary with the order of the tests.
        KDXPRT_ResetCopy();
    }
    void TearDown() override {
        g_kdxPrintJob.lpSecondBuffer = nullptr;
        g_kdxPrintJob.lpFirstBuffer = nullptr;
        KDXPRT_SetBatchMode(nullptr);
        fake_hs::Reset();
    }
    // Closes the output before reading it, so that everything written has reached the host file. A
    // test can send no more rows after this call.
    std::string Output() {
        dos::Close(g_kdxPrintJob.hOut);
        return Slurp(machine_.HostPath("OUT.PRN"));
    }

    kdxtest::EngineMachine machine_;
    std::string path_;
    std::vector<std::uint8_t> buffer_;
    std::vector<std::uint8_t> first_;
};

TEST_F(PrintOutput, BlankRowsAreCountedAndSentAsOneOffset) {
    std::vector<std::uint8_t> row(20, 0);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(KDXPRT_PclSend(row.data(), 1, static_cast<std::uint16_t>(i), 1), 1);
    }
    // The ten blank rows have written nothing so far. This row first makes them one vertical move
    // of 10, then goes out as a single plain byte: 0m selects uncompressed data and 1W gives the
    // byte count.
    row[0] = 0x81;
    ASSERT_EQ(KDXPRT_PclSend(row.data(), 1, 10, 1), 1);
    EXPECT_EQ(Output(), std::string("\033*b10Y\033*b0m1W\x81"));
}

TEST_F(PrintOutput, ARowLikeTheLastIsADeltaRowWithoutData) {
    std::vector<std::uint8_t> row(20, 0x5A);
    ASSERT_EQ(KDXPRT_PclSend(row.data(), 20, 0, 1), 1);
    // The second row equals the one before it, so method 3 with a count of 0 is enough: the
    // printer repeats its last row, and 20 data bytes are saved.
    ASSERT_EQ(KDXPRT_PclSend(row.data(), 20, 1, 1), 1);
    EXPECT_EQ(Output(), "\033*b0m20W" + std::string(20, '\x5A') + "\033*b3m0W");
}

TEST_F(PrintOutput, DeltaRowsCarryLongRunsAndFarOffsets) {
    std::vector<std::uint8_t> seed(300, 0x11);
    ASSERT_EQ(KDXPRT_PclSend(seed.data(), 300, 0, 1), 1);
    std::vector<std::uint8_t> row = seed;
    for (int i = 0; i < 10; ++i) {
        row[2 + i] = 0x22;  // a run of 10 at offset 2: commands of 2 and 8 bytes
    }
    row[12 + 40] = 0x33;            // offset 40 after the run: 31 and 9
    row[53 + 300 - 53 - 1] = 0x44;  // the last byte, offset 246 after the previous run: 31, 215
    ASSERT_EQ(KDXPRT_PclSend(row.data(), 300, 1, 1), 1);
    const std::string out = Output();
    const std::string first = "\033*b0m300W" + std::string(300, '\x11');
    ASSERT_EQ(out.substr(0, first.size()), first);
    std::string delta;
    // The upper three bits of a delta command hold the byte count less one and the lower five the
    // offset, so one command replaces at most 8 bytes. The run of 10 is split with the remainder
    // first: 2 bytes at offset 2, then 8 at offset 0.
    delta += static_cast<char>((1 << 5) | 2) + std::string(2, '\x22');
    delta += static_cast<char>((7 << 5) | 0) + std::string(8, '\x22');
    // An offset of 31 says that another offset byte follows and is added to it. The run ended at
    // index 11, so index 52 lies 40 past index 12, written as 31 and 9.
    delta += std::string(1, static_cast<char>(31)) + std::string(1, '\x09') + std::string(1, '\x33');
    delta += std::string(1, static_cast<char>(31)) + std::string(1, static_cast<char>(246 - 31)) + "\x44";
    // The byte count in the header must match the commands exactly, or the printer would take data
    // for commands. Here it is 3 + 9 + 3 + 3 = 18 bytes, in place of a full row of 300.
    EXPECT_EQ(out.substr(first.size()), "\033*b3m" + std::to_string(delta.size()) + "W" + delta);
}

TEST_F(PrintOutput, LaserTwoSendsEveryRowPlain) {
    std::vector<std::uint8_t> row(4, 0);
    ASSERT_EQ(KDXPRT_PclSend(row.data(), 4, 0, 0), 1);
    ASSERT_EQ(KDXPRT_PclSend(row.data(), 4, 1, 0), 1);
    // With the last argument 0 even blank rows go out in full, with no vertical moves and no delta
    // rows. The method is named once, in the first row, and stays in force for the second.
    EXPECT_EQ(Output(), "\033*b0m4W" + std::string(4, '\0') + "\033*b4W" + std::string(4, '\0'));
}

TEST_F(PrintOutput, UnscaledLaserRowsGiveThreePrinterRowsForTwo) {
    g_kdxPrintJob.wPrintFit = 200;
    std::vector<std::uint8_t> a = {0xC0, 0x00};  // pixels 0 and 1 black
    std::vector<std::uint8_t> b = {0x40, 0x00};  // pixel 1 black
    ASSERT_EQ(KDXPRT_PclRow(0, 16, 0, a.data()), 1);
    // Row 1 completes the pair. The rows expand to 111 and 001, and the row between them becomes
    // 011, which is the 0x60. The expected strings are given with their lengths because they
    // contain zero bytes, which would otherwise end them early.
    ASSERT_EQ(KDXPRT_PclRow(1, 16, 0, b.data()), 1);
    // A: 111 000 ...; B: 001 000 ...; groups differ in two of three (first group) -> middle marked.
    EXPECT_EQ(Output(), std::string("\033*b0m3W\xE0\x00\x00", 10) + std::string("\033*b3W\x60\x00\x00", 8) +
                            std::string("\033*b3W\x20\x00\x00", 8));
}

TEST_F(PrintOutput, PostScriptRowsAreInvertedHex) {
    std::vector<std::uint8_t> row(216, 0);
    row[0] = 0x0F;
    row[215] = 0xFF;
    ASSERT_EQ(KDXPRT_PsRow(0, 1728, row.data()), 1);
    const std::string out = Output();
    // 1728 pixels are 216 bytes, each written as two hex digits, plus CR LF: 434 characters. The
    // bits are inverted because a 0 is black in a PostScript image, so 0x0F becomes F0 and a blank
    // byte FF.
    ASSERT_EQ(out.size(), 216u * 2 + 2);
    EXPECT_EQ(out.substr(0, 4), "F0FF");
    EXPECT_EQ(out.substr(out.size() - 4), "00\r\n");
}

TEST_F(PrintOutput, AFullDiskFailsTheRowAndMarksTheJob) {
    dos::Close(g_kdxPrintJob.hOut);
    const std::string full = kdxtest::EngineMachine::FullDiskDir() + "FULL.PRN";
    ASSERT_EQ(dos::Create(full.c_str(), 0, &g_kdxPrintJob.hOut), 0);
    std::vector<std::uint8_t> row(1000, 0x55);
    std::int16_t result = 1;
    // Each row adds 2002 bytes, and up to 200 rows are tried. The bound ends the test with a
    // failure instead of an endless loop if no write is ever refused.
    for (int i = 0; i < 200 && result == 1; ++i) {
        result = KDXPRT_PsRow(0, 8000, row.data());
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(g_kdxPrintJob.bWriteFailed, 1);
    dos::Close(g_kdxPrintJob.hOut);
    // The space is given back for the tests that follow, and then the job gets an open handle
    // again like the one SetUp left.
    dos::Delete(full.c_str());
    ASSERT_EQ(dos::Create(path_.c_str(), 0, &g_kdxPrintJob.hOut), 0);
}

// ---- The parallel port ---------------------------------------------------------------------------

class PrintPort : public PrintScreen {
  protected:
    void SetUp() override {
        PrintScreen::SetUp();
        // What goes to the port is collected in this host file. It is removed first so that a
        // comparison sees the bytes of one test.
        lpt1_ = fs::path(dos::MachineFolderPath()) / "LPT1.OUT";
        fs::remove(lpt1_);
        ASSERT_EQ(dos::Open("LPT1", dos::kAccessWrite, &g_kdxPrintJob.hOut), 0);
        // The job counts ports from 1, while the status script counts them from 0 as the BIOS
        // does. LPT1 is therefore 1 here and 0 in ScriptPrinterStatus.
        g_kdxPrintJob.wPort = 1;
        g_kdxPrintJob.bEscapePending = 0;
        g_kdxPrintJob.bStopped = 0;  // a job stopped by an earlier test's fault sends nothing more
        // The question of ESC needs its text, as in the viewer's message file.
        static bool bAdded = false;
        // The file is opened for appending, so without this flag each test of the fixture would
        // add the message once more.
        if (!bAdded) {
            std::ofstream(dos::HostPathOf(g_IniFileName), std::ios::app) << "Message96=96|{1}|{2}\r\n";
            bAdded = true;
        }
    }
    void TearDown() override {
        dos::Close(g_kdxPrintJob.hOut);
        // The scripted status would outlive the test, so the port is put back to ready: 0x90 is
        // selected and not busy.
        dos::ScriptPrinterStatus(0, "0x90");
        PrintScreen::TearDown();
    }
    // Closing brings the bytes out to the host file. The port is opened again at once, so that
    // TearDown has a valid handle to close.
    std::string Printed() {
        dos::Close(g_kdxPrintJob.hOut);
        dos::Open("LPT1", dos::kAccessWrite, &g_kdxPrintJob.hOut);
        return Slurp(lpt1_.string());
    }
    // Replies: the key that ends each SCREEN,INPUT, and ESC for the first `escapes` polls.
    void Keys(std::vector<std::string> inputKeys, int escapes = 0) {
        // The reply function changes its key list and its counter between calls. Shared pointers
        // keep one state for all copies of the function and let it live on after this method
        // returns.
        auto keys = std::make_shared<std::vector<std::string>>(std::move(inputKeys));
        auto polls = std::make_shared<int>(escapes);
        fake_hs::reply = [keys, polls](const std::string& command) -> std::string {
            if (command == "SCREEN,INPUT" || command.rfind("SCREEN,INPUT/RC", 0) == 0) {
                // An input without a scripted key is answered with ESC, so a dialog the test did
                // not expect cancels the job instead of coming back for ever.
                if (keys->empty()) {
                    return fake_hs::Key("ESC");
                }
                const std::string key = keys->front();
                keys->erase(keys->begin());
                return fake_hs::Key(key);
            }
            // This command is the poll for a key between sends, and *N* is the answer when there
            // is none. The progress bar's parallel input matches neither branch and gets the plain
            // reply.
            if (command == "SCREEN,EXITKEY") {
                if (*polls > 0) {
                    --*polls;
                    return fake_hs::Key("ESC");
                }
                return fake_hs::Key("*N*");
            }
            return "0A";
        };
    }

    kdxtest::EngineMachine machine_;
    fs::path lpt1_;
};

TEST_F(PrintPort, PaperOutShowsItsDialogAndThePendingChunkFollows) {
    // Each status read while the fault lasts shows the dialog again.
    Keys({"RET", "RET"});
    ASSERT_TRUE(dos::ScriptPrinterStatus(0, "0x90, 0x90, 0x20, 0x20, 0x90"));
    std::string data(5000, 'x');
    // The changing pattern shows a chunk that was lost, repeated or put in the wrong order, which
    // a string of one letter would hide as long as the length was right.
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<char>('a' + i % 26);
    }
    std::uint16_t written = 0;
    EXPECT_EQ(KDXPRT_SendBytes(data.data(), 5000, &written), KDXPRT_SENT);
    EXPECT_EQ(written, 5000);
    // Two ready readings come first, then two of paper out, each ended by RET. The third reading
    // after the fault began is ready again, so there are two dialogs and two closes, and the
    // waiting bytes go out once.
    EXPECT_EQ(fake_hs::CommandsStartingWith("OPEN,KDXPRNTO.AID").size(), 2u);
    EXPECT_TRUE(fake_hs::CommandsStartingWith("OPEN,KDXPRNTE.AID").empty());
    EXPECT_EQ(fake_hs::CommandsStartingWith("CLOSE").size(), 2u);
    EXPECT_EQ(Printed(), data);
}

TEST_F(PrintPort, AnIoErrorShowsTheOtherDialogAndEscStops) {
    Keys({"ESC"});
    // The last status of a script stays in force, so the fault would return after each retry. ESC
    // is what ends the loop here, before a byte has gone out.
    ASSERT_TRUE(dos::ScriptPrinterStatus(0, "0x08"));
    std::uint16_t written = 0;
    EXPECT_EQ(KDXPRT_SendBytes("abc", 3, &written), KDXPRT_CANCELLED);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(fake_hs::CommandsStartingWith("OPEN,KDXPRNTE.AID").size(), 1u);
    EXPECT_EQ(Printed(), "");
}

TEST_F(PrintPort, EscAsksAndNoGoesOnWithoutLosingData) {
    KDXSTS_SetReportHook(nullptr, nullptr);
    KDXSTS_SetTextHook(nullptr, nullptr);
    // The first poll gives ESC and the question is answered with NO. With both status hooks
    // cleared, the question reaches the KDXYESNO dialog, where that key is taken.
    Keys({"NO"}, 1);
    std::uint16_t written = 0;
    EXPECT_EQ(KDXPRT_SendBytes("hello", 5, &written), KDXPRT_SENT);
    EXPECT_EQ(fake_hs::CommandsStartingWith("OPEN,KDXYESNO.AID").size(), 1u);
    EXPECT_EQ(Printed(), "hello");
}

TEST_F(PrintPort, EscAnsweredYesStops) {
    KDXSTS_SetReportHook(nullptr, nullptr);
    KDXSTS_SetTextHook(nullptr, nullptr);
    Keys({"YES"}, 1);
    std::uint16_t written = 0;
    // The question comes before the bytes are written, so answering YES leaves the port without
    // any output.
    EXPECT_EQ(KDXPRT_SendBytes("hello", 5, &written), KDXPRT_CANCELLED);
    EXPECT_EQ(Printed(), "");
}

TEST_F(PrintPort, EscTakenByTheProgressBarIsNotLost) {
    KDXSTS_SetReportHook(nullptr, nullptr);
    KDXSTS_SetTextHook(nullptr, nullptr);
    fake_hs::reply = [](const std::string& command) -> std::string {
        // The key is used up by the bar's own input, and the later poll reports none. The cancel
        // below can therefore come only from an ESC that the progress code remembered.
        if (command == "SCREEN,INPUT/PARALLEL") {
            return fake_hs::Key("ESC");
        }
        if (command == "SCREEN,INPUT") {
            return fake_hs::Key("YES");
        }
        if (command == "SCREEN,EXITKEY") {
            return fake_hs::Key("*N*");
        }
        return "0A";
    };
    KDXPRT_ShowProgress(50, 0, 100, 25);
    std::uint16_t written = 0;
    EXPECT_EQ(KDXPRT_SendBytes("hello", 5, &written), KDXPRT_CANCELLED);
}

// ---- Whole jobs ---------------------------------------------------------------------------------

// Two pages of different sizes (so that their PostScript headers tell them apart).
kdxtest::DocSpec TwoPages() {
    kdxtest::DocSpec spec;
    for (int i = 0; i < 2; ++i) {
        kdxtest::PageSpec page;
        page.stamp = static_cast<std::uint16_t>(0x101 + i);
        // The widths are 64 and 72 pixels, so a row takes 8 or 9 bytes. PageOrder relies on that
        // difference.
        page.image = kdxtest::Image(static_cast<std::uint16_t>(64 + 8 * i), 40);
        page.image.FillRect(3 + i, 5, 20, 30);
        spec.pages.push_back(page);
    }
    return spec;
}

// A document open through the engine with page 1 (index 1) on the "screen".
class PrintJob : public ::testing::Test {
  protected:
    void SetUp() override {
        fake_hs::Reset();
        // The swap file is opened before the document, whose page is then loaded through the
        // engine.
        machine_.OpenSwap();
        Open(TwoPages());
        KDXDISP_SetLastFlags(0);
        calls_ = 0;
        cancelAt_ = -1;
        // The batch hook is a plain function pointer and carries no object, so Cancel finds the
        // running test through this static pointer.
        s_job = this;
        KDXPRT_SetBatchMode(&PrintJob::Cancel);
    }
    void TearDown() override {
        KDXPRT_SetBatchMode(nullptr);
        // The page is released while its document is still open; tests that open another document
        // keep to the same order.
        KDXPAGE_Release(&doc_, &page_, 0);
        KDXDOC_Close(&doc_, 1);
        dos::ScriptPrinterStatus(0, "0x90");
        dos::ScriptPrinterStatus(1, "0x90");
        fake_hs::Reset();
    }
    // Used by SetUp and again by tests that change the document. The caller must first release the
    // page and close the document that were open, as both members are overwritten here.
    void Open(const kdxtest::DocSpec& spec) {
        const std::string name = machine_.WriteFile("DOC.PGL", kdxtest::Build(spec).bytes);
        ASSERT_EQ(KDXDOC_Open(&doc_, name.c_str(), KDXDOC_READ_DENYWRITE), 1);
        KDXPAGE_Init(&page_);
        ASSERT_EQ(KDXPAGE_Load(&doc_, 1, 0xFFFF, &page_), 1);
    }
    // The high bit of copies asks for collation and the rest is the number: 0x8003 is three
    // collated copies. The destination may be a file or a port name. A result of 0 is a finished
    // job, and an odd one a stopped job.
    std::int16_t Print(std::uint16_t mode, std::uint16_t copies, const std::string& dest,
                       std::uint16_t first = 0, std::uint16_t count = 2) {
        return KDXPRT_PrintPages(&doc_, &page_, mode, first, count, copies, "C:\\DOC.PGL", dest.c_str());
    }
    // The page numbers of a PostScript stream, in order, from their headers' widths.
    static std::string PageOrder(const std::string& ps) {
        std::string order;
        for (std::size_t at = ps.find("/picstr "); at != std::string::npos;
             at = ps.find("/picstr ", at + 1)) {
            // The blank after the 8 is part of the comparison, so 80 would not pass for it. Any
            // other width counts as page 2, which makes this helper fit for the document of
            // TwoPages alone.
            order += ps.compare(at, 10, "/picstr 8 ") == 0 ? '1' : '2';
        }
        return order;
    }
    static std::int16_t Cancel() {
        ++s_job->calls_;
        // Says stop from the call numbered cancelAt_ onward and not just once, while -1 lets the
        // job run. The number of calls tells a test how far the job got.
        return s_job->cancelAt_ >= 0 && s_job->calls_ >= s_job->cancelAt_ ? 1 : 0;
    }

    static PrintJob* s_job;
    kdxtest::EngineMachine machine_;
    tagKdxDocument doc_{};
    tagKdxPageDescriptor page_{};
    int calls_ = 0;
    int cancelAt_ = -1;
};
PrintJob* PrintJob::s_job = nullptr;

TEST_F(PrintJob, PageCopiesAndCollatedCopies) {
    ASSERT_EQ(Print(KDXPRT_POSTSCRIPT, 3, machine_.DosDir() + "A.PS"), 0);
    EXPECT_EQ(PageOrder(Slurp(machine_.HostPath("A.PS"))), "111222");
    ASSERT_EQ(Print(KDXPRT_POSTSCRIPT, 0x8003, machine_.DosDir() + "B.PS"), 0);
    const std::string ps = Slurp(machine_.HostPath("B.PS"));
    EXPECT_EQ(PageOrder(ps), "121212");
    // The Ctrl-D near the top and the one at the very end close a job for a PostScript printer.
    // The blank that might be expected before the percent signs is not there, as the comparison is
    // exact.
    EXPECT_EQ(ps.rfind("%!PS-Adobe-3.0\n\x04%%Quillon Pagelot Postscript print\n", 0), 0u);
    EXPECT_EQ(ps.back(), '\x04');
    // The page that was on the screen is there again.
    EXPECT_EQ(page_.c.wPageNumber, 1);
    EXPECT_NE(page_.c.wPrivilege, 0);
}

TEST_F(PrintJob, TheCopyCounterAndTheDialog) {
    KDXPRT_SetBatchMode(nullptr);
    fake_hs::reply = [](const std::string& command) -> std::string {
        return command == "SCREEN,EXITKEY" || command == "SCREEN,INPUT/PARALLEL" ? fake_hs::Key("*N*") : "0A";
    };
    ASSERT_EQ(Print(KDXPRT_EPSON24, 0x8003, machine_.DosDir() + "C.PRN"), 0);
    EXPECT_EQ(fake_hs::CommandsStartingWith("OPEN,").front(), "OPEN,KDXPRNTC.AID");
    // The counter moves once for a whole collated round. Counted by page, two pages in three
    // copies would have shown six lines.
    EXPECT_EQ(fake_hs::CommandsStartingWith("DISPLAY,COPY_COUNT="),
              (std::vector<std::string>{"DISPLAY,COPY_COUNT=1 of 3", "DISPLAY,COPY_COUNT=2 of 3",
                                        "DISPLAY,COPY_COUNT=3 of 3"}));
    EXPECT_EQ(fake_hs::CommandsStartingWith("DISPLAY,SRC_NAME=").front(), "DISPLAY,SRC_NAME=DOC.PGL");
    EXPECT_EQ(fake_hs::CommandsStartingWith("DISPLAY,DST_NAME=").front(), "DISPLAY,DST_NAME=C.PRN");
    EXPECT_EQ(fake_hs::commands.back(), "CLOSE");
    fake_hs::Reset();
    ASSERT_EQ(Print(KDXPRT_EPSON24, 1, machine_.DosDir() + "D.PRN"), 0);
    // A single copy opens the other dialog, which gets no copy counter.
    EXPECT_EQ(fake_hs::CommandsStartingWith("OPEN,").front(), "OPEN,KDXPRINT.AID");
    EXPECT_TRUE(fake_hs::CommandsStartingWith("DISPLAY,COPY_COUNT=").empty());
}

TEST_F(PrintJob, DestinationsThatDoNotStart) {
    fs::remove(fs::path(dos::MachineFolderPath()) / "LPT1.OUT");
    // A folder that does not exist.
    EXPECT_EQ(Print(KDXPRT_LASER3, 1, "C:\\NODIR\\X.PRN"), KDXPRT_NOTSTARTED);
    // Taking the codes also empties the list, so each destination below is checked against its own
    // report alone.
    auto reports = machine_.TakeCodes();
    EXPECT_EQ(reports, (std::vector<KDXSTATUS>{KDXPRT_STS_NOOPEN}));
    // lpt2 in lower case is the parallel port 2: its time-out stops the job before it starts.
    ASSERT_TRUE(dos::ScriptPrinterStatus(1, "0x01"));
    EXPECT_EQ(Print(KDXPRT_LASER3, 1, "lpt2"), KDXPRT_NOTSTARTED);
    EXPECT_EQ(machine_.TakeCodes(), (std::vector<KDXSTATUS>{KDXPRT_STS_TIMEOUT}));
    ASSERT_TRUE(dos::ScriptPrinterStatus(0, "0x30"));
    // PRN is the DOS name for the first parallel port, so it meets the status of port 0: 0x30 is
    // selected and out of paper.
    EXPECT_EQ(Print(KDXPRT_LASER3, 1, "PRN"), KDXPRT_NOTSTARTED);
    EXPECT_EQ(machine_.TakeCodes(), (std::vector<KDXSTATUS>{KDXPRT_STS_NOPAPER}));
    EXPECT_EQ(Slurp((fs::path(dos::MachineFolderPath()) / "LPT1.OUT").string()), "");
    EXPECT_EQ(page_.c.wPageNumber, 1);
}

TEST_F(PrintJob, CancelsAtEveryStageEndTheJobWithAnOddResult) {
    // How many sends one copy of page 1 takes (each send asks once whether to stop).
    ASSERT_EQ(Print(KDXPRT_EPSON24, 1, machine_.DosDir() + "COUNT.PRN", 0, 1), 0);
    const int perCopy = calls_;
    // With 3 sends or fewer, half of them would be 1 and the middle stage would be the same as the
    // first. With 4 the stages fall on sends 1, 2 and 5.
    ASSERT_GT(perCopy, 3);
    struct Stage {
        const char* name;
        int at;
    };
    // The initialisation string (before the first page), a band in the middle of the page, the
    // first band of the second copy.
    for (const Stage stage : {Stage{"before", 1}, Stage{"mid", perCopy / 2}, Stage{"between", perCopy + 1}}) {
        calls_ = 0;
        cancelAt_ = stage.at;
        const std::int16_t result = Print(KDXPRT_EPSON24, 2, machine_.DosDir() + "CANCEL.PRN", 0, 1);
        EXPECT_EQ(result & 1, 1) << stage.name;
        // The hook must not be asked again after it said stop. A higher count would mean that the
        // job tried another send.
        EXPECT_EQ(calls_, stage.at) << stage.name << ": the job went on after the cancel";
        EXPECT_EQ(page_.c.wPageNumber, 1) << stage.name;
        EXPECT_NE(page_.c.wPrivilege, 0) << stage.name;
        for (std::uint16_t i = 0; i < page_.wStripSlots && page_.lpStrip != nullptr; ++i) {
            // A strip still marked as in use would stay locked in memory after the job, so a
            // cancel in the middle of a band has to let go of it as well.
            EXPECT_EQ(page_.lpStrip[i].wFlags & KDXMEM_STRIP_INUSE, 0) << stage.name;
        }
    }
}

TEST_F(PrintJob, PaperOutInTheMiddleOfAPageAndRetryPrintsTheWholePage) {
    KDXPRT_SetBatchMode(nullptr);
    auto inputs = std::make_shared<int>(0);
    fake_hs::reply = [inputs](const std::string& command) -> std::string {
        if (command == "SCREEN,INPUT") {
            ++*inputs;
            return fake_hs::Key("RET");
        }
        return command == "SCREEN,EXITKEY" || command == "SCREEN,INPUT/PARALLEL" ? fake_hs::Key("*N*") : "0A";
    };
    const fs::path lpt1 = fs::path(dos::MachineFolderPath()) / "LPT1.OUT";
    ASSERT_EQ(Print(KDXPRT_EPSON24, 1, "LPT1", 0, 1), 0);
    const std::string whole = Slurp(lpt1.string());
    // The first run without a fault is the reference. Its file is removed so that the second run
    // starts from an empty one.
    fs::remove(lpt1);
    // Ready for the status checks of the start and the first sends, then out of paper.
    ASSERT_TRUE(dos::ScriptPrinterStatus(0, "0x90*4, 0x20*3, 0x90"));
    ASSERT_EQ(Print(KDXPRT_EPSON24, 1, "LPT1", 0, 1), 0);
    // How many dialogs appear depends on how often the status is read, so at least one is asked
    // for. The exact check is the comparison of the two outputs.
    EXPECT_GE(*inputs, 1);
    EXPECT_FALSE(fake_hs::CommandsStartingWith("OPEN,KDXPRNTO.AID").empty());
    EXPECT_EQ(Slurp(lpt1.string()), whole);
}

TEST_F(PrintJob, PaperOutAndCancelStopsThePage) {
    KDXPRT_SetBatchMode(nullptr);
    fake_hs::reply = [](const std::string& command) -> std::string {
        if (command == "SCREEN,INPUT") {
            return fake_hs::Key("ESC");
        }
        return command == "SCREEN,EXITKEY" || command == "SCREEN,INPUT/PARALLEL" ? fake_hs::Key("*N*") : "0A";
    };
    ASSERT_TRUE(dos::ScriptPrinterStatus(0, "0x90*3, 0x20"));
    // The fault stays once the three ready readings are used up, so ESC in the dialog is the only
    // way out, and the odd result says that the job was stopped.
    EXPECT_EQ(Print(KDXPRT_EPSON24, 1, "LPT1", 0, 1) & 1, 1);
    EXPECT_EQ(page_.c.wPageNumber, 1);
}

TEST_F(PrintJob, AFullDiskDeletesThePrintFileAndReportsIt) {
    // Enough pages of PostScript, or of plain PCL rows (which wait to go out a chunk at a time), to
    // fill what is left of the disk.
    kdxtest::DocSpec spec;
    kdxtest::PageSpec big;
    // In PostScript a row of 800 pixels takes 202 characters, so one page of 400 rows is about
    // 80,800 bytes, and the document has two.
    big.image = kdxtest::Image(800, 400);
    big.image.FillRect(0, 0, 799, 399);
    spec.pages.push_back(big);
    KDXPAGE_Release(&doc_, &page_, 0);
    KDXDOC_Close(&doc_, 1);
    Open([&] {
        spec.pages.push_back(spec.pages[0]);
        spec.pages[1].stamp = 2;
        return spec;
    }());
    for (const auto& [mode, name] :
         {std::pair{KDXPRT_POSTSCRIPT, "BIG.PS"}, std::pair{KDXPRT_LASER2, "BIG.PCL"}}) {
        const std::string dest = kdxtest::EngineMachine::FullDiskDir() + name;
        const std::int16_t result = Print(mode, 1, dest);
        // A failed write gives the same odd result as a cancel. The single report below is what
        // tells the two apart.
        EXPECT_EQ(result & 1, 1) << name;
        EXPECT_EQ(machine_.TakeCodes(), (std::vector<KDXSTATUS>{KDXPRT_STS_WRITE})) << name;
        std::uint8_t attributes = 0;
        // A nonzero answer means that the file's attributes could not be read, which shows that
        // the incomplete file is gone.
        EXPECT_NE(dos::GetAttributes(dest.c_str(), &attributes), 0)
            << name << ": the print file was not deleted";
        EXPECT_EQ(page_.c.wPageNumber, 1) << name;
    }
}

TEST_F(PrintJob, AnOldLongerPrintFileIsShortened) {
    const std::string host = machine_.HostPath("OLD.PRN");
    std::ofstream(host, std::ios::binary) << std::string(200000, 'Z');
    ASSERT_EQ(Print(KDXPRT_LASER3, 1, machine_.DosDir() + "OLD.PRN"), 0);
    const std::string out = Slurp(host);
    EXPECT_LT(out.size(), 200000u);
    EXPECT_EQ(out.find('Z'), std::string::npos);
    // The stream must end with the commands that close the raster graphics and eject the page.
    // Anything after them would be left from the old file.
    EXPECT_EQ(out.substr(out.size() - 10), "\033*rbC\033&l0H");
}

TEST_F(PrintJob, ATurnedPageIsNotLoadedAgainByTheLastRenderFlags) {
    kdxtest::DocSpec spec = TwoPages();
    kdxtest::Built built = kdxtest::Build(spec);
    // The principal-rotation byte of the first page's image header (the fixture sets it).
    const std::size_t rotation = built.layout.pageImage[0] + 32 + 22;
    // The offset is worked out by hand from the file layout. This check stops the test if the
    // layout moves, before some other byte is changed.
    ASSERT_EQ(built.bytes[rotation], 1);
    built.bytes[rotation] = 0;
    const std::string upright = machine_.WriteFile("UP.PGL", built.bytes);
    built.bytes[rotation] = 1;
    KDXPAGE_Release(&doc_, &page_, 0);
    KDXDOC_Close(&doc_, 1);
    const std::string turned = machine_.WriteFile("TURNED.PGL", built.bytes);
    auto print = [&](const std::string& name, std::uint16_t flags, const std::string& out) {
        tagKdxDocument doc{};
        tagKdxPageDescriptor page{};
        KDXPAGE_Init(&page);
        EXPECT_EQ(KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE), 1);
        EXPECT_EQ(KDXPAGE_Load(&doc, 0, 0xFFFF, &page), 1);
        // The flags are set after the page is loaded and just before the job, as if the last
        // drawing on the screen had left them.
        KDXDISP_SetLastFlags(flags);
        EXPECT_EQ(KDXPRT_PrintPages(&doc, &page, KDXPRT_EPSON24, 0, 1, 1, "C:\\X.PGL",
                                    (machine_.DosDir() + out).c_str()),
                  0);
        KDXPAGE_Release(&doc, &page, 0);
        KDXDOC_Close(&doc, 1);
        return Slurp(machine_.HostPath(out));
    };
    const std::string plain = print(upright, 0, "A.PRN");
    const std::string once = print(turned, 0, "B.PRN");
    const std::string reload = print(turned, KDXDISP_RELOAD, "C.PRN");
    // This comes first because the next comparison would prove nothing if turning had no effect:
    // two pages that were both upright would also be equal.
    EXPECT_NE(plain, once) << "the page was not turned";
    EXPECT_EQ(once, reload) << "a reload asked by the last render flags undid the turn";
    // The test closed the fixture's document, so it opens one again for TearDown to release.
    Open(TwoPages());
}

TEST_F(PrintJob, ScalingRefusesRatiosOfFifteen) {
    ASSERT_EQ(KDXPAGE_Prepare(&doc_, &page_), 1);
    std::int16_t region[4] = {0, 0, 60, 40};
    // A ratio of 15 to 1 across is the first one refused, even though the other direction is 1 to
    // 1. The call returns 0 and leaves one report, of which only the leading fields are compared.
    EXPECT_EQ(KDXPRT_ScalePage(&doc_, &page_, KDXPRT_LASER3, 15, 1, 1, 1, region, 0), 0);
    auto reports = machine_.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXPRT_STS_SCALE);
    EXPECT_EQ(reports[0].text.substr(0, 5), "88|9|");
}

}  // namespace
