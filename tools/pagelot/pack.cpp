// pagelot pack: a KDX document from page images.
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

// The page options gathered for the next PAGE. notes and noteImages run in parallel, one entry
// each per --note, so Empty needs to look at notes only.
struct PendingPage {
    std::optional<std::pair<std::uint16_t, std::uint16_t>> dpi;
    bool rotate = false;
    std::vector<kdxwrite::Note> notes;
    std::vector<std::string> noteImages;  // "" for none, in note order
    bool Empty() const { return !dpi && !rotate && notes.empty(); }
};

// "300" gives 300 x 300 and "200x100" gives 200 x 100. "200x" and "200x100x5" fail, because
// ReadNumber wants the whole of each part to be a number. dpi.first may already be written when
// the second part fails, so callers pass a scratch pair.
bool ParseDpi(std::string_view text, std::pair<std::uint16_t, std::uint16_t>& dpi) {
    std::size_t x = text.find_first_of("xX");
    if (x == std::string_view::npos) {
        if (!ReadNumber(text, 1, 32767, &dpi.first)) {
            return false;
        }
        dpi.second = dpi.first;
        return true;
    }
    return ReadNumber(text.substr(0, x), 1, 32767, &dpi.first) &&
           ReadNumber(text.substr(x + 1), 1, 32767, &dpi.second);
}

// TYPE:X,Y,W,H[:IMAGE]; the image path is the rest after the second colon, so it may hold colons.
std::string ParseNote(std::string_view text, kdxwrite::Note& note, std::string& image) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
        return "expected TYPE:X,Y,W,H[:IMAGE]";
    }
    if (!ReadNumber(text.substr(0, colon), 0, 0xFFFF, &note.type)) {
        return "the note type must be a number (1, 2 or 3)";
    }
    std::string_view rest = text.substr(colon + 1);
    std::size_t second = rest.find(':');
    std::string_view rect = rest.substr(0, second);
    // "1:0,0,64,64:c:a.png" gives the image "c:a.png". A missing second colon and an empty name
    // both leave image empty; second tells them apart further down.
    image = second == std::string_view::npos ? "" : std::string(rest.substr(second + 1));
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        std::size_t comma = rect.find(',', start);
        // At the last part comma is npos, and the huge count it yields is clamped by substr to the
        // end of the text. "8,16,200," therefore gives a fourth, empty part, which ReadNumber
        // refuses.
        parts.push_back(rect.substr(start, comma - start));
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    // The count is tested first, so that parts[1] to parts[3] are only read when they exist. An
    // empty rectangle gives one empty part and is refused by the count.
    if (parts.size() != 4 || !ReadNumber(parts[0], -32768, 32767, &note.x) ||
        !ReadNumber(parts[1], -32768, 32767, &note.y) || !ReadNumber(parts[2], 0, 0xFFFF, &note.width) ||
        !ReadNumber(parts[3], 0, 0xFFFF, &note.height)) {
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

// What the command line asks for: the document's options and its loose blocks (placed after the
// PAGE arguments given before them), the output, and each PAGE with its page options.
struct PackRequest {
    // ArgsReader sets the options and loose blocks in here; the pages are added later by Packer,
    // which reads the images.
    kdxwrite::Document document;
    std::optional<std::string> outPath;
    std::vector<std::string> pagePaths;
    // Parallel to pagePaths: Operand adds one entry for each PAGE, an empty one when no page
    // option came before it.
    std::vector<PendingPage> pageOptions;
    bool verbose = false;
    Tones tones;
};

// Reads pack's command line into a request: page options gather until the PAGE they describe.
class ArgsReader {
  public:
    // Everything read goes into *r, which must outlive the reader. Only the options still waiting
    // for a PAGE, and whether a threshold was given, are kept here.
    explicit ArgsReader(PackRequest* r) : r_(r) {}

    // "" or what is wrong.
    std::string Read(const Args& args) {
        // The actions hold this and the address of pending_.rotate, so pending_ has to stay the
        // same object while the table is in use; Operand resets it by assignment. The order of the
        // calls matters too, since a page option belongs to the PAGE that follows it and a loose
        // block to the pages before it.
        const OptionTable table{
            .options = {Value("--dpi", kDpiWanted, [this](const std::string& v) { return Dpi(v); }),
                        Value("--threshold", kThresholdWanted, [this](const std::string& v) { return Threshold(v); }),
                        Flag("--dither", &r_->tones.dither),
                        Flag("--rotate", &pending_.rotate),
                        Value("--note", "--note needs TYPE:X,Y,W,H[:IMAGE]",
                              [this](const std::string& v) { return Note(v); }),
                        Value("--note-text", "--note-text needs a text",
                              [this](const std::string& v) { return NoteText(v); }),
                        Flag("--big-endian", &r_->document.bigEndian),
                        Flag("--no-structure-flag", [this] { r_->document.structureFlag = false; }),
                        LooseBlock("--free-block", kdxwrite::LooseKind::Free),
                        LooseBlock("--discarded-block", kdxwrite::LooseKind::Discarded),
                        LooseBlock("--reserved-block", kdxwrite::LooseKind::Reserved),
                        Flag("--verbose", &r_->verbose, 'v')},
            .operand = [this](const std::string& arg) { return Operand(arg); },
            .unknown = [](const std::string& arg) { return "unknown option '" + arg + "'"; }};
        if (const std::string problem = ParseOptions(args, table); !problem.empty()) {
            return problem;
        }
        // The checks from here on need the complete line: what is missing, or left over without a
        // PAGE, is known only after the last argument.
        if (!r_->outPath) {
            return "no output file given";
        }
        // Checking after the parse refuses the pair in either order. thresholdGiven_ is needed
        // because the threshold's value alone does not tell a given one from the default.
        if (thresholdGiven_ && r_->tones.dither) {
            // Error diffusion keeps each area's shade whatever level it decides at.
            return "--threshold and --dither do not go together: a dithered page keeps its shades";
        }
        if (r_->pagePaths.empty()) {
            return "no page image given";
        }
        // "OUT.pgl a.png --rotate" ends here: the switch came after the last PAGE, so no operand
        // picked it up.
        if (!pending_.Empty()) {
            return "page options after the last page belong to no page";
        }
        return "";
    }

  private:
    static constexpr std::string_view kDpiWanted = "--dpi needs N or NxM, from 1 to 32767 (as in --dpi 200x100)";
    static constexpr std::string_view kThresholdWanted = "--threshold needs a percentage from 1 to 99";

    std::string Dpi(const std::string& text) {
        std::pair<std::uint16_t, std::uint16_t> dpi;
        if (!ParseDpi(text, dpi)) {
            return std::string(kDpiWanted);
        }
        // A second --dpi before the same PAGE replaces the first, where repeated notes add up.
        pending_.dpi = dpi;
        return "";
    }

    std::string Threshold(const std::string& text) {
        if (!ReadNumber(text, 1, 99, &r_->tones.threshold)) {
            return std::string(kThresholdWanted);
        }
        thresholdGiven_ = true;
        return "";
    }

    std::string Note(const std::string& text) {
        kdxwrite::Note note;
        std::string image;
        if (const std::string problem = ParseNote(text, note, image); !problem.empty()) {
            return "--note " + text + ": " + problem;
        }
        // The two vectors must grow together, with "" for a note without image, because ReadNotes
        // finds a note's image by the note's index.
        pending_.notes.push_back(note);
        pending_.noteImages.push_back(image);
        return "";
    }

    std::string NoteText(const std::string& text) {
        // A PAGE takes the gathered notes with it, so a --note-text given after that PAGE finds
        // none and is refused, even though a note came earlier on the line.
        if (pending_.notes.empty()) {
            return "--note-text belongs after the --note it describes";
        }
        if (text.empty() || text.size() > 0xFFFF) {
            return "--note-text needs 1 to 65535 bytes of text";
        }
        // The text goes to the latest note only, and a second --note-text for that note replaces
        // the first.
        pending_.notes.back().text = text;
        return "";
    }

    // A free, discarded or reserved block, placed after the PAGE arguments given so far.
    Option LooseBlock(std::string_view name, kdxwrite::LooseKind kind) {
        // The limit 2147483616 is 0x7FFFFFE0, the largest multiple of 32 below 2 to the power 31,
        // so rounding a count up to a multiple of 32 cannot carry it past the limit. The message
        // is built once and copied into the closure, which outlives this call.
        const std::string wanted = std::string(name) + " needs a byte count from 0 to 2147483616";
        return Value(name, wanted, [this, kind, wanted](const std::string& text) {
            std::uint32_t bytes = 0;
            if (!ReadNumber(text, 0, 0x7FFFFFE0, &bytes)) {
                return wanted;
            }
            // The position stored here counts PAGE arguments, not document pages, since how many
            // images a file holds is unknown until it is read. PlaceLooseBlocks converts it later.
            r_->document.looseBlocks.push_back({kind, bytes, r_->pagePaths.size()});
            return std::string();
        });
    }

    // OUT.pgl first, then each PAGE with the page options gathered before it.
    std::string Operand(const std::string& arg) {
        if (!r_->outPath) {
            r_->outPath = arg;
            // Options that apply to the whole document never touch pending_, so they may stand
            // before OUT.pgl; a --rotate, --dpi or --note there is refused.
            return pending_.Empty() ? "" : "page options must come after OUT.pgl, before the page they describe";
        }
        r_->pagePaths.push_back(arg);
        r_->pageOptions.push_back(std::move(pending_));
        // This reset is needed even after the move: a moved-from optional still counts as set and
        // a moved bool keeps its value, so --dpi and --rotate would otherwise carry over to the
        // next PAGE.
        pending_ = PendingPage();
        return "";
    }

    PackRequest* r_;
    PendingPage pending_;
    bool thresholdGiven_ = false;
};

// Forgetting OUT.pgl must not turn the first scan into a document: an existing OUT is replaced only
// when it is a KDX document, and never when it is one of the images given. "" or why not.
std::string CheckOutput(const PackRequest& r) {
    // outPath must be set, which ArgsReader::Read has made sure of by the time Pack calls this.
    const std::string& out = *r.outPath;
    std::error_code error;
    if (std::filesystem::is_directory(out, error)) {
        return out + " is a folder";
    }
    if (!std::filesystem::exists(out, error)) {
        return "";
    }
    // Note images count as inputs too. A note without one contributes "", which the loop below
    // skips.
    std::vector<std::string> inputs = r.pagePaths;
    for (const PendingPage& options : r.pageOptions) {
        inputs.insert(inputs.end(), options.noteImages.begin(), options.noteImages.end());
    }
    for (const std::string& input : inputs) {
        // equivalent compares the files themselves, so another spelling of the path or a link to
        // the same file is caught. An input that does not exist compares as different here and
        // fails later, when it is read.
        if (!input.empty() && std::filesystem::equivalent(out, input, error)) {
            return out + " is also an image to pack; name another OUT.pgl";
        }
    }
    std::ifstream existing(out, std::ios::binary);
    char signature[2] = {};
    // The read is tested first, so a file shorter than two bytes, an empty one included, is
    // refused as well.
    if (!existing.read(signature, 2) || signature[0] != 'Q' || signature[1] != 'd') {
        return out + " exists and is not a KDX document; it is not replaced";
    }
    return "";
}

// Packs the request's pages into its document, each coded as soon as it is read, with only its coded
// rows kept (in a spool beside OUT.pgl, so that memory holds one page whatever the page count). A
// failure has been reported when it returns false.
class Packer {
  public:
    // Packer works on the caller's request in place: it appends pages to the document and rewrites
    // the loose blocks' positions, so one request serves one run.
    explicit Packer(PackRequest& r) : r_(r) {}

    bool Run() {
        const std::filesystem::path outFolder = std::filesystem::path(*r_.outPath).parent_path();
        // The spool is opened before any image is read, so a folder that cannot be written is
        // reported before the long work starts. A bare file name has an empty parent path, for
        // which "." stands in.
        if (std::string reason = spool_.Open(outFolder.empty() ? "." : outFolder.string()); !reason.empty()) {
            std::cerr << "pagelot pack: cannot write " << *r_.outPath << ": " << reason << "\n";
            return false;
        }
        for (std::size_t p = 0; p < r_.pagePaths.size(); ++p) {
            if (!PackPageArgument(p)) {
                return false;
            }
        }
        // This has to wait for the loop, which fills pagesAfter_, and to come before Write, which
        // takes the positions as document pages.
        PlaceLooseBlocks();
        return Write();
    }

    // For --verbose: the document written and each of its pages.
    void Describe() const {
        std::error_code error;
        const kdxwrite::Document& document = r_.document;
        std::cout << *r_.outPath << ": " << counts_.pages << " page(s), " << counts_.notes << " note(s), "
                  << counts_.blocks << " blocks, " << std::filesystem::file_size(*r_.outPath, error) << " bytes"
                  << (document.bigEndian ? ", big-endian" : "") << "\n";
        for (std::size_t p = 0; p < document.pages.size(); ++p) {
            const kdxwrite::Page& page = document.pages[p];
            // addPage sets coded on each page it appends and adds one entry to resolutionNotes_
            // for it, so both can be used here with the page's index.
            const kdxwrite::CodedImage& coded = *page.coded;
            std::cout << "  page " << p + 1 << ": " << coded.width << " x " << coded.height << " at "
                      << page.dpiX << "x" << page.dpiY << " dpi, " << coded.RecordBytes() << " bytes ("
                      << coded.codedRows << " coded, " << coded.blankRows << " blank, " << coded.rawRows
                      << " uncompressed rows)" << (page.rotate ? ", rotated" : "") << ", "
                      << page.notes.size() << " note(s)\n"
                      << "    resolution " << resolutionNotes_[p] << "\n";
        }
    }

  private:
    bool ReadImages(const std::string& path, bool firstOnly, const ImageSink& sink) const {
        std::error_code ec;
        std::vector<std::string> remarks;
        // A folder is named as such here, before ReadPageImages is tried on it. A refusal by the
        // sink comes back through the same string, so a failed spool write is also reported under
        // the image's path.
        std::string problem = std::filesystem::is_directory(path, ec)
                                  ? "is a folder"
                                  : ReadPageImages(path, r_.tones, firstOnly, sink, remarks);
        if (!problem.empty()) {
            std::cerr << "pagelot pack: " << path << ": " << problem << "\n";
            return false;
        }
        // Remarks are printed only after the whole file was read; on failure the problem alone is
        // shown.
        if (r_.verbose) {
            for (const std::string& remark : remarks) {
                std::cout << path << ": " << remark << "\n";
            }
        }
        return true;
    }

    // The notes of PAGE argument p, with their images read.
    bool ReadNotes(std::size_t p, std::vector<kdxwrite::Note>* notes) const {
        *notes = r_.pageOptions[p].notes;
        for (std::size_t n = 0; n < notes->size(); ++n) {
            const std::string& imagePath = r_.pageOptions[p].noteImages[n];
            kdxwrite::Note& note = (*notes)[n];
            // Only the first image of a note's file is asked for, and its bitmap is moved into the
            // note. The empty string tells the reader that the image was taken.
            if (!imagePath.empty() && !ReadImages(imagePath, true, [&](PageImage&& noteImage) {
                    note.image = std::move(noteImage.bitmap);
                    return std::string();
                })) {
                return false;
            }
        }
        return true;
    }

    // Every image of PAGE argument p's file is a page with the same options; the notes go on the first.
    bool PackPageArgument(std::size_t p) {
        std::vector<kdxwrite::Note> notes;
        // The notes are read before the page file because addPage attaches them as soon as its
        // first image arrives; a note image that cannot be read thus stops the run before the page
        // is decoded.
        if (!ReadNotes(p, &notes)) {
            return false;
        }
        kdxwrite::Document& document = r_.document;
        // The page count before this file. It serves twice: to recognise the file's first image in
        // addPage, and to count the file's images afterwards.
        const std::size_t first = document.pages.size();
        std::vector<std::pair<int, std::string>> warnings;  // of the file's images, with their numbers
        const auto addPage = [&](PageImage&& image) {
            kdxwrite::Page page;
            page.coded = kdxwrite::CodeImage(image.bitmap);
            // The pixels are released as soon as they are coded, so that the uncompressed bitmap
            // is not held while the spool is written and the page is set up.
            image.bitmap = kdxwrite::Bitmap();
            if (std::string reason = spool_.Put(*page.coded); !reason.empty()) {
                return "cannot write " + *r_.outPath + ": " + reason;
            }
            StoredResolution resolution = ChooseResolution(image.resolution, r_.pageOptions[p].dpi);
            page.dpiX = resolution.x;
            page.dpiY = resolution.y;
            if (!resolution.warning.empty()) {
                // Warnings are held back because the image number is printed only for a file with
                // several images, and that is not known while the first one is being added.
                warnings.emplace_back(image.number, resolution.warning);
            }
            resolutionNotes_.push_back(resolution.how);
            page.rotate = r_.pageOptions[p].rotate;
            // True for the first image only, since the push below raises the count. The moved-from
            // notes are therefore never used again.
            if (document.pages.size() == first) {
                page.notes = std::move(notes);
            }
            document.pages.push_back(std::move(page));
            return std::string();
        };
        if (!ReadImages(r_.pagePaths[p], false, addPage)) {
            return false;
        }
        // Whether the file held several images is known once it is read.
        for (const auto& [number, warning] : warnings) {
            std::cerr << "pagelot pack: " << r_.pagePaths[p];
            if (document.pages.size() - first > 1) {
                std::cerr << ": image " << number;
            }
            std::cerr << ": " << warning << "\n";
        }
        // Records the running total once a PAGE is done. A TIFF of 3 pages followed by a single
        // PNG makes pagesAfter_ {0, 3, 4}.
        pagesAfter_.push_back(document.pages.size());
        return true;
    }

    // Free and discarded blocks were placed by the PAGE arguments before them; a multi-image TIFF
    // counts as all its pages.
    void PlaceLooseBlocks() {
        for (kdxwrite::LooseBlock& loose : r_.document.looseBlocks) {
            // With pagesAfter_ {0, 3, 4}, a block given after the first PAGE has position 1 and
            // moves to 3. The index is in range because the vector has one entry more than there
            // are PAGE arguments. The value is replaced in place, so a second pass would take page
            // counts for argument counts.
            loose.afterPages = pagesAfter_[loose.afterPages];
        }
    }

    bool Write() {
        // A document that Validate refuses never reaches the writer, so OUT.pgl is not touched.
        std::string problem = kdxwrite::Validate(r_.document);
        if (problem.empty()) {
            try {
                problem = kdxwrite::WriteDocumentAtomically(*r_.outPath, r_.document, &spool_, &counts_);
            } catch (const std::exception& e) {
                // std::bad_alloc is a std::exception too, so running out of memory during the
                // write is reported from here and not by the handler in RunPack.
                problem = e.what();
            }
        }
        if (!problem.empty()) {
            std::cerr << "pagelot pack: " << problem << "\n";
            return false;
        }
        return true;
    }

    // A reference, so the request must outlive the packer; in Pack it is declared first.
    PackRequest& r_;
    kdxwrite::RecordSpool spool_;
    std::vector<std::string> resolutionNotes_;  // for --verbose, one a document page
    // The leading 0 is the entry for blocks given before any PAGE, and it keeps the index equal to
    // the number of arguments.
    std::vector<std::size_t> pagesAfter_{0};    // document pages after the first k PAGE arguments
    // Filled by WriteDocumentAtomically, so Describe has figures to print only after Run has
    // succeeded.
    kdxwrite::DocumentCounts counts_;
};

int Pack(const Args& args) {
    // Help is looked for before the parse, so it is shown even when the rest of the line is wrong.
    if (WantsHelp(args)) {
        std::cout << kUsage;
        return 0;
    }
    PackRequest request;
    if (std::string problem = ArgsReader(&request).Read(args); !problem.empty()) {
        return UsageError(kName, problem);
    }
    // The output is checked after the parse, which supplies the image names to compare it with,
    // and before any image is read, so that a mistyped line fails at once.
    if (std::string problem = CheckOutput(request); !problem.empty()) {
        return UsageError(kName, problem);
    }
    Packer packer(request);
    if (!packer.Run()) {
        return 1;
    }
    if (request.verbose) {
        packer.Describe();
    }
    return 0;
}

int RunPack(const Args& args) {
    // A page image whose header asks for more pixels than memory holds ends here, not in a crash.
    try {
        return Pack(args);
    } catch (const std::bad_alloc&) {
        std::cerr << "pagelot pack: not enough memory for the page images\n";
        return 1;
    }
}

const CommandRegistration registration{
    {kName, "[OPTIONS] OUT.pgl [PAGE OPTIONS] PAGE...", "make a KDX document from page images", RunPack}};

}  // namespace

}  // namespace pagelot
