/*
 * Hands out, under an unmangled C name, a table with the two functions declared here.
 */
#include "tools/plugins/text.h"

namespace pagelot {

namespace exporter {
std::unique_ptr<PageWriter> MakeRecognisingWriter(std::unique_ptr<PageWriter> inner, const std::string& input,
                                                  const DocumentOptions& options, std::string* error);
}  // namespace exporter

namespace text {
int RunText(const std::vector<std::string>& args);
}  // namespace text

}  // namespace pagelot

extern "C" const pagelot::text::Plugin* PagelotTextPlugin() {
    // Static, so the returned pointer outlives the call and later calls give the same table.
    static const pagelot::text::Plugin plugin{pagelot::text::RunText, pagelot::exporter::MakeRecognisingWriter};
    return &plugin;
}
