// The recognised text of a page (tools/plugins/page_text.h, where the text plug-in hands it to the
// page writers) as plain text.
#pragma once

#include <string>

#include "tools/plugins/page_text.h"

namespace pagelot::text {

// The page's words in reading order: a line a line, paragraphs and blocks apart by an empty line.
std::string PlainText(const PageText& page);

}  // namespace pagelot::text
