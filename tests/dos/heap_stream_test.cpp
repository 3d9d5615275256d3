// The C runtime's far and near heaps (bounded, walkable) and buffered streams with text mode.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/dos/heap.h"
#include "platform/dos/stream.h"
#include "tests/dos/dos_test_util.h"

namespace {

// Exercises the two heaps and the buffered streams through their public calls. The heap tests
// share this fixture: each starts on freshly reset heaps, 64 KB far and 8 KB near, small enough to
// fill, and teardown puts larger ones in place for whatever runs next in the process. The stream
// tests use no fixture; each builds a temporary machine, calls setEnv before opening its first
// stream, and compares what the streams report with the bytes of the host file behind drive C.
class HeapTest : public ::testing::Test {
  protected:
    void SetUp() override { dos::ResetHeaps(64 * 1024, 8 * 1024); }
    void TearDown() override { dos::ResetHeaps(409600, 60000); }
};

TEST_F(HeapTest, FarHeapIsBoundedAndMergesWhatIsFreed) {
    EXPECT_EQ(dos::CheckFarHeap(), dos::HeapState::kEmpty);
    const std::uint32_t whole = dos::FarHeapLeft();
    EXPECT_GT(whole, 60000u);
    EXPECT_LE(whole, 64u * 1024);
    EXPECT_EQ(dos::FarAlloc(whole + 1), nullptr);
    std::vector<void*> blocks;
    while (void* block = dos::FarAlloc(4000)) {
        std::memset(block, 0xAB, 4000);
        blocks.push_back(block);
    }
    // Each 4000-byte block costs 4016 bytes, the extra 16 being the heap's own header, so a heap
    // reporting 65000 bytes yields 65000 / 4016 = 16 blocks.
    EXPECT_EQ(blocks.size(), whole / 4016);
    EXPECT_EQ(dos::CheckFarHeap(), dos::HeapState::kOk);
    // Free every other block: no 8000-byte block until neighbours are merged.
    for (std::size_t i = 0; i < blocks.size(); i += 2) {
        dos::FarFree(blocks[i]);
    }
    EXPECT_EQ(dos::FarAlloc(8000), nullptr);
    // Each block still held lies next to space already freed, so freeing it has to join the
    // neighbours; otherwise the heap would not report its starting size again.
    for (std::size_t i = 1; i < blocks.size(); i += 2) {
        dos::FarFree(blocks[i]);
    }
    EXPECT_EQ(dos::FarHeapLeft(), whole);
    EXPECT_EQ(dos::CheckFarHeap(), dos::HeapState::kEmpty);
    dos::FarFree(nullptr);
}

TEST_F(HeapTest, NearBlocksAreToldFromFarOnes) {
    void* nearBlock = dos::NearAlloc(100);
    void* farBlock = dos::FarAlloc(100);
    ASSERT_NE(nearBlock, nullptr);
    ASSERT_NE(farBlock, nullptr);
    EXPECT_TRUE(dos::IsNearBlock(nearBlock));
    EXPECT_FALSE(dos::IsNearBlock(farBlock));
    // 9000 bytes exceed the 8192 of the near heap. The request fails although the far heap has
    // room: near requests do not spill over.
    EXPECT_EQ(dos::NearAlloc(9000), nullptr);
    dos::NearFree(nearBlock);
    dos::FarFree(farBlock);
}

#if !defined(__SANITIZE_ADDRESS__)
// A write before a block damages the heap's own bookkeeping, and the walk says where.
TEST_F(HeapTest, CheckFindsADamagedNode) {
    auto* first = static_cast<std::uint8_t*>(dos::FarAlloc(100));
    auto* second = static_cast<std::uint8_t*>(dos::FarAlloc(100));
    ASSERT_EQ(dos::CheckFarHeap(), dos::HeapState::kOk);
    // Bytes 16 to 1 before a block are its header, so this spoils the second node and leaves the
    // first intact.
    std::memset(second - 8, 0x55, 4);
    EXPECT_EQ(dos::CheckFarHeap(), dos::HeapState::kBadNode);
    // The first block's header opens the heap. The second node is still damaged, yet the walk must
    // report the bad start, which it meets first. Neither block is freed; teardown resets the
    // heaps.
    std::memset(first - 16, 0x55, 4);
    EXPECT_EQ(dos::CheckFarHeap(), dos::HeapState::kBadStart);
}
#endif

TEST(Streams, TextModeTranslatesLineEndsAndStopsAtTheEndMark) {
    testsupport::TempMachine machine;
    machine.setEnv();
    dos::Stream* out = dos::OpenStream("C:\\AUTOEXEC.BAT", "w");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(dos::WriteText("@ECHO OFF\nPATH C:\\DOS\n", out), 0);
    // 9 characters and CR LF make 11, 11 characters and CR LF make 13: 24 in all, though only 22
    // were passed in.
    EXPECT_EQ(dos::TellStream(out), 24) << "a position in the file, CRs counted";
    ASSERT_EQ(dos::CloseStream(out), 0);
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/C/AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS\r\n");

    // The literal is split after the end mark because a hex escape takes in all hex digits that
    // follow, and the A and F of AFTER are such digits.
    dostest::WriteHostFile(machine.path() + "/C/AUTOEXEC.BAT",
                           "ONE\r\nTWO\r\n\x1A"
                           "AFTER");
    dos::Stream* in = dos::OpenStream("C:\\AUTOEXEC.BAT", "r");
    ASSERT_NE(in, nullptr);
    char line[64];
    ASSERT_NE(dos::ReadLine(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "ONE\n");
    ASSERT_NE(dos::ReadLine(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "TWO\n");
    EXPECT_EQ(dos::ReadLine(line, sizeof line, in), nullptr);
    EXPECT_EQ(dos::TellStream(in), 10) << "the stream stands at the end mark";
    dos::CloseStream(in);

    dos::Stream* binary = dos::OpenStream("C:\\AUTOEXEC.BAT", "rb");
    char bytes[64];
    // Binary mode hands over everything: 5 + 5 bytes of lines, the end mark, and the 5 bytes after
    // it.
    EXPECT_EQ(dos::ReadStream(bytes, 1, sizeof bytes, binary), 16u);
    dos::CloseStream(binary);
}

TEST(Streams, AppendUpdateAndSeek) {
    testsupport::TempMachine machine;
    dostest::WriteHostFile(machine.path() + "/C/LOG.TXT", "first");
    machine.setEnv();
    dos::Stream* log = dos::OpenStream("C:\\LOG.TXT", "ab");
    ASSERT_NE(log, nullptr);
    // The result counts items, not bytes: one item of 7 bytes gives 1.
    EXPECT_EQ(dos::WriteStream("+second", 7, 1, log), 1u);
    ASSERT_EQ(dos::CloseStream(log), 0);
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/C/LOG.TXT"), "first+second");

    dos::Stream* update = dos::OpenStream("C:\\LOG.TXT", "r+b");
    ASSERT_NE(update, nullptr);
    char bytes[6] = "";
    EXPECT_EQ(dos::ReadStream(bytes, 5, 1, update), 1u);
    EXPECT_EQ(dos::TellStream(update), 5);
    // No seek comes between the read and this write, so the stream itself must drop its read-ahead
    // and write at offset 5, over the '+'.
    EXPECT_EQ(dos::WriteStream("!", 1, 1, update), 1u);  // lands right after what was read
    // Origin 2 is the end of the file: of 12 bytes, the one at offset 11 is read next.
    ASSERT_EQ(dos::SeekStream(update, -1, 2), 0);
    EXPECT_EQ(dos::ReadStream(bytes, 1, 1, update), 1u);
    EXPECT_EQ(bytes[0], 'd');
    ASSERT_EQ(dos::CloseStream(update), 0);
    EXPECT_EQ(dostest::ReadHostFile(machine.path() + "/C/LOG.TXT"), "first!second");

    EXPECT_EQ(dos::OpenStream("C:\\NONE\\X.TXT", "w"), nullptr);
    EXPECT_EQ(dos::OpenStream("C:\\NONE.TXT", "r"), nullptr);
    dos::Stream* readOnly = dos::OpenStream("C:\\LOG.TXT", "rb");
    EXPECT_EQ(dos::WriteStream("x", 1, 1, readOnly), 0u);
    EXPECT_TRUE(dos::StreamError(readOnly));
    dos::CloseStream(readOnly);
}

}  // namespace
