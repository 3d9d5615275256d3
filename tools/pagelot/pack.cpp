// pagelot pack: a KDX document from page images.
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>

#include "tools/kdxwrite/kdxfile.h"
#include "tools/kdxwrite/t6encode.h"
#include "tools/pagelot/commands.h"
#include "tools/pagelot/images.h"
#include "tools/pagelot/resolution.h"

namespace pagelot {

namespace {

constexpr std::string_view kName = "pack";

constexpr std::string_view kUsage =
    R"(Usage: pagelot pack [OPTIONS] OUT.pgl [PAGE OPTIONS] PAGE [[PAGE OPTIONS] PAGE]...

Writes a KDX document with one page for each PAGE image (PBM, PGM or PPM, PNG, TIFF, Group 4
included, or JPEG); a file with several images (a TIFF's pages, netpbm images one after another)
gives a page for each, all with the PAGE's options, its notes on the first; TIFF thumbnails are
skipped. TIFF pages are turned as their Orientation tag says, JPEG scans as their Exif Orientation
says. The file is written under a temporary name in the
folder of OUT.pgl and renamed when complete; on any failure OUT.pgl is left as it was.

Each page takes the resolution of its image (TIFF XResolution/YResolution, PNG pHYs, JPEG JFIF
density or Exif XResolution/YResolution; 200 x 200 dpi when it has none). Fax pages (204 x 98 and 204 x 196 dpi) are stored as 200 x 100 and 200 x 200 dpi,
so that the viewer shows them at their true proportions; a resolution the viewer has no zoom for
(below 50 or from 1250 dpi across) is stored as the nearest it has (100 or 1200), with a warning.

Gray and colour images become black and white by luminance, composed over white where they have
alpha: black below --threshold (for text and line art), or dithered with --dither (for photographs
and shaded areas).

Page options (apply to the PAGE that follows them):
  --dpi N | NxM           resolution, horizontal x vertical, in place of the image's own. 200x100
                          stores a fax page whose rows the reader doubles: give the image as
                          scanned, at half height.
  --rotate                set the page's principal-rotation bit (printers turn the page).
  --note TYPE:X,Y,W,H[:IMAGE]
                          a note on the page, its rectangle in pixels of the page as shown. TYPE 1 is
                          a framed note drawn with its IMAGE inside and a shadow, TYPE 2 lays IMAGE over
                          the page, TYPE 3 tints the rectangle (no image). The reader places notes of
                          types 1 and 2 on whole bytes (X rounded down to a multiple of 8). IMAGE is
                          cropped or padded with white to W x H. Repeat for several notes.
  --note-text TEXT        a text for the note given just before (stored as the note's first part).

Document options (anywhere on the line):
  --threshold PERCENT     luminance below PERCENT of white is black (1 to 99, default 50), for every
                          gray or colour image, note images too.
  --dither                Floyd-Steinberg error diffusion in place of the threshold, so that
                          photographs and gray areas keep their shades as dot patterns.
  --big-endian            store every number most significant byte first.
  --no-structure-flag     leave out the "G" mark, so that the reader checks the structure at open.
  --free-block N          a free block of N data bytes (rounded up to a multiple of 32), placed
                          after the pages given so far and linked into the free chain.
  --discarded-block N     a discarded block of N data bytes, placed the same way.
  --reserved-block N      the one free block of type 0x8004 that the header then asks for, placed
                          the same way and linked into the free chain (at most one).
  --verbose               print what was written, where each page's resolution came from, images
                          turned and thumbnails skipped.
  -h, --help              this text.

Exit status: 0 written, 1 bad arguments, an unreadable image or a write failure.
)";

struct PendingPage {
    std::optional<std::pair<std::uint16_t, std::uint16_t>> dpi;
    bool rotate = false;
    std::vector<kdxwrite::Note> notes;
    std::vector<std::string> noteImages;  // "" for none, in note order
    bool Empty() const { return !dpi && !rotate && notes.empty(); }
};

template <typename T>
bool ParseNumber(std::string_view text, T& value, long long low, long long high) {
    long long parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error != std::errc() || end != text.data() + text.size() || parsed < low || parsed > high) {
        return false;
    }
    value = static_cast<T>(parsed);
    return true;
}

bool ParseDpi(std::string_view text, std::pair<std::uint16_t, std::uint16_t>& dpi) {
    std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) {
        if (!ParseNumber(text, dpi.first, 1, 32767)) {
            return false;
        }
        dpi.second = dpi.first;
        return true;
    }
    return ParseNumber(text.substr(0, x), dpi.first, 1, 32767) &&
           ParseNumber(text.substr(x + 1), dpi.second, 1, 32767);
}

// TYPE:X,Y,W,H[:IMAGE]; the image path is the rest after the second colon, so it may hold colons.
std::string ParseNote(std::string_view text, kdxwrite::Note& note, std::string& image) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return "expected TYPE:X,Y,W,H[:IMAGE]";
    }
    if (!ParseNumber(text.substr(0, colon), note.type, 0, 0xFFFF)) {
        return "the note type must be a number (1, 2 or 3)";
    }
    std::string_view rest = text.substr(colon + 1);
    std::size_t second = rest.find(':');
    std::string_view rect = rest.substr(0, second);
    image = second == std::string_view::npos ? "" : std::string(rest.substr(second + 1));
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t comma = rect.find(',', start);
        parts.push_back(rect.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    if (parts.size() != 4 || !ParseNumber(parts[0], note.x, -32768, 32767) ||
        !ParseNumber(parts[1], note.y, -32768, 32767) || !ParseNumber(parts[2], note.width, 0, 0xFFFF) ||
        !ParseNumber(parts[3], note.height, 0, 0xFFFF)) {
        return "the rectangle must be X,Y,W,H (X and Y from -32768 to 32767, W and H from 0 to 65535)";
    }
    if (second != std::string_view::npos && image.empty()) {
        return "the image name after the rectangle is empty";
    }
    if (!image.empty() && note.type == 3) {
        return "notes of type 3 have no image";
    }
    return "";
}

int Pack(const Args& args);

int RunPack(const Args& args) {
    // A page image whose header asks for more pixels than memory holds ends here, not in a crash.
    try {
        return Pack(args);
    } catch (const std::bad_alloc&) {
        std::cerr << "pagelot pack: not enough memory for the page images\n";
        return 1;
    }
}

int Pack(const Args& args) {
    if (WantsHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    kdxwrite::Document document;
    std::optional<std::string> outPath;
    std::vector<std::string> pagePaths;
    std::vector<PendingPage> pageOptions;
    PendingPage pending;
    bool verbose = false;
    bool optionsEnded = false;
    Tones tones;
    bool thresholdGiven = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) {
                return false;
            }
            out = args[++i];
            return true;
        };
        std::string text;
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "--dpi") {
                std::pair<std::uint16_t, std::uint16_t> dpi;
                if (!value(text) || !ParseDpi(text, dpi)) {
                    return UsageError(kName, "--dpi needs N or NxM, from 1 to 32767 (as in --dpi 200x100)");
                }
                pending.dpi = dpi;
            } else if (arg == "--threshold") {
                if (!value(text) || !ParseNumber(text, tones.threshold, 1, 99)) {
                    return UsageError(kName, "--threshold needs a percentage from 1 to 99");
                }
                thresholdGiven = true;
            } else if (arg == "--dither") {
                tones.dither = true;
            } else if (arg == "--rotate") {
                pending.rotate = true;
            } else if (arg == "--note") {
                if (!value(text)) {
                    return UsageError(kName, "--note needs TYPE:X,Y,W,H[:IMAGE]");
                }
                kdxwrite::Note note;
                std::string image;
                std::string problem = ParseNote(text, note, image);
                if (!problem.empty()) {
                    return UsageError(kName, "--note " + text + ": " + problem);
                }
                pending.notes.push_back(note);
                pending.noteImages.push_back(image);
            } else if (arg == "--note-text") {
                if (!value(text)) {
                    return UsageError(kName, "--note-text needs a text");
                }
                if (pending.notes.empty()) {
                    return UsageError(kName, "--note-text belongs after the --note it describes");
                }
                if (text.empty() || text.size() > 0xFFFF) {
                    return UsageError(kName, "--note-text needs 1 to 65535 bytes of text");
                }
                pending.notes.back().text = text;
            } else if (arg == "--big-endian") {
                document.bigEndian = true;
            } else if (arg == "--no-structure-flag") {
                document.structureFlag = false;
            } else if (arg == "--free-block" || arg == "--discarded-block" || arg == "--reserved-block") {
                std::uint32_t bytes = 0;
                if (!value(text) || !ParseNumber(text, bytes, 0, 0x7FFFFFE0)) {
                    return UsageError(kName, arg + " needs a byte count from 0 to 2147483616");
                }
                document.looseBlocks.push_back({arg == "--free-block"       ? kdxwrite::LooseKind::Free
                                                : arg == "--reserved-block" ? kdxwrite::LooseKind::Reserved
                                                                            : kdxwrite::LooseKind::Discarded,
                                                bytes, pagePaths.size()});
            } else if (arg == "--verbose" || arg == "-v") {
                verbose = true;
            } else {
                return UsageError(kName, "unknown option '" + arg + "'");
            }
            continue;
        }
        if (!outPath) {
            outPath = arg;
            if (!pending.Empty()) {
                return UsageError(kName,
                                  "page options must come after OUT.pgl, before the page they describe");
            }
            continue;
        }
        pagePaths.push_back(arg);
        pageOptions.push_back(std::move(pending));
        pending = PendingPage();
    }
    if (!outPath) {
        return UsageError(kName, "no output file given");
    }
    if (thresholdGiven && tones.dither) {
        // Error diffusion keeps each area's shade whatever level it decides at.
        return UsageError(kName,
                          "--threshold and --dither do not go together: a dithered page keeps its shades");
    }
    if (pagePaths.empty()) {
        return UsageError(kName, "no page image given");
    }
    if (!pending.Empty()) {
        return UsageError(kName, "page options after the last page belong to no page");
    }
    std::error_code error;
    if (std::filesystem::is_directory(*outPath, error)) {
        return UsageError(kName, *outPath + " is a folder");
    }
    // Forgetting OUT.pgl must not turn the first scan into a document: an existing OUT is replaced
    // only when it is a KDX document, and never when it is one of the images given.
    if (std::filesystem::exists(*outPath, error)) {
        std::vector<std::string> inputs = pagePaths;
        for (const PendingPage& options : pageOptions) {
            inputs.insert(inputs.end(), options.noteImages.begin(), options.noteImages.end());
        }
        for (const std::string& input : inputs) {
            if (!input.empty() && std::filesystem::equivalent(*outPath, input, error)) {
                return UsageError(kName, *outPath + " is also an image to pack; name another OUT.pgl");
            }
        }
        std::ifstream existing(*outPath, std::ios::binary);
        char signature[2] = {};
        if (!existing.read(signature, 2) || signature[0] != 'Q' || signature[1] != 'd') {
            return UsageError(kName, *outPath + " exists and is not a KDX document; it is not replaced");
        }
    }

    auto readImages = [&](const std::string& path, bool firstOnly, const ImageSink& sink) {
        std::error_code ec;
        std::vector<std::string> remarks;
        std::string problem = std::filesystem::is_directory(path, ec)
                                  ? "is a folder"
                                  : ReadPageImages(path, tones, firstOnly, sink, remarks);
        if (!problem.empty()) {
            std::cerr << "pagelot pack: " << path << ": " << problem << "\n";
            return false;
        }
        if (verbose) {
            for (const std::string& remark : remarks) {
                std::cout << path << ": " << remark << "\n";
            }
        }
        return true;
    };
    // Each page's records wait in a spool beside OUT.pgl, so that memory holds one page whatever the
    // page count.
    kdxwrite::RecordSpool spool;
    const std::filesystem::path outFolder = std::filesystem::path(*outPath).parent_path();
    if (std::string reason = spool.Open(outFolder.empty() ? "." : outFolder.string()); !reason.empty()) {
        std::cerr << "pagelot pack: cannot write " << *outPath << ": " << reason << "\n";
        return 1;
    }
    std::vector<std::pair<int, std::string>> warnings;  // of one file's images, with their numbers
    std::vector<std::string> resolutionNotes;  // for --verbose, one a document page
    std::vector<std::size_t> pagesAfter{0};    // document pages after the first k PAGE arguments
    for (std::size_t p = 0; p < pagePaths.size(); ++p) {
        // Every image of a multi-image file is a page with the same options; the notes go on the
        // first. Each page is coded as soon as it is read, and only its coded rows are kept.
        std::vector<kdxwrite::Note> notes = pageOptions[p].notes;
        for (std::size_t n = 0; n < notes.size(); ++n) {
            const std::string& imagePath = pageOptions[p].noteImages[n];
            kdxwrite::Note& note = notes[n];
            if (!imagePath.empty() && !readImages(imagePath, true, [&](PageImage&& noteImage) {
                    note.image = std::move(noteImage.bitmap);
                    return std::string();
                })) {
                return 1;
            }
        }
        const std::size_t first = document.pages.size();
        auto addPage = [&](PageImage&& image) {
            kdxwrite::Page page;
            page.coded = kdxwrite::CodeImage(image.bitmap);
            image.bitmap = kdxwrite::Bitmap();
            if (std::string reason = spool.Put(*page.coded); !reason.empty()) {
                return "cannot write " + *outPath + ": " + reason;
            }
            StoredResolution resolution = ChooseResolution(image.resolution, pageOptions[p].dpi);
            page.dpiX = resolution.x;
            page.dpiY = resolution.y;
            if (!resolution.warning.empty()) {
                warnings.emplace_back(image.number, resolution.warning);
            }
            resolutionNotes.push_back(resolution.how);
            page.rotate = pageOptions[p].rotate;
            if (document.pages.size() == first) {
                page.notes = std::move(notes);
            }
            document.pages.push_back(std::move(page));
            return std::string();
        };
        warnings.clear();
        if (!readImages(pagePaths[p], false, addPage)) {
            return 1;
        }
        // Whether the file held several images is known once it is read.
        for (const auto& [number, warning] : warnings) {
            std::cerr << "pagelot pack: " << pagePaths[p];
            if (document.pages.size() - first > 1) {
                std::cerr << ": image " << number;
            }
            std::cerr << ": " << warning << "\n";
        }
        pagesAfter.push_back(document.pages.size());
    }
    // Free and discarded blocks were placed by the PAGE arguments before them; a multi-image TIFF
    // counts as all its pages.
    for (kdxwrite::LooseBlock& loose : document.looseBlocks) {
        loose.afterPages = pagesAfter[loose.afterPages];
    }
    std::string problem = kdxwrite::Validate(document);
    if (!problem.empty()) {
        std::cerr << "pagelot pack: " << problem << "\n";
        return 1;
    }
    kdxwrite::DocumentCounts counts;
    try {
        problem = kdxwrite::WriteDocumentAtomically(*outPath, document, &spool, &counts);
    } catch (const std::exception& e) {
        problem = e.what();
    }
    if (!problem.empty()) {
        std::cerr << "pagelot pack: " << problem << "\n";
        return 1;
    }
    if (verbose) {
        std::cout << *outPath << ": " << counts.pages << " page(s), " << counts.notes << " note(s), "
                  << counts.blocks << " blocks, " << std::filesystem::file_size(*outPath, error) << " bytes"
                  << (document.bigEndian ? ", big-endian" : "") << "\n";
        for (std::size_t p = 0; p < document.pages.size(); ++p) {
            const kdxwrite::Page& page = document.pages[p];
            const kdxwrite::CodedImage& coded = *page.coded;
            std::cout << "  page " << p + 1 << ": " << coded.width << " x " << coded.height << " at "
                      << page.dpiX << "x" << page.dpiY << " dpi, " << coded.RecordBytes() << " bytes ("
                      << coded.codedRows << " coded, " << coded.blankRows << " blank, " << coded.rawRows
                      << " uncompressed rows)" << (page.rotate ? ", rotated" : "") << ", "
                      << page.notes.size() << " note(s)\n"
                      << "    resolution " << resolutionNotes[p] << "\n";
        }
    }
    return 0;
}

const CommandRegistration registration{
    {kName, "[OPTIONS] OUT.pgl [PAGE OPTIONS] PAGE...", "make a KDX document from page images", RunPack}};

}  // namespace

}  // namespace pagelot
