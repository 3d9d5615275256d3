// pagelot view: a Linux user's one step from a document to the viewer, on the default machine.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "tools/pagelot/cleanup.h"
#include "tools/pagelot/commands.h"
#include "tools/pagelot/installdirs.h"

#include "platform/dos/program.h"

extern char** environ;

namespace pagelot {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kName = "view";

constexpr std::string_view kUsage = R"(Usage: pagelot view FILE.pgl

Shows the document in the Pagelot viewer, PAGELOTD, on the default stand-in PC (the machine named
by PAGELOT_MACHINE, else $XDG_DATA_HOME/pagelot, else ~/.local/share/pagelot). The first time, the
machine is made and the viewer is installed into C:\PL with the real installer, run headless from
the installation disk this pagelot was built with; later runs find it there.

The document is reached through a drive letter of the machine (H: is the host's root on the default
machine), its folders and name by their DOS names (a long name by its alias, as LETTER~1.PGL). A file
that no drive reaches, or whose path is too long for the viewer, is shown
through a link of its own in C:\VIEW. The file itself is only read. The viewer starts in the
document's folder (its current directory), so that Open and Save As start there.

With a display the viewer opens in a window; without one it runs headless: it shows the document,
writes a PNG of its screen, says where and leaves through Exit (with PAGELOT_KEYS set, that key
script is the input instead).

Headless without a key script, a file that is not a sound document is not shown: the terminal gets
what `pagelot check` finds in it, and the status is 2.

Keys of the window:
  arrows, PgUp, PgDn        scroll the page; Ctrl+Left, Ctrl+Right scroll by a window across
  Ctrl+PgUp, Ctrl+PgDn      the previous and the next page; Home, End the first and the last
  grey + and -              zoom in and out
  Esc, Alt+letter           the menu bar (Alt+X or Exit, then Y, leaves)
  mouse wheel               scrolls up and down; with Shift, or a horizontal wheel, across
  F11, Alt+Enter            full screen and back
  closing the window        ends the viewer as Exit does
The window's title names the document by its host name; the viewer shows its DOS alias.

Exit status: that of the viewer (0 after Exit; 99 when a key script of PAGELOT_KEYS is used up while
the viewer waits for input), 1 when the file is missing or a folder or the machine or the
installation cannot be made, 2 (headless) a file that is not a sound document.
)";

// Runs a host program with this program's environment and the `more` variables over it, in
// `folder`; its exit status, or -1 when it cannot start.
int RunWait(const fs::path& program, const std::vector<std::string>& args,
            const std::vector<std::string>& more, const fs::path& folder) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string& m : more) {
            replaced = replaced || text.rfind(m.substr(0, m.find('=') + 1), 0) == 0;
        }
        if (!replaced && text.rfind("PAGELOT_DOS_", 0) != 0) {
            environment.push_back(text);
        }
    }
    environment.insert(environment.end(), more.begin(), more.end());
    const int pid = dos::StartHostProgram(program.string(), args, environment, folder.string());
    return pid < 0 ? -1 : dos::WaitHostProgram(pid);
}

// `pagelot check` of the document in a process of its own, on a machine of its own: its exit status
// (0 sound, 2 not, 1 unreadable, -1 not run) and its report, for a run that has no one to read the
// viewer's messages.
int CheckDocument(const fs::path& file, std::string* report) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::string(*entry).rfind("PAGELOT_", 0) != 0) {
            environment.push_back(*entry);
        }
    }
    std::error_code ec;
    const int pid =
        dos::StartHostProgram(fs::read_symlink("/proc/self/exe", ec).string(), {"check", file.string()},
                              environment, "/", pipeFds[1], STDOUT_FILENO);
    close(pipeFds[1]);
    char buffer[4096];
    for (ssize_t n;
         pid >= 0 && ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR));) {
        report->append(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    close(pipeFds[0]);
    const int status = pid < 0 ? -1 : dos::WaitHostProgram(pid);
    // A file that DOS would not open for the reader is left to the viewer, which reaches it by its
    // alias.
    if (report->find("DOS refused it") != std::string::npos) {
        return 0;
    }
    return status;
}

// The DOS name of the document: its path through the machine's drives, each part by its 8.3 name or
// the alias DOS gives a longer one (or a folder hidden on the host); when no drive reaches it or the
// path is too long for the viewer, a link of its own in C:\VIEW that stays the same
// for the same file.
std::string DocumentDosName(const fs::path& file, std::string* error) {
    // The viewer takes a document path of at most 124 characters.
    if (std::string dosName = dos::DosAliasPathOf(file.string()); !dosName.empty() && dosName.size() < 120) {
        return dosName;
    }
    const fs::path aliases = dos::HostPathOf("C:\\VIEW");
    std::error_code ec;
    fs::create_directories(aliases, ec);
    std::string stem;
    for (const char c : file.stem().string()) {
        if (std::isalnum(static_cast<unsigned char>(c)) && stem.size() < 6) {
            stem += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
    }
    if (stem.empty()) {
        stem = "DOC";
    }
    for (int n = 1; n <= 99; ++n) {
        const std::string alias = (n < 10 ? stem : stem.substr(0, 5)) + "~" + std::to_string(n) + ".PGL";
        const fs::path link = aliases / alias;
        if (fs::is_symlink(link, ec)) {
            if (fs::read_symlink(link, ec) == file) {
                return "C:\\VIEW\\" + alias;
            }
            continue;
        }
        if (fs::exists(link, ec)) {
            continue;
        }
        fs::create_symlink(file, link, ec);
        if (ec) {
            *error = "cannot make the alias " + link.string() + ": " + ec.message();
            return "";
        }
        return "C:\\VIEW\\" + alias;
    }
    *error = "no free alias left in " + aliases.string();
    return "";
}

// A key script of this run's own in the machine folder, removed with the object: runs at once on one
// machine never read each other's.
class KeyScript {
  public:
    KeyScript(const fs::path& machine, const std::string& stem, const std::string& text) {
        std::string pattern = (machine / (stem + "-XXXXXX.keys")).string();
        const int fd = mkstemps(pattern.data(), 5);
        if (fd < 0) {
            return;
        }
        path_ = pattern;
        bool written = true;
        for (std::size_t done = 0; written && done < text.size();) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            written = n > 0 || (n < 0 && errno == EINTR);
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
        slot_ = cleanup::Add(path_);
        if (close(fd) != 0 || !written) {
            Remove();
        }
    }
    ~KeyScript() { Remove(); }
    KeyScript(const KeyScript&) = delete;
    KeyScript& operator=(const KeyScript&) = delete;

    // "" when it could not be written.
    const std::string& path() const { return path_; }

  private:
    void Remove() {
        if (!path_.empty()) {
            unlink(path_.c_str());
            cleanup::Forget(slot_);
            path_.clear();
        }
    }
    std::string path_;
    int slot_ = -1;  // a signal that ends this run removes the script too
};

// The lock under which one run installs while others wait for it; released with the object.
class InstallLock {
  public:
    explicit InstallLock(const fs::path& machine)
        : fd_(open((machine / "install.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~InstallLock() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;

  private:
    int fd_;
};

// The installed viewer on the machine, installing it first when it is not there: one run installs,
// others that start meanwhile wait and find it installed.
bool EnsureInstalled(const fs::path& viewer, const fs::path& machine) {
    if (fs::exists(viewer)) {
        return true;
    }
    const InstallLock lock(machine);
    if (fs::exists(viewer)) {
        return true;
    }
    const fs::path disk = InstallationDisk();
    const fs::path installer = disk / "INSTALL.EXE";
    if (!fs::exists(installer)) {
        std::cerr << "pagelot view: the installation disk " << disk << " is not built (no INSTALL.EXE)\n";
        return false;
    }
    const std::string diskDos = dos::DosNameOf(disk.string());
    if (diskDos.empty()) {
        std::cerr << "pagelot view: no drive of the machine " << machine << " reaches the installation disk "
                  << disk << "\n";
        return false;
    }
    std::cerr << "pagelot view: installing Pagelot into C:\\PL of the machine " << machine << "\n";
    // The user takes every offer: C:\PL, and the earlier files there when some are left.
    const KeyScript script(machine, "install", "key RET\nkey RET\nkey RET\nkey RET\n");
    if (script.path().empty()) {
        std::cerr << "pagelot view: cannot write a key script in " << machine << "\n";
        return false;
    }
    std::error_code ec;
    fs::create_directories(dos::HostPathOf("C:\\TEMP"), ec);
    const int status = RunWait(installer, {},
                               {"PAGELOT_MACHINE=" + machine.string(), "PAGELOT_HOST=headless",
                                "PAGELOT_KEYS=" + script.path(), "PAGELOT_CAPTURE=", "TEMP=C:\\TEMP"},
                               dos::HostPathOf("C:\\"));
    if (status != 0 || !fs::exists(viewer)) {
        std::cerr << "pagelot view: the installer ended with status " << status
                  << " and did not install the viewer\n";
        return false;
    }
    return true;
}

int View(const std::string& path) {
    std::error_code ec;
    const fs::path file = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (!ec && fs::is_directory(file, ec)) {
        std::cerr << "pagelot view: " << path << " is a folder; view needs a document (FILE.pgl)\n";
        return 1;
    }
    if (ec || !fs::is_regular_file(file)) {
        std::cerr << "pagelot view: " << path << ": no such file\n";
        return 1;
    }
    const bool display = std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
    const char* host = std::getenv("PAGELOT_HOST");
    const bool headless =
        (host != nullptr && std::string(host) == "headless") || (host == nullptr && !display);
    const char* keys = std::getenv("PAGELOT_KEYS");
    // Headless and without a key script of the user's, the viewer shows the document, takes its picture
    // and leaves through Exit, so that the run ends as a person's would (status 0).
    const bool ownScript = headless && (keys == nullptr || *keys == '\0');
    // Nobody reads the viewer's message on a document that does not open in such a run: the terminal
    // is told instead.
    if (ownScript) {
        std::string report;
        if (const int verdict = CheckDocument(file, &report); verdict == 1 || verdict == 2) {
            std::cerr << "pagelot view: " << path << " is not a sound KDX document; pagelot check says:\n"
                      << report;
            return verdict;
        }
    }
    const std::string booted = dos::BootMachine(fs::read_symlink("/proc/self/exe", ec).string());
    if (!booted.empty()) {
        std::cerr << "pagelot view: " << booted << "\n";
        return 1;
    }
    const fs::path machine = dos::MachineFolderPath();
    const fs::path viewer = dos::HostPathOf("C:\\PL\\PAGELOTD.EXE");
    if (viewer.empty() || !EnsureInstalled(viewer, machine)) {
        return 1;
    }
    std::vector<std::string> env = {"PAGELOT_MACHINE=" + machine.string()};
    const fs::path capture = machine / "view.png";
    const char* named = std::getenv("PAGELOT_CAPTURE");
    const fs::path shot = named != nullptr && *named != '\0' ? fs::path(named) : capture;
    std::optional<KeyScript> script;
    if (headless) {
        env.push_back("PAGELOT_HOST=headless");
        if (ownScript) {
            std::error_code ignored;
            fs::remove(shot, ignored);
            script.emplace(machine, "view",
                           "# pagelot view: the document's picture, then Exit.\nsnap " + shot.string() +
                               "\nkey ALT-X\ntext y\n");
            if (script->path().empty()) {
                std::cerr << "pagelot view: cannot write a key script in " << machine << "\n";
                return 1;
            }
            env.push_back("PAGELOT_KEYS=" + script->path());
            env.push_back("PAGELOT_CAPTURE=");
        } else if (named == nullptr) {
            env.push_back("PAGELOT_CAPTURE=" + capture.string());
        }
    }
    // The DOS name as late as can be: an alias can move when a long name that sorts before it comes
    // or goes in a folder on the way.
    std::string error;
    const std::string document = DocumentDosName(file, &error);
    if (document.empty()) {
        std::cerr << "pagelot view: "
                  << (error.empty() ? file.string() + " has no DOS name on the machine" : error) << "\n";
        return 1;
    }
    // The viewer starts in the document's folder, so that Open and Save As start where the document is:
    // as the command interpreter passes its current drive and directory to a program it runs. A
    // document reached through a link of C:\VIEW, or in a folder deeper than a DOS current directory
    // can be (63 characters after "D:\"), starts in the viewer's folder.
    fs::path start = viewer.parent_path();
    if (const std::size_t slash = document.rfind('\\');
        document.rfind("C:\\VIEW\\", 0) != 0 && slash != std::string::npos && slash >= 2 && slash <= 3 + 63) {
        const std::string folder = slash == 2 ? document.substr(0, 3) : document.substr(0, slash);
        env.push_back(std::string("PAGELOT_DOS_DRIVE=") + folder[0]);
        env.push_back("PAGELOT_DOS_DIRS=" + folder);
        start = file.parent_path();
    }
    const int status = RunWait(viewer, {document}, env, start);
    if (status < 0) {
        std::cerr << "pagelot view: cannot start " << viewer << "\n";
        return 1;
    }
    if (headless) {
        std::error_code ignored;
        if (fs::exists(shot, ignored)) {
            std::cout << "Screen written to " << shot.string() << "\n";
        } else {
            std::cout << "The viewer ended before its screen was written\n";
        }
    }
    return status;
}

int RunView(const Args& args) {
    return RunOnOneDocument(args, kName, kUsage, View);
}

const CommandRegistration registration{
    {kName, "FILE.pgl", "shows a document in the installed viewer", RunView}};

}  // namespace

}  // namespace pagelot
