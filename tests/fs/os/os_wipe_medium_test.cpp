// The wipe of a file through the operating system reaches the medium: an ext2 image on a loop device, a file
// written there, its blocks (debugfs) read back after the wipe and unmount hold none of its old bytes. Needs
// root and a loop device (under CI=true their absence is a failure).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "engine/params.h"
#include "fs/os/os_volume.h"
#include "tests/support/memory_disk.h"
#include "tests/support/mount_guard.h"
#include "tests/support/test_env.h"

namespace {

// Asks debugfs for the blocks of a file in the image and reads the numbers it prints; a failing
// debugfs gives an empty list, and reading stops at the first word that is not a number.
std::vector<int64_t> FileBlocks(const std::string& image, const std::string& file) {
    std::string out;
    std::vector<int64_t> blocks;
    if (RunProgram({"debugfs", "-R", "blocks " + file, image}, &out, false) != 0) return blocks;
    std::istringstream words(out);
    for (int64_t b; words >> b;) blocks.push_back(b);
    return blocks;
}

}  // namespace

TEST(OSVolumeMedium, NoOldByteStaysOnTheMediumAfterAWipe) {
    for (const char* tool : {"mke2fs", "debugfs"}) QV_REQUIRE_TOOL(tool);
    QV_REQUIRE_LOOP_DEVICES();
    TempDir dir;
    const std::string image = dir.file("ext2.img");
    const std::string mnt = dir.file("mnt");
    ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
    // 16 << 20 is 16777216 zero bytes, a 16 MiB image.
    WriteFileBytes(image, std::vector<uint8_t>(16 << 20, 0));
    // Blocks of 1024 bytes, which is why a block b is read later at offset b * 1024.
    ASSERT_EQ(RunProgram({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", image}), 0);

    std::string old;
    // 50000 copies of the four-byte marker make 200000 bytes.
    for (int i = 0; i < 50000; ++i) old += "OLD!";
    {
        ScopedLoopDevice loop(image);
        ASSERT_TRUE(loop.ok()) << loop.error();
        ScopedMount m(loop.device(), mnt);
        ASSERT_TRUE(m.ok()) << m.error();
        WriteFileBytes(mnt + "/f", old);
        // Unmounted before debugfs reads the image, so the file's blocks are on it.
        ASSERT_TRUE(m.unmount());
    }
    const std::vector<int64_t> blocks = FileBlocks(image, "/f");
    // 200000 / 1024 is 195 in integer division, the fewest data blocks the file can take.
    ASSERT_GE(blocks.size(), old.size() / 1024);

    {
        ScopedLoopDevice loop(image);
        ASSERT_TRUE(loop.ok()) << loop.error();
        ScopedMount m(loop.device(), mnt);
        ASSERT_TRUE(m.ok()) << m.error();
        TMemoryDisk disk(8, 512);
        disk.setMountPoint(mnt);
        TScanParams scanParams(0);
        TOSVolume volume(&disk, &scanParams);
        ASSERT_TRUE(volume.mount(true));
        volume.rootItem->addChildren(0);
        TVolumeItem* f = nullptr;
        for (int32_t i = 0; i < volume.rootItem->getChildCount(true); ++i)
            if (volume.rootItem->getChild(i, true)->name == "f") f = volume.rootItem->getChild(i, true);
        ASSERT_NE(f, nullptr);
        // A 64 KiB pattern: the 200000 bytes go in three full pieces and one of 3392.
        std::vector<uint8_t> pattern(65536, 0x5A);
        TWipeParams params(pattern.data(), static_cast<uint32_t>(pattern.size()), 0);
        EXPECT_EQ(f->wipe(&params), 0);
        EXPECT_FALSE(FileExistsUNC(mnt + "/f"));
        // Unmounted so that the wipe's writes are in the image before it is read.
        ASSERT_TRUE(m.unmount());
    }

    const std::vector<uint8_t> after = ReadFileBytes(image);
    int oldBlocks = 0;
    for (int64_t b : blocks) {
        const std::string block(after.begin() + b * 1024, after.begin() + (b + 1) * 1024);
        // Any of the file's former blocks still holding the marker counts as an old block.
        if (block.find("OLD!") != std::string::npos) ++oldBlocks;
    }
    EXPECT_EQ(oldBlocks, 0) << "of " << blocks.size() << " blocks";
}
