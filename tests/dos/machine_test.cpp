// Booting a machine: the default machine made on first use, and machine.ini faults reported in one
// line that names the file and the line.
#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "tests/dos/dos_test_util.h"

namespace {

// Boots machines from faulty, missing and customised machine.ini files and checks what comes of
// it. The faults form a table: each row's text becomes the machine.ini of a temporary machine, a
// helper program is started on it as a separate process, and its exit status and error output are
// compared with the row. The other two tests boot inside the test process, one from a folder that
// does not exist yet, one from a machine whose settings are added before its first use, and ask
// for the results through DOS calls.
struct BadIniCase {
    const char* what;
    const char* ini;  // "$M" stands for the machine folder; nullptr: machine.ini is a folder
    int line;         // 0: no line number in the message
    const char* words;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BadIniCase; without it a failing case would be shown as raw bytes.
void PrintTo(const BadIniCase& c, std::ostream* os) {
    *os << c.what;
}

class BadIniTest : public ::testing::TestWithParam<BadIniCase> {};

TEST_P(BadIniTest, NamesTheFileAndTheLineAndEndsWithStatusOne) {
    const BadIniCase& c = GetParam();
    testsupport::TempMachine machine;
    if (c.ini == nullptr) {
        // The file has to go first, since a directory cannot be created under a name that a file
        // holds.
        std::filesystem::remove(machine.path() + "/machine.ini");
        std::filesystem::create_directory(machine.path() + "/machine.ini");
    } else {
        std::string ini = c.ini;
        // A text may hold several marks, as the first case does for C and D, so the search is
        // repeated until none is left.
        for (auto at = ini.find("$M"); at != std::string::npos; at = ini.find("$M")) {
            ini.replace(at, 2, machine.path());
        }
        dostest::WriteHostFile(machine.path() + "/machine.ini", ini);
    }
    // Any image from before is removed, so that one found after the run could only come from the
    // failed boot.
    std::filesystem::remove(machine.path() + "/memory.img");
    // The helper is asked to end with status 0; a status of 1 therefore comes from the boot and
    // not from the command.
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

// The number is that of the line at fault, counted from 1 with section headings included. An
// unmapped boot drive is charged to its "boot" line, although the drives are listed further down.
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

// A machine of one program: booted from its settings alone, with no folder. It writes nothing, its
// memory holds the master environment of its settings, the devices it does not name take their
// bytes nowhere, and a program it starts does not join it.
TEST(Machine, APrivateMachineIsMadeInMemoryAndWritesNothing) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(testsupport::TestOutputFolder()) / "private-machine";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(folder, old);
    ASSERT_EQ(dos::BootPrivateMachine("[machine]\ndos = 5.0\nboot = D\n[drives]\nD = " + folder.string() +
                                          "\n[environment]\nPLT = D:\\MINE\n",
                                      ""),
              "");
    std::uint8_t major = 0, minor = 0;
    dos::GetVersion(&major, &minor);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(dos::GetBootDrive(), 4);
    EXPECT_STREQ(std::getenv("PLT"), "D:\\MINE") << "the master environment is laid out";
    dos::Handle printer = 0;
    ASSERT_EQ(dos::Open("LPT1", dos::kAccessWrite, &printer), dos::kOk);
    std::uint16_t done = 0;
    EXPECT_EQ(dos::Write(printer, "page", 4, &done), dos::kOk);
    EXPECT_EQ(done, 4);
    dos::Close(printer);
    for (const std::string& variable : dos::ChildEnvironment()) {
        EXPECT_NE(variable.rfind("PAGELOT_MACHINE=", 0), 0u) << variable;
    }
    EXPECT_EQ(fs::last_write_time(folder), old);
    EXPECT_TRUE(fs::is_empty(folder));
    // Settings that are wrong are told by their line.
    EXPECT_EQ(dos::BootPrivateMachine("[machine]\nboot = Q\n[drives]\nD = " + folder.string() + "\n", ""),
              "the private machine's settings, line 2: boot drive Q: is not in [drives]");
    dos::ShutdownMachine();
    unsetenv("PLT");
}

// A drive added for the run reaches its folder by the root's name, is given again for the same
// folder, leaves machine.ini and the machine's own drives as they are, and goes when it is taken away.
TEST(Machine, ARunDriveReachesItsFolderForTheRunOnly) {
    namespace fs = std::filesystem;
    testsupport::TempMachine machine;
    machine.setEnv();
    const std::string ini = dostest::ReadHostFile(machine.path() + "/machine.ini");
    const fs::path run = fs::path(machine.path()) / "run";
    fs::create_directories(run);
    dostest::WriteHostFile((run / "ABC.TXT").string(), "abc");
    const char letter = dos::AddRunDrive(run.string(), true);
    EXPECT_EQ(letter, 'Z');
    EXPECT_EQ(dos::AddRunDrive(run.string() + "/", true), 'Z');
    EXPECT_EQ(dos::DosPathReaching((run / "ABC.TXT").string()), "Z:\\ABC.TXT");
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("Z:\\ABC.TXT", dos::kAccessRead, &handle), dos::kOk);
    dos::Close(handle);
    EXPECT_EQ(dos::AddRunDrive((run / "missing").string(), false), 0);
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/machine.ini"), ini);
    dos::RemoveRunDrive('C');  // not a run drive: it stays
    dos::RemoveRunDrive(letter);
    EXPECT_NE(dos::Open("Z:\\ABC.TXT", dos::kAccessRead, &handle), dos::kOk);
    dostest::WriteHostFile(machine.hostPath("C:\\ON-C.TXT"), "c");
    ASSERT_EQ(dos::Open("C:\\ON-C.TXT", dos::kAccessRead, &handle), dos::kOk) << "C: is still a drive";
    dos::Close(handle);
    // Every free letter taken (the machine has C: and H:), the next folder gets none.
    for (int i = 0; i < 22; ++i) {
        const fs::path folder = run / std::to_string(i);
        fs::create_directories(folder);
        EXPECT_NE(dos::AddRunDrive(folder.string(), false), 0) << i;
    }
    fs::create_directories(run / "more");
    EXPECT_EQ(dos::AddRunDrive((run / "more").string(), false), 0);
}

TEST(Machine, MachineSettingsAreRead) {
    testsupport::TempMachine machine;
    // The value ends before the ';' and its blanks, so video reads back as plain "SVGA".
    machine.addIniLines("machine", {"dos = 5.0", "video = SVGA ; a comment", "boot = D"});
    machine.addDrive('D', machine.path() + "/D");
    machine.addIniLines("viewer", {"anything = kept"});
    machine.setEnv();
    std::uint8_t major = 0, minor = 0;
    dos::GetVersion(&major, &minor);
    EXPECT_EQ(major, 5);
    EXPECT_EQ(minor, 0);
    EXPECT_EQ(dos::GetBootDrive(), 4);
    // Naming D as boot drive does not make it the current one, which is still C.
    EXPECT_EQ(dos::GetCurrentDrive(), 3);
    // Section and setting names match in any case, an unfamiliar section is kept for its reader,
    // and a setting that is absent reads as an empty string.
    EXPECT_EQ(dos::MachineSetting("MACHINE", "Video"), "SVGA");
    EXPECT_EQ(dos::MachineSetting("viewer", "anything"), "kept");
    EXPECT_EQ(dos::MachineSetting("viewer", "nothing"), "");
}

}  // namespace
