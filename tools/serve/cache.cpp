/*
 * Keeps each picture as one file in a single folder. The constructor prepares the folder; when
 * that fails, the reason stays in error_ and both Load and Store give up at once. Store renames a
 * finished temporary file into place, so Load, which takes no lock, opens either a whole picture
 * or none.
 */
#include "tools/serve/cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pagelot::serve {

namespace {

// Store's temporary names and the constructor's clean-up must agree on this prefix. A picture
// stored under a name that begins with it would be deleted at the next start.
constexpr const char* kPartialPrefix = ".part-";

}  // namespace

PictureCache::PictureCache(std::string folder) : folder_(std::move(folder)) {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    if (!std::filesystem::is_directory(folder_, ec)) {
        error_ = "cannot make the cache folder " + folder_;
        return;
    }
    // Pictures a killed server was writing.
    if (DIR* dir = opendir(folder_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            if (std::strncmp(entry->d_name, kPartialPrefix, std::strlen(kPartialPrefix)) == 0) {
                unlinkat(dirfd(dir), entry->d_name, 0);
            }
        }
        closedir(dir);
    }
}

std::optional<std::string> PictureCache::Load(const std::string& name) const {
    if (!error_.empty()) {
        return std::nullopt;
    }
    const int fd = open((folder_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes;
    struct stat st {};
    // An empty file counts as missing.
    bool ok = fstat(fd, &st) == 0 && st.st_size > 0;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(st.st_size));
        std::size_t done = 0;
        while (ok && done < bytes.size()) {
            const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
            // An interrupted read is tried again; an end of file before the expected size is a
            // failure, so a short picture is not returned.
            ok = n > 0 || (n < 0 && errno == EINTR);
            done += n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }
    close(fd);
    if (!ok) {
        return std::nullopt;
    }
    return bytes;
}

bool PictureCache::Store(const std::string& name, const std::string& bytes) const {
    if (!error_.empty()) {
        return false;
    }
    // mkostemp writes the chosen name over the X's. The file lies in the cache folder itself
    // because rename only works within one file system.
    std::string temp = folder_ + "/" + kPartialPrefix + "XXXXXX";
    const int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ok = n > 0 || (n < 0 && errno == EINTR);
        done += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    // close comes first in the expression so that it runs even after a failed write; it can also
    // report a write error that came late.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), (folder_ + "/" + name).c_str()) != 0) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace pagelot::serve
