// Every command that makes files for its run, ended by INT, TERM, HUP or QUIT at three moments: its
// folder in the temporary directory made (the swap folder; the machine of a run of its own is made in
// memory), its output begun, its output complete but not yet taken (a FIFO nobody reads). It ends as
// the signal says and leaves nothing: no swap folder in the temporary directory, no work file beside
// the output. A run killed outright leaves folders that the next run removes. `info` writes nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/machine_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const fs::path kSamples = PAGELOT_SAMPLES;

class Signals : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(testsupport::TestOutputFolder()) / "signals" /
               (std::string(info->test_suite_name()) + "." + info->name());
        fs::remove_all(dir_);
        fs::create_directories(Tmp());
        fs::create_directories(Out());
        // A document of several large pages, so that every command takes a while.
        const fs::path page = dir_ / "page.pbm";
        ASSERT_EQ(Run({"render", (kSamples / "fine600.pgl").string(), "--factor", "1", "--out", page.string()}),
                  0);
        std::vector<std::string> pack = {"pack", Doc().string()};
        for (int i = 0; i < 4; ++i) {
            pack.push_back(page.string());
        }
        ASSERT_EQ(Run(pack), 0);
        fs::remove(page);
    }
    fs::path Tmp() const { return dir_ / "tmp"; }
    fs::path Out() const { return dir_ / "out"; }
    fs::path Doc() const { return dir_ / "doc.pgl"; }

    // Starts pagelot with TMPDIR of the test and no machine of its own (`home`, when given, is its
    // HOME and XDG_DATA_HOME, where the default machine would be).
    pid_t Start(const std::vector<std::string>& args, const fs::path& home = {}) {
        std::vector<std::string> text = {PAGELOT_EXE};
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : text) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string v = *e;
            if (v.rfind("PAGELOT_MACHINE=", 0) != 0 && v.rfind("TMPDIR=", 0) != 0 &&
                (home.empty() || (v.rfind("HOME=", 0) != 0 && v.rfind("XDG_DATA_HOME=", 0) != 0))) {
                env.push_back(v);
            }
        }
        env.push_back("TMPDIR=" + Tmp().string());
        if (!home.empty()) {
            env.push_back("HOME=" + home.string());
            env.push_back("XDG_DATA_HOME=" + home.string());
        }
        std::vector<char*> envp;
        for (std::string& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        posix_spawn(&pid, PAGELOT_EXE, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    int Run(const std::vector<std::string>& args, const fs::path& home = {}) {
        int status = 0;
        waitpid(Start(args, home), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    fs::path dir_;
};

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

bool HasNameStarting(const fs::path& folder, const std::string& prefix) {
    for (const std::string& name : Names(folder)) {
        if (name.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

enum class Moment { kMachine, kWorkFile, kComplete };

struct Case {
    const char* command;
    std::vector<std::string> args;  // the output, when there is one, is OUT
    bool output;
    const char* result = "result";  // the name of OUT (render takes a .png or .pbm)
};

TEST_F(Signals, EveryCommandEndsHavingRemovedWhatItMade) {
    const std::string doc = Doc().string();
    const std::vector<Case> cases = {
        {"check", {"check", doc}, false},
        {"info", {"info", doc}, false},
        {"render", {"render", doc, "--factor", "1", "--out", "OUT"}, true, "result.png"},
        {"print", {"print", doc, "--printer", "laser3", "--out", "OUT"}, true},
        {"export", {"export", doc, "--format", "pdf", "--out", "OUT"}, true},
    };
    int hit = 0, tried = 0;
    for (const Case& c : cases) {
        for (const Moment moment : {Moment::kMachine, Moment::kWorkFile, Moment::kComplete}) {
            if (!c.output && moment != Moment::kMachine) {
                continue;
            }
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                SCOPED_TRACE(std::string(c.command) + " moment " + std::to_string(static_cast<int>(moment)) +
                             " signal " + std::to_string(sig));
                // A FIFO that nobody reads holds the complete output before it is taken.
                const fs::path out = Out() / (moment == Moment::kComplete ? "fifo" : c.result);
                if (moment == Moment::kComplete) {
                    mkfifo(out.c_str(), 0600);
                }
                std::vector<std::string> args = c.args;
                for (std::string& a : args) {
                    a = a == "OUT" ? out.string() : a;
                }
                const pid_t pid = Start(args);
                bool met = false;
                int status = 0;
                for (int i = 0; i < 200000 && !met; ++i) {
                    if (waitpid(pid, &status, WNOHANG) == pid) {
                        break;  // ended before the moment came
                    }
                    met = moment == Moment::kMachine    ? HasNameStarting(Tmp(), "pagelot-")
                          : moment == Moment::kWorkFile ? HasNameStarting(Out(), ".result") ||
                                                              HasNameStarting(Out(), "pagelot-")
                                                        : HasNameStarting(Tmp(), "pagelot-out-");
                    if (!met) {
                        std::this_thread::yield();
                    }
                }
                ++tried;
                if (met) {
                    ++hit;
                    kill(pid, sig);
                    waitpid(pid, &status, 0);
                    const bool stopped = (WIFSIGNALED(status) && WTERMSIG(status) == sig) ||
                                         (sig == SIGINT && std::string(c.command) == "print" &&
                                          WIFEXITED(status) && WEXITSTATUS(status) == 4);
                    EXPECT_TRUE(stopped) << "status " << status << " " << testsupport::Slurp(dir_ / "stderr");
                }
                EXPECT_EQ(Names(Tmp()), std::vector<std::string>{}) << testsupport::Slurp(dir_ / "stderr");
                const std::vector<std::string> left = Names(Out());
                for (const std::string& name : left) {
                    EXPECT_TRUE(name == "fifo" || (name == c.result && !met)) << name;
                }
                fs::remove_all(Out());
                fs::create_directories(Out());
                fs::remove_all(Tmp());
                fs::create_directories(Tmp());
            }
        }
    }
    // The output moments come for certain (a FIFO holds its writer); the machine's nearly always.
    EXPECT_GE(hit, tried * 3 / 4);
}

// `info` needs no swap file: on a machine of its own it writes nothing at all, neither in the
// temporary directory (whose time stays as it was) nor a default machine in the user's home.
TEST_F(Signals, InfoOnAMachineOfItsOwnWritesNothing) {
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    fs::last_write_time(Tmp(), old);
    EXPECT_EQ(Run({"info", Doc().string()}, home), 0) << testsupport::Slurp(dir_ / "stderr");
    EXPECT_EQ(fs::last_write_time(Tmp()), old);
    EXPECT_EQ(Names(Tmp()), std::vector<std::string>{});
    EXPECT_EQ(Names(home), std::vector<std::string>{});
}

// The swap folders of reader runs are in the user's runs folder of the temporary directory: a run
// looks through that folder alone for what killed runs left and removes it, and removes the runs
// folder once it is empty. A runs folder that others may write into is left alone, and the run's
// swap folder goes into the temporary directory itself.
TEST_F(Signals, AReaderRunRemovesTheSwapFoldersThatKilledRunsLeft) {
    const fs::path runs = Tmp() / ("pagelot-" + std::to_string(geteuid()));
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    fs::create_directories(runs / "swap-AbCdEf");
    testsupport::Write(runs / "swap-AbCdEf" / "0A1B2C3D", "a killed run's swap file");
    fs::last_write_time(runs / "swap-AbCdEf", old);
    fs::create_directories(runs / "swap-Recent");  // a run that has just begun
    fs::permissions(runs, fs::perms::owner_all);
    const std::vector<std::string> render = {"render", Doc().string(), "--factor", "8", "--out",
                                             (Out() / "page.png").string()};
    EXPECT_EQ(Run(render), 0) << testsupport::Slurp(dir_ / "stderr");
    EXPECT_EQ(Names(runs), std::vector<std::string>{"swap-Recent"});
    fs::remove(runs / "swap-Recent");
    EXPECT_EQ(Run(render), 0) << testsupport::Slurp(dir_ / "stderr");
    EXPECT_EQ(Names(Tmp()), std::vector<std::string>{}) << "the runs folder went with the last run";

    fs::create_directories(runs / "swap-AbCdEf");
    fs::last_write_time(runs / "swap-AbCdEf", old);
    fs::permissions(runs, fs::perms::all);
    EXPECT_EQ(Run(render), 0) << testsupport::Slurp(dir_ / "stderr");
    EXPECT_EQ(Names(Tmp()), std::vector<std::string>{runs.filename().string()});
    EXPECT_EQ(Names(runs), std::vector<std::string>{"swap-AbCdEf"});
}

// A conversion killed outright leaves its workers' folders; the next run over the folder removes
// those that no living run holds.
TEST_F(Signals, TheNextRunRemovesWhatARunKilledOutrightLeft) {
    const fs::path docs = dir_ / "docs";
    fs::create_directories(docs);
    for (int i = 0; i < 6; ++i) {
        fs::copy_file(Doc(), docs / ("doc" + std::to_string(i) + ".pgl"));
    }
    const pid_t pid = Start({"export", docs.string(), "--out-dir", Out().string(), "--format", "pdf", "--jobs", "2"});
    bool met = false;
    for (int i = 0; i < 200000 && !met; ++i) {
        met = HasNameStarting(Tmp(), "pagelot-job-");
        std::this_thread::yield();
    }
    ASSERT_TRUE(met);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Its workers see their pipe close and end; their folders stay.
    for (int i = 0; i < 2000 && HasNameStarting(Tmp(), "pagelot-job-"); ++i) {
        bool anyLocked = false;
        for (const std::string& name : Names(Tmp())) {
            const int fd = open((Tmp() / name).c_str(), O_RDONLY | O_DIRECTORY);
            anyLocked |= fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0;
            if (fd >= 0) {
                close(fd);
            }
        }
        if (!anyLocked) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(HasNameStarting(Tmp(), "pagelot-job-")) << "the killed run left its folders";
    // A folder of a run that ended long ago (its time put back by ten minutes).
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
    for (const std::string& name : Names(Tmp())) {
        fs::last_write_time(Tmp() / name, old);
    }
    EXPECT_EQ(Run({"export", docs.string(), "--out-dir", Out().string(), "--format", "pdf", "--jobs", "2"}), 0)
        << testsupport::Slurp(dir_ / "stderr");
    EXPECT_EQ(Names(Tmp()), std::vector<std::string>{});
}

}  // namespace
