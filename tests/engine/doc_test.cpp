// The KDX container on hand-made documents: open, version and byte-order rules, the structure check,
// block and table reads, close, and every report with its status code; damaged documents as a table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxpage.h"
#include "tests/engine/engine_machine.h"
#include "tests/engine/kdx_fixture.h"

namespace {

using kdxtest::Built;
using kdxtest::DocSpec;
using kdxtest::EngineMachine;
using kdxtest::Image;
using kdxtest::NoteSpec;
using kdxtest::PageSpec;

// Two pages: stamp 3 (a plain page) and stamp 7 (a boxed note with an image and a part 1, an area
// note).
DocSpec TwoPages() {
    // The tests lean on these values. Page index 0 has stamp 3 and index 1 has stamp 7, so an
    // index can't be mistaken for a stamp. The second page is both the widest and the tallest (120
    // by 90 against 64 by 40) and holds both notes, which is why the tests take their note blocks
    // from noteTable[1].
    DocSpec spec;
    PageSpec first;
    first.stamp = 3;
    first.image = Image(64, 40);
    first.image.FillRect(8, 4, 23, 9);
    PageSpec second;
    second.stamp = 7;
    second.image = Image(120, 90);
    // The rectangle's corners are inclusive: 0 to 119 covers the full 120-pixel width, and 0 to 0
    // is a single row.
    second.image.FillRect(0, 0, 119, 0);
    NoteSpec boxed;
    boxed.stamp = 11;
    boxed.type = 1;
    boxed.x = 16;
    boxed.y = 10;
    boxed.width = 20;
    boxed.height = 30;
    boxed.image = Image(16, 12);
    boxed.image->FillRect(0, 0, 15, 0);
    // This gives the document a part 1 block. Several tests break that block or turn it into a
    // free one, so without it PartOffset(b, be, 0) would have no block to lead them to.
    boxed.part1Bytes = 40;
    NoteSpec area;
    area.stamp = 12;
    area.type = 3;
    area.x = 50;
    area.y = 50;
    area.width = 30;
    area.height = 20;
    // The order matters: boxed must stay first, because PartOffset and noteImage[1][0] both
    // address the first note of this page.
    second.notes = {boxed, area};
    spec.pages = {first, second};
    return spec;
}

// File offset of note part 1, 2 or 3 (0, 1, 2) of the second page's first note.
std::uint32_t PartOffset(const Built& b, bool be, int part) {
    // Skips the 32-byte block header, the 12 bytes before the first note entry and 14 bytes of
    // that entry, then takes one of three consecutive 32-bit offsets. Part 0 is therefore read at
    // noteTable[1] + 58 and part 2 at noteTable[1] + 66. The result is the offset stored in the
    // document, so be must match the order the document was built in, and a test must call this
    // before it damages that field.
    return kdxtest::Get32(b.bytes, b.layout.noteTable[1] + 32 + 12 + 14 + 4 * part, be);
}

// Ties an open document to a scope. Declare it after the EngineMachine: locals are destroyed in
// reverse order, so the document is then closed while the machine still exists. Tests that rewrite
// one file name in a loop rely on the close at the end of each pass.
struct Opened {
    tagKdxDocument doc{};
    // The tests expect three results: 1 for an opened document, 2 when its content fails the reads
    // or the structure check, and 0 for other refusals, such as DOS denying the file or a version
    // that is too new.
    std::int16_t result = -1;
    Opened(const std::string& name) { result = KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE); }
    // Runs after a failed open too, and after a test has closed the file underneath. The return
    // value is dropped because Close may answer 0 when there is nothing left to release.
    ~Opened() { KDXDOC_Close(&doc, 0); }
};

TEST(KdxDoc, OpensChecksAndCloses) {
    EngineMachine machine;
    const Built built = kdxtest::Build(TwoPages());
    const std::string name = machine.WriteFile("TWO.PGL", built.bytes);
    tagKdxDocument doc{};
    ASSERT_EQ(KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE), 1);
    EXPECT_TRUE(machine.TakeReports().empty());
    EXPECT_EQ(KDXDOC_IsValid(&doc), 1);
    EXPECT_EQ(doc.wOpenMarker, KDXDOC_OPEN);
    // In a DOS open mode, 0x20 is the deny-write sharing bits combined with read access, which is
    // 0.
    EXPECT_EQ(doc.file.dwAccessRights, 0x20u);
    // Opening has to read the directory, so a count of 0 shows that each lock taken on the way was
    // given back.
    EXPECT_EQ(doc.mrDirectory.wLockCount, 0);
    EXPECT_EQ(doc.abHeader[2], 'G');            // checked now, in memory only
    // 0x17 has the bits 0x10, 0x04, 0x02 and 0x01. Clearing the lowest two leaves 0x14, which is
    // what the four bFlag fields below show: 1 for 10 and 04, 0 for 01 and 02.
    EXPECT_EQ(doc.abHeader[15], 0x17 & ~0x03);  // flags 1 and 2 cleared in memory
    tagKdxDocInfo info{};
    ASSERT_EQ(KDXDOC_GetInfo(&doc, &info), 1);
    EXPECT_EQ(info.wPageCount, 2);
    EXPECT_EQ(info.wNoteCount, 2);
    // The two maxima are compared with the second page's size, since 120 exceeds 64 and 90 exceeds
    // 40.
    EXPECT_EQ(info.wWidestPage, 120);
    EXPECT_EQ(info.wTallestPage, 90);
    EXPECT_EQ(info.wInfo46, 0x4646);
    EXPECT_EQ(info.bFlag10, 1);
    EXPECT_EQ(info.bFlag01, 0);
    EXPECT_EQ(info.bFlag02, 0);
    EXPECT_EQ(info.bFlag04, 1);
    EXPECT_EQ(info.bCountCurrent, 1);
    EXPECT_EQ(KDXDOC_CheckStructure(&doc), 0);
    EXPECT_EQ(KDXDOC_Close(&doc, 0), 1);
    EXPECT_EQ(KDXDOC_Close(&doc, 0), 0);  // the directory went with the first close
    EXPECT_EQ(KDXDOC_GetInfo(&doc, &info), 0);
    // The file itself is never written: it is the document as built, byte for byte.
    std::ifstream file(machine.HostPath("TWO.PGL"), std::ios::binary);
    // Read through the host path after the close, so the comparison covers anything that opening,
    // checking or closing might have written.
    const std::vector<std::uint8_t> onDisk{std::istreambuf_iterator<char>(file),
                                           std::istreambuf_iterator<char>()};
    EXPECT_TRUE(onDisk == built.bytes) << "the document file was changed";
}

TEST(KdxDoc, CloseOfARecordThatNeverOpened) {
    tagKdxDocument doc{};
    // A zeroed record has no directory to release, so Close answers 0 instead of failing. The
    // destructor of Opened depends on this when an open was refused.
    EXPECT_EQ(KDXDOC_Close(&doc, 0), 0);
}

// Builds the same specification in both byte orders and expects the loaded header, page
// information and notes to match, which holds only if conversion on reading reaches each
// multi-byte field compared here.
TEST(KdxDoc, BigEndianTwinReadsTheSame) {
    EngineMachine machine;
    DocSpec spec = TwoPages();
    const std::string little = machine.WriteFile("LE.PGL", kdxtest::Build(spec).bytes);
    spec.bigEndian = true;
    const std::string big = machine.WriteFile("BE.PGL", kdxtest::Build(spec).bytes);
    Opened le(little), be(big);
    ASSERT_EQ(le.result, 1);
    ASSERT_EQ(be.result, 1);
    EXPECT_EQ(be.doc.bSwapOrder, 1);
    EXPECT_EQ(std::vector<std::uint8_t>(le.doc.abHeader, le.doc.abHeader + 144).size(), 144u);
    for (std::size_t i = 0; i < 144; ++i) {
        // Byte 12 is left out because it is the one header byte allowed to differ between the two
        // twins; the others must be equal once the big-endian numbers have been converted.
        if (i != 12) {
            EXPECT_EQ(le.doc.abHeader[i], be.doc.abHeader[i]) << "header byte " << i;
        }
    }
    for (std::uint16_t page = 0; page < 2; ++page) {
        tagKdxPageDescriptor a{}, b{};
        ASSERT_EQ(KDXPAGE_Load(&le.doc, page, 0xFFFF, &a), 1);
        ASSERT_EQ(KDXPAGE_Load(&be.doc, page, 0xFFFF, &b), 1);
        tagKdxPageInfo ia{}, ib{};
        ASSERT_EQ(KDXPAGE_GetInfo(&le.doc, &a, &ia), 1);
        ASSERT_EQ(KDXPAGE_GetInfo(&be.doc, &b, &ib), 1);
        EXPECT_EQ(std::memcmp(&ia, &ib, sizeof ia), 0) << "page " << page;
        for (std::uint16_t n = 0; n < a.c.wNoteCount; ++n) {
            tagKdxNoteRecord na{}, nb{};
            ASSERT_EQ(KDXPAGE_ReadNote(&le.doc, &a, n, &na), 1);
            ASSERT_EQ(KDXPAGE_ReadNote(&be.doc, &b, n, &nb), 1);
            // Compares the first 16 bytes of the two note records; a difference further on would
            // not show here.
            EXPECT_EQ(std::memcmp(&na, &nb, 16), 0);
        }
        // Both page descriptors are released inside the loop, while their documents are still
        // open; le and be are closed at the end of the test.
        KDXPAGE_Release(&le.doc, &a, 0);
        KDXPAGE_Release(&be.doc, &b, 0);
    }
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxDoc, ConvertOrderRunsGroupsPerEntry) {
    // Two directory entries, every field with distinct bytes.
    std::vector<std::uint8_t> data(44);
    for (std::size_t i = 0; i < data.size(); ++i) {
        // Each byte holds its own index, so a byte that lands in the wrong place shows where it
        // came from.
        data[i] = static_cast<std::uint8_t>(i);
    }
    std::vector<std::uint8_t> converted = data;
    ASSERT_EQ(KDXDOC_ConvertOrder(g_abLayoutPageEntry, 2, converted.data()), 1);
    for (std::size_t e = 0; e < 2; ++e) {
        // An entry is 22 bytes: five 16-bit words (10 bytes) followed by three 32-bit numbers (12
        // bytes). The second entry starts at 22, where converted[22] must be 23, so the layout has
        // to start afresh for each entry.
        const std::size_t b = 22 * e;
        for (std::size_t f = 0; f < 5; ++f) {
            EXPECT_EQ(converted[b + 2 * f], data[b + 2 * f + 1]);
        }
        for (std::size_t f = 0; f < 3; ++f) {
            // In the first entry the first 32-bit number occupies bytes 10 to 13, so after
            // reversal byte 10 holds 13 and byte 11 holds 12. Swapping it as two words would give
            // 11 and 10 instead.
            EXPECT_EQ(converted[b + 10 + 4 * f], data[b + 10 + 4 * f + 3]);
            EXPECT_EQ(converted[b + 10 + 4 * f + 1], data[b + 10 + 4 * f + 2]);
        }
    }
    std::vector<std::uint8_t> untouched = data;
    // With this per-entry layout a count of 0 is a success that changes nothing. A null layout
    // likewise succeeds, whatever the count, while a layout holding an unknown code, such as the 9
    // below, is refused with 0.
    EXPECT_EQ(KDXDOC_ConvertOrder(g_abLayoutPageEntry, 0, untouched.data()), 1);
    EXPECT_EQ(untouched, data);
    EXPECT_EQ(KDXDOC_ConvertOrder(nullptr, 5, untouched.data()), 1);
    const std::uint8_t bad[] = {9, 0};
    EXPECT_EQ(KDXDOC_ConvertOrder(bad, 1, untouched.data()), 0);
    // The image header: 32-bit length, eight words, four bytes kept, five words.
    std::vector<std::uint8_t> image(34);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>(i);
    }
    // The count is 0 here too, yet the bytes are converted, so 0 does not mean "nothing to do" for
    // every layout. The groups take 4 + 16 + 4 + 10 = 34 bytes: bytes 20 to 23 stay as they are,
    // and the last word at 32 and 33 is swapped, giving 33 at index 32.
    ASSERT_EQ(KDXDOC_ConvertOrder(g_abLayoutImageHeader, 0, image.data()), 1);
    EXPECT_EQ(image[0], 3);
    EXPECT_EQ(image[4], 5);
    EXPECT_EQ(image[20], 20);
    EXPECT_EQ(image[23], 23);
    EXPECT_EQ(image[32], 33);
}

TEST(KdxDoc, CheckedFilesAreNotWalked) {
    EngineMachine machine;
    DocSpec spec = TwoPages();
    Built built = kdxtest::Build(spec);
    // Damage the signature of the part 1 block, which only the structure check reads.
    const std::uint32_t part1 = PartOffset(built, false, 0);
    // Confirms that the offset leads to a block signature before it is overwritten; otherwise the
    // test could damage some other byte and still appear to test the check.
    ASSERT_EQ(built.bytes[part1], 'D');
    built.bytes[part1] = 'X';
    {
        Opened walked(machine.WriteFile("WALKED.PGL", built.bytes));
        // Byte 2 is still as built, so opening runs the structure check, which follows the note's
        // parts and meets the broken signature.
        EXPECT_EQ(walked.result, 2);
        EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXDOC_STS_SIGNATURE});
    }
    // 'G' in byte 2 marks the document as checked. The same broken block now goes unnoticed,
    // because opening skips the walk and reads nothing from part 1.
    built.bytes[2] = 'G';
    Opened trusted(machine.WriteFile("TRUSTED.PGL", built.bytes));
    EXPECT_EQ(trusted.result, 1);
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxDoc, ACountMismatchAloneStillOpens) {
    EngineMachine machine;
    Built built = kdxtest::Build(TwoPages());
    // The document holds two notes. A wrong total gives the SOFT bit alone, which neither stops
    // the open nor produces a report, unlike damage that sets HARD.
    kdxtest::Put16(built.bytes, 42, 5);  // total notes
    Opened opened(machine.WriteFile("COUNT.PGL", built.bytes));
    EXPECT_EQ(opened.result, 1);
    EXPECT_EQ(KDXDOC_CheckStructure(&opened.doc), KDXDOC_CHECK_SOFT);
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxDoc, StructureCheckComparesEveryCount) {
    using kdxtest::Get16;
    using kdxtest::Get32;
    using kdxtest::Put16;
    using kdxtest::Put32;
    // Here bits is the exact return value of the check and not a mask, so a case that expects SOFT
    // also asserts that HARD stays clear.
    struct Case {
        const char* name;
        std::function<void(Built&)> apply;
        std::uint16_t bits;
    };
    // Plain numbers in the lambdas are offsets in the 144-byte file header, while offsets taken
    // from layout or PartOffset point at a block. In a block's 32-byte header the signature "DL"
    // is at 0, the 32-bit length (header included) at 2, the type at 6, and the two keys at 8 and
    // 10. Byte 12 carries the free mark 0x80, byte 13 the generation, and the link to the next
    // free block is at 28.
    const Case cases[] = {
        {"as written", [](Built&) {}, 0},
        {"end block offset", [](Built& b) { Put32(b.bytes, 124, Get32(b.bytes, 124) + 32); },
         KDXDOC_CHECK_SOFT},
        {"data bytes", [](Built& b) { Put32(b.bytes, 72, Get32(b.bytes, 72) + 32); }, KDXDOC_CHECK_SOFT},
        // The walk then starts inside the directory, where no block header stands.
        {"first block offset", [](Built& b) { Put32(b.bytes, 88, Get32(b.bytes, 88) + 32); },
         KDXDOC_CHECK_SOFT | KDXDOC_CHECK_HARD},
        {"discarded blocks", [](Built& b) { Put16(b.bytes, 48, 1); }, KDXDOC_CHECK_SOFT},
        {"discarded bytes", [](Built& b) { Put32(b.bytes, 76, 64); }, KDXDOC_CHECK_SOFT},
        {"note tables", [](Built& b) { Put16(b.bytes, 40, 2); }, KDXDOC_CHECK_SOFT},
        {"notes", [](Built& b) { Put16(b.bytes, 42, 1); }, KDXDOC_CHECK_SOFT},
        {"note parts", [](Built& b) { Put16(b.bytes, 38, 3); }, KDXDOC_CHECK_SOFT},
        {"free blocks", [](Built& b) { Put16(b.bytes, 52, 1); }, KDXDOC_CHECK_SOFT},
        {"free bytes", [](Built& b) { Put32(b.bytes, 80, 32); }, KDXDOC_CHECK_SOFT},
        {"current-generation blocks", [](Built& b) { Put16(b.bytes, 54, Get16(b.bytes, 54) - 1); },
         KDXDOC_CHECK_SOFT},
        {"current-generation bytes", [](Built& b) { Put32(b.bytes, 84, 0); }, KDXDOC_CHECK_SOFT},
        {"current generation not counted",
         [](Built& b) {
             // With byte 16 at 0, zeros in both current-generation fields are correct and the
             // check returns 0. The two cases before the last show that the same fields are
             // compared with the real blocks when byte 16 keeps its built value.
             b.bytes[16] = 0;
             Put16(b.bytes, 54, 0);
             Put32(b.bytes, 84, 0);
         },
         0},
        {"a reserved free block asked for", [](Built& b) { Put32(b.bytes, 120, 1); }, KDXDOC_CHECK_SOFT},
        {"a note table of no page", [](Built& b) { Put16(b.bytes, b.layout.noteTable[1] + 8, 40); },
         KDXDOC_CHECK_SOFT},
        {"a second directory", [](Built& b) { Put16(b.bytes, b.layout.pageImage[0] + 6, 0x8000); },
         KDXDOC_CHECK_SOFT | KDXDOC_CHECK_HARD},  // two directories; the page's image is of the wrong type
        {"a block of another type", [](Built& b) { Put16(b.bytes, PartOffset(b, false, 0) + 6, 0x2222); },
         KDXDOC_CHECK_SOFT | KDXDOC_CHECK_HARD},  // walked over uncounted, then read as the note's part 1
    };
    EngineMachine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built built = kdxtest::Build(TwoPages());
        c.apply(built);
        built.bytes[2] = 'G';  // open without the check, then check
        Opened opened(machine.WriteFile("COUNTS.PGL", built.bytes));
        ASSERT_EQ(opened.result, 1);
        EXPECT_EQ(KDXDOC_CheckStructure(&opened.doc), c.bits);
        // The check must give back its lock on the directory on the failing paths as well, so this
        // is tested for each case.
        EXPECT_EQ(opened.doc.mrDirectory.wLockCount, 0);
        // Cases with HARD damage may leave reports behind. They are dropped so that they don't
        // pile up over the loop; this test judges the returned bits alone.
        machine.TakeReports();
    }
}

TEST(KdxDoc, FindEntryByStamp) {
    EngineMachine machine;
    Opened opened(machine.WriteFile("FIND.PGL", kdxtest::Build(TwoPages()).bytes));
    ASSERT_EQ(opened.result, 1);
    void* entry = nullptr;
    // The result is the entry's index, not a success flag: stamp 7 is at index 1, and stamp 3
    // below gives 0, which is a hit. Only 0xFFFF means not found, so a caller must not test the
    // result for truth.
    EXPECT_EQ(KDXDOC_FindEntry(opened.doc.mrDirectory.lp, 7, &entry), 1);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(KDXDOC_Get16(entry, 0), 7);
    // The entry pointer leads to the raw directory entry, with the stamp in its first word and the
    // page width in the second.
    EXPECT_EQ(KDXDOC_Get16(entry, 2), 120);
    EXPECT_EQ(KDXDOC_FindEntry(opened.doc.mrDirectory.lp, 3, &entry), 0);
    EXPECT_EQ(KDXDOC_FindEntry(opened.doc.mrDirectory.lp, 99, &entry), 0xFFFF);
}

TEST(KdxDoc, ReadBlockChecksInOrder) {
    EngineMachine machine;
    const Built built = kdxtest::Build(TwoPages());
    Opened opened(machine.WriteFile("READ.PGL", built.bytes));
    ASSERT_EQ(opened.result, 1);
    const std::uint32_t image = built.layout.pageImage[1];
    // Room for the 32-byte block header plus the 34 bytes of image header asked for; the size
    // passed to ReadBlock counts the data alone.
    std::vector<std::uint8_t> buffer(32 + 34);
    struct Case {
        // A type of 0 switches off the key comparison as well: the first case passes key1 0
        // although the block's key is 7, and still succeeds. With a type given, the type is
        // compared first, then key1, then key2, and the first mismatch gives the single report.
        std::uint16_t size, type, key1, key2;
        std::int16_t result;
        std::vector<KDXSTATUS> codes;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1, {}},                       // any block with "DL"
        {34, 0x4000, 7, 0, 1, {}},                 //
        {34, 0x4001, 7, 0, 0, {KDXDOC_STS_TYPE}},  //
        {34, 0x4000, 8, 0, 0, {KDXDOC_STS_KEY1}},  //
        {34, 0x4000, 7, 1, 0, {KDXDOC_STS_KEY2}},  // the key of a page block is 0
        {34, 0x8005, 9, 9, 0, {KDXDOC_STS_TYPE}},  // type first
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KDXDOC_ReadBlock(&opened.doc, image, buffer.data(), c.size, c.type, c.key1, c.key2,
                                   g_abLayoutImageHeader, 0),
                  c.result)
            << c.type << " " << c.key1;
        EXPECT_EQ(machine.TakeCodes(), c.codes);
    }
    // The end block has no data: asking for data there is asking for more than it holds.
    std::vector<std::uint8_t> big(32 + 64);
    // The size is 0, so nothing beyond the block header is wanted and the read succeeds with the
    // end block's type 0x8005 and both keys 0. The exact code list after the next call also shows
    // that this one reported nothing.
    EXPECT_EQ(KDXDOC_ReadBlock(&opened.doc, built.layout.end, big.data(), 0, 0x8005, 0, 0, nullptr, 0), 1);
    const std::vector<std::uint8_t> file = built.bytes;
    // Not a block at all: the file header.
    EXPECT_EQ(KDXDOC_ReadBlock(&opened.doc, 0, big.data(), 0, 0, 0, 0, nullptr, 0), 0);
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXDOC_STS_SIGNATURE});
    // Past the end of the file.
    EXPECT_EQ(KDXDOC_ReadBlock(&opened.doc, static_cast<std::uint32_t>(file.size()) + 100, big.data(), 0, 0,
                               0, 0, nullptr, 0),
              0);
    // The code is READ and not SEEK because DOS lets the file position move past the end; it is
    // the read there that comes back short.
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXDOC_STS_READ});
}

TEST(KdxDoc, SeekAndReadFailuresOfTheFileLayer) {
    EngineMachine machine;
    const Built built = kdxtest::Build(TwoPages());
    const std::string name = machine.WriteFile("GONE.PGL", built.bytes);
    Opened opened(name);
    ASSERT_EQ(opened.result, 1);
    // The handle goes away under the document: DOS refuses the seek, then the read.
    ASSERT_EQ(KDXFILE_Close(&opened.doc.file), 1);
    // The file record remembers that it was closed, so a second close answers 0.
    EXPECT_EQ(KDXFILE_Close(&opened.doc.file), 0);
    std::vector<std::uint8_t> buffer(64);
    // ReadBlock stops at the refused seek: the single report below shows that it does not go on to
    // read and report a second time.
    EXPECT_EQ(KDXDOC_ReadBlock(&opened.doc, built.layout.end, buffer.data(), 0, 0, 0, 0, nullptr, 0), 0);
    const auto reports = machine.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXDOC_STS_SEEK);
    EXPECT_EQ(reports[0].text, "36|" + name + "|###");
    // KDXDOC_Read works from the current position without seeking first, so the same dead handle
    // shows up as a READ error here.
    EXPECT_EQ(KDXDOC_Read(&opened.doc, buffer.data(), 10, nullptr, 0), 0);
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXDOC_STS_READ});
    // The file layer answers failure with 0xFFFFFFFF, which cannot be confused with a byte count
    // of 0; turning that into a report is the work of the document layer above it.
    EXPECT_EQ(KDXFILE_Read(&opened.doc.file, buffer.data(), 10), 0xFFFFFFFFu);
    EXPECT_EQ(KDXFILE_Seek(&opened.doc.file, 0, 0), 0xFFFFFFFFu);
}

TEST(KdxDoc, ReportsNameTheFile) {
    EngineMachine machine;
    Built built = kdxtest::Build(TwoPages());
    // Breaks the "DL" of the directory block, which opening has to read, so the open gives up with
    // one report.
    built.bytes[built.layout.directory] = 'X';
    const std::string name = machine.WriteFile("NAMED.PGL", built.bytes);
    Opened opened(name);
    EXPECT_EQ(opened.result, 2);
    const auto reports = machine.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXDOC_STS_SIGNATURE);
    EXPECT_EQ(reports[0].text, "29|" + name + "|###");
    EXPECT_EQ(reports[0].format, 3);
    // The record still carries its stamp after the failed open, so the stamp alone does not make a
    // document valid; callers have to ask KDXDOC_IsValid. The file has already been closed by the
    // open itself.
    EXPECT_EQ(KDXDOC_IsValid(&opened.doc), 0);
    EXPECT_EQ(opened.doc.wRecordStamp, KDXDOC_STAMP);
    EXPECT_EQ(opened.doc.file.bIsOpen, 0);
}

TEST(KdxDoc, VersionRules) {
    // For version 'A' the reader letter is ignored, as 'A' with 'Z' opens. For later versions the
    // reader letter may be at most 'A': 'A' and '0' (0x30, below 0x41) pass, 'B' does not. '\xC1'
    // pins an unsigned comparison: as 193 it is above 'A', but as a signed char it would be -63
    // and would pass.
    struct Case {
        char version, sub, reader;
    };
    const Case cases[] = {
        {'A', 'C', 'Z'}, {'B', 'C', 'A'}, {'B', 'C', '0'}, {'B', 'C', 'B'}, {'C', 'x', '\xC1'}};
    // Runs parallel to cases, index by index, so a new case needs its result added here as well.
    const std::int16_t expect[] = {1, 1, 1, 0, 0};
    EngineMachine machine;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        DocSpec spec = TwoPages();
        spec.version = cases[i].version;
        spec.subVersion = cases[i].sub;
        spec.readerVersion = cases[i].reader;
        const std::string name =
            machine.WriteFile("VER" + std::to_string(i) + ".PGL", kdxtest::Build(spec).bytes);
        Opened opened(name);
        EXPECT_EQ(opened.result, expect[i]) << i;
        const auto reports = machine.TakeReports();
        if (expect[i] == 1) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, KDXDOC_STS_NEWER);
        // Here the file name is followed by the version and sub-version, for instance "(B-C)" for
        // the fourth case, and the format is 5 where the container's other reports use 3.
        EXPECT_EQ(reports[0].text, "57|" + name + " (" + cases[i].version + "-" + cases[i].sub + ")|A");
        EXPECT_EQ(reports[0].format, 5);
        EXPECT_EQ(opened.doc.file.bIsOpen, 0);
    }
}

TEST(KdxDoc, OpenRefusedByDos) {
    EngineMachine machine;
    // Only the path is composed and no file is written, so DOS finds nothing to open and the
    // report is NOOPEN.
    const std::string absent = machine.DosDir() + "NONE.PGL";
    Opened missing(absent);
    EXPECT_EQ(missing.result, 0);
    {
        const auto reports = machine.TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, KDXDOC_STS_NOOPEN);
        EXPECT_EQ(reports[0].text, "115|" + absent + "|###");
    }

    const std::string name = machine.WriteFile("HELD.PGL", kdxtest::Build(TwoPages()).bytes);
    dos::Handle writer = 0;
    // The writer denies nothing to others, yet the document cannot be opened: its own deny-write
    // request conflicts with write access that is already granted. This gets the code SHARING,
    // apart from a missing file.
    ASSERT_EQ(dos::Open(name.c_str(), dos::kAccessReadWrite | dos::kShareDenyNone, &writer), 0);
    {
        Opened held(name);
        EXPECT_EQ(held.result, 0);
        const auto reports = machine.TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, KDXDOC_STS_SHARING);
        EXPECT_EQ(reports[0].text, "59|" + name + "|###");
    }
    // The writer has to go before the next open, which would otherwise be refused just as held
    // was.
    dos::Close(writer);
    // While the viewer holds it, another program may read but not write it.
    Opened viewer(name);
    ASSERT_EQ(viewer.result, 1);
    dos::Handle other = 0;
    EXPECT_EQ(dos::Open(name.c_str(), dos::kAccessRead | dos::kShareDenyNone, &other), 0);
    dos::Close(other);
    // Now the conflict runs the other way: the viewer's deny-write mode blocks a later open that
    // asks for write access.
    EXPECT_NE(dos::Open(name.c_str(), dos::kAccessReadWrite | dos::kShareDenyNone, &other), 0);
}

// ---- Damaged documents -------------------------------------------------------------------------

// Each damage is applied to the little-endian document and to its big-endian twin, in the twin's order.
struct Damage {
    const char* name;
    // The flag is true for the big-endian twin and must be passed on to Put16, Put32 and
    // PartOffset; otherwise the damage would write a different number into that twin.
    std::function<void(Built&, bool)> apply;
    std::int16_t result;
    // The exact reports in order. An empty list is itself an expectation: the open must then stay
    // silent, even where the result is 0.
    std::vector<KDXSTATUS> codes;
    bool onlyOtherOrder = false;  // a damage that only matters when numbers are converted
};

void Truncate(Built& b, std::size_t size) {
    b.bytes.resize(size);
}

const std::vector<Damage>& Damages() {
    using kdxtest::Get32;
    using kdxtest::Put16;
    using kdxtest::Put32;
    // One static list serves both the instantiation, which takes its size, and the test, which
    // takes an entry by index, so a new row is run without any other change.
    static const std::vector<Damage> damages = {
        {"empty file", [](Built& b, bool) { Truncate(b, 0); }, 2, {KDXDOC_STS_READ}},
        {"short header", [](Built& b, bool) { Truncate(b, 100); }, 2, {KDXDOC_STS_READ}},
        {"short other file",
         [](Built& b, bool) {
             // Ten bytes are too few for a header, but enough to see that the signature is wrong,
             // so NOTKDX wins over READ. The two cases before keep whatever signature bytes they
             // have and give READ.
             Truncate(b, 10);
             b.bytes[0] = 'M';
         },
         2,
         {KDXDOC_STS_NOTKDX}},
        {"bad signature", [](Built& b, bool) { b.bytes[1] = 'D'; }, 2, {KDXDOC_STS_NOTKDX}},
        {"cut in the directory",
         [](Built& b, bool) { Truncate(b, b.layout.directory + 40); },
         2,
         {KDXDOC_STS_READ}},
        {"cut in a page image",
         [](Built& b, bool) { Truncate(b, b.layout.pageImage[1] + 50); },
         2,
         {KDXDOC_STS_READ}},
        {"cut before the end block", [](Built& b, bool) { Truncate(b, b.layout.end); }, 2, {KDXDOC_STS_READ}},
        {"directory of the wrong type",
         [](Built& b, bool be) { Put16(b.bytes, b.layout.directory + 6, 0x8001, be); },
         2,
         {KDXDOC_STS_TYPE}},
        {"directory offset outside the file",
         [](Built& b, bool be) { Put32(b.bytes, 104, 0x100000, be); },
         2,
         {KDXDOC_STS_READ}},
        {"directory offset beyond 2 GB",
         [](Built& b, bool be) { Put32(b.bytes, 104, 0x80000020, be); },
         2,
         {KDXDOC_STS_READ}},
        {"directory larger than its block",
         [](Built& b, bool be) { Put16(b.bytes, 44, 200, be); },
         2,
         {KDXDOC_STS_SHORT}},
        {"directory of 64 KB or more (no block that large)",
         [](Built& b, bool be) { Put16(b.bytes, 44, 0xFFF0, be); },
         0,
         {}},
        {"directory counts more entries than it holds",
         [](Built& b, bool be) { Put16(b.bytes, b.layout.directory + 32, 500, be); },
         2,
         {KDXDOC_STS_SHORT}},
        {"directory converts more entries than it holds",
         [](Built& b, bool be) { Put16(b.bytes, b.layout.directory + 34, 500, be); },
         2,
         {KDXDOC_STS_SHORT},
         true},
        {"directory entries too small",
         [](Built& b, bool be) { Put16(b.bytes, b.layout.directory + 38, 4, be); },
         2,
         {KDXDOC_STS_SHORT}},
        {"block length not a multiple of 32",
         [](Built& b, bool be) {
             // The new length is no longer a multiple of 32 and is refused as READ. Had the walk
             // simply gone on 8 bytes too far, it would have met no "DL" there and reported
             // SIGNATURE, as a misplaced first block does.
             const std::size_t at = b.layout.pageImage[0] + 2;
             Put32(b.bytes, at, Get32(b.bytes, at, be) + 8, be);
         },
         2,
         {KDXDOC_STS_READ}},
        {"block length of 48",
         [](Built& b, bool be) { Put32(b.bytes, b.layout.pageImage[0] + 2, 48, be); },
         2,
         {KDXDOC_STS_READ}},
        {"block length of 0 (the walk would stand still)",
         [](Built& b, bool be) { Put32(b.bytes, b.layout.pageImage[0] + 2, 0, be); },
         2,
         {KDXDOC_STS_SHORT}},
        {"block length runs past the end",
         [](Built& b, bool be) { Put32(b.bytes, b.layout.pageImage[1] + 2, 0x10000, be); },
         2,
         {KDXDOC_STS_READ}},
        {"first block misplaced",
         [](Built& b, bool be) { Put32(b.bytes, 88, 150, be); },
         2,
         {KDXDOC_STS_SIGNATURE}},
        {"page image with the wrong key",
         [](Built& b, bool be) { Put16(b.bytes, b.layout.pageImage[1] + 8, 99, be); },
         2,
         {KDXDOC_STS_KEY1}},
        {"page image with the wrong type",
         [](Built& b, bool be) { Put16(b.bytes, b.layout.pageImage[0] + 6, 0x4002, be); },
         2,
         {KDXDOC_STS_TYPE}},
        {"note image with the wrong note key",
         [](Built& b, bool be) { Put16(b.bytes, b.layout.noteImage[1][0] + 10, 99, be); },
         2,
         {KDXDOC_STS_KEY2}},
        {"note part 1 of the wrong type",
         [](Built& b, bool be) { Put16(b.bytes, PartOffset(b, be, 0) + 6, 0x1001, be); },
         2,
         {KDXDOC_STS_TYPE}},
        {"page image outside the file",
         [](Built& b, bool be) { Put32(b.bytes, b.layout.directory + 32 + 12 + 10, 0x200000, be); },
         2,
         {KDXDOC_STS_READ}},
        {"note part outside the file",
         [](Built& b, bool be) { Put32(b.bytes, b.layout.noteTable[1] + 32 + 12 + 22, 0x7FFFFFF0, be); },
         2,
         {KDXDOC_STS_READ}},
        {"note table counts more notes than it holds",
         [](Built& b, bool be) { Put16(b.bytes, b.layout.noteTable[1] + 32, 9, be); },
         2,
         // once for each of the page's two note part blocks in the chain walk, once for the table
         {KDXDOC_STS_SHORT, KDXDOC_STS_SHORT, KDXDOC_STS_SHORT}},
        {"counts that lie (soft): blocks, bytes, parts",
         [](Built& b, bool be) {
             // Three wrong totals at once are still soft: the document opens without a report.
             Put16(b.bytes, 50, 3, be);
             Put32(b.bytes, 72, 12, be);
             Put16(b.bytes, 38, 0, be);
         },
         1,
         {}},
        {"a generation above the highest",
         [](Built& b, bool) { b.bytes[b.layout.pageImage[0] + 13] = 9; },
         1,
         {}},
        {"end block offset past the end",
         [](Built& b, bool be) { Put32(b.bytes, 124, 0x300000, be); },
         1,
         {}},
    };
    return damages;
}

class DamagedDocument : public testing::TestWithParam<std::size_t> {};

TEST_P(DamagedDocument, GivesItsReportAndResult) {
    const Damage& damage = Damages()[GetParam()];
    SCOPED_TRACE(damage.name);
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        EngineMachine machine;
        DocSpec spec = TwoPages();
        spec.bigEndian = bigEndian;
        Built built = kdxtest::Build(spec);
        damage.apply(built, bigEndian);
        // When onlyOtherOrder is set, the little-endian run turns into a check that the damage
        // does no harm: it must open with 1 and no reports, because without conversion the damaged
        // count is not used.
        const bool bApplies = bigEndian || !damage.onlyOtherOrder;
        const std::int16_t result = bApplies ? damage.result : 1;
        const std::vector<KDXSTATUS> codes = bApplies ? damage.codes : std::vector<KDXSTATUS>{};
        const std::string name = machine.WriteFile("DAMAGED.PGL", built.bytes);
        Opened opened(name);
        EXPECT_EQ(opened.result, result);
        std::vector<KDXSTATUS> got;
        for (const kdxtest::Report& report : machine.TakeReports()) {
            got.push_back(report.code);
            // Every report of the container names the file, with format 3.
            EXPECT_EQ(report.format, 3);
            EXPECT_NE(report.text.find("|" + name + "|"), std::string::npos) << report.text;
        }
        EXPECT_EQ(got, codes);
        // Holds for result 0 as well as 2: however the open fails, it must leave an invalid record
        // and a closed file.
        if (opened.result != 1) {
            EXPECT_EQ(KDXDOC_IsValid(&opened.doc), 0);
            EXPECT_EQ(opened.doc.file.bIsOpen, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedDocument, testing::Range<std::size_t>(0, Damages().size()));

TEST(KdxDoc, TruncatedAnywhere) {
    EngineMachine machine;
    const Built built = kdxtest::Build(TwoPages());
    // The step of 5 keeps the number of opens down while the cuts still fall at changing places
    // within blocks and fields. The full size is never reached, so each file really is cut.
    for (std::size_t size = 0; size < built.bytes.size(); size += 5) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> cut(built.bytes.begin(),
                                            built.bytes.begin() + static_cast<long>(size));
        Opened opened(machine.WriteFile("CUT.PGL", cut));
        // The end block is the last block, so every cut file lacks something the check walks over.
        EXPECT_EQ(opened.result, 2);
        const std::vector<KDXSTATUS> codes = machine.TakeCodes();
        ASSERT_FALSE(codes.empty());
        // Only the first code is fixed, since further reports may follow depending on where the
        // cut falls.
        EXPECT_EQ(codes[0], KDXDOC_STS_READ);
    }
}

TEST(KdxDoc, ChainThatLeadsBackEndsTheWalk) {
    EngineMachine machine;
    Built built = kdxtest::Build(TwoPages());
    // A block whose length wraps the 32-bit offset round to a "DL" planted in the file header, whose
    // length leads back again: the walk must end, not go round for ever.
    kdxtest::Put32(built.bytes, built.layout.directory + 2, 0xFFFFFFE0);
    // The directory stands at 144, and 144 + 0xFFFFFFE0 wraps to 112, which is 0x70. The length of
    // 0x20 planted at 0x72 leads from 112 back to 144, closing a loop of two blocks.
    built.bytes[0x70] = 'D';
    built.bytes[0x71] = 'L';
    kdxtest::Put32(built.bytes, 0x72, 0x20);
    Opened opened(machine.WriteFile("LOOP.PGL", built.bytes));
    EXPECT_EQ(opened.result, 1);
    // Masked with SOFT because this test leaves open whether HARD is set as well; what it needs is
    // that the walk ends and the totals are found wrong.
    EXPECT_EQ(KDXDOC_CheckStructure(&opened.doc) & KDXDOC_CHECK_SOFT, KDXDOC_CHECK_SOFT);
}

// A block length that wraps the next offset round the 32-bit range to a block the walk has been
// through would go round for ever, so the walk ends there; a wrap to anywhere else goes on and meets
// what stands there (here the file header, which is no block).
TEST(KdxDoc, ChainThatWrapsIsWalkedOnUnlessItLoops) {
    struct Case {
        const char* name;
        bool toDirectory;  // else into the file header, 16 bytes before the directory's 144
        std::int16_t result;
        std::vector<KDXSTATUS> codes;
    };
    EngineMachine machine;
    for (const Case& c : {Case{"into the file header", false, 2, {KDXDOC_STS_SIGNATURE}},
                          Case{"to the directory, walked before", true, 1, {}}}) {
        SCOPED_TRACE(c.name);
        Built built = kdxtest::Build(TwoPages());
        const std::uint32_t from = built.layout.pageImage[1];
        // The target must lie before the block, or the length below would not wrap and the case
        // would test an ordinary jump forward.
        ASSERT_LT(built.layout.directory, from);
        // 32 below the directory's 144 is 112, inside the file header, where no "DL" stands.
        // Stepping by 32 keeps the length a multiple of 32, so the walk gets as far as the target
        // and is not stopped by the length rule.
        const std::uint32_t target = c.toDirectory ? built.layout.directory : built.layout.directory - 32;
        // Unsigned subtraction gives the length that makes from + length come out at target modulo
        // 2^32; a target 64 bytes back, for example, needs 0xFFFFFFC0.
        kdxtest::Put32(built.bytes, from + 2, target - from);
        Opened opened(machine.WriteFile("WRAP.PGL", built.bytes));
        EXPECT_EQ(opened.result, c.result);
        EXPECT_EQ(machine.TakeCodes(), c.codes);
    }
}

TEST(KdxDoc, FreeChainIsFollowedAndCounted) {
    EngineMachine machine;
    Built built = kdxtest::Build(TwoPages());
    // The part 1 block becomes the one free block of the current generation.
    const std::uint32_t part1 = PartOffset(built, false, 0);
    // 0x80 in byte 12 marks the block as free. The header's free count, free bytes and chain start
    // must then agree with it, and the current-generation totals must lose it, or the check would
    // find further mismatches.
    built.bytes[part1 + 12] = 0x80;
    // Byte totals count the data without the 32-byte block header, so a block of length 96 adds
    // 64.
    const std::uint32_t bytes = kdxtest::Get32(built.bytes, part1 + 2) - 32;
    kdxtest::Put16(built.bytes, 52, 1);
    kdxtest::Put32(built.bytes, 80, bytes);
    kdxtest::Put32(built.bytes, 92, part1);
    // It no longer counts as a current-generation block or as a note part.
    kdxtest::Put16(built.bytes, 54, static_cast<std::uint16_t>(kdxtest::Get16(built.bytes, 54) - 1));
    kdxtest::Put32(built.bytes, 84, kdxtest::Get32(built.bytes, 84) - bytes);
    {
        Opened opened(machine.WriteFile("FREE.PGL", built.bytes));
        ASSERT_EQ(opened.result, 1);
        // Note part 1 is still listed by the note table, so the parts counted there disagree with the walk.
        EXPECT_EQ(KDXDOC_CheckStructure(&opened.doc), KDXDOC_CHECK_SOFT);
    }
    // A free chain that runs on into a block that is not free, then into the file header: it is followed
    // only as far as the free count, then counted as too long.
    kdxtest::Put32(built.bytes, part1 + 28, built.layout.pageImage[0]);
    Opened opened(machine.WriteFile("FREE2.PGL", built.bytes));
    ASSERT_EQ(opened.result, 1);
    // The parts mismatch from the first half already accounts for SOFT. What matters here is that
    // HARD stays clear and nothing is reported, although the chain's link now points at a block in
    // use.
    EXPECT_EQ(KDXDOC_CheckStructure(&opened.doc), KDXDOC_CHECK_SOFT);
    EXPECT_TRUE(machine.TakeReports().empty());
}

}  // namespace
