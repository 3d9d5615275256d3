// The PDF writer is a plug-in of pagelot (pagelot-pdf.so), loaded only when a PDF is written or the
// version of the PDF library is asked for, so that the other commands never load libqpdf and the
// cryptography libraries it brings. Like the text plug-in, it builds on the writers' interface that
// the executable exports.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "tools/plugins/page_writer.h"

namespace pagelot::pdf {

struct Plugin {
    // The PDF page writer of path (see MakePdfWriter in tools/pagelot/export.h).
    std::unique_ptr<exporter::PageWriter> (*makeWriter)(const std::string& path, const std::string& title,
                                                        const std::shared_future<std::string>& source);
    // The version of libqpdf the plug-in was built with, and of the one loaded.
    const char* builtVersion;
    std::string (*loadedVersion)();
    // The source record kept in a PDF (see RecordedSource in tools/pagelot/export.h).
    std::string (*recordedSource)(const std::string& output);
};

// The plug-in, loaded once by the executable (tools/pagelot/pdf.cpp); nullptr and `error` when it
// cannot be.
const Plugin* Load(std::string* error);

}  // namespace pagelot::pdf

// The plug-in's one entry.
extern "C" const pagelot::pdf::Plugin* PagelotPdfPlugin();
