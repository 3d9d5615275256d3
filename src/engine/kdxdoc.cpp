// The KDX document container: open, check, read blocks and tables, close.
#include "src/engine/kdxdoc.h"

#include <cstdio>
#include <cstring>

#include "platform/dos/dos.h"
#include "src/engine/kdxreport.h"

// Codes and operands in pairs; see the header.
const std::uint8_t g_abLayoutFileHeader[] = {5, 32, 1, 20, 2, 18, 0, 0};
// The steps add up to 32 bytes: skip 2, one 32-bit value, three 16-bit, skip 4, two 16-bit, three
// 32-bit (2 + 4 + 6 + 4 + 4 + 12). The first skip leaves the signature letters as they are, so
// KDXDOC_ReadBlock can test them in either byte order. A field added to the block header needs its
// step here too.
const std::uint8_t g_abLayoutBlockHeader[] = {5, 2, 2, 1, 1, 3, 5, 4, 1, 2, 2, 3, 0, 0};
const std::uint8_t g_abLayoutTableHeader[] = {1, 5, 5, 2, 0, 0};
// Codes 3 and 4 enclose a group that runs once per entry, with the count given by the caller. One
// pass covers 22 bytes (five 16-bit and three 32-bit values), so a repeat of 3 converts 66 bytes.
// The address of this array also matters: EntrySizeOf recognises a page table by it.
const std::uint8_t g_abLayoutPageEntry[] = {3, 0, 1, 5, 2, 3, 4, 0, 0, 0};
// One pass covers 76 bytes: 2 + 24 + 16 + 12 converted and 22 skipped. As with the page entries,
// EntrySizeOf goes by the address of this array, so a copy with the same contents would lose the
// entry size check.
const std::uint8_t g_abLayoutNoteEntry[] = {3, 0, 1, 1, 2, 6, 1, 8, 2, 3, 5, 22, 4, 0, 0, 0};
const std::uint8_t g_abLayoutImageHeader[] = {2, 1, 1, 8, 5, 4, 1, 5, 0, 0};

namespace {

constexpr std::size_t kHeaderSize = sizeof(tagKdxFileHeader);
constexpr std::size_t kBlockHeader = sizeof(tagKdxBlockHeader);

// The header is kept as raw bytes and read by offset. The values make sense only after KDXDOC_Open
// has converted a header stored in the other byte order.
std::uint16_t H16(const tagKdxDocument* lpDoc, std::size_t offset) {
    return KDXDOC_Get16(lpDoc->abHeader, offset);
}
std::uint32_t H32(const tagKdxDocument* lpDoc, std::size_t offset) {
    return KDXDOC_Get32(lpDoc->abHeader, offset);
}

// The conversion, bounded by the size of the data: a program that would run past the data fails.
std::int16_t ConvertBounded(const std::uint8_t* lpProgram, std::uint16_t wRepeat, std::uint8_t* lpData,
                            std::size_t size) {
    // A null program means that the data needs no conversion and counts as success.
    // KDXDOC_ReadBlock and KDXDOC_LoadTable rely on this when they read raw bytes first and
    // convert them later.
    if (lpProgram == nullptr) {
        return 1;
    }
    std::size_t pos = 0;
    const std::uint8_t* lpGroup = nullptr;
    std::uint16_t wLeft = 0;
    // The loop steps by one pair after the switch, even when a case has moved lpCode. Jumping back
    // to the group's code 3 therefore resumes at the pair behind it, and the group is not started
    // afresh.
    for (const std::uint8_t* lpCode = lpProgram;; lpCode += 2) {
        const std::uint8_t n = lpCode[1];
        switch (lpCode[0]) {
            case 0:
                return 1;
            case 1:
            case 2: {
                const std::size_t width = lpCode[0] == 1 ? 2 : 4;
                // The whole run is checked before its first byte is swapped, but earlier steps
                // have been done in place by then. After a failure the data is partly converted
                // and must be thrown away.
                if (pos + width * n > size) {
                    return 0;
                }
                for (std::uint8_t i = 0; i < n; ++i, pos += width) {
                    std::uint8_t* p = lpData + pos;
                    // Swaps from both ends inwards: one exchange for 2 bytes, two for 4, so 11 22
                    // 33 44 becomes 44 33 22 11. Converting the same data twice restores it, so a
                    // block must pass through here exactly once.
                    for (std::size_t a = 0, b = width - 1; a < b; ++a, --b) {
                        const std::uint8_t t = p[a];
                        p[a] = p[b];
                        p[b] = t;
                    }
                }
                break;
            }
            case 3:
                // A repeat of 0, as for an empty table, must not touch the entries, so the group's
                // steps are passed over up to its code 4. A program that ends inside the group
                // ends the conversion with success.
                if (wRepeat == 0) {
                    // Skip the group: find its end.
                    while (lpCode[0] != 4) {
                        if (lpCode[0] == 0) {
                            return 1;
                        }
                        lpCode += 2;
                    }
                    break;
                }
                lpGroup = lpCode;
                // The pass now starting is already taken off. With wRepeat 3, wLeft starts at 2,
                // code 4 jumps back twice, and the group runs three times. There is one lpGroup
                // and one wLeft, so groups cannot be nested.
                wLeft = static_cast<std::uint16_t>(wRepeat - 1);
                break;
            case 4:
                if (lpGroup != nullptr && wLeft != 0) {
                    --wLeft;
                    lpCode = lpGroup;
                }
                break;
            case 5:
                if (pos + n > size) {
                    return 0;
                }
                pos += n;
                break;
            default:
                return 0;
        }
    }
}

// Entry size the engine needs for a table converted with this program (0 for other tables).
std::uint16_t EntrySizeOf(const std::uint8_t* lpEntryProgram) {
    // Compares addresses, not contents: the caller must pass the global program itself. For a null
    // or other program the 0 switches off the minimum size test in KDXDOC_LoadTable.
    if (lpEntryProgram == g_abLayoutPageEntry) {
        return sizeof(tagKdxPageEntry);
    }
    if (lpEntryProgram == g_abLayoutNoteEntry) {
        return sizeof(tagKdxNoteEntry);
    }
    return 0;
}

void FreeTables(tagKdxDocument* lpDoc) {
    // Also runs for an open that failed early, when the references may still be as the memset in
    // KDXDOC_Open left them, with no block behind them.
    KDXMEM_RefFree(&lpDoc->mrDirectory);
    KDXMEM_RefFree(&lpDoc->mrSpare);
}

// Fails an open after the file was opened: the handle goes back, the tables are freed.
std::int16_t EndOpen(tagKdxDocument* lpDoc, std::int16_t iResult) {
    // The caller's result is passed through and a failing close is not looked at, so the reason
    // why the open failed is what the caller gets.
    KDXFILE_Close(&lpDoc->file);
    FreeTables(lpDoc);
    return iResult;
}

void ReportFile(tagKdxDocument* lpDoc, std::uint32_t dwCode) {
    // The name is taken from the file record, where KDXFILE_Open puts it before it tries to open.
    // It is still there after the file has been closed.
    KdxReportText(dwCode, KDXSTS_FMT_TEXT, lpDoc->file.aMessageName);
}

void CopyName(char* lpDest, const char* szName) {
    std::strncpy(lpDest, szName, sizeof(tagOpenedFileInfo::aMessageName) - 1);
    // strncpy writes no terminator when the name fills the space, so the last byte is set by hand
    // and a longer name is cut. The size of aMessageName bounds the copy for either name field, so
    // a destination must be at least that large.
    lpDest[sizeof(tagOpenedFileInfo::aMessageName) - 1] = '\0';
}

// Directory entries, counted and addressed through the table header of the held directory.
struct Table {
    // Points into a table block that someone else holds. The view owns nothing and must not
    // outlive the block or its lock, and Entry does not check i against wEntries.
    const std::uint8_t* lpBlock;
    std::uint16_t wEntries;
    std::uint16_t wEntrySize;
    const std::uint8_t* Entry(std::uint16_t i) const {
        return lpBlock + KDXDOC_TABLE_ENTRIES + static_cast<std::size_t>(i) * wEntrySize;
    }
};

Table TableOf(const void* lpBlock) {
    const auto* lp = static_cast<const std::uint8_t*>(lpBlock);
    // Both values are read as stored, so the table header must already be converted.
    // KDXDOC_LoadTable does that, and also checks that the entries counted here lie inside the
    // block.
    return {lp, KDXDOC_Get16(lp, KDXDOC_TABLE_HEADER + offsetof(tagKdxTableHeader, wEntries)),
            KDXDOC_Get16(lp, KDXDOC_TABLE_HEADER + offsetof(tagKdxTableHeader, wEntrySize))};
}

// Index of the directory entry with this page stamp, or 0xFFFF.
std::uint16_t FindPage(tagKdxDocument* lpDoc, std::uint16_t wStamp) {
    void* lpEntry = nullptr;
    // Uses the directory's pointer directly, so the directory must be locked.
    // KDXDOC_CheckStructure holds that lock during the whole check.
    return KDXDOC_FindEntry(lpDoc->mrDirectory.lp, wStamp, &lpEntry);
}

// Does the page with this stamp have a note table that loads and holds a note with wNoteStamp?
bool PageHasNote(tagKdxDocument* lpDoc, std::uint16_t wPageStamp, std::uint16_t wNoteStamp) {
    const std::uint16_t i = FindPage(lpDoc, wPageStamp);
    if (i == 0xFFFF) {
        return false;
    }
    const std::uint8_t* lpEntry = TableOf(lpDoc->mrDirectory.lp).Entry(i);
    const std::uint32_t dwNotes = KDXDOC_Get32(lpEntry, offsetof(tagKdxPageEntry, dwNoteTable));
    // Offset 0 stands for no note table, so the page has no notes and nothing is read.
    if (dwNotes == 0) {
        return false;
    }
    tagPortableMemRef mr{};
    void* lpTable = nullptr;
    bool bFound = false;
    // The note table is loaded from the file anew for each call, which also moves the file
    // position. The callers in the chain walk can bear this because every block read seeks to its
    // own offset first.
    if (KDXDOC_LoadTable(lpDoc, dwNotes, KDXDOC_Get16(lpEntry, offsetof(tagKdxPageEntry, wNoteSize)),
                         KDXBLK_NOTETABLE, 0, g_abLayoutNoteEntry, &lpTable, &mr) == 1) {
        void* lpNote = nullptr;
        // Just the result of the search is kept. lpNote points into the block that is freed below
        // and must not be used after that.
        bFound = KDXDOC_FindEntry(lpTable, wNoteStamp, &lpNote) != 0xFFFF;
    }
    KDXMEM_RefFree(&mr);
    return bFound;
}

}  // namespace

// ---- File layer -----------------------------------------------------------------------------------

std::uint16_t KDXFILE_Open(const char* szName, tagOpenedFileInfo* lpFile, std::uint16_t wOptions) {
    // Clearing the record first makes bIsOpen 0 unless the open succeeds, and the return value is
    // simply that field.
    std::memset(lpFile, 0, sizeof *lpFile);
    // The name is stored before the attempt so that reports can show it even if the file does not
    // open. aUniqueName is filled in only on success.
    CopyName(lpFile->aMessageName, szName);
    lpFile->dwAccessRights = wOptions & 0xFF;
    dos::Handle hFile = 0;
    if (dos::Open(szName, static_cast<std::uint8_t>(wOptions), &hFile) == 0) {
        lpFile->hFile = hFile;
        CopyName(lpFile->aUniqueName, szName);
        lpFile->bIsOpen = 1;
    }
    return lpFile->bIsOpen;
}

std::uint32_t KDXFILE_Read(tagOpenedFileInfo* lpFile, void* lpBuffer, std::uint16_t wCount) {
    std::uint16_t wDone = 0;
    if (lpFile->bIsOpen != 1 || dos::Read(lpFile->hFile, lpBuffer, wCount, &wDone) != 0) {
        // The failure value lies outside the 16-bit range of a count, so it cannot be mistaken for
        // one. Fewer bytes than asked for, as at the end of the file, is not a failure here;
        // callers compare the count themselves.
        return 0xFFFFFFFF;
    }
    return wDone;
}

std::uint32_t KDXFILE_Seek(tagOpenedFileInfo* lpFile, std::uint32_t dwOffset, std::uint16_t wMethod) {
    std::uint32_t dwPos = 0;
    if (lpFile->bIsOpen != 1 || dos::Seek(lpFile->hFile, static_cast<std::int32_t>(dwOffset),
                                          static_cast<std::uint8_t>(wMethod), &dwPos) != 0) {
        return 0xFFFFFFFF;
    }
    return dwPos;
}

std::int16_t KDXFILE_Close(tagOpenedFileInfo* lpFile) {
    if (lpFile->bIsOpen != 1) {
        return 0;
    }
    const std::uint16_t wError = dos::Close(lpFile->hFile);
    // The record is marked closed even when DOS reports an error. A second close then returns 0
    // without using the old handle, whose number DOS may have given to another file.
    lpFile->hFile = 0;
    lpFile->bIsOpen = 0;
    return wError == 0 ? 1 : 0;
}

// ---- Reading ----------------------------------------------------------------------------------------

std::int16_t KDXDOC_ConvertOrder(const std::uint8_t* lpProgram, std::uint16_t wRepeat, void* lpData) {
    // The largest size_t as the size switches the bound off. The caller must know that the program
    // and its repeats fit the data; code in this file that handles data from a document calls
    // ConvertBounded with a real size.
    return ConvertBounded(lpProgram, wRepeat, static_cast<std::uint8_t*>(lpData),
                          static_cast<std::size_t>(-1));
}

std::int16_t KDXDOC_Read(tagKdxDocument* lpDoc, void* lpBuffer, std::uint16_t wCount,
                         const std::uint8_t* lpProgram, std::uint16_t wRepeat) {
    // A short read is treated like a failed one, so on success the buffer holds exactly wCount
    // bytes from the file. A conversion that fails below returns 0 without a report, unlike a read
    // that fails here.
    if (KDXFILE_Read(&lpDoc->file, lpBuffer, wCount) != wCount) {
        ReportFile(lpDoc, KDXDOC_STS_READ);
        return 0;
    }
    if (lpDoc->bSwapOrder != 0) {
        return ConvertBounded(lpProgram, wRepeat, static_cast<std::uint8_t*>(lpBuffer), wCount);
    }
    return 1;
}

std::int16_t KDXDOC_Seek(tagKdxDocument* lpDoc, std::uint32_t dwOffset) {
    // Method 0 counts from the start of the file, so the position reached must equal the offset
    // asked for.
    if (KDXFILE_Seek(&lpDoc->file, dwOffset, 0) != dwOffset) {
        ReportFile(lpDoc, KDXDOC_STS_SEEK);
        return 0;
    }
    return 1;
}

std::int16_t KDXDOC_ReadBlock(tagKdxDocument* lpDoc, std::uint32_t dwOffset, void* lpBuffer,
                              std::uint16_t wSize, std::uint16_t wType, std::uint16_t wKey1,
                              std::uint16_t wKey2, const std::uint8_t* lpProgram, std::uint16_t wRepeat) {
    // The buffer receives the block header followed by the data, so it must have room for
    // kBlockHeader + wSize bytes. With wSize 0 just the header is read and checked, which is how
    // the structure check visits blocks.
    auto* lp = static_cast<std::uint8_t*>(lpBuffer);
    // Header and data are read in one DOS call, whose count is 16-bit.
    if (wSize > 0xFFFF - kBlockHeader) {
        ReportFile(lpDoc, KDXDOC_STS_SHORT);
        return 0;
    }
    // Read without a program because header and data have different layouts and are converted one
    // after the other below.
    if (KDXDOC_Seek(lpDoc, dwOffset) == 0 ||
        KDXDOC_Read(lpDoc, lp, static_cast<std::uint16_t>(kBlockHeader + wSize), nullptr, 0) == 0) {
        return 0;
    }
    // Conversion has to come before the tests: type, keys and length are multi-byte values and
    // would not match in the file's byte order. A caller that passes no program, like
    // KDXDOC_LoadTable, gets its data unconverted and must convert it itself.
    if (lpDoc->bSwapOrder != 0) {
        ConvertBounded(g_abLayoutBlockHeader, 0, lp, kBlockHeader);
        if (wSize != 0 && ConvertBounded(lpProgram, wRepeat, lp + kBlockHeader, wSize) == 0) {
            ReportFile(lpDoc, KDXDOC_STS_SHORT);
            return 0;
        }
    }
    if (lp[0] != 'D' || lp[1] != 'L') {
        ReportFile(lpDoc, KDXDOC_STS_SIGNATURE);
        return 0;
    }
    // An expected type or key of 0 means that the caller does not care and the test is left out. A
    // page or note whose stamp is 0 is therefore not compared either.
    if (wType != 0 && KDXDOC_Get16(lp, offsetof(tagKdxBlockHeader, wType)) != wType) {
        ReportFile(lpDoc, KDXDOC_STS_TYPE);
        return 0;
    }
    if (wKey1 != 0 && KDXDOC_Get16(lp, offsetof(tagKdxBlockHeader, wKey1)) != wKey1) {
        ReportFile(lpDoc, KDXDOC_STS_KEY1);
        return 0;
    }
    if (wKey2 != 0 && KDXDOC_Get16(lp, offsetof(tagKdxBlockHeader, wKey2)) != wKey2) {
        ReportFile(lpDoc, KDXDOC_STS_KEY2);
        return 0;
    }
    // A length below the block header's own size would wrap and pass any data size (and make the
    // chain walk stand still), so it is taken as too short.
    const std::uint32_t dwLength = KDXDOC_Get32(lp, offsetof(tagKdxBlockHeader, dwLength));
    // The stored length includes the 32-byte header. A length of 132 holds 100 data bytes, so
    // wSize 100 passes and 101 is too short. Asking for less than the block holds is allowed.
    if (dwLength < kBlockHeader || dwLength - kBlockHeader < wSize) {
        ReportFile(lpDoc, KDXDOC_STS_SHORT);
        return 0;
    }
    return 1;
}

std::int16_t KDXDOC_LoadTable(tagKdxDocument* lpDoc, std::uint32_t dwOffset, std::uint16_t wSize,
                              std::uint16_t wType, std::uint16_t wKey1, const std::uint8_t* lpEntryProgram,
                              void** lplpBlock, tagPortableMemRef* lpRef) {
    constexpr std::size_t kTableHeader = sizeof(tagKdxTableHeader);
    // A block of 64 KB or more cannot be had, as on the real allocator. A table too small for its
    // table header is read into a zero-filled block so that it reads as empty.
    const std::uint32_t dwBlock = kBlockHeader + (wSize < kTableHeader ? kTableHeader : wSize);
    void* lp = nullptr;
    // With the 32-byte block header the largest table is 65503 bytes, the same limit that
    // KDXDOC_ReadBlock sets for its single read. A larger table ends like one for which there is
    // no memory: result 0, without a report from here.
    if (dwBlock < 0x10000) {
        lp = KDXMEM_RefAlloc(lpRef, static_cast<std::uint16_t>(dwBlock),
                             wSize < kTableHeader ? KDXMEM_NOREPORT : KDXMEM_NOREPORT | KDXMEM_NOZERO);
    }
    *lplpBlock = lp;
    if (lp == nullptr) {
        KDXMEM_RefFree(lpRef);
        return 0;
    }
    auto* lpBlock = static_cast<std::uint8_t*>(lp);
    // The data is read raw, because the number of entries to convert is in the table header, which
    // must itself be converted first. Failures from here on return 2, and the block is freed and
    // the caller's pointer cleared.
    if (KDXDOC_ReadBlock(lpDoc, dwOffset, lpBlock, wSize, wType, wKey1, 0, nullptr, 0) == 0) {
        KDXMEM_RefFree(lpRef);
        *lplpBlock = nullptr;
        return 2;
    }
    std::uint8_t* lpTable = lpBlock + KDXDOC_TABLE_HEADER;
    // A table shorter than its header is not converted, since the bytes beyond wSize did not come
    // from the file.
    if (lpDoc->bSwapOrder != 0 && wSize >= kTableHeader) {
        ConvertBounded(g_abLayoutTableHeader, 0, lpTable, kTableHeader);
    }
    // The table's own counts must fit the data read: a table that claims more entries than its block
    // holds, or entries smaller than the reader needs, is damaged.
    const std::uint16_t wNeed = EntrySizeOf(lpEntryProgram);
    const std::uint16_t wEntries = KDXDOC_Get16(lpTable, offsetof(tagKdxTableHeader, wEntries));
    const std::uint16_t wConvert = KDXDOC_Get16(lpTable, offsetof(tagKdxTableHeader, wConvert));
    const std::uint16_t wEntrySize = KDXDOC_Get16(lpTable, offsetof(tagKdxTableHeader, wEntrySize));
    const std::size_t room = wSize < kTableHeader ? 0 : wSize - kTableHeader;
    // An empty table passes whatever its entry size says. Otherwise, with 44 bytes of room and
    // entries of 22 bytes, 2 entries fit, while 3 need 66 and are refused. This test is what lets
    // Table::Entry and KDXDOC_FindEntry go without bounds checks.
    const bool bBad = wEntries != 0 && (wEntrySize < wNeed || wEntrySize == 0 ||
                                        static_cast<std::size_t>(wEntries) * wEntrySize > room);
    // The group is repeated wConvert times, a count of its own beside wEntries. It may therefore
    // ask for more than the block holds even if the entries fit, and the bounded conversion
    // catches that.
    if (bBad || (lpDoc->bSwapOrder != 0 &&
                 ConvertBounded(lpEntryProgram, wConvert, lpTable + kTableHeader, room) == 0)) {
        ReportFile(lpDoc, KDXDOC_STS_SHORT);
        KDXMEM_RefFree(lpRef);
        *lplpBlock = nullptr;
        return 2;
    }
    // On success the block belongs to lpRef and the caller has to free it. The pointer handed out
    // is to the block header, not to the table behind it.
    return 1;
}

std::uint16_t KDXDOC_FindEntry(const void* lpTable, std::uint16_t wStamp, void** lplpEntry) {
    const Table table = TableOf(lpTable);
    // Searches from the front, so with duplicate stamps the first entry wins. The stamp is the
    // first 16-bit value of an entry. The count is at most 65535 and the last index at most 65534,
    // so 0xFFFF is free to mean not found.
    for (std::uint16_t i = 0; i < table.wEntries; ++i) {
        if (KDXDOC_Get16(table.Entry(i), 0) == wStamp) {
            *lplpEntry = const_cast<std::uint8_t*>(table.Entry(i));
            return i;
        }
    }
    *lplpEntry = nullptr;
    return 0xFFFF;
}

// ---- Structure check --------------------------------------------------------------------------------

namespace {

// Whether the chain from dwFirst, as far as it goes up the file, has a block at dwTarget.
bool IsWalkedBlock(tagKdxDocument* lpDoc, std::uint32_t dwFirst, std::uint32_t dwTarget) {
    std::uint8_t abBlock[kBlockHeader];
    std::uint32_t dwOffset = dwFirst;
    // Walks the chain again from the start, so no list of visited offsets is needed, at the cost
    // of reading the headers once more. The offset rises with each step, so the loop ends. A
    // dwFirst above the target skips it and gives false.
    while (dwOffset < dwTarget) {
        if (KDXDOC_ReadBlock(lpDoc, dwOffset, abBlock, 0, 0, 0, 0, nullptr, 0) == 0) {
            return false;
        }
        const std::uint32_t dwNext = dwOffset + KDXDOC_Get32(abBlock, offsetof(tagKdxBlockHeader, dwLength));
        if (dwNext <= dwOffset) {
            return false;
        }
        dwOffset = dwNext;
    }
    return dwOffset == dwTarget;
}

// What the structure check counts, to compare with the header.
struct ChainCounts {
    // The counters are 16 bits wide like the header fields they are compared with, so both sides
    // wrap alike. The chain walk fills everything except wPartsFound and wNoteTotal, which come
    // from the directory walk.
    std::uint16_t wBlocks = 0, wFree = 0, wReserved = 0, wDiscarded = 0, wCurrent = 0;
    std::uint16_t wNoteParts = 0, wPageImages = 0, wNoteTables = 0, wDirectories = 0;
    std::uint32_t dwData = 0, dwFree = 0, dwDiscarded = 0, dwCurrent = 0;
    std::uint16_t wPartsFound = 0, wNoteTotal = 0;
};

// The check's verdict as it builds up: KDXDOC_CHECK_SOFT for disagreements, KDXDOC_CHECK_HARD for
// blocks that cannot be read or are misaligned.
struct Verdict {
    // Bits are only ever added, so a later match does not take back an earlier mismatch. Soft
    // findings let the check go on.
    std::uint16_t wBits = 0;
    void Soft(bool bMismatch) {
        if (bMismatch) {
            wBits |= KDXDOC_CHECK_SOFT;
        }
    }
    void Hard() { wBits |= KDXDOC_CHECK_HARD; }
    bool IsHard() const { return (wBits & KDXDOC_CHECK_HARD) != 0; }
};

// Counts one block of the chain by its kind; true when it is the end block.
bool CountBlock(tagKdxDocument* lpDoc, const std::uint8_t* abBlock, ChainCounts& n, Verdict& v) {
    const std::uint8_t bGeneration = lpDoc->abHeader[offsetof(tagKdxFileHeader, bGeneration)];
    const bool bCountCurrent = lpDoc->abHeader[offsetof(tagKdxFileHeader, bCountCurrent)] != 0;
    const std::uint16_t wType = KDXDOC_Get16(abBlock, offsetof(tagKdxBlockHeader, wType));
    const std::uint16_t wKey1 = KDXDOC_Get16(abBlock, offsetof(tagKdxBlockHeader, wKey1));
    const std::uint16_t wKey2 = KDXDOC_Get16(abBlock, offsetof(tagKdxBlockHeader, wKey2));
    const std::uint8_t bBlockGeneration = abBlock[offsetof(tagKdxBlockHeader, bGeneration)];
    // Data bytes without the header. KDXDOC_ReadBlock has refused lengths below 32, so the
    // subtraction cannot wrap.
    const std::uint32_t dwBytes = KDXDOC_Get32(abBlock, offsetof(tagKdxBlockHeader, dwLength)) - 32;
    // The free flag comes before the type. A free block of the header's own generation is free
    // space, one of another generation counts as discarded, and neither reaches the switch, so a
    // free block does not end the chain whatever its type.
    if ((abBlock[offsetof(tagKdxBlockHeader, bFlags)] & KDXBLK_FREE) != 0) {
        if (bBlockGeneration == bGeneration) {
            ++n.wFree;
            n.dwFree += dwBytes;
            if (wType == KDXBLK_RESERVED) {
                ++n.wReserved;
            }
        } else {
            ++n.wDiscarded;
            n.dwDiscarded += dwBytes;
        }
        return false;
    }
    if (bBlockGeneration == bGeneration && bCountCurrent && wType != KDXBLK_DISCARDED) {
        ++n.wCurrent;
        n.dwCurrent += dwBytes;
    }
    switch (wType) {
        case KDXBLK_DISCARDED:
            ++n.wDiscarded;
            n.dwDiscarded += dwBytes;
            break;
        case KDXBLK_NOTEPART1:
        case KDXBLK_NOTEPART2:
        case KDXBLK_NOTEIMAGE:
            ++n.wNoteParts;
            // For these blocks key 1 is the page's stamp and key 2 the note's. A part that no note
            // table accounts for is a mismatch but does not stop the walk.
            v.Soft(!PageHasNote(lpDoc, wKey1, wKey2));
            break;
        case KDXBLK_PAGEIMAGE:
            v.Soft(FindPage(lpDoc, wKey1) == 0xFFFF);
            ++n.wPageImages;
            break;
        case KDXBLK_NOTETABLE:
            ++n.wNoteTables;
            v.Soft(FindPage(lpDoc, wKey1) == 0xFFFF);
            break;
        case KDXBLK_DIRECTORY:
            ++n.wDirectories;
            break;
        case KDXBLK_END:
            // WalkChain has already counted this block, so the header's block count is expected to
            // include the end block.
            v.Soft(n.wBlocks != H16(lpDoc, offsetof(tagKdxFileHeader, wBlockCount)));
            return true;
        default:
            break;
    }
    return false;
}

// Walks the block chain from the first block to the end block, counting every block.
void WalkChain(tagKdxDocument* lpDoc, ChainCounts& n, Verdict& v) {
    // The counts start here and the comparisons in CompareChain depend on them, so this walk has
    // to run first.
    const std::uint32_t dwFirst = H32(lpDoc, offsetof(tagKdxFileHeader, dwFirstBlock));
    const std::uint8_t bMaxGeneration = lpDoc->abHeader[offsetof(tagKdxFileHeader, bMaxGeneration)];
    std::uint8_t abBlock[kBlockHeader];
    bool bWrapped = false;
    for (std::uint32_t dwOffset = dwFirst;;) {
        if (KDXDOC_ReadBlock(lpDoc, dwOffset, abBlock, 0, 0, 0, 0, nullptr, 0) == 0) {
            v.Hard();
            return;
        }
        const std::uint32_t dwLength = KDXDOC_Get32(abBlock, offsetof(tagKdxBlockHeader, dwLength));
        ++n.wBlocks;
        n.dwData += dwLength - 32;
        v.Soft(abBlock[offsetof(tagKdxBlockHeader, bGeneration)] > bMaxGeneration);
        if (dwLength % 32 != 0) {
            // A misaligned block ends the walk like an unreadable one; say so, as the reads do.
            ReportFile(lpDoc, KDXDOC_STS_READ);
            v.Hard();
            return;
        }
        // Counted before the next offset is looked at, so the end block is in the totals and its
        // own length is not followed.
        const bool bEnd = CountBlock(lpDoc, abBlock, n, v);
        // A next offset that wraps round the 32-bit range is damage that the walk goes on into,
        // unless it leads to 0 or back to a block already walked (the walk would go round for ever);
        // a second wrap can only be the way round again.
        const std::uint32_t dwNext = dwOffset + dwLength;
        if (bEnd) {
            return;
        }
        // The length is at least 32 here, so a next offset that is not higher means the 32-bit sum
        // wrapped: 0xFFFFFFC0 + 0x60 gives 0x20. The walk then stops without a hard verdict and
        // leaves the judgement to the comparisons that follow.
        if (dwNext <= dwOffset) {
            if (dwNext == 0 || bWrapped || IsWalkedBlock(lpDoc, dwFirst, dwNext)) {
                return;
            }
            bWrapped = true;
        }
        dwOffset = dwNext;
    }
}

// The counts of the walk against the header and the directory.
void CompareChain(tagKdxDocument* lpDoc, const ChainCounts& n, Verdict& v) {
    const Table directory = TableOf(lpDoc->mrDirectory.lp);
    std::uint16_t wWithImage = 0, wWithNotes = 0;
    for (std::uint16_t i = 0; i < directory.wEntries; ++i) {
        // The comparison yields 0 or 1 and is added as a number, which counts the entries whose
        // offset is set.
        wWithImage += KDXDOC_Get32(directory.Entry(i), offsetof(tagKdxPageEntry, dwImage)) != 0;
        wWithNotes += KDXDOC_Get32(directory.Entry(i), offsetof(tagKdxPageEntry, dwNoteTable)) != 0;
    }
    v.Soft(n.wDiscarded != H16(lpDoc, offsetof(tagKdxFileHeader, wDiscardedCount)));
    v.Soft(n.wBlocks != H16(lpDoc, offsetof(tagKdxFileHeader, wBlockCount)));
    v.Soft(n.dwDiscarded != H32(lpDoc, offsetof(tagKdxFileHeader, dwDiscardedBytes)));
    v.Soft(n.dwData != H32(lpDoc, offsetof(tagKdxFileHeader, dwDataBytes)));
    // Ties three sources together: entries with an image against image blocks in the chain, and
    // note tables in the directory and in the chain against the same header count. Exactly one
    // directory block is expected.
    v.Soft(wWithImage != n.wPageImages);
    v.Soft(wWithNotes != H16(lpDoc, offsetof(tagKdxFileHeader, wNoteTableCount)));
    v.Soft(n.wDirectories != 1);
    v.Soft(n.wNoteTables != H16(lpDoc, offsetof(tagKdxFileHeader, wNoteTableCount)));
    v.Soft(n.wNoteParts != H16(lpDoc, offsetof(tagKdxFileHeader, wNotePartCount)));
}

// The note parts of one note table's notes, read by their offsets: false on a block that fails.
bool CheckNoteParts(tagKdxDocument* lpDoc, const Table& notes, std::uint16_t wPageStamp, ChainCounts& n) {
    std::uint8_t abBlock[kBlockHeader];
    bool bOk = true;
    for (std::uint16_t i = 0; i < notes.wEntries; ++i) {
        const std::uint16_t wNoteStamp = KDXDOC_Get16(notes.Entry(i), offsetof(tagKdxNoteEntry, wStamp));
        for (std::uint16_t part = 0; part < 3; ++part) {
            const std::uint32_t dwPart =
                KDXDOC_Get32(notes.Entry(i), offsetof(tagKdxNoteEntry, adwPart) + 4u * part);
            if (dwPart == 0) {
                continue;
            }
            // Counted before the block is read, so a part that fails is still among those found.
            // Its offset is set in the note entry, and that is what the total compares.
            ++n.wPartsFound;
            // The slot number is added to the first part's type, so the three block types must
            // keep consecutive values in slot order.
            if (KDXDOC_ReadBlock(lpDoc, dwPart, abBlock, 0,
                                 static_cast<std::uint16_t>(KDXBLK_NOTEPART1 + part), wPageStamp, wNoteStamp,
                                 nullptr, 0) == 0) {
                bOk = false;
                // Leaves the loop over the parts only. The next notes are still read, and bOk
                // stays false.
                break;  // the rest of this note's parts
            }
        }
    }
    return bOk;
}

// The blocks the directory names: each page image, each note table and the parts of its notes.
void WalkDirectory(tagKdxDocument* lpDoc, ChainCounts& n, Verdict& v) {
    const Table directory = TableOf(lpDoc->mrDirectory.lp);
    std::uint8_t abBlock[kBlockHeader];
    for (std::uint16_t i = 0; i < directory.wEntries; ++i) {
        const std::uint8_t* lpEntry = directory.Entry(i);
        const std::uint16_t wStamp = KDXDOC_Get16(lpEntry, offsetof(tagKdxPageEntry, wStamp));
        const std::uint32_t dwImage = KDXDOC_Get32(lpEntry, offsetof(tagKdxPageEntry, dwImage));
        // Reading by the stored offset with the page's stamp as key 1 shows that the offset leads
        // to this page's image and not just to some valid block. A failure here or in the note
        // table ends the walk, whereas a failing note part lets it go on to the next page.
        if (dwImage != 0 &&
            KDXDOC_ReadBlock(lpDoc, dwImage, abBlock, 0, KDXBLK_PAGEIMAGE, wStamp, 0, nullptr, 0) == 0) {
            v.Hard();
            return;
        }
        const std::uint32_t dwNotes = KDXDOC_Get32(lpEntry, offsetof(tagKdxPageEntry, dwNoteTable));
        if (dwNotes == 0) {
            continue;
        }
        tagPortableMemRef mr{};
        void* lpTable = nullptr;
        if (KDXDOC_LoadTable(lpDoc, dwNotes, KDXDOC_Get16(lpEntry, offsetof(tagKdxPageEntry, wNoteSize)),
                             KDXBLK_NOTETABLE, 0, g_abLayoutNoteEntry, &lpTable, &mr) != 1) {
            KDXMEM_RefFree(&mr);
            v.Hard();
            return;
        }
        const Table notes = TableOf(lpTable);
        // The view points into the block held by mr, which must stay allocated until
        // CheckNoteParts has returned.
        n.wNoteTotal = static_cast<std::uint16_t>(n.wNoteTotal + notes.wEntries);
        if (!CheckNoteParts(lpDoc, notes, wStamp, n)) {
            v.Hard();
        }
        KDXMEM_RefFree(&mr);
    }
}

// The free chain from the header's first free block, as long as the free count says.
void WalkFreeChain(tagKdxDocument* lpDoc, std::uint16_t wFree, Verdict& v) {
    std::uint8_t abBlock[kBlockHeader];
    std::uint16_t wChain = 0;
    for (std::uint32_t dwOffset = H32(lpDoc, offsetof(tagKdxFileHeader, dwFirstFree)); dwOffset != 0;) {
        if (KDXDOC_ReadBlock(lpDoc, dwOffset, abBlock, 0, 0, 0, 0, nullptr, 0) == 0) {
            v.Hard();
            break;
        }
        // Stops one block beyond the expected number, so a chain that loops back on itself cannot
        // run for ever. With wFree 2, a third block makes wChain 3, the loop ends and the counts
        // differ below.
        if (++wChain > wFree) {
            break;
        }
        dwOffset = KDXDOC_Get32(abBlock, offsetof(tagKdxBlockHeader, dwNextFree));
    }
    v.Soft(wChain != wFree);
}

}  // namespace

std::uint16_t KDXDOC_CheckStructure(tagKdxDocument* lpDoc) {
    // No document gives no findings, whereas a record without a directory or with a wrong stamp
    // counts as hard damage.
    if (lpDoc == nullptr) {
        return 0;
    }
    if (lpDoc->mrDirectory.h == nullptr || lpDoc->wRecordStamp != KDXDOC_STAMP) {
        return KDXDOC_CHECK_HARD;
    }
    // The helpers read mrDirectory.lp directly, so the lock must span them all. There is no return
    // between here and the unlock at the end; an early one would leave the directory locked.
    KDXMEM_RefLock(&lpDoc->mrDirectory);
    Verdict v;
    ChainCounts n;
    // The end block must lie behind the headers and data of the blocks before it. With the first
    // block at 160, three blocks including the end and 224 data bytes, it is at 160 + 64 + 224 =
    // 448, and 448 - 96 - 224 - 160 gives -32, which is 0xFFFFFFE0 unsigned.
    v.Soft(static_cast<std::uint32_t>(H32(lpDoc, offsetof(tagKdxFileHeader, dwEndBlock)) -
                                      32u * H16(lpDoc, offsetof(tagKdxFileHeader, wBlockCount)) -
                                      H32(lpDoc, offsetof(tagKdxFileHeader, dwDataBytes)) -
                                      H32(lpDoc, offsetof(tagKdxFileHeader, dwFirstBlock))) != 0xFFFFFFE0u);
    WalkChain(lpDoc, n, v);
    // After a walk that broke off, the counts are incomplete and comparing them would say nothing,
    // so the rest is skipped.
    if (!v.IsHard()) {
        CompareChain(lpDoc, n, v);
        WalkDirectory(lpDoc, n, v);
        v.Soft(n.wPartsFound != H16(lpDoc, offsetof(tagKdxFileHeader, wNotePartCount)));
        v.Soft(n.wNoteTotal != H16(lpDoc, offsetof(tagKdxFileHeader, wNoteCount)));
        if (H32(lpDoc, offsetof(tagKdxFileHeader, dwReservedFree)) != 0) {
            v.Soft(n.wReserved != 1);
        }
        v.Soft(n.wFree != H16(lpDoc, offsetof(tagKdxFileHeader, wFreeCount)));
        v.Soft(n.dwFree != H32(lpDoc, offsetof(tagKdxFileHeader, dwFreeBytes)));
        if (n.wFree != 0) {
            WalkFreeChain(lpDoc, n.wFree, v);
        }
        v.Soft(n.wCurrent != H16(lpDoc, offsetof(tagKdxFileHeader, wCurrentCount)));
        v.Soft(n.dwCurrent != H32(lpDoc, offsetof(tagKdxFileHeader, dwCurrentBytes)));
    }
    KDXMEM_RefUnlock(&lpDoc->mrDirectory);
    return v.wBits;
}

// ---- Open, close, information -------------------------------------------------------------------

std::int16_t KDXDOC_Open(tagKdxDocument* lpDoc, const char* szName, std::uint16_t /*wOptions*/) {
    // Whatever the record held is lost, including an open handle, so a document in use must be
    // closed before its record is opened again.
    std::memset(lpDoc, 0, sizeof *lpDoc);
    lpDoc->wRecordStamp = KDXDOC_STAMP;
    // The file is opened for reading while others are kept from writing, so its offsets and counts
    // stay consistent for as long as it is open. Failure here returns directly, since there is
    // nothing yet to give back.
    if (KDXFILE_Open(szName, &lpDoc->file, dos::kAccessRead | dos::kShareDenyWrite) == 0) {
        // A document that cannot be opened at all (missing, a folder, no access) is reported too,
        // so that the person sees why the file dialog comes back.
        KdxReportText(dos::ExtendedError() == dos::kSharingViolation ? KDXDOC_STS_SHARING : KDXDOC_STS_NOOPEN,
                      KDXSTS_FMT_TEXT, szName);
        return KDXDOC_FAILED;
    }
    // One report, the one that is true: a file that begins with something else than the signature
    // is no document, however short it is; one that ends before its header is cut short.
    std::uint8_t* lpHeader = lpDoc->abHeader;
    const std::uint32_t dwRead = KDXFILE_Read(&lpDoc->file, lpHeader, kHeaderSize);
    if (dwRead != 0xFFFFFFFF && dwRead >= 2 && (lpHeader[0] != 'Q' || lpHeader[1] != 'd')) {
        KdxReportText(KDXDOC_STS_NOTKDX, KDXSTS_FMT_TEXT, szName);
        return EndOpen(lpDoc, KDXDOC_BAD);
    }
    if (dwRead != kHeaderSize) {
        ReportFile(lpDoc, KDXDOC_STS_READ);
        return EndOpen(lpDoc, KDXDOC_BAD);
    }
    // Refused only if both letters say so: a version B file whose reader version is A still opens.
    // The unsigned comparison makes codes from 0x80 up count as above A. The fields are single
    // bytes, so they can be tested before the header is converted.
    if (lpHeader[offsetof(tagKdxFileHeader, chVersion)] != 'A' &&
        static_cast<std::uint8_t>(lpHeader[offsetof(tagKdxFileHeader, chReaderVersion)]) >
            static_cast<std::uint8_t>('A')) {
        char szVersion[4] = {static_cast<char>(lpHeader[offsetof(tagKdxFileHeader, chVersion)]), '-',
                             static_cast<char>(lpHeader[offsetof(tagKdxFileHeader, chSubVersion)]), '\0'};
        char szParam[sizeof lpDoc->file.aMessageName + sizeof szVersion + 4];
        std::snprintf(szParam, sizeof szParam, "%s (%s)", lpDoc->file.aMessageName, szVersion);
        KdxReportText(KDXDOC_STS_NEWER, KDXSTS_FMT_TEXT_TEXT, szParam, "A");
        return EndOpen(lpDoc, KDXDOC_FAILED);
    }
    // This must be set before the directory is loaded, because the reads below look at bSwapOrder.
    // Offsets and sizes in the header are likewise usable only from here on.
    if (lpHeader[offsetof(tagKdxFileHeader, bByteOrder)] != 0) {
        lpDoc->bSwapOrder = 1;
        ConvertBounded(g_abLayoutFileHeader, 0, lpHeader, kHeaderSize);
    }
    void* lpDirectory = nullptr;
    const std::int16_t iTable =
        KDXDOC_LoadTable(lpDoc, H32(lpDoc, offsetof(tagKdxFileHeader, dwDirectory)),
                         H16(lpDoc, offsetof(tagKdxFileHeader, wDirectorySize)), KDXBLK_DIRECTORY, 0,
                         g_abLayoutPageEntry, &lpDirectory, &lpDoc->mrDirectory);
    // The results 0 and 2 of KDXDOC_LoadTable are handed on unchanged as the result of the open.
    if (iTable != 1) {
        return EndOpen(lpDoc, iTable);
    }
    // Clears the two lowest flags in the copy in memory; the file was opened for reading and is
    // not changed. KDXDOC_GetInfo then gives 0 for bFlag01 and bFlag02 unless something sets them
    // after the open.
    lpHeader[offsetof(tagKdxFileHeader, bDocFlags)] &= static_cast<std::uint8_t>(~0x03);
    // A header already marked G skips the walk through the file. Otherwise just the hard bit
    // refuses the document: one whose counts merely disagree is opened and marked in memory.
    if (lpHeader[offsetof(tagKdxFileHeader, chChecked)] != 'G') {
        if ((KDXDOC_CheckStructure(lpDoc) & KDXDOC_CHECK_HARD) != 0) {
            return EndOpen(lpDoc, KDXDOC_BAD);
        }
        lpHeader[offsetof(tagKdxFileHeader, chChecked)] = 'G';
    }
    const std::uint32_t dwEnd = H32(lpDoc, offsetof(tagKdxFileHeader, dwEndBlock));
    // Uses the file layer directly, so a failure here ends the open without a report, unlike
    // KDXDOC_Seek.
    if (KDXFILE_Seek(&lpDoc->file, dwEnd, 0) != dwEnd) {
        return EndOpen(lpDoc, KDXDOC_BAD);
    }
    // Set last, so that KDXDOC_Close finds the marker only on a document whose open went all the
    // way through. The directory stays loaded but unlocked, and later code must lock it before
    // using its pointer, as KDXDOC_CheckStructure does.
    lpDoc->wOpenMarker = KDXDOC_OPEN;
    KDXMEM_RefUnlock(&lpDoc->mrDirectory);
    return KDXDOC_OK;
}

std::int16_t KDXDOC_IsValid(const tagKdxDocument* lpDoc) {
    // Tests the record and its directory, not whether the file is open; KDXDOC_Close looks at
    // wOpenMarker and bIsOpen for that.
    return lpDoc != nullptr && lpDoc->wRecordStamp == KDXDOC_STAMP && lpDoc->mrDirectory.h != nullptr ? 1 : 0;
}

std::int16_t KDXDOC_Close(tagKdxDocument* lpDoc, std::uint16_t /*wIgnored*/) {
    if (KDXDOC_IsValid(lpDoc) == 0) {
        return 0;
    }
    std::int16_t iResult = 1;
    if (lpDoc->wOpenMarker == KDXDOC_OPEN && lpDoc->file.bIsOpen == 1) {
        // The tables are freed even if the file reports an error on closing, and the error is
        // still returned as 0. A valid record that is not open gives 1 with nothing done.
        iResult = KDXFILE_Close(&lpDoc->file);
        FreeTables(lpDoc);
    }
    lpDoc->wOpenMarker = 0;
    return iResult;
}

std::int16_t KDXDOC_GetInfo(tagKdxDocument* lpDoc, tagKdxDocInfo* lpInfo) {
    if (KDXDOC_IsValid(lpDoc) == 0) {
        return 0;
    }
    // Everything comes from the header in memory, so no file access or directory lock is needed.
    // For an invalid document lpInfo is left untouched, and the caller must look at the result
    // before using it.
    const std::uint8_t bFlags = lpDoc->abHeader[offsetof(tagKdxFileHeader, bDocFlags)];
    lpInfo->wPageCount = H16(lpDoc, offsetof(tagKdxFileHeader, wPageCount));
    lpInfo->wNoteCount = H16(lpDoc, offsetof(tagKdxFileHeader, wNoteCount));
    lpInfo->wDirectorySize = H16(lpDoc, offsetof(tagKdxFileHeader, wDirectorySize));
    lpInfo->wInfo46 = H16(lpDoc, offsetof(tagKdxFileHeader, wInfo46));
    lpInfo->wDiscardedCount = H16(lpDoc, offsetof(tagKdxFileHeader, wDiscardedCount));
    lpInfo->wBlockCount = H16(lpDoc, offsetof(tagKdxFileHeader, wBlockCount));
    lpInfo->wWidestPage = H16(lpDoc, offsetof(tagKdxFileHeader, wWidestPage));
    lpInfo->wTallestPage = H16(lpDoc, offsetof(tagKdxFileHeader, wTallestPage));
    lpInfo->dwDataBytes = H32(lpDoc, offsetof(tagKdxFileHeader, dwDataBytes));
    lpInfo->dwDiscardedBytes = H32(lpDoc, offsetof(tagKdxFileHeader, dwDiscardedBytes));
    lpInfo->bFlag10 = (bFlags & 0x10) != 0;
    lpInfo->bFlag01 = (bFlags & 0x01) != 0;
    lpInfo->bCountCurrent = lpDoc->abHeader[offsetof(tagKdxFileHeader, bCountCurrent)];
    lpInfo->bFlag04 = (bFlags & 0x04) != 0;
    lpInfo->bFlag02 = (bFlags & 0x02) != 0;
    return 1;
}
