#include "tools/pagelot/stored_rows.h"

#include <algorithm>

#include "src/engine/kdxdd.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxt6.h"
#include "tools/kdxwrite/kdxfile.h"
#include "tools/kdxwrite/t6encode.h"

namespace pagelot::exporter {

namespace {

// The record bytes of kdxdd.h.
constexpr std::uint8_t kUncompressed = 0x01;
constexpr std::uint8_t kFiller = 0x03;

// The reader holds at most a chunk of compressed bytes at once, and fails a record that does not fit
// in it; a record of half a chunk always fits, whatever came before it.
constexpr std::size_t kLongestRecord = KDXDD_CHUNK / 2;

}  // namespace

bool ReadStoredRows(tagKdxPageDescriptor* lpPage, std::vector<std::uint8_t>* records) {
    records->clear();
    tagOpenedFileInfo* lpFile = lpPage->lpFCB;
    const std::uint32_t dwWas = lpFile != nullptr ? KDXFILE_Seek(lpFile, 0, 1) : 0xFFFFFFFF;
    if (dwWas == 0xFFFFFFFF) {
        return false;
    }
    // The buffer grows with what is read, so that a length the header overstates takes no memory.
    std::uint32_t dwLeft = lpPage->c.lCompressLen;
    bool whole = KDXFILE_Seek(lpFile, lpPage->dwDDFileSeekPos, 0) == lpPage->dwDDFileSeekPos;
    while (whole && dwLeft != 0) {
        const auto wWant = static_cast<std::uint16_t>(std::min<std::uint32_t>(dwLeft, 0x8000));
        const std::size_t at = records->size();
        records->resize(at + wWant);
        whole = KDXFILE_Read(lpFile, records->data() + at, wWant) == wWant;
        dwLeft -= wWant;
    }
    KDXFILE_Seek(lpFile, dwWas, 0);
    return whole;
}

int HandStoredRows(const tagKdxPageDescriptor* lpPage, const std::uint8_t* records, std::size_t size, int rows,
                   int width, const StoredRowSink& sink) {
    // The geometry the reader decodes with (KDXDD_DecodeRows).
    const std::uint16_t wRowBytes =
        lpPage->wByteWidePg > lpPage->wByteWideNull
            ? static_cast<std::uint16_t>(lpPage->wByteWidePg - lpPage->wByteWideNull)
            : 0;
    const auto wWidth = static_cast<std::uint16_t>(std::min(8u * wRowBytes, 0xFFF0u));
    // A page wider than the reader can decode (its two change lists would not fit in a memory block)
    // is left to the reader, which reports it.
    if (rows <= 0 || width <= 0 || width > kdxwrite::kMaxPageWidth || wWidth < width || lpPage->wDDRowsSoFar != 0 ||
        lpPage->lpiDDBitChgPriorRow == nullptr) {
        return 0;
    }
    std::vector<std::uint16_t> reference(KDXT6_ListEntries(wWidth));
    std::vector<std::uint16_t> coded(reference.size());
    // The page's first reference, as the reader's first batch makes it.
    KDXT6_LoadReference(lpPage->lpiDDBitChgPriorRow, lpPage->wDDBitCounts, wWidth, reference.data());
    const std::vector<std::uint16_t> white(4, static_cast<std::uint16_t>(width));
    std::vector<std::uint16_t> changes;
    std::size_t at = 0;
    int handed = 0;
    while (handed < rows && at < size) {
        const std::uint8_t cRecord = records[at];
        const std::size_t cbAvail = std::min(size - at - 1, kLongestRecord - 1);
        if ((cRecord & 0xC0) == 0x80) {
            std::uint16_t wCount = 0;
            std::size_t cbUsed = 0;
            if (KDXT6_DecodeRow(records + at + 1, cbAvail, reference.data(), coded.data(), wWidth, &wCount,
                                &cbUsed) != KDXT6_OK ||
                // A list that long loses entries where a strip ends, and the next row is read against
                // what is left of it.
                wCount > wWidth + 1u || !kdxwrite::ChangesOfDecodedRow(coded.data(), wCount, width, changes)) {
                break;
            }
            if (!sink(changes)) {
                break;
            }
            reference.swap(coded);
            at += 1 + cbUsed;
            ++handed;
        } else if ((cRecord & 0xC0) == 0xC0) {
            KDXT6_WhiteRow(wWidth, reference.data());
            bool go = true;
            for (int run = (cRecord & 0x3F) + 1; run > 0 && handed < rows && go; --run) {
                go = sink(white);
                handed += go ? 1 : 0;
            }
            if (!go) {
                break;
            }
            ++at;
        } else if (cRecord == kUncompressed || cRecord == kFiller) {
            if (cbAvail < wRowBytes) {
                break;
            }
            if (cRecord == kUncompressed) {
                kdxwrite::FindChanges16(records + at + 1, width, changes);
                if (!sink(changes)) {
                    break;
                }
                KDXT6_WhiteRow(wWidth, reference.data());
                ++handed;
            }
            at += 1 + std::size_t{wRowBytes};
        } else {
            break;
        }
    }
    return handed;
}

}  // namespace pagelot::exporter
