// What an output of `export --out-dir` was made from, recorded in the output (the PDF's information
// dictionary, the TIFF's image description of its first page) and compared by a later run.
#include <fcntl.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <future>
#include <system_error>

#include "tools/pagelot/export.h"
#include "tools/plugins/pdf.h"

namespace pagelot::exporter {

namespace {

// The record of the open file.
std::string RecordOf(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return "";
    }
    // FNV-1a over every byte: a document restored from a backup with its old time and size, but
    // other bytes, is told apart.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    unsigned char buffer[65536];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return "";
        }
        if (got == 0) {
            break;
        }
        for (ssize_t i = 0; i < got; ++i) {
            hash = (hash ^ buffer[i]) * 0x100000001b3ULL;
        }
    }
    char text[128];
    std::snprintf(text, sizeof text, "pagelot-source size=%lld mtime=%lld.%09ld fnv1a64=%016" PRIx64,
                  static_cast<long long>(info.st_size), static_cast<long long>(info.st_mtim.tv_sec),
                  static_cast<long>(info.st_mtim.tv_nsec), hash);
    return text;
}

SourceFuture Ready(std::string record) {
    std::promise<std::string> promise;
    promise.set_value(std::move(record));
    return promise.get_future().share();
}

}  // namespace

std::string SourceRecord(const std::string& input) {
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return "";
    }
    std::string record = RecordOf(fd);
    close(fd);
    return record;
}

SourceFuture StartSourceRecord(const std::string& input) {
    const int fd = open(input.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Ready("");
    }
    // The hash waits for each byte's multiplication before the next byte: it takes a core of its own
    // where there is one. The future's last holder waits for it.
    auto hash = [fd] {
        std::string record = RecordOf(fd);
        close(fd);
        return record;
    };
    try {
        return std::async(std::launch::async, hash).share();
    } catch (const std::system_error&) {
        return Ready(hash());  // no thread to be had
    }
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
