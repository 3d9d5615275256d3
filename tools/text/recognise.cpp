/*
 * Turns a one-bit page image into a tree of blocks, paragraphs, lines and words with boxes. The
 * constructor checks the language data and loads Tesseract; Read then prepares the image in the
 * chosen form, recognises it and walks the result word by word. The preparation records its scale,
 * and BoxOf divides by it, so boxes come back in pixels of the page as given. One Tesseract
 * instance serves all calls of Read on an object and is cleared after each recognition.
 */
#include "tools/text/recognise.h"

#include <dlfcn.h>
#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace pagelot::text {

namespace {

namespace fs = std::filesystem;

// An image as Tesseract takes it, and how its pixels map back to the page's.
struct Prepared {
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0;
    int bytesPerPixel = 0;  // 0: one bit, 1 = white, as Tesseract wants it
    int bytesPerLine = 0;
    int resolution = 0;
    double scaleX = 1, scaleY = 1;  // prepared pixels per page pixel
};

// The page has set bits for black and Tesseract takes 1 as white, so every byte is inverted. Size
// and row stride stay as they are.
Prepared OneBit(const kdxwrite::Bitmap& page, int resolution) {
    Prepared p;
    p.width = page.width;
    p.height = page.height;
    p.bytesPerLine = page.Stride();
    p.resolution = resolution;
    p.bytes.resize(page.bits.size());
    std::transform(page.bits.begin(), page.bits.end(), p.bytes.begin(),
                   [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
    return p;
}

// The page scaled by whole-pixel repetition or nearest neighbours to sx, sy, one bit.
Prepared Scaled(const kdxwrite::Bitmap& page, double sx, double sy, int resolution) {
    // At least one pixel is kept, however small the factor. For example, 1100 rows at a factor of
    // 204/98 become 2290.
    const int w = std::max(1, static_cast<int>(std::lround(page.width * sx)));
    const int h = std::max(1, static_cast<int>(std::lround(page.height * sy)));
    kdxwrite::Bitmap out(w, h);
    for (int y = 0; y < h; ++y) {
        // Each target row looks up its source row: at sy = 2, rows 0 and 1 both read row 0, and
        // rows 2 and 3 read row 1. The clamp keeps the index inside the page.
        const int from = std::min(page.height - 1, static_cast<int>(y / sy));
        for (int x = 0; x < w; ++x) {
            if (page.Get(std::min(page.width - 1, static_cast<int>(x / sx)), from)) {
                out.Set(x, y, true);
            }
        }
    }
    Prepared p = OneBit(out, resolution);
    p.scaleX = sx;
    p.scaleY = sy;
    return p;
}

// Eight-bit gray, each pixel the mean of the 2 x 2 block it starts; the scale of `from` is kept.
Prepared Gray(const kdxwrite::Bitmap& page, int resolution, const Prepared* from = nullptr);

// The one-bit image of a prepared one (1 = white) as a page again.
kdxwrite::Bitmap PageOf(const Prepared& p) {
    // Takes only one-bit input, as OneBit and Scaled make it: the copy relies on both byte arrays
    // having the same length, which a gray image breaks.
    kdxwrite::Bitmap page(p.width, p.height);
    std::transform(p.bytes.begin(), p.bytes.end(), page.bits.begin(),
                   [](std::uint8_t b) { return static_cast<std::uint8_t>(~b); });
    page.ClearPadding();
    return page;
}

Prepared Gray(const kdxwrite::Bitmap& page, int resolution, const Prepared* from) {
    Prepared p;
    p.width = page.width;
    p.height = page.height;
    p.bytesPerPixel = 1;
    p.bytesPerLine = page.width;
    p.resolution = resolution;
    p.bytes.resize(static_cast<std::size_t>(page.width) * page.height);
    for (int y = 0; y < page.height; ++y) {
        // The last row and column have no neighbour and count themselves twice, so the gray image
        // keeps the size of the page and needs no scale of its own.
        const int y1 = std::min(page.height - 1, y + 1);
        for (int x = 0; x < page.width; ++x) {
            const int x1 = std::min(page.width - 1, x + 1);
            const int black = page.Get(x, y) + page.Get(x1, y) + page.Get(x, y1) + page.Get(x1, y1);
            // The number of black pixels, 0 to 4, gives 255, 192, 128, 64 or 0.
            p.bytes[static_cast<std::size_t>(y) * page.width + x] = static_cast<std::uint8_t>(255 - black * 255 / 4);
        }
    }
    // Here `page` is itself a scaled copy. Without its factors the boxes would stay in pixels of
    // that copy.
    if (from != nullptr) {
        p.scaleX = from->scaleX;
        p.scaleY = from->scaleY;
    }
    return p;
}

// Both resolutions serve as divisors in the forms that scale, so they must be above zero.
Prepared Prepare(const kdxwrite::Bitmap& page, double dpiX, double dpiY, Form form) {
    const int across = static_cast<int>(std::lround(dpiX));
    switch (form) {
        case Form::kSquare:
            // The coarser direction is stretched to the finer one, so no pixel is dropped. A fax
            // of 204 x 98 dpi keeps its columns, gets its rows repeated about 2.08 times and is
            // given as 204 dpi.
            return dpiY < dpiX ? Scaled(page, 1, dpiX / dpiY, across)
                               : Scaled(page, dpiY / dpiX, 1, static_cast<int>(std::lround(dpiY)));
        case Form::kGray:
            return Gray(page, across);
        case Form::kScaledTo300:
            // A 200 dpi page grows by 1.5; a 600 dpi page shrinks by half and loses pixels.
            return Scaled(page, 300 / dpiX, 300 / dpiY, 300);
        case Form::kSquareGray: {
            // Squared first and smoothed after, so that the repeated rows are blended as well.
            // Gray reads pixels from a page, hence the way back through PageOf.
            const Prepared square = Prepare(page, dpiX, dpiY, Form::kSquare);
            return Gray(PageOf(square), square.resolution, &square);
        }
        case Form::kScaledTo300Gray: {
            const Prepared scaled = Scaled(page, 300 / dpiX, 300 / dpiY, 300);
            return Gray(PageOf(scaled), 300, &scaled);
        }
        case Form::kAsStored:
            break;
    }
    return OneBit(page, across);
}

// Maps a box back to the page: with scaleY = 1.5, a top of 300 in the prepared image is 200 on the
// page.
Box BoxOf(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level, const Prepared& p) {
    int l = 0, t = 0, r = 0, b = 0;
    it.BoundingBox(level, &l, &t, &r, &b);
    return {static_cast<int>(std::lround(l / p.scaleX)), static_cast<int>(std::lround(t / p.scaleY)),
            static_cast<int>(std::lround(r / p.scaleX)), static_cast<int>(std::lround(b / p.scaleY))};
}

// The caller owns the array that GetUTF8Text returns, and it must be freed with delete[]. Null
// becomes an empty string.
std::string TextAt(const tesseract::ResultIterator& it, tesseract::PageIteratorLevel level) {
    std::unique_ptr<char[]> text(it.GetUTF8Text(level));
    return text ? std::string(text.get()) : std::string();
}

// Tesseract runs parts of its work in teams of OpenMP threads, whose waiting threads spin; the
// callers here run one recogniser a core, so no team is made: no parallel region is active (the
// environment's OMP_THREAD_LIMIT is read once, when the library loads, too early to set it here).
void KeepToOneThread() {
    using SetLevels = void (*)(int);
    // Looked up at run time, so this code needs no link to OpenMP; where the function is not
    // found, nothing is set.
    if (auto set = reinterpret_cast<SetLevels>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels")); set != nullptr) {
        set(0);
    }
}

// Looks at whole bytes, so a set padding bit would count as ink too.
bool HasInk(const kdxwrite::Bitmap& page) {
    return std::any_of(page.bits.begin(), page.bits.end(), [](std::uint8_t b) { return b != 0; });
}

}  // namespace

// Defined here so that the header does not have to include Tesseract's.
struct Recogniser::Api {
    tesseract::TessBaseAPI tess;
};

std::string LanguagePackage(const std::string& language) {
    std::string name = language;
    // "chi_sim" gives "tesseract-ocr-chi-sim". The unsigned parameter matters, as tolower is
    // undefined for negative values other than EOF.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) {
        return c == '_' ? '-' : static_cast<char>(std::tolower(c));
    });
    return "tesseract-ocr-" + name;
}

std::string LanguageDataFolder() {
    // The variable is taken as it stands, without a look at whether the folder exists.
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') {
        return prefix;
    }
    for (const char* folder : {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
                               "/usr/share/tessdata"}) {
        std::error_code ec;
        if (fs::is_directory(folder, ec)) {
            return folder;
        }
    }
    // Reached when none of the folders exists; the constructor then reports the first language as
    // not installed.
    return "/usr/share/tesseract-ocr/5/tessdata";
}

Recogniser::Recogniser(const std::string& languages, Form form)
    : api_(std::make_unique<Api>()), languages_(languages), form_(form) {
    std::stringstream list(languages);
    std::string language;
    while (std::getline(list, language, '+')) {
        std::error_code ec;
        // Each part becomes a file name below, so path characters are refused, as is an empty part
        // such as the one in "eng++deu".
        if (language.empty() || language.find_first_of("/.\\") != std::string::npos) {
            error_ = "'" + languages + "' is not a list of languages such as eng or eng+deu";
            return;
        }
        // Tested before Init so that the message can name the missing language and its package.
        // With `ec`, a file system error counts as missing instead of throwing.
        if (!fs::exists(fs::path(LanguageDataFolder()) / (language + ".traineddata"), ec)) {
            error_ = "the language data for '" + language + "' is not installed (Debian package " +
                     LanguagePackage(language) + ")";
            return;
        }
    }
    if (api_->tess.Init(LanguageDataFolder().c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0) {
        error_ = "Tesseract cannot load the languages " + languages;
        return;
    }
    // Tesseract finds the layout by itself in this mode; Read takes its blocks and paragraphs from
    // that.
    api_->tess.SetPageSegMode(tesseract::PSM_AUTO);
}

// Has to be defined where Api is complete, because unique_ptr deletes it here.
Recogniser::~Recogniser() {
    if (api_) {
        api_->tess.End();
    }
}

std::string Recogniser::Engine() const {
    return std::string("tesseract ") + tesseract::TessBaseAPI::Version() + " " + languages_;
}

PageText Recogniser::Read(const kdxwrite::Bitmap& page, double dpiX, double dpiY) {
    PageText out;
    out.width = page.width;
    out.height = page.height;
    out.dpiX = dpiX;
    out.dpiY = dpiY;
    // A blank page skips Tesseract altogether. A recogniser with an error gives the same result,
    // so error() is what tells the two apart.
    if (!error_.empty() || page.width == 0 || page.height == 0 || !HasInk(page)) {
        return out;
    }
    const Prepared p = Prepare(page, dpiX, dpiY, form_);
    KeepToOneThread();
    tesseract::TessBaseAPI& tess = api_->tess;
    tess.SetImage(p.bytes.data(), p.width, p.height, p.bytesPerPixel, p.bytesPerLine);
    // Has to follow SetImage, since the resolution belongs to the image that is set.
    tess.SetSourceResolution(p.resolution);
    if (tess.Recognize(nullptr) != 0) {
        tess.Clear();
        return out;
    }
    // The iterator is ours to delete but points into results held by `tess`, so it must not be
    // read after Clear.
    std::unique_ptr<tesseract::ResultIterator> it(tess.GetIterator());
    if (it == nullptr || it->Empty(tesseract::RIL_WORD)) {
        tess.Clear();
        return out;
    }
    using tesseract::RIL_BLOCK, tesseract::RIL_PARA, tesseract::RIL_TEXTLINE, tesseract::RIL_WORD;
    do {
        if (it->Empty(RIL_WORD)) {
            // In a do-while loop this jumps to the condition, so Next still moves on.
            continue;
        }
        // The test for an empty list covers a first word that was skipped above: back() needs an
        // element even when the iterator is no longer at the beginning of a block. Paragraphs and
        // lines below follow the same rule.
        if (out.blocks.empty() || it->IsAtBeginningOf(RIL_BLOCK)) {
            out.blocks.push_back({BoxOf(*it, RIL_BLOCK, p), {}});
        }
        Block& block = out.blocks.back();
        if (block.paragraphs.empty() || it->IsAtBeginningOf(RIL_PARA)) {
            block.paragraphs.push_back({BoxOf(*it, RIL_PARA, p), {}});
        }
        Paragraph& paragraph = block.paragraphs.back();
        if (paragraph.lines.empty() || it->IsAtBeginningOf(RIL_TEXTLINE)) {
            paragraph.lines.push_back({BoxOf(*it, RIL_TEXTLINE, p), {}});
        }
        std::string word = TextAt(*it, RIL_WORD);
        if (!word.empty()) {
            paragraph.lines.back().words.push_back({word, BoxOf(*it, RIL_WORD, p), it->Confidence(RIL_WORD)});
        }
    } while (it->Next(RIL_WORD));
    // Everything wanted has been copied into `out`. Clear frees the page's results and keeps the
    // languages loaded for the next page.
    tess.Clear();
    // Lines, paragraphs and blocks left without words (marks read as nothing) are dropped.
    for (Block& block : out.blocks) {
        // Works from the inside out: a paragraph can only be seen as empty once its lines are
        // gone, and a block once its paragraphs are.
        for (Paragraph& paragraph : block.paragraphs) {
            std::erase_if(paragraph.lines, [](const Line& l) { return l.words.empty(); });
        }
        std::erase_if(block.paragraphs, [](const Paragraph& kept) { return kept.lines.empty(); });
    }
    std::erase_if(out.blocks, [](const Block& b) { return b.paragraphs.empty(); });
    return out;
}

}  // namespace pagelot::text
