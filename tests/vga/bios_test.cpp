// The video BIOS as the programs see it through the machine's memory: the BIOS data area after
// each mode set.
#include <gtest/gtest.h>

#include <ostream>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "platform/vga/vga.h"

namespace {

// Each test boots a machine of its own, in a folder named for the test, so that tests running at
// the same time in other processes do not share one.
void BootOwnMachine(const std::string& video) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name) {
        c = std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    }
    const std::filesystem::path machine = std::filesystem::path(PAGELOT_TEST_OUT) / "vga-bios" / name;
    std::filesystem::remove_all(machine);
    std::filesystem::create_directories(machine / "C");
    std::ofstream(machine / "machine.ini")
        << "[machine]\ndos = 6.22\nboot = C\nvideo = " << video
        << "\nfiles = 20\n[drives]\nC = " << (machine / "C").string() << "\n";
    setenv("PAGELOT_MACHINE", machine.c_str(), 1);
    ASSERT_EQ(dos::BootMachine(""), "");
}

class BiosDataArea : public ::testing::Test {
  protected:
    void SetUp() override { BootOwnMachine("VGA"); }
    static std::uint16_t Word(std::uint16_t offset) {
        const std::uint8_t* at = dos::FarPointer(0x0040, offset);
        return static_cast<std::uint16_t>(at[0] | at[1] << 8);
    }
};

struct ModeCase {
    std::uint8_t mode;
    std::uint8_t rows;  // 0040:0084, rows less one
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << "mode " << int{c.mode};
}
const ModeCase kModes[] = {{18, 29}, {3, 24}};

class ModeSet : public BiosDataArea, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeSet, RecordsModeColumnsAndRows) {
    vga::SetMode(GetParam().mode);
    EXPECT_EQ(*dos::FarPointer(0x0040, 0x49), GetParam().mode);
    EXPECT_EQ(Word(0x4A), 80);  // the page writers' bytes per line
    EXPECT_EQ(*dos::FarPointer(0x0040, 0x84), GetParam().rows);
    EXPECT_EQ(Word(0x85), 16);
    EXPECT_EQ(vga::GetMode(), GetParam().mode);
}

// The adapter type follows the machine's "video" setting; each case boots a machine of its own.
struct VideoCase {
    const char* setting;
    std::uint16_t code;
};

void PrintTo(const VideoCase& c, std::ostream* os) {
    *os << c.setting;
}
const VideoCase kVideos[] = {{"VGA", 8}, {"SVGA", 0x88}, {"EGA", 4}, {"svga", 0x88}};

class AdapterType : public ::testing::TestWithParam<VideoCase> {};

TEST_P(AdapterType, FollowsTheMachine) {
    BootOwnMachine(GetParam().setting);
    EXPECT_EQ(vga::AdapterCode(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Settings, AdapterType, ::testing::ValuesIn(kVideos),
                         [](const auto& p) { return "case" + std::to_string(p.index); });

INSTANTIATE_TEST_SUITE_P(Modes, ModeSet, ::testing::ValuesIn(kModes),
                         [](const auto& p) { return "mode" + std::to_string(p.param.mode); });

}  // namespace
