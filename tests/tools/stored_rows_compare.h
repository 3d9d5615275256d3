// A page's rows taken from its stored codes (tools/pagelot/stored_rows.h) and the same page's rows from
// the reader's strips, both as change lists, for the tests and the fuzz target that compare them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/engine/kdxdoc.h"

namespace tools_test {

using ChangeRows = std::vector<std::vector<std::uint16_t>>;

// The rows HandStoredRows hands of page `index` of an open document (loaded and prepared afresh), each
// stored row once; *stored: the stored rows of the page (0 when it does not prepare).
ChangeRows TakenRows(tagKdxDocument* doc, std::uint16_t index, int* stored);

// The reader's rows of the page, strip by strip as export takes them with no notes drawn (each stored
// row once), up to the first strip that fails; *failed tells whether one did, *strip the stored rows
// of a strip.
ChangeRows StripRows(tagKdxDocument* doc, std::uint16_t index, bool* failed, int* strip);

// The first of the first `rows` rows where two lists differ ("row N"), or "".
std::string FirstDifference(const ChangeRows& got, const ChangeRows& want, std::size_t rows);

}  // namespace tools_test
