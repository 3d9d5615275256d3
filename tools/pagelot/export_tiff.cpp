// The TIFF page writer, through libtiff: one Group 4 image a page in one strip, with the page's
// resolution, its number and the document's name. The strip is coded by the export's own coder (the
// one of the PDFs, faster than libtiff's), from the stored rows' change lists where the page has no
// drawn notes, and handed to libtiff whole.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>

#include "tools/pagelot/export.h"
#include "tools/pagelot/export_g4.h"

namespace pagelot::exporter {

namespace {

// libtiff's last complaint while a writer works (libtiff reports through process-wide handlers).
std::string g_tiffError;

void CollectError(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    g_tiffError = (module != nullptr ? std::string(module) + ": " : std::string()) + text;
}

class TiffWriter : public PageWriter {
  public:
    TiffWriter(const std::string& path, const std::string& title, const SourceFuture& source)
        : title_(title), source_(source) {
        oldError_ = TIFFSetErrorHandler(CollectError);
        oldWarning_ = TIFFSetWarningHandler(nullptr);
        g_tiffError.clear();
        tif_ = TIFFOpen(path.c_str(), "w");
    }

    ~TiffWriter() override {
        if (tif_ != nullptr) {
            TIFFClose(tif_);
        }
        TIFFSetErrorHandler(oldError_);
        TIFFSetWarningHandler(oldWarning_);
    }

    std::string BeginPage(const PageLayout& layout) override {
        if (tif_ == nullptr) {
            return Failure("cannot create the TIFF");
        }
        coder_.Start(layout.width);
        const auto w = static_cast<std::uint32_t>(layout.width);
        const auto h = static_cast<std::uint32_t>(layout.height);
        TIFFSetField(tif_, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(tif_, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(tif_, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(tif_, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif_, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif_, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif_, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif_, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
        TIFFSetField(tif_, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif_, TIFFTAG_ROWSPERSTRIP, h);
        TIFFSetField(tif_, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(tif_, TIFFTAG_XRESOLUTION, static_cast<float>(layout.dpiX));
        TIFFSetField(tif_, TIFFTAG_YRESOLUTION, static_cast<float>(layout.dpiY));
        TIFFSetField(tif_, TIFFTAG_PAGENUMBER, static_cast<std::uint16_t>(layout.number - 1),
                     static_cast<std::uint16_t>(layout.count));
        TIFFSetField(tif_, TIFFTAG_DOCUMENTNAME, title_.c_str());
        // What the file is made from, on its first page, where a later run looks.
        if (!described_) {
            if (const std::string source = SourceOf(source_); !source.empty()) {
                TIFFSetField(tif_, TIFFTAG_IMAGEDESCRIPTION, source.c_str());
            }
            described_ = true;
        }
        TIFFSetField(tif_, TIFFTAG_SOFTWARE, "pagelot export");
        return "";
    }

    std::string AddRow(const std::uint8_t* row) override {
        coder_.Row(row);
        return "";
    }

    bool TakesChanges() const override { return true; }

    std::string AddRowChanges(const std::vector<std::uint16_t>& changes) override {
        coder_.Row(changes);
        return "";
    }

    std::string EndPage(const std::vector<NoteMark>&) override {
        std::string strip = coder_.Finish();
        if (TIFFWriteRawStrip(tif_, 0, strip.data(), static_cast<tmsize_t>(strip.size())) < 0 ||
            TIFFWriteDirectory(tif_) == 0) {
            return Failure("cannot write the TIFF");
        }
        return "";
    }

    std::string Finish() override {
        // Closing flushes what is buffered; a failure there shows in the collected error.
        g_tiffError.clear();
        TIFFClose(tif_);
        tif_ = nullptr;
        return g_tiffError.empty() ? "" : "cannot write the TIFF: " + g_tiffError;
    }

  private:
    std::string Failure(const std::string& what) const {
        return what + (g_tiffError.empty() ? "" : ": " + g_tiffError);
    }

    std::string title_;
    SourceFuture source_;
    bool described_ = false;  // the first page has the record
    TIFF* tif_ = nullptr;
    Group4Coder coder_;
    TIFFErrorHandler oldError_ = nullptr;
    TIFFErrorHandler oldWarning_ = nullptr;
};

}  // namespace

std::unique_ptr<PageWriter> MakeTiffWriter(const std::string& path, const std::string& title,
                                           const SourceFuture& source) {
    return std::make_unique<TiffWriter>(path, title, source);
}

}  // namespace pagelot::exporter
