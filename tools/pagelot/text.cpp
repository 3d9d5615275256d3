// pagelot text and export --text: the text plug-in, loaded when one of them runs (tools/plugins/text.h).
#include <dlfcn.h>

#include <iostream>

#include "tools/pagelot/commands.h"
#include "tools/pagelot/export.h"
#include "tools/pagelot/installdirs.h"
#include "tools/plugins/text.h"

namespace pagelot {

namespace {

// The plug-in, loaded once; nullptr and `error` when it cannot be.
const text::Plugin* TextPlugin(std::string* error) {
    // Declared before `plugin`, whose initialiser writes to it. It is static as well, so that
    // later calls can still give the reason.
    static std::string failure;
    // A function's static is initialised once, even with several threads calling. A failure is
    // kept too: later calls do not try to load again but return nullptr with the same message.
    static const text::Plugin* plugin = [] () -> const text::Plugin* {
        const std::string path = TextPluginFile().string();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            failure = std::string("the text recognition of this pagelot cannot be loaded: ") + dlerror();
            return nullptr;
        }
        using Entry = const text::Plugin* (*)();
        auto entry = reinterpret_cast<Entry>(dlsym(handle, "PagelotTextPlugin"));
        if (entry == nullptr) {
            failure = path + " is not pagelot's text plug-in";
            return nullptr;
        }
        // The library stays loaded for the life of the process, since the cached pointer comes
        // from it.
        return entry();
    }();
    if (plugin == nullptr) {
        *error = failure;
    }
    return plugin;
}

// A plug-in that cannot be loaded gives exit status 1; otherwise the status is the plug-in's own.
int RunText(const Args& args) {
    std::string error;
    const text::Plugin* plugin = TextPlugin(&error);
    if (plugin == nullptr) {
        std::cerr << "pagelot text: " << error << "\n";
        return 1;
    }
    return plugin->runText(args);
}

const CommandRegistration registration{
    {"text", "FILE.pgl|FOLDER... [--lang LANGS] [--jobs N] [--format txt|hocr|alto] [--out-dir DIR]",
     "recognises the text of the pages (OCR)", RunText}};

}  // namespace

namespace exporter {

// Takes over `inner` in either case: without the plug-in it is destroyed on return, and the caller
// gets nullptr with the reason in `error`.
std::unique_ptr<PageWriter> MakeTextWriter(std::unique_ptr<PageWriter> inner, const std::string& input,
                                           const DocumentOptions& options, std::string* error) {
    const text::Plugin* plugin = TextPlugin(error);
    return plugin == nullptr ? nullptr : plugin->makeTextWriter(std::move(inner), input, options, error);
}

}  // namespace exporter

}  // namespace pagelot
