// Conventional memory: the memory control block chain a program walks from the list of lists, and
// the master environment that one program writes and another finds.
#include <gtest/gtest.h>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "tests/dos/dos_test_util.h"
#include "tests/dos/mcb_walk.h"

namespace {

TEST(Memory, ChainRunsFromTheListOfListsToTheTopOfMemory) {
    testsupport::TempMachine machine;
    machine.addIniLines("environment", {"PLX = C:\\SOMEWHERE"});
    machine.setEnv();
    const std::vector<dostest::Block> blocks = dostest::WalkChain();
    ASSERT_GE(blocks.size(), 4u);
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].flag, 'M') << i;
    }
    const dostest::Block& last = blocks.back();
    EXPECT_EQ(last.flag, 'Z');
    EXPECT_EQ(last.segment + 1 + last.paragraphs, 0xA000) << "the chain ends at the top of memory";
    EXPECT_EQ(dos::GetPsp(), last.owner) << "the running program owns the last block";
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(), [](const dostest::Block& b) {
        return b.owner == 0;
    })) << "a free block";

    std::uint16_t bytes = 0;
    const std::uint16_t environment = dostest::MasterEnvironment(&bytes);
    ASSERT_NE(environment, 0);
    EXPECT_GE(bytes, 1024);
    const std::vector<std::string> strings = dostest::EnvironmentStrings(environment, bytes);
    ASSERT_FALSE(strings.empty());
    EXPECT_EQ(strings[0], "COMSPEC=C:\\COMMAND.COM");
    EXPECT_NE(std::find(strings.begin(), strings.end(), "PLX=C:\\SOMEWHERE"), strings.end());
    // The environment block belongs to the command interpreter, whose PSP points at it.
    const dostest::Block* owner = nullptr;
    for (const dostest::Block& block : blocks) {
        if (block.segment + 1 == environment) {
            owner = &block;
        }
    }
    ASSERT_NE(owner, nullptr);
    EXPECT_EQ(dostest::Word(owner->owner, 0x2C), environment);
    EXPECT_EQ(dostest::Word(owner->owner, 0x16), owner->owner) << "the first interpreter is its own parent";
}

TEST(Memory, BiosDataAreaAndVideoMemoryBounds) {
    testsupport::TempMachine machine;
    machine.setEnv();
    EXPECT_EQ(dostest::Word(0x0040, 0x004A), 80);
    EXPECT_EQ(dostest::Word(0x0040, 0x0013), 640);
    EXPECT_EQ(dostest::Word(0x0040, 0x0008), 0x378) << "LPT1";
    EXPECT_NE(dos::FarPointer(0x9FFF, 0x000F), nullptr);
    EXPECT_EQ(dos::FarPointer(0xA000, 0x0000), nullptr);
    EXPECT_EQ(dos::FarPointer(0x9FFF, 0x0010), nullptr);
    EXPECT_EQ(dos::FarPointer(0x0040, 0x004A), dos::FarPointer(0x0044, 0x000A)) << "segment:offset aliases";
}

TEST(Memory, MasterEnvironmentWrittenByOneProcessIsFoundByAnother) {
    testsupport::TempMachine machine;
    machine.setEnv();
    // This process has the memory mapped; another program appends a variable.
    const testsupport::RunResult run = dostest::RunHelper(machine, {"setenv", "PLT=C:\\USERS\\ANN"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out, "setenv ok\n");
    std::uint16_t bytes = 0;
    const std::uint16_t segment = dostest::MasterEnvironment(&bytes);
    const std::vector<std::string> strings = dostest::EnvironmentStrings(segment, bytes);
    ASSERT_FALSE(strings.empty());
    EXPECT_EQ(strings.back(), "PLT=C:\\USERS\\ANN");

    // What this process appends is seen by a later program.
    ASSERT_TRUE(dostest::AppendToMasterEnvironment("PL=D:\\SHARED"));
    const testsupport::RunResult later =
        dostest::RunHelper(machine, {"getenv", "PL", "getenv", "PLT", "getenv", "NONE"});
    EXPECT_EQ(later.out, "getenv D:\\SHARED\ngetenv C:\\USERS\\ANN\ngetenv -\n");
}

// A program starts with the command interpreter's variables (what an earlier program appended
// included), and with DOS names where the host gives host paths.
TEST(Memory, ProgramsStartWithTheMasterEnvironment) {
    testsupport::TempMachine machine;
    machine.addIniLines("environment", {"LANGUAGE = EN"});
    ASSERT_EQ(dostest::RunHelper(machine, {"setenv", "PLT=C:\\USERS\\BOB"}).out, "setenv ok\n");
    std::map<std::string, std::string> env = machine.env();
    env["TEMP"] = "/tmp";
    env["PLT"] = "";
    env["LANGUAGE"] = "";
    const testsupport::RunResult run = testsupport::RunProgram(
        DOS_HELPER, {"hostenv", "PLT", "hostenv", "LANGUAGE", "hostenv", "COMSPEC", "hostenv", "TEMP"}, env);
    EXPECT_EQ(run.out, "hostenv C:\\USERS\\BOB\nhostenv EN\nhostenv C:\\COMMAND.COM\nhostenv H:\\TMP\n")
        << run.err;
}

TEST(Memory, TheFirstProgramOnANewMachineLaysMemoryOutOnce) {
    testsupport::TempMachine machine;
    // Two programs start on the new machine; one lays memory out, the other keeps it.
    const testsupport::RunResult first = dostest::RunHelper(machine, {"setenv", "ONE=1"});
    ASSERT_EQ(first.out, "setenv ok\n") << first.err;
    const testsupport::RunResult second = dostest::RunHelper(machine, {"setenv", "TWO=2", "getenv", "ONE"});
    EXPECT_EQ(second.out, "setenv ok\ngetenv 1\n");
}

}  // namespace
