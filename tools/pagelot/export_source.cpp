// What an output of `export --out-dir` was made from, recorded in the output (the PDF's information
// dictionary, the TIFF's image description of its first page) and compared by a later run.
#include <sys/stat.h>
#include <tiffio.h>

#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "tools/pagelot/export.h"
#include "tools/plugins/pdf.h"

namespace pagelot::exporter {

std::string SourceRecord(const std::string& input) {
    struct stat info {};
    std::ifstream in(input, std::ios::binary);
    if (stat(input.c_str(), &info) != 0 || !in) {
        return "";
    }
    // FNV-1a over every byte: a document restored from a backup with its old time and size, but
    // other bytes, is told apart.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001b3ULL;
        }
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
