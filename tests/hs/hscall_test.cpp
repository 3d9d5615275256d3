// The command interpreter through HSCALL: replies byte for byte, /RC failures and their digits,
// unknown commands, library files that are missing or damaged, and screen images.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/dos/program.h"
#include "platform/hs/hscall.h"
#include "platform/vga/vga.h"
#include "tests/hs/hs_machine.h"

namespace {

namespace fs = std::filesystem;
using hstest::Send;

struct Case {
    const char* command;
    const char* reply;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << c.command;
}

class Replies : public testing::TestWithParam<Case> {};

TEST_P(Replies, ByteForByte) {
    hstest::Start();
    ASSERT_EQ(Send("USE,KDXERROR.AID/RC"), "0A\x01");
    EXPECT_EQ(Send(GetParam().command), GetParam().reply) << GetParam().command;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Replies,
    testing::Values(Case{"MODE", "0E18\x01"}, Case{"MOUSE", "0AYES\x01"},
                    Case{"SCREEN,XVAR,ERROR_TXT", "0E7\x01"}, Case{"SCREEN, XVAR, ERROR_TXT", "0E7\x01"},
                    Case{"SCREEN,CURRENT", "0COK         0\x01"}, Case{"SCREEN,COORD,OK", "0A18,36\x01"},
                    Case{"SCREEN,COORD,ERROR_TXT", "0A11,24\x01"}, Case{"DISPLAY,ERROR_TXT,2=Two", "0A\x01"},
                    Case{"SCREEN,RECOVER,OK", "0A\x01"}, Case{"EXIT,ESC=A,TAB=N,BAT=P,RET=V", "0A\x01"},
                    Case{"EXIT, DOS", "0A\x01"}, Case{"BEEP", "0A\x01"}, Case{"MESSAGE,", "0A\x01"},
                    // Unknown or unreadable commands answer status 2 with digit 1, with or without /RC.
                    Case{"FROBNICATE", "2 1\x01"}, Case{"SCREEN,WIGGLE", "2 1\x01"}, Case{"", "2 1\x01"},
                    Case{"EXIT,ESC=Q", "2 1\x01"}, Case{"MERGE,VSLIDE.ICO,x,3", "2 1\x01"},
                    // Failures with /RC: the digit says why.
                    Case{"OPEN,NOSUCH.AID/RC", "2 4\x01"}, Case{"USE, NOSUCH.AID/RC", "2 4\x01"},
                    Case{"MERGE,NOSUCH.AID,4,0/RC/FIELD", "2 4\x01"},
                    Case{"LIBRARY,DISK,C:\\NONE.LBR/RC", "2 2\x01"},
                    Case{"SCREEN,FIRST,NOFIELD/RC", "2 5\x01"}, Case{"DISPLAY,ERROR_TXT,9=x/RC", "2 8\x01"},
                    Case{"RESTORE,C:\\NONE.TMP/RC", "2 2\x01"},
                    Case{"HSMENU,NAME,C:\\NONE.MNU/RC", "2 2\x01"}, Case{"HSMENU,INPUT/RC", "2 9\x01"},
                    // Without /RC the library reports the failure itself and answers a value.
                    Case{"OPEN,NOSUCH.AID", "0A\x01"}));

TEST(Hscall, ReplyStaysInsideTheBuffer) {
    hstest::Start();
    Send("USE,KDXERROR.AID");
    // A value longer than the reply layout allows is cut before position 108; nothing is written
    // past the 125 bytes of the buffer.
    char buffer[140];
    std::memset(buffer, 'Z', sizeof buffer);
    std::string command = "DISPLAY,ERROR_TXT,1=" + std::string(89, 'x');
    std::memcpy(buffer, command.data(), command.size());
    buffer[command.size()] = 0x01;
    HSCALL(buffer);
    EXPECT_EQ(std::string(buffer, 3), "0A\x01");
    for (std::size_t i = 125; i < sizeof buffer; ++i) {
        EXPECT_EQ(buffer[i], 'Z') << i;
    }
    std::memset(buffer, 'Z', sizeof buffer);
    std::memcpy(buffer, "MESSAGE,", 8);  // no end mark at all within the buffer
    HSCALL(buffer);
    EXPECT_EQ(buffer[0], '0');
    EXPECT_EQ(buffer[125], 'Z');
}

// The message line is row 30 (y 464-479): its colours come from OPTION,COLOR,M=; an error stands
// there in white on red until the next key of an input or the next MESSAGE.
TEST(Hscall, MessageLineAndErrors) {
    hstest::Start();
    Send("USE,BKGROUND.AID");
    EXPECT_EQ(hstest::Pixel(320, 479), 15);  // M=240 at start: black on white
    Send("OPTION,COLOR,M=31");               // white on blue
    Send("MESSAGE,Hello");
    EXPECT_EQ(hstest::Pixel(320, 479), 1);
    EXPECT_EQ(Send("ERROR,The printer does not answer"), "0A\x01");
    EXPECT_EQ(hstest::Pixel(320, 479), 4);
    hstest::Queue({hstest::KeyEvent("TAB"), hstest::KeyEvent("ESC")});
    Send("SCREEN,INPUT");
    EXPECT_EQ(hstest::Pixel(320, 479), 1);
    EXPECT_EQ(Send("OPTION,COLOR,M=300/RC"), "2 8\x01");
}

TEST(Hscall, RecoverGivesTextsAndNumbers) {
    hstest::Start();
    ASSERT_EQ(Send("USE,KDXDBERR.AID/RC"), "0A\x01");
    EXPECT_EQ(Send("DISPLAY,LINENUMBER=412"), "0A\x01");
    EXPECT_EQ(Send("SCREEN,RECOVER,LINENUMBER"), "0A412\x01");
    EXPECT_EQ(Send("DISPLAY,FILENAME="), "0A\x01");
    EXPECT_EQ(Send("SCREEN,RECOVER,FILENAME"), "0A\x01");
    EXPECT_EQ(Send("DISPLAY,ERROR_TXT,4=last line"), "0A\x01");
    EXPECT_EQ(Send("SCREEN,XVAR,ERROR_TXT"), "0E4\x01");
}

class DamagedLibrary : public testing::TestWithParam<int> {};

// A library file damaged anywhere is refused whole, and the library that was open stays open.
TEST_P(DamagedLibrary, RefusedAndNothingHalfLoaded) {
    hstest::Start();
    std::ifstream in(fs::path(hstest::DriveC()) / "PAGELOTD.LBR", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int where = GetParam();
    std::size_t at =
        where >= 0 ? static_cast<std::size_t>(where) : bytes.size() - static_cast<std::size_t>(-where);
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
    std::ofstream(fs::path(hstest::DriveC()) / "BAD.LBR", std::ios::binary) << bytes;
    std::ofstream(fs::path(hstest::DriveC()) / "SHORT.LBR", std::ios::binary)
        << bytes.substr(0, bytes.size() / 2);
    ASSERT_EQ(Send("LIBRARY,DISK,C:\\INSTALL.LBR/RC"), "0A\x01");
    EXPECT_EQ(Send("LIBRARY,DISK,C:\\BAD.LBR/RC"), "2 3\x01");
    EXPECT_EQ(Send("LIBRARY,DISK,C:\\SHORT.LBR/RC"), "2 3\x01");
    EXPECT_EQ(Send("OPEN,INSERROR.AID/RC"), "0A\x01");
    EXPECT_EQ(Send("OPEN,KDXERROR.AID/RC"), "2 4\x01");
}

// The version word, the member count, the directory, a member's block, the last directory byte.
INSTANTIATE_TEST_SUITE_P(Bytes, DamagedLibrary, testing::Values(4, 6, 9, 30, 400, -1));

TEST(Hscall, SaveAndRestorePutBackEveryPixel) {
    hstest::Start();
    Send("USE,MAIN.AID");
    Send("MERGE,VSCRBAR2.AID,4,79/RC/FIELD");
    Send("MERGE,HSCR_BAR.AID,4,0/RC/FIELD");
    Send("MESSAGE,Before the dialog");
    // Some pixels the library never draws, as a page writer leaves them.
    for (int x = 100; x < 400; x += 3) {
        for (int y = 100; y < 300; y += 7) {
            vga::OutPort(vga::kGraphicsIndex, 0);
            vga::OutPort(vga::kGraphicsData, static_cast<std::uint8_t>((x + y) & 15));
            vga::OutPort(vga::kGraphicsIndex, 1);
            vga::OutPort(vga::kGraphicsData, 0x0F);
            vga::OutPort(vga::kGraphicsIndex, 8);
            vga::OutPort(vga::kGraphicsData, static_cast<std::uint8_t>(0x80 >> (x & 7)));
            vga::ReadMemory(static_cast<std::uint32_t>(y * 80 + x / 8));
            vga::WriteMemory(static_cast<std::uint32_t>(y * 80 + x / 8), 0xFF);
        }
    }
    vga::OutPort(vga::kGraphicsIndex, 1);
    vga::OutPort(vga::kGraphicsData, 0);
    vga::OutPort(vga::kGraphicsIndex, 8);
    vga::OutPort(vga::kGraphicsData, 0xFF);
    vga::Frame before;
    vga::ReadFrame(before);
    ASSERT_EQ(Send("SAVE,C:\\12345-01.tmp"), "0A\x01");
    // The image holds what the screen showed (a decoded page): its owner's alone.
    EXPECT_EQ(std::filesystem::status(dos::HostPathOf("C:\\12345-01.tmp")).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Send("USE,EXIT.AID");
    Send("OPEN,KDXERROR.AID");
    Send("MESSAGE,During the dialog");
    ASSERT_EQ(Send("RESTORE,C:\\12345-01.tmp/RC"), "0A\x01");
    vga::Frame after;
    vga::ReadFrame(after);
    int differ = 0;
    int first = -1;
    for (std::size_t i = 0; i < before.size(); ++i) {
        if (before[i] != after[i]) {
            first = first < 0 ? static_cast<int>(i) : first;
            ++differ;
        }
    }
    EXPECT_EQ(differ, 0) << "first at x " << first % 640 << " y " << first / 640;
    // The window state came back too: the scroll bar keys and no window to close.
    EXPECT_EQ(Send("SCREEN,CURRENT"), "0CNO_FIELD   0\x01");
    EXPECT_EQ(Send("CLOSE/RC"), "2 6\x01");
    vga::ReadFrame(after);
    EXPECT_TRUE(before == after);
}

TEST(Hscall, OpenAndCloseKeepWhatTheWindowCovers) {
    hstest::Start();
    Send("USE,BKGROUND.AID");
    vga::Frame before;
    vga::ReadFrame(before);
    Send("OPEN,KDXERROR.AID");
    Send("OPEN,KDXYESNO.AID");
    Send("USE,KDXINFO.AID");
    Send("CLOSE");
    Send("CLOSE");
    vga::Frame after;
    vga::ReadFrame(after);
    EXPECT_TRUE(before == after);
    EXPECT_EQ(Send("CLOSE"), "0A\x01");  // nothing left to close: reported, not a crash
}

TEST(Hscall, DamagedScreenImageChangesNothing) {
    hstest::Start();
    Send("USE,BKGROUND.AID");
    ASSERT_EQ(Send("SAVE,C:\\IMAGE.TMP"), "0A\x01");
    fs::path path = fs::path(hstest::DriveC()) / "IMAGE.TMP";
    fs::resize_file(path, fs::file_size(path) - 10);
    Send("USE,MAIN.AID");
    vga::Frame before;
    vga::ReadFrame(before);
    EXPECT_EQ(Send("RESTORE,C:\\IMAGE.TMP/RC"), "2 3\x01");
    vga::Frame after;
    vga::ReadFrame(after);
    EXPECT_TRUE(before == after);
}

// Any byte of the window part of a screen image may be damaged: RESTORE refuses the file or puts
// back a state that the library can draw and close, and never reaches outside what it holds.
// Where the saved pixels under each window lie in a screen image (SAVE's layout, version 1): any
// value there is a picture, so damage there tells nothing about the reader.
std::vector<std::pair<std::size_t, std::size_t>> PixelsUnderWindows(const std::string& image) {
    std::size_t at = 6;
    auto u16 = [&] {
        const auto v = static_cast<std::size_t>(static_cast<std::uint8_t>(image[at]) |
                                                static_cast<std::uint8_t>(image[at + 1]) << 8);
        at += 2;
        return v;
    };
    auto bytes = [&] {
        const std::size_t n = u16() | u16() << 16;
        at += n;
        return std::pair{at - n, at};
    };
    bytes();  // the screen's pixels
    bytes();  // the message line
    at += 1;  // its colour
    const std::size_t windows = u16();
    std::vector<std::pair<std::size_t, std::size_t>> under;
    for (std::size_t w = 0; w < windows; ++w) {
        bytes();                  // the screen record
        at += 2 + 2 + 1 + 4 * 2;  // origin, opened, covered cells
        under.push_back(bytes());
        const std::size_t values = u16();
        for (std::size_t v = 0; v < values; ++v) {
            bytes();
            at += 2;
            const std::size_t lines = u16();
            for (std::size_t l = 0; l < lines; ++l) {
                bytes();
            }
            at += 3 * 2;
        }
        at += 4 * 2 + 1;
    }
    EXPECT_EQ(at, image.size()) << "the walk of the image does not end with it";
    return under;
}

TEST(Hscall, ScreenImageWithAnyByteDamagedIsSafe) {
    hstest::Start();
    Send("USE,MAIN.AID");
    Send("MERGE,VSCRBAR2.AID,4,79/RC/FIELD");
    Send("OPEN,KDXDBERR.AID");
    Send("DISPLAY,ERROR_TXT,2=text");
    ASSERT_EQ(Send("SAVE,C:\\GOOD.TMP"), "0A\x01");
    fs::path good = fs::path(hstest::DriveC()) / "GOOD.TMP";
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t windows = 4 + 2 + 4 + 4 * 30 * 16 * 80;
    ASSERT_GT(bytes.size(), windows);
    // Every byte of the window records is damaged in turn, and the first and last 64 bytes of the
    // pixels under each window.
    const auto under = PixelsUnderWindows(bytes);
    ASSERT_FALSE(under.empty());
    for (std::size_t at = windows; at < bytes.size(); ++at) {
        const bool inPixels = std::any_of(under.begin(), under.end(), [at](const auto& range) {
            return at >= range.first + 64 && at + 64 < range.second;
        });
        if (inPixels) {
            continue;
        }
        std::string bad = bytes;
        bad[at] = static_cast<char>(bad[at] ^ 0xA5);
        std::ofstream(fs::path(hstest::DriveC()) / "BAD.TMP", std::ios::binary) << bad;
        std::string reply = Send("RESTORE,C:\\BAD.TMP/RC");
        ASSERT_TRUE(reply == "0A\x01" || reply == "2 3\x01") << at << ": " << reply;
        Send("SCREEN,CURRENT");
        Send("CLOSE/RC");
        Send("CLOSE/RC");
    }
}

TEST(Hscall, MenuFromDiskWhenTheLibraryHasNone) {
    hstest::Start("INSTALL.LBR");
    std::ofstream(fs::path(hstest::DriveC()) / "MAIN.MNU") << "menu MAIN.MNU\n  title \"&File\" 2\n"
                                                              "    item \"&Open\" FO\nend\n";
    EXPECT_EQ(Send("HSMENU,NAME,C:\\MAIN.MNU/RC"), "0A\x01");
    EXPECT_EQ(Send("HSMENU,SELECT,-,FO"), "0A\x01");
    EXPECT_EQ(Send("HSMENU,SELECT,-,ZZ/RC"), "2 9\x01");
    std::ofstream(fs::path(hstest::DriveC()) / "BAD.MNU") << "menu MAIN.MNU\n  title File 2\nend\n";
    EXPECT_EQ(Send("HSMENU,NAME,C:\\BAD.MNU/RC"), "2 3\x01");
}

}  // namespace
