#include "tools/pagelot/cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace pagelot::cleanup {

namespace {

constexpr int kSlots = 8;
constexpr int kPathBytes = 4096;

// The registered paths, in fixed buffers that a signal handler may read: a slot is filled and
// emptied with the signals blocked. A slot holds a path to remove whole, or a shared folder to remove
// only when it is empty.
enum Slot : sig_atomic_t { kFree = 0, kWhole = 1, kIfEmpty = 2 };
char g_aszPaths[kSlots][kPathBytes];
volatile sig_atomic_t g_abUsed[kSlots];
bool g_bHandlers = false;

class BlockSignals {
  public:
    BlockSignals() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &saved_);
    }
    ~BlockSignals() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    BlockSignals(const BlockSignals&) = delete;
    BlockSignals& operator=(const BlockSignals&) = delete;

  private:
    sigset_t saved_;
};

// The kernel's directory entries, read without the C library's allocating readdir.
struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Removes `name` in the folder `dirFd`, a folder with everything in it (at most `depth` levels),
// with async-signal-safe calls only.
void RemoveAt(int dirFd, const char* name, int depth) {
    if (unlinkat(dirFd, name, 0) == 0 || (errno != EISDIR && errno != EPERM) || depth == 0) {
        return;
    }
    const int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    alignas(LinuxDirent64) char buffer[2048];
    for (long n; (n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
        for (long at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + at);
            at += entry->d_reclen;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                RemoveAt(fd, entry->d_name, depth - 1);
            }
        }
    }
    close(fd);
    unlinkat(dirFd, name, AT_REMOVEDIR);
}

void EndOnSignal(int sig) {
    RemoveAllNow();
    signal(sig, SIG_DFL);
    raise(sig);
}

void InstallHandlers() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
            (current.sa_flags & SA_SIGINFO) == 0) {
            struct sigaction action {};
            action.sa_handler = EndOnSignal;
            sigfillset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
    }
}

int Register(const std::string& path, Slot kind) {
    if (path.empty() || path.size() >= kPathBytes) {
        return -1;
    }
    BlockSignals blocked;
    if (!g_bHandlers) {
        g_bHandlers = true;
        InstallHandlers();
    }
    for (int i = 0; i < kSlots; ++i) {
        if (g_abUsed[i] == 0) {
            std::memcpy(g_aszPaths[i], path.c_str(), path.size() + 1);
            g_abUsed[i] = kind;
            return i;
        }
    }
    return -1;
}

}  // namespace

int Add(const std::string& path) {
    return Register(path, kWhole);
}

void Forget(int slot) {
    if (slot >= 0 && slot < kSlots) {
        BlockSignals blocked;
        g_abUsed[slot] = 0;
    }
}

void RemoveAllNow() {
    // Later registrations lie inside earlier ones (a swap folder in a job folder): the latest first.
    for (int i = kSlots - 1; i >= 0; --i) {
        if (g_abUsed[i] == kWhole) {
            RemoveAt(AT_FDCWD, g_aszPaths[i], 6);
        } else if (g_abUsed[i] == kIfEmpty) {
            unlinkat(AT_FDCWD, g_aszPaths[i], AT_REMOVEDIR);
        }
        g_abUsed[i] = kFree;
    }
}

std::string RunsFolder(const std::string& root) {
    return root + "/pagelot-" + std::to_string(geteuid());
}

bool IsOwnPrivateFolder(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
           (info.st_mode & 077) == 0;
}

TempFolder::TempFolder(const std::string& pattern, const std::string& shared) {
    std::string made = pattern;
    BlockSignals blocked;
    // The shared folder first, so that a signal removes it after this folder (the latest first).
    const int sharedSlot = shared.empty() ? -1 : Register(shared, kIfEmpty);
    if (!shared.empty()) {
        mkdir(shared.c_str(), 0700);
        if (!IsOwnPrivateFolder(shared)) {
            Forget(sharedSlot);  // another's, or not a folder: not ours to use or remove
            return;
        }
    }
    if (mkdtemp(made.data()) == nullptr) {
        Forget(sharedSlot);
        return;
    }
    path_ = made;
    shared_ = shared;
    sharedSlot_ = sharedSlot;
    // The lock is taken on the folder itself; the descriptor is not passed on to programs this one
    // starts (they may outlive it), but a forked worker shares it.
    lock_ = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ >= 0) {
        flock(lock_, LOCK_EX | LOCK_NB);
    }
    slot_ = Add(path_);
}

TempFolder::~TempFolder() {
    Remove();
}

void TempFolder::Remove() {
    if (path_.empty()) {
        return;
    }
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    Forget(slot_);
    slot_ = -1;
    if (!shared_.empty()) {
        rmdir(shared_.c_str());  // fails while other runs' folders are in it
        Forget(sharedSlot_);
        sharedSlot_ = -1;
        shared_.clear();
    }
    if (lock_ >= 0) {
        close(lock_);
        lock_ = -1;
    }
    path_.clear();
}

int RemoveAbandonedFolders(const std::string& root, const std::vector<std::string>& prefixes) {
    namespace fs = std::filesystem;
    int removed = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code e;
        const bool named = std::any_of(prefixes.begin(), prefixes.end(), [&](const std::string& prefix) {
            return name.size() == prefix.size() + 6 && name.rfind(prefix, 0) == 0;
        });
        if (!named || entry.is_symlink(e) ||
            !entry.is_directory(e) || now - entry.last_write_time(e) < std::chrono::minutes(1)) {
            continue;
        }
        const int fd = open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        struct stat info {};
        if (fstat(fd, &info) == 0 && info.st_uid == geteuid() && flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fs::remove_all(entry.path(), e);
            removed += e ? 0 : 1;
        }
        close(fd);
    }
    return removed;
}

}  // namespace pagelot::cleanup
