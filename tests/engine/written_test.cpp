// The engine on documents made by the project's KDX writer (T.6-coded rows, notes with images, free and
// discarded blocks, both byte orders): the structure check finds nothing, and every page decodes to
// the bitmap that was written, through a swap file when the heap is small.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "tests/engine/engine_machine.h"
#include "tools/kdxwrite/kdxfile.h"

namespace {

using kdxtest::EngineMachine;
using kdxwrite::Bitmap;

// A page that exercises the coding modes: text-like runs of short black strokes, rules, a solid block.
Bitmap ScannedPage(int w, int h, std::uint32_t seed) {
    Bitmap page(w, h);
    std::uint32_t state = seed;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int line = 20; line + 12 < h; line += 18) {
        for (int x = 16; x + 10 < w;) {
            const int word = 8 + static_cast<int>(next() % 40);
            for (int y = line; y < line + 10; ++y) {
                for (int i = 0; i < word && x + i < w - 8; ++i) {
                    if ((next() & 3) != 0) {
                        page.Set(x + i, y, true);
                    }
                }
            }
            x += word + 6 + static_cast<int>(next() % 10);
        }
    }
    for (int x = 0; x < w; ++x) {
        page.Set(x, 2, true);
        page.Set(x, h - 3, true);
    }
    for (int y = h / 3; y < h / 3 + 30 && y < h; ++y) {
        for (int x = w / 2; x < w / 2 + 60 && x < w; ++x) {
            page.Set(x, y, true);
        }
    }
    return page;
}

// Lines of text-like words: strokes of a few pixels, as a scanned letter has them.
Bitmap TextPage(int w, int h, std::uint32_t seed) {
    Bitmap page(w, h);
    std::uint32_t state = seed;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int line = 40; line + 20 < h; line += 34) {
        for (int x = 100; x + 70 < w - 100;) {
            const int word = 10 + static_cast<int>(next() % 60);
            for (int y = line; y < line + 18; ++y) {
                for (int i = 0; i < word; ++i) {
                    if ((i / 3 + y / 4) % 3 != 0) {
                        page.Set(x + i, y, true);
                    }
                }
            }
            x += word + 12 + static_cast<int>(next() % 20);
        }
    }
    return page;
}

kdxwrite::Document Document(bool bigEndian) {
    kdxwrite::Document spec;
    spec.bigEndian = bigEndian;
    spec.structureFlag = false;  // the reader runs its check
    kdxwrite::Page first;
    first.image = ScannedPage(1728, 600, 1);
    kdxwrite::Page second;
    second.image = ScannedPage(2400, 500, 2);
    second.dpiX = 200;
    second.dpiY = 100;  // rows doubled
    kdxwrite::Note area;
    area.type = 3;
    area.x = 100;
    area.y = 100;
    area.width = 300;
    area.height = 40;
    kdxwrite::Note overlay;
    overlay.type = 2;
    overlay.x = 800;
    overlay.y = 150;
    overlay.width = 64;
    overlay.height = 120;
    overlay.image = ScannedPage(64, 120, 3);
    second.notes = {area, overlay};
    spec.pages = {first, second};
    spec.looseBlocks = {{kdxwrite::LooseKind::Free, 100, 1}, {kdxwrite::LooseKind::Discarded, 64, 0}};
    return spec;
}

// The decoded page, read back strip by strip.
Bitmap Decoded(tagKdxDocument* doc, tagKdxPageDescriptor* pd, std::uint16_t wFlags) {
    EXPECT_EQ(KDXPAGE_DecodeStrips(doc, pd, pd->wStripSlots, wFlags), 1);
    Bitmap out(pd->wPixWide, pd->wPixHigh);
    const std::uint32_t stripSize = std::uint32_t{pd->wByteWidePg} * pd->wRowPerStrip + 8;
    for (int y = 0; y < pd->wPixHigh; ++y) {
        tagStripTable* slot = &pd->lpStrip[y / pd->wRowPerStrip];
        if ((slot->wFlags & KDXMEM_STRIP_INMEM) == 0) {
            EXPECT_EQ(KDXMEM_RestoreStrip(slot, std::uint32_t(y / pd->wRowPerStrip) * stripSize), 1);
        }
        std::memcpy(out.Row(y), slot->lpBits + std::size_t(y % pd->wRowPerStrip) * pd->wByteWidePg,
                    static_cast<std::size_t>(out.Stride()));
    }
    out.ClearPadding();
    return out;
}

int CountDifferences(const Bitmap& a, const Bitmap& b) {
    int n = 0;
    for (int y = 0; y < b.height; ++y) {
        for (int x = 0; x < b.width; ++x) {
            n += a.Get(x, y) != b.Get(x, y);
        }
    }
    return n;
}

class WrittenDocument : public testing::TestWithParam<bool> {};

TEST_P(WrittenDocument, OpensCleanAndDecodesToWhatWasWritten) {
    const bool bigEndian = GetParam();
    // A far heap of 200 KB: the pages' strips (about 21 KB each) cannot all stay in memory.
    EngineMachine machine(200 * 1024, 16 * 1024);
    machine.OpenSwap();
    const kdxwrite::Document spec = Document(bigEndian);
    ASSERT_EQ(kdxwrite::Validate(spec), "");
    const std::string name = machine.WriteFile("WRITTEN.PGL", kdxwrite::BuildDocument(spec));
    tagKdxDocument doc{};
    ASSERT_EQ(KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE), 1);
    EXPECT_EQ(KDXDOC_CheckStructure(&doc), 0);
    tagKdxDocInfo info{};
    ASSERT_EQ(KDXDOC_GetInfo(&doc, &info), 1);
    EXPECT_EQ(info.wPageCount, 2);
    EXPECT_EQ(info.wNoteCount, 2);
    EXPECT_EQ(info.wWidestPage, 2400);

    {
        tagKdxPageDescriptor pd{};
        ASSERT_EQ(KDXPAGE_Load(&doc, 0, 0xFFFF, &pd), 1);
        ASSERT_EQ(KDXPAGE_Prepare(&doc, &pd), 1);
        EXPECT_EQ(CountDifferences(Decoded(&doc, &pd, KDXNOTE_MODE_FULL), spec.pages[0].image), 0);
        KDXPAGE_Release(&doc, &pd, 0);
    }
    {
        tagKdxPageDescriptor pd{};
        ASSERT_EQ(KDXPAGE_Load(&doc, 1, 0xFFFF, &pd), 1);
        ASSERT_EQ(KDXPAGE_Prepare(&doc, &pd), 1);
        EXPECT_EQ(pd.wScanChange, 1);
        int written = 0;
        const Bitmap got = Decoded(&doc, &pd, KDXNOTE_MODE_FULL);
        for (int i = 0; i < pd.wStripSlots; ++i) {
            written += (pd.lpStrip[i].wFlags & KDXMEM_STRIP_INSWAP) != 0;
        }
        EXPECT_GT(written, 0);
        // Every stored row twice, with the overlay note's image ORed in from its row on.
        Bitmap want(2400, 1000);
        const Bitmap& note = *spec.pages[1].notes[1].image;
        for (int y = 0; y < 1000; ++y) {
            for (int x = 0; x < 2400; ++x) {
                bool black = spec.pages[1].image.Get(x, y / 2);
                if (x >= 800 && x < 864 && y >= 150 && y < 270) {
                    black = black || note.Get(x - 800, y - 150);
                }
                want.Set(x, y, black);
            }
        }
        EXPECT_EQ(CountDifferences(got, want), 0);
        KDXPAGE_Release(&doc, &pd, 0);
    }
    EXPECT_EQ(KDXDOC_Close(&doc, 0), 1);
    EXPECT_TRUE(machine.TakeReports().empty());
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, WrittenDocument, testing::Bool());

// Typical pages (1728 x 2200 at 200 dpi, lines of text) in the machine's default heaps: the document
// opens with its structure check again and again, and every page decodes with its notes. (How long
// that takes is measured in bench/.)
TEST(TypicalPages, OpenAndDecodeInTheDefaultHeaps) {
    EngineMachine machine;
    machine.OpenSwap();
    constexpr int kPages = 20;
    kdxwrite::Document spec;
    spec.structureFlag = false;
    for (int i = 0; i < kPages; ++i) {
        kdxwrite::Page page;
        page.image = TextPage(1728, 2200, static_cast<std::uint32_t>(i + 1));
        spec.pages.push_back(page);
    }
    const std::vector<std::uint8_t> bytes = kdxwrite::BuildDocument(spec);
    const std::string name = machine.WriteFile("TYPICAL.PGL", bytes);
    tagKdxDocument doc{};
    for (int k = 0; k < 10; ++k) {
        ASSERT_EQ(KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE), 1);
        ASSERT_EQ(KDXDOC_Close(&doc, 0), 1);
    }
    ASSERT_EQ(KDXDOC_Open(&doc, name.c_str(), KDXDOC_READ_DENYWRITE), 1);
    for (std::uint16_t i = 0; i < kPages; ++i) {
        tagKdxPageDescriptor pd{};
        ASSERT_EQ(KDXPAGE_Load(&doc, i, 0xFFFF, &pd), 1);
        ASSERT_EQ(KDXPAGE_Prepare(&doc, &pd), 1);
        ASSERT_EQ(KDXPAGE_DecodeStrips(&doc, &pd, pd.wStripSlots, KDXNOTE_MODE_FULL), 1);
        KDXPAGE_Release(&doc, &pd, 0);
    }
    KDXDOC_Close(&doc, 0);
    EXPECT_TRUE(machine.TakeReports().empty());
}

}  // namespace
