// File handles: sharing modes held between two real processes, create unique, the handle limit of
// the machine, the read-only attribute, the run bit of programs, date and time.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ostream>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "tests/dos/dos_test_util.h"

namespace {

using dostest::Hex;

struct SharingCase {
    const char* what;
    std::uint8_t first;   // held open by this process
    std::uint8_t second;  // tried by another program
    bool allowed;
};

void PrintTo(const SharingCase& c, std::ostream* os) {
    *os << c.what;
}

class SharingTest : public ::testing::TestWithParam<SharingCase> {};

TEST_P(SharingTest, HoldsBetweenProcesses) {
    const SharingCase& c = GetParam();
    testsupport::TempMachine machine;
    dostest::WriteHostFile(machine.path() + "/C/DOC.PGL", "document");
    machine.setEnv();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("C:\\DOC.PGL", c.first, &handle), dos::kOk);

    const testsupport::RunResult run = dostest::RunHelper(machine, {"open", "c:\\doc.pgl", Hex(c.second)});
    ASSERT_EQ(run.status, 0) << run.err;
    // DOS answers a sharing conflict on open with "access denied"; function 59h says why.
    EXPECT_EQ(run.out, c.allowed ? "open 0\n" : "open 5 32\n") << c.what;

    // Once this process has closed the file, the other program may open it.
    ASSERT_EQ(dos::Close(handle), dos::kOk);
    EXPECT_EQ(dostest::RunHelper(machine, {"open", "C:\\DOC.PGL", Hex(c.second)}).out, "open 0\n") << c.what;
}

// A private machine has no share folder and no other program: the same rules hold between the
// opens of the one program, and it writes nothing to keep them.
TEST_P(SharingTest, HoldsWithinAPrivateMachine) {
    namespace fs = std::filesystem;
    const SharingCase& c = GetParam();
    // A folder of each case's own: the cases run at once.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    const fs::path folder = fs::path(testsupport::TestOutputFolder()) / ("private-sharing-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    dostest::WriteHostFile((folder / "DOC.PGL").string(), "document");
    ASSERT_EQ(dos::BootPrivateMachine("[machine]\nboot = D\n[drives]\nD = " + folder.string() + "\n", ""), "");
    dos::Handle first = 0;
    dos::Handle second = 0;
    ASSERT_EQ(dos::Open("D:\\DOC.PGL", c.first, &first), dos::kOk);
    const std::uint16_t opened = dos::Open("d:\\doc.pgl", c.second, &second);
    if (c.allowed) {
        EXPECT_EQ(opened, dos::kOk) << c.what;
        dos::Close(second);
    } else {
        EXPECT_EQ(opened, 5) << c.what;
        EXPECT_EQ(dos::ExtendedError(), 0x20) << c.what;
    }
    // A file in use is not deleted, whatever the modes.
    EXPECT_EQ(dos::Delete("D:\\DOC.PGL"), 5) << c.what;
    ASSERT_EQ(dos::Close(first), dos::kOk);
    EXPECT_EQ(dos::Open("D:\\DOC.PGL", c.second, &second), dos::kOk) << c.what;
    EXPECT_EQ(dos::Close(second), dos::kOk);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"DOC.PGL"});
    dos::ShutdownMachine();
}

INSTANTIATE_TEST_SUITE_P(
    Files, SharingTest,
    ::testing::Values(SharingCase{"viewer reading, installer wants to replace", 0x20, 0x12, false},
                      SharingCase{"two viewers reading with deny-write", 0x20, 0x20, true},
                      SharingCase{"viewer reading, a writer in compatibility mode", 0x20, 0x01, false},
                      SharingCase{"viewer reading, a writer that lets others do anything", 0x20, 0x41, false},
                      SharingCase{"viewer reading, a reader that denies nothing", 0x20, 0x40, true},
                      SharingCase{"deny-all holder, a reader that denies nothing", 0x10, 0x40, false},
                      SharingCase{"deny-all holder, a compatibility reader", 0x10, 0x00, false},
                      SharingCase{"writer denying nothing, a reader denying nothing", 0x42, 0x40, true},
                      SharingCase{"writer denying nothing, a reader denying writes", 0x42, 0x20, false},
                      SharingCase{"deny-read holder, a writer", 0x31, 0x41, true},
                      SharingCase{"deny-read holder, a reader", 0x31, 0x40, false},
                      SharingCase{"compatibility holder, a compatibility reader", 0x00, 0x00, true},
                      SharingCase{"compatibility holder, a sharing-mode reader", 0x00, 0x40, false}));

TEST(Files, FileInUseCannotBeDeletedByAnotherProgram) {
    testsupport::TempMachine machine;
    dostest::WriteHostFile(machine.path() + "/C/BUSY.TXT", "x");
    machine.setEnv();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("C:\\BUSY.TXT", dos::kAccessRead | dos::kShareDenyNone, &handle), dos::kOk);
    EXPECT_EQ(dostest::RunHelper(machine, {"delete", "C:\\BUSY.TXT"}).out, "delete 5 32\n");
    EXPECT_TRUE(std::filesystem::exists(machine.path() + "/C/BUSY.TXT"));
    dos::Close(handle);
    EXPECT_EQ(dostest::RunHelper(machine, {"delete", "C:\\BUSY.TXT"}).out, "delete 0 0\n");
    EXPECT_FALSE(std::filesystem::exists(machine.path() + "/C/BUSY.TXT"));
}

// A program killed from outside (kill -9) runs no clean-up: its lock files stay in the share folder
// and the files it made by create unique (the viewer's swap file) in the temporary directory. The
// next program to boot the machine removes both, and nothing else: not a file that the killed
// program's unique name now names but that was made again, not one that another program has open,
// not what a program that ended by itself left.
TEST(Files, WhatAKilledProgramLeftIsClearedAtTheNextBoot) {
    namespace fs = std::filesystem;
    testsupport::TempMachine machine;
    fs::create_directories(machine.path() + "/C/TEMP");
    dostest::WriteHostFile(machine.path() + "/C/DOC.PGL", "document");
    machine.setEnv();  // this process runs on the machine too, from before the killed ones
    auto uniqueName = [&](const testsupport::RunResult& run) {
        EXPECT_EQ(run.out.rfind("unique C:\\TEMP\\", 0), 0u) << run.out << run.err;
        return machine.path() + "/C/TEMP/" + run.out.substr(std::strlen("unique C:\\TEMP\\"), 8);
    };
    auto shareEntries = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(machine.path() + "/share")) {
            names.insert(entry.path().filename().string());
        }
        names.erase(".guard");
        return names;
    };

    // Killed with a unique file and a document open: both leave their traces.
    testsupport::RunResult run =
        dostest::RunHelper(machine, {"unique", "C:\\TEMP", "open", "C:\\DOC.PGL", "20", "kill"});
    EXPECT_EQ(run.status, 128 + SIGKILL);
    const std::string swap = uniqueName(run);
    EXPECT_TRUE(fs::exists(swap));
    EXPECT_EQ(shareEntries().size(), 3u) << "two lock files and the record of unique files";
    // A program that ends by itself keeps what it made: it meant to.
    run = dostest::RunHelper(machine, {"unique", "C:\\TEMP", "exit", "0"});
    const std::string kept = uniqueName(run);
    // The next boot clears the killed program's traces.
    EXPECT_EQ(dostest::RunHelper(machine, {"exit", "0"}).status, 0);
    EXPECT_FALSE(fs::exists(swap));
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_TRUE(shareEntries().empty());

    // A killed program's file that another program has opened since stays until nobody has it open;
    // one made again under the same name stays for good.
    run = dostest::RunHelper(machine, {"unique", "C:\\TEMP", "unique", "C:\\TEMP", "kill"});
    const std::string first = uniqueName(run);
    const std::string second = machine.path() + "/C/TEMP/" +
                               run.out.substr(run.out.find('\n') + 1 + std::strlen("unique C:\\TEMP\\"), 8);
    dostest::WriteHostFile(second + ".new", "a new file of that name");
    fs::rename(second + ".new", second);
    dos::Handle handle = 0;
    const std::string dosFirst = "C:\\TEMP\\" + fs::path(first).filename().string();
    ASSERT_EQ(dos::Open(dosFirst.c_str(), dos::kAccessRead | dos::kShareDenyNone, &handle), dos::kOk);
    run = dostest::RunHelper(machine, {"exit", "0"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    dos::Close(handle);
    EXPECT_EQ(dostest::RunHelper(machine, {"exit", "0"}).status, 0);
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(second));
    EXPECT_TRUE(shareEntries().empty());
}

// A file made by create unique that its program tried to delete but could not, its drive having
// stopped answering (the Save As work file, the swap file), was not meant to stay: it is cleared
// at the next boot, once the drive answers again. What the program did not try to delete stays.
TEST(Files, UniqueFileThatCouldNotBeDeletedIsClearedAtTheNextBoot) {
    namespace fs = std::filesystem;
    testsupport::TempMachine machine;
    fs::create_directories(machine.path() + "/C/TEMP");
    const auto made = [&](const testsupport::RunResult& run) {
        EXPECT_EQ(run.status, 0) << run.err;
        const auto at = run.out.find("unique C:\\TEMP\\");
        EXPECT_NE(at, std::string::npos) << run.out;
        return machine.path() + "/C/TEMP/" + run.out.substr(at + std::strlen("unique C:\\TEMP\\"), 8);
    };
    // Left on a drive that stopped answering, without a try to delete it: the program meant it.
    const std::string kept =
        made(dostest::RunHelper(machine, {"unique", "C:\\TEMP", "close", "notready", "C"}));
    // The program deletes its work file while the drive does not answer.
    const testsupport::RunResult run =
        dostest::RunHelper(machine, {"unique", "C:\\TEMP", "close", "notready", "C", "deleteunique"});
    const std::string left = made(run);
    EXPECT_NE(run.out.find("delete 21 21\n"), std::string::npos) << run.out << ": drive not ready";
    ASSERT_TRUE(fs::exists(left));
    EXPECT_EQ(dostest::RunHelper(machine, {"exit", "0"}).status, 0);
    EXPECT_FALSE(fs::exists(left)) << "cleared at the next boot";
    EXPECT_TRUE(fs::exists(kept));
    for (const auto& entry : fs::directory_iterator(machine.path() + "/share")) {
        EXPECT_NE(entry.path().filename().string().rfind("unique-", 0), 0u) << "a record is left";
    }
}

struct UniqueCase {
    const char* folder;   // what the program passes
    const char* hostDir;  // where the file must appear, below the machine's C folder
};

void PrintTo(const UniqueCase& c, std::ostream* os) {
    *os << "in \"" << c.folder << "\"";
}

class CreateUniqueTest : public ::testing::TestWithParam<UniqueCase> {};

TEST_P(CreateUniqueTest, MakesANewFileInTheFolderAndAppendsItsName) {
    testsupport::TempMachine machine;
    std::filesystem::create_directories(machine.path() + "/C/Swap/Area");
    machine.setEnv();
    const UniqueCase& c = GetParam();
    std::set<std::string> names;
    for (int i = 0; i < 3; ++i) {
        char path[128];
        std::snprintf(path, sizeof path, "%s", c.folder);
        dos::Handle handle = 0;
        ASSERT_EQ(dos::CreateUnique(path, dos::kAttrNormal, &handle), dos::kOk) << c.folder;
        const std::string full = path;
        std::string name = full.substr(std::strlen(c.folder));
        if (!name.empty() && name[0] == '\\') {
            name.erase(0, 1);
        }
        EXPECT_EQ(full.rfind(c.folder, 0), 0u) << "the folder is kept in front";
        EXPECT_EQ(name.size(), 8u) << full;
        EXPECT_EQ(name.find_first_not_of("0123456789ABCDEF"), std::string::npos) << full;
        EXPECT_TRUE(std::filesystem::is_regular_file(machine.path() + "/C" + c.hostDir + "/" + name)) << full;
        // A program's scratch file (the viewer's swap file holds decoded pages): its owner's alone.
        EXPECT_EQ(std::filesystem::status(machine.path() + "/C" + c.hostDir + "/" + name).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << full;
        names.insert(name);
        std::uint16_t done = 0;
        EXPECT_EQ(dos::Write(handle, "swap", 4, &done), dos::kOk);
        dos::Close(handle);
    }
    EXPECT_EQ(names.size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Files, CreateUniqueTest,
                         ::testing::Values(UniqueCase{"C:\\SWAP\\AREA\\", "/Swap/Area"},
                                           UniqueCase{"C:\\swap\\area", "/Swap/Area"}, UniqueCase{"C:\\", ""},
                                           UniqueCase{"C:", ""}));

TEST(Files, CreateUniqueInAMissingFolderFails) {
    testsupport::TempMachine machine;
    machine.setEnv();
    char path[128] = "C:\\NOWHERE\\";
    dos::Handle handle = 0;
    EXPECT_EQ(dos::CreateUnique(path, dos::kAttrNormal, &handle), dos::kPathNotFound);
    EXPECT_STREQ(path, "C:\\NOWHERE\\");
}

// A scratch file that takes a name of its own (a copy's or a print file's work file renamed into
// place) becomes a file like any other the program makes: the mode the umask gives, or, over an
// existing file, that file's mode.
TEST(Files, AScratchFileRenamedIntoPlaceIsNoLongerPrivate) {
    namespace fs = std::filesystem;
    testsupport::TempMachine machine;
    machine.setEnv();
    const mode_t mask = ::umask(022);
    for (const bool replacing : {false, true}) {
        SCOPED_TRACE(replacing ? "over a file" : "a new name");
        const std::string target = machine.path() + "/C/OUT.PRN";
        fs::remove(target);
        if (replacing) {
            std::ofstream(target) << "old";
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        }
        char path[128] = "C:\\";
        dos::Handle handle = 0;
        ASSERT_EQ(dos::CreateUnique(path, dos::kAttrNormal, &handle), dos::kOk);
        dos::Close(handle);
        ASSERT_EQ(replacing ? dos::ReplaceFile(path, "C:\\OUT.PRN") : dos::Rename(path, "C:\\OUT.PRN"), dos::kOk);
        EXPECT_EQ(fs::status(target).permissions(),
                  replacing ? fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                            : fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                  fs::perms::others_read);
    }
    ::umask(mask);
}

class HandleLimitTest : public ::testing::TestWithParam<int> {};

// A program has the machine's `files` handles, five of them taken by the standard devices.
TEST_P(HandleLimitTest, OpensStopAtTheMachinesFiles) {
    const int files = GetParam();
    testsupport::TempMachine machine;
    machine.addIniLines("machine", {"files = " + std::to_string(files)});
    dostest::WriteHostFile(machine.path() + "/C/INSTALL.EXE", "MZ");
    machine.setEnv();
    std::vector<dos::Handle> handles;
    dos::Handle handle = 0;
    while (handles.size() < 300 && dos::Open("C:\\INSTALL.EXE", dos::kAccessRead, &handle) == dos::kOk) {
        handles.push_back(handle);
    }
    EXPECT_EQ(static_cast<int>(handles.size()), files - 5);
    EXPECT_EQ(dos::Open("C:\\INSTALL.EXE", dos::kAccessRead, &handle), dos::kTooManyOpenFiles);
    EXPECT_EQ(dos::ExtendedError(), dos::kTooManyOpenFiles);
    dos::Handle copy = 0;
    EXPECT_EQ(dos::Duplicate(handles[0], &copy), dos::kTooManyOpenFiles);
    ASSERT_EQ(dos::Close(handles.back()), dos::kOk);
    handles.pop_back();
    EXPECT_EQ(dos::Open("C:\\INSTALL.EXE", dos::kAccessRead, &handle), dos::kOk);
    handles.push_back(handle);
    for (dos::Handle h : handles) {
        EXPECT_EQ(dos::Close(h), dos::kOk);
    }
    EXPECT_EQ(dos::Close(handles[0]), dos::kInvalidHandle);
}

INSTANTIATE_TEST_SUITE_P(Files, HandleLimitTest, ::testing::Values(8, 12, 20));

TEST(Files, ReadOnlyAttributeIsTheHostWritePermission) {
    testsupport::TempMachine machine;
    dostest::WriteHostFile(machine.path() + "/C/KEEP.TXT", "k");
    machine.setEnv();
    ASSERT_EQ(dos::SetAttributes("C:\\KEEP.TXT", dos::kAttrReadOnly), dos::kOk);
    struct stat info;
    ASSERT_EQ(::stat((machine.path() + "/C/KEEP.TXT").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0222, 0u);
    std::uint8_t attributes = 0;
    ASSERT_EQ(dos::GetAttributes("C:\\KEEP.TXT", &attributes), dos::kOk);
    EXPECT_EQ(attributes & dos::kAttrReadOnly, dos::kAttrReadOnly);
    dos::Handle handle = 0;
    EXPECT_EQ(dos::Open("C:\\KEEP.TXT", dos::kAccessReadWrite | dos::kShareDenyWrite, &handle),
              dos::kAccessDenied);
    EXPECT_EQ(dos::Create("C:\\KEEP.TXT", dos::kAttrNormal, &handle), dos::kAccessDenied);
    EXPECT_EQ(dos::Delete("C:\\KEEP.TXT"), dos::kAccessDenied);
    ASSERT_EQ(dos::Open("C:\\KEEP.TXT", dos::kAccessRead, &handle), dos::kOk);
    dos::Close(handle);
    ASSERT_EQ(dos::SetAttributes("C:\\KEEP.TXT", dos::kAttrNormal), dos::kOk);
    EXPECT_EQ(dos::Delete("C:\\KEEP.TXT"), dos::kOk);
    EXPECT_EQ(dos::Delete("C:\\KEEP.TXT"), dos::kFileNotFound);
    EXPECT_EQ(dos::Delete("C:\\NO\\KEEP.TXT"), dos::kPathNotFound);
}

struct RunBitCase {
    const char* created;  // created (or renamed to) through DOS
    bool runnable;
};

void PrintTo(const RunBitCase& c, std::ostream* os) {
    *os << c.created;
}

class RunBitTest : public ::testing::TestWithParam<RunBitCase> {};

TEST_P(RunBitTest, ProgramsCopiedThroughDosStayRunnable) {
    testsupport::TempMachine machine;
    machine.setEnv();
    const RunBitCase& c = GetParam();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Create("C:\\COPY.TMP", dos::kAttrNormal, &handle), dos::kOk);
    dos::Close(handle);
    ASSERT_EQ(dos::Rename("C:\\COPY.TMP", c.created), dos::kOk);
    ASSERT_EQ(dos::Create("C:\\DIRECT.TMP", dos::kAttrNormal, &handle), dos::kOk);
    dos::Close(handle);
    std::string direct = std::string("C:\\D") + (c.created + 3);
    ASSERT_EQ(dos::Create(direct.c_str(), dos::kAttrNormal, &handle), dos::kOk);
    dos::Close(handle);
    for (const std::string& name : {std::string(c.created), direct}) {
        struct stat info;
        ASSERT_EQ(::stat(dos::HostPathOf(name).c_str(), &info), 0) << name;
        EXPECT_EQ((info.st_mode & S_IXUSR) != 0, c.runnable) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RunBitTest,
                         ::testing::Values(RunBitCase{"C:\\PAGELOTD.EXE", true},
                                           RunBitCase{"C:\\TOOL.COM", true},
                                           RunBitCase{"C:\\PAGELOTD.EX_", false},
                                           RunBitCase{"C:\\README.TXT", false}));

TEST(Files, DateAndTimeSetBeforeCloseSurviveLaterWrites) {
    testsupport::TempMachine machine;
    machine.setEnv();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Create("C:\\STAMP.TXT", dos::kAttrNormal, &handle), dos::kOk);
    const std::uint16_t date = (14 << 9) | (7 << 5) | 21;    // 21 July 1994
    const std::uint16_t time = (13 << 11) | (45 << 5) | 15;  // 13:45:30
    ASSERT_EQ(dos::SetFileDateTime(handle, date, time), dos::kOk);
    std::uint16_t done = 0;
    ASSERT_EQ(dos::Write(handle, "late", 4, &done), dos::kOk);
    ASSERT_EQ(dos::Close(handle), dos::kOk);
    ASSERT_EQ(dos::Open("C:\\STAMP.TXT", dos::kAccessRead, &handle), dos::kOk);
    std::uint16_t gotDate = 0, gotTime = 0;
    ASSERT_EQ(dos::GetFileDateTime(handle, &gotDate, &gotTime), dos::kOk);
    EXPECT_EQ(gotDate, date);
    EXPECT_EQ(gotTime, time);
    dos::Close(handle);
}

TEST(Files, WriteOfZeroBytesCutsTheFileAtThePosition) {
    testsupport::TempMachine machine;
    dostest::WriteHostFile(machine.path() + "/C/CUT.BIN", "0123456789");
    machine.setEnv();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("C:\\CUT.BIN", dos::kAccessReadWrite, &handle), dos::kOk);
    std::uint32_t position = 0;
    ASSERT_EQ(dos::Seek(handle, 4, dos::kSeekSet, &position), dos::kOk);
    std::uint16_t done = 1;
    ASSERT_EQ(dos::Write(handle, "", 0, &done), dos::kOk);
    EXPECT_EQ(done, 0);
    ASSERT_EQ(dos::Seek(handle, 0, dos::kSeekEnd, &position), dos::kOk);
    EXPECT_EQ(position, 4u);
    ASSERT_EQ(dos::Seek(handle, -2, dos::kSeekCurrent, &position), dos::kOk);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(dos::Commit(handle), dos::kOk);
    dos::Close(handle);
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/C/CUT.BIN"), "0123");
}

// A full disk takes what fits and then nothing, without an error: the caller sees the count.
TEST(Files, AFullDriveTakesWhatFits) {
    testsupport::TempMachine machine;
    machine.addDrive('F', machine.path() + "/F", "free=100");
    machine.setEnv();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Create("F:\\BIG.DAT", dos::kAttrNormal, &handle), dos::kOk);
    const std::string bytes(60, 'x');
    std::uint16_t done = 0;
    ASSERT_EQ(dos::Write(handle, bytes.data(), 60, &done), dos::kOk);
    EXPECT_EQ(done, 60);
    ASSERT_EQ(dos::Write(handle, bytes.data(), 60, &done), dos::kOk);
    EXPECT_EQ(done, 40);
    ASSERT_EQ(dos::Write(handle, bytes.data(), 1, &done), dos::kOk);
    EXPECT_EQ(done, 0);
    // Writing over what is there needs no room.
    std::uint32_t position = 0;
    ASSERT_EQ(dos::Seek(handle, 10, dos::kSeekSet, &position), dos::kOk);
    ASSERT_EQ(dos::Write(handle, "over", 4, &done), dos::kOk);
    EXPECT_EQ(done, 4);
    // Growing the swap file by seeking past the end and writing one byte fails as a whole.
    ASSERT_EQ(dos::Seek(handle, 5000, dos::kSeekSet, &position), dos::kOk);
    ASSERT_EQ(dos::Write(handle, "z", 1, &done), dos::kOk);
    EXPECT_EQ(done, 0);
    dos::Close(handle);
    EXPECT_EQ(std::filesystem::file_size(machine.path() + "/F/BIG.DAT"), 100u);
}

// On the host's own disk a write past the end takes the disk space of the gap, as a DOS file has no
// holes: the file is not left sparse, so that a full disk shows at that write.
TEST(Files, AWritePastTheEndTakesTheSpaceOfTheGap) {
    testsupport::TempMachine machine;
    machine.setEnv();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Create("C:\\GAP.SWP", dos::kAttrNormal, &handle), dos::kOk);
    constexpr std::uint32_t kGap = 4u << 20;
    std::uint32_t position = 0;
    ASSERT_EQ(dos::Seek(handle, kGap, dos::kSeekSet, &position), dos::kOk);
    std::uint16_t done = 0;
    ASSERT_EQ(dos::Write(handle, "z", 1, &done), dos::kOk);
    EXPECT_EQ(done, 1);
    dos::Close(handle);
    struct stat info {};
    ASSERT_EQ(::stat((machine.path() + "/C/GAP.SWP").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, kGap + 1);
    EXPECT_GE(static_cast<std::uint64_t>(info.st_blocks) * 512, kGap);
}

// A RAM disk keeps its files in its host folder like any drive; its commits do not wait for the host's
// disk, and say so by succeeding as any commit does.
TEST(Files, ARamDiskHoldsAndCommitsItsFiles) {
    testsupport::TempMachine machine;
    machine.addDrive('T', machine.path() + "/T");
    machine.addIniLines("drive T", {"ram = yes"});
    machine.setEnv();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Create("T:\\SWAP.TMP", dos::kAttrNormal, &handle), dos::kOk);
    std::uint16_t done = 0;
    ASSERT_EQ(dos::Write(handle, "strip", 5, &done), dos::kOk);
    EXPECT_EQ(done, 5);
    EXPECT_EQ(dos::Commit(handle), dos::kOk);
    dos::Close(handle);
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/T/SWAP.TMP"), "strip");
}

TEST(Files, RenameStaysOnItsDrive) {
    testsupport::TempMachine machine;
    machine.addDrive('D', machine.path() + "/D");
    dostest::WriteHostFile(machine.path() + "/C/A.TXT", "a");
    dostest::WriteHostFile(machine.path() + "/C/B.TXT", "b");
    machine.setEnv();
    EXPECT_EQ(dos::Rename("C:\\A.TXT", "D:\\A.TXT"), dos::kNotSameDevice);
    EXPECT_EQ(dos::Rename("C:\\A.TXT", "C:\\B.TXT"), dos::kAccessDenied);  // the target exists
    EXPECT_EQ(dos::Rename("C:\\NONE.TXT", "C:\\C.TXT"), dos::kFileNotFound);
    EXPECT_EQ(dos::Rename("C:\\a.txt", "C:\\c.txt"), dos::kOk);
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/C/C.TXT"), "a");
}

// Replacing in one step: the file replaced keeps its host name and its permissions; what a delete
// would refuse (a read-only file, a folder, a file that someone has open) is refused and stays whole.
TEST(Files, ReplaceFileRenamesOverTheTargetOrRefusesAndKeepsIt) {
    namespace fs = std::filesystem;
    testsupport::TempMachine machine;
    machine.addDrive('D', machine.path() + "/D");
    const std::string c = machine.path() + "/C/";
    for (const char* name : {"NEW1.TMP", "NEW2.TMP", "NEW3.TMP", "NEW4.TMP"}) {
        dostest::WriteHostFile(c + name, name);
    }
    dostest::WriteHostFile(c + "Invoice April 2024.pgl", "april");
    fs::permissions(c + "Invoice April 2024.pgl", fs::perms::owner_read | fs::perms::owner_write);
    dostest::WriteHostFile(c + "KEPT.TXT", "kept");
    fs::permissions(c + "KEPT.TXT", fs::perms::owner_read);
    dostest::WriteHostFile(c + "BUSY.TXT", "busy");
    fs::create_directories(c + "FOLDER");
    machine.setEnv();

    EXPECT_EQ(dos::ReplaceFile("C:\\NEW1.TMP", "C:\\INVOIC~1.PGL"), dos::kOk);
    EXPECT_EQ(dostest::ReadHostFile(c + "Invoice April 2024.pgl"), "NEW1.TMP");
    EXPECT_EQ(fs::status(c + "Invoice April 2024.pgl").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(fs::exists(c + "NEW1.TMP"));
    EXPECT_EQ(dos::ReplaceFile("C:\\NEW2.TMP", "C:\\FRESH.PGL"), dos::kOk) << "a new name, as a rename";
    EXPECT_EQ(dostest::ReadHostFile(c + "FRESH.PGL"), "NEW2.TMP");

    EXPECT_EQ(dos::ReplaceFile("C:\\NEW3.TMP", "C:\\KEPT.TXT"), dos::kAccessDenied);
    EXPECT_EQ(dos::ReplaceFile("C:\\NEW3.TMP", "C:\\FOLDER"), dos::kAccessDenied);
    EXPECT_EQ(dos::ReplaceFile("C:\\NEW3.TMP", "D:\\KEPT.TXT"), dos::kNotSameDevice);
    EXPECT_EQ(dos::ReplaceFile("C:\\NONE.TMP", "C:\\FRESH.PGL"), dos::kFileNotFound);
    EXPECT_EQ(dos::ReplaceFile("C:\\NEW3.TMP", "C:\\NODIR\\X.TXT"), dos::kPathNotFound);
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("C:\\BUSY.TXT", dos::kAccessRead | dos::kShareDenyNone, &handle), dos::kOk);
    EXPECT_EQ(dos::ReplaceFile("C:\\NEW4.TMP", "C:\\BUSY.TXT"), dos::kAccessDenied);
    EXPECT_EQ(dos::ExtendedError(), dos::kSharingViolation);
    dos::Close(handle);
    EXPECT_EQ(dostest::ReadHostFile(c + "KEPT.TXT"), "kept");
    EXPECT_EQ(dostest::ReadHostFile(c + "BUSY.TXT"), "busy");
    EXPECT_EQ(dostest::ReadHostFile(c + "NEW3.TMP"), "NEW3.TMP") << "the refused copy stays for its owner";
    EXPECT_TRUE(fs::is_directory(c + "FOLDER"));
}

TEST(Files, OpenReportsWhatIsMissing) {
    testsupport::TempMachine machine;
    machine.setEnv();
    dos::Handle handle = 0;
    EXPECT_EQ(dos::Open("C:\\NONE.TXT", dos::kAccessRead, &handle), dos::kFileNotFound);
    EXPECT_EQ(dos::Open("C:\\NODIR\\NONE.TXT", dos::kAccessRead, &handle), dos::kPathNotFound);
    EXPECT_EQ(dos::Open("C:\\TEMP", dos::kAccessRead, &handle), dos::kAccessDenied);
    EXPECT_EQ(dos::Open("C:\\X.TXT", 0x03, &handle), dos::kInvalidAccessCode);
    EXPECT_EQ(dos::CreateNew("C:\\NEW.TXT", dos::kAttrNormal, &handle), dos::kOk);
    dos::Close(handle);
    EXPECT_EQ(dos::CreateNew("C:\\NEW.TXT", dos::kAttrNormal, &handle), dos::kFileExists);
}

// A read that fails part way (here: a page of the process's own memory whose next page is not
// mapped, read through /proc/self/mem) hands over the bytes it got and moves the file position by
// them, as DOS does; the next read reports the fault.
TEST(Files, AReadThatFailsPartWayReportsWhatItRead) {
    const long page = ::sysconf(_SC_PAGESIZE);
    void* const want = reinterpret_cast<void*>(std::uintptr_t{0x30000000});
    void* mapped = ::mmap(want, static_cast<std::size_t>(2 * page), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (mapped != want) {
        GTEST_SKIP() << "no free memory below 4 GB to read through /proc/self/mem";
    }
    std::memset(mapped, 'x', static_cast<std::size_t>(page));
    ASSERT_EQ(::munmap(static_cast<char*>(mapped) + page, static_cast<std::size_t>(page)), 0);

    testsupport::TempMachine machine;
    machine.setEnv();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("H:\\proc\\self\\mem", dos::kAccessRead, &handle), dos::kOk);
    const auto start = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(mapped) + page - 100);
    std::uint32_t position = 0;
    ASSERT_EQ(dos::Seek(handle, start, dos::kSeekSet, &position), dos::kOk);
    char buffer[200] = {};
    std::uint16_t done = 0;
    EXPECT_EQ(dos::Read(handle, buffer, sizeof buffer, &done), dos::kOk);
    EXPECT_EQ(done, 100u);
    EXPECT_EQ(std::string(buffer, 100), std::string(100, 'x'));
    ASSERT_EQ(dos::Seek(handle, 0, dos::kSeekCurrent, &position), dos::kOk);
    EXPECT_EQ(position, static_cast<std::uint32_t>(start) + 100u);
    EXPECT_EQ(dos::Read(handle, buffer, sizeof buffer, &done), dos::kReadFault);
    EXPECT_EQ(done, 0u);
    dos::Close(handle);
    ::munmap(mapped, static_cast<std::size_t>(page));
}

}  // namespace
