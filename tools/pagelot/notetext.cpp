/*
 * A note's text is reached in two steps: the page's note table gives the block's offset, size and
 * stamp, and the block is then read through the document and cut at its first zero byte. The table
 * is locked only while the entry's fields are copied out, and each way out after a successful lock
 * unlocks it.
 */
#include "tools/pagelot/notetext.h"

#include <algorithm>
#include <vector>

#include "src/engine/kdxmem.h"

namespace pagelot {

bool ReadNoteText(tagKdxDocument* lpDoc, tagKdxPageDescriptor* lpPage, std::uint16_t wIndex,
                  std::string* text) {
    text->clear();
    if (wIndex >= lpPage->c.wNoteCount) {
        return false;
    }
    const auto* lpTable = static_cast<const std::uint8_t*>(KDXMEM_RefLock(&lpPage->c.mrNoteSL));
    if (lpTable == nullptr) {
        return false;
    }
    // The table is held in little-endian order whatever the file's order.
    const std::uint16_t wEntries = KDXDOC_Get16(lpTable, KDXDOC_TABLE_HEADER);
    const std::uint16_t wEntrySize = KDXDOC_Get16(lpTable, KDXDOC_TABLE_HEADER + 6);
    // An entry at least as large as the structure keeps the field reads below inside it; larger
    // entries work too, as the table's own size is the stride.
    if (wIndex >= wEntries || wEntrySize < sizeof(tagKdxNoteEntry)) {
        KDXMEM_RefUnlock(&lpPage->c.mrNoteSL);
        return false;
    }
    const std::uint8_t* lpEntry = lpTable + KDXDOC_TABLE_ENTRIES + std::size_t{wIndex} * wEntrySize;
    const std::uint16_t wStamp = KDXDOC_Get16(lpEntry, offsetof(tagKdxNoteEntry, wStamp));
    const std::uint32_t dwSize = KDXDOC_Get32(lpEntry, offsetof(tagKdxNoteEntry, adwPartSize));
    const std::uint32_t dwOffset = KDXDOC_Get32(lpEntry, offsetof(tagKdxNoteEntry, adwPart));
    KDXMEM_RefUnlock(&lpPage->c.mrNoteSL);
    if (dwOffset == 0 || dwSize == 0) {
        return true;
    }
    // A block read holds at most 65535 data bytes; a longer text is cut there.
    const std::uint16_t wSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(dwSize, 0xFFFF));
    // KDXDOC_ReadBlock gets one buffer for header and data, so the text starts after the header.
    std::vector<std::uint8_t> block(sizeof(tagKdxBlockHeader) + wSize);
    if (KDXDOC_ReadBlock(lpDoc, dwOffset, block.data(), wSize, KDXBLK_NOTEPART1, lpPage->c.wStamp, wStamp,
                         nullptr, 0) != 1) {
        return false;
    }
    const auto begin = block.begin() + sizeof(tagKdxBlockHeader);
    text->assign(begin, std::find(begin, block.end(), std::uint8_t{0}));
    return true;
}

}  // namespace pagelot

