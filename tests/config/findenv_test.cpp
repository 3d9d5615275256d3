// The master environment module on a real machine's conventional memory: what it finds through the
// memory control block chain, and what it appends.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "src/config/findenv.h"
#include "tests/support/machine_fixture.h"

namespace {

// The master environment's block as the chain gives it: its segment and its size in bytes.
struct Block {
    std::uint16_t segment = 0;
    std::uint16_t size = 0;
};

Block MasterBlock() {
    Block block;
    block.segment = LocateGlobalEnv(&block.size);
    return block;
}

// Replaces the strings of the block at `segment` (NAME=value strings, each with its zero, and the
// closing zero).
void FillBlock(std::uint16_t segment, std::uint16_t size, const std::vector<std::string>& strings) {
    std::uint8_t* data = dos::FarPointer(segment, 0);
    std::memset(data, 0, size);
    std::size_t at = 0;
    for (const std::string& s : strings) {
        std::memcpy(data + at, s.c_str(), s.size() + 1);
        at += s.size() + 1;
    }
}

class FindEnvTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_.addIniLines("environment", {"PLTX = wrong", "XPLT = wrong"});
        machine_.setEnv();
    }
    testsupport::TempMachine machine_;
};

TEST_F(FindEnvTest, FindsTheCommandInterpretersEnvironmentAndItsVariables) {
    const Block block = MasterBlock();
    ASSERT_NE(block.segment, 0);
    EXPECT_EQ(block.size % 16, 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(dos::FarPointer(block.segment, 0)), "COMSPEC=C:\\COMMAND.COM");

    ASSERT_NE(GetGlobalEnv("TEMP"), nullptr);
    EXPECT_STREQ(GetGlobalEnv("TEMP"), "C:\\TEMP");
    EXPECT_EQ(g_wSizeEnvSpace, block.size);
    // A name is matched whole, up to its "=".
    EXPECT_EQ(GetGlobalEnv("PLT"), nullptr);
    EXPECT_EQ(GetGlobalEnv("TEM"), nullptr);
    // "end" is where a new string goes: the closing empty string.
    char* end = GetGlobalEnv("end");
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(end[-1], '\0');
}

TEST_F(FindEnvTest, AppendsAVariableThatEveryLaterSearchSees) {
    char setting[] = "PLT=C:\\USERS\\ANN";
    EXPECT_EQ(PutGlobalEnv(setting), 0);
    ASSERT_NE(GetGlobalEnv("PLT"), nullptr);
    EXPECT_STREQ(GetGlobalEnv("PLT"), "C:\\USERS\\ANN");
    EXPECT_STREQ(GetGlobalEnv("PLTX"), "wrong");
    char* end = GetGlobalEnv("end");
    EXPECT_EQ(std::string(end - 17), "PLT=C:\\USERS\\ANN");

    // Another program on the machine sees it in the machine's memory.
    dos::ShutdownMachine();
    machine_.setEnv();
    ASSERT_NE(GetGlobalEnv("PLT"), nullptr);
    EXPECT_STREQ(GetGlobalEnv("PLT"), "C:\\USERS\\ANN");

    // An existing variable is never replaced, and a string without "=" is refused.
    char other[] = "PLT=D:\\OTHER";
    EXPECT_EQ(PutGlobalEnv(other), 4);
    EXPECT_STREQ(GetGlobalEnv("PLT"), "C:\\USERS\\ANN");
    char noEquals[] = "PLTD:\\OTHER";
    const std::string before(reinterpret_cast<const char*>(dos::FarPointer(MasterBlock().segment, 0)),
                             MasterBlock().size);
    EXPECT_EQ(PutGlobalEnv(noEquals), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dos::FarPointer(MasterBlock().segment, 0)),
                          MasterBlock().size),
              before);
}

TEST_F(FindEnvTest, RefusesAStringWhenTheClosingZeroWouldNotFit) {
    const Block block = MasterBlock();
    const std::string first = "COMSPEC=C:\\COMMAND.COM";
    FillBlock(block.segment, block.size, {first});
    // Room from the closing empty string to the end of the block.
    const std::size_t free = block.size - (first.size() + 1);
    std::string tooLong = "PLT=" + std::string(free - 1 - 4, 'x');  // the string and its zero fill it
    EXPECT_EQ(PutGlobalEnv(tooLong.data()), 2);
    EXPECT_EQ(GetGlobalEnv("PLT"), nullptr);
    std::string fits = "PLT=" + std::string(free - 2 - 4, 'x');
    EXPECT_EQ(PutGlobalEnv(fits.data()), 0);
    const std::uint8_t* data = dos::FarPointer(block.segment, 0);
    EXPECT_EQ(data[block.size - 1], 0);
    EXPECT_EQ(data[block.size - 2], 0);
    EXPECT_EQ(std::strlen(GetGlobalEnv("PLT")), free - 6);
}

TEST_F(FindEnvTest, TakesTheFirstBlockWithComspecAndNeverALaterOne) {
    // The running program's copy of the environment also holds COMSPEC, further up the chain.
    const Block master = MasterBlock();
    FillBlock(master.segment, master.size, {"PATH=C:\\", "TEMP=C:\\TEMP"});
    const Block copy = MasterBlock();
    ASSERT_NE(copy.segment, 0);
    EXPECT_GT(copy.segment, master.segment) << "a block without COMSPEC is no master environment";

    FillBlock(master.segment, master.size, {"COMSPEC=C:\\COMMAND.COM", "PLT=C:\\A"});
    EXPECT_EQ(MasterBlock().segment, master.segment);
    // A string that is not text clears the block's finding.
    FillBlock(master.segment, master.size, {"COMSPEC=C:\\COMMAND.COM", "BAD=\x05"});
    EXPECT_NE(MasterBlock().segment, master.segment);
    // A block with no COMSPEC string anywhere: nothing to find, and nothing is appended.
    FillBlock(master.segment, master.size, {"COMSPEC=C:\\COMMAND.COM"});
    FillBlock(copy.segment, 32, {});
    FillBlock(master.segment, master.size, {"PATH=C:\\"});
    EXPECT_EQ(MasterBlock().segment, 0);
    EXPECT_EQ(GetGlobalEnv("PATH"), nullptr);
    char setting[] = "PLT=C:\\A";
    EXPECT_EQ(PutGlobalEnv(setting), 1);
}

}  // namespace
