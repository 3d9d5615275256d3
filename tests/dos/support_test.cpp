// The test support itself: program runs report status, output and time-outs, and test machines
// name host paths by their drives.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/dos/dos_test_util.h"

namespace {

TEST(Support, RunProgramPassesInputAndReportsStatus) {
    // With no arguments, cat copies its input to its output, so equal text shows that both pipes
    // carry everything, line ends included.
    const testsupport::RunResult echo =
        testsupport::RunProgram("/bin/cat", {}, {}, std::string("line one\nline two\n"));
    EXPECT_EQ(echo.status, 0);
    EXPECT_EQ(echo.out, "line one\nline two\n");
    EXPECT_FALSE(echo.timedOut);

    testsupport::TempMachine machine;
    const testsupport::RunResult exit = dostest::RunHelper(machine, {"exit", "7"});
    EXPECT_EQ(exit.status, 7);
    // A program that cannot be started gives -1, outside the 0 to 255 of a normal exit, with the
    // reason in `err`.
    const testsupport::RunResult missing = testsupport::RunProgram("/nonexistent/program", {});
    EXPECT_EQ(missing.status, -1);
    EXPECT_FALSE(missing.err.empty());
}

TEST(Support, RunProgramKillsAProgramThatRunsTooLong) {
    const auto start = std::chrono::steady_clock::now();
    // The sleep would last 30 seconds against a limit of 1. The bound of 10 below leaves room for
    // a slow host and still proves that the sleep was cut short.
    const testsupport::RunResult run = testsupport::RunProgram("/bin/sleep", {"30"}, {}, std::nullopt, 1);
    EXPECT_TRUE(run.timedOut);
    EXPECT_EQ(run.status, -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

TEST(Support, RunProgramSetsAndRemovesVariables) {
    ::setenv("PAGELOT_SUPPORT_GONE", "here", 1);
    // An empty value asks for the variable to be removed. It is set in this process first, so its
    // absence from the child's list cannot be an accident.
    const testsupport::RunResult run = testsupport::RunProgram(
        "/usr/bin/env", {}, {{"PAGELOT_SUPPORT_SET", "yes"}, {"PAGELOT_SUPPORT_GONE", ""}});
    EXPECT_NE(run.out.find("PAGELOT_SUPPORT_SET=yes\n"), std::string::npos);
    // The search leaves out the "=", so a variable passed on with an empty value would be found as
    // well.
    EXPECT_EQ(run.out.find("PAGELOT_SUPPORT_GONE"), std::string::npos);
    ::unsetenv("PAGELOT_SUPPORT_GONE");
}

TEST(Support, TempMachineMapsDrivesToHostPaths) {
    testsupport::TempMachine machine;
    // The lower-case letter is taken as D:, as the section name in the settings file shows.
    machine.addDrive('d', machine.path() + "/data", "remote, notready");
    EXPECT_EQ(machine.hostPath("C:\\DOCS\\A.PGL"), machine.path() + "/C/DOCS/A.PGL");
    EXPECT_EQ(machine.hostPath("C:\\"), machine.path() + "/C");
    EXPECT_EQ(machine.hostPath("D:\\X"), machine.path() + "/data/X");
    // H: stands for the root of the host's file system, and the case of the path is kept.
    EXPECT_EQ(machine.hostPath("H:\\usr\\bin"), "/usr/bin");
    EXPECT_EQ(machine.hostPath("Q:\\X"), "");
    const std::string ini = dostest::ReadHostFile(machine.path() + "/machine.ini");
    EXPECT_NE(ini.find("[drive D]\nremote = yes\nready = no\n"), std::string::npos) << ini;
    EXPECT_THROW(machine.addDrive('E', machine.path() + "/e", "fast"), std::invalid_argument);
}

}  // namespace
