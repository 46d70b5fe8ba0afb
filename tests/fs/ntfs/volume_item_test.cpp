// The NTFS kind in the engine: automatic mounting finds the volume under its label, its tree from the root item
// equals The Sleuth Kit's, items answer from their directory entries without reading their records, saving
// writes the data, the streams beside the file and the $FILE_NAME times, and the texts and metadata ranges.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "disk/disk.h"
#include "engine/item_save.h"
#include "engine/params.h"
#include "engine/recovery_mounter.h"
#include "foundation/range_collection.h"
#include "fs/ntfs/index_entries.h"
#include "fs/ntfs/ntfs_volume_item.h"
#include "fs/ntfs/register.h"
#include "tests/fs/ntfs/ntfs_image.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/item_lookup.h"
#include "tests/support/limited_save_files.h"
#include "tests/support/mount_guard.h"
#include "tests/support/saved_file.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

// The live files of a manifest as a file set (the metadata files, whose names begin with "$", left out).
OracleSet ManifestSet(const std::vector<TManifestEntry>& manifest) {
    OracleSet set;
    for (const TManifestEntry& e : manifest)
        if (e.path.empty() || e.path[0] != '$') set.insert({e.path, e.size, e.sha256, false});
    return set;
}

OracleSet WithoutMetadata(const OracleSet& files) {
    OracleSet out;
    for (const OracleFile& f : files)
        if (f.path.empty() || f.path[0] != '$') out.insert(f);
    return out;
}

struct MountedImage {
    explicit MountedImage(const std::string& name) : image(NtfsImageBytes(name)) {}
    bool mount() { return image.volume->mount(true); }
    TNTFSVolumeItem* root() { return dynamic_cast<TNTFSVolumeItem*>(image.volume->rootItem); }
    TNtfsImage image;
};

}  // namespace

TEST(NtfsEngine, AutomountPicksNtfsWithTheLabelAsName) {
    QV_REQUIRE_NTFS_FIXTURES();
    ScopedEngineKinds kinds;
    TMemoryDisk disk(std::vector<uint8_t>(NtfsImageBytes("ntfs-del.img")), 512);
    TScanParams params(0);
    TRecoveryMounter mounter(&params);
    TFileSystemType type = fsNone;
    TVolume* volume = nullptr;
    ASSERT_TRUE(mounter.automount(&disk, true, type, volume));
    std::unique_ptr<TVolume> owned(volume);
    EXPECT_EQ(type, fsNTFS);
    EXPECT_EQ(volume->volumeKind, 7);
    EXPECT_EQ(volume->name, "QVDEL");
    ASSERT_NE(volume->rootItem, nullptr);
    std::unique_ptr<TVolumeItem> root(volume->rootItem);
    EXPECT_EQ(root->name, "QVDEL");
    EXPECT_TRUE(root->hasFlag(TVolumeItem::IS_FS_ROOT));
    EXPECT_EQ(root->getID(), 5);
    EXPECT_EQ(root->kind, TNTFSVolumeItem::ItemKindNTFS);
}

class NtfsTrees : public ::testing::TestWithParam<const char*> {};

// Browsing from the root item reaches every live file with the bytes The Sleuth Kit reads.
TEST_P(NtfsTrees, BrowsingFromTheRootEqualsTheManifest) {
    QV_REQUIRE_NTFS_FIXTURES();
    MountedImage m(GetParam());
    ASSERT_TRUE(m.mount());
    ASSERT_NE(m.root(), nullptr);
    EXPECT_EQ(WithoutMetadata(ItemFileSet(m.root())), ManifestSet(NtfsManifest(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsTrees, ::testing::Values("ntfs-del.img", "ntfs-64k.img"),
                         [](const auto& info) { return std::string(info.param).substr(5, 3); });

// A child made from a directory entry answers its id, parent, times and attributes from the entry; its record
// is loaded only for what the entry does not hold, and for its size, which the record's data bounds.
TEST(NtfsItems, EntriesAnswerWithoutTheirRecord) {
    QV_REQUIRE_NTFS_FIXTURES();
    MountedImage m("ntfs-del.img");
    ASSERT_TRUE(m.mount());
    auto* photo = dynamic_cast<TNTFSVolumeItem*>(FindItem(m.root(), "photo.jpg"));
    ASSERT_NE(photo, nullptr);
    const TManifestEntry expected = ManifestFile(NtfsManifest("ntfs-del.img"), "photo.jpg");
    EXPECT_TRUE(photo->hasDirEntry());
    EXPECT_EQ(photo->getID(), expected.mft);
    EXPECT_EQ(photo->getParentID(), 5);
    EXPECT_NE(photo->getModificationTime(), 0u);
    EXPECT_EQ(photo->getRecord(), nullptr);
    EXPECT_EQ(photo->getEntryDiskOffset(), RecordDiskOfs(NtfsImageBytes("ntfs-del.img"), expected.mft));
    ASSERT_NE(photo->getRecord(), nullptr);
    EXPECT_EQ(photo->getSize(), expected.size);
    EXPECT_EQ(photo->getModificationTime(), photo->getRecord()->getModificationTime());
    // Its first data block, from the first run, is where the JPEG's bytes start on the disk.
    const std::vector<uint8_t>& bytes = NtfsImageBytes("ntfs-del.img");
    const int64_t at = photo->getFirstDataBlock() * 512;
    ASSERT_GT(at, 0);
    EXPECT_EQ(bytes[at], 0xFF);
    EXPECT_EQ(bytes[at + 1], 0xD8);

    auto* docs = FindItem(m.root(), "docs");
    ASSERT_NE(docs, nullptr);
    EXPECT_TRUE(docs->isContainer());
    EXPECT_EQ(docs->getSize(), 0);
    EXPECT_FALSE(photo->addChildren(0));
}

struct AttributeRow {
    uint32_t attributes;
    const char* text;
};

TEST(NtfsItems, AttributesText) {
    QV_REQUIRE_NTFS_FIXTURES();
    MountedImage m("ntfs-del.img");
    ASSERT_TRUE(m.mount());
    auto* note = dynamic_cast<TNTFSVolumeItem*>(FindItem(m.root(), "note.txt"));
    ASSERT_NE(note, nullptr);
    std::string text;
    note->getStreamsText(text);
    EXPECT_EQ(text, "Zone.Identifier");
    auto* photo = dynamic_cast<TNTFSVolumeItem*>(FindItem(m.root(), "photo.jpg"));
    photo->getStreamsText(text);
    EXPECT_EQ(text, "no ADS information");

    // The entry's copy of the attributes is what the text shows.
    for (const AttributeRow& row : {AttributeRow{0x20, "(32) Archive"}, AttributeRow{0, "(0)"},
                                    AttributeRow{0x2021, "(8225) Read only, Archive, NotContentIndexed"},
                                    AttributeRow{0x10004806, "(268453894) Hidden, System, Compressed, Encrypted, SubDir"}}) {
        std::vector<uint8_t> raw(0x60, 0);
        raw[0x00] = 70;
        raw[0x08] = 0x60;
        raw[0x10] = 5;
        for (int i = 0; i < 4; ++i) raw[0x48 + i] = static_cast<uint8_t>(row.attributes >> (8 * i));
        raw[0x50] = 1;
        raw[0x52] = 'x';
        TIdxDirEntry entry{TByteView(raw)};
        std::unique_ptr<TNTFSVolumeItem> item(TNTFSVolumeItem::CreateFromDirEntry(&entry, m.image.volume.get()));
        item->getAttributesText(text);
        EXPECT_EQ(text, row.text);
    }
}

// Saving a folder writes its files with the bytes of the manifest; a file's stream lands beside it as
// "name:stream", and the saved file carries the $FILE_NAME times.
TEST(NtfsSave, FolderStreamsAndTimes) {
    QV_REQUIRE_NTFS_FIXTURES();
    MountedImage m("ntfs-del.img");
    ASSERT_TRUE(m.mount());
    std::vector<uint8_t> buffer(65536);
    TSaveParams params(buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
    TempDir dir;
    params.destPath = dir.path();
    for (const char* path : {"docs", "note.txt", "photo.jpg"}) ASSERT_TRUE(saveItem(FindItem(m.root(), path), &params, ""));
    EXPECT_EQ(params.errorCount, 0);
    auto* note = dynamic_cast<TNTFSVolumeItem*>(FindItem(m.root(), "note.txt"));
    ASSERT_NE(note->getRecord(), nullptr);
    struct stat st {};
    ASSERT_EQ(stat(dir.file("note.txt").c_str(), &st), 0);  // before a read moves the access time
    EXPECT_NE(note->getRecord()->getModificationTime(), 0u);
    EXPECT_EQ(static_cast<uint32_t>(st.st_mtime), note->getRecord()->getModificationTime());
    EXPECT_EQ(static_cast<uint32_t>(st.st_atime), note->getRecord()->getAccessTime());
    for (const TManifestEntry& e : NtfsManifest("ntfs-del.img")) {
        if (e.path != "note.txt" && e.path != "photo.jpg" && e.path.rfind("docs/", 0) != 0) continue;
        SCOPED_TRACE(e.path);
        EXPECT_EQ(Sha256Hex(ReadFileBytes(dir.file(e.path))), e.sha256);
    }
    EXPECT_EQ(ReadFileText(dir.file("note.txt:Zone.Identifier")),
              ReadFileText(NtfsFixtureDir() + "/ntfs-del.img.zone"));
    // The data stream is the unnamed one again after the streams were written.
    EXPECT_EQ(ReadItemData(note), ReadFileText(dir.file("note.txt")));
}

// photo.jpg's entry in the root's index (and a stale copy of it) claims 2^47 bytes: that size passes what the file's data can hold,
// so the item's size is its record's and a save writes the photo's bytes, naming the file as not saved whole
// for its damaged size.
TEST(NtfsSave, AFolderEntrysSizePastTheDataGivesWayToTheRecords) {
    QV_REQUIRE_NTFS_FIXTURES();
    std::vector<uint8_t> image = NtfsImageBytes("ntfs-del.img");
    ASSERT_GE(PatchIndexEntrySize(image, "photo.jpg", uint64_t{1} << 47), 1);
    TNtfsImage m(image);
    ASSERT_TRUE(m.volume->mount(true));
    std::unique_ptr<TVolumeItem> root(m.volume->rootItem);
    auto* photo = dynamic_cast<TNTFSVolumeItem*>(FindItem(root.get(), "photo.jpg"));
    ASSERT_NE(photo, nullptr);
    ASSERT_TRUE(photo->hasDirEntry());
    const TManifestEntry expected = ManifestFile(NtfsManifest("ntfs-del.img"), "photo.jpg");
    EXPECT_EQ(photo->getSize(), expected.size);
    EXPECT_TRUE(photo->isSizeCut());
    TempDir dir;
    const SavedFile saved = SaveOneItem(photo, dir.path());
    EXPECT_EQ(saved.length, expected.size);
    EXPECT_EQ(Sha256Hex(ReadFileBytes(saved.path)), expected.sha256);
    EXPECT_NE(saved.failure.find("photo.jpg (its recorded size passes its data; saved up to the data it has)"),
              std::string::npos)
        << saved.failure;
}

// sparse.bin holds data at its clusters 100 and 700-701 and holes elsewhere. Saved into a tmpfs its holes stay
// holes: the file reads as The Sleuth Kit reads it and takes the room of its data. Where the destination keeps
// no holes they are written as zeros, as far as its last data, which is its end: saved whole all the same.
TEST(NtfsSave, ASparseFileKeepsItsHolesWhereTheDestinationCan) {
    QV_REQUIRE_NTFS_FIXTURES();
    QV_REQUIRE_MOUNTS();
    const TManifestEntry expected = ManifestFile(NtfsManifest("ntfs-main.img"), "sparse.bin");
    ASSERT_EQ(expected.size, 702 * 4096);
    for (const bool keepsHoles : {true, false}) {
        SCOPED_TRACE(keepsHoles ? "tmpfs" : "no holes");
        MountedImage m("ntfs-main.img");
        ASSERT_TRUE(m.mount());
        TVolumeItem* sparse = FindItem(m.root(), "sparse.bin");
        ASSERT_NE(sparse, nullptr);
        TempDir dir;
        ScopedMount tmpfs("tmpfs", dir.file("dest"), "tmpfs", "size=8m");
        ASSERT_TRUE(tmpfs.ok()) << tmpfs.error();
        LimitedSaveFiles files;
        if (!keepsHoles) files.setKeepsHoles(false);
        const SavedFile saved = SaveOneItem(sparse, tmpfs.dir());
        const std::string digest = Sha256Hex(ReadFileBytes(saved.path));
        std::remove(saved.path.c_str());
        EXPECT_TRUE(tmpfs.unmount());
        EXPECT_EQ(saved.errorCount, 0) << saved.failure;
        EXPECT_EQ(saved.length, expected.size);
        EXPECT_EQ(digest, expected.sha256);
        if (keepsHoles)
            EXPECT_LE(saved.usedBytes, 3 * 4096);
        else
            EXPECT_GE(saved.usedBytes, expected.size);
    }
}

// A stream whose name would leave the folder is written as one plain entry beside the file.
TEST(NtfsSave, StreamNamesFromTheMediumStayBesideTheFile) {
    QV_REQUIRE_NTFS_FIXTURES();
    MountedImage m("ntfs-del.img");
    ASSERT_TRUE(m.mount());
    auto* note = dynamic_cast<TNTFSVolumeItem*>(FindItem(m.root(), "note.txt"));
    ASSERT_NE(note, nullptr);
    note->ensureRecord();
    TFileRecord* record = note->getRecord();
    ASSERT_EQ(record->fStreams.size(), 1u);
    TAttribute* stream = record->fStreams.begin()->second;
    record->fStreams.clear();
    record->fStreams["/../../escaped"] = stream;
    TempDir dir;
    const std::string inner = dir.file("inner");
    ASSERT_EQ(mkdir(inner.c_str(), 0755), 0);
    WriteFileBytes(inner + "/note.txt", std::string("x"));
    note->PostSave(inner + "/note.txt");
    EXPECT_FALSE(FsFileExists(dir.path() + "/escaped"));
    EXPECT_FALSE(FsFileExists(inner + "/escaped"));
    EXPECT_EQ(ReadFileText(inner + "/note.txt:_.._.._escaped"), ReadFileText(NtfsFixtureDir() + "/ntfs-del.img.zone"));
}

// The metadata ranges: nothing before the mount; then the boot sector's block, the backup's in the last
// sector, and the $MFT's runs.
TEST(NtfsVolumeRanges, BootSectorsAndMftRuns) {
    QV_REQUIRE_NTFS_FIXTURES();
    TNtfsImage image(NtfsImageBytes("ntfs-del.img"));
    TRangeCollection ranges;
    EXPECT_FALSE(image.volume->addMetadataRanges(&ranges));
    EXPECT_EQ(ranges.count(), 0);
    ASSERT_TRUE(image.mount());
    image.volume->addMetadataRanges(&ranges);
    const int64_t lastBlock = static_cast<int64_t>(NtfsImageBytes("ntfs-del.img").size()) / 512 - 1;
    int64_t distance = 0;
    EXPECT_GE(ranges.find(0, distance), 0);
    EXPECT_GE(ranges.find(lastBlock, distance), 0);
    const int64_t mftBlock = RecordDiskOfs(NtfsImageBytes("ntfs-del.img"), 0) / 512;
    EXPECT_GE(ranges.find(mftBlock, distance), 0);
    EXPECT_LT(ranges.find(mftBlock - 1, distance), 0);
}

// The $MFT bitmap loads with one bit per record; a damaged size (above 256 MiB, above 4 GiB with small low
// bits, or too small for the records) loads nothing and allocates nothing.
TEST(NtfsMftBitmap, LoadsOnlyWithAUsableSize) {
    QV_REQUIRE_NTFS_FIXTURES();
    struct Row {
        const char* what;
        size_t field;  // of the $BITMAP attribute's header: 0x28 allocated size, 0x30 data size
        uint64_t value;
        bool loads;
    };
    for (const Row& row : {Row{"intact", 0, 0, true}, Row{"allocated 300 MiB", 0x28, 300ull << 20, false},
                           Row{"allocated 4 GiB + 8", 0x28, (1ull << 32) + 8, false},
                           Row{"one byte for all records", 0x30, 1, false}}) {
        SCOPED_TRACE(row.what);
        std::vector<uint8_t> bytes = NtfsImageBytes("ntfs-del.img");
        if (row.field != 0) {
            ASSERT_TRUE(PatchRecord(bytes, RecordDiskOfs(bytes, 0), 0xB0, row.field, row.value, 8));
        }
        TNtfsImage image(bytes);
        ASSERT_TRUE(image.mount());
        EXPECT_EQ(image.volume->LoadMFTBitmap(), row.loads);
        EXPECT_EQ(image.volume->MFTBitmap.empty(), !row.loads);
        if (row.loads) {
            EXPECT_EQ(image.volume->MFTEntriesCount, ManifestFile(NtfsManifest("ntfs-del.img"), "$MFT").size / 1024);
            EXPECT_TRUE(image.volume->MFTBitmapBit(5));
        }
    }
}
