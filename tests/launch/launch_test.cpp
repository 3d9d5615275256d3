// The child-program launcher with real processes on a real machine: the parent's blocks of
// conventional memory leave the chain while the child runs and come back unchanged, the child draws
// on the parent's screen and reads the parent's key script, the swap file is gone afterwards, and a
// restore that cannot be done offers to restart or to end.
#include <gtest/gtest.h>

#include <png.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace fs = std::filesystem;

namespace {

struct Probe {
    testsupport::RunResult run;
    std::string before, child, after, result, screen;
};

std::string LineAfter(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            return line.substr(prefix.size());
        }
    }
    return "<none>";
}

class LaunchTest : public ::testing::Test {
  protected:
    void SetUp() override { fs::create_hard_link(PAGELOT_PROBE, machine_.hostPath("C:\\PROBE.EXE")); }
    Probe Run(const std::vector<std::string>& args, const std::vector<std::string>& keys,
              const std::string& temp = "C:\\TEMP") {
        const fs::path script = fs::path(machine_.path()) / "keys.txt";
        std::ofstream out(script);
        for (const auto& k : keys) {
            out << k << "\n";
        }
        out.close();
        auto env = machine_.env();
        env["PAGELOT_HOST"] = "headless";
        env["PAGELOT_KEYS"] = script.string();
        env["TEMP"] = temp;
        Probe p;
        p.run = testsupport::RunProgram(machine_.hostPath("C:\\PROBE.EXE"), args, env, std::nullopt, 30,
                                        machine_.hostPath("C:\\"));
        p.before = LineAfter(p.run.out, "before ");
        p.child = LineAfter(p.run.out, "child psp");
        p.after = LineAfter(p.run.out, "after ");
        p.result = LineAfter(p.run.out, "result ");
        p.screen = LineAfter(p.run.out, "screen ");
        return p;
    }
    fs::path Temp() const { return machine_.hostPath("C:\\TEMP"); }
    testsupport::TempMachine machine_;
};

// The blocks of a chain line owned by `owner` ("segment:flag:owner:size" words).
std::vector<std::string> OwnedBy(const std::string& chain, const std::string& owner) {
    std::vector<std::string> blocks;
    std::istringstream in(chain);
    for (std::string word; in >> word;) {
        std::istringstream fields(word);
        std::string segment, flag, who, size;
        std::getline(fields, segment, ':');
        std::getline(fields, flag, ':');
        std::getline(fields, who, ':');
        if (who == owner) {
            blocks.push_back(word);
        }
    }
    return blocks;
}

TEST_F(LaunchTest, TheChildFindsTheParentsMemoryFreeDrawsOnItsScreenAndBothComeBack) {
    const fs::path snap = fs::path(testsupport::TestOutputFolder()) / "launch-child-screen.png";
    const Probe p = Run({"run", "C:\\PROBE.EXE", "child", "draw"}, {"snap " + snap.string(), "key RET"});
    ASSERT_EQ(p.run.status, 0) << p.run.out << p.run.err;
    EXPECT_EQ(p.result, "0") << "the child's own exit code is not the launcher's result";
    EXPECT_NE(p.run.out.find("child key RET"), std::string::npos) << "the child read the parent's key script";

    const std::string parentPsp = p.before.substr(4, p.before.find(' ') - 4);
    const std::string childPsp = p.child.substr(1, p.child.find(' ') - 1);
    ASSERT_NE(parentPsp, childPsp);
    EXPECT_EQ(OwnedBy(p.before, parentPsp).size(), 2u) << p.before;  // environment copy and PSP block
    EXPECT_TRUE(OwnedBy(p.child, parentPsp).empty()) << "the parent's blocks are out: " << p.child;
    const auto childBlocks = OwnedBy(p.child, childPsp);
    ASSERT_EQ(childBlocks.size(), 2u) << p.child;
    EXPECT_NE(childBlocks.back().find(":Z:"), std::string::npos) << "the child has the rest of memory";
    EXPECT_EQ(p.after, p.before) << "the parent's memory is back as it was";
    EXPECT_EQ(p.screen, "18 255") << "the parent's screen is back";
    EXPECT_TRUE(fs::is_empty(Temp())) << "the swap file is gone";

    // What the parent's screen showed while the child ran: the child's stripes.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, snap.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[3], 0);
    EXPECT_EQ(rgb[3 * (640 * 479 + 638)], 255);
}

TEST_F(LaunchTest, AProgramThatCannotRunLeavesEverythingAsItWas) {
    Probe p = Run({"run", "C:\\NONE.EXE", "-L"}, {});
    EXPECT_EQ(p.result, "2");
    EXPECT_EQ(p.after, p.before);
    p = Run({"run", "C:\\PROBE.EXE", "child"}, {}, "C:\\NOWHERE");
    EXPECT_EQ(p.result, "3") << "no swap location";
    EXPECT_EQ(p.after, p.before);
    EXPECT_EQ(p.child, "<none>");
}

TEST_F(LaunchTest, ARestoreThatFailsOffersToRestartOrToEnd) {
    for (const char* answer : {"Q", "R"}) {
        SCOPED_TRACE(answer);
        const Probe p =
            Run({"run", "C:\\PROBE.EXE", "child", "clear-temp"}, {"text x", std::string("text ") + answer});
        EXPECT_EQ(p.run.status, 1);
        EXPECT_NE(p.run.out.find("could not be restored"), std::string::npos) << p.run.out;
        EXPECT_EQ(p.result, "<none>") << "the program does not go on";
        // A restart lays memory out afresh; after the end the next program finds its memory anyway.
        const Probe next = Run({"run", "C:\\NONE.EXE"}, {});
        EXPECT_EQ(next.result, "2");
        EXPECT_EQ(OwnedBy(next.before, next.before.substr(4, next.before.find(' ') - 4)).size(), 2u)
            << next.before;
    }
}

}  // namespace
