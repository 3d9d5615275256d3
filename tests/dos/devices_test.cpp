// Devices and the critical-error interrupt: LPT ports writing to a host file and to a host command,
// the printer status, device information, remote drives, and a drive that is not ready reaching the
// program's critical-error handler.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <ostream>

#include <filesystem>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "tests/dos/dos_test_util.h"

namespace {

// What the installed handler saw, and what it answers.
struct HandlerScript {
    // Copies taken at the time of each call, in call order, so a test can check them after the
    // service has returned.
    std::vector<dos::CriticalError> calls;
    // The device name of each call as a string of its own, at the same index as its entry in
    // calls.
    std::vector<std::string> devices;
    std::vector<dos::CriticalAnswer> answers;  // one a call; the last repeats
    char readyAfterFirstCall = 0;              // a drive that becomes ready after the first call
};
// Shared by the whole file because the installed handler is a plain function with no argument for
// state. HandlerGuard resets it.
HandlerScript s_script;

// Records the error first and picks the answer second, since the answer depends on the number of
// calls including this one.
dos::CriticalAnswer ScriptedHandler(const dos::CriticalError& error) {
    s_script.calls.push_back(error);
    s_script.devices.emplace_back(error.deviceName);
    // The drive is made ready before the answer goes back, so a retry answered here already finds
    // it working.
    if (s_script.readyAfterFirstCall != 0) {
        dos::SetDriveReady(s_script.readyAfterFirstCall, true);
    }
    // With three answers, call 1 gives index 0, call 3 gives index 2 and call 5 still gives index
    // 2. The list must hold at least one answer, because an empty one would wrap the index below
    // zero.
    const std::size_t index = std::min(s_script.calls.size(), s_script.answers.size()) - 1;
    return s_script.answers[index];
}

// Installs ScriptedHandler for one scope and puts the former handler back at its end. The tests
// declare it after the machine, so it is destroyed first.
class HandlerGuard {
  public:
    explicit HandlerGuard(std::vector<dos::CriticalAnswer> answers) {
        // Clears what an earlier test recorded. It also clears readyAfterFirstCall, so a test sets
        // that field only after building the guard.
        s_script = HandlerScript{};
        s_script.answers = std::move(answers);
        old_ = dos::SetCriticalErrorHandler(ScriptedHandler);
    }
    ~HandlerGuard() { dos::SetCriticalErrorHandler(old_); }

  private:
    dos::CriticalErrorHandler old_;
};

// Builds 261 bytes: every byte value once, then ESC, E, CR, LF and a form feed. The zero byte,
// Ctrl-Z and bare line feeds among them would show up a text conversion or an early end.
std::string Bytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    // The literal is split after the escape because E is a hex digit: written in one piece, it
    // would be read as part of the escape.
    return bytes +
           "\x1B"
           "E\r\n\x0C";
}

struct DeviceCase {
    const char* device;   // the name the program opens
    // May hold $M, which the test replaces with the machine's folder, as that path is known only
    // at run time.
    const char* mapping;  // the [devices] line ("" = the default)
    const char* output;   // host file below the machine that receives the bytes
};

void PrintTo(const DeviceCase& c, std::ostream* os) {
    *os << c.device;
}

class DeviceTest : public ::testing::TestWithParam<DeviceCase> {};

// Opens the device, switches it to raw mode, writes the same block twice and compares the host
// file byte for byte.
TEST_P(DeviceTest, BytesReachTheHostUnchanged) {
    const DeviceCase& c = GetParam();
    testsupport::TempMachine machine;
    // An empty mapping adds no line at all, so the case runs on the default output file.
    if (*c.mapping != '\0') {
        std::string line = c.mapping;
        const auto at = line.find("$M");
        if (at != std::string::npos) {
            line.replace(at, 2, machine.path());
        }
        machine.addIniLines("devices", {line});
    }
    machine.setEnv();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open(c.device, dos::kAccessWrite, &handle), dos::kOk) << c.device;
    std::uint16_t info = 0;
    ASSERT_EQ(dos::GetDeviceInfo(handle, &info), dos::kOk);
    EXPECT_NE(info & 0x80, 0) << "a character device";
    EXPECT_EQ(info & 0x20, 0) << "cooked until told otherwise";
    // 0xE0 keeps the device bit 0x80 and sets the raw bit 0x20. Raw mode has to come before the
    // writes, since DOS gives characters such as Ctrl-Z a meaning in cooked mode.
    ASSERT_EQ(dos::SetDeviceInfo(handle, 0xE0), dos::kOk);
    ASSERT_EQ(dos::GetDeviceInfo(handle, &info), dos::kOk);
    EXPECT_NE(info & 0x20, 0) << "raw mode";
    const std::string bytes = Bytes();
    // The second round shows that a later write on the same handle continues the output instead of
    // replacing it: 522 bytes in the end.
    for (int round = 0; round < 2; ++round) {
        std::uint16_t done = 0;
        ASSERT_EQ(dos::Write(handle, bytes.data(), static_cast<std::uint16_t>(bytes.size()), &done),
                  dos::kOk);
        EXPECT_EQ(done, bytes.size());
    }
    ASSERT_EQ(dos::Close(handle), dos::kOk);  // waits for a command to finish
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/" + c.output), bytes + bytes) << c.device;
}

// The names cover lower case, a trailing colon, and a directory and extension around a device
// name, which still reach the device. PRN and LPT1 share one default file.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceTest,
    ::testing::Values(DeviceCase{"LPT1", "", "LPT1.OUT"}, DeviceCase{"prn", "", "LPT1.OUT"},
                      DeviceCase{"C:\\ANY\\LPT2.TXT", "", "LPT2.OUT"}, DeviceCase{"COM2", "", "COM2.OUT"},
                      DeviceCase{"lpt1:", "", "LPT1.OUT"},
                      DeviceCase{"LPT3", "LPT3 = file $M/printer.bin", "printer.bin"},
                      DeviceCase{"LPT2", "LPT2 = command /usr/bin/dd of=$M/piped.bin status=none",
                                 "piped.bin"},
                      DeviceCase{"PRN", "PRN = command /usr/bin/dd of=$M/prn.bin status=none", "prn.bin"}));

// Handles 0 to 4 are open when a program starts: CON for input, output and errors, AUX and PRN.
TEST(Devices, StandardHandles) {
    testsupport::TempMachine machine;
    machine.setEnv();
    // Bits that must be set; others may be set too. 0x80 marks a character device, 0x01 standard
    // input and 0x02 standard output, so handle 0 needs 0x81 and handle 1 needs 0x82.
    struct Expected {
        dos::Handle handle;
        std::uint16_t bits;
    };
    for (const Expected& e :
         {Expected{0, 0x81}, Expected{1, 0x82}, Expected{2, 0x82}, Expected{3, 0x80}, Expected{4, 0x80}}) {
        std::uint16_t info = 0;
        ASSERT_EQ(dos::GetDeviceInfo(e.handle, &info), dos::kOk) << e.handle;
        EXPECT_EQ(info & e.bits, e.bits) << e.handle;
    }
    // Handle 4 is used without an Open, which is how a program prints through the handle it was
    // started with.
    std::uint16_t done = 0;
    ASSERT_EQ(dos::Write(4, "to the printer", 14, &done), dos::kOk);
    EXPECT_EQ(done, 14);
    dos::Handle nul = 0;
    ASSERT_EQ(dos::Open("NUL", dos::kAccessReadWrite, &nul), dos::kOk);
    std::uint16_t info = 0;
    ASSERT_EQ(dos::GetDeviceInfo(nul, &info), dos::kOk);
    // 0x84 is the device bit 0x80 with the null device bit 0x04.
    EXPECT_EQ(info & 0x84, 0x84) << "the null device";
    ASSERT_EQ(dos::Write(nul, "gone", 4, &done), dos::kOk);
    EXPECT_EQ(done, 4);
    char byte = 0;
    // A read from NUL succeeds with no bytes, which is end of file, while the write above reports
    // all its bytes as taken.
    ASSERT_EQ(dos::Read(nul, &byte, 1, &done), dos::kOk);
    EXPECT_EQ(done, 0);
    dos::Close(nul);
    // The test never closes handle 4 itself, so the file is read only after the shutdown.
    dos::ShutdownMachine();  // closes PRN
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/LPT1.OUT"), "to the printer");
}

TEST(Devices, FileInformationAndRemoteDrives) {
    testsupport::TempMachine machine;
    machine.addDrive('N', machine.path() + "/N", "remote");
    machine.setEnv();
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Create("N:\\FILE.TXT", dos::kAttrNormal, &handle), dos::kOk);
    std::uint16_t info = 0;
    ASSERT_EQ(dos::GetDeviceInfo(handle, &info), dos::kOk);
    // For a file the low six bits hold the drive, counted from 0 for A, so N is 13.
    EXPECT_EQ(info & 0x3F, 13) << "drive N";
    EXPECT_NE(info & 0x40, 0) << "not written yet";
    EXPECT_NE(info & 0x8000, 0) << "remote file";
    EXPECT_EQ(info & 0x80, 0) << "not a device";
    std::uint16_t done = 0;
    dos::Write(handle, "x", 1, &done);
    ASSERT_EQ(dos::GetDeviceInfo(handle, &info), dos::kOk);
    EXPECT_EQ(info & 0x40, 0) << "written";
    // Raw mode belongs to character devices, so setting it on a file handle is refused.
    EXPECT_EQ(dos::SetDeviceInfo(handle, 0xE0), dos::kInvalidFunction);
    dos::Close(handle);
    // Drives count from 1 here: 14 is N, 3 is C and 4 is D, which this machine does not have. Bit
    // 0x1000 marks the remote drive.
    ASSERT_EQ(dos::DriveDeviceInfo(14, &info), dos::kOk);
    EXPECT_EQ(info, 0x1000);
    ASSERT_EQ(dos::DriveDeviceInfo(3, &info), dos::kOk);
    EXPECT_EQ(info, 0x0000);
    EXPECT_EQ(dos::DriveDeviceInfo(4, &info), dos::kInvalidDrive);
}

TEST(Devices, PrinterStatusFollowsItsScript) {
    testsupport::TempMachine machine;
    // The star repeats a status, so this script holds four readings: 0x20, 0x20, 0x08 and 0x90.
    machine.addIniLines("printer", {"LPT2 = 0x20*2, 0x08, 0x90"});
    machine.setEnv();
    // Printers count from 0, so this is LPT1, which has no script and reports 0x90.
    EXPECT_EQ(dos::PrinterStatus(0), 0x90);
    // Each query uses up one reading. The fifth goes past the end of the script and still gives
    // 0x90.
    const std::uint8_t expected[] = {0x20, 0x20, 0x08, 0x90, 0x90};
    for (std::uint8_t status : expected) {
        EXPECT_EQ(dos::PrinterStatus(1), status);
    }
    // A script can also be set while the machine runs; text that is not a status list returns
    // false.
    ASSERT_TRUE(dos::ScriptPrinterStatus(0, "0x01, 0x90"));
    EXPECT_EQ(dos::PrinterStatus(0), 0x01);
    EXPECT_EQ(dos::PrinterStatus(0), 0x90);
    EXPECT_FALSE(dos::ScriptPrinterStatus(0, "paper"));
}

struct NotReadyCase {
    const char* what;
    std::vector<dos::CriticalAnswer> answers;
    bool installHandler;
    bool readyAfterFirstCall;
    std::uint16_t result;  // what Open returns
    // How often the handler is asked. A retry that fails asks again, so two retries and a fail
    // make 3.
    std::size_t calls;
};

void PrintTo(const NotReadyCase& c, std::ostream* os) {
    *os << c.what;
}

class NotReadyTest : public ::testing::TestWithParam<NotReadyCase> {};

// Opens a file that does exist on the host, so a failure can come only from the drive not being
// ready.
TEST_P(NotReadyTest, ReachesTheInstalledHandler) {
    const NotReadyCase& c = GetParam();
    testsupport::TempMachine machine;
    machine.addDrive('A', machine.path() + "/A", "notready");
    dostest::WriteHostFile(machine.path() + "/A/DISK.TXT", "floppy");
    machine.setEnv();
    HandlerGuard guard(c.answers);
    if (!c.installHandler) {
        // The guard is still built for this case: it empties the record, so zero calls can be
        // checked, and restores the old handler afterwards.
        dos::SetCriticalErrorHandler(nullptr);
    }
    // Has to follow the guard, whose constructor resets this field.
    s_script.readyAfterFirstCall = c.readyAfterFirstCall ? 'A' : 0;
    dos::Handle handle = 0;
    EXPECT_EQ(dos::Open("A:\\DISK.TXT", dos::kAccessRead, &handle), c.result) << c.what;
    ASSERT_EQ(s_script.calls.size(), c.calls) << c.what;
    for (const dos::CriticalError& error : s_script.calls) {
        // In the device word 0x8000 is clear for a disk and the low byte is the drive, 0 for A. In
        // the high byte 0x0800 means fail is allowed and 0x1000 that retry is.
        EXPECT_EQ(error.deviceWord & 0x8000, 0) << "a disk error";
        EXPECT_EQ(error.deviceWord & 0xFF, 0) << "drive A";
        EXPECT_NE(error.deviceWord & 0x1800, 0) << "retry and fail allowed";
        EXPECT_EQ(error.errorCode, 2) << "drive not ready";
    }
    // Only a successful Open leaves a handle to close.
    if (c.result == dos::kOk) {
        dos::Close(handle);
    }
}

// The code given with a fail answer becomes the result of Open, 2 or 0xFFFF here. Ignore ends in
// kFailOnInt24 after one call, and without a handler the result is kDriveNotReady.
INSTANTIATE_TEST_SUITE_P(
    Devices, NotReadyTest,
    ::testing::Values(
        NotReadyCase{"fail with 2", {{dos::CriticalAction::kFail, 2}}, true, false, 2, 1},
        NotReadyCase{"fail with -1", {{dos::CriticalAction::kFail, 0xFFFF}}, true, false, 0xFFFF, 1},
        NotReadyCase{"retry twice, then fail",
                     {{dos::CriticalAction::kRetry, 0},
                      {dos::CriticalAction::kRetry, 0},
                      {dos::CriticalAction::kFail, 2}},
                     true,
                     false,
                     2,
                     3},
        NotReadyCase{
            "retry after the disk went in", {{dos::CriticalAction::kRetry, 0}}, true, true, dos::kOk, 1},
        NotReadyCase{"ignore is not allowed for a disk: fail",
                     {{dos::CriticalAction::kIgnore, 0}},
                     true,
                     false,
                     dos::kFailOnInt24,
                     1},
        NotReadyCase{"no handler", {{dos::CriticalAction::kFail, 2}}, false, false, dos::kDriveNotReady, 0}));

// The single fail answer repeats, so each of the five services asks once and returns its code, 2.
TEST(Devices, EveryServiceOnANotReadyDriveAsksTheHandler) {
    testsupport::TempMachine machine;
    machine.addDrive('B', machine.path() + "/B", "notready");
    machine.setEnv();
    HandlerGuard guard({{dos::CriticalAction::kFail, 2}});
    dos::FindData found;
    dos::Handle handle = 0;
    std::uint8_t attributes = 0;
    EXPECT_EQ(dos::FindFirst("B:\\*.*", 0, &found), 2);
    EXPECT_EQ(dos::ChangeDirectory("B:\\"), 2);
    EXPECT_EQ(dos::Create("B:\\NEW.TXT", 0, &handle), 2);
    EXPECT_EQ(dos::GetAttributes("B:\\X", &attributes), 2);
    EXPECT_EQ(dos::MakeDirectory("B:\\D"), 2);
    ASSERT_EQ(s_script.calls.size(), 5u);
    // Index 2 is the Create, the third service called. Bit 0x0100 tells the handler that the
    // access was a write.
    EXPECT_NE(s_script.calls[2].deviceWord & 0x0100, 0) << "create is a write";
    EXPECT_FALSE(std::filesystem::exists(machine.path() + "/B/NEW.TXT"));
}

struct DeviceErrorCase {
    const char* what;
    const char* mapping;
    const char* status;  // LPT1's printer status script
    dos::CriticalAnswer answer;
    std::uint16_t result;
    // True for an ignored error: the write then reports all 4 bytes as done, as if the printer had
    // taken them.
    bool allWritten;
    std::uint16_t errorCode;
};

void PrintTo(const DeviceErrorCase& c, std::ostream* os) {
    *os << c.what;
}

class DeviceErrorTest : public ::testing::TestWithParam<DeviceErrorCase> {};

// Open succeeds even when the printer cannot work; the error appears at the first write, where the
// handler is asked exactly once.
TEST_P(DeviceErrorTest, AFailingPrinterReachesTheHandler) {
    const DeviceErrorCase& c = GetParam();
    testsupport::TempMachine machine;
    machine.addIniLines("devices", {c.mapping});
    machine.addIniLines("printer", {std::string("LPT1 = ") + c.status});
    machine.setEnv();
    HandlerGuard guard({c.answer});
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("LPT1", dos::kAccessWrite, &handle), dos::kOk);
    std::uint16_t done = 0;
    EXPECT_EQ(dos::Write(handle, "page", 4, &done), c.result) << c.what;
    EXPECT_EQ(done, c.allWritten ? 4 : 0) << c.what;
    ASSERT_EQ(s_script.calls.size(), 1u) << c.what;
    // Unlike a disk error, 0x8000 is set, so the handler goes by the device name and not by a
    // drive number.
    EXPECT_NE(s_script.calls[0].deviceWord & 0x8000, 0) << "a character device";
    EXPECT_NE(s_script.calls[0].deviceWord & 0x0100, 0) << "while writing";
    EXPECT_EQ(s_script.calls[0].errorCode, c.errorCode) << c.what;
    EXPECT_EQ(s_script.devices[0], "LPT1");
    dos::Close(handle);
}

// Code 0x09 is out of paper and 0x0A a write fault. A command that cannot start counts as a write
// fault even though the status script says 0x90, ready.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceErrorTest,
    ::testing::Values(
        DeviceErrorCase{"command that cannot start, fail",
                        "LPT1 = command /nonexistent/printer",
                        "0x90",
                        {dos::CriticalAction::kFail, 0xFFFF},
                        0xFFFF,
                        false,
                        0x0A},
        DeviceErrorCase{"command that cannot start, ignore",
                        "LPT1 = command /nonexistent/printer",
                        "0x90",
                        {dos::CriticalAction::kIgnore, 0},
                        dos::kOk,
                        true,
                        0x0A},
        DeviceErrorCase{"out of paper, fail",
                        "LPT1 = none",
                        "0x30",
                        {dos::CriticalAction::kFail, 0xFFFF},
                        0xFFFF,
                        false,
                        0x09},
        DeviceErrorCase{
            "I/O error, fail", "LPT1 = none", "0x08", {dos::CriticalAction::kFail, 5}, 5, false, 0x0A}));

}  // namespace

namespace {

// Writes `total` bytes in writes of 60000 until one fails; what was written.
std::size_t WriteUntilRefused(dos::Handle handle, std::size_t total) {
    // A DOS write takes a 16-bit count, at most 65535 bytes, so a large job has to go out in
    // pieces.
    const std::string chunk(60000, 'x');
    std::size_t written = 0;
    while (written < total) {
        std::uint16_t done = 0;
        const std::uint16_t result = dos::Write(handle, chunk.data(), 60000, &done);
        // Added before the result is looked at, so the bytes a refused write did deliver are
        // counted as well.
        written += done;
        if (result != dos::kOk) {
            break;
        }
    }
    return written;
}

// The first failing write ends the loop. Had none failed, the loop would have returned 4200000,
// the first multiple of 60000 past 4194304, and the comparison would fail.
TEST(Devices, ACommandThatStopsReadingTimesOutAndIsStoppedAtTheClose) {
    testsupport::TempMachine machine;
    // The command sleeps far longer than the timeout, so it neither reads its input nor ends by
    // itself during the test.
    machine.addIniLines("devices", {"LPT1 = command /bin/sleep 60", "timeout = 0.2"});
    machine.setEnv();
    HandlerGuard guard({{dos::CriticalAction::kFail, 0xFFFF}});
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("LPT1", dos::kAccessWrite, &handle), dos::kOk);
    // More than a pipe holds: the command takes nothing, so a write times out as a printer would.
    EXPECT_LT(WriteUntilRefused(handle, 4 << 20), std::size_t{4 << 20});
    ASSERT_FALSE(s_script.calls.empty());
    EXPECT_EQ(s_script.calls.back().errorCode, 0x02) << "not ready";
    dos::Close(handle);
    // 128 plus the signal number is the shell's way to report a process ended by a signal. The
    // status is asked for after Close, which is what stops the command.
    EXPECT_EQ(dos::LastCommandStatus("LPT1"), 128 + SIGTERM) << "the command is stopped, not waited for";
}

TEST(Devices, AWriteAfterAFailedOneTriesTheDeviceAfresh) {
    testsupport::TempMachine machine;
    // Left uncreated at first, so the file behind LPT1 cannot be opened.
    const std::filesystem::path folder = std::filesystem::path(machine.path()) / "later";
    machine.addIniLines("devices", {"LPT1 = file " + (folder / "lpt1.prn").string(),
                                    "LPT2 = command /nonexistent/printer"});
    machine.setEnv();
    HandlerGuard guard({{dos::CriticalAction::kFail, 0xFFFF}});
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("LPT1", dos::kAccessWrite, &handle), dos::kOk);
    std::uint16_t done = 0;
    EXPECT_NE(dos::Write(handle, "page", 4, &done), dos::kOk) << "its folder is not there";
    std::filesystem::create_directories(folder);
    // The same handle is used again without a new Open, so one failure must not leave the device
    // marked as broken.
    EXPECT_EQ(dos::Write(handle, "page", 4, &done), dos::kOk) << "the printer is there now";
    dos::Close(handle);
    // The text appears once: the bytes of the failed write are not kept and sent later.
    EXPECT_EQ(testsupport::Slurp(folder / "lpt1.prn"), "page");
    ASSERT_EQ(dos::Open("LPT2", dos::kAccessWrite, &handle), dos::kOk);
    EXPECT_NE(dos::Write(handle, "page", 4, &done), dos::kOk);
    // The write returns only what the handler answered, so the host's reason for the failed start
    // is asked for separately.
    EXPECT_EQ(dos::CommandStartError("LPT2"), ENOENT);
    dos::Close(handle);
}

}  // namespace
