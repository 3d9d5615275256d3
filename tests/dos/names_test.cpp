// DOS names over the host: drive-relative and directory-relative paths, "." and "..", upper case,
// and finding host names whatever their case.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/dos/program.h"
#include "tests/dos/dos_test_util.h"

namespace {

struct FullPathCase {
    const char* input;
    const char* expected;  // nullptr: the call fails with `error`
    std::uint16_t error;
};

void PrintTo(const FullPathCase& c, std::ostream* os) {
    *os << "\"" << c.input << "\"";
}

class FullPathTest : public ::testing::TestWithParam<FullPathCase> {};

// C:'s current directory is \DOCS\SUB, D:'s is \WORK; the current drive is C:.
TEST_P(FullPathTest, ExpandsAgainstTheCurrentDriveAndDirectory) {
    testsupport::TempMachine machine;
    machine.addDrive('D', machine.path() + "/D");
    std::filesystem::create_directories(machine.hostPath("C:\\DOCS\\SUB"));
    std::filesystem::create_directories(machine.path() + "/D/WORK");
    machine.setEnv();
    ASSERT_EQ(dos::ChangeDirectory("C:\\DOCS\\SUB"), dos::kOk);
    ASSERT_EQ(dos::ChangeDirectory("D:\\WORK"), dos::kOk);
    dos::SelectDrive(2);

    const FullPathCase& c = GetParam();
    char buffer[128] = "";
    const std::uint16_t error = dos::FullPath(c.input, buffer, sizeof buffer);
    if (c.expected == nullptr) {
        EXPECT_EQ(error, c.error) << c.input;
    } else {
        ASSERT_EQ(error, dos::kOk) << c.input;
        EXPECT_STREQ(buffer, c.expected) << c.input;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Names, FullPathTest,
    ::testing::Values(
        FullPathCase{"report.pgl", "C:\\DOCS\\SUB\\REPORT.PGL", 0},
        FullPathCase{"..\\x.txt", "C:\\DOCS\\X.TXT", 0}, FullPathCase{"..\\..\\x.txt", "C:\\X.TXT", 0},
        FullPathCase{"..\\..\\..\\x.txt", nullptr, dos::kPathNotFound},
        FullPathCase{".\\A\\.\\B\\..\\c", "C:\\DOCS\\SUB\\A\\C", 0}, FullPathCase{"\\top", "C:\\TOP", 0},
        FullPathCase{"D:file", "D:\\WORK\\FILE", 0}, FullPathCase{"d:..\\file", "D:\\FILE", 0},
        FullPathCase{"D:\\a\\b", "D:\\A\\B", 0}, FullPathCase{"c:/fwd/slash", "C:\\FWD\\SLASH", 0},
        FullPathCase{"NAME.", "C:\\DOCS\\SUB\\NAME", 0}, FullPathCase{"Q:\\x", nullptr, dos::kPathNotFound},
        FullPathCase{"a<b", nullptr, dos::kPathNotFound}, FullPathCase{"", nullptr, dos::kPathNotFound}));

TEST(Names, FindsHostNamesWhateverTheirCase) {
    testsupport::TempMachine machine;
    std::filesystem::create_directories(machine.path() + "/C/Letters/Old");
    dostest::WriteHostFile(machine.path() + "/C/Letters/Old/Smith.Txt", "dear");
    machine.setEnv();

    for (const char* name :
         {"C:\\LETTERS\\OLD\\SMITH.TXT", "c:\\letters\\old\\smith.txt", "C:\\Letters\\OLD\\sMiTh.tXt"}) {
        dos::Handle handle = 0;
        ASSERT_EQ(dos::Open(name, dos::kAccessRead, &handle), dos::kOk) << name;
        char bytes[8] = "";
        std::uint16_t done = 0;
        EXPECT_EQ(dos::Read(handle, bytes, sizeof bytes, &done), dos::kOk);
        EXPECT_EQ(std::string(bytes, done), "dear");
        dos::Close(handle);
    }
    EXPECT_EQ(dos::HostPathOf("C:\\LETTERS\\OLD\\SMITH.TXT"), machine.path() + "/C/Letters/Old/Smith.Txt");
    EXPECT_EQ(dos::DosNameOf(machine.path() + "/C/Letters/Old/Smith.Txt"), "C:\\LETTERS\\OLD\\SMITH.TXT");
    // A name that is not there keeps the case DOS gives it, below the folders that are.
    EXPECT_EQ(dos::HostPathOf("c:\\letters\\new.txt"), machine.path() + "/C/Letters/NEW.TXT");
}

TEST(Names, ChangeDirectoryKeepsOneCurrentDirectoryPerDrive) {
    testsupport::TempMachine machine;
    machine.addDrive('E', machine.path() + "/E");
    std::filesystem::create_directories(machine.path() + "/C/One/Two");
    std::filesystem::create_directories(machine.path() + "/E/Three");
    machine.setEnv();

    char directory[64];
    EXPECT_EQ(dos::ChangeDirectory("one\\two"), dos::kOk);
    EXPECT_EQ(dos::ChangeDirectory("E:THREE"), dos::kOk);
    EXPECT_EQ(dos::GetCurrentDrive(), 2);  // changing E:'s directory does not select E:
    ASSERT_EQ(dos::GetCurrentDirectory(0, directory), dos::kOk);
    EXPECT_STREQ(directory, "ONE\\TWO");
    ASSERT_EQ(dos::GetCurrentDirectory(5, directory), dos::kOk);
    EXPECT_STREQ(directory, "THREE");
    EXPECT_EQ(dos::ChangeDirectory("\\missing"), dos::kPathNotFound);
    ASSERT_EQ(dos::GetCurrentDirectory(0, directory), dos::kOk);
    EXPECT_STREQ(directory, "ONE\\TWO");
    EXPECT_EQ(dos::GetCurrentDirectory(10, directory), dos::kInvalidDrive);  // J: is not mapped

    // Selecting a drive that does not exist leaves the current drive; the answer is LASTDRIVE.
    EXPECT_EQ(dos::SelectDrive(4), 26);
    EXPECT_EQ(dos::GetCurrentDrive(), 4);
    dos::SelectDrive(9);
    EXPECT_EQ(dos::GetCurrentDrive(), 4);
}

TEST(Names, MakeAndRemoveDirectoryFollowDosRules) {
    testsupport::TempMachine machine;
    machine.setEnv();
    EXPECT_EQ(dos::MakeDirectory("C:\\NEW"), dos::kOk);
    EXPECT_TRUE(std::filesystem::is_directory(machine.path() + "/C/NEW"));
    EXPECT_EQ(dos::MakeDirectory("C:\\new"), dos::kAccessDenied);       // exists
    EXPECT_EQ(dos::MakeDirectory("C:\\NO\\SUCH"), dos::kPathNotFound);  // parent missing
    dostest::WriteHostFile(machine.path() + "/C/NEW/FILE", "x");
    EXPECT_EQ(dos::RemoveDirectory("C:\\NEW"), dos::kAccessDenied);  // not empty
    std::filesystem::remove(machine.path() + "/C/NEW/FILE");
    ASSERT_EQ(dos::ChangeDirectory("C:\\NEW"), dos::kOk);
    EXPECT_EQ(dos::RemoveDirectory("C:\\NEW"), dos::kRemoveCurrentDirectory);
    ASSERT_EQ(dos::ChangeDirectory(".."), dos::kOk);
    EXPECT_EQ(dos::RemoveDirectory("C:\\NEW"), dos::kOk);
    EXPECT_FALSE(std::filesystem::exists(machine.path() + "/C/NEW"));
}

}  // namespace

namespace {

// The DOS path of a host file as a DOS program would type it: long names by their aliases, and
// nothing for a file below a hidden folder.
TEST(Names, AliasPathOfAHostFileOpensThatFile) {
    testsupport::TempMachine machine;
    const std::string folder = machine.path() + "/C/My Scans";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(machine.path() + "/C/.hidden");
    std::ofstream(folder + "/Letter to Brandt.pgl") << "page";
    std::ofstream(folder + "/SHORT.PGL") << "short";
    std::ofstream(machine.path() + "/C/.hidden/A.PGL") << "x";
    machine.setEnv();
    const std::string alias = dos::DosAliasPathOf(folder + "/Letter to Brandt.pgl");
    EXPECT_EQ(alias, "C:\\MYSCAN~1\\LETTER~1.PGL");
    EXPECT_EQ(dos::DosAliasPathOf(folder + "/SHORT.PGL"), "C:\\MYSCAN~1\\SHORT.PGL");
    EXPECT_EQ(dos::DosAliasPathOf(machine.path() + "/C/.hidden/A.PGL"), "");
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open(alias.c_str(), dos::kAccessRead, &handle), dos::kOk);
    char bytes[8] = "";
    std::uint16_t done = 0;
    EXPECT_EQ(dos::Read(handle, bytes, sizeof bytes, &done), dos::kOk);
    EXPECT_EQ(std::string(bytes, done), "page");
    dos::Close(handle);
}

// The window's title names a file by its host name: the long name an alias stands for, the host's
// own case; a path that reaches no file by the name written; nothing, the plain title.
TEST(WindowTitle, NamesTheFileByItsHostName) {
    testsupport::TempMachine machine;
    std::filesystem::create_directories(machine.hostPath("C:\\DOCS"));
    std::ofstream(machine.hostPath("C:\\DOCS") + "/Letter to Brandt 1994.pgl") << "x";
    std::ofstream(machine.hostPath("C:\\DOCS") + "/fax.PGL") << "x";
    machine.setEnv();
    struct Case {
        const char* path;
        const char* title;
    };
    for (const Case& c : {Case{"C:\\DOCS\\LETTER~1.PGL", "Letter to Brandt 1994.pgl"},
                          Case{"c:\\docs\\FAX.PGL", "fax.PGL"}, Case{"C:\\DOCS\\NONE.PGL", "NONE.PGL"},
                          Case{"", ""}}) {
        dos::SetTitleFile(c.path);
        EXPECT_EQ(dos::TitleFileName(), c.title) << c.path;
    }
}

}  // namespace
