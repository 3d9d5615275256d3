// The rows of a page read from its stored row records as change lists, without the reader's strips:
// for page writers that code rows themselves, so that a coded row goes from the stored codes through
// the system's row decoder straight to the writer's encoder, never through a bitmap.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "src/engine/kdxpd.h"

namespace pagelot::exporter {

// Receives one row as its change list (kdxwrite::ChangesOfDecodedRow's form over the page's width);
// false stops the reading.
using StoredRowSink = std::function<bool(const std::vector<std::uint16_t>& changes)>;

// Reads the compressed image of a page that KDXPAGE_Prepare has prepared and whose strips have not
// been decoded, and hands its first rows, up to `rows`, to `sink` in order: each stored row once (a
// page of doubled rows gives each of its rows once), over the first `width` pixels (no more than the
// reader decodes). Stops early where the reader's strips might give other pixels or a report: a record
// the reader refuses, data that cannot be read, a record longer than the reader takes at once, a
// reference row it would shorten. Returns the rows handed; the rest are the reader's to decode. Reads
// through the document's file and leaves its position as it was; reports nothing.
int HandStoredRows(tagKdxPageDescriptor* lpPage, int rows, int width, const StoredRowSink& sink);

}  // namespace pagelot::exporter
