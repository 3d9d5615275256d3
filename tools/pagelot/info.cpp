// pagelot info: what a document holds, as the viewer's reader sees it.
#include <cstdio>
#include <iostream>

#include "tools/pagelot/commands.h"
#include "tools/pagelot/reader.h"

#include "src/engine/kdxpage.h"
#include "tools/pagelot/notetext.h"

namespace pagelot {

namespace {

constexpr std::string_view kName = "info";

constexpr std::string_view kUsage = R"(Usage: pagelot info FILE.pgl

Opens the document with the viewer's own reader and lists its pages (size, resolution, rotation bit,
compressed bytes) and their notes (type, rectangle and text), after a summary of the file (version, byte
order, structure mark, blocks).

Exit status: 0 listed, 1 bad arguments or a file that cannot be read, 2 the document does not open,
or a page or note of it cannot be read.
)";

// Returns the exit status for one document. Trouble before the reader has judged the file gives 1,
// and a document it refuses gives 2. Once the document is open, a page or note that cannot be read
// only sets status to 2 and the listing goes on with the next one.
int Info(const std::string& path) {
    ReaderSession session;
    if (!session.error().empty()) {
        std::cerr << "pagelot info: " << session.error() << "\n";
        return 1;
    }
    OpenedDocument opened;
    OpenDocument(session, path, opened);
    // A negative result carries its own text in opened.problem. Any other value but 1 is explained
    // by the session's reports, so the two cases are printed differently.
    if (opened.result < 0) {
        std::cerr << "pagelot info: " << path << ": " << opened.problem << "\n";
        return 1;
    }
    if (opened.result != 1) {
        std::cerr << "pagelot info: " << path << " does not open as a KDX document\n"
                  << FormatReports(session.reports(), "  ");
        return 2;
    }
    // doc is borrowed from opened, which has to outlive every use below. Locals are destroyed in
    // reverse order, so opened goes before the session it was opened with.
    tagKdxDocument* doc = opened.doc.get();
    tagKdxDocInfo info{};
    KDXDOC_GetInfo(doc, &info);
    const std::uint8_t* header = doc->abHeader;
    std::printf("%s: KDX version %c-%c (readers from %c), %s, %u page(s), %u note(s)\n", path.c_str(),
                header[3], header[4], header[11], doc->bSwapOrder ? "big-endian" : "little-endian",
                info.wPageCount, info.wNoteCount);
    std::printf("  %u blocks (%u discarded), %lu data bytes (%lu discarded); widest page %u, tallest %u\n",
                info.wBlockCount, info.wDiscardedCount, static_cast<unsigned long>(info.dwDataBytes),
                static_cast<unsigned long>(info.dwDiscardedBytes), info.wWidestPage, info.wTallestPage);

    int status = 0;
    // The listing ends with the directory, whatever page count the header claims.
    const std::uint16_t entries = DirectoryEntries(doc);
    // entries has 16 bits, so i < entries turns false before the counter can wrap. Pages and notes
    // are indexed from 0 and printed from 1.
    for (std::uint16_t i = 0; i < info.wPageCount && i < entries; ++i) {
        tagKdxPageDescriptor page{};
        KDXPAGE_Init(&page);
        if (KDXPAGE_Load(doc, i, 1, &page) != 1) {
            std::printf("  page %u: does not load\n", i + 1);
            status = 2;
            continue;
        }
        tagKdxPageInfo pageInfo{};
        KDXPAGE_GetInfo(doc, &page, &pageInfo);
        std::printf("  page %u: %u x %u pixels, %d x %d dpi%s%s, %lu compressed bytes, %u note(s)\n", i + 1,
                    pageInfo.wWidth, pageInfo.wHeight, page.c.wDpiXscan, page.c.wDpiYscan,
                    KDXPAGE_RowsDoubled(&page.c) != 0 ? " (rows doubled)" : "",
                    pageInfo.cPrincipleRotate ? ", rotated" : "",
                    static_cast<unsigned long>(pageInfo.lCompressLen), pageInfo.wNoteCount);
        for (std::uint16_t n = 0; n < pageInfo.wNoteCount; ++n) {
            tagKdxNoteRecord note{};
            if (KDXPAGE_ReadNote(doc, &page, n, &note) != 1) {
                std::printf("    note %u: cannot be read\n", n + 1);
                status = 2;
                continue;
            }
            std::printf("    note %u: type %u at %d,%d, %u x %u\n", n + 1, note.wNoteType, note.iNoteX,
                        note.iNoteY, note.wNoteWide, note.wNoteHite);
            std::string text;
            // A note without text is a success with an empty string, so it prints nothing and
            // leaves status alone; only a failed read changes it.
            if (!ReadNoteText(doc, &page, n, &text)) {
                std::printf("      its text cannot be read\n");
                status = 2;
            } else if (!text.empty()) {
                std::printf("      text: \"%s\"\n", text.c_str());
            }
        }
        // Only a page that loaded gets here, and its notes must be read first, since both note
        // calls take the page descriptor.
        KDXPAGE_Release(doc, &page, 0);
    }
    // With 5 pages in the header and 3 directory entries, pages 1 to 3 are listed, this line
    // follows, and the status is 2 even if all three loaded.
    if (info.wPageCount > entries) {
        std::printf("  the header counts %u pages, the directory holds %u\n", info.wPageCount, entries);
        status = 2;
    }
    // The listing went through stdio and the reports go through std::cout; the flush keeps the
    // reports after the listing.
    std::fflush(stdout);
    std::cout << FormatReports(session.reports(), "  ");
    return status;
}

int RunInfo(const Args& args) {
    return RunOnOneDocument(args, kName, kUsage, Info);
}

const CommandRegistration registration{
    {kName, "FILE.pgl", "list the pages and notes of a document", RunInfo}};

}  // namespace

}  // namespace pagelot
