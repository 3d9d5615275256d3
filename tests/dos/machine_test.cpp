// Booting a machine: the default machine made on first use, and machine.ini faults reported in one
// line that names the file and the line.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "tests/dos/dos_test_util.h"

namespace {

struct BadIniCase {
    const char* what;
    const char* ini;  // "$M" stands for the machine folder; nullptr: machine.ini is a folder
    int line;         // 0: no line number in the message
    const char* words;
};

void PrintTo(const BadIniCase& c, std::ostream* os) {
    *os << c.what;
}

class BadIniTest : public ::testing::TestWithParam<BadIniCase> {};

TEST_P(BadIniTest, NamesTheFileAndTheLineAndEndsWithStatusOne) {
    const BadIniCase& c = GetParam();
    testsupport::TempMachine machine;
    if (c.ini == nullptr) {
        std::filesystem::remove(machine.path() + "/machine.ini");
        std::filesystem::create_directory(machine.path() + "/machine.ini");
    } else {
        std::string ini = c.ini;
        for (auto at = ini.find("$M"); at != std::string::npos; at = ini.find("$M")) {
            ini.replace(at, 2, machine.path());
        }
        dostest::WriteHostFile(machine.path() + "/machine.ini", ini);
    }
    std::filesystem::remove(machine.path() + "/memory.img");
    const testsupport::RunResult run = dostest::RunHelper(machine, {"exit", "0"});
    EXPECT_EQ(run.status, 1) << c.what;
    const std::string expected =
        machine.path() + "/machine.ini" + (c.line > 0 ? ":" + std::to_string(c.line) : std::string()) + ": ";
    EXPECT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line";
    EXPECT_FALSE(std::filesystem::exists(machine.path() + "/memory.img"))
        << "nothing is made for a bad machine";
}

INSTANTIATE_TEST_SUITE_P(
    Machine, BadIniTest,
    ::testing::Values(
        BadIniCase{"missing drive folder", "[machine]\nboot = C\n[drives]\nC = $M/C\nD = $M/nowhere\n", 5,
                   "does not exist"},
        BadIniCase{"line without equals", "[machine]\nfiles 20\n", 2, "name = value"},
        BadIniCase{"bad version", "[machine]\ndos = six\n[drives]\nC = $M/C\n", 2, "version"},
        BadIniCase{"files out of range", "[machine]\nfiles = 2\n[drives]\nC = $M/C\n", 2, "files"},
        BadIniCase{"relative drive folder", "[drives]\nC = here\n", 2, "absolute"},
        BadIniCase{"unknown device", "[drives]\nC = $M/C\n[devices]\nLPT9 = file /tmp/x\n", 4, "LPT9"},
        BadIniCase{"device command through nothing", "[drives]\nC = $M/C\n[devices]\nLPT1 = command\n", 4,
                   "program"},
        BadIniCase{"bad printer status", "[drives]\nC = $M/C\n[printer]\nLPT1 = busy\n", 4, "status"},
        BadIniCase{"boot drive not mapped", "[machine]\nboot = D\n[drives]\nC = $M/C\n", 2, "boot drive"},
        BadIniCase{"unterminated section", "[machine\n", 1, "]"}, BadIniCase{"empty", "", 0, "no drive"},
        BadIniCase{"unreadable", nullptr, 0, "cannot be read"}));

TEST(Machine, AMissingMachineIsCreatedWithDefaults) {
    const std::string folder = testsupport::TestOutputFolder() + "/machines/Machine.Fresh/deep/machine";
    std::filesystem::remove_all(testsupport::TestOutputFolder() + "/machines/Machine.Fresh");
    ::setenv("PAGELOT_MACHINE", folder.c_str(), 1);
    ASSERT_EQ(dos::BootMachine(""), "");
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/machine.ini"));
    EXPECT_TRUE(std::filesystem::is_directory(folder + "/C"));
    EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/memory.img"));
    // The machine holds the user's scratch files (decoded pages, screen images): others have no way in.
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all);
    EXPECT_EQ(dos::MachineSetting("machine", "video"), "VGA");
    std::uint8_t major = 0, minor = 0;
    dos::GetVersion(&major, &minor);
    EXPECT_EQ(major, 6);
    EXPECT_EQ(minor, 22);
    EXPECT_EQ(dos::GetBootDrive(), 3);
    // The host root is reachable, so every host path has a DOS name.
    const std::string dosName = dos::DosNameOf("/usr/share");
    EXPECT_EQ(dosName.substr(1), ":\\USR\\SHARE");
    EXPECT_EQ(dos::HostPathOf(dosName), "/usr/share");
    EXPECT_EQ(dos::DosNameOf(folder + "/C/File.Txt"), "C:\\FILE.TXT");
    // Booting again changes nothing.
    dos::ChangeDirectory("C:\\TEMP");
    ASSERT_EQ(dos::BootMachine(""), "");
    char directory[64];
    dos::GetCurrentDirectory(3, directory);
    EXPECT_STREQ(directory, "TEMP");
}

TEST(Machine, MachineSettingsAreRead) {
    testsupport::TempMachine machine;
    machine.addIniLines("machine", {"dos = 5.0", "video = SVGA ; a comment", "boot = D"});
    machine.addDrive('D', machine.path() + "/D");
    machine.addIniLines("viewer", {"anything = kept"});
    machine.setEnv();
    std::uint8_t major = 0, minor = 0;
    dos::GetVersion(&major, &minor);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(dos::GetBootDrive(), 4);
    EXPECT_EQ(dos::GetCurrentDrive(), 3);
    EXPECT_EQ(dos::MachineSetting("MACHINE", "Video"), "SVGA");
    EXPECT_EQ(dos::MachineSetting("viewer", "anything"), "kept");
    EXPECT_EQ(dos::MachineSetting("viewer", "nothing"), "");
}

}  // namespace
