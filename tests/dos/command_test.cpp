// The command interpreter: a DOS command line finds its program by drive and directory, .COM,
// .EXE and .BAT, runs it with its arguments and returns its status; the program inherits the
// machine and the current directory.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "tests/dos/dos_test_util.h"

namespace {

// Copies the helper program into the machine through DOS, as an installer copies a program.
void InstallHelper(const char* dosName) {
    const std::string bytes = dostest::ReadHostFile(DOS_HELPER);
    ASSERT_FALSE(bytes.empty());
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Create(dosName, dos::kAttrNormal, &handle), dos::kOk) << dosName;
    for (std::size_t at = 0; at < bytes.size(); at += 32768) {
        const std::size_t count = std::min<std::size_t>(32768, bytes.size() - at);
        std::uint16_t done = 0;
        ASSERT_EQ(dos::Write(handle, bytes.data() + at, static_cast<std::uint16_t>(count), &done), dos::kOk);
        ASSERT_EQ(done, count);
    }
    ASSERT_EQ(dos::Close(handle), dos::kOk);
}

struct CommandCase {
    const char* line;
    int status;
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.line;
}

class CommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandTest, FindsAndRunsThePrograms) {
    testsupport::TempMachine machine;
    machine.addIniLines("environment", {"PATH = C:\\BIN;C:\\"});
    std::filesystem::create_directories(machine.path() + "/C/Bin");
    std::filesystem::create_directories(machine.path() + "/C/Work");
    machine.setEnv();
    InstallHelper("C:\\BIN\\HELPER.EXE");
    InstallHelper("C:\\WORK\\LOCAL.COM");
    dostest::WriteHostFile(machine.path() + "/C/Bin/STEP.BAT",
                           "@echo off\r\nrem a step\r\nhelper exit %1\r\n");
    ASSERT_EQ(dos::ChangeDirectory("C:\\WORK"), dos::kOk);

    const CommandCase& c = GetParam();
    EXPECT_EQ(dos::RunCommand(c.line), c.status) << c.line;
}

INSTANTIATE_TEST_SUITE_P(Command, CommandTest,
                         ::testing::Values(CommandCase{"helper exit 7", 7},
                                           CommandCase{"HELPER.EXE exit 0", 0},
                                           CommandCase{"C:\\BIN\\HELPER exit 3", 3},
                                           CommandCase{"local exit 4", 4},  // the current directory, .COM
                                           CommandCase{"step 5", 5},        // a batch file on PATH
                                           CommandCase{"nothing exit 1", -1},
                                           CommandCase{"C:\\WORK\\HELPER exit 1", -1}));

TEST(Command, TheChildInheritsTheMachineAndTheCurrentDirectory) {
    testsupport::TempMachine machine;
    machine.addDrive('D', machine.path() + "/D");
    std::filesystem::create_directories(machine.path() + "/D/Projects/Atlas");
    machine.setEnv();
    InstallHelper("D:\\PROJECTS\\HELPER.EXE");
    ASSERT_EQ(dos::ChangeDirectory("D:\\PROJECTS\\ATLAS"), dos::kOk);
    dos::SelectDrive(3);
    ASSERT_EQ(dos::RunCommand("..\\helper writecwd C:\\CWD.TXT setenv CHILD=yes"), 0);
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/C/CWD.TXT"), "D:\\PROJECTS\\ATLAS");
}

}  // namespace
