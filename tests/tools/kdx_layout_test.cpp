// The writer's files, read back byte by byte at the offsets the format gives: the block chain, the
// header's counts, the directory, note tables and image headers, in both byte orders.
#include <gtest/gtest.h>

#include <ostream>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/tools/g4_reference.h"
#include "tools/kdxwrite/kdxfile.h"
#include "tools/kdxwrite/t6encode.h"

namespace {

using namespace kdxwrite;

// Reads the file's numbers in the byte order under test. It keeps a reference, so the vector must
// outlive it. The at() calls throw on an offset past the end, which fails the test instead of
// reading foreign memory.
struct View {
    const std::vector<std::uint8_t>& b;
    bool big;
    std::uint16_t U16(std::size_t at) const {
        // The bytes 12 34 (hex) give 0x1234 in big-endian order and 0x3412 in little-endian.
        return big ? static_cast<std::uint16_t>(b.at(at) << 8 | b.at(at + 1))
                   : static_cast<std::uint16_t>(b.at(at) | b.at(at + 1) << 8);
    }
    std::uint32_t U32(std::size_t at) const {
        // Built from two 16-bit halves, the first being the high one in big-endian order: 00 01 00
        // 02 gives 65538 there.
        return big ? static_cast<std::uint32_t>(U16(at)) << 16 | U16(at + 2)
                   : U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16;
    }
};

// Makes a repeatable test image. The top and bottom eighths stay unset, as do 4 columns at either
// side, so the rows include empty ones as well as patterned ones: for a height of 220, rows 27 to
// 192 carry strokes.
Bitmap Strokes(int w, int h, int seed) {
    Bitmap image(w, h);
    for (int y = h / 8; y < h - h / 8; ++y) {
        for (int x = 4; x < w - 4; ++x) {
            // Sets 3 of 11 neighbouring pixels. The seed decides how far the pattern shifts from
            // row to row, so images with different seeds differ.
            if ((x * 3 + y * seed) % 11 < 3) {
                image.Set(x, y, true);
            }
        }
    }
    return image;
}

// The plan most tests here start from, and its details matter to them: page one has two notes,
// page two none, page three is turned and has one. The expected counts in the header test and the
// changes in the Invalid cases rest on this arrangement.
Document ThreePages(bool big) {
    Document doc;
    doc.bigEndian = big;
    Page first;
    first.image = Strokes(1700, 220, 1);
    // The image is smaller than the note, 100 x 50 in 120 x 60, and the file is expected to hold
    // it at the note's size.
    first.notes.push_back({1, 96, 40, 120, 60, Strokes(100, 50, 3), "Checked, PvdM"});
    // Has neither image nor text, so both of its block offsets must be 0. The negative x tests
    // that positions are stored as signed numbers.
    first.notes.push_back({3, -10, 100, 300, 40, std::nullopt, ""});
    Page fax;
    fax.image = Strokes(1728, 110, 2);
    // The low vertical resolution makes this the page whose rows count double, which the case
    // DoubledTooTall relies on.
    fax.dpiY = 100;
    Page turned;
    // 333 is no multiple of 8, so the last byte of each row has 3 padding bits.
    turned.image = Strokes(333, 200, 5);
    turned.rotate = true;
    turned.dpiX = turned.dpiY = 300;
    turned.notes.push_back({2, 8, 8, 64, 32, Strokes(70, 20, 4), ""});  // image cropped to 64 x 32
    doc.pages = {first, fax, turned};
    // Three of the four end up on the free chain, as the reserved block counts as free too; the
    // discarded one stays off it. The sizes test rounding to 32 bytes, with 64 as an exact fit and
    // 0 as a block of nothing but its header.
    doc.looseBlocks = {{LooseKind::Free, 100, 1},
                       {LooseKind::Discarded, 64, 1},
                       {LooseKind::Reserved, 40, 2},
                       {LooseKind::Free, 0, 3}};
    return doc;
}

// The parameter is true for big-endian files.
class Layout : public ::testing::TestWithParam<bool> {};

TEST_P(Layout, TheHeaderCountsWhatTheChainHolds) {
    const Document plan = ThreePages(GetParam());
    ASSERT_EQ(Validate(plan), "");
    DocumentCounts counts;
    const std::vector<std::uint8_t> file = BuildDocument(plan, &counts);
    View v{file, GetParam()};
    ASSERT_EQ(std::string(file.begin(), file.begin() + 2), "Qd");
    EXPECT_EQ(file[2], 'G');
    EXPECT_EQ(file[12], GetParam() ? 1 : 0);

    // Walk the chain as a reader does, counting by kind.
    std::map<std::uint16_t, int> types;
    // The byte totals leave out the 32-byte block headers, as the header fields they are compared
    // with do.
    std::uint32_t blocks = 0, data = 0, freeCount = 0, freeBytes = 0, discarded = 0, discardedBytes = 0;
    std::uint32_t current = 0, currentBytes = 0;
    std::vector<std::uint32_t> freeOffsets;
    std::map<std::uint32_t, std::uint16_t> typeAt;
    std::uint32_t offset = v.U32(88);
    std::uint32_t end = 0;
    while (true) {
        // The 32 bytes of the block header must lie within the file before they are read. ASSERT
        // leaves the test at once, so a broken chain is not followed further.
        ASSERT_LE(offset + 32, file.size());
        ASSERT_EQ(file[offset], 'D');
        ASSERT_EQ(file[offset + 1], 'L');
        const std::uint32_t length = v.U32(offset + 2);
        const std::uint16_t type = v.U16(offset + 6);
        ASSERT_EQ(length % 32, 0u);
        // A length of at least one header makes the walk move forward; with 0 it would stay on the
        // same block for ever.
        ASSERT_GE(length, 32u);
        // The block repeats the byte at offset 14 of the file header.
        EXPECT_EQ(file[offset + 13], file[14]) << "generation";
        ++blocks;
        data += length - 32;
        typeAt[offset] = type;
        // The top bit of this byte marks a free block, whatever its type says. Free blocks stay
        // out of types, so the counts by type below are of blocks in use.
        if (file[offset + 12] & 0x80) {
            ++freeCount;
            freeBytes += length - 32;
            freeOffsets.push_back(offset);
        } else {
            if (type != 1) {
                ++current;
                currentBytes += length - 32;
            } else {
                ++discarded;
                discardedBytes += length - 32;
            }
            ++types[type];
        }
        // The end block has been counted above before the walk stops, so blocks includes it. A
        // free block of the same type does not end the chain.
        if (type == 0x8005 && !(file[offset + 12] & 0x80)) {
            end = offset;
            break;
        }
        offset += length;
    }
    // The end block is a bare header, and the file stops right after it.
    EXPECT_EQ(end + 32, file.size());
    EXPECT_EQ(v.U32(124), end);
    // The same offset worked out from the header's counts. With one block of 64 data bytes and the
    // end block, it is the first offset + 32 * 2 + 64 - 32, so 96 bytes further on: one header and
    // its data.
    EXPECT_EQ(v.U32(124), v.U32(88) + 32 * v.U16(50) + v.U32(72) - 32);
    EXPECT_EQ(v.U16(36), 3);
    // Note texts and note images are counted together: one text and two images.
    EXPECT_EQ(v.U16(38), types[0x1000] + types[0x1002]);
    EXPECT_EQ(types[0x1000], 1);
    EXPECT_EQ(types[0x1002], 2);
    EXPECT_EQ(v.U16(40), types[0x4001]);
    EXPECT_EQ(types[0x4001], 2);
    EXPECT_EQ(v.U16(42), 3);
    // The directory is a 12-byte head and 22 bytes a page, 78 for three pages.
    EXPECT_EQ(v.U16(44), 12 + 22 * 3);
    EXPECT_EQ(v.U16(48), discarded);
    EXPECT_EQ(v.U16(50), blocks);
    EXPECT_EQ(v.U16(52), freeCount);
    EXPECT_EQ(freeCount, 3u);
    EXPECT_EQ(v.U16(54), current);
    // Width and height are maxima taken separately: the page that is 1728 wide has just 110 rows.
    EXPECT_EQ(v.U16(58), 1728);
    EXPECT_EQ(v.U16(60), 220);
    EXPECT_EQ(v.U32(72), data);
    EXPECT_EQ(v.U32(76), discardedBytes);
    EXPECT_EQ(v.U32(80), freeBytes);
    EXPECT_EQ(freeBytes, 128u + 64u);  // 100 rounded up to 128, 40 to 64, and 0
    EXPECT_EQ(v.U32(84), currentBytes);
    // The reserved block: free, of type 0x8004, named by header offset 120.
    ASSERT_NE(v.U32(120), 0u);
    EXPECT_EQ(typeAt[v.U32(120)], 0x8004);
    EXPECT_NE(file[v.U32(120) + 12] & 0x80, 0);
    EXPECT_EQ(types[0x8000], 1);
    EXPECT_EQ(typeAt[v.U32(104)], 0x8000);

    // The free chain runs through every free block, in file order.
    std::vector<std::uint32_t> chain;
    // The bound ends the loop if the chain runs in a circle. With 3 free blocks it collects 4
    // offsets at most, and the comparison then fails. A block's link is in the last 4 bytes of its
    // header.
    for (std::uint32_t f = v.U32(92); f != 0 && chain.size() <= freeOffsets.size(); f = v.U32(f + 28)) {
        chain.push_back(f);
    }
    EXPECT_EQ(chain, freeOffsets);

    // Directory, image headers, note tables and note images, with their keys.
    const std::uint32_t dir = v.U32(104);
    EXPECT_EQ(v.U16(dir + 32), 3);
    EXPECT_EQ(v.U16(dir + 32 + 6), 22);
    for (int i = 0; i < 3; ++i) {
        const Page& page = plan.pages[static_cast<std::size_t>(i)];
        // Skips the block header, the head of the directory and the entries before: the second
        // page's entry is 66 bytes into the block.
        const std::size_t entry = dir + 32 + 12 + 22 * static_cast<std::size_t>(i);
        // The page's key. Its image, note table and note parts must carry the same number at
        // offset 8 of their block headers.
        const std::uint16_t stamp = v.U16(entry);
        EXPECT_NE(stamp, 0);
        EXPECT_EQ(v.U16(entry + 2), page.image.width);
        EXPECT_EQ(v.U16(entry + 4), page.image.height);
        EXPECT_EQ(v.U16(entry + 6), page.dpiX);
        const std::uint32_t image = v.U32(entry + 10);
        EXPECT_EQ(typeAt[image], 0x4000);
        EXPECT_EQ(v.U16(image + 8), stamp);
        const std::size_t h = image + 32;
        // Codes the image again to get the expected bytes, so this checks where the records are
        // placed, not whether they decode to the right pixels.
        const RowStream stream = EncodeRowRecords(page.image);
        EXPECT_EQ(v.U32(h), stream.bytes.size());
        EXPECT_EQ(v.U16(h + 6), page.image.width);
        EXPECT_EQ(v.U16(h + 8), page.image.height);
        EXPECT_EQ(v.U16(h + 10), page.dpiX);
        EXPECT_EQ(v.U16(h + 12), page.dpiY);
        EXPECT_EQ(file[h + 22], page.rotate ? 1 : 0);
        EXPECT_TRUE(
            std::equal(stream.bytes.begin(), stream.bytes.end(), file.begin() + static_cast<long>(h) + 34));
        // The block may be longer than its contents, because its length is rounded up to 32 bytes.
        EXPECT_LE(h + 34 + stream.bytes.size(), image + v.U32(image + 2));

        const std::uint32_t table = v.U32(entry + 14);
        // Comparing two truth values demands a table exactly when the page has notes, and offset 0
        // otherwise.
        EXPECT_EQ(table != 0, !page.notes.empty());
        if (table == 0) {
            EXPECT_EQ(v.U16(entry + 8), 0);
            continue;
        }
        EXPECT_EQ(typeAt[table], 0x4001);
        EXPECT_EQ(v.U16(table + 8), stamp);
        // Two notes make 12 + 76 * 2 = 164 bytes.
        EXPECT_EQ(v.U16(entry + 8), 12 + 76 * page.notes.size());
        EXPECT_EQ(v.U16(table + 32), page.notes.size());
        EXPECT_EQ(v.U16(table + 32 + 6), 76);
        for (std::size_t n = 0; n < page.notes.size(); ++n) {
            const Note& note = page.notes[n];
            const std::size_t e = table + 32 + 12 + 76 * n;
            EXPECT_EQ(v.U16(e + 26), note.type);
            // U16 gives 65526 for the stored x of -10; the cast brings the sign back.
            EXPECT_EQ(static_cast<std::int16_t>(v.U16(e + 30)), note.x);
            EXPECT_EQ(static_cast<std::int16_t>(v.U16(e + 32)), note.y);
            EXPECT_EQ(v.U16(e + 34), note.width);
            EXPECT_EQ(v.U16(e + 36), note.height);
            const std::uint32_t part3 = v.U32(e + 22);
            EXPECT_EQ(part3 != 0, note.image.has_value());
            const std::uint32_t part1 = v.U32(e + 14);
            EXPECT_EQ(part1 != 0, !note.text.empty());
            EXPECT_EQ(v.U32(e + 18), 0u);
            EXPECT_EQ(v.U32(e + 6), 0u);
            if (part1 != 0) {
                EXPECT_EQ(typeAt[part1], 0x1000);
                EXPECT_EQ(v.U16(part1 + 8), stamp);
                // The block repeats the note's own number from the start of its entry, so a part
                // can be matched to its note as well as to its page.
                EXPECT_EQ(v.U16(part1 + 10), v.U16(e));
                // The stored size includes the closing zero byte, which the string built from a
                // bare pointer below needs to find its end.
                EXPECT_EQ(v.U32(e + 2), note.text.size() + 1);
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()) + part1 + 32), note.text);
            }
            if (part3 != 0) {
                EXPECT_EQ(typeAt[part3], 0x1002);
                EXPECT_EQ(v.U16(part3 + 8), stamp);
                EXPECT_EQ(v.U16(part3 + 10), v.U16(e));
                // The note image has the note's size and is never doubled.
                EXPECT_EQ(v.U16(part3 + 32 + 6), note.width);
                EXPECT_EQ(v.U16(part3 + 32 + 8), note.height);
                EXPECT_EQ(v.U16(part3 + 32 + 10), v.U16(part3 + 32 + 12));
                // The size in the entry covers the 34 bytes of the image header as well as the row
                // records.
                EXPECT_EQ(v.U32(e + 10), 34 + v.U32(part3 + 32));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, Layout, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                             return std::string(p.param ? "BigEndian" : "LittleEndian");
                         });

TEST(Layout, ByteOrderTurnsNumbersOnly) {
    // The twins have the same size; the compressed images, signatures and single bytes agree.
    const std::vector<std::uint8_t> little = BuildDocument(ThreePages(false));
    const std::vector<std::uint8_t> big = BuildDocument(ThreePages(true));
    ASSERT_EQ(little.size(), big.size());
    for (std::size_t i = 0; i < 32; ++i) {
        // Byte 12 names the byte order, so it is the one that has to differ here.
        if (i != 12) {
            EXPECT_EQ(little[i], big[i]) << "header byte " << i;
        }
    }
    View l{little, false};
    View b{big, true};
    // The header has 16-bit fields up to offset 72 and 32-bit ones from there. Reading with the
    // wrong width would mix neighbouring bytes and make equal values look different.
    for (std::size_t at = 32; at < 72; at += 2) {
        EXPECT_EQ(l.U16(at), b.U16(at)) << at;
    }
    for (std::size_t at = 72; at < 144; at += 4) {
        EXPECT_EQ(l.U32(at), b.U32(at)) << at;
    }
}

TEST(Layout, WithoutTheStructureFlag) {
    Document plan = ThreePages(false);
    plan.structureFlag = false;
    EXPECT_NE(BuildDocument(plan)[2], 'G');
}

// A change that spoils the valid plan, and a part of the message expected for it. The lambdas
// capture nothing, so they convert to plain function pointers.
struct InvalidCase {
    const char* name;
    void (*change)(Document&);
    const char* message;
};

// Found by googletest through the argument's type; without it a failure would show the struct as
// raw bytes.
void PrintTo(const InvalidCase& c, std::ostream* os) {
    *os << c.name;
}

class Invalid : public ::testing::TestWithParam<InvalidCase> {};

// The untouched plan passes Validate in the header test, so the problem reported here comes from
// the change alone.
TEST_P(Invalid, ValidateSaysWhy) {
    Document plan = ThreePages(false);
    GetParam().change(plan);
    std::string problem = Validate(plan);
    EXPECT_NE(problem.find(GetParam().message), std::string::npos) << problem;
}

// Sizes lie just past their limits where there is one. For notes, 862 make a table of 12 + 76 *
// 862 = 65524 bytes, which still fits the directory's 16-bit size; 863 would need 65600.
INSTANTIATE_TEST_SUITE_P(
    Cases, Invalid,
    ::testing::Values(
        InvalidCase{"NoPages", [](Document& d) { d.pages.clear(); }, "at least one page"},
        // 2047 row bytes: the viewer's decoder could not reserve its change lists.
        InvalidCase{"TooWide", [](Document& d) { d.pages[0].image = Bitmap(16369, 4); }, "16368 pixels wide"},
        InvalidCase{"NoteTooWide", [](Document& d) { d.pages[0].notes[0].width = 16369; },
                    "width of 1 to 16368"},
        InvalidCase{"Empty", [](Document& d) { d.pages[0].image = Bitmap(); }, "pixels wide"},
        // Rows past 32736 (doubled ones counted twice) are beyond the viewer's page walk.
        InvalidCase{"TooTall", [](Document& d) { d.pages[0].image = Bitmap(8, 32737); }, "1 to 32736 high"},
        InvalidCase{"DoubledTooTall", [](Document& d) { d.pages[1].image = Bitmap(8, 16369); }, "16368 rows"},
        InvalidCase{"Type3Image", [](Document& d) { d.pages[0].notes[1].image = Bitmap(8, 8); }, "type 3"},
        InvalidCase{"EmptyNoteImage", [](Document& d) { d.pages[0].notes[0].width = 0; }, "width of 1"},
        InvalidCase{"TooManyNotes", [](Document& d) { d.pages[1].notes.resize(863); }, "at most 862 notes"},
        InvalidCase{"TwoReserved",
                    [](Document& d) {
                        // The plan has one reserved block already, so a single addition breaks the
                        // rule.
                        d.looseBlocks.push_back({LooseKind::Reserved, 0, 0});
                    },
                    "at most one reserved"},
        InvalidCase{"HugeDpi", [](Document& d) { d.pages[0].dpiX = 40000; }, "32767 dpi"}),
    [](const ::testing::TestParamInfo<InvalidCase>& p) { return std::string(p.param.name); });

std::vector<std::uint8_t> ReadAll(const std::string& path) {
    // Binary mode and stream buffer iterators keep each byte, including whitespace. A file that
    // cannot be opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A document written page by page from the spool is the document built in memory, byte for byte,
// with pages coded beforehand (spooled or not) and pages coded by the writer mixed.
TEST(WriteDocumentAtomically, SpooledPagesGiveTheBytesOfTheBuiltDocument) {
    for (const bool big : {false, true}) {
        const Document plan = ThreePages(big);
        const std::vector<std::uint8_t> built = BuildDocument(plan);
        const std::string folder = tools_test::OutputFolder();
        RecordSpool spool;
        ASSERT_EQ(spool.Open(folder), "");
        Document streamed = plan;
        // The first two pages lose their bitmaps once coded, so the writer has to use the coded
        // form. The third keeps its image and is coded while writing.
        for (std::size_t i = 0; i < 2; ++i) {
            streamed.pages[i].coded = CodeImage(streamed.pages[i].image);
            streamed.pages[i].image = Bitmap();
        }
        // Putting a page into the spool empties its records in memory, so its bytes can come from
        // the spool alone, which must stay open until the document is written.
        ASSERT_EQ(spool.Put(*streamed.pages[0].coded), "");
        EXPECT_TRUE(streamed.pages[0].coded->records.empty());
        const std::string path = folder + "/streamed.pgl";
        DocumentCounts counts;
        ASSERT_EQ(WriteDocumentAtomically(path, streamed, &spool, &counts), "");
        EXPECT_EQ(ReadAll(path), built) << (big ? "big-endian" : "little-endian");
        EXPECT_EQ(counts.pages, 3);
    }
}

TEST(WriteDocumentAtomically, AMissingFolderWritesNothing) {
    std::string folder = tools_test::OutputFolder() + "/atomic-missing";
    // Clears what an earlier run may have left, or the folder would not be missing.
    std::filesystem::remove_all(folder);
    RecordSpool spool;
    EXPECT_EQ(spool.Open(folder), "the folder " + folder + " does not exist");
    // No page of this plan is spooled, so no spool is passed.
    EXPECT_NE(WriteDocumentAtomically(folder + "/x.pgl", ThreePages(false), nullptr), "");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(WriteFileAtomically, AMissingFolderWritesNothing) {
    std::string folder = tools_test::OutputFolder() + "/atomic-missing";
    std::filesystem::remove_all(folder);
    EXPECT_NE(WriteFileAtomically(folder + "/x.pgl", {1, 2, 3}), "");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST(WriteFileAtomically, ReplacesAnExistingFileWhole) {
    std::string path = tools_test::OutputFolder() + "/atomic.pgl";
    ASSERT_EQ(WriteFileAtomically(path, std::vector<std::uint8_t>(1000, 7)), "");
    // The second content is much shorter: writing over the start of the old file would leave 1000
    // bytes instead of 3.
    ASSERT_EQ(WriteFileAtomically(path, {1, 2, 3}), "");
    EXPECT_EQ(std::filesystem::file_size(path), 3u);
}

}  // namespace
