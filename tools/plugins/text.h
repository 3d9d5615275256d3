// The text of the pages is a plug-in of pagelot (pagelot-text.so), loaded only by the commands that
// recognise text, so that the others never load Tesseract and what it brings (some 60 MB of
// libraries). The plug-in uses pagelot's own reader and writers, which the executable exports.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tools/plugins/page_writer.h"

namespace pagelot::text {

struct Plugin {
    // `pagelot text ARGS`: the exit status.
    int (*runText)(const std::vector<std::string>& args);
    // The writer of `export --text` (see MakeTextWriter in tools/pagelot/export.h).
    std::unique_ptr<exporter::PageWriter> (*makeTextWriter)(std::unique_ptr<exporter::PageWriter> inner,
                                                            const std::string& input,
                                                            const exporter::DocumentOptions& options,
                                                            std::string* error);
};

}  // namespace pagelot::text

// The plug-in's one entry.
extern "C" const pagelot::text::Plugin* PagelotTextPlugin();
