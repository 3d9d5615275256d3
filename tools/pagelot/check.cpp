// pagelot check: the reader's structure check of a document, with what it found.
#include <algorithm>
#include <iostream>

#include "tools/pagelot/commands.h"
#include "tools/pagelot/reader.h"

namespace pagelot {

namespace {

constexpr std::string_view kName = "check";

constexpr std::string_view kUsage = R"(Usage: pagelot check FILE.pgl

Opens the document with the viewer's own reader and runs its structure check over the whole block
chain, whatever the file's structure mark says: the counts of the header against the blocks, the
keys of page and note blocks against the directory and the note tables, the free chain. Then loads
every page and decodes all its rows and note images, as the viewer does to show it whole. Prints the
reader's reports and the verdict.

Exit status: 0 the document is sound, 1 bad arguments or a file that cannot be read, 2 the document
does not open, its structure check finds a fault or a page cannot be shown whole, 3 the pages could not
be checked because memory or the swap file failed (a full disk), which says nothing of the document.
)";

// Three outcomes rather than a bool, because a page that fails for lack of memory proves nothing
// either way; Check turns kUnfinished into exit status 3 only when the structure check found
// nothing.
enum class PagesCheck { kWhole, kNotWhole, kUnfinished };

constexpr const char* kUnfinished = "  the check could not be finished: memory or the swap file failed\n";

// Looks at whatever reports the session holds, so the caller must clear those of earlier steps
// first or an old failure would be taken for the current page's.
bool AnyResourceFailure(const ReaderSession& session) {
    return std::any_of(session.reports().begin(), session.reports().end(),
                       [](const Report& r) { return IsResourceFailure(r.code); });
}

// Every page of the directory decoded whole; a header that counts more pages than the directory
// holds is said. A page that fails for want of memory or swap file ends the check unfinished: it
// says nothing of the document.
PagesCheck CheckPages(ReaderSession& session, tagKdxDocument* doc, std::uint16_t pageCount) {
    // Held in a local so that it lives until the function returns, across all the page decodes
    // below.
    const TempSwap swap(session);
    if (!swap.error().empty()) {
        std::cout << "  the pages cannot be decoded: " << swap.error() << "\n" << kUnfinished;
        return PagesCheck::kUnfinished;
    }
    PagesCheck result = PagesCheck::kWhole;
    const std::uint16_t entries = DirectoryEntries(doc);
    if (pageCount > entries) {
        std::cout << "  the header counts " << pageCount << " pages, the directory holds " << entries << "\n";
        result = PagesCheck::kNotWhole;
    }
    // Stops at the smaller count: with 12 pages in the header and 10 in the directory, 10 are
    // decoded and the result is already kNotWhole. That count is at most 65535, so the 16-bit
    // index cannot wrap.
    for (std::uint16_t i = 0; i < pageCount && i < entries; ++i) {
        session.ClearReports();
        if (DecodeWholePage(doc, i)) {
            continue;
        }
        std::cout << FormatReports(session.reports(), "  ");
        if (AnyResourceFailure(session)) {
            std::cout << kUnfinished;
            session.ClearReports();
            // A fault already found outweighs the lack of memory: if page 2 was not whole and page
            // 5 runs out, the answer is kNotWhole; with no earlier fault it is kUnfinished.
            return result == PagesCheck::kNotWhole ? result : PagesCheck::kUnfinished;
        }
        std::cout << "  page " << i + 1 << " cannot be shown whole\n";
        result = PagesCheck::kNotWhole;
    }
    session.ClearReports();
    return result;
}

int Check(const std::string& path) {
    ReaderSession session;
    if (!session.error().empty()) {
        std::cerr << "pagelot check: " << session.error() << "\n";
        return 1;
    }
    // Declared after the session, so it is destroyed before it on every return path.
    OpenedDocument opened;
    OpenDocument(session, path, opened);
    // A negative result counts as a file that cannot be read, status 1 on the error stream; any
    // other result but 1 is a finding about the document, status 2 on standard output.
    if (opened.result < 0) {
        std::cerr << "pagelot check: " << path << ": " << opened.problem << "\n";
        return 1;
    }
    std::cout << path << ":\n";
    if (opened.result != 1) {
        std::cout << FormatReports(session.reports(), "  ")
                  << (opened.result == 0 ? "  does not open: it needs a newer reader, or DOS refused it\n"
                                         : "  not a sound KDX document: it does not open\n");
        return 2;
    }
    std::cout << FormatReports(session.reports(), "  ");
    // Without this the reports of opening would be printed again after the structure check.
    session.ClearReports();
    const std::uint16_t bits = KDXDOC_CheckStructure(opened.doc.get());
    std::cout << FormatReports(session.reports(), "  ");
    if (bits & 1) {
        std::cout << "  counts or keys disagree with the header\n";
    }
    if (bits & 2) {
        std::cout << "  a block cannot be read or is misaligned\n";
    }
    tagKdxDocInfo info{};
    KDXDOC_GetInfo(opened.doc.get(), &info);
    // Bit 2 skips the decoding; bit 1 alone does not, so a document with wrong counts still has
    // its pages tried.
    const PagesCheck pages =
        (bits & 2) == 0 ? CheckPages(session, opened.doc.get(), info.wPageCount) : PagesCheck::kNotWhole;
    std::cout << "  " << info.wPageCount << " page(s), " << info.wNoteCount << " note(s), "
              << info.wBlockCount << " blocks, " << info.wDiscardedCount << " discarded\n";
    // With any structure bit set the verdict stands without the pages, so an unfinished page check
    // then falls through to "not sound" and status 2.
    if (bits == 0 && pages == PagesCheck::kUnfinished) {
        return 3;  // no verdict
    }
    const bool sound = bits == 0 && pages == PagesCheck::kWhole;
    std::cout << (sound ? "  sound\n" : "  not sound\n");
    return sound ? 0 : 2;
}

int RunCheck(const Args& args) {
    return RunOnOneDocument(args, kName, kUsage, Check);
}

const CommandRegistration registration{
    {kName, "FILE.pgl", "run the reader's structure check on a document", RunCheck}};

}  // namespace

}  // namespace pagelot
