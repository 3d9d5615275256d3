// Runs of the real viewer, headless, on a stand-in PC laid out as an installation leaves it: the
// program, its screen library and its message file in C:\PAGELOT, its configuration record and its
// TEMP directory beside them. Each run is checked by its exit status, what it printed, the trace of
// its screen commands and the PNG of its screen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

const fs::path kDisk = PAGELOT_DISK_DIR;
const fs::path kOut = fs::path(PAGELOT_TEST_OUT) / "viewer-e2e";

std::string Slurp(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The configuration record as the installer writes it.
std::string ConfigRecord(const std::string& version = "1.0a", int printer = 2, int port = 1,
                         const std::string& dir = "C:\\PAGELOT\\TEMP") {
    std::string bytes(293, '\0');
    bytes.replace(0, version.size(), version);
    bytes[20] = static_cast<char>(printer);
    bytes[22] = static_cast<char>(port);
    bytes.replace(37, dir.size(), dir);
    return bytes;
}

struct Run {
    int status = -1;
    std::string out;    // standard output
    std::string err;    // standard error
    std::string trace;  // "command => reply" lines of the screen library
    fs::path capture;   // the PNG written at the end
};

// A machine of its own for one test, with the viewer installed in C:\PAGELOT.
class ViewerMachine {
  public:
    explicit ViewerMachine(const std::string& name) : root_(kOut / name) {
        fs::remove_all(root_);
        fs::create_directories(Dir());
        fs::create_directories(Dir() / "TEMP");
        Write(root_ / "machine.ini",
              "[machine]\ndos = 6.22\nboot = C\nvideo = VGA\nfiles = 20\n[drives]\nC = " +
                  (root_ / "C").string() + "\n");
        fs::copy_file(kDisk / "PAGELOTD.EX_", Dir() / "PAGELOTD.EXE");
        for (const char* file : {"PAGELOTD.LBR", "PAGELOTD.MSG"}) {
            fs::copy_file(kDisk / file, Dir() / file);
        }
        Write(Dir() / "PAGELOTD.CFG", ConfigRecord());
    }

    fs::path Dir() const { return root_ / "C" / "PAGELOT"; }
    fs::path Root() const { return root_; }

    // Runs PAGELOTD from C:\PAGELOT with the key script, headless.
    Run Start(const std::vector<std::string>& keys, const std::vector<std::string>& args = {}) const {
        Run run;
        run.capture = root_ / "capture.png";
        const fs::path script = root_ / "keys.txt";
        const fs::path trace = root_ / "hs.log";
        const fs::path out = root_ / "stdout.txt";
        const fs::path err = root_ / "stderr.txt";
        std::string lines;
        for (const auto& k : keys) {
            lines += k + "\n";
        }
        Write(script, lines);
        fs::remove(trace);
        fs::remove(run.capture);

        std::vector<std::string> env = {
            "PAGELOT_MACHINE=" + root_.string(), "PAGELOT_HOST=headless",
            "PAGELOT_KEYS=" + script.string(),   "PAGELOT_CAPTURE=" + run.capture.string(),
            "PAGELOT_HSLOG=" + trace.string(),   "PATH=/usr/bin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        std::string exe = (Dir() / "PAGELOTD.EXE").string();
        std::vector<std::string> argStrings = {exe};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStrings) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, Dir().c_str());
        pid_t pid = 0;
        const int spawned = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << exe;
            return run;
        }
        int wstatus = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (waitpid(pid, &wstatus, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &wstatus, 0);
                ADD_FAILURE() << "the viewer did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        run.out = Slurp(out);
        run.err = Slurp(err);
        run.trace = Slurp(trace);
        return run;
    }

  private:
    fs::path root_;
};

// The commands of a trace, in order ("MODE,18", ...), without their replies.
std::vector<std::string> Commands(const std::string& trace) {
    std::vector<std::string> commands;
    std::istringstream in(trace);
    std::string line;
    while (std::getline(in, line)) {
        commands.push_back(line.substr(0, line.find(" => ")));
    }
    return commands;
}

std::ptrdiff_t IndexOf(const std::vector<std::string>& commands, const std::string& prefix) {
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].rfind(prefix, 0) == 0) {
            return static_cast<std::ptrdiff_t>(i);
        }
    }
    return -1;
}

// A listing of every file below a folder, with its size, to see that nothing was written.
std::string Listing(const fs::path& folder) {
    std::string listing;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        listing +=
            e.path().string() + (e.is_regular_file() ? " " + std::to_string(e.file_size()) : "/") + "\n";
    }
    return listing;
}

struct FailureCase {
    const char* name;
    void (*prepare)(const ViewerMachine&);
    std::string printed;
};

class StartupFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartupFailureTest, PrintsItsMessageWritesNothingAndEndsWithOne) {
    const FailureCase& c = GetParam();
    ViewerMachine machine(std::string("failure-") + c.name);
    c.prepare(machine);
    const std::string before = Listing(machine.Dir());
    const auto started = std::chrono::steady_clock::now();
    Run run = machine.Start({});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_EQ(run.out, c.printed);
    EXPECT_EQ(Listing(machine.Dir()), before) << "a failed start-up wrote to disk";
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "the wait to read it";
    // The video mode is not touched before start-up reads it.
    EXPECT_EQ(IndexOf(Commands(run.trace), "MODE,"), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartupFailureTest,
    ::testing::Values(
        FailureCase{"MissingTemp", [](const ViewerMachine& m) { fs::remove(m.Dir() / "TEMP"); },
                    "\nPagelot TEMPORARY directory not found - please re-install"},
        FailureCase{
            "ShortConfig",
            [](const ViewerMachine& m) { Write(m.Dir() / "PAGELOTD.CFG", ConfigRecord().substr(0, 292)); },
            "\nCan't retrieve CONFIG file - please RE-INSTALL!"},
        FailureCase{"MissingConfig", [](const ViewerMachine& m) { fs::remove(m.Dir() / "PAGELOTD.CFG"); },
                    "\nCan't retrieve CONFIG file - please RE-INSTALL!"},
        FailureCase{"ReadOnlyConfig",
                    [](const ViewerMachine& m) {
                        fs::permissions(
                            m.Dir() / "PAGELOTD.CFG",
                            fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                            fs::perm_options::remove);
                    },
                    "\nCan't retrieve CONFIG file - please RE-INSTALL!"},
        FailureCase{"ConfigOfAnotherVersion",
                    [](const ViewerMachine& m) { Write(m.Dir() / "PAGELOTD.CFG", ConfigRecord("1.0")); },
                    "\nCONFIG FILE does not have the correct version number - please RE-INSTALL"},
        FailureCase{"MissingLibrary", [](const ViewerMachine& m) { fs::remove(m.Dir() / "PAGELOTD.LBR"); },
                    "\n\tError finding Corvale file => C:\\PAGELOT\\PAGELOTD.LBR\n"},
        FailureCase{"MissingMessageFile",
                    [](const ViewerMachine& m) { fs::remove(m.Dir() / "PAGELOTD.MSG"); },
                    "\n\tError finding Corvale file => C:\\PAGELOT\\PAGELOTD.MSG\n"},
        FailureCase{"LibraryThatDoesNotOpen",
                    [](const ViewerMachine& m) { Write(m.Dir() / "PAGELOTD.LBR", "not a screen library"); },
                    "\n\t??? PAGELOTD.LBR\n"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(ViewerStartup, OnEga) {
    ViewerMachine machine("ega");
    Write(machine.Root() / "machine.ini",
          "[machine]\ndos = 6.22\nboot = C\nvideo = EGA\nfiles = 20\n[drives]\nC = " +
              (machine.Root() / "C").string() + "\n");
    Run run = machine.Start({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\n\tVideo monitor must be a VGA or SUPER VGA to run CORVALE\n");
}

TEST(ViewerStartup, OnDos2) {
    ViewerMachine machine("dos2");
    Write(machine.Root() / "machine.ini",
          "[machine]\ndos = 2.11\nboot = C\nvideo = VGA\nfiles = 20\n[drives]\nC = " +
              (machine.Root() / "C").string() + "\n");
    Run run = machine.Start({});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "\n\tYou must have DOS version 3 or above to run CORVALE\n");
}

TEST(ViewerStartup, WithoutADocumentFileOpenComesFirst) {
    ViewerMachine machine("no-document");
    Run run = machine.Start({"snap " + (machine.Root() / "menu.png").string()});
    EXPECT_EQ(run.status, 99) << "the script ends while the menu waits";
    EXPECT_EQ(run.out, "");
    const auto commands = Commands(run.trace);
    // Start-up in its order, then File Open (not built yet: it beeps) before any menu input.
    const std::vector<std::string> order = {"OPTION,INITIAL",
                                            "MOUSE",
                                            "OPTION,DIRECTORY,SCREEN,C:\\PAGELOT\\TEMP",
                                            "LIBRARY,DISK,C:\\PAGELOT\\PAGELOTD.LBR/RC",
                                            "HSMENU,NAME,C:\\PAGELOT\\MAIN.MNU/RC",
                                            "MODE",
                                            "MODE,18",
                                            "USE,BKGROUND.AID/RC",
                                            "OPTION,COLOR,M=240",
                                            "MESSAGE,",
                                            "BEEP",
                                            "HSMENU,INPUT/RC"};
    std::ptrdiff_t last = -1;
    for (const auto& command : order) {
        std::ptrdiff_t at = -1;
        for (std::size_t i = static_cast<std::size_t>(last + 1); i < commands.size(); ++i) {
            if (commands[i] == command) {
                at = static_cast<std::ptrdiff_t>(i);
                break;
            }
        }
        EXPECT_GT(at, last) << command << " missing or out of order in\n" << run.trace;
        if (at > last) {
            last = at;
        }
    }
    // The greyed items: file group and view group sent after the background, before the menu.
    for (const char* item : {"HSMENU,SELECT,-,FS", "HSMENU,SELECT,-,FC", "HSMENU,SELECT,-,FP",
                             "HSMENU,SELECT,-,VA", "HSMENU,SELECT,-,VG"}) {
        EXPECT_GE(IndexOf(commands, item), 0) << item;
    }
    EXPECT_TRUE(fs::exists(machine.Root() / "menu.png"));
}

}  // namespace
