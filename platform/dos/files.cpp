// File handles: create, open with access and sharing modes, read, write, seek, commit, close,
// duplicate, delete, rename, attributes, date and time, and the handle information of IOCTL.
//
// DOS keeps one handle table a program (its size set by FILES= in CONFIG.SYS, here the machine's
// `files`), with handles 0 to 4 given to CON (in, out, error), AUX and PRN. SHARE checks every open
// against the opens of every program: here each open file holds advisory byte locks (open file
// description locks) on a lock file of the machine named by the file's device and inode, one byte
// a fact ("someone reads", "someone denies writing", ...), so that the rules hold between processes.
// A private machine has one program and no share folder: it counts the same facts in memory.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <utility>

#include "platform/dos/machine.h"

namespace dos {

struct OpenFile {
    enum class Kind { kFile, kConsole, kNull, kDevice };
    Kind kind = Kind::kFile;
    int fd = -1;
    bool ownsFd = true;
    std::uint8_t drive = 0;
    std::uint8_t mode = 0;
    std::uint16_t deviceInfo = 0;
    bool written = false;
    std::string hostPath;
    std::string device;
    std::shared_ptr<DeviceStream> deviceStream;
    int shareFd = -1;
    std::string sharePath;
    std::uint8_t sharedBytes = 0;  // a private machine's: the facts this open holds, one bit each
    std::pair<dev_t, ino_t> sharedFile{};
    bool pendingTime = false;
    std::uint16_t date = 0;
    std::uint16_t time = 0;
    long long readErrorAt = -1;  // a byte that cannot be read ([faults] read error)
    bool seeked = false;         // the position was set since the last write

    ~OpenFile();
};

namespace {

enum ShareByte : off_t {
    kHasRead = 0,
    kHasWrite = 1,
    kDeniesRead = 2,
    kDeniesWrite = 3,
    kCompat = 4,
    kShared = 5
};

std::uint16_t FailWith(std::uint16_t returned, std::uint16_t extended) {
    Fail(extended);
    return returned;
}

bool HostReadOnly(const struct stat& info) {
    return (info.st_mode & S_IWUSR) == 0;
}

std::string ShareFolder() {
    return TheMachine().folder + "/share";
}

bool PrivateMachine() {
    return TheMachine().privateMachine;
}

// A private machine's opens: for each file, how many opens hold each fact.
using ShareCounts = std::array<int, kShared + 1>;
std::map<std::pair<dev_t, ino_t>, ShareCounts>& PrivateShares() {
    static std::map<std::pair<dev_t, ino_t>, ShareCounts> shares;
    return shares;
}

// Serialises the check-and-lock of opens between the programs of the machine. Nested guards in
// one program share the outer one (a second flock on a new descriptor would wait for ourselves).
class ShareGuard {
  public:
    ShareGuard() {
        if (depth_++ > 0 || PrivateMachine()) {
            return;
        }
        ::mkdir(ShareFolder().c_str(), 0777);
        fd_ = ::open((ShareFolder() + "/.guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~ShareGuard() {
        --depth_;
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    ShareGuard(const ShareGuard&) = delete;
    ShareGuard& operator=(const ShareGuard&) = delete;

  private:
    static inline int depth_ = 0;
    int fd_ = -1;
};

std::string LockFileOf(const struct stat& info) {
    char name[64];
    std::snprintf(name, sizeof name, "/%llx-%llx", static_cast<unsigned long long>(info.st_dev),
                  static_cast<unsigned long long>(info.st_ino));
    return ShareFolder() + name;
}

bool Held(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) {
        return false;
    }
    return lock.l_type != F_UNLCK;
}

bool Hold(int fd, off_t byte) {
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Does any program hold a byte of this lock file?
bool AnyHeld(int fd) {
    for (off_t byte = kHasRead; byte <= kShared; ++byte) {
        if (Held(fd, byte)) {
            return true;
        }
    }
    return false;
}

// Does any program hold the file open? (DOS refuses to delete or rename a file in use.)
bool InUse(const struct stat& info) {
    if (PrivateMachine()) {
        return PrivateShares().count({info.st_dev, info.st_ino}) != 0;
    }
    const int fd = ::open(LockFileOf(info).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool used = AnyHeld(fd);
    ::close(fd);
    return used;
}

// Files made by create unique (5Ah) are temporary by nature; a program that is killed leaves them
// behind (the viewer's swap file). Each program that makes one keeps a record of them in the share
// folder, "unique-PID-N": one line "DEVICE INODE HOSTPATH" a file, the record locked (flock) for
// as long as the program lives. A program that ends through exit() drops its record: what it left
// it meant to leave, except the files it tried to delete and could not (their drive had stopped
// answering): the record then keeps those alone, for the next boot to clear. A record that nobody
// holds locked is that of a program that no longer runs.
class UniqueFiles {
  public:
    ~UniqueFiles() {
        if (fd_ < 0) {
            return;
        }
        std::string left;
        for (const Made& file : files_) {
            struct stat info;
            if (file.deleteFailed && ::lstat(file.hostPath.c_str(), &info) == 0 &&
                info.st_dev == file.device && info.st_ino == file.inode) {
                left += Line(file);
            }
        }
        if (left.empty() || ::ftruncate(fd_, 0) != 0 || ::write(fd_, left.data(), left.size()) < 0) {
            ::unlink(path_.c_str());
        }
        ::close(fd_);
    }
    void Add(const struct stat& info, const std::string& hostPath) {
        // A private machine is never booted again, so nobody would read its record.
        if (PrivateMachine() || (fd_ < 0 && !Open())) {
            return;
        }
        files_.push_back({info.st_dev, info.st_ino, hostPath, false});
        const std::string line = Line(files_.back());
        if (::write(fd_, line.data(), line.size()) < 0) {
            return;  // without a record the file is only not cleared after a kill
        }
    }
    // A delete of the file at a host path failed.
    void DeleteFailed(const std::string& hostPath) {
        for (Made& file : files_) {
            file.deleteFailed = file.deleteFailed || file.hostPath == hostPath;
        }
    }

  private:
    struct Made {
        dev_t device;
        ino_t inode;
        std::string hostPath;
        bool deleteFailed;
    };
    static std::string Line(const Made& file) {
        return std::to_string(static_cast<unsigned long long>(file.device)) + " " +
               std::to_string(static_cast<unsigned long long>(file.inode)) + " " + file.hostPath + "\n";
    }
    bool Open() {
        ::mkdir(ShareFolder().c_str(), 0777);
        for (int n = 0; n < 100 && fd_ < 0; ++n) {
            path_ = ShareFolder() + "/unique-" + std::to_string(::getpid()) + "-" + std::to_string(n);
            fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0666);
        }
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::unlink(path_.c_str());
            ::close(fd_);
            fd_ = -1;
        }
        return fd_ >= 0;
    }
    int fd_ = -1;
    std::string path_;
    std::vector<Made> files_;
};

UniqueFiles& TheUniqueFiles() {
    static UniqueFiles files;
    return files;
}

// The files this program made by create unique that are still its scratch: on the host their
// owner's alone (the viewer's swap file holds decoded pages). Renamed to a name of their own (the
// work file of a copy or a print file taking its place), they become a file as any other the program
// makes, with the mode the umask gives.
std::set<std::pair<dev_t, ino_t>>& PrivateScratch() {
    static std::set<std::pair<dev_t, ino_t>> files;
    return files;
}

void EndScratch(const struct stat& info, const std::string& hostPath) {
    if (PrivateScratch().erase({info.st_dev, info.st_ino}) != 0) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::chmod(hostPath.c_str(), 0666 & ~mask);
    }
}

// Removes the files of a record whose program no longer runs: each one still at its place (the
// same file, not one made there since) and open in no program. True when the record is done with.
bool ClearLeftUniqueFiles(const std::string& record) {
    std::FILE* in = std::fopen(record.c_str(), "r");
    if (in == nullptr) {
        return false;
    }
    bool done = true;
    unsigned long long device = 0, inode = 0;
    char path[4096];
    while (std::fscanf(in, "%llu %llu %4095[^\n]\n", &device, &inode, path) == 3) {
        struct stat info;
        if (::lstat(path, &info) != 0 || !S_ISREG(info.st_mode) || info.st_dev != device ||
            info.st_ino != inode) {
            continue;
        }
        if (InUse(info)) {
            done = false;  // another program has opened it meanwhile: perhaps later
            continue;
        }
        ::unlink(path);
    }
    std::fclose(in);
    return done;
}

// What an open holds and what it cannot go with, one bit a fact. Access 0 read, 1 write, 2 both;
// sharing 0 compatibility, 1 deny all, 2 deny write, 3 deny read, 4 deny none. A compatibility open
// for reading of a read-only file counts as deny-write, as SHARE does it.
struct ShareClaim {
    std::uint8_t holds = 0;
    std::uint8_t refuses = 0;  // facts that others' opens must not hold
};
ShareClaim ClaimOf(const struct stat& info, std::uint8_t mode) {
    const int access = mode & 0x07;
    int sharing = (mode >> 4) & 0x07;
    if (sharing == 0 && access == 0 && HostReadOnly(info)) {
        sharing = 2;
    }
    const bool reads = access == 0 || access == 2;
    const bool writes = access == 1 || access == 2;
    const bool deniesRead = sharing == 1 || sharing == 3;
    const bool deniesWrite = sharing == 1 || sharing == 2;
    const auto bit = [](ShareByte fact) { return static_cast<std::uint8_t>(1u << fact); };
    ShareClaim claim;
    claim.holds = static_cast<std::uint8_t>((reads ? bit(kHasRead) : 0) | (writes ? bit(kHasWrite) : 0) |
                                            (deniesRead ? bit(kDeniesRead) : 0) |
                                            (deniesWrite ? bit(kDeniesWrite) : 0) |
                                            bit(sharing == 0 ? kCompat : kShared));
    claim.refuses = static_cast<std::uint8_t>(
        (reads ? bit(kDeniesRead) : 0) | (writes ? bit(kDeniesWrite) : 0) | (deniesRead ? bit(kHasRead) : 0) |
        (deniesWrite ? bit(kHasWrite) : 0) | bit(sharing == 0 ? kShared : kCompat));
    return claim;
}

// The sharing check of an open on a private machine. Returns 0 with the facts taken, or the error.
std::uint16_t ClaimPrivateSharing(const struct stat& info, std::uint8_t mode, OpenFile* file) {
    const ShareClaim claim = ClaimOf(info, mode);
    const std::pair<dev_t, ino_t> key{info.st_dev, info.st_ino};
    const auto found = PrivateShares().find(key);
    for (int fact = kHasRead; fact <= kShared; ++fact) {
        if ((claim.refuses >> fact & 1u) != 0 && found != PrivateShares().end() && found->second[fact] > 0) {
            return kSharingViolation;
        }
    }
    ShareCounts& counts = PrivateShares()[key];
    for (int fact = kHasRead; fact <= kShared; ++fact) {
        counts[fact] += claim.holds >> fact & 1;
    }
    file->sharedBytes = claim.holds;
    file->sharedFile = key;
    return kOk;
}

// The sharing check of an open. Returns 0 and the lock descriptor, or the error.
std::uint16_t ClaimSharing(const struct stat& info, std::uint8_t mode, OpenFile* file) {
    if (PrivateMachine()) {
        return ClaimPrivateSharing(info, mode, file);
    }
    const ShareClaim claim = ClaimOf(info, mode);
    const std::string path = LockFileOf(info);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        return kOk;  // no lock file (read-only machine folder): open without sharing checks
    }
    for (int fact = kHasRead; fact <= kShared; ++fact) {
        if ((claim.refuses >> fact & 1u) != 0 && Held(fd, fact)) {
            ::close(fd);
            return kSharingViolation;
        }
    }
    for (int fact = kHasRead; fact <= kShared; ++fact) {
        if ((claim.holds >> fact & 1u) != 0 && !Hold(fd, fact)) {
            ::close(fd);
            return kSharingViolation;
        }
    }
    file->shareFd = fd;
    file->sharePath = path;
    return kOk;
}

std::vector<std::shared_ptr<OpenFile>>& Table() {
    Machine& machine = TheMachine();
    auto& table = machine.handles;
    if (table.empty()) {
        table.resize(static_cast<std::size_t>(machine.files));
        for (int i = 0; i < 3; ++i) {
            auto console = std::make_shared<OpenFile>();
            console->kind = OpenFile::Kind::kConsole;
            console->fd = i;
            console->ownsFd = false;
            console->mode = i == 0 ? kAccessRead : kAccessWrite;
            console->device = "CON";
            console->deviceInfo = i == 0 ? 0x80D1 : 0x80D2;
            table[i] = console;
        }
        for (int i = 3; i < 5; ++i) {
            auto device = std::make_shared<OpenFile>();
            device->kind = OpenFile::Kind::kDevice;
            device->mode = kAccessReadWrite;
            device->device = i == 3 ? "AUX" : "PRN";
            device->deviceInfo = 0x80C0;
            table[i] = device;
        }
    }
    return table;
}

std::shared_ptr<OpenFile> Lookup(Handle handle) {
    auto& table = Table();
    return handle < table.size() ? table[handle] : nullptr;
}

std::uint16_t Install(std::shared_ptr<OpenFile> file, Handle* handle) {
    auto& table = Table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (!table[i]) {
            table[i] = std::move(file);
            *handle = static_cast<Handle>(i);
            return kOk;
        }
    }
    return Fail(kTooManyOpenFiles);
}

bool HasFreeHandle() {
    for (const auto& slot : Table()) {
        if (!slot) {
            return true;
        }
    }
    return false;
}

bool IsProgramName(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) {
        return false;
    }
    const std::string extension = name.substr(dot);
    return extension == ".EXE" || extension == ".COM";
}

// A program copied through DOS stays runnable on the host: execute wherever it may be read.
void GrantRunBit(int fd) {
    struct stat info;
    if (::fstat(fd, &info) == 0) {
        ::fchmod(fd, (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2));
    }
}

std::uint16_t OpenDevice(const std::string& device, std::uint8_t mode, Handle* handle) {
    if (!HasFreeHandle()) {
        return Fail(kTooManyOpenFiles);
    }
    auto file = std::make_shared<OpenFile>();
    file->device = device;
    file->mode = mode;
    if (device == "CON") {
        file->kind = OpenFile::Kind::kConsole;
        file->fd = (mode & 7) == kAccessRead ? 0 : 1;
        file->ownsFd = false;
        file->deviceInfo = 0x80D3;
    } else if (device == "NUL" || device == "CLOCK$") {
        file->kind = OpenFile::Kind::kNull;
        file->deviceInfo = device == "NUL" ? 0x8084 : 0x8088;
    } else {
        file->kind = OpenFile::Kind::kDevice;
        file->deviceInfo = 0x80C0;
    }
    return Install(file, handle);
}

enum class Creation { kOpen, kCreate, kCreateNew };

// Open (3Dh), create (3Ch) and create new (5Bh) share this path.
std::uint16_t OpenOrCreate(const char* dosName, std::uint8_t mode, std::uint8_t attributes, Creation creation,
                           Handle* handle) {
    DosPath path;
    if (const std::uint16_t error = ParseDosPath(dosName, &path); error != kOk) {
        return error;
    }
    if ((mode & 0x07) > 2 || ((mode >> 4) & 0x07) > 4) {
        return Fail(kInvalidAccessCode);
    }
    if (const std::string device = DeviceNameOf(path); !device.empty()) {
        return OpenDevice(device, mode, handle);
    }
    if (path.parts.empty()) {
        return Fail(creation == Creation::kOpen ? kFileNotFound : kAccessDenied);
    }
    if (HasWildcard(path.parts.back())) {
        return Fail(creation == Creation::kOpen ? kFileNotFound : kPathNotFound);
    }
    if (const std::uint16_t error = CheckDriveReady(path.drive, creation != Creation::kOpen); error != kOk) {
        return error;
    }
    if (LockedByFault(path.Text())) {
        return FailWith(kAccessDenied, kSharingViolation);
    }
    if (!HasFreeHandle()) {
        return Fail(kTooManyOpenFiles);
    }
    bool parentExists = false;
    const std::string host = HostPathFor(path, &parentExists);
    if (!parentExists) {
        return Fail(kPathNotFound);
    }
    struct stat info;
    const bool exists = ::stat(host.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) {
        return Fail(kAccessDenied);
    }
    if (creation == Creation::kCreateNew && exists) {
        return Fail(kFileExists);
    }
    if (creation == Creation::kOpen && !exists) {
        return Fail(kFileNotFound);
    }
    const int access = creation == Creation::kOpen ? (mode & 0x07) : kAccessReadWrite;
    if (exists && access != kAccessRead && HostReadOnly(info)) {
        return Fail(kAccessDenied);
    }
    int flags = O_CLOEXEC | (access == kAccessRead ? O_RDONLY : access == kAccessWrite ? O_WRONLY : O_RDWR);
    if (creation != Creation::kOpen) {
        flags |= O_CREAT;
    }
    if (creation == Creation::kCreateNew) {
        flags |= O_EXCL;
    }
    const int fd = ::open(host.c_str(), flags, 0666);
    if (fd < 0) {
        if (errno == EEXIST) {
            return Fail(kFileExists);
        }
        if (errno == ENOENT || errno == ENOTDIR) {
            return Fail(creation == Creation::kOpen ? kFileNotFound : kPathNotFound);
        }
        return Fail(errno == EROFS ? kWriteProtected : kAccessDenied);
    }
    auto file = std::make_shared<OpenFile>();
    file->fd = fd;
    file->drive = path.drive;
    file->mode = creation == Creation::kOpen ? mode : static_cast<std::uint8_t>(kAccessReadWrite);
    file->hostPath = host;
    for (const Faults::ReadError& fault : TheMachine().faults.readErrors) {
        if (fault.dosPath == path.Text()) {
            file->readErrorAt = fault.offset;
        }
    }
    ::fstat(fd, &info);
    // A sharing violation comes back from open as "access denied"; function 59h tells the truth.
    if (ClaimSharing(info, file->mode, file.get()) != kOk) {
        const bool created = creation != Creation::kOpen && !exists;
        file.reset();
        if (created) {
            ::unlink(host.c_str());
        }
        return FailWith(kAccessDenied, kSharingViolation);
    }
    if (creation != Creation::kOpen) {
        if (exists && ::ftruncate(fd, 0) != 0) {
            return Fail(kAccessDenied);
        }
        if (IsProgramName(path.parts.back())) {
            GrantRunBit(fd);
        }
        if ((attributes & kAttrReadOnly) != 0) {
            ::fchmod(fd, info.st_mode & 07777 & ~(S_IWUSR | S_IWGRP | S_IWOTH));
        }
    }
    return Install(file, handle);
}

std::uint16_t PackDate(const std::tm& t) {
    const int year = t.tm_year + 1900 < 1980 ? 0 : t.tm_year + 1900 - 1980;
    return static_cast<std::uint16_t>((year > 127 ? 127 : year) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}
std::uint16_t PackTime(const std::tm& t) {
    return static_cast<std::uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

std::time_t Unpack(std::uint16_t date, std::uint16_t time) {
    std::tm t{};
    t.tm_year = (date >> 9) + 80;
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = (time & 0x1F) * 2;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

bool ApplyTime(int fd, std::uint16_t date, std::uint16_t time) {
    const std::time_t when = Unpack(date, time);
    if (when == static_cast<std::time_t>(-1)) {
        return false;
    }
    struct timespec times[2];
    times[0].tv_sec = when;
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::futimens(fd, times) == 0;
}

std::uint16_t CheckFileDrive(const OpenFile& file, bool writing) {
    return file.kind == OpenFile::Kind::kFile ? CheckDriveReady(file.drive, writing)
                                              : static_cast<std::uint16_t>(kOk);
}

}  // namespace

OpenFile::~OpenFile() {
    if (deviceStream) {
        CloseDeviceTarget(*deviceStream);
    }
    if (fd >= 0 && ownsFd) {
        if (pendingTime) {
            ApplyTime(fd, date, time);
        }
        ::close(fd);
    }
    if (sharedBytes != 0) {
        const auto found = PrivateShares().find(sharedFile);
        if (found != PrivateShares().end()) {
            bool any = false;
            for (int fact = kHasRead; fact <= kShared; ++fact) {
                found->second[fact] -= sharedBytes >> fact & 1;
                any = any || found->second[fact] > 0;
            }
            if (!any) {
                PrivateShares().erase(found);
            }
        }
    }
    if (shareFd >= 0) {
        ::close(shareFd);
        // The last program to close the file removes its lock file.
        ShareGuard guard;
        const int probe = ::open(sharePath.c_str(), O_RDWR | O_CLOEXEC);
        if (probe >= 0) {
            if (!AnyHeld(probe)) {
                ::unlink(sharePath.c_str());
            }
            ::close(probe);
        }
    }
}

void ClearStaleShareFiles() {
    std::error_code error;
    if (PrivateMachine() || !std::filesystem::is_directory(ShareFolder(), error)) {
        return;
    }
    ShareGuard guard;
    std::vector<std::string> records, locks;
    for (const auto& entry : std::filesystem::directory_iterator(ShareFolder(), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("unique-", 0) == 0) {
            records.push_back(entry.path().string());
        } else if (!name.empty() && name[0] != '.') {
            locks.push_back(entry.path().string());
        }
    }
    // Files of programs that were killed first: their lock files go next.
    for (const std::string& record : records) {
        const int fd = ::open(record.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ClearLeftUniqueFiles(record)) {
            ::unlink(record.c_str());
        }
        ::close(fd);
    }
    // A lock file on which nobody holds a byte belongs to no open file any more (its last program
    // was killed before it could remove it).
    for (const std::string& lock : locks) {
        const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (!AnyHeld(fd)) {
            ::unlink(lock.c_str());
        }
        ::close(fd);
    }
}

void CloseAllHandles() {
    if (MachineBooted()) {
        TheMachine().handles.clear();
    }
}

std::uint16_t Create(const char* path, std::uint8_t attributes, Handle* handle) {
    if ((attributes & (kAttrDirectory | kAttrVolume)) != 0) {
        return Fail(kAccessDenied);
    }
    ShareGuard guard;
    return OpenOrCreate(path, kAccessReadWrite, attributes, Creation::kCreate, handle);
}

std::uint16_t CreateNew(const char* path, std::uint8_t attributes, Handle* handle) {
    if ((attributes & (kAttrDirectory | kAttrVolume)) != 0) {
        return Fail(kAccessDenied);
    }
    ShareGuard guard;
    return OpenOrCreate(path, kAccessReadWrite, attributes, Creation::kCreateNew, handle);
}

// Function 5Ah makes up a name from the time of day and tries again while the name exists; the
// name has eight hexadecimal digits and no extension.
std::uint16_t CreateUnique(char* path, std::uint8_t attributes, Handle* handle) {
    std::string folder = path;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/' && folder.back() != ':') {
        folder += '\\';
    }
    static std::uint32_t s_counter = 0;
    std::uint32_t seed = static_cast<std::uint32_t>(std::time(nullptr)) * 2654435761u ^
                         static_cast<std::uint32_t>(::getpid()) << 12;
    for (int attempt = 0; attempt < 4096; ++attempt) {
        char name[16];
        std::snprintf(name, sizeof name, "%08X", seed + ++s_counter * 0x9E3779B1u);
        const std::string candidate = folder + name;
        const std::uint16_t error = CreateNew(candidate.c_str(), attributes, handle);
        if (error == kOk) {
            std::snprintf(path, candidate.size() + 1, "%s", candidate.c_str());
            if (const auto file = Lookup(*handle); file && file->fd >= 0) {
                // A file made by create unique is its program's scratch (the viewer's swap file holds
                // decoded pages): on the host it is its owner's alone.
                ::fchmod(file->fd, S_IRUSR | S_IWUSR);
                struct stat info;
                if (::fstat(file->fd, &info) == 0) {
                    TheUniqueFiles().Add(info, file->hostPath);
                    PrivateScratch().insert({info.st_dev, info.st_ino});
                }
            }
            return kOk;
        }
        if (error != kFileExists) {
            return error;
        }
    }
    return Fail(kAccessDenied);
}

std::uint16_t Open(const char* path, std::uint8_t mode, Handle* handle) {
    ShareGuard guard;
    return OpenOrCreate(path, mode, 0, Creation::kOpen, handle);
}

std::uint16_t Close(Handle handle) {
    auto& table = Table();
    if (handle >= table.size() || !table[handle]) {
        return Fail(kInvalidHandle);
    }
    table[handle].reset();
    return kOk;
}

std::uint16_t Duplicate(Handle handle, Handle* copy) {
    const auto file = Lookup(handle);
    if (!file) {
        return Fail(kInvalidHandle);
    }
    return Install(file, copy);
}

std::uint16_t Read(Handle handle, void* buffer, std::uint16_t count, std::uint16_t* done) {
    *done = 0;
    const auto file = Lookup(handle);
    if (!file) {
        return Fail(kInvalidHandle);
    }
    if ((file->mode & 0x07) == kAccessWrite) {
        return Fail(kAccessDenied);
    }
    if (const std::uint16_t error = CheckFileDrive(*file, false); error != kOk) {
        return error;
    }
    if (file->kind == OpenFile::Kind::kNull || file->kind == OpenFile::Kind::kDevice) {
        return kOk;  // nothing comes from the null device or an output port
    }
    // A bad sector under the bytes asked for: the read fails whole, as often as it is tried.
    if (file->readErrorAt >= 0 && count != 0) {
        const off_t at = ::lseek(file->fd, 0, SEEK_CUR);
        while (at >= 0 && at <= file->readErrorAt && file->readErrorAt < at + count) {
            const std::uint16_t answer = RaiseDiskError(file->drive, 0x0B, false, kReadFault);
            if (answer != kRetryCode) {
                return answer;
            }
        }
    }
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(file->fd, bytes + total, count - total);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && total == 0) {
            return Fail(kReadFault);
        }
        if (got < 0) {
            break;  // DOS hands over what it read before the fault; the next read reports it
        }
        if (got == 0 || file->kind == OpenFile::Kind::kConsole) {
            total += static_cast<std::size_t>(got);
            break;
        }
        total += static_cast<std::size_t>(got);
    }
    *done = static_cast<std::uint16_t>(total);
    return kOk;
}

// Function 40h writes what fits: a full disk shows as fewer bytes written, not as an error. A
// count of 0 cuts the file (or extends it) at the current position.
std::uint16_t Write(Handle handle, const void* buffer, std::uint16_t count, std::uint16_t* done) {
    *done = 0;
    const auto file = Lookup(handle);
    if (!file) {
        return Fail(kInvalidHandle);
    }
    if ((file->mode & 0x07) == kAccessRead && file->kind == OpenFile::Kind::kFile) {
        return Fail(kAccessDenied);
    }
    if (const std::uint16_t error = CheckFileDrive(*file, true); error != kOk) {
        return error;
    }
    switch (file->kind) {
        case OpenFile::Kind::kNull:
            *done = count;
            return kOk;
        case OpenFile::Kind::kDevice: {
            if (!file->deviceStream) {
                file->deviceStream = NewDeviceStream();  // connected at the first write
            }
            return WriteDevice(*file->deviceStream, file->device, buffer, count, done);
        }
        case OpenFile::Kind::kConsole:
        case OpenFile::Kind::kFile:
            break;
    }
    if (count == 0) {
        const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
        if (file->kind == OpenFile::Kind::kFile && (position < 0 || ::ftruncate(file->fd, position) != 0)) {
            return Fail(kAccessDenied);
        }
        file->written = true;
        return kOk;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    Drive* drive = file->kind == OpenFile::Kind::kFile ? &TheMachine().drives[file->drive] : nullptr;
    // A DOS file has no holes: writing past its end takes the disk space up to the written bytes at once,
    // so that a full host disk shows at this write and not at a later one into the gap. (A drive with a
    // set free space counts the gap below.)
    if (drive != nullptr && std::exchange(file->seeked, false) && drive->free < 0) {
        struct stat info;
        const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
        if (position >= 0 && ::fstat(file->fd, &info) == 0 && position > info.st_size &&
            ::fallocate(file->fd, FALLOC_FL_KEEP_SIZE, info.st_size, position + count - info.st_size) != 0 &&
            (errno == ENOSPC || errno == EFBIG)) {
            file->written = true;
            *done = 0;
            return kOk;
        }
    }
    // A drive with a limited free space takes what fits, as a full disk does.
    off_t sizeBefore = 0;
    if (drive != nullptr && drive->free >= 0) {
        struct stat info;
        const off_t position = ::lseek(file->fd, 0, SEEK_CUR);
        if (::fstat(file->fd, &info) == 0 && position >= 0) {
            sizeBefore = info.st_size;
            const long long room = static_cast<long long>(info.st_size) + drive->free - position;
            count = static_cast<std::uint16_t>(std::clamp<long long>(room, 0, count));
        }
    }
    std::size_t total = 0;
    while (total < count) {
        const ssize_t put = ::write(file->fd, bytes + total, count - total);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (total == 0 && put < 0 && errno != ENOSPC && errno != EFBIG) {
                return Fail(kWriteFault);
            }
            break;
        }
        total += static_cast<std::size_t>(put);
    }
    file->written = true;
    *done = static_cast<std::uint16_t>(total);
    if (drive != nullptr && drive->free >= 0) {
        struct stat info;
        if (::fstat(file->fd, &info) == 0 && info.st_size > sizeBefore) {
            drive->free = std::max<long long>(0, drive->free - (info.st_size - sizeBefore));
        }
    }
    return kOk;
}

std::uint16_t Seek(Handle handle, std::int32_t offset, std::uint8_t method, std::uint32_t* position) {
    const auto file = Lookup(handle);
    if (!file) {
        return Fail(kInvalidHandle);
    }
    if (method > kSeekEnd) {
        return Fail(kInvalidFunction);
    }
    if (file->kind != OpenFile::Kind::kFile) {
        *position = 0;
        return kOk;
    }
    const int whence = method == kSeekSet ? SEEK_SET : method == kSeekCurrent ? SEEK_CUR : SEEK_END;
    // From the start, DOS takes the offset as an unsigned 32-bit number.
    const off_t target = method == kSeekSet ? static_cast<off_t>(static_cast<std::uint32_t>(offset)) : offset;
    const off_t at = ::lseek(file->fd, target, whence);
    if (at < 0) {
        return Fail(kInvalidFunction);
    }
    file->seeked = true;
    *position = static_cast<std::uint32_t>(at);
    return kOk;
}

std::uint16_t Commit(Handle handle) {
    const auto file = Lookup(handle);
    if (!file) {
        return Fail(kInvalidHandle);
    }
    if (const std::uint16_t error = CheckFileDrive(*file, true); error != kOk) {
        return error;
    }
    // What was written is in the host's file already; a commit makes it stay on the host's disk, which
    // a RAM disk has none of.
    if (file->kind == OpenFile::Kind::kFile && !TheMachine().drives[file->drive].ram &&
        ::fsync(file->fd) != 0 && errno != EINVAL) {
        return Fail(kWriteFault);
    }
    return kOk;
}

std::uint16_t GetFileDateTime(Handle handle, std::uint16_t* date, std::uint16_t* time) {
    const auto file = Lookup(handle);
    if (!file) {
        return Fail(kInvalidHandle);
    }
    if (file->pendingTime) {
        *date = file->date;
        *time = file->time;
        return kOk;
    }
    struct stat info;
    std::time_t when = std::time(nullptr);
    if (file->kind == OpenFile::Kind::kFile && ::fstat(file->fd, &info) == 0) {
        when = info.st_mtime;
    }
    std::tm local{};
    localtime_r(&when, &local);
    *date = PackDate(local);
    *time = PackTime(local);
    return kOk;
}

// DOS records the date and time given here in the directory when the file is closed, whatever is
// written after; so it is applied now and again at the close.
std::uint16_t SetFileDateTime(Handle handle, std::uint16_t date, std::uint16_t time) {
    const auto file = Lookup(handle);
    if (!file) {
        return Fail(kInvalidHandle);
    }
    if (file->kind != OpenFile::Kind::kFile) {
        return kOk;
    }
    if (!ApplyTime(file->fd, date, time)) {
        return Fail(kAccessDenied);
    }
    file->pendingTime = true;
    file->date = date;
    file->time = time;
    return kOk;
}

std::uint16_t GetAttributes(const char* dosName, std::uint8_t* attributes) {
    DosPath path;
    if (const std::uint16_t error = ParseDosPath(dosName, &path); error != kOk) {
        return error;
    }
    if (const std::uint16_t error = CheckDriveReady(path.drive, false); error != kOk) {
        return error;
    }
    bool parentExists = false;
    const std::string host = HostPathFor(path, &parentExists);
    struct stat info;
    if (path.parts.empty() || ::stat(host.c_str(), &info) != 0) {
        return Fail(parentExists && !path.parts.empty() ? kFileNotFound : kPathNotFound);
    }
    std::uint8_t value = S_ISDIR(info.st_mode) ? kAttrDirectory : kAttrArchive;
    if (HostReadOnly(info)) {
        value |= kAttrReadOnly;
    }
    if (IsHiddenHostName(host.substr(host.rfind('/') + 1))) {
        value |= kAttrHidden;
    }
    *attributes = value;
    return kOk;
}

// Only the read-only bit has a host meaning (the write permission); hidden, system and archive are
// accepted and not kept.
std::uint16_t SetAttributes(const char* dosName, std::uint8_t attributes) {
    DosPath path;
    if (const std::uint16_t error = ParseDosPath(dosName, &path); error != kOk) {
        return error;
    }
    if ((attributes & (kAttrDirectory | kAttrVolume)) != 0) {
        return Fail(kAccessDenied);
    }
    if (const std::uint16_t error = CheckDriveReady(path.drive, true); error != kOk) {
        return error;
    }
    bool parentExists = false;
    const std::string host = HostPathFor(path, &parentExists);
    struct stat info;
    if (path.parts.empty() || ::stat(host.c_str(), &info) != 0) {
        return Fail(parentExists && !path.parts.empty() ? kFileNotFound : kPathNotFound);
    }
    mode_t mode = info.st_mode & 07777;
    mode = (attributes & kAttrReadOnly) != 0 ? mode & ~(S_IWUSR | S_IWGRP | S_IWOTH) : mode | S_IWUSR;
    if (::chmod(host.c_str(), mode) != 0) {
        return Fail(kAccessDenied);
    }
    return kOk;
}

std::uint16_t Delete(const char* dosName) {
    DosPath path;
    if (const std::uint16_t error = ParseDosPath(dosName, &path); error != kOk) {
        return error;
    }
    if (path.parts.empty() || !DeviceNameOf(path).empty()) {
        return Fail(kAccessDenied);
    }
    if (HasWildcard(path.parts.back())) {
        return Fail(kFileNotFound);
    }
    if (const std::uint16_t error = CheckDriveReady(path.drive, true); error != kOk) {
        TheUniqueFiles().DeleteFailed(HostPathFor(path));
        return error;
    }
    bool parentExists = false;
    const std::string host = HostPathFor(path, &parentExists);
    struct stat info;
    if (::stat(host.c_str(), &info) != 0) {
        return Fail(parentExists ? kFileNotFound : kPathNotFound);
    }
    if (S_ISDIR(info.st_mode) || HostReadOnly(info)) {
        return Fail(kAccessDenied);
    }
    ShareGuard guard;
    if (InUse(info) || LockedByFault(path.Text())) {
        return FailWith(kAccessDenied, kSharingViolation);
    }
    if (::unlink(host.c_str()) != 0) {
        return Fail(kAccessDenied);
    }
    return kOk;
}

namespace {

// The two names of a rename, refused as DOS refuses them: both on one drive, neither a device nor a
// pattern, the drive ready, and the file to rename there.
struct RenameNames {
    DosPath from;
    DosPath to;
    std::string fromHost;
    struct stat fromInfo {};
};

std::uint16_t ResolveRename(const char* fromName, const char* toName, RenameNames* r) {
    if (const std::uint16_t error = ParseDosPath(fromName, &r->from); error != kOk) {
        return error;
    }
    if (const std::uint16_t error = ParseDosPath(toName, &r->to); error != kOk) {
        return error;
    }
    if (r->from.drive != r->to.drive) {
        return Fail(kNotSameDevice);
    }
    if (r->from.parts.empty() || r->to.parts.empty() || !DeviceNameOf(r->from).empty() ||
        !DeviceNameOf(r->to).empty()) {
        return Fail(kAccessDenied);
    }
    if (HasWildcard(r->from.parts.back()) || HasWildcard(r->to.parts.back())) {
        return Fail(kFileNotFound);
    }
    if (const std::uint16_t error = CheckDriveReady(r->from.drive, true); error != kOk) {
        return error;
    }
    bool fromParent = false;
    r->fromHost = HostPathFor(r->from, &fromParent);
    if (::stat(r->fromHost.c_str(), &r->fromInfo) != 0) {
        return Fail(fromParent ? kFileNotFound : kPathNotFound);
    }
    return kOk;
}

}  // namespace

std::uint16_t Rename(const char* fromName, const char* toName) {
    RenameNames names;
    if (const std::uint16_t error = ResolveRename(fromName, toName, &names); error != kOk) {
        return error;
    }
    const DosPath& from = names.from;
    const DosPath& to = names.to;
    const std::string& fromHost = names.fromHost;
    const struct stat& fromInfo = names.fromInfo;
    bool toParent = false;
    std::string toHost = HostPathFor(to, &toParent);
    if (!toParent) {
        return Fail(kPathNotFound);
    }
    struct stat toInfo;
    if (::stat(toHost.c_str(), &toInfo) == 0) {
        if (toInfo.st_ino != fromInfo.st_ino || toInfo.st_dev != fromInfo.st_dev) {
            return Fail(kAccessDenied);
        }
        // The same file under another case: it takes the name as DOS writes it.
        toHost = std::filesystem::path(toHost).parent_path().string() + "/" + to.parts.back();
    }
    ShareGuard guard;
    if (!S_ISDIR(fromInfo.st_mode) && (InUse(fromInfo) || LockedByFault(from.Text()))) {
        return FailWith(kAccessDenied, kSharingViolation);
    }
    if (::rename(fromHost.c_str(), toHost.c_str()) != 0) {
        return Fail(errno == EXDEV ? kNotSameDevice : kAccessDenied);
    }
    EndScratch(fromInfo, toHost);
    if (!S_ISDIR(fromInfo.st_mode) && IsProgramName(to.parts.back())) {
        ::chmod(toHost.c_str(), (fromInfo.st_mode & 07777) | ((fromInfo.st_mode & 0444) >> 2));
    }
    return kOk;
}

// DOS renames onto no existing file, so a program that replaces a file by a new copy has to delete
// the old one first, and a failure between the two loses it. This machine, as a network redirector or
// a later Windows does, also renames over an existing file in one step: the file at `to` keeps its
// place, its host name (a long name reached through its alias stays long) and its permissions, and
// takes the contents of `from`. The same refusals as for a delete hold for the file replaced.
std::uint16_t ReplaceFile(const char* fromName, const char* toName) {
    RenameNames names;
    if (const std::uint16_t error = ResolveRename(fromName, toName, &names); error != kOk) {
        return error;
    }
    const DosPath& from = names.from;
    const DosPath& to = names.to;
    const std::string& fromHost = names.fromHost;
    const struct stat& fromInfo = names.fromInfo;
    if (!S_ISREG(fromInfo.st_mode)) {
        return Fail(kAccessDenied);
    }
    bool toParent = false;
    std::string toHost = HostPathFor(to, &toParent);
    if (!toParent) {
        return Fail(kPathNotFound);
    }
    ShareGuard guard;
    if (InUse(fromInfo) || LockedByFault(from.Text())) {
        return FailWith(kAccessDenied, kSharingViolation);
    }
    struct stat toInfo;
    const bool replacing = ::stat(toHost.c_str(), &toInfo) == 0;
    if (replacing) {
        if (toInfo.st_ino == fromInfo.st_ino && toInfo.st_dev == fromInfo.st_dev) {
            return kOk;  // the same file under another name
        }
        if (!S_ISREG(toInfo.st_mode) || HostReadOnly(toInfo)) {
            return Fail(kAccessDenied);
        }
        if (InUse(toInfo) || LockedByFault(to.Text())) {
            return FailWith(kAccessDenied, kSharingViolation);
        }
        ::chmod(fromHost.c_str(), toInfo.st_mode & 07777);
    }
    if (::rename(fromHost.c_str(), toHost.c_str()) != 0) {
        return Fail(errno == EXDEV ? kNotSameDevice : kAccessDenied);
    }
    if (replacing) {
        PrivateScratch().erase({fromInfo.st_dev, fromInfo.st_ino});  // it has the replaced file's mode
    } else {
        EndScratch(fromInfo, toHost);
    }
    if (!replacing && IsProgramName(to.parts.back())) {
        ::chmod(toHost.c_str(), (fromInfo.st_mode & 07777) | ((fromInfo.st_mode & 0444) >> 2));
    }
    return kOk;
}

bool LockedByFault(const std::string& dosPath) {
    const auto& locked = TheMachine().faults.locked;
    return std::find(locked.begin(), locked.end(), dosPath) != locked.end();
}

// ---- IOCTL ---------------------------------------------------------------------------------------

// 4400h: for a file, the drive in bits 0-5, bit 6 while nothing was written since the open, bit 15
// for a file on a remote drive; for a device, bit 7 and the device's own bits (5 = raw mode).
std::uint16_t GetDeviceInfo(Handle handle, std::uint16_t* info) {
    const auto file = Lookup(handle);
    if (!file) {
        return Fail(kInvalidHandle);
    }
    if (file->kind == OpenFile::Kind::kFile) {
        std::uint16_t value = file->drive & kDevInfoFileDrive;
        if (!file->written) {
            value |= kDevInfoFileNotWritten;
        }
        if (TheMachine().drives[file->drive].remote) {
            value |= kDevInfoFileRemote;
        }
        *info = value;
    } else {
        *info = file->deviceInfo;
    }
    return kOk;
}

// 4401h: only character devices take new information, and only in the low byte (DH must be 0).
std::uint16_t SetDeviceInfo(Handle handle, std::uint16_t info) {
    const auto file = Lookup(handle);
    if (!file) {
        return Fail(kInvalidHandle);
    }
    if (file->kind == OpenFile::Kind::kFile || (info & 0xFF00) != 0) {
        return Fail(kInvalidFunction);
    }
    file->deviceInfo = static_cast<std::uint16_t>((file->deviceInfo & 0xFF00) | (info & 0xFF) | kDevInfoCharDevice);
    return kOk;
}

// 4409h: a remote (network) drive answers kDevInfoDriveRemote, a local drive 0.
std::uint16_t DriveDeviceInfo(std::uint8_t drive, std::uint16_t* info) {
    Machine& machine = TheMachine();
    const int index = drive == 0 ? machine.currentDrive : drive - 1;
    if (index < 0 || index >= 26 || !machine.drives[index].present) {
        return Fail(kInvalidDrive);
    }
    *info = machine.drives[index].remote ? kDevInfoDriveRemote : 0;
    return kOk;
}

std::uint16_t ExtendedError() {
    return TheMachine().lastError;
}

}  // namespace dos
