// The headless host as a program meets it: captures, snaps, and the end of a run whose input is
// used up or malformed. Runs that end the process are death tests in a fresh process each.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/host/host.h"
#include "platform/host/keys.h"
#include "platform/host/window.h"
#include "platform/vga/vga.h"
#include "tests/host/png_read.h"

namespace {

namespace fs = std::filesystem;

fs::path OutDir(const std::string& name) {
    fs::path dir = fs::path(PAGELOT_TEST_OUT) / "host" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A picture with every colour: colour c in the 40-pixel column c of row y (write mode 2).
void DrawColumns(int y) {
    vga::OutPort(vga::kGraphicsIndex, 5);
    vga::OutPort(vga::kGraphicsData, 2);
    for (int c = 0; c < 16; ++c) {
        for (int x = c * 40; x < c * 40 + 40; x += 8) {
            vga::WriteMemory(static_cast<std::uint32_t>(y * 80 + x / 8), static_cast<std::uint8_t>(c));
        }
    }
    vga::OutPort(vga::kGraphicsData, 0);
}

TEST(Capture, IsThe640By480ScreenInPaletteColours) {
    vga::SetMode(vga::kModeGraphics);
    DrawColumns(7);
    const fs::path png = OutDir("capture") / "screen.png";
    ASSERT_TRUE(host::WriteCapture(png.string()));
    testpng::Image image;
    ASSERT_TRUE(testpng::Read(png.string(), &image));
    ASSERT_EQ(image.width, 640);
    ASSERT_EQ(image.height, 480);
    const auto& palette = vga::Palette();
    for (int c = 0; c < 16; ++c) {
        const auto& rgb = palette[static_cast<std::size_t>(c)];
        const std::uint32_t expected = static_cast<std::uint32_t>(rgb.r) << 16 | rgb.g << 8 | rgb.b;
        EXPECT_EQ(image.Pixel(c * 40, 7), expected) << c;
        EXPECT_EQ(image.Pixel(c * 40 + 39, 7), expected) << c;
    }
    EXPECT_EQ(image.Pixel(639, 8), 0u);
    EXPECT_FALSE(fs::exists(png.string() + ".part"));
}

TEST(Capture, FailsCleanlyWhenTheFolderIsMissing) {
    const fs::path png = OutDir("missing") / "no" / "such" / "screen.png";
    EXPECT_FALSE(host::WriteCapture(png.string()));
    EXPECT_FALSE(fs::exists(png.parent_path()));
}

class HeadlessRun : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs in the child: a headless run with the given script that draws, then waits twice.
void RunScript(const fs::path& script, const fs::path& capture) {
    setenv("PAGELOT_HOST", "headless", 1);
    setenv("PAGELOT_KEYS", script.c_str(), 1);
    setenv("PAGELOT_CAPTURE", capture.c_str(), 1);
    vga::SetMode(vga::kModeGraphics);
    DrawColumns(100);
    host::Event first = host::WaitEvent();
    std::fprintf(stderr, "got %s\n", first.key.c_str());
    host::WaitEvent();
    std::exit(0);
}

TEST_F(HeadlessRun, UsedUpScriptWritesTheCaptureAndEndsWith99) {
    const fs::path dir = OutDir("used-up");
    WriteFile(dir / "run.keys", "key RET\n");
    EXPECT_EXIT(RunScript(dir / "run.keys", dir / "end.png"), ::testing::ExitedWithCode(99),
                "got RET\n.*key script .*run.keys is used up");
    testpng::Image image;
    ASSERT_TRUE(testpng::Read((dir / "end.png").string(), &image));
    EXPECT_EQ(image.Pixel(15 * 40, 100), 0xFFFFFFu);
}

TEST_F(HeadlessRun, MalformedLineEndsWith99NamingFileAndLine) {
    const fs::path dir = OutDir("malformed");
    WriteFile(dir / "bad.keys", "key RET\n\nclick 40 2\n");
    EXPECT_EXIT(RunScript(dir / "bad.keys", dir / "end.png"), ::testing::ExitedWithCode(99),
                "bad.keys:3: \"click\" needs a row");
}

TEST_F(HeadlessRun, MissingScriptEndsWith99) {
    const fs::path dir = OutDir("missing-script");
    EXPECT_EXIT(RunScript(dir / "none.keys", dir / "end.png"), ::testing::ExitedWithCode(99),
                "none.keys: cannot read the key script");
}

TEST_F(HeadlessRun, NoScriptAtAllEndsAtTheFirstWait) {
    const fs::path dir = OutDir("no-script");
    auto run = [&] {
        setenv("PAGELOT_HOST", "headless", 1);
        unsetenv("PAGELOT_KEYS");
        setenv("PAGELOT_CAPTURE", (dir / "end.png").c_str(), 1);
        host::WaitEvent();
        std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(99), "no key script");
    EXPECT_TRUE(fs::exists(dir / "end.png"));
}

// SIGTERM, SIGHUP, SIGINT and SIGQUIT end the program at its next wait or poll as its own exit() would: its
// atexit clean-ups run, the capture is written, nothing is said, the status is 0; the program gets
// no key for them. Sent here from inside, while the program works; tests/viewer sends them from
// outside to the real viewer.
TEST_F(HeadlessRun, EndSignalsEndTheRunCleanlyAtTheNextWaitOrPoll) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
        for (bool poll : {false, true}) {
            const fs::path dir = OutDir("signal-" + std::to_string(signal) + (poll ? "-poll" : "-wait"));
            WriteFile(dir / "run.keys", "key RET\nkey ESC\n");
            auto run = [&] {
                setenv("PAGELOT_HOST", "headless", 1);
                setenv("PAGELOT_KEYS", (dir / "run.keys").c_str(), 1);
                setenv("PAGELOT_CAPTURE", (dir / "end.png").c_str(), 1);
                static fs::path cleanedUp;
                cleanedUp = dir / "cleaned-up";
                std::atexit([] { std::ofstream(cleanedUp) << "yes"; });
                host::CatchEndSignals();
                std::raise(signal);  // the work goes on until it asks for input
                std::fprintf(stderr, "working\n");
                if (poll) {
                    host::PollEvent();
                } else {
                    host::WaitEvent();
                }
                std::fprintf(stderr, "the program got input after the signal\n");
                std::exit(3);
            };
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "^working\n$") << signal;
            EXPECT_TRUE(fs::exists(dir / "end.png")) << signal;
            EXPECT_TRUE(fs::exists(dir / "cleaned-up")) << signal;
        }
    }
}

// Every key name the window makes of a key press is one that a key script may name, and back.
TEST(Keyboard, TheWindowMakesOnlyKeysOfTheKeyboard) {
    // SDL key codes: characters below 128, other keys their scan code with bit 30; modifiers Shift
    // 0x0001, Ctrl 0x0040, Alt 0x0100.
    std::set<std::string> made;
    for (int mods : {0x0000, 0x0001, 0x0040, 0x0100, 0x0041, 0x0101, 0x0140}) {
        for (int code = 0; code < 128; ++code) {
            made.insert(host::detail::KeyName(code, mods));
        }
        for (int scan = 0; scan < 512; ++scan) {
            made.insert(host::detail::KeyName((1 << 30) | scan, mods));
        }
    }
    made.erase("");
    for (const std::string& name : made) {
        EXPECT_TRUE(host::IsKeyboardKey(name)) << name;
    }
    // F11 stays a key of the keyboard (scripts may press it) though the window keeps it.
    EXPECT_TRUE(made.count("FKB") == 1 && made.count("ALT-Q") == 1 && made.count("BAT") == 1);
    EXPECT_EQ(made.size(), 33u + 26u) << "every key of the keyboard has a key press that makes it";
}

TEST_F(HeadlessRun, SnapShowsTheScreenWhenTheReaderReachesIt) {
    const fs::path dir = OutDir("snap");
    WriteFile(dir / "run.keys", "snap " + (dir / "before.png").string() + "\nkey ESC\nsnap " +
                                    (dir / "after.png").string() + "\nkey ESC\n");
    auto run = [&] {
        setenv("PAGELOT_HOST", "headless", 1);
        setenv("PAGELOT_KEYS", (dir / "run.keys").c_str(), 1);
        unsetenv("PAGELOT_CAPTURE");
        vga::SetMode(vga::kModeGraphics);
        host::WaitEvent();  // takes "before", then ESC
        DrawColumns(0);
        host::WaitEvent();  // takes "after", then ESC
        std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
    testpng::Image before, after;
    ASSERT_TRUE(testpng::Read((dir / "before.png").string(), &before));
    ASSERT_TRUE(testpng::Read((dir / "after.png").string(), &after));
    EXPECT_EQ(before.Pixel(639, 0), 0u);
    EXPECT_EQ(after.Pixel(639, 0), 0xFFFFFFu);
}

TEST_F(HeadlessRun, PollSeesOnlyPollLinesAndMouseFollowsClicks) {
    const fs::path dir = OutDir("poll");
    WriteFile(dir / "run.keys", "click 5 9\npoll ESC\nkey RET\n");
    auto run = [&] {
        setenv("PAGELOT_HOST", "headless", 1);
        setenv("PAGELOT_KEYS", (dir / "run.keys").c_str(), 1);
        unsetenv("PAGELOT_CAPTURE");
        if (host::PollEvent().has_value()) {
            std::exit(1);  // the click is for a waiting reader
        }
        for (int i = 0; i < 3; ++i) {
            host::WaitEvent();
        }
        int row = 0, col = 0;
        host::MousePosition(&row, &col);
        if (row != 5 || col != 9) {
            std::exit(2);
        }
        auto poll = host::PollEvent();
        if (!poll || poll->key != "ESC") {
            std::exit(3);
        }
        if (host::WaitEvent().key != "RET") {
            std::exit(4);
        }
        std::exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
