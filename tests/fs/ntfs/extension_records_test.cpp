// Folders whose attributes do not fit one FILE record, over ntfs-names*.img (ntfs-3g moved the index root of
// "Long names" into an extension record; the variants were patched from it): the folder lists every file with
// the bytes written, wherever its attribute list, index root and index allocation lie; an extension record
// that cannot be read is named in the log and the folder lists the files it still reaches. The deleted-file
// and the lost-file scans list the folder's files as well.

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "engine/volume_item.h"
#include "foundation/format.h"
#include "fs/ntfs/ntfs_volume.h"
#include "tests/fs/ntfs/lost_test_support.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/fs/ntfs/ntfs_test_records.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/fs/whole_disk.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

constexpr const char* kFolder = "Long names";

std::string FixtureFile(const std::string& name) {
    return NtfsFixtureDir() + "/" + name;
}

// The live files as written through the mount (IMAGE.written).
OracleSet WrittenFiles(const std::string& image) {
    return ReadWrittenFiles(FixtureFile(image) + ".written")[0];
}

// The live files The Sleuth Kit reads (the manifest of fls and icat), the metadata files left out.
OracleSet TskFiles(const std::string& image) {
    OracleSet files;
    for (const TManifestEntry& e : NtfsManifest(image))
        if (!e.path.empty() && e.path[0] != '$') files.insert({e.path, e.size, e.sha256, false});
    return files;
}

OracleSet WithoutMetadata(const OracleSet& files) {
    OracleSet out;
    for (const OracleFile& f : files)
        if (f.path.empty() || f.path[0] != '$') out.insert(f);
    return out;
}

// The first of the two extension records the split of ntfs-names-frag.img made, and the files whose index
// entries lie in the leaf block it holds (IMAGE.apart).
struct Apart {
    int64_t leafRecord = 0;
    std::set<std::string> paths;
};
Apart ReadApart() {
    Apart apart;
    std::istringstream in(ReadFileText(FixtureFile("ntfs-names-frag.img.apart")));
    std::string line;
    if (std::getline(in, line)) std::istringstream(line) >> apart.leafRecord;
    while (std::getline(in, line))
        if (!line.empty()) apart.paths.insert(std::string(kFolder) + "/" + line);
    return apart;
}

// The files below a folder item, by their paths in the volume, whatever flags the scan gave them.
OracleSet FolderFiles(TVolumeItem* folder) {
    OracleSet out;
    for (const OracleFile& f : WithPrefix(ItemFileSet(folder), std::string(kFolder) + "/"))
        out.insert({f.path, f.size, f.sha256, false});
    return out;
}

OracleSet WithoutPaths(const OracleSet& files, const std::set<std::string>& paths) {
    OracleSet out;
    for (const OracleFile& f : files)
        if (!paths.count(f.path)) out.insert(f);
    return out;
}

struct FolderRow {
    const char* what;
    const char* image;
    // The first extension record the split made cannot be read (its disk blocks fail).
    bool leafRecordUnreadable;
};
void PrintTo(const FolderRow& r, std::ostream* os) {
    *os << r.what;
}

class NtfsExtensionRecords : public ::testing::TestWithParam<FolderRow> {};

}  // namespace

// Mounted, the volume lists every file it reaches with the bytes written and those The Sleuth Kit reads.
// Where the extension record that holds a leaf block of the index cannot be read, the log names it, and the
// folder lists all its other files: those whose entries lie in the blocks the base record and the other
// extension record hold.
TEST_P(NtfsExtensionRecords, TheFolderListsWhatItReaches) {
    const FolderRow& row = GetParam();
    QV_REQUIRE_NTFS_FIXTURES();
    ScopedTestLogger log(LL_INFO);
    const std::vector<uint8_t>& image = NtfsImageBytes(row.image);
    TNtfsImage m(image);
    const Apart apart = ReadApart();
    ASSERT_GT(apart.leafRecord, 64);
    ASSERT_FALSE(apart.paths.empty());
    if (row.leafRecordUnreadable) {
        const int64_t ofs = RecordDiskOfs(image, apart.leafRecord);
        m.disk->failBlocks(ofs / 512, (ofs + 1023) / 512);
    }
    ASSERT_TRUE(m.volume->mount(true));
    TVolumeItem* folder = FindItem(m.volume->rootItem, kFolder);
    ASSERT_NE(folder, nullptr);

    OracleSet want = WrittenFiles(row.image);
    ASSERT_EQ(want.size(), 15u);  // top.txt and the 14 files of the folder
    EXPECT_EQ(TskFiles(row.image), want);
    if (row.leafRecordUnreadable) want = WithoutPaths(want, apart.paths);
    EXPECT_EQ(WithoutMetadata(ItemFileSet(m.volume->rootItem)), want);

    const std::string named = Format("its extension record %d,", {apart.leafRecord});
    EXPECT_EQ(log.contains(named), row.leafRecordUnreadable);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, NtfsExtensionRecords,
    ::testing::Values(
        FolderRow{"a non-resident list, the root in an extension record", "ntfs-names.img", false},
        FolderRow{"a resident list", "ntfs-names-reslist.img", false},
        FolderRow{"the allocation in extension records apart from the root", "ntfs-names-frag.img", false},
        FolderRow{"an extension record that cannot be read", "ntfs-names-frag.img", true}),
    [](const auto& info) { return TestName(info.param.what); });

// The deleted-file scan lists the folder's deleted file below "NTFS deleted" in the folder it had; the
// lost-file scan finds the volume by its boot sector and lists the folder's live files with the bytes
// written.
TEST(NtfsExtensionRecordScans, DeletedAndLostFileScansListTheFolder) {
    QV_REQUIRE_NTFS_FIXTURES();
    const std::vector<uint8_t>& image = NtfsImageBytes("ntfs-names.img");
    OracleSet inFolder;
    for (const OracleFile& f : WrittenFiles("ntfs-names.img"))
        if (f.path.rfind(std::string(kFolder) + "/", 0) == 0) inFolder.insert(f);
    ASSERT_EQ(inFolder.size(), 14u);

    {
        TLostScan scan(image, 512);
        scan.run(scanDeletedFiles);
        TVolumeItem* root = scan.rec.getRootItem();
        ASSERT_NE(root, nullptr);
        TVolumeItem* deleted = FindItem(root, std::string("NTFS deleted/") + kFolder);
        ASSERT_NE(deleted, nullptr);
        ASSERT_EQ(deleted->getChildCount(true), 1);
        EXPECT_EQ(deleted->getChild(0, true)->name.substr(0, 3), "07 ");
        EXPECT_TRUE(deleted->getChild(0, true)->isDeleted());
    }
    {
        TLostScan scan(PlacedImage(image, kMiB, 0), 512);
        scan.run(scanLostFiles);
        const auto volumes = scan.volumes();
        ASSERT_EQ(volumes.size(), 1u);
        TVolumeItem* folder = FindItem(volumes.begin()->second->rootItem, kFolder);
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(FolderFiles(folder), inFolder);
    }
}
