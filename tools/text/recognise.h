// Text recognition of page images with Tesseract, through its C++ interface.
//
// A page goes to the recogniser in the form that it reads best, measured on typeset pages with scan
// noise at 200 and 300 dpi and as faxes (tools/text/README.md): its pixels made square (a fax page's
// rows repeated) and smoothed to gray by a 2 x 2 box, its resolution given. Its words come back in
// the pixels of the page as given.
#pragma once

#include <memory>
#include <string>

#include "tools/kdxwrite/bitmap.h"
#include "tools/text/page_text.h"

namespace pagelot::text {

// The forms a page can be given in (the default is the measured best; the others are kept for the
// measurement that chose it, tests/text/text_forms).
enum class Form {
    kAsStored,      // one bit, as stored, its resolution given as it is
    kSquare,        // rows repeated (or columns) until the pixels are square
    kGray,          // smoothed to eight-bit gray by a 2 x 2 box, at the stored size
    kScaledTo300,   // one bit, scaled to 300 dpi across (and square)
    kSquareGray,    // square, then smoothed to gray
    kScaledTo300Gray,  // scaled to 300 dpi, then smoothed to gray
};

class Recogniser {
  public:
    // `languages`: Tesseract's "eng", "eng+deu" ... Check error() before use.
    explicit Recogniser(const std::string& languages, Form form = Form::kSquareGray);
    ~Recogniser();
    Recogniser(const Recogniser&) = delete;
    Recogniser& operator=(const Recogniser&) = delete;

    // "" when the recogniser is ready, else why not (a language whose data is not installed names
    // its Debian package).
    const std::string& error() const { return error_; }

    // The text of `page` (one bit, set = black) of dpiX x dpiY; an empty page gives no blocks.
    PageText Read(const kdxwrite::Bitmap& page, double dpiX, double dpiY);

    // Tesseract's version and the languages, as recorded with the results.
    std::string Engine() const;

  private:
    struct Api;
    std::unique_ptr<Api> api_;
    std::string languages_;
    Form form_;
    std::string error_;
};

// The Debian package that holds the data of a Tesseract language ("deu" -> "tesseract-ocr-deu").
std::string LanguagePackage(const std::string& language);

// Where Tesseract's language data is looked for (TESSDATA_PREFIX, else the installed default).
std::string LanguageDataFolder();

}  // namespace pagelot::text
