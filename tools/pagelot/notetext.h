// The text of a note: its first part, which the viewer never shows but other programs of the format
// do. Shared by `pagelot info` and `pagelot export`.
#pragma once

#include <string>

#include "src/engine/kdxdoc.h"
#include "src/engine/kdxpd.h"

namespace pagelot {

// The bytes of note wIndex's part 1 up to its first 0 ("" when the note has none): true, or false
// when the note or its block cannot be read (the reader has reported why).
bool ReadNoteText(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wIndex,
                  std::string* text);

}  // namespace pagelot

