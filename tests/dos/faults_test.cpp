// Faults injected through machine.ini: a drive that stops answering after so many accesses, a read
// error at a byte of a file, a file held by another program, a printer that goes out of paper or
// off line in the middle of a job; and the settings that are refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/dos/program.h"
#include "tests/dos/dos_test_util.h"

namespace {

// Every error reported since the last Handler was built, in order.
std::vector<dos::CriticalError> s_calls;
std::vector<dos::CriticalAnswer> s_answers;  // one a call; the last repeats

// Counts the call before choosing, so the first call gets answer 0. With a single kRetry every
// call gets that one. The answers must not be empty.
dos::CriticalAnswer Answer(const dos::CriticalError& error) {
    s_calls.push_back(error);
    return s_answers[std::min(s_calls.size(), s_answers.size()) - 1];
}

// Empties the record, installs Answer and restores the former handler at the end of its scope. A
// test can so compare a call without a handler to the same call with one.
class Handler {
  public:
    explicit Handler(std::vector<dos::CriticalAnswer> answers) {
        s_calls.clear();
        s_answers = std::move(answers);
        old_ = dos::SetCriticalErrorHandler(Answer);
    }
    ~Handler() { dos::SetCriticalErrorHandler(old_); }
    // A copy would restore the old handler a second time, perhaps while the first object still
    // needs its own.
    Handler(const Handler&) = delete;
    Handler& operator=(const Handler&) = delete;

  private:
    dos::CriticalErrorHandler old_;
};

// With code 0 the failed call returns 0x53, fail on interrupt 24h, as the tests below expect.
constexpr dos::CriticalAnswer kFail{dos::CriticalAction::kFail, 0};
constexpr dos::CriticalAnswer kRetry{dos::CriticalAction::kRetry, 0};

// Gives 1, 8, 15 and so on, modulo 256. As 7 is odd, the values repeat only after 256 bytes, so
// data shifted by a byte or a few does not match.
std::string Pattern(std::size_t n) {
    std::string bytes(n, '\0');
    for (std::size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<char>(i * 7 + 1);
    }
    return bytes;
}

// The open and each read count as one access, so with a limit of 3 the fourth call is the first to
// fail.
TEST(Faults, ADriveStopsAnsweringAfterItsAccesses) {
    testsupport::TempMachine machine;
    machine.addDrive('D', machine.path() + "/D");
    machine.addIniLines("drive D", {"stop after = 3"});
    dostest::WriteHostFile(machine.path() + "/D/DOC.PGL", "0123456789");
    machine.setEnv();
    dos::Handle handle = 0;
    char buffer[4];
    std::uint16_t done = 0;
    ASSERT_EQ(dos::Open("D:\\DOC.PGL", dos::kAccessRead, &handle), dos::kOk);  // 1
    ASSERT_EQ(dos::Read(handle, buffer, 4, &done), dos::kOk);                  // 2
    ASSERT_EQ(dos::Read(handle, buffer, 4, &done), dos::kOk);                  // 3
    // Two reads of 4 leave 2 of the 10 bytes, so this failure is not the end of the file.
    EXPECT_EQ(dos::Read(handle, buffer, 4, &done), dos::kDriveNotReady) << "no handler: DOS fails the call";
    {
        // Each retry meets the same dead drive and asks again: retry, retry, fail makes three
        // calls.
        Handler handler({kRetry, kRetry, kFail});
        EXPECT_NE(dos::Read(handle, buffer, 4, &done), dos::kOk);
        ASSERT_EQ(s_calls.size(), 3u) << "retrying does not bring it back";
        EXPECT_EQ(s_calls[0].errorCode, 0x02) << "drive not ready";
        EXPECT_EQ(s_calls[0].deviceWord & 0xFF, 3) << "drive D";
    }
    // The whole drive is gone, not just the open file: another name on D: gives not ready instead
    // of file not found.
    EXPECT_EQ(dos::Open("D:\\OTHER.TXT", dos::kAccessRead, &handle), dos::kDriveNotReady);
    EXPECT_EQ(dos::Open("C:\\NONE.TXT", dos::kAccessRead, &handle), dos::kFileNotFound) << "C: still answers";
    dos::Close(handle);
}

// The fault sits on one byte, so a read fails only if its range covers offset 4096 of that file.
TEST(Faults, AReadErrorAtAByteFailsEveryReadOverIt) {
    testsupport::TempMachine machine;
    // Each entry is a DOS path and a byte offset; a comma separates entries.
    machine.addIniLines("faults", {"read error = C:\\DOCS\\LETTER.PGL 4096, C:\\OTHER 0"});
    std::filesystem::create_directories(machine.path() + "/C/DOCS");
    const std::string bytes = Pattern(10000);
    dostest::WriteHostFile(machine.hostPath("C:\\DOCS\\LETTER.PGL"), bytes);
    dostest::WriteHostFile(machine.hostPath("C:\\DOCS\\COPY.PGL"), bytes);
    machine.setEnv();
    dos::Handle handle = 0;
    std::string buffer(512, '\0');
    std::uint16_t done = 0;
    std::uint32_t at = 0;
    // Opened in lower case although the setting is in capitals, so the fault is matched without
    // regard to case.
    ASSERT_EQ(dos::Open("c:\\docs\\letter.pgl", dos::kAccessRead, &handle), dos::kOk);
    // 3584 + 512 = 4096, so this read ends at byte 4095, the last one before the fault, and leaves
    // the position on it.
    ASSERT_EQ(dos::Seek(handle, 3584, dos::kSeekSet, &at), dos::kOk);
    ASSERT_EQ(dos::Read(handle, buffer.data(), 512, &done), dos::kOk) << "the bytes before it read";
    EXPECT_EQ(buffer, bytes.substr(3584, 512));
    EXPECT_EQ(dos::Read(handle, buffer.data(), 1, &done), dos::kReadFault);
    EXPECT_EQ(done, 0);
    {
        // The position is still on the bad byte, so the retry fails as well and the second answer
        // ends the call.
        Handler handler({kRetry, kFail});
        EXPECT_EQ(dos::Read(handle, buffer.data(), 512, &done), 0x53) << "fail on interrupt 24h";
        ASSERT_EQ(s_calls.size(), 2u);
        EXPECT_EQ(s_calls[0].errorCode, 0x0B) << "read fault";
        EXPECT_EQ(s_calls[0].deviceWord & 0x8100, 0) << "a disk, while reading";
    }
    // Starts one byte past the fault, which shows that the rest of the file stays readable.
    ASSERT_EQ(dos::Seek(handle, 4097, dos::kSeekSet, &at), dos::kOk);
    ASSERT_EQ(dos::Read(handle, buffer.data(), 512, &done), dos::kOk) << "the bytes after it read";
    EXPECT_EQ(buffer, bytes.substr(4097, 512));
    dos::Close(handle);
    ASSERT_EQ(dos::Open("C:\\DOCS\\COPY.PGL", dos::kAccessRead, &handle), dos::kOk);
    // This range, 4000 to 4511, covers offset 4096 too, but in a file the setting does not name.
    ASSERT_EQ(dos::Seek(handle, 4000, dos::kSeekSet, &at), dos::kOk);
    EXPECT_EQ(dos::Read(handle, buffer.data(), 512, &done), dos::kOk) << "another file reads";
    dos::Close(handle);
}

TEST(Faults, ALockedFileIsASharingViolation) {
    testsupport::TempMachine machine;
    machine.addIniLines("faults", {"locked = C:\\PAGELOT\\PAGELOTD.CFG"});
    std::filesystem::create_directories(machine.path() + "/C/PAGELOT");
    dostest::WriteHostFile(machine.hostPath("C:\\PAGELOT\\PAGELOTD.CFG"), "record");
    machine.setEnv();
    dos::Handle handle = 0;
    for (const std::uint8_t mode : {dos::kAccessRead, dos::kAccessReadWrite}) {
        // The result is only the general access denied; the extended error, 0x20, tells a sharing
        // violation from other causes.
        EXPECT_EQ(dos::Open("C:\\PAGELOT\\pagelotd.cfg", mode, &handle), dos::kAccessDenied);
        EXPECT_EQ(dos::ExtendedError(), 0x20) << "sharing violation";
    }
    // Create on an existing file would empty it, so the refusal must come before the host file is
    // touched. The content check below proves it.
    EXPECT_EQ(dos::Create("C:\\PAGELOT\\PAGELOTD.CFG", 0, &handle), dos::kAccessDenied);
    EXPECT_EQ(dos::Delete("C:\\PAGELOT\\PAGELOTD.CFG"), dos::kAccessDenied);
    EXPECT_EQ(dos::Rename("C:\\PAGELOT\\PAGELOTD.CFG", "C:\\PAGELOT\\OLD.CFG"), dos::kAccessDenied);
    EXPECT_EQ(dostest::ReadHostFile(machine.hostPath("C:\\PAGELOT\\PAGELOTD.CFG")), "record") << "untouched";
    ASSERT_EQ(dos::Create("C:\\PAGELOT\\OTHER.CFG", 0, &handle), dos::kOk) << "other files are free";
    dos::Close(handle);
}

struct PrinterFaultCase {
    const char* what;
    const char* fault;
    std::vector<dos::CriticalAnswer> answers;
    std::uint16_t result;
    // Counted from the start of the job, so the 500 bytes of the first write are included.
    std::size_t bytesOut;  // bytes that reached the printer
    std::size_t calls;
    std::uint16_t errorCode;
};

// Names the case in test listings by what it is, not by its bytes (which hold pointers).
void PrintTo(const PrinterFaultCase& c, std::ostream* out) { *out << c.what; }

class PrinterFaultTest : public ::testing::TestWithParam<PrinterFaultCase> {};

// Sends 3000 bytes as 500 and then 2500, so the fault falls inside the second write. With a fault
// after 1000, that write delivers 500 bytes before the handler is asked.
TEST_P(PrinterFaultTest, APrinterStopsInTheMiddleOfAJob) {
    const PrinterFaultCase& c = GetParam();
    testsupport::TempMachine machine;
    machine.addIniLines("devices", {"LPT1 = file " + machine.path() + "/printer.out"});
    machine.addIniLines("faults", {std::string("LPT1 = ") + c.fault});
    machine.setEnv();
    Handler handler(c.answers);
    const std::string job = Pattern(3000);
    dos::Handle handle = 0;
    ASSERT_EQ(dos::Open("LPT1", dos::kAccessWrite, &handle), dos::kOk);
    std::uint16_t done = 0;
    // 500 is below the fault point of each case, so this write must pass without a call.
    ASSERT_EQ(dos::Write(handle, job.data(), 500, &done), dos::kOk) << "before the fault";
    EXPECT_EQ(dos::Write(handle, job.data() + 500, 2500, &done), c.result) << c.what;
    dos::Close(handle);
    // Comparing with the start of the job catches bytes lost or sent twice when a write resumes
    // after a retry.
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/printer.out"), job.substr(0, c.bytesOut)) << c.what;
    ASSERT_EQ(s_calls.size(), c.calls) << c.what;
    EXPECT_EQ(s_calls[0].errorCode, c.errorCode) << c.what;
    EXPECT_NE(s_calls[0].deviceWord & 0x8000, 0) << "a character device";
}

// The number after "for" is how many times the fault is met before it clears, so 2 gives two
// handler calls. Without it the fault stays. The limit of 2999 leaves just the last byte to be
// sent after the retry.
INSTANTIATE_TEST_SUITE_P(
    Faults, PrinterFaultTest,
    ::testing::Values(
        PrinterFaultCase{
            "paper out, paper put in", "paper out after 1000 for 2", {kRetry}, dos::kOk, 3000, 2, 0x09},
        PrinterFaultCase{"paper out, job given up", "paper out after 1000", {kFail}, 0x53, 1000, 1, 0x09},
        PrinterFaultCase{
            "off line, then on line", "off line after 2999 for 1", {kRetry}, dos::kOk, 3000, 1, 0x0A}));

TEST(Faults, ThePrinterStatusShowsTheFault) {
    testsupport::TempMachine machine;
    // A limit of 0 puts the fault in force before any byte is printed. Status queries use up its
    // count too, so the third one finds the printer ready.
    machine.addIniLines("faults", {"LPT2 = paper out after 0 for 2"});
    machine.setEnv();
    EXPECT_EQ(dos::PrinterStatus(1), 0x30);
    EXPECT_EQ(dos::PrinterStatus(1), 0x30);
    EXPECT_EQ(dos::PrinterStatus(1), 0x90) << "paper put in";
    EXPECT_EQ(dos::PrinterStatus(0), 0x90) << "LPT1 is ready";
}

TEST(Faults, BadSettingsAreRefusedWithTheirLine) {
    // The lines lack a drive, lack an offset, use a wildcard, or give an unknown fault, port or
    // key, a count of zero, or a value of the wrong kind.
    for (const auto& [section, line] :
         std::vector<std::pair<std::string, std::string>>{{"faults", "read error = DOCS\\LETTER.PGL 10"},
                                                          {"faults", "read error = C:\\DOCS\\LETTER.PGL"},
                                                          {"faults", "locked = C:\\*.CFG"},
                                                          {"faults", "LPT1 = paper jam after 10"},
                                                          {"faults", "LPT4 = paper out after 10"},
                                                          {"faults", "LPT1 = off line after 10 for 0"},
                                                          {"faults", "disk = full"},
                                                          {"drive C", "stop after = soon"},
                                                          {"drive C", "ram = perhaps"}}) {
        testsupport::TempMachine machine;
        machine.addIniLines(section, {line});
        // The settings are read as the helper boots the machine in its own process. Had they been
        // accepted, it would carry out "exit 0" and end with 0, so status 1 shows that the boot
        // was refused.
        const testsupport::RunResult run = dostest::RunHelper(machine, {"exit", "0"});
        EXPECT_EQ(run.status, 1) << line;
        EXPECT_NE(run.err.find("machine.ini:"), std::string::npos) << line << ": " << run.err;
    }
}

}  // namespace
