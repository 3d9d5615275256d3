// DOS names over the host: drive-relative and directory-relative paths, "." and "..", upper case,
// and finding host names whatever their case.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <filesystem>
#include <fstream>

#include "platform/dos/dos.h"
#include "platform/dos/machine.h"
#include "platform/dos/program.h"
#include "tests/dos/dos_test_util.h"

namespace {

// One row of the table: a null `expected` turns the row into a failure case, and only then is
// `error` looked at. Rows that succeed carry 0 there.
struct FullPathCase {
    const char* input;
    const char* expected;  // nullptr: the call fails with `error`
    std::uint16_t error;
};

// GoogleTest finds this overload through the argument's namespace and names a failing row by its
// input; without it the struct would be printed as raw bytes.
void PrintTo(const FullPathCase& c, std::ostream* os) {
    *os << "\"" << c.input << "\"";
}

class FullPathTest : public ::testing::TestWithParam<FullPathCase> {};

// C:'s current directory is \DOCS\SUB, D:'s is \WORK; the current drive is C:.
TEST_P(FullPathTest, ExpandsAgainstTheCurrentDriveAndDirectory) {
    testsupport::TempMachine machine;
    machine.addDrive('D', machine.path() + "/D");
    // Both directories must stand on the host before the changes below, since ChangeDirectory
    // refuses a path that is not there.
    std::filesystem::create_directories(machine.hostPath("C:\\DOCS\\SUB"));
    std::filesystem::create_directories(machine.path() + "/D/WORK");
    machine.setEnv();
    ASSERT_EQ(dos::ChangeDirectory("C:\\DOCS\\SUB"), dos::kOk);
    ASSERT_EQ(dos::ChangeDirectory("D:\\WORK"), dos::kOk);
    // Drives count from 0 for A: here, so 2 is C:.
    dos::SelectDrive(2);

    const FullPathCase& c = GetParam();
    char buffer[128] = "";
    const std::uint16_t error = dos::FullPath(c.input, buffer, sizeof buffer);
    if (c.expected == nullptr) {
        EXPECT_EQ(error, c.error) << c.input;
    } else {
        // A failed call ends the row here, so the buffer is compared only when FullPath has filled
        // it.
        ASSERT_EQ(error, dos::kOk) << c.input;
        EXPECT_STREQ(buffer, c.expected) << c.input;
    }
}

// Rows without a drive or a leading backslash start from \DOCS\SUB. Two ".." reach the root, and a
// third has nothing left to climb and fails. In ".\A\.\B\..\c" the dots vanish and ".." cancels B,
// leaving A\C. "d:..\file" climbs from D:'s own \WORK, although C: is current. Forward slashes
// count as backslashes, and the dot ending "NAME." is dropped.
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
        // The read asks for 8 bytes of a 4-byte file. That is no error: `done` says how many
        // arrived, and the string below is cut to that length.
        std::uint16_t done = 0;
        EXPECT_EQ(dos::Read(handle, bytes, sizeof bytes, &done), dos::kOk);
        EXPECT_EQ(std::string(bytes, done), "dear");
        dos::Close(handle);
    }
    // The two mappings are not mirror images: going to the host restores the case found on disk,
    // while the DOS name is upper case throughout.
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
    // Here 0 means the current drive and letters count from 1, so 5 is E:, whereas SelectDrive and
    // GetCurrentDrive count from 0 and call E: 4. The answer has neither drive letter nor leading
    // backslash.
    ASSERT_EQ(dos::GetCurrentDirectory(0, directory), dos::kOk);
    EXPECT_STREQ(directory, "ONE\\TWO");
    ASSERT_EQ(dos::GetCurrentDirectory(5, directory), dos::kOk);
    EXPECT_STREQ(directory, "THREE");
    // A refused change must leave the old directory in force, which the next two checks confirm.
    EXPECT_EQ(dos::ChangeDirectory("\\missing"), dos::kPathNotFound);
    ASSERT_EQ(dos::GetCurrentDirectory(0, directory), dos::kOk);
    EXPECT_STREQ(directory, "ONE\\TWO");
    EXPECT_EQ(dos::GetCurrentDirectory(10, directory), dos::kInvalidDrive);  // J: is not mapped

    // Selecting a drive that does not exist leaves the current drive; the answer is LASTDRIVE.
    EXPECT_EQ(dos::SelectDrive(4), 26);
    EXPECT_EQ(dos::GetCurrentDrive(), 4);
    // 9 is J:, which has no mapping. The return value does not tell success from failure, so the
    // current drive is asked for afterwards.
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
    // The directory is emptied first so that being the current directory is the only ground left
    // for refusing. Stepping out with ".." then removes that one too.
    std::filesystem::remove(machine.path() + "/C/NEW/FILE");
    ASSERT_EQ(dos::ChangeDirectory("C:\\NEW"), dos::kOk);
    EXPECT_EQ(dos::RemoveDirectory("C:\\NEW"), dos::kRemoveCurrentDirectory);
    ASSERT_EQ(dos::ChangeDirectory(".."), dos::kOk);
    EXPECT_EQ(dos::RemoveDirectory("C:\\NEW"), dos::kOk);
    EXPECT_FALSE(std::filesystem::exists(machine.path() + "/C/NEW"));
}

}  // namespace

namespace {

// The DOS path of a host file as a DOS program would type it: long names by their aliases, a folder
// hidden on the host by its alias too.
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
    EXPECT_EQ(dos::DosAliasPathOf(machine.path() + "/C/.hidden/A.PGL"), "C:\\HIDDEN~1\\A.PGL");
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

namespace {

// Host names that DOS could not tell apart or could not reach under their own 8.3 form get aliases
// of their own: each DOS name opens exactly its host file, and a search lists each once.
struct ReachCase {
    const char* hostName;
    const char* dosName;
};

const ReachCase kReachCases[] = {
    {"DOC.pgl", "DOC.PGL"},
    {"doc.pgl", "DOC~2.PGL"},
    {"Doc.PGL", "DOC~1.PGL"},  // aliases go by the byte order of the host names
    {"report.PGL", "REPORT.PGL"},
    // Names DOS takes for its devices, in any folder and with any extension.
    {"con", "CON~1"},
    {"PRN.old", "PRN~1.OLD"},
    {"com1", "COM1~1"},
    {"aux.pgl", "AUX~1.PGL"},
    {"nul.backup", "NUL~1.BAC"},
};

TEST(Names, EveryHostFileHasADosNameThatOpensIt) {
    testsupport::TempMachine machine;
    const std::string folder = machine.path() + "/C/SCANS";
    std::filesystem::create_directories(folder);
    for (const ReachCase& c : kReachCases) {
        std::ofstream(folder + "/" + c.hostName) << c.hostName;
    }
    machine.setEnv();
    std::vector<std::string> expected;
    for (const ReachCase& c : kReachCases) {
        const std::string dosName = std::string("C:\\SCANS\\") + c.dosName;
        EXPECT_EQ(dos::DosAliasPathOf(folder + "/" + c.hostName), dosName) << c.hostName;
        dos::Handle handle = 0;
        ASSERT_EQ(dos::Open(dosName.c_str(), dos::kAccessRead, &handle), dos::kOk) << dosName;
        char bytes[32] = "";
        std::uint16_t done = 0;
        EXPECT_EQ(dos::Read(handle, bytes, sizeof bytes, &done), dos::kOk);
        EXPECT_EQ(std::string(bytes, done), c.hostName) << dosName << " opens its own host file";
        dos::Close(handle);
        expected.push_back(c.dosName);
    }
    std::vector<std::string> listed;
    dos::FindData found;
    for (std::uint16_t rc = dos::FindFirst("C:\\SCANS\\*.*", dos::kAttrNormal, &found); rc == dos::kOk;
         rc = dos::FindNext(&found)) {
        listed.push_back(found.name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected);
}

}  // namespace

namespace {

// A name hidden on the host (".config") is a hidden entry for DOS: it has an alias, which reaches it,
// and only a search that asks for hidden entries finds it.
TEST(Names, HiddenHostNamesAreHiddenEntriesWithAliases) {
    testsupport::TempMachine machine;
    std::filesystem::create_directories(machine.path() + "/C/.config");
    std::filesystem::create_directories(machine.path() + "/C/CONFIG");
    std::ofstream(machine.path() + "/C/.config/in.pgl") << "inside";
    std::ofstream(machine.path() + "/C/.profile") << "profile";
    machine.setEnv();
    EXPECT_EQ(dos::DosAliasPathOf(machine.path() + "/C/.config/in.pgl"), "C:\\CONFIG~1\\IN.PGL");
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("C:\\CONFIG~1\\IN.PGL", dos::kAccessRead, &handle), dos::kOk);
    char bytes[16] = "";
    std::uint16_t done = 0;
    EXPECT_EQ(dos::Read(handle, bytes, sizeof bytes, &done), dos::kOk);
    EXPECT_EQ(std::string(bytes, done), "inside");
    dos::Close(handle);

    const auto search = [](std::uint8_t attributes) {
        std::vector<std::string> listed;
        dos::FindData found;
        for (std::uint16_t rc = dos::FindFirst("C:\\*.*", attributes, &found); rc == dos::kOk;
             rc = dos::FindNext(&found)) {
            listed.push_back(std::string(found.name) +
                             ((found.attribute & dos::kAttrHidden) != 0 ? " hidden" : ""));
        }
        return listed;
    };
    EXPECT_EQ(search(dos::kAttrDirectory), (std::vector<std::string>{"CONFIG", "TEMP"}));
    EXPECT_EQ(search(dos::kAttrNormal), std::vector<std::string>{});
    EXPECT_EQ(search(dos::kAttrDirectory | dos::kAttrHidden),
              (std::vector<std::string>{"CONFIG", "CONFIG~1 hidden", "PROFIL~1 hidden", "TEMP"}));
}

}  // namespace
