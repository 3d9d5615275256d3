// Pages: load, release, information, preparation and strip geometry, lazy strip decoding through a
// real swap file, notes drawn into strips (checked pixel by pixel) and note marks in reduced rows.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/heap.h"
#include "platform/dos/program.h"
#include "src/engine/kdxdisp_mem.h"
#include "src/engine/kdxdd.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "tests/engine/engine_machine.h"
#include "tests/engine/kdx_fixture.h"

namespace {

using kdxtest::DocSpec;
using kdxtest::EngineMachine;
using kdxtest::Image;
using kdxtest::NoteSpec;
using kdxtest::PageSpec;

// Builds the file from its description, writes it into the machine's folder and opens it. Declare
// it after the machine and before any Page, because destruction runs in reverse: pages are
// released, then the document is closed, then the machine goes.
struct OpenDoc {
    tagKdxDocument doc{};
    explicit OpenDoc(EngineMachine& machine, const DocSpec& spec, const std::string& name = "PAGE.PGL") {
        const std::string path = machine.WriteFile(name, kdxtest::Build(spec).bytes);
        EXPECT_EQ(KDXDOC_Open(&doc, path.c_str(), KDXDOC_READ_DENYWRITE), 1);
    }
    ~OpenDoc() { KDXDOC_Close(&doc, 0); }
};

// Keeps a pointer into the OpenDoc it was made from, so that object must outlive it. The
// destructor releases whatever preparing and decoding have added, including after a failed
// assertion.
struct Page {
    tagKdxDocument* doc;
    tagKdxPageDescriptor pd{};
    Page(OpenDoc& open, std::uint16_t index) : doc(&open.doc) {
        EXPECT_EQ(KDXPAGE_Load(doc, index, 0xFFFF, &pd), 1);
    }
    ~Page() { KDXPAGE_Release(doc, &pd, 0); }
};

DocSpec OnePage(Image image, std::vector<NoteSpec> notes = {}) {
    PageSpec page;
    page.stamp = 5;
    page.image = std::move(image);
    page.notes = std::move(notes);
    DocSpec spec;
    spec.pages = {page};
    return spec;
}

// A recognisable image: a diagonal band and a frame.
Image Pattern(std::uint16_t w, std::uint16_t h) {
    // The band blackens 5 columns in every 37 and moves 3 columns left with each row: columns 0 to
    // 4 in row 0, 34 to 38 in row 1. Rows or columns that are shifted or swapped therefore show,
    // and the frame shows a lost edge.
    Image image(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || (x + 3 * y) % 37 < 5) {
                image.Set(x, y);
            }
        }
    }
    return image;
}

// The decoded page, strip by strip (strips written out are read back from the swap file).
Image Decoded(tagKdxDocument* doc, tagKdxPageDescriptor* pd, std::uint16_t wFlags) {
    EXPECT_EQ(KDXPAGE_DecodeStrips(doc, pd, pd->wStripSlots, wFlags), 1);
    Image out(pd->wPixWide, pd->wPixHigh);
    // This must be the size the swap file was laid out with, since a strip's offset is its index
    // times it. A page 2000 pixels wide has rows of 252 bytes and 80 rows a strip: 252 x 80 + 8 =
    // 20168.
    const std::uint32_t stripSize = std::uint32_t{pd->wByteWidePg} * pd->wRowPerStrip + 8;
    for (int y = 0; y < pd->wPixHigh; ++y) {
        tagStripTable* slot = &pd->lpStrip[y / pd->wRowPerStrip];
        // Tested for each row, because restoring one strip may evict another when memory is short.
        if ((slot->wFlags & KDXMEM_STRIP_INMEM) == 0) {
            EXPECT_EQ(KDXMEM_RestoreStrip(slot, std::uint32_t(y / pd->wRowPerStrip) * stripSize), 1);
        }
        // The strip is marked in use while its bits are read and released straight after. Left
        // marked, strips would pile up that cannot be evicted, and on a small heap a later restore
        // would find no room.
        slot->wFlags |= KDXMEM_STRIP_INUSE;
        const std::uint8_t* row = slot->lpBits + std::size_t(y % pd->wRowPerStrip) * pd->wByteWidePg;
        // Strip rows can be wider than image rows because of padding, so source and target each
        // advance by their own row size and only the image's bytes are copied.
        std::memcpy(&out.bits[std::size_t(y) * out.RowBytes()], row, out.RowBytes());
        slot->wFlags &= static_cast<std::uint16_t>(~KDXMEM_STRIP_INUSE);
    }
    return out;
}

// Pixels that differ, listed for the failure message (at most 10).
std::string Differences(const Image& got, const Image& want) {
    std::string out;
    int count = 0;
    for (int y = 0; y < want.height; ++y) {
        for (int x = 0; x < want.width; ++x) {
            // The counter moves only when pixels differ, thanks to the order of the two
            // conditions. All differences are counted while the first ten are listed. The loops
            // run over want, so got must be at least as large.
            if (got.Get(x, y) != want.Get(x, y) && count++ < 10) {
                out += "(" + std::to_string(x) + "," + std::to_string(y) +
                       (got.Get(x, y) ? " black) " : " white) ");
            }
        }
    }
    return count == 0 ? "" : std::to_string(count) + " pixels differ: " + out;
}

// ---- Load, release, information ---------------------------------------------------------------------

TEST(KdxPage, LoadOutOfRangeLeavesTheDescriptor) {
    EngineMachine machine;
    OpenDoc open(machine, OnePage(Pattern(64, 20)));
    tagKdxPageDescriptor pd;
    // A fill other than zero makes any write to the descriptor visible, even one that only clears
    // fields.
    std::memset(&pd, 0x5A, sizeof pd);
    // The document has one page, number 0, so 1 is the first number out of range.
    EXPECT_EQ(KDXPAGE_Load(&open.doc, 1, 0xFFFF, &pd), 0);
    const std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(&pd),
                                          reinterpret_cast<std::uint8_t*>(&pd) + sizeof pd);
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(sizeof pd, 0x5A));
    EXPECT_EQ(open.doc.wLoadedPages, 0);
}

TEST(KdxPage, LoadGetInfoRelease) {
    EngineMachine machine;
    DocSpec spec = OnePage(Pattern(100, 30));
    NoteSpec note;
    note.stamp = 21;
    note.type = 3;
    note.width = 10;
    note.height = 10;
    note.part1Bytes = 40;
    spec.pages[0].notes = {note};
    spec.pages[0].dpi = 300;
    OpenDoc open(machine, spec);
    tagKdxPageDescriptor pd{};
    ASSERT_EQ(KDXPAGE_Load(&open.doc, 0, 0xFFFF, &pd), 1);
    EXPECT_EQ(open.doc.wLoadedPages, 1);
    EXPECT_EQ(pd.c.wCheckValue, 0xABCD);
    EXPECT_EQ(pd.c.wStamp, 5);
    EXPECT_EQ(pd.c.wNoteCount, 1);
    EXPECT_EQ(pd.c.mrNoteSL.wLockCount, 0);
    EXPECT_EQ(pd.c.wPixWide_orig, 100);
    EXPECT_EQ(pd.c.wPixHigh_use, 30);
    EXPECT_EQ(pd.c.wFlags, 0x0102);
    // This value and the flags above are not set in the test; they come from the fixture's default
    // page.
    EXPECT_EQ(pd.c.iSkewTanTop, -3);
    // Wrong page number: corrected from the stamp.
    pd.c.wPageNumber = 9;
    tagKdxPageInfo info{};
    ASSERT_EQ(KDXPAGE_GetInfo(&open.doc, &pd, &info), 1);
    EXPECT_EQ(info.wPageNumber, 0);
    EXPECT_EQ(info.wNoteCount, 1);
    EXPECT_EQ(info.wStamp, 5);
    EXPECT_EQ(info.wWidth, 100);
    EXPECT_EQ(info.wHeight, 30);
    EXPECT_EQ(info.wDpi, 300);
    EXPECT_EQ(info.wHasThumb, 1);
    EXPECT_EQ(info.cPrincipleRotate, 1);
    EXPECT_EQ(info.wSkewTanBottom, 7);
    EXPECT_EQ(info.dwThumbLen, 5u);
    const std::uint32_t compressed = static_cast<std::uint32_t>(kdxtest::RowStream(Pattern(100, 30)).size());
    EXPECT_EQ(info.lCompressLen, compressed);
    // The total is the compressed image, the 5 thumbnail bytes counted above, 100 bytes for the
    // note table and the note's 40, so 145 more than the image alone.
    EXPECT_EQ(info.dwPageBytes, compressed + 5 + 100 + 40);  // + table base bytes + part 1
    EXPECT_EQ(KDXPAGE_Release(&open.doc, &pd, 0), 1);
    EXPECT_EQ(open.doc.wLoadedPages, 0);
    EXPECT_EQ(KDXPAGE_GetInfo(&open.doc, &pd, &info), 0);
    // A second release still reports success but must not lower the count of loaded pages again,
    // or the counter would pass below zero. A descriptor that was never loaded is told apart and
    // returns 0.
    EXPECT_EQ(KDXPAGE_Release(&open.doc, &pd, 0), 1);
    EXPECT_EQ(open.doc.wLoadedPages, 0);
    tagKdxPageDescriptor never;
    std::memset(&never, 0, sizeof never);
    EXPECT_EQ(KDXPAGE_Release(&open.doc, &never, 0), 0);
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxPage, PageWithoutImage) {
    EngineMachine machine;
    machine.OpenSwap();
    DocSpec spec = OnePage(Image(0, 0));
    spec.pages[0].hasImage = false;
    OpenDoc open(machine, spec);
    Page page(open, 0);
    tagKdxPageInfo info{};
    ASSERT_EQ(KDXPAGE_GetInfo(&open.doc, &page.pd, &info), 1);
    EXPECT_EQ(info.wWidth, 1728);
    EXPECT_EQ(info.wHeight, 2048);
    EXPECT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 0);
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXDOC_STS_SIGNATURE});
}

// A page image of no width or no height is damage, reported as such when the page is prepared.
TEST(KdxPage, ImageOfNoWidthOrNoHeightIsADamagedPage) {
    for (const Image& image : {Image(0, 20), Image(64, 0)}) {
        SCOPED_TRACE(image.width);
        EngineMachine machine;
        machine.OpenSwap();
        OpenDoc open(machine, OnePage(image));
        // Loading succeeds; the size is not judged until Prepare.
        Page page(open, 0);
        EXPECT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 0);
        const auto reports = machine.TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, KDXDD_STS_BADDATA);
        // Only the start of the text is compared, which pins the cause -6 and leaves the rest
        // open.
        EXPECT_EQ(reports[0].text.rfind("106|   -6,", 0), 0u) << reports[0].text;
        // A refused page must not look prepared, because Prepare refuses a page that is already
        // marked so.
        EXPECT_EQ(page.pd.c.IsCompressInMem, 0);
    }
}

// Pages that a writer may make but the page walk cannot show, and an image without data: each is
// refused when it is prepared, with a report that says why; the tallest pages that can be shown are not.
TEST(KdxPage, PagesTooTallToShowAndImagesWithoutDataAreRefusedWithTheirCause) {
    struct Case {
        std::uint16_t height;
        std::int16_t dpiY;
        bool emptyStream;
        std::uint32_t code;  // 0: prepared
        const char* text;
    };
    // The limit of 32736 rows applies after row doubling. At 200 x 100 dpi, 16368 rows become
    // exactly 32736 and pass, while 16369 become 32738 and are refused. 32768 rows become 65536,
    // which in 16 bits would wrap to 0 and look small, so the report must show the full number.
    const Case cases[] = {
        {32736, 200, false, 0, ""},
        {16368, 100, false, 0, ""},
        {32737, 200, false, KDXPAGE_STS_TOOTALL, "107|32737|32736"},
        {40000, 200, false, KDXPAGE_STS_TOOTALL, "107|40000|32736"},
        {16369, 100, false, KDXPAGE_STS_TOOTALL, "107|32738|32736"},
        {32768, 100, false, KDXPAGE_STS_TOOTALL, "107|65536|32736"},
        {20, 200, true, KDXPAGE_STS_NODATA, "108|{1}|{2}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.height) + " rows at 200 x " + std::to_string(c.dpiY));
        EngineMachine machine;
        machine.OpenSwap();
        DocSpec spec = OnePage(Image(64, c.height));
        spec.pages[0].dpiY = c.dpiY;
        // An empty stream replaces the one the fixture would make from the image: the size is
        // valid but there is nothing to decode.
        if (c.emptyStream) {
            spec.pages[0].stream = std::vector<std::uint8_t>{};
        }
        OpenDoc open(machine, spec);
        Page page(open, 0);
        EXPECT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), c.code == 0 ? 1 : 0);
        const auto reports = machine.TakeReports();
        if (c.code == 0) {
            EXPECT_TRUE(reports.empty());
            continue;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, c.code);
        EXPECT_EQ(reports[0].text, c.text);
        EXPECT_EQ(page.pd.c.IsCompressInMem, 0);
    }
}

TEST(KdxPage, HeaderThatCountsMorePagesThanTheDirectoryHolds) {
    EngineMachine machine;
    kdxtest::Built built = kdxtest::Build(OnePage(Pattern(64, 20)));
    // The header now counts 3 pages although the document was built with one.
    kdxtest::Put16(built.bytes, 36, 3);
    built.bytes[2] = 'G';
    const std::string name = machine.WriteFile("LIAR.PGL", built.bytes);
    tagKdxDocument doc{};
    ASSERT_EQ(KDXDOC_Open(&doc, name.c_str(), 1), 1);
    tagKdxPageDescriptor pd{};
    // Index 2 passes a check against the header's count of 3, so the page is refused only when its
    // directory entry cannot be read. That is why a report about the short file is expected.
    EXPECT_EQ(KDXPAGE_Load(&doc, 2, 0xFFFF, &pd), 0);
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXDOC_STS_SHORT});
    KDXDOC_Close(&doc, 0);
}

// ---- Preparation and strip geometry ----------------------------------------------------------------

TEST(KdxPage, StripGeometry) {
    struct Case {
        std::uint16_t width, height, byteWide, byteNull, rowsPerStrip, slots;
    };
    // Row bytes are rounded up to a multiple of 4: 1700 pixels need 213 bytes and get 216, of
    // which 3 are padding. Rows per strip are multiples of 8, and no strip here exceeds 21504
    // bytes: 96 x 216 = 20736. Slots are the strips needed plus two: 2200 rows in strips of 96
    // need 23, so 25.
    const Case cases[] = {
        {1700, 2200, 216, 3, 96, 25}, {2550, 3300, 320, 1, 64, 54}, {5100, 6600, 640, 2, 32, 209},
        {1, 1, 4, 3, 5376, 3},        {21504, 100, 2688, 0, 8, 15},
    };
    EngineMachine machine;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        tagKdxPageDescriptor pd{};
        KDXPAGE_Init(&pd);
        // No file stands behind this descriptor, so the length that Prepare would set is given by
        // hand.
        pd.lDDImageLenUnread = 20000;
        EXPECT_EQ(KDXDISP_SetPageSize(&pd, c.width, c.height), 1);
        EXPECT_EQ(pd.wByteWidePg, c.byteWide);
        EXPECT_EQ(pd.wByteWideNull, c.byteNull);
        ASSERT_EQ(KDXDISP_ReserveImageMem(nullptr, &pd), 1);
        EXPECT_EQ(pd.wRowPerStrip, c.rowsPerStrip);
        EXPECT_EQ(pd.wStripSlots, c.slots);
        EXPECT_EQ(pd.wDDBitCounts, 6);
        EXPECT_EQ(pd.wFlags, KDXPD_RESERVED);
        // Read position and end of data both sit at the buffer's start: it counts as empty, so
        // decoding has to begin by reading.
        EXPECT_EQ(pd.lpDDTrack->lpNextByte, pd.lpDDBuffer);
        EXPECT_EQ(pd.lpDDEndRead, pd.lpDDBuffer);
        // The reference row before the first one is blank: after the leading 0 its other five
        // entries equal the page width, meaning no colour change before the row ends.
        const std::uint16_t* ref = pd.lpiDDBitChgPriorRow;
        EXPECT_EQ(ref[0], 0);
        for (int i = 1; i <= 5; ++i) {
            EXPECT_EQ(ref[i], c.width);
        }
        for (int i = 0; i < c.slots; ++i) {
            EXPECT_EQ(pd.lpStrip[i].wFlags, 0);
            EXPECT_EQ(pd.lpStrip[i].lpBits, nullptr);
        }
        // Freeing also resets flags and pointers, which makes the descriptor fit for another
        // reservation.
        KDXPAGE_Free(&pd, KDXPAGE_FREE_ALL);
        EXPECT_EQ(pd.wFlags, 0);
        EXPECT_EQ(pd.lpStrip, nullptr);
    }
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxPage, ReservationRefusals) {
    EngineMachine machine;
    // A second reservation: refused with the internal-error report, nothing changed.
    tagKdxPageDescriptor pd{};
    KDXPAGE_Init(&pd);
    pd.lDDImageLenUnread = 100;
    KDXDISP_SetPageSize(&pd, 800, 100);
    ASSERT_EQ(KDXDISP_ReserveImageMem(nullptr, &pd), 1);
    // A copy of the whole descriptor, compared byte for byte below, shows that the refused call
    // touched no field.
    const tagKdxPageDescriptor reserved = pd;
    EXPECT_EQ(KDXDISP_ReserveImageMem(nullptr, &pd), 0);
    EXPECT_EQ(std::memcmp(&reserved, &pd, sizeof pd), 0);
    KDXPAGE_Free(&pd, KDXPAGE_FREE_ALL);
    const auto internal = machine.TakeReports();
    ASSERT_EQ(internal.size(), 1u);
    // The low two bits of a status code hold its severity.
    EXPECT_EQ(internal[0].code & 3, 2u);  // an error
    EXPECT_EQ(internal[0].text, "KDXDISP_ReserveImageMem called twice.");
    EXPECT_EQ(internal[0].format, 0);
    EXPECT_EQ(internal[0].file, "\\dosproj\\s_source\\dospageb");
    EXPECT_EQ(internal[0].line, 2901);
    // Wider than a strip can hold one row of, and no width at all: no strip geometry.
    for (std::uint16_t width : std::initializer_list<std::uint16_t>{21505, 0}) {
        tagKdxPageDescriptor wide{};
        KDXPAGE_Init(&wide);
        wide.lDDImageLenUnread = 100;
        KDXDISP_SetPageSize(&wide, width, 100);
        EXPECT_EQ(KDXDISP_ReserveImageMem(nullptr, &wide), 0);
        const auto reports = machine.TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].code, KDXPAGE_STS_INTERNAL);
        EXPECT_EQ(reports[0].text, "88|9|###");
        EXPECT_EQ(reports[0].format, 2);
        KDXPAGE_Free(&wide, KDXPAGE_FREE_ALL);
    }
}

TEST(KdxPage, PrepareLocatesGrowsTheSwapFileAndRefusesASecondTime) {
    EngineMachine machine;
    machine.OpenSwap();
    OpenDoc open(machine, OnePage(Pattern(1700, 200)));
    Page page(open, 0);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
    EXPECT_EQ(page.pd.c.IsCompressInMem, 1);
    EXPECT_EQ(page.pd.lpFCB, &open.doc.file);
    // Preparing only locates the image; its full compressed length is still unread until strips
    // are decoded.
    EXPECT_EQ(page.pd.lDDImageLenUnread, static_cast<std::int32_t>(page.pd.c.lCompressLen));
    EXPECT_EQ(page.pd.wGrayBitsUsed, 1);
    const std::uint16_t stripSize = 216 * 96 + 8;
    EXPECT_EQ(KDXMEM_GetStripSize(), stripSize);
    // 200 rows in strips of 96 need 3 strips, plus two spare slots: 5 x 20744 bytes, and one more
    // byte because growing ends one past the length, 103721 in all.
    EXPECT_EQ(std::filesystem::file_size(dos::HostPathOf(KDXMEM_SwapFilePath())),
              std::uint32_t{page.pd.wStripSlots} * stripSize + 1);
    EXPECT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 0);
    const auto reports = machine.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXPAGE_STS_INTERNAL);
    EXPECT_EQ(reports[0].text, "88|8|###");
    EXPECT_EQ(reports[0].format, 2);
    // Forgetting the located image (option 1) allows preparing again after the memory is freed.
    KDXPAGE_Free(&page.pd, KDXPAGE_FREE_COMPRESS | KDXPAGE_FREE_DECODE);
    // The stored length is cleared together with the located image, so the next Prepare has to
    // find the image again.
    EXPECT_EQ(page.pd.c.lCompressLen, 0u);
    EXPECT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
}

TEST(KdxPage, RowsAreDoubledOnlyAtExactlyTwoToOne) {
    struct Case {
        std::int16_t dpiX, dpiY;
        bool doubled;
    };
    // 204 x 98 is close to two to one but not equal and stays single. Without a vertical
    // resolution there is no ratio, so 0 does not double. A pair of negative values still has the
    // exact ratio and does.
    const Case cases[] = {
        {200, 100, true}, {204, 98, false}, {200, 200, false}, {200, 0, false}, {-200, -100, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.dpiX) + "x" + std::to_string(c.dpiY));
        EngineMachine machine;
        machine.OpenSwap();
        const Image source = Pattern(64, 40);
        DocSpec spec = OnePage(source);
        spec.pages[0].dpiX = c.dpiX;
        spec.pages[0].dpiY = c.dpiY;
        OpenDoc open(machine, spec);
        Page page(open, 0);
        ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
        EXPECT_EQ(page.pd.wScanChange, c.doubled ? 1 : 0);
        // The page height counts rows after doubling, so 40 stored rows give 80, and strips are
        // measured by that.
        EXPECT_EQ(page.pd.c.wPixHigh_use, c.doubled ? 80 : 40);
        EXPECT_EQ(page.pd.wPixHigh, c.doubled ? 80 : 40);
        const Image got = Decoded(&open.doc, &page.pd, 0);
        Image want(64, page.pd.wPixHigh);
        for (int y = 0; y < want.height; ++y) {
            for (int x = 0; x < 64; ++x) {
                // With doubling, page rows 2k and 2k + 1 both show source row k.
                if (source.Get(x, c.doubled ? y / 2 : y)) {
                    want.Set(x, y);
                }
            }
        }
        EXPECT_EQ(Differences(got, want), "");
    }
}

// ---- Strips through the swap file -------------------------------------------------------------------

TEST(KdxPage, LargePageIsEvictedAndRestoredIntact) {
    // 2000 x 1200: 15 strips of 80 rows, 20 KB each, in a far heap of 160 KB.
    EngineMachine machine(160 * 1024, 16 * 1024);
    machine.OpenSwap();
    const Image source = Pattern(2000, 1200);
    OpenDoc open(machine, OnePage(source));
    Page page(open, 0);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
    ASSERT_EQ(page.pd.wRowPerStrip, 80);
    ASSERT_EQ(KDXPAGE_DecodeStrips(&open.doc, &page.pd, page.pd.wStripSlots, 0), 1);
    // Counts strips that have a copy in the swap file. 15 strips of 20168 bytes need about 302 KB,
    // of which the heap can hold 8 at most, so well over 5 must have been written.
    int written = 0;
    for (int i = 0; i < 15; ++i) {
        // The low 12 bits keep the first row of the strip modulo 4096. The last strip here starts
        // at row 14 x 80 = 1120, so nothing wraps.
        EXPECT_EQ(page.pd.lpStrip[i].wFlags & 0x0FFF, (i * 80) & 0x0FFF);
        written += (page.pd.lpStrip[i].wFlags & KDXMEM_STRIP_INSWAP) != 0;
    }
    EXPECT_GT(written, 5);
    // Asking for as many strips as there are slots carries the count through the spare slots too,
    // 17 here, though only 15 strips hold rows.
    EXPECT_EQ(page.pd.wStripCount, page.pd.wStripSlots);
    // Reading the rows in order brings evicted strips back and pushes others out, so the picture
    // is right only if the writing, the restoring and the offsets agree.
    EXPECT_EQ(Differences(Decoded(&open.doc, &page.pd, 0), source), "");
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxPage, ASecondPreparedPageLeavesTheFirstPagesStripsIntact) {
    // Two pages with different strip sizes under a small far heap: only the first page's strips go to
    // the swap file, always with its own strip size.
    EngineMachine machine(260 * 1024, 16 * 1024);
    machine.OpenSwap();
    DocSpec spec = OnePage(Pattern(2000, 1600));
    PageSpec other;
    other.stamp = 8;
    other.image = Pattern(1700, 400);
    spec.pages.push_back(other);
    OpenDoc open(machine, spec);
    Page first(open, 0);
    Page second(open, 1);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &first.pd), 1);
    // The first page is decoded before the second is prepared, so it is the registered one and its
    // 20 strips, more than the heap can hold, are what the second page's needs push out.
    ASSERT_EQ(KDXPAGE_DecodeStrips(&open.doc, &first.pd, first.pd.wStripSlots, 0), 1);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &second.pd), 1);
    // Still 20168, the first page's strip size. The second page has strips of 216 x 96 + 8 =
    // 20744; taking that over would move the offsets of strips already written.
    EXPECT_EQ(KDXMEM_GetStripSize(), 252 * 80 + 8);
    EXPECT_EQ(Differences(Decoded(&open.doc, &second.pd, 0), Pattern(1700, 400)), "");
    EXPECT_EQ(Differences(Decoded(&open.doc, &first.pd, 0), Pattern(2000, 1600)), "");
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxPage, DecodingMoreStripsThanTheTableHoldsStopsAtItsEnd) {
    EngineMachine machine;
    machine.OpenSwap();
    OpenDoc open(machine, OnePage(Pattern(64, 40)));
    Page page(open, 0);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
    // The page is 64 pixels wide and fits one strip, so with the spare slots the table has three;
    // the count stops there instead of running to 1000.
    EXPECT_EQ(KDXPAGE_DecodeStrips(&open.doc, &page.pd, 1000, 0), 1);
    EXPECT_EQ(page.pd.wStripCount, page.pd.wStripSlots);
}

TEST(KdxPage, ReleaseGivesEveryBlockBack) {
    EngineMachine machine(300 * 1024, 16 * 1024);
    machine.OpenSwap();
    Image source = Pattern(2000, 400);
    NoteSpec note;
    note.stamp = 4;
    note.type = 1;
    // The note covers rows 60 to 109 and strips hold 80 rows, so its image is still loaded after
    // the first strip. The release has to free that as well.
    note.x = 40;
    note.y = 60;
    note.width = 40;
    note.height = 50;
    note.image = Pattern(40, 50);
    OpenDoc open(machine, OnePage(source, {note}));
    // Taken after the document is open and before the page is loaded, so the difference is exactly
    // what the page itself holds. The inner scope ends the page before the second reading.
    const std::uint32_t before = dos::FarHeapLeft();
    {
        Page page(open, 0);
        ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
        ASSERT_EQ(KDXPAGE_DecodeStrips(&open.doc, &page.pd, 1, KDXNOTE_MODE_FULL), 1);
        EXPECT_NE(page.pd.lpNoteInfo[0].lpNote, nullptr);  // the note continues in the next strip
    }
    EXPECT_EQ(dos::FarHeapLeft(), before);
    EXPECT_TRUE(machine.TakeReports().empty());
}

// ---- Bad image data ---------------------------------------------------------------------------------

TEST(KdxPage, BadImageDataFailsTheStrip) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream;
        std::vector<KDXSTATUS> codes;
        const char* text;  // start of the report text, or ""
    };
    // The five streams share one status code; what tells the causes apart is the number in the
    // text, -2 to -5. In the third, runs of 64 and 8 reach 72 on a page 64 pixels wide.
    const Case cases[] = {
        {"record of no kind", {0x00}, {0x040E81AB}, "106|   -2,"},
        {"record 0x40", {0xC0, 0x40}, {0x040E81AB}, "106|   -2,"},
        // Horizontal mode: a white run of 64 reaches the width, then a black run of 8 goes past it.
        {"changing element past the width", {0x80, 0x3B, 0x35, 0x14}, {0x040E81AB}, "106|   -4,"},
        {"an end-of-line code", {0x80, 0x00, 0x10}, {0x040E81AB}, "106|   -3,"},
        {"image shorter than its rows", {0xC9}, {0x040E81AB}, "106|   -5,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineMachine machine;
        machine.OpenSwap();
        DocSpec spec = OnePage(Image(64, 40));
        spec.pages[0].stream = c.stream;
        OpenDoc open(machine, spec);
        Page page(open, 0);
        // Preparing does not look into the stream, so damage inside it first appears when a strip
        // is decoded.
        ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
        EXPECT_EQ(KDXPAGE_DecodeStrips(&open.doc, &page.pd, 1, 0), 0);
        const auto reports = machine.TakeReports();
        ASSERT_EQ(reports.size(), c.codes.size());
        if (!reports.empty()) {
            EXPECT_EQ(reports[0].code, c.codes[0]);
            EXPECT_EQ(reports[0].text.rfind(c.text, 0), 0u) << reports[0].text;
        }
    }
}

TEST(KdxPage, CompressedLengthPastTheEndOfTheFile) {
    EngineMachine machine;
    machine.OpenSwap();
    kdxtest::Built built = kdxtest::Build(OnePage(Pattern(64, 200)));
    // Overwrites the compressed length in the stored page image header with 100000, far more than
    // the file holds.
    kdxtest::Put32(built.bytes, built.layout.pageImage[0] + 32, 100000);
    const std::string name = machine.WriteFile("LONG.PGL", built.bytes);
    tagKdxDocument doc{};
    ASSERT_EQ(KDXDOC_Open(&doc, name.c_str(), 1), 1);
    tagKdxPageDescriptor pd{};
    ASSERT_EQ(KDXPAGE_Load(&doc, 0, 0xFFFF, &pd), 1);
    // The length is not compared with the file here, so preparing still succeeds and the first
    // strip fails on a short read.
    ASSERT_EQ(KDXPAGE_Prepare(&doc, &pd), 1);
    EXPECT_EQ(KDXPAGE_DecodeStrips(&doc, &pd, 1, 0), 0);
    const auto reports = machine.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 0x0422808Au);
    EXPECT_EQ(reports[0].text, "34|" + name + "|###");
    // No guard objects are used here, so page and document are given back by hand, the page first
    // because its release needs the document.
    KDXPAGE_Release(&doc, &pd, 0);
    KDXDOC_Close(&doc, 0);
}

TEST(KdxPage, ImageLongerThanItsRowsStopsAtTheHeight) {
    EngineMachine machine;
    machine.OpenSwap();
    const Image source = Pattern(64, 40);
    DocSpec spec = OnePage(source);
    // The stream describes 60 rows while the page header says 40.
    std::vector<std::uint8_t> stream = kdxtest::RowStream(Pattern(64, 60));
    spec.pages[0].stream = stream;
    OpenDoc open(machine, spec);
    Page page(open, 0);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
    // The expected image is cut from the 60-row pattern, at 8 bytes a row, rather than drawn with
    // 40 rows: a 40-row pattern would have its black bottom frame in row 39, which the stream does
    // not contain.
    Image want = Pattern(64, 60);
    want.height = 40;
    want.bits.resize(40 * 8);
    EXPECT_EQ(Differences(Decoded(&open.doc, &page.pd, 0), want), "");
    EXPECT_EQ(page.pd.wDDRowsSoFar, 40);
}

// ---- Notes in strips ---------------------------------------------------------------------------------

// What a note leaves on a white page, pixel by pixel, from the drawing rules' own numbers.
struct Drawing {
    // The helpers below only blacken pixels and never clear any, so their order does not matter
    // and shapes may overlap.
    Image image;
    Drawing(std::uint16_t w, std::uint16_t h) : image(w, h) {}
    // A frame over columns x0..x1, rows y0..y1 (inclusive).
    void Frame(int x0, int x1, int y0, int y1) {
        for (int y = y0; y <= y1; ++y) {
            image.Set(x0, y);
            image.Set(x1, y);
        }
        for (int x = x0; x <= x1; ++x) {
            image.Set(x, y0);
            image.Set(x, y1);
        }
    }
    // The hatch over columns x0..x1 (inclusive), rows y0..y1: bytes 0x88, 0x22, 0x44, 0x11 by row mod 4.
    void Hatch(int x0, int x1, int y0, int y1) {
        // The pattern is fixed to page coordinates, not to the note, so it runs on unbroken across
        // strips and between the two shadows. In row 104 (104 mod 4 = 0, byte 0x88) columns 104
        // and 108 are black within 104 to 110.
        static const std::uint8_t kPattern[4] = {0x88, 0x22, 0x44, 0x11};
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) {
                if (kPattern[y % 4] & (0x80 >> (x % 8))) {
                    image.Set(x, y);
                }
            }
        }
    }
    // White note pixels leave the page as it is; nothing is erased under the note.
    void Paste(const Image& note, int x0, int y0) {
        for (int y = 0; y < note.height; ++y) {
            for (int x = 0; x < note.width; ++x) {
                if (note.Get(x, y)) {
                    image.Set(x0 + x, y0 + y);
                }
            }
        }
    }
};

// One row of the table: the note, the mode used for decoding, the page width, and a function that
// draws the expected result on a blank page.
struct NoteCase {
    const char* name;
    NoteSpec note;
    std::uint16_t mode;
    std::uint16_t pageWidth;
    std::function<void(Drawing&)> expect;
};

NoteSpec Note(std::uint16_t type, std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h,
              std::optional<Image> image = std::nullopt) {
    NoteSpec note;
    // Each note made here gets stamp 9; tests that need to tell several notes apart change it
    // afterwards.
    note.stamp = 9;
    note.type = type;
    note.x = x;
    note.y = y;
    note.width = w;
    note.height = h;
    note.image = std::move(image);
    return note;
}

// Two strokes run at different slopes: one moves 5 columns right a row and wraps, the other 1
// column left. In a 24-wide image row 1 is black at columns 5 and 22, so a shift by a row, a
// column or a byte shows.
Image NoteImage(std::uint16_t w, std::uint16_t h) {
    Image image(w, h);
    for (int y = 0; y < h; ++y) {
        image.Set((y * 5) % w, y);
        image.Set(w - 1 - (y % w), y);
    }
    return image;
}

// The rows cover modes, strip boundaries and the page's edges. In them a collapsed boxed note is a
// plain 16 x 16 frame without shadow or image, and an image note is drawn in full even in
// collapsed mode.
const std::vector<NoteCase>& NoteCases() {
    // Pages are 2000 pixels wide, so a strip holds 80 rows.
    static const std::vector<NoteCase> cases = {
        {"boxed note in full", Note(1, 80, 96, 20, 30), KDXNOTE_MODE_FULL, 2000,
         [](Drawing& d) {
             // The right side is moved out to a byte boundary: 80 + 20 = 100 becomes 104, so the
             // frame ends at column 103. The shadow is 7 columns on the right and 8 rows below,
             // set off by 8 in both directions: it starts at row 104 and at column 88.
             d.Frame(80, 103, 96, 125);
             d.Hatch(104, 110, 104, 125);
             d.Hatch(88, 110, 126, 133);
         }},
        {"boxed note in full, mode 0x30", Note(1, 80, 96, 20, 30), 0x30, 2000,
         [](Drawing& d) {
             d.Frame(80, 103, 96, 125);
             d.Hatch(104, 110, 104, 125);
             d.Hatch(88, 110, 126, 133);
         }},
        {"boxed note collapsed", Note(1, 80, 96, 20, 30), KDXNOTE_MODE_COLLAPSED, 2000,
         [](Drawing& d) { d.Frame(80, 95, 96, 111); }},
        {"notes not shown", Note(1, 80, 96, 20, 30), 0, 2000, [](Drawing&) {}},
        {"boxed note across a strip boundary", Note(1, 160, 70, 20, 30), KDXNOTE_MODE_FULL, 2000,
         [](Drawing& d) {
             // Strip 0 ends at row 79, so the frame (rows 70 to 99) is split between two strips.
             // The right shadow starts at row 78 and is split as well; the one below lies wholly
             // in strip 1.
             d.Frame(160, 183, 70, 99);
             d.Hatch(184, 190, 78, 99);
             d.Hatch(168, 190, 100, 107);
         }},
        {"boxed note with its image, across strips", Note(1, 40, 60, 40, 50, NoteImage(40, 50)),
         KDXNOTE_MODE_FULL, 2000,
         [](Drawing& d) {
             // 40 + 40 = 80 is already a byte boundary, so this frame is not widened and coincides
             // with the 40-column image.
             d.Frame(40, 79, 60, 109);
             d.Paste(NoteImage(40, 50), 40, 60);
             d.Hatch(80, 86, 68, 109);
             d.Hatch(48, 86, 110, 117);
         }},
        {"collapsed note shows no image", Note(1, 40, 60, 40, 50, NoteImage(40, 50)), KDXNOTE_MODE_COLLAPSED,
         2000, [](Drawing& d) { d.Frame(40, 55, 60, 75); }},
        {"image note across three strips", Note(2, 16, 50, 24, 130, NoteImage(24, 130)),
         KDXNOTE_MODE_COLLAPSED, 2000, [](Drawing& d) { d.Paste(NoteImage(24, 130), 16, 50); }},
        {"image note moved onto the page and to a byte", Note(2, 1990, -5, 24, 20, NoteImage(24, 20)),
         KDXNOTE_MODE_FULL, 2000, [](Drawing& d) { d.Paste(NoteImage(24, 20), 1976, 0); }},
        {"area note draws nothing in strips", Note(3, 10, 10, 50, 50), KDXNOTE_MODE_FULL, 2000,
         [](Drawing&) {}},
        {"box reaching the page's right end is not drawn", Note(1, 1976, 10, 20, 20), KDXNOTE_MODE_FULL, 1998,
         [](Drawing&) {}},
        {"shadows past the right end are dropped", Note(1, 1976, 10, 20, 20), KDXNOTE_MODE_FULL, 2000,
         [](Drawing& d) { d.Frame(1976, 1999, 10, 29); }},
        {"note wider than the page is hidden", Note(1, 0, 10, 2001, 20), KDXNOTE_MODE_FULL, 2000,
         [](Drawing&) {}},
        {"image wider than its note would run into the next row",
         Note(2, 1976, 10, 16, 20, NoteImage(56, 20)), KDXNOTE_MODE_FULL, 2000, [](Drawing&) {}},
    };
    // Numbers at the right edge: 1990 + 24 passes 2000, so that note moves to 1976, which is a
    // byte boundary. A box at 1976 widens to 2000; that is too far on a page of 1998, while on
    // 2000 the frame fits and its shadows are dropped. An image 56 wide at 1976 would reach 2032
    // and is not drawn.
    return cases;
}

// The parameter is an index into the table, so the case is looked up when the test runs; its name
// is added through SCOPED_TRACE.
class NoteInStrips : public testing::TestWithParam<std::size_t> {};

TEST_P(NoteInStrips, DrawsWhatTheRulesSay) {
    const NoteCase& c = NoteCases()[GetParam()];
    SCOPED_TRACE(c.name);
    EngineMachine machine;
    machine.OpenSwap();
    // The page is blank and 240 rows high, three strips of 80, so every black pixel comes from the
    // note.
    OpenDoc open(machine, OnePage(Image(c.pageWidth, 240), {c.note}));
    Page page(open, 0);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
    // The table's row numbers assume strip boundaries at 80 and 160; with another strip height the
    // cases would no longer cross them.
    ASSERT_EQ(page.pd.wRowPerStrip, 80);
    Drawing want(c.pageWidth, 240);
    c.expect(want);
    EXPECT_EQ(Differences(Decoded(&open.doc, &page.pd, c.mode), want.image), "");
    EXPECT_TRUE(machine.TakeReports().empty());
}

// This runs during static initialisation. The table is a static inside a function and so is built
// on first use, whatever order other statics are set up in.
INSTANTIATE_TEST_SUITE_P(Table, NoteInStrips, testing::Range<std::size_t>(0, NoteCases().size()));

TEST(KdxPage, NoteImageWithDoubledRowsKeepsToItsColumns) {
    EngineMachine machine;
    machine.OpenSwap();
    const Image page = Pattern(2000, 160);
    // The note is 40 rows high but its image has 20, stored at 200 x 100 dpi, so each image row
    // has to fill two page rows.
    NoteSpec note = Note(2, 800, 40, 24, 40, NoteImage(24, 20));
    note.dpiX = 200;
    note.dpiY = 100;
    OpenDoc open(machine, OnePage(page, {note}));
    Page loaded(open, 0);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &loaded.pd), 1);
    Drawing want(2000, 160);
    // The page is not blank here: the note may add black pixels in its own columns 800 to 823 but
    // must leave the pattern beside them alone.
    want.Paste(page, 0, 0);
    const Image image = NoteImage(24, 20);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 24; ++x) {
            if (image.Get(x, y / 2)) {
                want.image.Set(800 + x, 40 + y);
            }
        }
    }
    EXPECT_EQ(Differences(Decoded(&open.doc, &loaded.pd, KDXNOTE_MODE_FULL), want.image), "");
}

TEST(KdxPage, NoteImageDiscardedUnderPressureIsLoadedAgainAndContinues) {
    EngineMachine machine;
    machine.OpenSwap();
    const NoteSpec note = Note(2, 16, 50, 24, 130, NoteImage(24, 130));
    OpenDoc open(machine, OnePage(Image(2000, 240), {note}));
    Page page(open, 0);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
    // The first strip ends at row 79, so 30 of the note's 130 rows are drawn and its image stays
    // loaded for the next strip.
    ASSERT_EQ(KDXPAGE_DecodeStrips(&open.doc, &page.pd, 1, KDXNOTE_MODE_FULL), 1);
    tagKdxPageDescriptor* lpNote = page.pd.lpNoteInfo[0].lpNote;
    ASSERT_NE(lpNote, nullptr);
    // What the allocator does when it throws a note image away.
    page.pd.lpNoteInfo[0].lpNote = nullptr;
    // The table entry is cleared before this, so the page never sees a dead pointer. Discard frees
    // what the descriptor holds, and only then can the descriptor itself be freed.
    KDXPAGE_Discard(lpNote, KDXPAGE_FREE_ALL);
    KDXMEM_Free(lpNote);
    Drawing want(2000, 240);
    want.Paste(NoteImage(24, 130), 16, 50);
    // The image loaded again has to continue with its row 30 at page row 80. Starting over from
    // its first row would show as a shifted lower part.
    EXPECT_EQ(Differences(Decoded(&open.doc, &page.pd, KDXNOTE_MODE_FULL), want.image), "");
}

TEST(KdxPage, NoteRectanglesAreFittedToThePage) {
    EngineMachine machine;
    machine.OpenSwap();
    std::vector<NoteSpec> notes = {
        Note(3, -10, -4, 50, 20),   // area: loses what lies off the page
        Note(1, 1695, 30, 16, 16),  // moved left onto the page, then to a byte
        Note(2, -20, -20, 8, 8, NoteImage(8, 8)),
        Note(1, 0, 0, 1701, 16),   // wider than the page: hidden
        Note(3, -100, 5, 50, 20),  // wholly off the page
    };
    for (std::size_t i = 0; i < notes.size(); ++i) {
        // Stamps 30 to 34 keep the five notes distinct within the page.
        notes[i].stamp = static_cast<std::uint16_t>(30 + i);
    }
    OpenDoc open(machine, OnePage(Image(1700, 100), notes));
    Page page(open, 0);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
    const tagNoteHeaderTable* n = page.pd.lpNoteInfo;
    EXPECT_EQ(n[0].wNoteType, 3);
    EXPECT_EQ(n[0].wNoteX, 0);
    EXPECT_EQ(n[0].wNoteY, 0);
    // The area spans columns -10 to 39 and rows -4 to 15; cutting off the negative part leaves 40
    // x 16 at the page corner.
    EXPECT_EQ(n[0].wNoteWide, 40);
    EXPECT_EQ(n[0].wNoteHite, 16);
    // 1695 + 16 = 1711 passes the width of 1700. Moving left gives 1684, and rounding down to a
    // byte gives 1680.
    EXPECT_EQ(n[1].wNoteX, 1680);
    EXPECT_EQ(n[1].wNoteY, 30);
    EXPECT_EQ(n[2].wNoteX, 0);
    EXPECT_EQ(n[2].wNoteY, 0);
    // Hiding a note means setting its type to 0; the entry stays in the table, so the numbering of
    // the others does not change.
    EXPECT_EQ(n[3].wNoteType, 0);
    // The area ends at column -51, left of the page, so nothing of its width remains.
    EXPECT_EQ(n[4].wNoteWide, 0);
    EXPECT_EQ(page.pd.wFlags, KDXPD_RESERVED | KDXPD_HAS_AREANOTE | KDXPD_HAS_BOXNOTE);
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxPage, ImageNotesSetNoNoteFlagsAndUnknownTypesAreReportedOncePerDocument) {
    EngineMachine machine;
    machine.OpenSwap();
    DocSpec spec = OnePage(Image(64, 32), {Note(2, 0, 0, 8, 8, NoteImage(8, 8))});
    PageSpec odd;
    odd.stamp = 6;
    odd.image = Image(64, 32);
    odd.notes = {Note(9, 0, 0, 8, 8), Note(5, 8, 8, 8, 8)};
    odd.notes[1].stamp = 10;
    spec.pages.push_back(odd);
    const std::string name = machine.WriteFile("TYPES.PGL", kdxtest::Build(spec).bytes);
    tagKdxDocument doc{};
    ASSERT_EQ(KDXDOC_Open(&doc, name.c_str(), 1), 1);
    // Both pages are loaded twice. The unknown types 9 and 5 are met in each round, four times in
    // all, yet the document may report them once only.
    for (int round = 0; round < 2; ++round) {
        for (std::uint16_t index = 0; index < 2; ++index) {
            tagKdxPageDescriptor pd{};
            ASSERT_EQ(KDXPAGE_Load(&doc, index, 0xFFFF, &pd), 1);
            ASSERT_EQ(KDXPAGE_Prepare(&doc, &pd), 1);
            // An image note sets neither the area flag nor the box flag, and notes of unknown type
            // are hidden before they could.
            EXPECT_EQ(pd.wFlags, KDXPD_RESERVED);
            if (index == 1) {
                EXPECT_EQ(pd.lpNoteInfo[0].wNoteType, 0);
                EXPECT_EQ(pd.lpNoteInfo[1].wNoteType, 0);
            }
            KDXPAGE_Release(&doc, &pd, 0);
        }
    }
    const auto reports = machine.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXPAGE_STS_NOTETYPE);
    EXPECT_EQ(reports[0].text, "105|" + name + "|###");
    KDXDOC_Close(&doc, 0);
}

TEST(KdxPage, NotesThatCannotBeReadAreHiddenAtReservationAndFailTheStrip) {
    EngineMachine machine;
    machine.OpenSwap();
    OpenDoc open(machine, OnePage(Image(2000, 100), {Note(1, 80, 10, 20, 20), Note(3, 0, 0, 8, 8)}));
    {
        Page page(open, 0);
        // Without its note table the page still counts two notes, which cannot be read.
        KDXPAGE_Free(&page.pd, KDXPAGE_FREE_NOTES);
        // Preparing goes on without the notes: both are marked hidden and the cause is reported,
        // so the page image itself can still be shown.
        ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
        EXPECT_EQ(page.pd.lpNoteInfo[0].wNoteType, 0);
        EXPECT_EQ(page.pd.lpNoteInfo[1].wNoteType, 0);
        const auto reports = machine.TakeReports();
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].text, "88|7|###");
        EXPECT_EQ(reports[0].format, 2);
    }
    Page page(open, 0);
    ASSERT_EQ(KDXPAGE_Prepare(&open.doc, &page.pd), 1);
    // This time the table is removed after preparing. Decoding with notes then cannot go on and
    // the strip fails, with number 6 in the report instead of 7.
    KDXPAGE_Free(&page.pd, KDXPAGE_FREE_NOTES);
    EXPECT_EQ(KDXPAGE_DecodeStrips(&open.doc, &page.pd, 1, KDXNOTE_MODE_FULL), 0);
    const auto reports = machine.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXPAGE_STS_INTERNAL);
    EXPECT_EQ(reports[0].text, "88|6|###");
    EXPECT_EQ(reports[0].format, 2);
}

// ---- Note marks in reduced rows ------------------------------------------------------------------------

struct Marks {
    // A page made by hand for PaintNotes, with no file behind it. lpNoteInfo points into the notes
    // vector of the same object, so a copy would still point at the first one's entries.
    tagKdxPageDescriptor pd{};
    std::vector<tagNoteHeaderTable> notes;
    explicit Marks(std::vector<tagNoteHeaderTable> n, std::uint16_t byteWide = 8) : notes(std::move(n)) {
        KDXPAGE_Init(&pd);
        pd.c.wNoteCount = static_cast<std::uint16_t>(notes.size());
        pd.lpNoteInfo = notes.data();
        pd.wByteWidePg = byteWide;
        // The tint tables have to exist before any painting, so they are built here once for each
        // page made.
        KDXPAGE_BuildTints();
    }
};

TEST(KdxPage, TintsReplaceOnlyWhite) {
    Marks marks({{3, 0, 0, 4, 1, nullptr}});
    // Two pixels share a byte, the left one in the high half, and 0xF is white. Of F F F 7 the
    // three white ones become E and the 7 stays, giving EE E7. The marker below uses C in the same
    // way.
    std::vector<std::uint8_t> row = {0xFF, 0xF7, 0, 0, 0};
    KDXPAGE_PaintNotes(&marks.pd, row.data(), 0, 0, 4, 1, 1, 0);
    EXPECT_EQ(row, (std::vector<std::uint8_t>{0xEE, 0xE7, 0, 0, 0}));
    Marks marker({{1, 0, 0, 20, 20, nullptr}});
    std::vector<std::uint8_t> row2 = {0xFF, 0x0F, 0, 0, 0};
    KDXPAGE_PaintNotes(&marker.pd, row2.data(), 0, 0, 4, 1, 1, KDXNOTE_MODE_COLLAPSED);
    EXPECT_EQ(row2, (std::vector<std::uint8_t>{0xCC, 0x0C, 0, 0, 0}));
}

TEST(KdxPage, AreaTintAtAnOddColumnChangesOnlyItsRightPixel) {
    // Columns 5 to 8 of rows 1 and 2.
    Marks marks({{3, 5, 1, 4, 2, nullptr}});
    // 16 pixels a row: (16 + 7) div 2 = 11 bytes a row.
    std::vector<std::uint8_t> rows(11 * 4, 0xFF);
    // The area starts at odd column 5, the right half of byte 2, so only that half changes (0xFE).
    // Columns 6 and 7 fill byte 3 (0xEE), and column 8 is the left half of byte 4 (0xEF).
    KDXPAGE_PaintNotes(&marks.pd, rows.data(), 0, 0, 16, 4, 1, KDXNOTE_MODE_FULL);
    std::vector<std::uint8_t> want(11 * 4, 0xFF);
    for (int r : {1, 2}) {
        want[11 * r + 2] = 0xFE;
        want[11 * r + 3] = 0xEE;
        want[11 * r + 4] = 0xEF;
    }
    EXPECT_EQ(rows, want);
}

TEST(KdxPage, MarkersFollowTheNoteMode) {
    for (std::uint16_t mode : std::initializer_list<std::uint16_t>{0x00, 0x10, 0x20, 0x30}) {
        SCOPED_TRACE(mode);
        // A boxed note, an image note and a hidden one share one place. The hidden one must leave
        // no mark, and the second marker must not darken the first, since it finds no white there
        // any more.
        Marks marks({{1, 0, 0, 40, 40, nullptr}, {2, 0, 0, 40, 40, nullptr}, {0, 0, 0, 40, 40, nullptr}});
        std::vector<std::uint8_t> rows(19 * 20, 0xFF);  // 32 pixels (19 bytes a row), 20 rows
        KDXPAGE_PaintNotes(&marks.pd, rows.data(), 0, 0, 32, 20, 1, mode);
        std::vector<std::uint8_t> want(19 * 20, 0xFF);
        // Mode 0x10 draws no markers; the others do. A marker is 16 x 16 pixels whatever the
        // note's size: 8 bytes in each of 16 rows.
        if (mode != 0x10) {
            for (int r = 0; r < 16; ++r) {
                for (int b = 0; b < 8; ++b) {
                    want[19 * r + b] = 0xCC;
                }
            }
        }
        EXPECT_EQ(rows, want);
    }
}

TEST(KdxPage, MarksAreReducedByTheFactorAndClippedToTheArea) {
    // Page columns 10..29, rows 4..11 at factor 2 from page (8, 2): destination columns 1..10, rows 1..4.
    Marks marks({{3, 10, 4, 20, 8, nullptr}});
    std::vector<std::uint8_t> rows(9 * 6, 0xFF);  // 12 pixels (9 bytes a row), 6 rows
    // Columns: (10 - 8) / 2 = 1 and (29 - 8) / 2 = 10. Rows: (4 - 2) / 2 = 1 and (11 - 2) / 2 = 4.
    // Page coordinates are first taken relative to the area and then divided, rounding down.
    KDXPAGE_PaintNotes(&marks.pd, rows.data(), 8, 2, 12, 6, 2, KDXNOTE_MODE_FULL);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 12; ++c) {
            const std::uint8_t b = rows[9 * r + c / 2];
            const int pixel = c % 2 == 0 ? b >> 4 : b & 0x0F;
            const bool tinted = r >= 1 && r <= 4 && c >= 1 && c <= 10;
            EXPECT_EQ(pixel, tinted ? 0xE : 0xF) << "row " << r << " column " << c;
        }
    }
}

TEST(KdxPage, DotsInOneBitRows) {
    Marks marks({{3, 3, 0, 10, 8, nullptr}}, 4);
    std::vector<std::uint8_t> rows(4 * 8, 0);
    // Painting starts at page row 1, so the first destination row is the note's second. The dots
    // follow the page row, which keeps them aligned when a page is painted in several pieces.
    KDXPAGE_PaintNotes(&marks.pd, rows.data(), 0, 1, 32, 8, 1, KDXPAGE_PAINT_BITS | KDXNOTE_MODE_FULL);
    // Note rows 1..7 are destination rows 0..6; page row (row + 1) mod 4 picks 0x80 (0) or 0x08 (2).
    for (int r = 0; r < 8; ++r) {
        const int phase = (r + 1) % 4;
        std::vector<std::uint8_t> want(4, 0);
        // The row limit matters at r = 7: page row 8 has phase 0 and would get a dot, but the note
        // ends at page row 7.
        if (r <= 6 && phase == 0) {
            want = {0x00, 0x80, 0x00, 0x00};  // columns 3..12: pixel 8 only
        } else if (r <= 6 && phase == 2) {
            want = {0x08, 0x08, 0x00, 0x00};  // pixels 4 and 12
        }
        EXPECT_EQ(std::vector<std::uint8_t>(rows.begin() + 4 * r, rows.begin() + 4 * r + 4), want) << r;
    }
}

TEST(KdxPage, FillPatternKeepsToItsColumns) {
    struct Case {
        std::uint16_t first, end;
        std::vector<std::uint8_t> want;
    };
    // The end column is exclusive, so 0 to 0 writes nothing. 6 to 10 sets the last two bits of
    // byte 0 (0x03) and the first two of byte 1 (0xC0); 7 to 17 has one bit at either side of a
    // full byte.
    const Case cases[] = {
        {0, 0, {0, 0, 0}},        {0, 24, {0xFF, 0xFF, 0xFF}}, {3, 5, {0x18, 0, 0}},
        {6, 10, {0x03, 0xC0, 0}}, {7, 17, {0x01, 0xFF, 0x80}},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> row(3, 0);
        KDXPAGE_FillPattern(c.first, c.end, 0xFF, row.data());
        EXPECT_EQ(row, c.want) << c.first << ".." << c.end;
    }
    std::vector<std::uint8_t> row(3, 0);
    // The pattern keeps its place in the byte and is only masked at the ends: columns 2 to 7 cut
    // 0x88 to 0x08, while columns 16 to 21 leave the last byte at 0x88.
    KDXPAGE_FillPattern(2, 22, 0x88, row.data());
    EXPECT_EQ(row, (std::vector<std::uint8_t>{0x08, 0x88, 0x88}));
}

}  // namespace

namespace {

// Damaged copies of a document with notes of every kind: whatever a few changed bytes do, opening,
// loading, preparing and decoding every page ends with a result, and every block goes back to the heap.
TEST(KdxPage, DamagedBytesNeverCrashHangOrLeak) {
    EngineMachine machine(400 * 1024, 32 * 1024);
    machine.OpenSwap();
    DocSpec spec =
        OnePage(Pattern(200, 180), {Note(1, 20, 30, 40, 50, NoteImage(40, 50)),
                                    Note(2, 100, 100, 24, 60, NoteImage(24, 60)), Note(3, 5, 5, 50, 50)});
    spec.pages[0].notes[1].stamp = 10;
    spec.pages[0].notes[2].stamp = 11;
    PageSpec second;
    second.stamp = 6;
    second.image = Pattern(120, 90);
    spec.pages.push_back(second);
    // A fixed start value makes each run damage the same bytes, so a round number in a failure
    // message is enough to find the case again.
    std::uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1103515245u + 12345u;
        // The low 8 bits are dropped because in a generator of this kind they repeat after short
        // periods.
        return state >> 8;
    };
    for (int round = 0; round < 1500; ++round) {
        // Odd and even rounds differ in byte order and pairs of rounds in the header letter, so
        // four rounds go through all four combinations.
        spec.bigEndian = round % 2 == 1;
        spec.checked = round % 4 < 2 ? 'g' : 'G';
        kdxtest::Built built = kdxtest::Build(spec);
        const int changes = 1 + static_cast<int>(next() % 6);
        for (int c = 0; c < changes; ++c) {
            const std::size_t at = next() % built.bytes.size();
            // About a third of the changes write 0xFF, which turns counts and lengths into very
            // large values more often than chance would.
            built.bytes[at] = static_cast<std::uint8_t>(next() % 3 == 0 ? 0xFF : next());
        }
        if (next() % 8 == 0) {
            // About one copy in eight is also cut short, possibly to no bytes at all.
            built.bytes.resize(next() % built.bytes.size());
        }
        const std::string name = machine.WriteFile("FUZZ.PGL", built.bytes);
        // Measured before opening, so whatever the document, its pages and its notes take has to
        // be back by the end of the round. This also covers a failed opening, after which nothing
        // is closed.
        const std::uint32_t before = dos::FarHeapLeft();
        tagKdxDocument doc{};
        const std::int16_t opened = KDXDOC_Open(&doc, name.c_str(), 1);
        ASSERT_TRUE(opened == 0 || opened == 1 || opened == 2) << round;
        if (opened == 1) {
            tagKdxDocInfo info{};
            ASSERT_EQ(KDXDOC_GetInfo(&doc, &info), 1);
            // A damaged header may claim thousands of pages; trying the first four at most keeps
            // the run short.
            for (std::uint16_t i = 0; i < info.wPageCount && i < 4; ++i) {
                tagKdxPageDescriptor pd{};
                // Preparing is tried only after a successful load. The release below runs in any
                // case, so a page that failed halfway must still give back what it had taken.
                if (KDXPAGE_Load(&doc, i, 0xFFFF, &pd) == 1 && KDXPAGE_Prepare(&doc, &pd) == 1) {
                    KDXPAGE_DecodeStrips(&doc, &pd, pd.wStripSlots, round % 3 == 0 ? 0x20 : 0x10);
                }
                KDXPAGE_Release(&doc, &pd, 0);
            }
            EXPECT_EQ(KDXDOC_Close(&doc, 0), 1);
        }
        EXPECT_EQ(dos::FarHeapLeft(), before) << "round " << round;
        // Damage may or may not be reported, so the reports are not checked, only emptied, which
        // keeps them from piling up over 1500 rounds.
        machine.TakeReports();
    }
}

}  // namespace
