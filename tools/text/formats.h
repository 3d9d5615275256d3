// A document's recognised text in the files that other programs keep with scans: plain text (pages
// apart by a form feed, as pdftotext writes them), hOCR (HTML with the boxes in title attributes) and
// ALTO XML 4 (the layout-and-text format of digital libraries), boxes in pixels of each page image.
#pragma once

#include <string>
#include <vector>

#include "tools/text/page_text.h"

namespace pagelot::text {

enum class Format { kTxt, kHocr, kAlto };

// `name`: the document's file name, recorded in hOCR and ALTO; `engine`: what recognised it.
std::string WriteDocument(Format format, const std::vector<PageText>& pages, const std::string& name,
                          const std::string& engine);

// The file name extension of a format, with its dot.
const char* Extension(Format format);

}  // namespace pagelot::text
