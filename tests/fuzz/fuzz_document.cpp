// libFuzzer target: the fuzzer's bytes as a KDX document on the stand-in machine, opened and checked,
// every page loaded, prepared and decoded strip by strip through the engine with notes drawn in full,
// then shown through the page display as the viewer shows it: reduced to four grays at a factor the
// input picks, with the note tints and the notes in full or collapsed, and drawn a second time from
// the top, so that strips written out to the swap file by the small heap are read back. Any result is
// fine; a crash, a hang, a leak or a read outside a buffer is not.
//
// An input that does not start with the document signature "Qd" is a row stream instead: its first
// five bytes give the page width and height (16-bit little-endian) and whether rows are doubled, the
// rest is the page's compressed image in a document built around it, so that the fuzzer spends its
// time in the row decoder rather than in the container's checks.
//
// When the corpus folder named on the command line is empty, the target first writes seeds into it:
// documents with pages of coded, blank, uncompressed and filler records, doubled rows, notes with
// images, a document in the other byte order, and row streams of such pages.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/vga/vga.h"
#include "src/display/kdxdisp.h"
#include "src/engine/kdxdoc.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/engine/kdxpd.h"
#include "tests/engine/g4_reference.h"
#include "tests/engine/engine_machine.h"
#include "tests/engine/kdx_fixture.h"
#include "tests/fuzz/fuzz_machine.h"

namespace {

namespace fs = std::filesystem;

// Bytes of strips decoded at most per page, so that one input with a huge page stays quick.
constexpr std::uint32_t kStripBytesPerPage = 1u << 21;
// A heap of a few strips only, so that showing a page writes strips out to the swap file.
kdxtest::EngineMachine& Machine() {
    static kdxtest::EngineMachine machine(160u * 1024u, 0);
    static const bool swap = [] {
        // The engine's test machine lives in a folder of the process: it goes when the process ends.
        if (const char* folder = std::getenv("PAGELOT_MACHINE")) {
            fuzzsupport::RemoveAtExit(folder);
        }
        vga::SetMode(vga::kModeGraphics);
        return KDXMEM_OpenSwapFile(machine.DosDir().c_str()) == 1;
    }();
    (void)swap;
    return machine;
}

// Something like a scanned page: text-like dashes, a frame, dirt.
g4ref::Bitmap SeedImage(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    g4ref::Bitmap image(width, height);
    std::uniform_int_distribution<int> len(1, 30), gap(1, 12);
    for (int y = 4; y + 6 < height; y += 10) {
        for (int x = gap(random); x + 31 < width; x += len(random) + gap(random)) {
            for (int dy = 0; dy < 6; ++dy) {
                image.Fill(x, x + len(random) % 8 + 1, y + dy);
            }
        }
    }
    image.Fill(0, width, 0);
    g4ref::AddSpeckle(image, random, 1e-3);
    return image;
}

kdxtest::Image ToImage(const g4ref::Bitmap& bitmap, std::uint16_t width) {
    kdxtest::Image image(width, static_cast<std::uint16_t>(bitmap.height));
    for (int y = 0; y < bitmap.height; ++y) {
        std::memcpy(&image.bits[std::size_t(y) * image.RowBytes()], bitmap.Row(y), image.RowBytes());
    }
    return image;
}

kdxtest::PageSpec SeedPage(std::uint16_t stamp, int width, int height, unsigned seed, std::int16_t dpiY) {
    const g4ref::Bitmap bitmap = SeedImage((width + 7) / 8 * 8, height, seed);
    g4ref::StreamStyle style;
    style.blankRuns = true;
    style.uncompressedEvery = 7;
    style.fillerEvery = 11;
    kdxtest::PageSpec page;
    page.stamp = stamp;
    page.image = ToImage(bitmap, static_cast<std::uint16_t>(width));
    page.stream = g4ref::RecordStream(bitmap, style);
    page.dpiY = dpiY;
    return page;
}

void WriteSeeds(const fs::path& dir) {
    std::vector<kdxtest::DocSpec> docs;
    {
        kdxtest::DocSpec doc;
        doc.pages.push_back(SeedPage(1, 200, 60, 1, 200));
        docs.push_back(doc);
    }
    {
        kdxtest::DocSpec doc;  // doubled rows, a width that is not whole bytes
        doc.pages.push_back(SeedPage(3, 150, 40, 2, 100));
        docs.push_back(doc);
    }
    {
        kdxtest::DocSpec doc;  // two pages, notes with images, the other byte order
        kdxtest::PageSpec page = SeedPage(5, 256, 80, 3, 200);
        kdxtest::NoteSpec boxed;
        boxed.stamp = 1;
        boxed.type = 1;
        boxed.x = 16;
        boxed.y = 10;
        boxed.width = 40;
        boxed.height = 30;
        boxed.image = ToImage(SeedImage(40, 30, 4), 40);
        kdxtest::NoteSpec plain = boxed;
        plain.stamp = 2;
        plain.type = 2;
        plain.x = 120;
        plain.y = 50;
        plain.dpiY = 100;  // a note image with doubled rows, ORed into the page's strips
        kdxtest::NoteSpec area = boxed;
        area.stamp = 3;
        area.type = 3;
        area.image.reset();
        page.notes = {boxed, plain, area};
        doc.pages.push_back(page);
        doc.pages.push_back(SeedPage(6, 64, 30, 5, 200));
        doc.bigEndian = true;
        docs.push_back(doc);
    }
    {
        kdxtest::DocSpec doc;  // checked documents are walked block by block
        doc.checked = 'G';
        doc.pages.push_back(SeedPage(9, 96, 20, 6, 200));
        docs.push_back(doc);
    }
    {
        // A letter-sized page that is mostly white, with notes: its strips outgrow the small heap,
        // so that showing it writes strips to the swap file and reads them back.
        kdxtest::DocSpec doc;
        g4ref::Bitmap sparse(1696, 2200);
        for (int y = 100; y < 2200; y += 400) {
            sparse.Fill(100, 1500, y);
            sparse.Fill(800, 803, y + 1);
        }
        g4ref::StreamStyle style;
        style.blankRuns = true;
        kdxtest::PageSpec page;
        page.stamp = 11;
        page.image = ToImage(sparse, 1696);
        page.stream = g4ref::RecordStream(sparse, style);
        kdxtest::NoteSpec stamp;
        stamp.stamp = 1;
        stamp.type = 1;
        stamp.x = 1000;
        stamp.y = 300;
        stamp.width = 64;
        stamp.height = 24;
        stamp.image = ToImage(SeedImage(64, 24, 7), 64);
        kdxtest::NoteSpec area = stamp;
        area.stamp = 2;
        area.type = 3;
        area.y = 1900;
        area.image.reset();
        page.notes = {stamp, area};
        doc.pages.push_back(page);
        docs.push_back(doc);
    }
    int n = 0;
    auto write = [&](const std::vector<std::uint8_t>& bytes) {
        std::ofstream out(dir / ("seed" + std::to_string(++n)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    for (const kdxtest::DocSpec& doc : docs) {
        write(kdxtest::Build(doc).bytes);
        for (const kdxtest::PageSpec& page : doc.pages) {
            std::vector<std::uint8_t> stream{static_cast<std::uint8_t>(page.image.width),
                                             static_cast<std::uint8_t>(page.image.width >> 8),
                                             static_cast<std::uint8_t>(page.image.height),
                                             static_cast<std::uint8_t>(page.image.height >> 8),
                                             static_cast<std::uint8_t>(page.dpiY == 100 ? 1 : 0)};
            stream.insert(stream.end(), page.stream->begin(), page.stream->end());
            write(stream);
        }
    }
}

// A document of one page whose compressed image is the input after its five-byte head.
std::vector<std::uint8_t> StreamDocument(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return {};
    }
    kdxtest::PageSpec page;
    // Sizes are kept small enough that a page decodes in a moment.
    const auto width = static_cast<std::uint16_t>((data[0] | data[1] << 8) % 4096);
    const auto height = static_cast<std::uint16_t>((data[2] | data[3] << 8) % 8192);
    page.image = kdxtest::Image(width, height);
    page.dpiY = (data[4] & 1) != 0 ? 100 : 200;
    page.stream = std::vector<std::uint8_t>(data + 5, data + size);
    kdxtest::DocSpec doc;
    doc.pages.push_back(page);
    return kdxtest::Build(doc).bytes;
}

void DecodePage(tagKdxDocument* doc, std::uint16_t index) {
    tagKdxPageDescriptor page{};
    KDXPAGE_Init(&page);
    if (KDXPAGE_Load(doc, index, 1, &page) == 1 && KDXPAGE_Prepare(doc, &page) == 1 &&
        page.wRowPerStrip != 0) {
        const std::uint32_t stripBytes = std::uint32_t{page.wByteWidePg} * page.wRowPerStrip + 8;
        std::uint32_t slots = page.wStripSlots;
        if (slots * stripBytes > kStripBytesPerPage) {
            slots = kStripBytesPerPage / stripBytes;
        }
        const std::uint32_t needed =
            (std::uint32_t{page.wPixHigh} + page.wRowPerStrip - 1) / page.wRowPerStrip;
        KDXPAGE_DecodeStrips(doc, &page, static_cast<std::uint16_t>(std::min(slots, needed)), KDXNOTE_MODE_FULL);
    }
    KDXPAGE_Release(doc, &page, 0);
}

// The page as the view window shows it: its left part from top to bottom (up to the strips allowed)
// at the factor, then its top again at factor 1, which reads back the strips the first walk wrote out.
void ShowPage(tagKdxDocument* doc, std::uint16_t index, std::uint16_t factor, std::uint16_t notes) {
    tagKdxPageDescriptor page{};
    KDXPAGE_Init(&page);
    if (KDXPAGE_Load(doc, index, 0xFFFF, &page) == 1) {
        // Only a bounded part of a huge page, so that one input stays quick.
        const std::uint32_t bytesPerRow = (std::uint32_t{page.c.wPixWide_use} + 7) / 8 + 4;
        const std::uint32_t rows =
            std::min<std::uint32_t>(page.c.wPixHigh_use, kStripBytesPerPage / bytesPerRow);
        const auto right = static_cast<std::int16_t>(std::min<std::uint32_t>(page.c.wPixWide_use, 32767));
        const auto bottom = static_cast<std::int16_t>(std::min<std::uint32_t>(rows, 32767));
        // Screen by screen, as pagelot render draws a page taller than the screen.
        bool drawn = true;
        for (std::int32_t top = 0; drawn && top < bottom; top += 480 * factor) {
            const auto end = static_cast<std::int16_t>(std::min<std::int32_t>(bottom, top + 480 * factor));
            drawn = KDXDISP_ShowRegion(doc, &page, 0, factor, 0, 0, 0, static_cast<std::int16_t>(top),
                                       std::min<std::int16_t>(right, static_cast<std::int16_t>(640 * factor)),
                                       end, notes, 4) == 1;
        }
        if (drawn) {
            KDXDISP_ShowRegion(doc, &page, 0, 1, 0, 0, 0, 0, std::min<std::int16_t>(right, 640),
                               std::min<std::int16_t>(bottom, 480), KDXNOTE_MODE_FULL, 4);
        }
    }
    KDXPAGE_Release(doc, &page, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    Machine();
    for (int i = 1; i < *argc; ++i) {
        const char* arg = (*argv)[i];
        std::error_code error;
        if (arg[0] != '-' && fs::is_directory(arg, error) && fs::is_empty(arg, error)) {
            WriteSeeds(arg);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kdxtest::EngineMachine& machine = Machine();
    const bool isDocument = size >= 2 && data[0] == 'Q' && data[1] == 'd';
    const std::string name = machine.WriteFile(
        "FUZZ.PGL", isDocument ? std::vector<std::uint8_t>(data, data + size) : StreamDocument(data, size));
    tagKdxDocument doc{};
    if (KDXDOC_Open(&doc, name.c_str(), 1) == 1) {
        tagKdxDocInfo info{};
        if (KDXDOC_GetInfo(&doc, &info) == 1) {
            // The last byte picks the factor and the note display; the engine never looks at it.
            static const std::uint16_t kFactors[] = {1, 2, 3, 4, 6, 8, 16, 24, 32};
            const std::uint8_t pick = size > 0 ? data[size - 1] : 0;
            const std::uint16_t factor = kFactors[pick % 9];
            const std::uint16_t notes = (pick & 0x80) != 0 ? 0x20 : 0x10;
            for (std::uint16_t i = 0; i < info.wPageCount && i < 64; ++i) {
                DecodePage(&doc, i);
                if (i < 4) {
                    ShowPage(&doc, i, factor, notes);
                }
            }
        }
        KDXDOC_Close(&doc, 0);
    }
    machine.TakeReports();
    return 0;
}
