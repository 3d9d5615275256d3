// Where the outputs of `pagelot print`, `render` and `export --out` go: a regular file replaced in one
// step with its mode kept, a symbolic link followed to its file, a character device or a FIFO written
// into, standard output; new files as the umask says; names as long as the folder takes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/machine_fixture.h"

namespace {

namespace fs = std::filesystem;

const fs::path kSamples = PAGELOT_SAMPLES;

using testsupport::Slurp;
using testsupport::Write;

// One command that writes an output, with the first bytes every output of it starts with.
struct Writer {
    const char* name;
    std::vector<std::string> args;  // before "--out OUT"
    const char* extension;
    std::string magic;
    bool repeatable;  // two runs give the same bytes (a PDF has an identity of its own)
};

std::vector<Writer> Writers() {
    const std::string letter = (kSamples / "letter.pgl").string();
    return {{"print", {"print", letter, "--printer", "postscript", "--pages", "1"}, ".ps", "%!", true},
            {"render", {"render", letter, "--factor", "8"}, ".png", "\x89PNG", true},
            {"export", {"export", letter, "--pages", "1", "--format", "pdf"}, ".pdf", "%PDF-", false}};
}

class Outputs : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(testsupport::TestOutputFolder()) / "outputs" /
               (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "tmp");
    }
    // The runs' temporary machines go to a folder of the test's own (and the work files of outputs
    // that are written into).
    std::map<std::string, std::string> Env() const { return {{"TMPDIR", (dir_ / "tmp").string()}}; }
    // The command with "--out out", run through a shell when `prefix` is given ("umask 077; ").
    testsupport::RunResult Run(const Writer& w, const std::string& out, const std::string& prefix = "") {
        std::vector<std::string> args = w.args;
        args.push_back("--out");
        args.push_back(out);
        if (prefix.empty()) {
            return testsupport::RunProgram(PAGELOT_EXE, args, Env(), std::nullopt, 60);
        }
        std::vector<std::string> shell = {"-c", prefix + "exec \"$0\" \"$@\"", PAGELOT_EXE};
        shell.insert(shell.end(), args.begin(), args.end());
        return testsupport::RunProgram("/bin/sh", shell, Env(), std::nullopt, 60);
    }
    // The names in the folder other than `expected` (and the temporary folder, when it is empty).
    std::vector<std::string> Others(const std::vector<std::string>& expected) const {
        std::vector<std::string> extra;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name == "tmp" && fs::is_empty(entry.path())) {
                continue;
            }
            if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
                extra.push_back(name);
            }
        }
        return extra;
    }
    fs::path dir_;
};

// What arrives on `fd` (opened without blocking) while `run` runs, read without ever blocking the
// test: a command that never writes there gives "".
std::string ReadWhile(int fd, const std::function<void()>& run) {
    EXPECT_GE(fd, 0);
    std::string got;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        char buffer[65536];
        for (bool last = false; !last;) {
            last = ended.load();
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 50);
            for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
                got.append(buffer, static_cast<std::size_t>(n));
            }
        }
    });
    run();
    ended = true;
    reader.join();
    return got;
}

// A pseudo-terminal in raw mode: a character device that a test may write to (and that a program
// cannot replace), read at its master side.
struct Terminal {
    int master = -1;
    int slave = -1;  // held open, so that the device stays there between writers
    std::string path;
    Terminal() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            return;
        }
        path = ptsname(master);
        slave = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    ~Terminal() {
        close(slave);
        close(master);
    }
};

unsigned Mode(const fs::path& path) {
    struct stat info {};
    stat(path.c_str(), &info);
    return info.st_mode & 07777;
}

TEST_F(Outputs, ALinkIsFollowedToItsFileAndStaysALink) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        const fs::path target = dir_ / (std::string("real-") + w.name + w.extension);
        const fs::path link = dir_ / (std::string("link-") + w.name + w.extension);
        Write(target, "old");
        fs::create_symlink(target.filename(), link);
        const testsupport::RunResult r = Run(w, link.string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(Slurp(target).substr(0, w.magic.size()), w.magic);
    }
    EXPECT_EQ(Others({"real-print.ps", "link-print.ps", "real-render.png", "link-render.png", "real-export.pdf",
                      "link-export.pdf"}),
              std::vector<std::string>{});
}

TEST_F(Outputs, DevicesFifosAndStandardOutputAreWrittenInto) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        // The stream into a FIFO, read by another process, is the one a file gets.
        const fs::path file = dir_ / (std::string("file") + w.extension);
        ASSERT_EQ(Run(w, file.string()).status, 0);
        const fs::path fifo = dir_ / "fifo";
        fs::remove(fifo);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        testsupport::RunResult r;
        const int fifoFd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const std::string read = ReadWhile(fifoFd, [&] { r = Run(w, fifo.string()); });
        close(fifoFd);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO is not replaced";
        EXPECT_EQ(read.substr(0, w.magic.size()), w.magic);
        EXPECT_TRUE(!w.repeatable || read == Slurp(file));
        EXPECT_TRUE(read.find(w.repeatable ? w.magic : "%%EOF") != std::string::npos) << "the whole file";

        r = Run(w, "-");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, w.magic.size()), w.magic) << "the stream alone on standard output";
        EXPECT_TRUE(!w.repeatable || r.out == Slurp(file));
        EXPECT_TRUE(r.out.find(w.repeatable ? w.magic : "%%EOF") != std::string::npos) << "the whole file";

        // A terminal stands for any character device (a printer's): written into, not replaced.
        const Terminal terminal;
        ASSERT_FALSE(terminal.path.empty());
        const std::string typed = ReadWhile(terminal.master, [&] { r = Run(w, terminal.path); });
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(!w.repeatable || typed == Slurp(file));
        EXPECT_TRUE(typed.find(w.repeatable ? w.magic : "%%EOF") != std::string::npos) << "the whole file";
        EXPECT_EQ(typed.substr(0, w.magic.size()), w.magic);
        fs::remove(file);
    }
    EXPECT_EQ(Others({"fifo"}), std::vector<std::string>{});
}

TEST_F(Outputs, NewFilesFollowTheUmaskAndAReplacedFileKeepsItsMode) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        const fs::path made = dir_ / (std::string("new-") + w.name + w.extension);
        EXPECT_EQ(Run(w, made.string(), "umask 077; ").status, 0);
        EXPECT_EQ(Mode(made), 0600u);
        const fs::path kept = dir_ / (std::string("old-") + w.name + w.extension);
        Write(kept, "old");
        fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        EXPECT_EQ(Run(w, kept.string(), "umask 022; ").status, 0);
        EXPECT_EQ(Mode(kept), 0640u);
        EXPECT_EQ(Slurp(kept).substr(0, w.magic.size()), w.magic);
    }
}

TEST_F(Outputs, NamesAsLongAsTheFolderTakes) {
    for (const Writer& w : Writers()) {
        SCOPED_TRACE(w.name);
        const std::string name = std::string(255 - std::string(w.extension).size(), 'n') + w.extension;
        const testsupport::RunResult r = Run(w, (dir_ / name).string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Slurp(dir_ / name).substr(0, w.magic.size()), w.magic);
        EXPECT_EQ(Others({name}), std::vector<std::string>{});
        fs::remove(dir_ / name);
    }
}

// A document put back from a backup with its old time and size but other bytes, after its output
// was made: the next folder run converts it again, since the output records what it was made from.
TEST_F(Outputs, AResumedRunTellsADocumentOfTheSameTimeAndSizeByItsBytes) {
    Write(dir_ / "page.pbm", "P1\n16 16\n" + std::string(256, '0') + "\n");
    fs::create_directories(dir_ / "in");
    for (const char* text : {"first", "other"}) {
        const testsupport::RunResult r = testsupport::RunProgram(
            PAGELOT_EXE, {"pack", (dir_ / (std::string(text) + ".pgl")).string(), "--note", "3:0,0,8,8",
                          "--note-text", text, (dir_ / "page.pbm").string()});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_EQ(fs::file_size(dir_ / "first.pgl"), fs::file_size(dir_ / "other.pgl"));
    for (const char* format : {"pdf", "tif"}) {
        SCOPED_TRACE(format);
        const fs::path doc = dir_ / "in" / "doc.pgl";
        fs::copy_file(dir_ / "first.pgl", doc, fs::copy_options::overwrite_existing);
        const auto time = fs::file_time_type::clock::now() - std::chrono::hours(1);
        fs::last_write_time(doc, time);
        const std::vector<std::string> args = {"export", (dir_ / "in").string(), "--out-dir",
                                               (dir_ / "out").string(), "--format", format};
        testsupport::RunResult r = testsupport::RunProgram(PAGELOT_EXE, args, Env());
        EXPECT_NE(r.out.find("1 converted, 0 already done"), std::string::npos) << r.out << r.err;
        r = testsupport::RunProgram(PAGELOT_EXE, args, Env());
        EXPECT_NE(r.out.find("0 converted, 1 already done"), std::string::npos) << r.out << r.err;
        // The other document, with the first one's time: made again.
        fs::copy_file(dir_ / "other.pgl", doc, fs::copy_options::overwrite_existing);
        fs::last_write_time(doc, time);
        r = testsupport::RunProgram(PAGELOT_EXE, args, Env());
        EXPECT_NE(r.out.find("1 converted, 0 already done"), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
