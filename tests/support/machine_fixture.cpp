// Test machines and real program runs.
#include "tests/support/machine_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/dos/program.h"

// POSIX leaves it to the program to declare environ. RunProgram walks it to hand the test's own
// environment on to the child.
extern char** environ;

namespace fs = std::filesystem;

namespace testsupport {

// A file that cannot be opened and an empty one both give "", so a test that must tell them apart
// has to check for the file itself.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The stream is a temporary: it is flushed and closed at the end of its statement, so the bytes
// can be read as soon as this returns. Old contents are replaced.
void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}
namespace {

// The result is one folder name. Parameterized tests have slashes in their names, which would nest
// folders, so "Sizes/Fit.Works/0" becomes "Sizes_Fit.Works_0". Outside a running test there is no
// test info and the name is "machine".
std::string CurrentTestName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name =
        info == nullptr ? "machine" : std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-') {
            c = '_';
        }
    }
    return name;
}

// Finds a section or appends an empty one, so sections keep the order of first use, which is their
// order in machine.ini. The pointer leads into the vector: a later call that appends may move the
// elements, so finish with it first.
std::vector<std::string>* Section(std::vector<std::pair<std::string, std::vector<std::string>>>& sections,
                                  const std::string& name) {
    for (auto& [section, lines] : sections) {
        if (section == name) {
            return &lines;
        }
    }
    sections.emplace_back(name, std::vector<std::string>{});
    return &sections.back().second;
}

}  // namespace

std::string TestOutputFolder() {
    return PAGELOT_TEST_OUT;
}

// Two unnamed machines made in the same test get the same folder, and the second wipes the first.
// Give them names when both are needed.
TempMachine::TempMachine(const std::string& name) {
    path_ = TestOutputFolder() + "/machines/" + (name.empty() ? CurrentTestName() : name);
    std::error_code error;
    fs::remove_all(path_, error);
    fs::create_directories(path_ + "/C", error);
    if (error) {
        throw std::runtime_error("cannot make the test machine " + path_ + ": " + error.message());
    }
    *Section(sections_, "machine") = {"dos = 6.22", "boot = C", "video = VGA", "files = 20"};
    *Section(sections_, "drives") = {"C = " + path_ + "/C", "H = /"};
    // Each port writes to its own file beside the C folder, not in it, so captured output does not
    // turn up on C:.
    std::vector<std::string> devices;
    for (const char* device : {"LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4"}) {
        devices.push_back(std::string(device) + " = file " + path_ + "/" + device + ".OUT");
    }
    *Section(sections_, "devices") = devices;
    *Section(sections_, "environment") = {"PATH = C:\\", "TEMP = C:\\TEMP"};
    // Makes the folder that the TEMP variable above names.
    fs::create_directories(path_ + "/C/TEMP", error);
    write();
}

// Works from sections_, not from machine.ini. With the default drives, c:\TEMP\A.TXT finds the
// line for C and gives path_ + "/C/TEMP/A.TXT". A path without a drive letter and colon, or with
// an unmapped letter, gives "".
std::string TempMachine::hostPath(const std::string& dosPath) const {
    if (dosPath.size() < 2 || dosPath[1] != ':') {
        return "";
    }
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(dosPath[0])));
    std::string root;
    for (const auto& [section, lines] : sections_) {
        if (section != "drives") {
            continue;
        }
        for (const std::string& line : lines) {
            // Only lines of the exact form "C = folder" count: the separator fills positions 1 to
            // 3 and the folder starts at 4. There is no early exit, so the last line for a letter
            // wins.
            if (line.size() > 4 && std::toupper(static_cast<unsigned char>(line[0])) == letter &&
                line.compare(1, 3, " = ") == 0) {
                root = line.substr(4);
            }
        }
    }
    if (root.empty()) {
        return "";
    }
    // No current directory is kept here, so C:A.TXT and C:\A.TXT give the same host path.
    std::string rest = dosPath.substr(2);
    for (char& c : rest) {
        if (c == '\\') {
            c = '/';
        }
    }
    while (!rest.empty() && rest[0] == '/') {
        rest.erase(0, 1);
    }
    if (root != "/" && root.back() == '/') {
        root.pop_back();
    }
    return rest.empty() ? root : (root == "/" ? "/" : root + "/") + rest;
}

// The options are parsed before sections_ is touched, so an unknown option throws with the drive
// mapping and machine.ini unchanged.
void TempMachine::addDrive(char letter, const std::string& hostDir, const std::string& options) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    std::error_code error;
    fs::create_directories(hostDir, error);
    std::string words = options;
    // With commas turned into blanks, stream extraction splits on either and skips repeats:
    // "remote, free=4096" gives "remote = yes" and "free = 4096".
    for (char& c : words) {
        if (c == ',') {
            c = ' ';
        }
    }
    std::stringstream list(words);
    std::string option;
    std::vector<std::string> settings;
    while (list >> option) {
        if (option == "remote") {
            settings.push_back("remote = yes");
        } else if (option == "notready") {
            settings.push_back("ready = no");
        } else if (option.rfind("free=", 0) == 0) {
            settings.push_back("free = " + option.substr(5));
        } else {
            throw std::invalid_argument("unknown drive option " + option);
        }
    }
    std::vector<std::string>& drives = *Section(sections_, "drives");
    // A letter mapped before, C and H included, is replaced rather than listed twice.
    std::erase_if(drives, [&](const std::string& line) {
        return !line.empty() && std::toupper(static_cast<unsigned char>(line[0])) == upper;
    });
    drives.push_back(std::string(1, upper) + " = " + hostDir);
    if (!settings.empty()) {
        // This call may append a section and so move the others; `drives` must not be used after
        // it. Settings from an earlier call for the same letter stay ahead of the new ones.
        std::vector<std::string>& section = *Section(sections_, std::string("drive ") + upper);
        section.insert(section.end(), settings.begin(), settings.end());
    }
    write();
}

// Lines go in as given, and a repeated name adds a second line instead of replacing the first. A
// line for "drives" needs the "X = folder" spacing for hostPath to find it.
void TempMachine::addIniLines(const std::string& section, const std::vector<std::string>& lines) {
    std::vector<std::string>& target = *Section(sections_, section);
    target.insert(target.end(), lines.begin(), lines.end());
    write();
}

void TempMachine::setEnv() const {
    ::setenv("PAGELOT_MACHINE", path_.c_str(), 1);
    ::unsetenv("PAGELOT_DOS_DRIVE");
    ::unsetenv("PAGELOT_DOS_DIRS");
    // An earlier test in this process may have left its machine up, so that one goes down before
    // the boot.
    dos::ShutdownMachine();
    const std::string failure = dos::BootMachine("");
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

// RunProgram lays this over the inherited environment, so other variables of the test process
// still reach the program unless the caller adds them with an empty value.
std::map<std::string, std::string> TempMachine::env() const {
    return {{"PAGELOT_MACHINE", path_}};
}

// Rewrites the whole file from sections_ after each change, so anything edited into machine.ini by
// hand is lost at the next one.
void TempMachine::write() const {
    std::ofstream ini(path_ + "/machine.ini", std::ios::trunc);
    for (const auto& [section, lines] : sections_) {
        ini << "[" << section << "]\n";
        for (const std::string& line : lines) {
            ini << line << "\n";
        }
    }
    // A machine already mapped keeps its memory; a changed machine.ini is read at the next boot.
}

// Builds the environment and arguments, starts the child on three pipes, then serves them in one
// poll loop and collects the exit status. Both outputs are drained in the same loop, so a child
// filling one is not held up by a read on the other. When the start fails, status stays -1 and err
// holds the reason.
RunResult RunProgram(const std::string& exe, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env,
                     const std::optional<std::string>& stdinText, int timeoutSeconds,
                     const std::string& workingDirectory) {
    RunResult result;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's pipe ends out of the child. If the child inherited in[1], it
    // would hold its own input open and never see its end. The dup2 copies below do not carry the
    // flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        result.err = "pipe failed";
        return result;
    }
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // Splits at the first equals sign, so a value may contain more: "A=b=c" is A with "b=c".
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            variables[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : env) {
        if (value.empty()) {
            variables.erase(name);
        } else {
            variables[name] = value;
        }
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : variables) {
        envText.push_back(name + "=" + value);
    }
    // These pointers lead into the strings of envText, so they are taken only once that vector has
    // stopped growing, and it must outlive the spawn. The same holds for argv and argvText.
    std::vector<char*> envp;
    for (std::string& text : envText) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argvText{exe};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& text : argvText) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (!workingDirectory.empty()) {
        // The change of folder happens in the child alone; the test process stays where it is.
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setpgroup(&attributes, 0);  // its own group: a time-out ends what it started too
    sigset_t defaults;
    sigemptyset(&defaults);
    // This function leaves SIGPIPE ignored in the test process, and an ignored signal stays
    // ignored across exec. The child gets the default action back.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, exe.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // posix_spawn returns the error number instead of setting errno.
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        ::close(err[0]);
        result.err = "cannot run " + exe + ": " + std::strerror(spawned);
        return result;
    }
    // Writing to a child that has closed its input then fails with an error, which the loop
    // handles, instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string input = stdinText.value_or("");
    std::size_t written = 0;
    int inFd = in[1];
    // Missing and empty input are alike: the child sees the end of its input at once. From here on
    // -1 means that the input pipe is closed.
    if (input.empty()) {
        ::close(inFd);
        inFd = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    // An output ends only when no process holds its write end, which is why the test closed its
    // own copies right after the spawn.
    bool outOpen = true, errOpen = true;
    bool exited = false;
    int status = 0;
    while (outOpen || errOpen || inFd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The negative pid addresses the child's whole process group.
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            break;
        }
        // Only open pipes are listed, so positions shift between rounds and the results are
        // matched by descriptor.
        pollfd fds[3];
        int count = 0;
        if (outOpen) {
            fds[count++] = {out[0], POLLIN, 0};
        }
        if (errOpen) {
            fds[count++] = {err[0], POLLIN, 0};
        }
        if (inFd >= 0) {
            fds[count++] = {inFd, POLLOUT, 0};
        }
        // The cap of 200 ms lets the loop notice an exit even when no output comes. With 60 s left
        // it waits 200 ms, with 35 ms left only 35.
        const int wait = exited ? 50 : static_cast<int>(std::min<long long>(left.count(), 200));
        const int ready = ::poll(fds, static_cast<nfds_t>(count), wait);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        // Something the program started may hold its output open; once the program ended and
        // nothing more comes, the run is over.
        if (ready == 0 && exited) {
            break;
        }
        // A child may be reaped only once, so `exited` guards both this call and the final wait.
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
        }
        for (int i = 0; i < count && ready > 0; ++i) {
            // A hang-up or error also sets revents, so closed pipes come through here and are
            // found by the read or write.
            if (fds[i].revents == 0) {
                continue;
            }
            if (fds[i].fd == inFd) {
                const ssize_t put = ::write(inFd, input.data() + written, input.size() - written);
                if (put > 0) {
                    written += static_cast<std::size_t>(put);
                }
                // Closing after the last byte is what tells the child that its input has ended.
                if (put < 0 || written == input.size()) {
                    ::close(inFd);
                    inFd = -1;
                }
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                (fds[i].fd == out[0] ? result.out : result.err).append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                (fds[i].fd == out[0] ? outOpen : errOpen) = false;
            }
        }
    }
    if (inFd >= 0) {
        ::close(inFd);
    }
    ::close(out[0]);
    ::close(err[0]);
    // A child not yet reaped, such as one just killed, is waited for here so that `status` is
    // filled in; a signal only restarts the wait.
    while (!exited && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (result.timedOut) {
        ::kill(-pid, SIGKILL);
        result.status = -1;
    } else if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        // The shell's convention: a child ended by SIGKILL, signal 9, gives 137.
        result.status = 128 + WTERMSIG(status);
    }
    return result;
}

}  // namespace testsupport
