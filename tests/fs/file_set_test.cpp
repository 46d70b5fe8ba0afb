// File sets: The Sleuth Kit's view of an image made by mtools, and the engine's item tree, as sets of
// (path, size, SHA-256, deleted).

#include "tests/support/fs/file_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "engine/params.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/memory_disk.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

void RunTool(const std::vector<std::string>& argv) {
    std::string output;
    ASSERT_EQ(RunProgram(argv, &output), 0) << argv.front() << ": " << output;
}

TEST(FileSet, TheSleuthKitListsLiveAndDeletedFilesWithTheirContent) {
    QV_REQUIRE_TOOL("mkfs.fat");
    QV_REQUIRE_TOOL("mcopy");
    QV_REQUIRE_TOOL("fls");
    QV_REQUIRE_TOOL("icat");
    TempDir dir;
    // MTOOLS_SKIP_CHECK makes mtools skip its geometry checks on the freshly made image.
    setenv("MTOOLS_SKIP_CHECK", "1", 1);
    const std::string image = dir.file("fat.img");
    const std::vector<uint8_t> notes = Bytes("hello holiday"), picture(3000, 0x5C);
    WriteFileBytes(dir.file("notes"), notes);
    WriteFileBytes(dir.file("picture"), picture);
    // This creates a 1024 KiB FAT12 image file labelled TEST. With --invariant, the fixed fields
    // are the same on every run.
    RunTool({"mkfs.fat", "-C", "-F", "12", "--invariant", "-n", "TEST", image, "1024"});
    RunTool({"mmd", "-i", image, "::/Photos"});
    RunTool({"mcopy", "-i", image, dir.file("notes"), "::/Photos/notes about holiday.txt"});
    RunTool({"mcopy", "-i", image, dir.file("picture"), "::/deleted picture.jpg"});
    // mdel only marks the entry deleted, so The Sleuth Kit still lists the file and icat reads
    // back its 3000 bytes.
    RunTool({"mdel", "-i", image, "::/deleted picture.jpg"});

    OracleSet files;
    ASSERT_TRUE(TskFileSet(image, files, {.fsType = "fat"}));
    // 13 is the length of "hello holiday". Paths are relative to the root, and folders such as
    // Photos are not members.
    EXPECT_EQ(files, (OracleSet{{"Photos/notes about holiday.txt", 13, Sha256Hex(notes), false},
                                {"deleted picture.jpg", 3000, Sha256Hex(picture), true}}));
    // With .deleted = false the deleted picture is dropped, leaving the one live file.
    ASSERT_TRUE(TskFileSet(image, files, {.fsType = "fat", .deleted = false}));
    EXPECT_EQ(files.size(), 1u);
}

TEST(FileSet, TheItemTreeIsListedAndRead) {
    TMemoryDisk disk(8);
    TScanParams params(0);
    TFakeVolume volume(&disk, &params);
    TFakeVolumeItem root("Root", true, &volume);
    TFakeVolumeItem* a = TFakeVolumeItem::File("a.txt", &volume, 3);
    a->data = Bytes("abc");
    root.addChild(a);
    // The lazy folder's children are added by the callback only when the folder is opened, so
    // ItemFileSet must open it to reach dir/b.bin and dir/deeper/c.
    root.addChild(TFakeVolumeItem::LazyFolder("dir", &volume, [&](TFakeVolumeItem* folder) {
        TFakeVolumeItem* b = TFakeVolumeItem::File("b.bin", &volume, 5);
        b->data = Bytes("12345");
        b->flags |= TVolumeItem::DELETED;
        folder->addChild(b);
        folder->addChild(TFakeVolumeItem::LazyFolder("deeper", &volume, [&](TFakeVolumeItem* f) {
            f->addChild(TFakeVolumeItem::File("c", &volume, 0));
        }));
    }));
    EXPECT_EQ(ItemFileSet(&root), (OracleSet{{"a.txt", 3, Sha256Hex(Bytes("abc")), false},
                                             {"dir/b.bin", 5, Sha256Hex(Bytes("12345")), true},
                                             {"dir/deeper/c", 0, Sha256Hex(std::vector<uint8_t>{}), false}}));
    TFakeVolumeItem shallow("Root", true, &volume);
    shallow.addChild(TFakeVolumeItem::LazyFolder("dir", &volume, [&](TFakeVolumeItem* f) {
        f->addChild(TFakeVolumeItem::File("x", &volume, 0));
    }));
    // At depth 0 the set holds only files directly under the root. Here there are none, so x
    // inside dir is not listed.
    EXPECT_EQ(ItemFileSet(&shallow, 0), OracleSet{});  // depth 0: the root's own files only
}

}  // namespace
