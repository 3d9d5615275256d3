// What an output of `export --out-dir` was made from, recorded in the output (the PDF's information
// dictionary, the TIFF's image description of its first page) and compared by a later run.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "tools/pagelot/export.h"
#include "tools/plugins/pdf.h"

namespace pagelot::exporter {

namespace {

constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;

std::uint64_t Fnv1a(std::uint64_t hash, const unsigned char* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ bytes[i]) * kFnvPrime;
    }
    return hash;
}

// FNV-1a over every byte of the open file of `size` bytes: through a mapping, which spares the copy
// of each byte into a buffer, or read in pieces where the file cannot be mapped. False when it
// cannot be read.
bool HashFile(int fd, std::size_t size, std::uint64_t* hash) {
    *hash = kFnvOffset;
    if (size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        if (mapped != MAP_FAILED) {
            *hash = Fnv1a(*hash, static_cast<const unsigned char*>(mapped), size);
            munmap(mapped, size);
            return true;
        }
    }
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        *hash = Fnv1a(*hash, buffer, static_cast<std::size_t>(got));
    }
}

}  // namespace

std::string SourceRecord(const std::string& input) {
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    struct stat info {};
    // FNV-1a over every byte: a document restored from a backup with its old time and size, but
    // other bytes, is told apart.
    std::uint64_t hash = 0;
    const bool hashed = fstat(fd, &info) == 0 && HashFile(fd, static_cast<std::size_t>(info.st_size), &hash);
    close(fd);
    if (!hashed) {
        return "";
    }
    char text[128];
    std::snprintf(text, sizeof text, "pagelot-source size=%lld mtime=%lld.%09ld fnv1a64=%016" PRIx64,
                  static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
                  static_cast<long>(info.st_mtim.tv_nsec), hash);
    return text;
}

std::string RecordedSource(const std::string& output, Format format) {
    if (format == Format::kTiff) {
        TIFFErrorHandler oldError = TIFFSetErrorHandler(nullptr);
        TIFFErrorHandler oldWarning = TIFFSetWarningHandler(nullptr);
        std::string record;
        if (TIFF* tif = TIFFOpen(output.c_str(), "r")) {
            char* text = nullptr;
            if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) == 1 && text != nullptr) {
                record = text;
            }
            TIFFClose(tif);
        }
        TIFFSetErrorHandler(oldError);
        TIFFSetWarningHandler(oldWarning);
        return record;
    }
    // A PDF is read by the PDF plug-in; when that cannot be loaded, the record cannot be read.
    std::string error;
    const pdf::Plugin* plugin = pdf::Load(&error);
    if (plugin != nullptr) {
        return plugin->recordedSource(output);
    }
    return "";
}

}  // namespace pagelot::exporter
