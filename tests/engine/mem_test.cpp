// The allocator's fallbacks in their order, eviction to and restore from a real swap file, references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/dos/heap.h"
#include "platform/dos/program.h"
#include "src/engine/kdxmem.h"
#include "src/engine/kdxpage.h"
#include "src/engine/kdxpd.h"
#include "tests/engine/engine_machine.h"

namespace {

using kdxtest::EngineMachine;

// Tests address the swap file in these units: strip i lies at i x 4096, so strip 1 starts at byte
// 4096 and strip 20 at byte 81920.
constexpr std::uint16_t kStrip = 4096;

// Takes every block both heaps still give (largest first), so that the next request meets a refusal;
// gives them back when it goes.
class Exhausted {
  public:
    // Each size is asked for until the heap refuses it, and only then halved, so fragments left by
    // the larger blocks are used up too. It ends at 16 bytes, so gaps too small for a 16-byte
    // request may remain; the tests ask for more than that.
    Exhausted() {
        for (std::uint32_t size = 32768; size >= 16; size /= 2) {
            while (void* p = dos::FarAlloc(size)) {
                far_.push_back(p);
            }
            while (void* p = dos::NearAlloc(size)) {
                near_.push_back(p);
            }
        }
    }
    // Blocks are kept in two lists because each must go back through the free function of its own
    // heap. An instance has to die before its EngineMachine, which declaring it after the machine
    // ensures.
    ~Exhausted() {
        for (void* p : far_) {
            dos::FarFree(p);
        }
        for (void* p : near_) {
            dos::NearFree(p);
        }
    }
    // A copy would hold the same pointers and free the blocks a second time.
    Exhausted(const Exhausted&) = delete;
    Exhausted& operator=(const Exhausted&) = delete;

  private:
    std::vector<void*> far_;
    std::vector<void*> near_;
};

// A strip table of n decoded strips, each filled with its own byte pattern, registered with the
// allocator, and a swap file in the machine's folder.
class StripPage {
  public:
    // RegisterPage is given no strip count for this table, so it has one slot more than asked for,
    // and the value-initialised slots behind the last strip stay all zero.
    StripPage(EngineMachine& machine, int n, int slots = 8) : table_(static_cast<std::size_t>(slots) + 1) {
        EXPECT_EQ(KDXMEM_OpenSwapFile(machine.DosDir().c_str()), 1);
        // The size has to be known before the first eviction, because both the number of bytes
        // written and the strip's place in the file follow from it.
        KDXMEM_SetStripSize(kStrip);
        for (int i = 0; i < n; ++i) {
            auto* bits = static_cast<std::uint8_t*>(KDXMEM_Alloc(kStrip, 0));
            for (int b = 0; b < kStrip; ++b) {
                // Strips start from values 31 apart: strip 0 begins 0, 7, 14 and strip 1 begins
                // 31, 38, 45. A strip written to or read from another strip's place therefore
                // shows. Pattern() repeats the formula, so change both together.
                bits[b] = static_cast<std::uint8_t>(b * 7 + i * 31);
            }
            // 0x8000 marks the bits as being in memory; the low bits carry the strip's first row,
            // here 16 rows a strip, so strip 1 is 0x8010. Eviction has to keep these low bits.
            table_[static_cast<std::size_t>(i)] = {static_cast<std::uint16_t>(0x8000 | (i * 16)), bits};
        }
        KDXMEM_RegisterPage(table_.data(), nullptr, 0);
    }
    // The table is unregistered first, so the allocator cannot pick a strip whose bits are being
    // freed. Slots evicted by a test hold null here, because their blocks went to whoever asked
    // for the eviction.
    ~StripPage() {
        KDXMEM_UnregisterPage(table_.data());
        for (tagStripTable& slot : table_) {
            KDXMEM_Free(slot.lpBits);
        }
        KDXMEM_CloseSwapFile();
    }
    // Returns the registered slot itself, not a copy, so a flag set by a test is what the
    // allocator sees.
    tagStripTable& operator[](int i) { return table_[static_cast<std::size_t>(i)]; }
    tagStripTable* data() { return table_.data(); }
    static std::vector<std::uint8_t> Pattern(int i) {
        std::vector<std::uint8_t> bytes(kStrip);
        for (int b = 0; b < kStrip; ++b) {
            bytes[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(b * 7 + i * 31);
        }
        return bytes;
    }

  private:
    std::vector<tagStripTable> table_;
};

// Reads through the host's file system rather than through the engine, so it shows what really
// reached the file. A file shorter than offset + size gives an empty vector, which fails the
// comparison instead of reading past the end.
std::vector<std::uint8_t> SwapBytes(std::uint32_t offset, std::uint32_t size) {
    const std::string host = dos::HostPathOf(KDXMEM_SwapFilePath());
    std::ifstream in(host, std::ios::binary);
    std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (all.size() < offset + size) {
        return {};
    }
    return {all.begin() + offset, all.begin() + offset + size};
}

void PokeSwap(std::uint32_t offset, std::uint8_t value) {
    // Opening for reading and writing together keeps the existing bytes; output alone would
    // truncate the file. The stream closes on return, so the byte is in the file before the engine
    // reads it.
    std::fstream io(dos::HostPathOf(KDXMEM_SwapFilePath()), std::ios::binary | std::ios::in | std::ios::out);
    io.seekp(offset);
    io.put(static_cast<char>(value));
}

std::vector<std::uint8_t> Bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return {b, b + n};
}

TEST(KdxMem, SizeZeroIsNullWithoutReport) {
    EngineMachine machine;
    // A size of zero also returns null but is no failure: unlike a refused request it must leave
    // the report list empty.
    EXPECT_EQ(KDXMEM_Alloc(0, 0), nullptr);
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxMem, BlocksAreZeroFilledUnlessAsked) {
    EngineMachine machine;
    void* a = KDXMEM_Alloc(1000, KDXMEM_NOZERO);
    // The block is dirtied and freed so that the next request of the same size may get the same
    // memory. Without this the zero check could pass on memory that had never been used.
    std::memset(a, 0xEE, 1000);
    KDXMEM_Free(a);
    void* b = KDXMEM_Alloc(1000, 0);
    EXPECT_EQ(Bytes(b, 1000), std::vector<std::uint8_t>(1000, 0));
    KDXMEM_Free(b);
}

TEST(KdxMem, SizeOf64KOrMoreIsRefused) {
    EngineMachine machine;
    // 65536 is the first size that does not fit 16 bits. Cut to 16 bits it would become 0 and
    // return null silently, so the expected report is what tells the two cases apart.
    EXPECT_EQ(KDXMEM_Alloc(65536, 0), nullptr);
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXMEM_STS_NOMEMORY});
}

TEST(KdxMem, NearHeapServesWhatTheFarHeapRefusesAndTakesItBack) {
    // 12000 bytes exceed the whole 8 KB far heap, so they can come only from the near heap. Its 20
    // KB hold one such block but not two (24000), so the second request succeeds only if the first
    // was given back there.
    EngineMachine machine(8 * 1024, 20 * 1024);
    void* far = KDXMEM_Alloc(6000, 0);  // most of the far heap
    ASSERT_NE(far, nullptr);
    EXPECT_FALSE(dos::IsNearBlock(far));
    void* near = KDXMEM_Alloc(12000, 0);
    ASSERT_NE(near, nullptr);
    EXPECT_TRUE(dos::IsNearBlock(near));
    KDXMEM_Free(near);
    // Given back to the near heap: the same request is served again from there.
    void* again = KDXMEM_Alloc(12000, 0);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(dos::IsNearBlock(again));
    KDXMEM_Free(again);
    KDXMEM_Free(far);
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxMem, BothHeapsExhaustedAndNothingRegistered) {
    EngineMachine machine(64 * 1024, 16 * 1024);
    // Lives to the end of the test, so both requests below meet full heaps; with no page
    // registered there is nothing to evict either.
    Exhausted full;
    EXPECT_EQ(KDXMEM_Alloc(100, 0), nullptr);
    const auto reports = machine.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXMEM_STS_NOMEMORY);
    EXPECT_EQ(reports[0].text, "199|{1}|{2}");  // format 1: the text as it stands
    EXPECT_EQ(reports[0].format, 1);
    // The flag silences the report only; the result is the same null. TakeReports above emptied
    // the list, so a new report would show.
    EXPECT_EQ(KDXMEM_Alloc(100, KDXMEM_NOREPORT), nullptr);
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxMem, StripSizeRequestTakesTheFirstEvictableStripAndWritesItAtItsOffset) {
    EngineMachine machine(128 * 1024, 16 * 1024);
    StripPage page(machine, 2);
    // Strip 0 comes first in the table but is in use, so the search has to pass it and settle on
    // strip 1.
    page[0].wFlags |= KDXMEM_STRIP_INUSE;
    std::uint8_t* strip1 = page[1].lpBits;
    void* block;
    {
        // The inner scope keeps the heaps full just for the one request; afterwards the blocks are
        // returned and the checks run with memory available.
        Exhausted full;
        block = KDXMEM_Alloc(kStrip, KDXMEM_NOZERO);
    }
    // A request of exactly the strip size is given the evicted strip's own block, without a detour
    // through the heap.
    EXPECT_EQ(block, strip1);
    EXPECT_EQ(page[0].wFlags, 0x8000 | 0x2000);
    // The in-memory flag has given way to the swap flag 0x4000, while first row 16 stays in the
    // low bits. The pointer is cleared because the block now belongs to the caller, so the page
    // must not free it as well.
    EXPECT_EQ(page[1].wFlags, 0x4000 | 16);
    EXPECT_EQ(page[1].lpBits, nullptr);
    EXPECT_EQ(SwapBytes(kStrip, kStrip), StripPage::Pattern(1));
    KDXMEM_Free(block);
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxMem, OtherSizesReleaseStripsUntilTheRequestFits) {
    EngineMachine machine(128 * 1024, 16 * 1024);
    StripPage page(machine, 3);
    void* block;
    {
        Exhausted full;
        // Two strips' worth: two strips must go back to the heap before it fits.
        block = KDXMEM_Alloc(2 * kStrip - 64, 0);
    }
    ASSERT_NE(block, nullptr);
    // The request is 8128 bytes: more than one strip of 4096, less than two. Releasing strip 0 is
    // not enough; with strip 1 released as well it fits, and strip 2 must stay in memory because
    // releasing stops there.
    EXPECT_EQ(page[0].wFlags & 0xC000, 0x4000);
    EXPECT_EQ(page[1].wFlags & 0xC000, 0x4000);
    EXPECT_EQ(page[2].wFlags & 0xC000, 0x8000);
    KDXMEM_Free(block);
}

TEST(KdxMem, DiscardsNoteImagesLastAndOnlyWhenTheSwitchIsOn) {
    // The same shortage is played through with the switch on and then off, each time on a fresh
    // machine.
    for (std::uint16_t wSwitch : std::initializer_list<std::uint16_t>{1, 0}) {
        SCOPED_TRACE(wSwitch);
        EngineMachine machine(64 * 1024, 16 * 1024);
        auto* note = static_cast<tagKdxPageDescriptor*>(KDXMEM_Alloc(sizeof(tagKdxPageDescriptor), 0));
        KDXPAGE_Init(note);
        // All-zero slots offer no strip to evict, so the note image is the last thing the
        // allocator could give up.
        tagStripTable strips[2] = {};
        // The first note has no image loaded and has to be passed over; the second owns the block
        // that can be discarded.
        tagNoteHeaderTable notes[2] = {{1, 0, 0, 8, 8, nullptr}, {1, 0, 0, 8, 8, note}};
        KDXMEM_RegisterPage(strips, notes, 2);
        g_wKdxDiscardNotes = wSwitch;
        void* block;
        {
            Exhausted full;
            block = KDXMEM_Alloc(sizeof(tagKdxPageDescriptor), 0);
        }
        // The switch is a global that outlives the machine, so it is set back to 1 before the
        // checks.
        g_wKdxDiscardNotes = 1;
        if (wSwitch != 0) {
            EXPECT_NE(block, nullptr);
            // The table entry is cleared with the discard, so the page does not keep a pointer to
            // memory now handed out as block. In the other branch the note was kept, so the test
            // still owns it and frees it.
            EXPECT_EQ(notes[1].lpNote, nullptr);
            EXPECT_TRUE(machine.TakeReports().empty());
        } else {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(notes[1].lpNote, note);
            EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXMEM_STS_NOMEMORY});
            KDXMEM_Free(note);
        }
        KDXMEM_Free(block);
        KDXMEM_UnregisterPage(strips);
    }
}

TEST(KdxMem, EvictRestoreEvictWritesTheSwapFileOnceAndRestoresTheSameBytes) {
    EngineMachine machine;
    StripPage page(machine, 1);
    // EvictStrip hands the strip's block to the caller, who must free it; the table no longer
    // refers to it.
    void* bits = KDXMEM_EvictStrip();
    ASSERT_NE(bits, nullptr);
    KDXMEM_Free(bits);
    EXPECT_EQ(SwapBytes(0, kStrip), StripPage::Pattern(0));

    ASSERT_EQ(KDXMEM_RestoreStrip(&page[0], 0), 1);
    EXPECT_EQ(page[0].wFlags & 0xC000, 0xC000);
    EXPECT_EQ(Bytes(page[0].lpBits, kStrip), StripPage::Pattern(0));

    // A restored strip keeps its swap copy: evicting it again writes nothing.
    page[0].lpBits[0] ^= 0xFF;
    // Byte 0 was 0x00 and is now 0xFF in memory. The file still showing the unchanged pattern
    // afterwards proves that the second eviction wrote nothing. A strip changed after its restore
    // would therefore lose the change.
    bits = KDXMEM_EvictStrip();
    ASSERT_NE(bits, nullptr);
    KDXMEM_Free(bits);
    EXPECT_EQ(SwapBytes(0, kStrip), StripPage::Pattern(0));
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxMem, RestoreReadsTheSwapFile) {
    EngineMachine machine;
    StripPage page(machine, 2);
    KDXMEM_Free(KDXMEM_EvictStrip());
    KDXMEM_Free(KDXMEM_EvictStrip());
    // Byte 5 of strip 1 is 5 x 7 + 31 = 66 in the pattern, so 0xA5 is visibly different. Finding
    // it after the restore shows the bytes came from the file and not from the block freed before.
    PokeSwap(kStrip + 5, 0xA5);
    ASSERT_EQ(KDXMEM_RestoreStrip(&page[1], kStrip), 1);
    std::vector<std::uint8_t> expect = StripPage::Pattern(1);
    expect[5] = 0xA5;
    EXPECT_EQ(Bytes(page[1].lpBits, kStrip), expect);
}

TEST(KdxMem, RestoreOfAStripInMemoryTouchesNothing) {
    EngineMachine machine;
    StripPage page(machine, 1);
    std::uint8_t* bits = page[0].lpBits;
    // The offset lies far beyond the file. Success shows that the in-memory flag is tested before
    // any reading.
    EXPECT_EQ(KDXMEM_RestoreStrip(&page[0], 12345678), 1);
    EXPECT_EQ(page[0].lpBits, bits);
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxMem, RestoreFailures) {
    EngineMachine machine;
    StripPage page(machine, 1);
    // An all-zero slot is neither in memory nor in the swap file, so there is nothing to restore
    // it from.
    tagStripTable never{};
    EXPECT_EQ(KDXMEM_RestoreStrip(&never, 0), 0);
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXMEM_STS_NOSWAPCOPY});

    KDXMEM_Free(KDXMEM_EvictStrip());
    // The copy claims to lie beyond the end of the swap file; the block taken for it goes back.
    const std::uint32_t before = dos::FarHeapLeft();
    // Only strip 0 was written, so the file holds 4096 bytes while the read starts at 40960. The
    // slot keeps its swap flag and null pointer, just as before the attempt.
    EXPECT_EQ(KDXMEM_RestoreStrip(&page[0], 10 * kStrip), 0);
    EXPECT_EQ(dos::FarHeapLeft(), before);
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXMEM_STS_SWAPREAD});
    EXPECT_EQ(page[0].wFlags & 0xC000, 0x4000);
    EXPECT_EQ(page[0].lpBits, nullptr);
}

TEST(KdxMem, EvictionWithoutASwapFileKeepsTheStrip) {
    EngineMachine machine;
    tagStripTable table[2] = {};
    KDXMEM_SetStripSize(kStrip);
    table[0] = {0x8000, static_cast<std::uint8_t*>(KDXMEM_Alloc(kStrip, 0))};
    KDXMEM_RegisterPage(table, nullptr, 0);
    // With no swap file open the write fails, and the strip has to stay as it was: giving up its
    // block would lose the only copy.
    EXPECT_EQ(KDXMEM_EvictStrip(), nullptr);
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXMEM_STS_SWAPWRITE});
    EXPECT_EQ(table[0].wFlags, 0x8000);
    EXPECT_NE(table[0].lpBits, nullptr);
    KDXMEM_UnregisterPage(table);
    KDXMEM_Free(table[0].lpBits);
}

TEST(KdxMem, ReleaseStripCountsTheEvictableStrips) {
    EngineMachine machine;
    StripPage page(machine, 4);
    page[2].wFlags |= KDXMEM_STRIP_INUSE;
    int released = 0;
    // ReleaseStrip returns 1 for each strip given back to the heap and something else when none is
    // left. The limit of 4 stops the loop if a strip were ever released twice.
    while (KDXMEM_ReleaseStrip() == 1) {
        ++released;
        ASSERT_LE(released, 4);
    }
    EXPECT_EQ(released, 3);
    // The strip in use keeps 0x8000 and 0x2000 and gains no 0x4000, so it was not even written
    // out.
    EXPECT_EQ(page[2].wFlags & 0xE000, 0xA000);
}

TEST(KdxMem, FirstRegistrationStays) {
    EngineMachine machine;
    StripPage page(machine, 1);
    tagStripTable other[2] = {{0x8000, static_cast<std::uint8_t*>(KDXMEM_Alloc(kStrip, 0))}, {}};
    KDXMEM_RegisterPage(other, nullptr, 0);  // refused: page is registered
    KDXMEM_UnregisterPage(other);            // not the registered table: nothing happens
    // This eviction still works after unregistering other, which shows that the call with a
    // foreign table did not remove the registered page.
    void* bits = KDXMEM_EvictStrip();
    EXPECT_NE(bits, nullptr);
    EXPECT_EQ(page[0].wFlags & 0xC000, 0x4000);
    EXPECT_EQ(KDXMEM_EvictStrip(), nullptr);  // never the other page's strip
    EXPECT_EQ(other[0].wFlags, 0x8000);
    KDXMEM_Free(bits);
    KDXMEM_Free(other[0].lpBits);
}

TEST(KdxMem, SwapFileIsCreatedUniqueExtendedCommittedAndDeleted) {
    EngineMachine machine;
    ASSERT_EQ(KDXMEM_OpenSwapFile(machine.DosDir().c_str()), 1);
    const std::string path = KDXMEM_SwapFilePath();
    // rfind with start 0 matches only at the beginning, so this checks that the path starts with
    // the folder; the next check makes sure that a file name follows.
    EXPECT_EQ(path.rfind(machine.DosDir(), 0), 0u) << path;
    EXPECT_GT(path.size(), machine.DosDir().size());
    const std::string host = dos::HostPathOf(path);
    EXPECT_TRUE(std::filesystem::exists(host));
    // A second open in a run keeps the file.
    ASSERT_EQ(KDXMEM_OpenSwapFile(machine.DosDir().c_str()), 1);
    ASSERT_EQ(KDXMEM_ExtendSwapFile(25u * kStrip), 1);
    // The file ends one byte past the length asked for: 25 x 4096 + 1 = 102401.
    EXPECT_EQ(std::filesystem::file_size(host), 25u * kStrip + 1);
    // A shorter length leaves the file and its bytes as they are.
    PokeSwap(10u * kStrip, 0x5C);
    // The marked byte sits exactly at the shorter length, where growing to that length would end
    // the file. It survives only if the call neither cuts the file nor writes there.
    ASSERT_EQ(KDXMEM_ExtendSwapFile(10u * kStrip), 1);
    EXPECT_EQ(std::filesystem::file_size(host), 25u * kStrip + 1);
    EXPECT_EQ(SwapBytes(10u * kStrip, 1), std::vector<std::uint8_t>{0x5C});
    KDXMEM_CloseSwapFile();
    EXPECT_FALSE(std::filesystem::exists(host));
    EXPECT_TRUE(machine.TakeReports().empty());
}

TEST(KdxMem, SwapFileFailuresAreReported) {
    EngineMachine machine;
    EXPECT_EQ(KDXMEM_ExtendSwapFile(100), 0);  // no swap file
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXMEM_STS_SWAPWRITE});
    // A folder that does not exist makes the creation fail; the report then carries the folder as
    // it was passed in.
    const std::string missing = machine.DosDir() + "NOSUCH\\";
    EXPECT_EQ(KDXMEM_OpenSwapFile(missing.c_str()), 0);
    const auto reports = machine.TakeReports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, KDXMEM_STS_NOSWAPFILE);
    EXPECT_EQ(reports[0].text, "83|" + missing + "|###");
    EXPECT_EQ(reports[0].format, 3);
}

TEST(KdxMem, AFullDiskShowsWhenTheSwapFileGrowsAndWhenAStripIsWrittenOut) {
    EngineMachine machine;
    ASSERT_EQ(KDXMEM_OpenSwapFile(EngineMachine::FullDiskDir().c_str()), 1);
    EXPECT_EQ(KDXMEM_ExtendSwapFile(2 * EngineMachine::kFullDiskBytes), 0);
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXMEM_STS_SWAPWRITE});
    // The refused growth must not leave the file unusable: four strips, 16384 bytes, can still be
    // reserved afterwards.
    ASSERT_EQ(KDXMEM_ExtendSwapFile(4 * kStrip), 1);  // what the disk still holds
    // Strip 20 lives at 20 x 4096 bytes, past what the disk can hold.
    std::vector<tagStripTable> table(22);
    KDXMEM_SetStripSize(kStrip);
    // Strips 0 to 19 are marked as already swapped out, so strip 20 is the only candidate for
    // eviction. Slot 21 stays zero behind it.
    for (int i = 0; i <= 20; ++i) {
        table[static_cast<std::size_t>(i)] = {static_cast<std::uint16_t>(i == 20 ? 0x8000 : 0x4000), nullptr};
    }
    table[20].lpBits = static_cast<std::uint8_t*>(KDXMEM_Alloc(kStrip, 0));
    KDXMEM_RegisterPage(table.data(), nullptr, 0);
    EXPECT_EQ(KDXMEM_EvictStrip(), nullptr);
    EXPECT_EQ(machine.TakeCodes(), std::vector<KDXSTATUS>{KDXMEM_STS_SWAPWRITE});
    // A failed write leaves flags and pointer alone, so the strip's bits are not lost.
    EXPECT_EQ(table[20].wFlags, 0x8000);
    EXPECT_NE(table[20].lpBits, nullptr);
    KDXMEM_UnregisterPage(table.data());
    KDXMEM_Free(table[20].lpBits);
}

TEST(KdxMem, ReferencesLockAndFree) {
    EngineMachine machine;
    tagPortableMemRef ref{};
    void* lp = KDXMEM_RefAlloc(&ref, 100, KDXMEM_NOREPORT);
    ASSERT_NE(lp, nullptr);
    EXPECT_EQ(ref.h, lp);
    EXPECT_EQ(ref.lp, lp);
    // Allocating counts as the first lock, so two more make three. RefFree frees and clears the
    // reference whatever the count is.
    EXPECT_EQ(ref.wLockCount, 1);
    EXPECT_EQ(KDXMEM_RefLock(&ref), lp);
    EXPECT_EQ(KDXMEM_RefLock(&ref), lp);
    EXPECT_EQ(ref.wLockCount, 3);
    KDXMEM_RefFree(&ref);
    EXPECT_EQ(ref.h, nullptr);
    EXPECT_EQ(ref.lp, nullptr);
    EXPECT_EQ(ref.wLockCount, 0);
    KDXMEM_RefFree(&ref);  // an empty reference frees nothing
}

TEST(KdxMem, FarHeapCheckOfASoundHeap) {
    EngineMachine machine;
    void* a = KDXMEM_Alloc(500, 0);
    // Null is the result for an intact heap; the check runs while a block is still allocated.
    EXPECT_EQ(KDXMEM_CheckFarHeap(), nullptr);
    KDXMEM_Free(a);
}

}  // namespace
