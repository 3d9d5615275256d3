#include "tools/pagelot/version.h"

#include "tools/plugins/pdf.h"

#include <png.h>
#include <tiffio.h>
#include <tiffvers.h>
// jpeglib.h needs the definitions of stdio.h before it.
#include <cstdio>
#include <jpeglib.h>

// libjpeg-turbo gives its version as a bare number (2.1.5), not a string.
#define PAGELOT_TEXT_OF(x) #x
#define PAGELOT_TEXT(x) PAGELOT_TEXT_OF(x)

namespace pagelot {

namespace {

// "NAME BUILT", with " (loaded: RUNNING)" when the shared library found at run time is another.
std::string Library(const std::string& name, const std::string& built, const std::string& running) {
    return name + " " + built + (running.empty() || running == built ? "" : " (loaded: " + running + ")");
}

// libtiff names itself "LIBTIFF, Version 4.5.0" followed by its copyright lines.
std::string TiffVersion(const std::string& text) {
    const std::string::size_type at = text.find("Version ");
    if (at == std::string::npos) {
        return "";
    }
    const std::string::size_type start = at + 8;
    return text.substr(start, text.find_first_of(" \n", start) - start);
}

// qpdf is known through the PDF plug-in, which is loaded to tell.
std::string QpdfVersion() {
    std::string error;
    const pdf::Plugin* plugin = pdf::Load(&error);
    return plugin == nullptr ? "qpdf (not loaded: " + error + ")"
                             : Library("qpdf", plugin->builtVersion, plugin->loadedVersion());
}

}  // namespace

std::string VersionText() {
    return "pagelot " PAGELOT_VERSION "\n"
           "Built with " +
           Library("libpng", PNG_LIBPNG_VER_STRING, png_get_libpng_ver(nullptr)) + ", " +
           Library("libtiff", TiffVersion(TIFFLIB_VERSION_STR), TiffVersion(TIFFGetVersion())) + ", " +
           QpdfVersion() + ", " +
#ifdef LIBJPEG_TURBO_VERSION
           Library("libjpeg-turbo", PAGELOT_TEXT(LIBJPEG_TURBO_VERSION), "") +
#else
           Library("libjpeg", std::to_string(JPEG_LIB_VERSION / 10) + "." + std::to_string(JPEG_LIB_VERSION % 10), "") +
#endif
           "\n";
}

}  // namespace pagelot
