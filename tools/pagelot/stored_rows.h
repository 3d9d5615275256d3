// The rows of a page read from its stored row records as change lists, without the reader's strips:
// for page writers that code rows themselves, so that a coded row goes from the stored codes through
// the system's row decoder straight to the writer's encoder, never through a bitmap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "src/engine/kdxpd.h"

namespace pagelot::exporter {

// Receives one row as its change list (kdxwrite::ChangesOfDecodedRow's form over the page's width);
// false stops the reading.
using StoredRowSink = std::function<bool(const std::vector<std::uint16_t>& changes)>;

// The stored row records of a page (or note image) that KDXPAGE_Prepare has prepared, read through the
// document's file from where the reader starts, the file's position left as it was; false when they
// cannot all be read. Reports nothing.
bool ReadStoredRows(tagKdxPageDescriptor* lpPage, std::vector<std::uint8_t>* records);

// Hands the first rows, up to `rows`, of the page's stored records (`records`, `size` bytes, as
// ReadStoredRows gives them; the page prepared, its strips not decoded) to `sink` in order: each
// stored row once (a page of doubled rows gives each of its rows once), over the first `width` pixels
// (no more than the reader decodes). Stops early where the reader's strips might give other pixels or
// a report: a record the reader refuses, data that ends, a record longer than the reader takes at
// once, a reference row it would shorten. Returns the rows handed; the rest are the reader's to
// decode. Reports nothing.
int HandStoredRows(const tagKdxPageDescriptor* lpPage, const std::uint8_t* records, std::size_t size, int rows,
                   int width, const StoredRowSink& sink);

}  // namespace pagelot::exporter
