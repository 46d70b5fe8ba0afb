// Partitioned cards and disks of every kind the readers read, scanned whole and partition by partition with every
// reader of a lost-file scan, for deleted and for lost files: each partition that mounts is listed by the whole
// disk's scan as its own scan lists it, and its live files hold the bytes written to them.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/engine_types.h"
#include "tests/support/fs/analyser_scan.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/test_env.h"

namespace {

struct Row {
    // The fixture folder and image.
    const char* folder;
    const char* image;
    // What the partition's scans and the whole disk's list as live files, per partition: the files of IMAGE.written
    // (lines of three fields: the volume at sector 2048), and of IMAGE.inner (an image kept in a file there).
    bool withInner = false;
    // A lost-file scan lists exactly the written files as each partition's live files (a deleted-file scan lists no
    // live file of an NTFS, ext2/3 or HFS+ volume).
    bool writtenAreLive = true;
    std::set<std::string> cut = {};
    // Files of an older volume whose bytes go on behind a partition's end: read whole from the disk by the whole
    // disk's scan (their bytes in IMAGE.old).
    std::set<std::string> crossing = {};
};

// The geometry of each row in its comment: the kinds, cluster sizes and the partitions' first sectors.
const Row kRows[] = {
    // FAT32 512 B at 2048 and FAT16 2 KiB behind it.
    {"fat", "twofat.img"},
    // FAT32 512 B at 2048 over an older FAT16 2 KiB at 16384.
    {"fat", "leftover.img"},
    // Two FAT16 1 KiB.
    {"fat", "twosame.img"},
    // FAT32 512 B at 2048 over an older FAT16 4 KiB at sector 63.
    {"cards", "repart63.img"},
    // FAT16 16 KiB at 8192 (4 MiB), formatted in a camera over a FAT32 512 B at 2048.
    {"cards", "camera.img"},
    // FAT16 2 KiB at sector 63 whose chains of three files are cut.
    {"cards", "worn.img", false, true, {"DCIM/100WRN/W_0004.JPG", "DCIM/100WRN/W_0014.JPG", "DCIM/100WRN/W_0024.JPG"}},
    // FAT12 1 KiB at sector 63 and FAT12 32 KiB at 16384, over an older FAT16 2 KiB at 2048 whose BIG.BIN goes on
    // behind the first partition's end.
    {"cards", "crossing.img", false, true, {}, {"DCIM/100OLD/BIG.BIN"}},
    // FAT32 512 B at 2048 holding a FAT12 image in one file.
    {"cards", "image-whole.img", true},
    // FAT32 512 B at 2048 holding a FAT12 image in two pieces around another file: no volume in use.
    {"cards", "image-split.img"},
    // FAT16 2 KiB at 63, exFAT 4 KiB at 32768, NTFS 4 KiB at 81920, ext3 1 KiB at 131072.
    {"cards", "four.img"},
    // GPT: FAT16 2 KiB at 8192 and NTFS 4 KiB at 49152 over an older exFAT at 2048.
    {"cards", "gpt-over-exfat.img"},
    // exFAT 4 KiB and 32 KiB at 2048; the 4 KiB one formatted NTFS (its files no longer live).
    {"exfat", "exfat-card-4k.img"},
    {"exfat", "exfat-card-32k.img"},
    {"exfat", "exfat-card-ntfs.img", false, false, {"DCIM/FAR.BIN"}},
    // GPT: NTFS 4 KiB at 4352 and exFAT 4 KiB at 81920 over an older FAT32 at 2048.
    {"exfat", "gpt-over-fat32.img"},
    // NTFS 4 KiB at 2048 and FAT16 behind it; FAT32 at 8192 over an older NTFS at 2048.
    {"ntfs-card", "ntfs-card-parts.img"},
    {"ntfs-card", "ntfs-card-reformat.img"},
    // ext2 and FAT16.
    {"ext2", "ext-cards.img"},
    // HFS+ at 2048 and FAT16 1 KiB at 6400 over an older HFS+ copy.
    {"hfs", "hfs-over.img"},
    // GPT cards formatted again by a tool that writes sector 0 alone: an MBR whose FAT32 512 B at 8192 or 2048,
    // FAT16 2 KiB at 63 or exFAT 4 KiB at 8192 lies over the GPT's old FAT32 at 2048.
    {"partitions", "stale-gpt-fat32-4m.img"},
    {"partitions", "stale-gpt-fat32-1m.img"},
    {"partitions", "stale-gpt-fat16-63.img"},
    {"partitions", "stale-gpt-exfat-4m.img"},
    // GPT of an EFI System FAT12, a Linux-type partition without a volume, a basic-data FAT16 and a Linux-type ext3.
    {"partitions", "gpt-linux-types.img"},
    // An MBR whose first entry runs into the second: FAT16 1 KiB at 2048, FAT32 512 B at 18432, FAT12 4 KiB at
    // 92160, ext2 1 KiB at 122880.
    {"lost-tables", "overlap.img"},
};

// The files written to the row's image as WholeDiskCheck takes them.
void ReadRow(const Row& row, const std::string& path, WholeDiskCheck& check) {
    check.written = ReadWrittenFiles(path + ".written", 2048);
    if (row.withInner)
        for (const auto& [sector, files] : ReadWrittenFiles(path + ".inner", 2048))
            check.written[sector].insert(files.begin(), files.end());
    check.cut = row.cut;
    if (!row.crossing.empty()) {
        for (const auto& [sector, files] : ReadWrittenFiles(path + ".old", 2048))
            for (const OracleFile& f : files)
                if (row.crossing.count(f.path) != 0) check.crossing[f.path] = f;
        ASSERT_EQ(check.crossing.size(), row.crossing.size()) << "not in " << path << ".old";
    }
}

}  // namespace

// Each row scanned for deleted and for lost files, whole and partition by partition (ExpectWholeDiskReadsPartitionsAsTheirScans):
// the whole disk's folder of each partition that mounts lists what the partition's scan lists, by volume, with the
// same bytes (but the files named crossing, which the whole disk reads whole); live files hold the bytes written.
TEST(WholeDiskRegions, EachPartitionReadsAsItsOwnScanAndAsWritten) {
    for (const Row& row : kRows) {
        for (const TScanType type : {scanDeletedFiles, scanLostFiles}) {
            SCOPED_TRACE(testing::Message() << row.folder << "/" << row.image << ", " << ScanTypeName(type));
            QV_REQUIRE_FS_FIXTURE(path, row.folder, row.image);
            WholeDiskCheck check;
            ReadRow(row, path, check);
            check.types = LostFileScanTypes();
            check.scanType = type;
            check.writtenAreLive = row.writtenAreLive && type == scanLostFiles;
            ExpectWholeDiskReadsPartitionsAsTheirScans(ReadFileBytes(path), check);
        }
    }
}
