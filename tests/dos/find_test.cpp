// Find first / find next: wildcards in the eight-and-three form of directory entries, and the
// attribute rules of a normal and a directory search.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <ostream>

#include <filesystem>

#include "platform/dos/dos.h"
#include "tests/dos/dos_test_util.h"

namespace {

struct FindCase {
    const char* pattern;
    std::uint8_t attributes;
    const char* expected;  // names found, blank-separated; "" = none
    std::uint16_t error;   // of the first call when nothing is found
};

void PrintTo(const FindCase& c, std::ostream* os) {
    *os << c.pattern << " attributes " << int{c.attributes};
}

class FindTest : public ::testing::TestWithParam<FindCase> {};

// C:\LIST holds A.TXT, B.TXT, AB.TXT, README, NOTES.DOC, RO.TXT (read-only), the folders SUB and
// RODIR (read-only), two host names that are no DOS names (found under their aliases) and a hidden one.
TEST_P(FindTest, FindsWhatDosWouldFind) {
    testsupport::TempMachine machine;
    const std::string folder = machine.path() + "/C/List";
    std::filesystem::create_directories(folder + "/Sub");
    std::filesystem::create_directories(folder + "/RODIR");
    for (const char* name : {"a.txt", "B.TXT", "AB.TXT", "README", "Notes.Doc", "RO.TXT",
                             "a-long-host-name.text", "two.dots.txt", ".hidden"}) {
        dostest::WriteHostFile(folder + "/" + name, name);
    }
    ::chmod((folder + "/RO.TXT").c_str(), 0444);
    ::chmod((folder + "/RODIR").c_str(), 0555);
    machine.setEnv();

    const FindCase& c = GetParam();
    dos::FindData found;
    std::string names;
    std::uint16_t error = dos::FindFirst(c.pattern, c.attributes, &found);
    if (*c.expected == '\0') {
        EXPECT_EQ(error, c.error) << c.pattern;
    }
    while (error == dos::kOk) {
        names += (names.empty() ? "" : " ") + std::string(found.name);
        error = dos::FindNext(&found);
    }
    EXPECT_EQ(error, *c.expected == '\0' ? c.error : static_cast<std::uint16_t>(dos::kNoMoreFiles));
    EXPECT_EQ(names, c.expected) << c.pattern << " attributes " << int(c.attributes);
    ::chmod((folder + "/RODIR").c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(
    Find, FindTest,
    ::testing::Values(
        FindCase{"C:\\LIST\\*.*", 0, "A-LONG~1.TEX A.TXT AB.TXT B.TXT NOTES.DOC README RO.TXT TWODOT~1.TXT",
                 0},
        FindCase{"C:\\LIST\\*.*", dos::kAttrDirectory,
                 ". .. A-LONG~1.TEX A.TXT AB.TXT B.TXT NOTES.DOC README RO.TXT RODIR SUB TWODOT~1.TXT", 0},
        FindCase{"C:\\LIST\\a-long~1.tex", 0, "A-LONG~1.TEX", 0}, FindCase{"C:\\list\\*", 0, "README", 0},
        FindCase{"C:\\LIST\\?.TXT", 0, "A.TXT B.TXT", 0},
        FindCase{"C:\\LIST\\??.TXT", 0, "A.TXT AB.TXT B.TXT RO.TXT", 0},
        FindCase{"C:\\LIST\\A*.*", 0, "A-LONG~1.TEX A.TXT AB.TXT", 0},
        FindCase{"C:\\LIST\\A*X.*", 0, "A-LONG~1.TEX A.TXT AB.TXT", 0},  // after '*' nothing counts
        FindCase{"C:\\LIST\\*.D?C", 0, "NOTES.DOC", 0}, FindCase{"C:\\LIST\\notes.doc", 0, "NOTES.DOC", 0},
        FindCase{"C:\\LIST\\SUB", 0, "", dos::kFileNotFound},
        FindCase{"C:\\LIST\\SUB", dos::kAttrDirectory, "SUB", 0},
        FindCase{"C:\\LIST\\*.XYZ", 0, "", dos::kNoMoreFiles},
        FindCase{"C:\\LIST\\NONE.TXT", 0, "", dos::kFileNotFound},
        FindCase{"C:\\NOPE\\*.*", 0, "", dos::kPathNotFound},
        FindCase{"C:\\*.*", dos::kAttrDirectory, "LIST TEMP", 0}));

TEST(Find, ReportsAttributesSizeAndDate) {
    testsupport::TempMachine machine;
    std::filesystem::create_directories(machine.path() + "/C/Sub");
    dostest::WriteHostFile(machine.path() + "/C/DATA.BIN", std::string(1234, 'x'));
    dostest::WriteHostFile(machine.path() + "/C/RO.TXT", "r");
    ::chmod((machine.path() + "/C/RO.TXT").c_str(), 0444);
    machine.setEnv();
    struct Expected {
        const char* pattern;
        std::uint8_t attribute;
        std::uint32_t size;
    };
    for (const Expected& e : {Expected{"C:\\DATA.BIN", dos::kAttrArchive, 1234},
                              Expected{"C:\\RO.TXT", dos::kAttrArchive | dos::kAttrReadOnly, 1},
                              Expected{"C:\\SUB", dos::kAttrDirectory, 0}}) {
        dos::FindData found;
        ASSERT_EQ(dos::FindFirst(e.pattern, dos::kAttrDirectory, &found), dos::kOk) << e.pattern;
        EXPECT_EQ(found.attribute, e.attribute) << e.pattern;
        EXPECT_EQ(found.size, e.size) << e.pattern;
        EXPECT_GE(found.date >> 9, 40) << e.pattern;  // written this century
    }
    ::chmod((machine.path() + "/C/RO.TXT").c_str(), 0644);
}

// Two searches going on at once do not disturb each other (the file dialog lists directories and
// files one after the other, and the state travels in the search record).
TEST(Find, SearchesAreIndependent) {
    testsupport::TempMachine machine;
    for (const char* name : {"ONE.A", "TWO.A", "ONE.B", "TWO.B"}) {
        dostest::WriteHostFile(machine.path() + "/C/" + name, "");
    }
    machine.setEnv();
    dos::FindData a, b;
    ASSERT_EQ(dos::FindFirst("C:\\*.A", 0, &a), dos::kOk);
    ASSERT_EQ(dos::FindFirst("C:\\*.B", 0, &b), dos::kOk);
    dos::FindData copy = a;
    EXPECT_STREQ(a.name, "ONE.A");
    EXPECT_STREQ(b.name, "ONE.B");
    ASSERT_EQ(dos::FindNext(&a), dos::kOk);
    ASSERT_EQ(dos::FindNext(&b), dos::kOk);
    EXPECT_STREQ(a.name, "TWO.A");
    EXPECT_STREQ(b.name, "TWO.B");
    ASSERT_EQ(dos::FindNext(&copy), dos::kOk);
    EXPECT_STREQ(copy.name, "TWO.A");
    EXPECT_EQ(dos::FindNext(&a), dos::kNoMoreFiles);
}

// Host names that are no 8.3 names get aliases as a DOS with long names shows them: unique in their
// folder, in the order of the host names, and standing for the host file in every service.
TEST(Find, LongHostNamesAreReachedThroughTheirAliases) {
    testsupport::TempMachine machine;
    const std::string folder = machine.path() + "/C/Scans";
    std::filesystem::create_directories(folder + "/Year 2024 archive");
    for (const char* name :
         {"Invoice March 2024.pgl", "Invoice April 2024.pgl", "Invoice May 2024.pgl", "INVOIC~1.PGL.bak",
          "scan-0001.PGL", "a+b;c.pgl", "noextension.", "INVOIC~3.PGL"}) {
        dostest::WriteHostFile(folder + "/" + name, name);
    }
    machine.setEnv();
    dos::FindData found;
    std::string names;
    for (std::uint16_t rc = dos::FindFirst("C:\\SCANS\\*.*", dos::kAttrDirectory, &found); rc == dos::kOk;
         rc = dos::FindNext(&found)) {
        names += std::string(names.empty() ? "" : " ") + found.name;
    }
    // "INVOIC~3.PGL" is a DOS name of its own: the aliases go round it.
    EXPECT_EQ(names,
              ". .. A_B_C~1.PGL INVOIC~1.BAK INVOIC~1.PGL INVOIC~2.PGL INVOIC~3.PGL INVOIC~4.PGL NOEXTE~1 "
              "SCAN-0~1.PGL YEAR20~1");
    // The same aliases a second time: they are stable.
    ASSERT_EQ(dos::FindFirst("C:\\SCANS\\INVOIC~2.PGL", 0, &found), dos::kOk);
    EXPECT_STREQ(found.name, "INVOIC~2.PGL");

    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("C:\\SCANS\\invoic~2.pgl", dos::kAccessRead, &handle), dos::kOk);
    char text[64] = {};
    std::uint16_t done = 0;
    ASSERT_EQ(dos::Read(handle, text, sizeof text - 1, &done), dos::kOk);
    EXPECT_STREQ(text, "Invoice March 2024.pgl");
    dos::Close(handle);
    ASSERT_EQ(dos::ChangeDirectory("C:\\SCANS\\YEAR20~1"), dos::kOk);

    ASSERT_EQ(dos::Rename("C:\\SCANS\\INVOIC~4.PGL", "C:\\SCANS\\SCAN2.PGL"), dos::kOk);
    EXPECT_TRUE(std::filesystem::exists(folder + "/SCAN2.PGL"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/Invoice May 2024.pgl"));
    ASSERT_EQ(dos::Delete("C:\\SCANS\\INVOIC~1.PGL"), dos::kOk);
    EXPECT_FALSE(std::filesystem::exists(folder + "/Invoice April 2024.pgl"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/Invoice March 2024.pgl"));
}

}  // namespace
