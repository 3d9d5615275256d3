// pagelot serve: the server plug-in, loaded when the command runs (tools/plugins/serve.h).
#include <dlfcn.h>

#include <iostream>

#include "tools/pagelot/commands.h"
#include "tools/pagelot/installdirs.h"
#include "tools/plugins/serve.h"

namespace pagelot {

namespace {

int RunServe(const Args& args) {
    const std::string path = ServePluginFile().string();
    // RTLD_NOW resolves the plug-in's symbols here, so an unresolved one ends in this message and
    // not in the middle of a run. The handle is never closed, because the code called below lives
    // in it.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::cerr << "pagelot serve: the server of this pagelot cannot be loaded: " << dlerror() << "\n";
        return 1;
    }
    using Entry = const serve::Plugin* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "PagelotServePlugin"));
    if (entry == nullptr) {
        std::cerr << "pagelot serve: " << path << " is not pagelot's server plug-in\n";
        return 1;
    }
    return entry()->runServe(args);
}

// Ties the command's name to RunServe, so the plug-in is loaded only when RunServe is called.
const CommandRegistration registration{{"serve", serve::kSynopsis, serve::kSummary, RunServe}};

}  // namespace

}  // namespace pagelot
