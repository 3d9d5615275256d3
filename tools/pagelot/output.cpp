#include "tools/pagelot/output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "tools/kdxwrite/kdxfile.h"
#include "tools/pagelot/cleanup.h"
#include "tools/pagelot/reader.h"

namespace pagelot {

namespace fs = std::filesystem;

namespace {

// The slot of the work file in the signals' clean-up; one output at a time.
int g_iWorkSlot = -1;

std::string FolderOf(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

// The name of a hidden work file beside `target`, short enough for its folder: a name that is long
// already is cut in the middle, its extension kept, so that the work file is still known by it.
std::string HiddenWorkName(const std::string& target) {
    const std::string name = fs::path(target).filename().string();
    long limit = pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
    if (limit <= 0) {
        limit = 255;
    }
    constexpr std::size_t kAdded = 1 + 12;  // "." before, ".part-XXXXXX" after
    const std::size_t room = static_cast<std::size_t>(limit) > kAdded ? static_cast<std::size_t>(limit) - kAdded : 1;
    std::string kept = name;
    if (kept.size() > room) {
        const std::string ext = fs::path(name).extension().string();
        kept = ext.size() < room ? name.substr(0, room - ext.size()) + ext : name.substr(0, room);
    }
    return "." + kept + ".part-XXXXXX";
}

}  // namespace

std::string WriteProblem(const std::string& path, int error) {
    return "cannot write " + path + ": " + kdxwrite::WriteFailureReason(error != 0 ? error : EIO, FolderOf(path));
}

Output::~Output() {
    Discard();
}

std::string Output::Begin(const std::string& name, WorkName style) {
    Discard();
    name_ = name;
    toStdout_ = name == "-";
    target_ = name;
    struct stat info {};
    if (!toStdout_) {
        // A symbolic link stands for the file it names, however many links lead there.
        std::error_code ec;
        const fs::path resolved = fs::weakly_canonical(fs::absolute(name, ec), ec);
        if (!ec && fs::is_symlink(fs::symlink_status(name, ec))) {
            target_ = resolved.string();
        }
    }
    const bool exists = !toStdout_ && stat(target_.c_str(), &info) == 0;
    direct_ = toStdout_ || (exists && (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)));
    if (exists && !direct_ && !S_ISREG(info.st_mode)) {
        return "cannot write " + name + ": it is neither a file, a device nor a FIFO";
    }
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = exists && !direct_ ? (info.st_mode & 07777) : (0666 & ~mask);

    std::string pattern;
    if (direct_) {
        pattern = (TempRoot() / "pagelot-out-XXXXXX").string();
    } else if (style == WorkName::kHidden) {
        pattern = (fs::path(FolderOf(target_)) / HiddenWorkName(target_)).string();
    } else {
        pattern = (fs::path(FolderOf(target_)) / "pagelot-XXXXXX").string();
    }
    {
        sigset_t all, saved;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &saved);
        fd_ = mkostemp(pattern.data(), O_CLOEXEC);
        const int error = errno;
        if (fd_ >= 0) {
            work_ = pattern;
            g_iWorkSlot = cleanup::Add(work_);
        }
        sigprocmask(SIG_SETMASK, &saved, nullptr);
        if (fd_ < 0) {
            return WriteProblem(direct_ ? pattern : target_, error);
        }
    }
    // The writer of the work file holds this lock while it lives: a later run tells a work file
    // left by a killed run by its free lock.
    flock(fd_, LOCK_EX);
    if (!direct_) {
        fchmod(fd_, mode_);
    }
    return "";
}

void Output::Discard() {
    if (!work_.empty()) {
        unlink(work_.c_str());
        cleanup::Forget(g_iWorkSlot);
        g_iWorkSlot = -1;
        work_.clear();
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

std::string Output::Commit() {
    if (work_.empty()) {
        return "cannot write " + name_ + ": nothing was written";
    }
    std::string problem;
    // The writer may have put a file of its own in the work file's place (the print job writes through
    // a scratch file and a rename): the work file is taken by its name from here on.
    const int work = open(work_.c_str(), O_RDWR | O_CLOEXEC);
    if (work < 0) {
        problem = WriteProblem(name_, errno);
        Discard();
        return problem;
    }
    if (direct_) {
        // The complete stream into the device, the FIFO or standard output; a reader that goes away
        // is a failed write, not the end of the process.
        const int out = toStdout_ ? dup(STDOUT_FILENO) : open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        struct sigaction ignore {}, saved {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &saved);
        bool ok = out >= 0;
        int error = out >= 0 ? 0 : errno;
        char buffer[65536];
        while (ok) {
            const ssize_t n = read(work, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                ok = n == 0;
                error = ok ? 0 : errno;
                break;
            }
            error = kdxwrite::WriteAll(out, buffer, static_cast<std::size_t>(n));
            ok = error == 0;
        }
        if (out >= 0 && close(out) != 0 && ok && errno != EINVAL) {
            ok = false;
            error = errno;
        }
        sigaction(SIGPIPE, &saved, nullptr);
        close(work);
        if (!ok) {
            problem = error == EPIPE ? "cannot write " + name_ + ": its reader stopped reading"
                                     : WriteProblem(toStdout_ ? "the standard output" : name_, error);
        }
        Discard();
        return problem;
    }
    const bool kept = fchmod(work, mode_) == 0 && fsync(work) == 0;
    const int error = errno;
    close(work);
    if (!kept) {
        problem = WriteProblem(name_, error);
    } else if (std::rename(work_.c_str(), target_.c_str()) != 0) {
        problem = WriteProblem(name_, errno);
    } else {
        cleanup::Forget(g_iWorkSlot);
        g_iWorkSlot = -1;
        work_.clear();
        // The new name on the disk too.
        const int dirFd = open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            fsync(dirFd);
            close(dirFd);
        }
    }
    Discard();
    return problem;
}

}  // namespace pagelot
