// pagelot export: documents to PDF and multi-page TIFF. The command (export.cpp) parses its line and
// runs one document, or many in worker processes; export_document.cpp turns one document into pages
// through the system's reader; the page writers (export_pdf.cpp, export_tiff.cpp) put the pages into
// the output file.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tools/plugins/page_writer.h"

namespace pagelot::exporter {

// What a file is made from (SourceRecord), once it is known; none when the file does not keep it.
using SourceFuture = std::shared_future<std::string>;

// Writers of the file at `path` (created or truncated). `title`: the document's name; `source`: what
// the file is made from, kept in it for a later run. The PDF writer comes from its plug-in
// (tools/plugins/pdf.h): nullptr and `error` when that cannot be loaded.
std::unique_ptr<PageWriter> MakePdfWriter(const std::string& path, const std::string& title,
                                          const SourceFuture& source, std::string* error);
std::unique_ptr<PageWriter> MakeTiffWriter(const std::string& path, const std::string& title,
                                           const SourceFuture& source = {});

// What a document is, for telling later whether an output was made from it as it is now: its size,
// its time and a hash of its bytes, as one line ("" when it cannot be read).
std::string SourceRecord(const std::string& input);
// The same, of the document as it is now, hashed on a thread of its own while its pages are
// converted: the file is opened at once.
SourceFuture StartSourceRecord(const std::string& input);
// The record, "" when there is none.
inline std::string SourceOf(const SourceFuture& source) {
    return source.valid() ? source.get() : std::string();
}
// The record kept in an output of that format ("" when it has none or cannot be read).
std::string RecordedSource(const std::string& output, Format format);

// What became of one document.
struct Outcome {
    enum Kind { kDone, kUnreadable, kDamaged, kWriteFailed, kBadRange } kind = kDone;
    std::string message;                // why, when not done (may hold several lines)
    std::vector<std::string> warnings;  // done, with something left out
    int pages = 0;
};

// Progress of one document: the pages it will give once it is open, then each page written.
struct Progress {
    std::function<void(int pages)> opened;
    std::function<void()> pageDone;
};

// The reader's machine and scratch space of one process, made once and used for every document.
class Converter {
  public:
    Converter();
    ~Converter();
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // "" when the converter is ready, else why not.
    const std::string& error() const;

    // Converts `input` into `output`, written under a temporary name in the output's folder and
    // renamed into place once complete and on the disk; after any failure there is no output file
    // and an existing one is as it was.
    Outcome Convert(const std::string& input, const std::string& output, const DocumentOptions& options,
                    const Progress& progress);

    // Gives the pages that Convert would write to `writer` instead, making no file (Finish is called
    // when every page went well).
    Outcome Read(const std::string& input, PageWriter& writer, const DocumentOptions& options,
                 const Progress& progress);

  private:
    Outcome Run(const std::string& input, const std::string& output, PageWriter* sink,
                const DocumentOptions& options, const Progress& progress);
    struct State;
    std::unique_ptr<State> state_;
};

// A writer that gives each page its recognised text (AddText) before passing it on to `inner`: from
// the text index when the page is kept there, else recognised and kept. `input`: the document.
std::unique_ptr<PageWriter> MakeTextWriter(std::unique_ptr<PageWriter> inner, const std::string& input,
                                           const DocumentOptions& options, std::string* error);

// Text bytes (UTF-8 when they are valid UTF-8, else code page 437, as DOS wrote them) in UTF-8.
std::string TextToUtf8(const std::string& bytes);

// Removes the temporary file being written, from a signal handler; safe to call at any time.
void RemovePartialOutput();

// Removes the temporary files of outputs in `folder` that a killed run left behind (not those that
// another run is writing): how many.
int RemoveStalePartials(const std::string& folder);

}  // namespace pagelot::exporter
