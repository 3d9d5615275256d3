// The PDF plug-in, loaded when a PDF is written (tools/plugins/pdf.h).
#include <dlfcn.h>

#include "tools/pagelot/export.h"
#include "tools/pagelot/installdirs.h"
#include "tools/plugins/pdf.h"

namespace pagelot {

namespace pdf {

// The library is tried once per run: the first call fills the static, and later calls get the same
// pointer, or the same failure text, without another attempt.
const Plugin* Load(std::string* error) {
    static std::string failure;
    static const Plugin* plugin = []() -> const Plugin* {
        const std::string path = PdfPluginFile().string();
        // RTLD_NOW makes a symbol that cannot be resolved fail here, with a message, instead of in
        // the middle of writing a PDF.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            failure = std::string("the PDF writer of this pagelot cannot be loaded: ") + dlerror();
            return nullptr;
        }
        using Entry = const Plugin* (*)();
        auto entry = reinterpret_cast<Entry>(dlsym(handle, "PagelotPdfPlugin"));
        if (entry == nullptr) {
            failure = path + " is not pagelot's PDF plug-in";
            return nullptr;
        }
        // The handle stays open, since the plug-in's functions are code inside the library.
        return entry();
    }();
    if (plugin == nullptr) {
        *error = failure;
    }
    return plugin;
}

}  // namespace pdf

namespace exporter {

std::unique_ptr<PageWriter> MakePdfWriter(const std::string& path, const std::string& title,
                                          const SourceFuture& source, std::string* error) {
    const pdf::Plugin* plugin = pdf::Load(error);
    // On null, Load has already put the reason in *error.
    return plugin == nullptr ? nullptr : plugin->makeWriter(path, title, source);
}

}  // namespace exporter

}  // namespace pagelot
