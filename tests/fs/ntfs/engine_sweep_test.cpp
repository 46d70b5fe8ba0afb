// The engine's mutation sweep over the NTFS volume with deletions: damaged copies (half of them in the boot
// sector, the first 80 records of the $MFT and the backup boot sector) are mounted automatically, browsed, read, and scanned
// for deleted files with every reader and the carver; each must end without a sanitizer report, a leak or an
// exception.

#include <gtest/gtest.h>

#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/mutation_sweep.h"

TEST(NtfsEngineSweep, DamagedVolumesEndCleanly) {
    QV_REQUIRE_NTFS_FIXTURES();
    ScopedEngineKinds kinds;
    const std::vector<uint8_t>& bytes = NtfsImageBytes("ntfs-del.img");
    SweepImage image{"ntfs-del.img", bytes, {}, 512};
    const uint64_t mft = static_cast<uint64_t>(RecordDiskOfs(bytes, 0));
    image.metadata = {{0, 512}, {mft, 80 * 1024}, {bytes.size() - 512, 512}};
    SweepOptions options;
    options.seeds = 150;
    options.headBytes = 8192;
    options.maxFileRead = 1 << 20;
    const SweepResult result = RunMutationSweep({image}, options);
    EXPECT_EQ(result.copies, 150u);
    ExpectNoSweepFaults(result);
    RecordProperty("slowest_copy_seconds", std::to_string(result.slowestSeconds));
}
