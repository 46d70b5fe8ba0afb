/*
 * Tests TDiskStream, a byte stream over a disk. The stream holds one lock on the disk while it
 * lives and gives it back when destroyed, which closes the device. It clips reads at the disk's
 * end and returns 0 from Write. A seek that would leave the disk's range, or a read that fails,
 * keeps the position. Byte requests turn into device reads of whole blocks.
 */
#include "disk/disk_stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "disk/read_cancel.h"
#include "tests/support/memory_disk.h"

namespace {

using Reads = std::vector<TMemoryDisk::DeviceRead>;

TEST(DiskStream, ReadsAreClippedToTheDisk) {
    TMemoryDisk disk(2048);  // 1 MiB
    const int64_t size = 1048576;
    {
        TDiskStream stream(&disk);
        // While it lives, the stream holds exactly one lock on the disk.
        EXPECT_EQ(disk.getLockCount(), 1u);
        EXPECT_EQ(stream.Size(), size);
        std::vector<uint8_t> buf(100);
        EXPECT_EQ(stream.Seek(size - 6, soFromBeginning), size - 6);
        // At size - 6 only 6 of the 100 requested bytes remain, so Read returns 6 and the position
        // lands exactly on the size; a further read then gets 0.
        EXPECT_EQ(stream.Read(buf.data(), 100), 6);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 6), TMemoryDisk::Pattern(size - 6, 6));
        EXPECT_EQ(stream.Position(), size);
        EXPECT_EQ(stream.Read(buf.data(), 100), 0);
        EXPECT_EQ(stream.Seek(-1, soFromEnd), size - 1);
        // Write returns 0 even for a position inside the disk, and writes nothing.
        EXPECT_EQ(stream.Write(buf.data(), 10), 0);
    }
    EXPECT_EQ(disk.getLockCount(), 0u);
    EXPECT_FALSE(disk.deviceOpen());
}

TEST(DiskStream, SeekOutsideTheDiskKeepsThePosition) {
    TMemoryDisk disk(16);
    TDiskStream stream(&disk);
    ASSERT_EQ(stream.Seek(100, soFromBeginning), 100);
    // Each target lies outside 0..8192: 100 - 101 = -1, 8192 + 1, and 100 + INT64_MAX would
    // overflow. Seek answers -1 for all three and leaves the position at 100.
    EXPECT_EQ(stream.Seek(-101, soFromCurrent), -1);
    EXPECT_EQ(stream.Seek(1, soFromEnd), -1);
    EXPECT_EQ(stream.Seek(INT64_MAX, soFromCurrent), -1);
    EXPECT_EQ(stream.Position(), 100);
    EXPECT_EQ(stream.Seek(0, soFromEnd), 16 * 512);
}

TEST(DiskStream, AlignedRequestsReadWholeBlocks) {
    TMemoryDisk disk(64);
    TDiskStream stream(&disk);
    disk.resetCounters();
    std::vector<uint8_t> buf(2048);
    stream.SetPosition(1024);
    ASSERT_EQ(stream.Read(buf.data(), 2048), 2048);
    EXPECT_EQ(buf, TMemoryDisk::Pattern(1024, 2048));
    // Bytes 1024..3071 are exactly blocks 2..5, so one device read of 4 blocks serves them.
    EXPECT_EQ(disk.readLog(), (Reads{{2, 4, true}}));

    disk.resetCounters();
    stream.SetPosition(1030);
    ASSERT_EQ(stream.Read(buf.data(), 600), 600);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 600), TMemoryDisk::Pattern(1030, 600));
    // Bytes 1030..1629 touch block 2 (1024..1535) and block 3 (1536..2047), and each is read on
    // its own.
    EXPECT_EQ(disk.readLog(), (Reads{{2, 1, true}, {3, 1, true}}));
    EXPECT_EQ(stream.Position(), 1630);
}

TEST(DiskStream, FailedReadKeepsThePosition) {
    TMemoryDisk disk(64);
    TDiskStream stream(&disk);
    // Reads in bulk give a failing request up at once.
    const TScopedBulkReads bulk;
    disk.failBlocks(4, 4);
    std::vector<uint8_t> buf(512);
    stream.SetPosition(4 * 512);
    // Block 4 fails, so Read returns 0 and the position stays at 2048.
    EXPECT_EQ(stream.Read(buf.data(), 512), 0);
    EXPECT_EQ(stream.Position(), 4 * 512);
}

}  // namespace
