// export --text (in the text plug-in): every page of a PDF gets its recognised text as an invisible layer. The text comes
// from the text index in the cache when the page was recognised before (by `pagelot text` or an
// earlier export), else it is recognised now and kept there.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>

#include "tools/kdxwrite/bitmap.h"
#include "tools/pagelot/export.h"
#include "tools/text/recognise.h"
#include "tools/text/store.h"

namespace pagelot::exporter {

namespace {

namespace fs = std::filesystem;

// One recogniser a process and language list, made on first use: loading a language takes a while.
std::map<std::string, std::unique_ptr<text::Recogniser>>& Recognisers() {
    static std::map<std::string, std::unique_ptr<text::Recogniser>> recognisers;
    return recognisers;
}

text::Recogniser& RecogniserFor(const std::string& languages) {
    auto& r = Recognisers()[languages];
    if (!r) {
        r = std::make_unique<text::Recogniser>(languages);
        // Tesseract's own caches live from the first recogniser on and go at exit before anything
        // made earlier: the recognisers are ended first, while what they hold is still there.
        static const bool registered = std::atexit([] { Recognisers().clear(); }) == 0;
        (void)registered;
    }
    return *r;
}

text::Store* StoreFor(const std::string& cache) {
    static std::map<std::string, std::unique_ptr<text::Store>> stores;
    auto it = stores.find(cache);
    if (it == stores.end()) {
        std::string error;
        it = stores.emplace(cache, text::Store::Open((fs::path(text::CacheFolder(cache)) / "text.sqlite").string(),
                                                     &error)).first;
    }
    return it->second.get();
}

class TextWriter : public PageWriter {
  public:
    TextWriter(std::unique_ptr<PageWriter> inner, text::Recogniser& recogniser, text::Store* store,
               std::string content, std::string engine, bool keep)
        : inner_(std::move(inner)), recogniser_(recogniser), store_(store), content_(std::move(content)),
          engine_(std::move(engine)), keep_(keep) {}

    std::string BeginPage(const PageLayout& layout) override {
        layout_ = layout;
        page_ = kdxwrite::Bitmap(layout.width, 0);
        page_.bits.reserve(static_cast<std::size_t>(page_.Stride()) * layout.height);
        return inner_->BeginPage(layout);
    }
    // The rows are read whichever way the inner writer takes the page.
    bool TakesStoredPages() const override { return inner_->TakesStoredPages(); }
    std::string AddStoredPage(const StoredPage& page) override { return inner_->AddStoredPage(page); }
    std::string AddRow(const std::uint8_t* row) override {
        page_.bits.insert(page_.bits.end(), row, row + page_.Stride());
        ++page_.height;
        return inner_->TakesRows() ? inner_->AddRow(row) : "";
    }
    std::string EndPage(const std::vector<NoteMark>& marks) override {
        std::optional<text::PageText> kept;
        if (store_ != nullptr && !content_.empty()) {
            kept = store_->Page(content_, engine_, layout_.number);
        }
        if (!kept || kept->width != page_.width || kept->height != page_.height) {
            kept = recogniser_.Read(page_, layout_.dpiX, layout_.dpiY);
            // Only the page alone is kept: with notes drawn in, the image is not the page's.
            if (store_ != nullptr && !content_.empty() && keep_) {
                store_->PutPage(content_, engine_, layout_.number, *kept);
            }
        }
        if (std::string e = inner_->AddText(*kept); !e.empty()) {
            return e;
        }
        return inner_->EndPage(marks);
    }
    std::string Finish() override { return inner_->Finish(); }

  private:
    std::unique_ptr<PageWriter> inner_;
    text::Recogniser& recogniser_;
    text::Store* store_;
    std::string content_;
    std::string engine_;
    bool keep_;
    PageLayout layout_;
    kdxwrite::Bitmap page_;
};

}  // namespace

std::unique_ptr<PageWriter> MakeRecognisingWriter(std::unique_ptr<PageWriter> inner, const std::string& input,
                                                  const DocumentOptions& options, std::string* error) {
    text::Recogniser& recogniser = RecogniserFor(options.textLanguages);
    if (!recogniser.error().empty()) {
        *error = recogniser.error();
        return nullptr;
    }
    std::string unused;
    const std::string content = text::ContentKey(input, &unused);
    return std::make_unique<TextWriter>(std::move(inner), recogniser, StoreFor(options.textCache), content,
                                        recogniser.Engine(), options.notes == KDXNOTE_MODE_NONE);
}

}  // namespace pagelot::exporter
