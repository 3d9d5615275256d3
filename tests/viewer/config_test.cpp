// The viewer's configuration record "PAGELOTD.CFG": reading it at start-up and writing it back.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "src/viewer/kdxcfg.h"
#include "src/viewer/viewer.h"
#include "tests/support/config_record.h"
#include "tests/support/fake_hscall.h"
#include "tests/support/message_machine.h"

namespace {

using testsupport::HandLaidConfigRecord;

// Fixture that gives the configuration code the global pointers and the disk it works on. Each
// test gets a machine of its own, and the viewer's globals point at buffers held in the fixture,
// so ReadConfigFile and WriteConfigFile run as they do in the viewer and a test looks at the
// results through the same globals.
class ConfigFileTest : public ::testing::Test {
  protected:
    // The temporary directory's buffer is left unset, because a successful ReadConfigFile fills it
    // from the record.
    void SetUp() override {
        std::strcpy(progDir_, "C:\\PL");
        g_lpProgDir = progDir_;
        g_lpTempDir = tempDir_;
        g_lpScratch = scratch_;
        g_lpCfg = &cfg_;
        g_lpPrint = &print_;
        // Writing a file below PL/TEMP and removing it again leaves an empty directory there.
        // ReadConfigFile refuses to go on without that directory, and ConfigRefusedTest relies on
        // its being empty.
        machine_.WriteMessageFile("PL/TEMP/.keep", "");
        std::filesystem::remove(machine_.DriveC() / "PL/TEMP/.keep");
    }
    // The buffers end with the fixture, so the globals are cleared rather than left pointing at
    // freed memory.
    void TearDown() override {
        g_lpProgDir = g_lpTempDir = g_lpScratch = nullptr;
        g_lpCfg = nullptr;
        g_lpPrint = nullptr;
    }
    // Reads the configuration and gives what was printed.
    std::string Read(std::int16_t expected) {
        ::testing::internal::CaptureStdout();
        // A wrong result is noted but does not stop the helper, so the capture is always ended and
        // the printed text can still be compared.
        EXPECT_EQ(ReadConfigFile(), expected);
        std::fflush(stdout);
        return ::testing::internal::GetCapturedStdout();
    }

    MessageMachine machine_;
    char progDir_[kPathBytes];
    char tempDir_[kPathBytes];
    char scratch_[kScratchBytes];
    // Both structures start zeroed, so the values a test finds after a read came from the record.
    PLcfg cfg_{};
    tagPrintSettings print_{};
};

const char kNoConfig[] = "\nCan't retrieve CONFIG file - please RE-INSTALL!";

// The test never creates C:\PL\WORK, so a read succeeds without the record's own directory being
// there.
TEST_F(ConfigFileTest, RecordFillsThePrintSettingsAndTheTemporaryDirectory) {
    machine_.WriteMessageFile("PL/PAGELOTD.CFG", HandLaidConfigRecord("1.0a", 3, 2, "C:\\PL\\WORK"));
    EXPECT_EQ(Read(1), "");
    EXPECT_STREQ(g_lpPrint->lpPrinterName, "HPLaser III");
    // The index is kept as the record has it: 3 * 256 is 768, which is 300h.
    EXPECT_EQ(g_lpPrint->wPrinter * 256, 0x300);
    EXPECT_STREQ(g_lpPrint->lpPortName, "LPT2");
    EXPECT_STREQ(g_lpTempDir, "C:\\PL\\WORK");
}

// The record is 293 bytes long and what follows it is ignored. The case with 292 bytes in
// ConfigRefusedTest is the other side of this limit.
TEST_F(ConfigFileTest, LongerFileIsAcceptedOnItsFirst293Bytes) {
    machine_.WriteMessageFile("PL/PAGELOTD.CFG", HandLaidConfigRecord() + "more bytes after the record");
    EXPECT_EQ(Read(1), "");
    EXPECT_STREQ(g_lpPrint->lpPrinterName, "HPLaser III");
}

struct RefusedCase {
    const char* name;
    std::string file;  // "" = no file
    bool readOnly;
    std::string printed;
};

// GoogleTest finds this function by the type of its argument. Without it, a failure would show the
// case as raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

// WithParamInterface adds only GetParam. TestWithParam would bring in a second ::testing::Test
// base beside the fixture's.
class ConfigRefusedTest : public ConfigFileTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(ConfigRefusedTest, IsRefusedWithItsMessageAndNothingIsWritten) {
    const RefusedCase& c = GetParam();
    if (!c.file.empty()) {
        machine_.WriteMessageFile("PL/PAGELOTD.CFG", c.file);
        if (c.readOnly) {
            // The attribute is set last, since it needs the file to be there. The record itself is
            // valid in this case, so the attribute alone causes the refusal.
            ASSERT_EQ(dos::SetAttributes("C:\\PL\\PAGELOTD.CFG", dos::kAttrReadOnly), dos::kOk);
        }
    }
    EXPECT_EQ(Read(0), c.printed);
    if (!c.file.empty()) {
        EXPECT_EQ(machine_.ReadFile("PL/PAGELOTD.CFG"), c.file);
    }
    // A refused read must leave no work file in the temporary directory either.
    EXPECT_TRUE(std::filesystem::is_empty(machine_.DriveC() / "PL/TEMP"));
}

// Only a wrong version has a message of its own; a short record, an index out of range or a
// directory that is too long is reported like a missing file. The version must match as a whole,
// so "1.0a" with a blank after it is refused. The long directory has 3 + 130 = 133 characters. The
// names become part of the test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Refused, ConfigRefusedTest,
    ::testing::Values(
        RefusedCase{"Missing", "", false, kNoConfig},
        RefusedCase{"Short292Bytes", HandLaidConfigRecord().substr(0, 292), false, kNoConfig},
        RefusedCase{"Empty", std::string(), false, kNoConfig},
        RefusedCase{"ReadOnly", HandLaidConfigRecord(), true, kNoConfig},
        RefusedCase{"OtherVersion", HandLaidConfigRecord("1.0b"), false,
                    "\nCONFIG FILE does not have the correct version number - please RE-INSTALL"},
        RefusedCase{"VersionWithMore", HandLaidConfigRecord("1.0a "), false,
                    "\nCONFIG FILE does not have the correct version number - please RE-INSTALL"},
        RefusedCase{"PrinterIndexPastTheList", HandLaidConfigRecord("1.0a", 11, 1), false, kNoConfig},
        RefusedCase{"NegativePortIndex", HandLaidConfigRecord("1.0a", 1, -1), false, kNoConfig},
        RefusedCase{"DirectoryTooLongForTheViewer", HandLaidConfigRecord("1.0a", 1, 1, "C:\\" + std::string(130, 'D')),
                    false, kNoConfig}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

// The record is valid, so the missing directory alone decides the result and the message.
TEST_F(ConfigFileTest, MissingTemporaryDirectoryIsRefusedFirst) {
    std::filesystem::remove(machine_.DriveC() / "PL/TEMP");
    machine_.WriteMessageFile("PL/PAGELOTD.CFG", HandLaidConfigRecord());
    EXPECT_EQ(Read(0), "\nPagelot TEMPORARY directory not found - please re-install");
}

TEST_F(ConfigFileTest, ReadOnlyTemporaryDirectoryCountsAsMissing) {
    machine_.WriteMessageFile("PL/PAGELOTD.CFG", HandLaidConfigRecord());
    // A directory without write permission is a read-only directory to DOS (attributes 11h).
    std::filesystem::permissions(machine_.DriveC() / "PL/TEMP",
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
    dos::FindData found;
    // These two checks make sure that the changed host permission reaches DOS as 10h + 01h = 11h.
    // Otherwise the refusal below would prove nothing about the attribute.
    ASSERT_EQ(dos::FindFirst("C:\\PL\\TEMP", dos::kAttrDirectory, &found), dos::kOk);
    ASSERT_EQ(found.attribute, dos::kAttrDirectory | dos::kAttrReadOnly);
    EXPECT_EQ(Read(0), "\nPagelot TEMPORARY directory not found - please re-install");
}

// The name is found, but it lacks the directory attribute, so finding an entry called TEMP is not
// enough.
TEST_F(ConfigFileTest, TemporaryDirectoryThatIsAFileCountsAsMissing) {
    std::filesystem::remove(machine_.DriveC() / "PL/TEMP");
    machine_.WriteMessageFile("PL/TEMP", "a file");
    machine_.WriteMessageFile("PL/PAGELOTD.CFG", HandLaidConfigRecord());
    EXPECT_EQ(Read(0), "\nPagelot TEMPORARY directory not found - please re-install");
}

// The target follows g_lpTempDir and not g_lpProgDir: C:\WORK\TEMP gives C:\WORK\PAGELOTD.CFG.
TEST_F(ConfigFileTest, WrittenBackIntoTheParentOfTheTemporaryDirectory) {
    // The temporary directory of the record is elsewhere: the file goes beside it.
    machine_.WriteMessageFile("PL/PAGELOTD.CFG", HandLaidConfigRecord("1.0a", 3, 1, "C:\\WORK\\TEMP"));
    machine_.WriteMessageFile("WORK/TEMP/.keep", "");
    ASSERT_EQ(Read(1), "");
    g_lpPrint->wPrinter = 7;
    g_lpPrint->wPort = 5;
    EXPECT_EQ(WriteConfigFile(), 1);

    // Only the two indexes may differ from the record that was read, printer 3 to 7 and port 1 to
    // 5. The comparison covers the whole file, so each other byte must come through unchanged.
    std::string expected = HandLaidConfigRecord("1.0a", 7, 5, "C:\\WORK\\TEMP");
    EXPECT_EQ(machine_.ReadFile("WORK/PAGELOTD.CFG"), expected);
    EXPECT_FALSE(std::filesystem::exists(machine_.DriveC() / "WORK/PAGELOTD.$$$"));
    EXPECT_EQ(machine_.ReadFile("PL/PAGELOTD.CFG"), HandLaidConfigRecord("1.0a", 3, 1, "C:\\WORK\\TEMP"));
}

// The file is made read-only after the read, because ReadConfigFile refuses a read-only record.
// The changed printer index would show in the file if it were replaced after all.
TEST_F(ConfigFileTest, ReadOnlyFileIsNotReplacedAndNothingIsLeftBehind) {
    machine_.WriteMessageFile("PL/PAGELOTD.CFG", HandLaidConfigRecord());
    ASSERT_EQ(Read(1), "");
    ASSERT_EQ(dos::SetAttributes("C:\\PL\\PAGELOTD.CFG", dos::kAttrReadOnly), dos::kOk);
    g_lpPrint->wPrinter = 1;
    EXPECT_EQ(WriteConfigFile(), 0);
    EXPECT_EQ(machine_.ReadFile("PL/PAGELOTD.CFG"), HandLaidConfigRecord());
    EXPECT_FALSE(std::filesystem::exists(machine_.DriveC() / "PL/PAGELOTD.$$$"));
}

TEST_F(ConfigFileTest, ParentThatDoesNotExistFails) {
    machine_.WriteMessageFile("PL/PAGELOTD.CFG", HandLaidConfigRecord());
    ASSERT_EQ(Read(1), "");
    // The directory is changed after the read, so only the write meets the missing parent
    // C:\NOWHERE.
    std::strcpy(g_lpTempDir, "C:\\NOWHERE\\TEMP");
    EXPECT_EQ(WriteConfigFile(), 0);
}

TEST(FileHelpers, FileAndDirectoryTests) {
    MessageMachine machine;
    machine.WriteMessageFile("D/FILE.TXT", "x");
    EXPECT_EQ(FileExists("C:\\D\\FILE.TXT"), 1);
    EXPECT_EQ(FileExists("C:\\D\\NONE.TXT"), 0);
    EXPECT_EQ(FileExists("C:\\D"), 0);
    EXPECT_EQ(DirectoryExists("C:\\D"), 1);
    EXPECT_EQ(DirectoryExists("C:\\D\\FILE.TXT"), 0);
    EXPECT_EQ(DeleteTempFile("C:\\D", "FILE.TXT"), 1);
    EXPECT_EQ(DeleteTempFile("C:\\D", "FILE.TXT"), 0);
    // A path longer than the helper's 130 bytes is not cut short and deleted under the shorter name.
    const std::string dir = "C:\\" + std::string(120, 'D');
    // The full path has 3 + 120 + 1 + 12 = 136 characters. Cut to the 129 that fit in 130 bytes
    // with the closing zero, it would end in "LONGN", so a file of that name is laid out to show
    // whether the wrong one gets deleted.
    machine.WriteMessageFile(std::string(120, 'D') + "/LONGNAME.TMP", "x");
    machine.WriteMessageFile(std::string(120, 'D') + "/LONGN", "x");
    EXPECT_EQ(DeleteTempFile(dir.c_str(), "LONGNAME.TMP"), 0);
    EXPECT_TRUE(std::filesystem::exists(machine.DriveC() / (std::string(120, 'D') + "/LONGN")));

    fake_hs::Reset();
    Beep();
    EXPECT_EQ(fake_hs::commands, std::vector<std::string>{"BEEP"});
}

// The wait counts seconds of the machine's clock (here running 50 times as fast as the host's).
TEST(FileHelpers, WaitSecondsWaitsUntilTheClockHasMovedOn) {
    testsupport::TempMachine machine;
    // The clock setting is written before the first DOS call, so the machine starts with it. At
    // this rate a wait of two seconds takes about 40 ms of host time.
    machine.addIniLines("machine", {"clock = 50"});
    machine.setEnv();
    const auto secondOfDay = [] {
        std::uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
        dos::GetTime(&hour, &minute, &second, &hundredths);
        return (hour * 60 + minute) * 60 + second;
    };
    for (int n : {1, 2}) {
        const int start = secondOfDay();
        WaitSeconds(n);
        // Adding a day before taking the remainder keeps the difference right across midnight:
        // from 86399 to 0 gives (0 - 86399 + 86400) % 86400 = 1.
        EXPECT_EQ((secondOfDay() - start + 86400) % 86400, n);
    }
}


// Printer Setup's write of the record meets a drive that stops answering after 0, 1, 2, ...
// accesses: the next start (the drive answering again) finds the old record or the new one, never
// none; and it clears the scratch file that the stopped drive kept.
TEST_F(ConfigFileTest, APrinterSetupCutShortByTheDriveLeavesTheOldRecordOrTheNew) {
    const std::string ini = (machine_.DriveC().parent_path() / "machine.ini").string();
    const std::string plain = testsupport::Slurp(ini);
    bool sawNew = false;
    // Each round allows one more access and the loop ends once the new record is read back. The
    // limit of 12 turns a write that never completes into a failure instead of an endless loop.
    for (int accesses = 0; accesses < 12 && !sawNew; ++accesses) {
        SCOPED_TRACE("the drive stops after " + std::to_string(accesses) + " accesses");
        // The machine is shut down so that the next DOS call starts it again with the changed
        // settings. The host files are then put back to the old record with no scratch file, so no
        // round depends on the one before.
        dos::ShutdownMachine();
        std::filesystem::remove(machine_.DriveC() / "PL/PAGELOTD.$$$");
        machine_.WriteMessageFile("PL/PAGELOTD.CFG", HandLaidConfigRecord("1.0a", 3, 1));
        testsupport::Write(ini, plain + "[drive C]\nstop after = " + std::to_string(accesses) + "\n");
        std::uint8_t attributes = 0;
        dos::GetAttributes("C:\\", &attributes);  // boots the machine with the fault
        std::strcpy(g_lpTempDir, "C:\\PL\\TEMP");
        // The record is decoded from memory, because reading it from the file would use up some of
        // the accesses counted for this round.
        DecodeConfigRecord(reinterpret_cast<const std::uint8_t*>(HandLaidConfigRecord("1.0a", 3, 1).data()), g_lpCfg);
        g_lpPrint->wPrinter = 7;
        g_lpPrint->wPort = 2;
        const bool written = WriteConfigFile() == 1;

        // The fault is taken out before the read, which stands for the next start with a working
        // drive.
        dos::ShutdownMachine();
        testsupport::Write(ini, plain);
        ASSERT_EQ(Read(1), "");
        // A write reported as failed must read back as the old record, printer 3, and one reported
        // as done as the new, printer 7.
        EXPECT_EQ(g_lpPrint->wPrinter, written ? 7 : 3) << "a record reported written is the new one";
        sawNew = g_lpPrint->wPrinter == 7;
        EXPECT_FALSE(std::filesystem::exists(machine_.DriveC() / "PL/PAGELOTD.$$$"));
    }
    // Without this check the test would pass even if each round had found the old record.
    EXPECT_TRUE(sawNew);
}

// A start that finds no PAGELOTD.CFG but a whole PAGELOTD.$$$ (the new record, written in full,
// whose rename did not happen) takes the scratch file as the configuration; one that is cut short
// is no configuration.
TEST_F(ConfigFileTest, AWholeScratchRecordStandsInForAMissingConfiguration) {
    // The index 4 marks this record, so the value read can only have come from the scratch file.
    // The read also gives the file its proper name, leaving no scratch file behind.
    machine_.WriteMessageFile("PL/PAGELOTD.$$$", HandLaidConfigRecord("1.0a", 4, 2));
    EXPECT_EQ(Read(1), "");
    EXPECT_EQ(g_lpPrint->wPrinter, 4);
    EXPECT_EQ(machine_.ReadFile("PL/PAGELOTD.CFG"), HandLaidConfigRecord("1.0a", 4, 2));
    EXPECT_FALSE(std::filesystem::exists(machine_.DriveC() / "PL/PAGELOTD.$$$"));

    // The configuration made by the first half must go, or the read would succeed with it. The
    // scratch file now has 200 of the 293 bytes, so it is refused and must not be renamed.
    std::filesystem::remove(machine_.DriveC() / "PL/PAGELOTD.CFG");
    machine_.WriteMessageFile("PL/PAGELOTD.$$$", HandLaidConfigRecord().substr(0, 200));
    EXPECT_EQ(Read(0), kNoConfig);
    EXPECT_FALSE(std::filesystem::exists(machine_.DriveC() / "PL/PAGELOTD.CFG"));
}

}  // namespace
