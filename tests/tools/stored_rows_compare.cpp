/*
 * Reads one page of an open document in two ways, both giving change lists in page order: from the
 * stored records, and from decoded strips. Each reading loads its own page descriptor and releases
 * it on return, so neither works on what the other left in it. A third function looks for the
 * first row where two such lists part. A page that does not prepare gives an empty list either
 * way.
 */
#include "tests/tools/stored_rows_compare.h"

#include <algorithm>

#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "tools/kdxwrite/t6encode.h"
#include "tools/pagelot/stored_rows.h"

namespace tools_test {

namespace {

struct LoadedPage {
    tagKdxDocument* doc;
    tagKdxPageDescriptor pd{};
    bool prepared = false;
    LoadedPage(tagKdxDocument* d, std::uint16_t index) : doc(d) {
        KDXPAGE_Init(&pd);
        // The calls run in this order and stop at the first that fails. Zero rows a strip counts
        // as not prepared, because StripRows steps by that number and would never reach the end of
        // the page.
        prepared = KDXPAGE_Load(doc, index, 0xFFFF, &pd) == 1 && KDXPAGE_Prepare(doc, &pd) == 1 &&
                   pd.wRowPerStrip != 0 && pd.lpStrip != nullptr;
    }
    ~LoadedPage() { KDXPAGE_Release(doc, &pd, 0); }
    LoadedPage(const LoadedPage&) = delete;
    LoadedPage& operator=(const LoadedPage&) = delete;
};

}  // namespace

ChangeRows TakenRows(tagKdxDocument* doc, std::uint16_t index, int* stored) {
    LoadedPage page(doc, index);
    ChangeRows rows;
    *stored = page.prepared ? page.pd.c.wPixHigh_orig : 0;
    std::vector<std::uint8_t> records;
    if (page.prepared && pagelot::exporter::ReadStoredRows(&page.pd, &records)) {
        pagelot::exporter::HandStoredRows(&page.pd, records.data(), records.size(), *stored, page.pd.c.wPixWide_use,
                                          [&](const std::vector<std::uint16_t>& changes) {
                                              rows.push_back(changes);
                                              return true;
                                          });
    }
    return rows;
}

ChangeRows StripRows(tagKdxDocument* doc, std::uint16_t index, bool* failed, int* strip) {
    LoadedPage page(doc, index);
    ChangeRows rows;
    *failed = !page.prepared;
    *strip = 0;
    if (!page.prepared) {
        return rows;
    }
    const tagKdxPageDescriptor& pd = page.pd;
    const int step = pd.wScanChange == 1 ? 2 : 1;
    *strip = pd.wRowPerStrip / step;
    std::vector<std::uint16_t> changes;
    for (int first = 0, slot = 0; first < pd.c.wPixHigh_use; first += pd.wRowPerStrip, ++slot) {
        tagStripTable* lpSlot = slot < pd.wStripSlots ? &pd.lpStrip[slot] : nullptr;
        if (lpSlot == nullptr || KDXPAGE_DecodeStrip(doc, &page.pd, lpSlot, 0) != 1) {
            *failed = true;
            break;
        }
        for (int r = 0; r < std::min<int>(pd.wRowPerStrip, pd.c.wPixHigh_use - first); ++r) {
            // Parity goes by the page's row number, not the strip's, so it also holds for strips
            // of odd height: with doubled rows and 5 rows a strip, the second strip starts at row
            // 5 and gives rows 6 and 8.
            if ((first + r) % step == 0) {
                kdxwrite::FindChanges16(lpSlot->lpBits + static_cast<std::size_t>(r) * pd.wByteWidePg,
                                        pd.c.wPixWide_use, changes);
                rows.push_back(changes);
            }
        }
        // As export does, so that a large page never goes to the swap file.
        KDXMEM_Free(lpSlot->lpBits);
        lpSlot->lpBits = nullptr;
        lpSlot->wFlags = 0;
    }
    return rows;
}

std::string FirstDifference(const ChangeRows& got, const ChangeRows& want, std::size_t rows) {
    for (std::size_t y = 0; y < rows; ++y) {
        // A row missing from either list counts as a difference, so a list that is too short is
        // reported at its first missing row.
        if (y >= got.size() || y >= want.size() || got[y] != want[y]) {
            return "row " + std::to_string(y);
        }
    }
    return "";
}

}  // namespace tools_test
