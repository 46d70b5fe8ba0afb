// The volume of a drive that the operating system mounted, over a temporary folder: listing, reading and the
// wipe of files and folders (overwrite, flush, truncate, rename, delete), symbolic links left to point where
// they pointed, and the engine's wipe of live items through it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "engine/params.h"
#include "fs/os/os_volume.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_env.h"

namespace {

// A memory disk whose mount point is a temporary folder, and the OS volume over it.
struct Drive {
    // The mount point is set on the disk before the volume is built over it; the volume gets
    // pointers to disk and params, which are declared before it and so outlive it, since members
    // are destroyed in reverse order.
    Drive() {
        disk.setMountPoint(dir.path());
        volume = std::make_unique<TOSVolume>(&disk, &params);
    }
    // Lists the folder through ls -A, which leaves out . and .., and takes each newline-ended line
    // of its output as one name; an empty folder gives an empty set, which is how the wipe tests
    // see that nothing is left.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        std::string out;
        RunProgram({"ls", "-A", dir.path()}, &out);
        size_t start = 0;
        for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
            names.insert(out.substr(start, nl - start));
        return names;
    }

    TempDir dir;
    TMemoryDisk disk{8, 512};
    TScanParams params{0};
    std::unique_ptr<TOSVolume> volume;
};

struct Wipe {
    // pattern is declared before params, so its bytes exist when params takes pattern.data();
    // every byte of the buffer is 0x5A.
    explicit Wipe(uint32_t bufferSize = 4096) : pattern(bufferSize, 0x5A), params(pattern.data(), bufferSize, 0) {
        // Records the running total at each progress call. The lambda holds this, so a Wipe must
        // stay where it was built.
        params.onProgress = [this](TBaseObject*, TGeneralParams* p) { progress.push_back(p->TotalBytesProcessed); };
    }
    std::vector<uint8_t> pattern;
    TWipeParams params;
    std::vector<uint64_t> progress;
};

// Linear search by name over the listed children: the first match, or nullptr when none has that
// name.
TVolumeItem* Child(TVolumeItem* folder, const std::string& name) {
    for (int32_t i = 0; i < folder->getChildCount(true); ++i)
        if (folder->getChild(i, true)->name == name) return folder->getChild(i, true);
    return nullptr;
}

}  // namespace

TEST(OSVolume, ListsAndReadsTheFolderAtTheMountPoint) {
    Drive drive;
    WriteFileBytes(drive.dir.file("a.txt"), std::string("hello world"));
    ASSERT_EQ(::mkdir(drive.dir.file("sub").c_str(), 0755), 0);
    WriteFileBytes(drive.dir.file("sub/b.bin"), std::string(3000, 'b'));
    ASSERT_TRUE(drive.volume->mount(true));
    EXPECT_EQ(drive.volume->volumeKind, 10);
    TVolumeItem* root = drive.volume->rootItem;
    ASSERT_NE(root, nullptr);
    ASSERT_TRUE(root->addChildren(1));
    ASSERT_EQ(root->getChildCount(true), 2);
    TVolumeItem* a = Child(root, "a.txt");
    TVolumeItem* sub = Child(root, "sub");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(a->kind, 10);
    EXPECT_FALSE(a->isContainer());
    EXPECT_TRUE(sub->isContainer());
    EXPECT_EQ(a->getSize(), 11);
    EXPECT_GT(a->getModificationTime(), 0u);
    char buf[16] = {};
    // Reads 5 bytes from offset 6 of "hello world", which are "world".
    EXPECT_EQ(a->readFileAt(buf, 5, 6), 5);
    EXPECT_EQ(std::string(buf, 5), "world");
    ASSERT_EQ(sub->getChildCount(true), 1);
    EXPECT_EQ(sub->getChild(0, true)->getSize(), 3000);
    EXPECT_FALSE(drive.volume->isAllocationBlockUsed(0));
}

TEST(OSVolume, DoesNotMountWithoutItsFolder) {
    TMemoryDisk disk(8, 512);
    disk.setMountPoint("/nonexistent/quillavet/drive");
    TScanParams params(0);
    TOSVolume volume(&disk, &params);
    // The mount point does not exist, so mount fails and the success flag stays clear.
    EXPECT_FALSE(volume.mount(true));
    EXPECT_FALSE(volume.hasFlag(TVolume::flag_mountSuccess));
}

TEST(OSVolume, WipesAFileInPiecesOfTheWipeBuffer) {
    Drive drive;
    WriteFileBytes(drive.dir.file("secret.doc"), std::string(10000, 'S'));
    ASSERT_EQ(::chmod(drive.dir.file("secret.doc").c_str(), 0444), 0);  // read-only: cleared first
    ASSERT_TRUE(drive.volume->mount(true));
    drive.volume->rootItem->addChildren(0);
    TVolumeItem* file = Child(drive.volume->rootItem, "secret.doc");
    ASSERT_NE(file, nullptr);
    Wipe wipe;
    EXPECT_EQ(file->wipe(&wipe.params), 0);
    // 10000 bytes in pieces of 4096: 4096, then 8192, then 10000 after a last piece of 1808 bytes.
    EXPECT_EQ(wipe.progress, (std::vector<uint64_t>{4096, 8192, 10000}));
    EXPECT_EQ(wipe.params.wipeError, 0);
    EXPECT_EQ(wipe.params.itemsProcessed, 1u);
    EXPECT_TRUE(file->hasFlag(TVolumeItem::WIPED));
    // After the wipe the file is gone from the folder, though it was read-only.
    EXPECT_TRUE(drive.entries().empty());
}

TEST(OSVolume, RandomShortNames) {
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        const std::string name = TOSVolumeItem::makeRandomShortName();
        ASSERT_EQ(name.size(), 12u);
        for (size_t c = 0; c < name.size(); ++c)
            EXPECT_TRUE(c == 8 ? name[c] == '.' : (name[c] >= 'A' && name[c] <= 'Z')) << name;
        names.insert(name);
    }
    // More than 15 distinct names out of 20 leaves room for a few repeats of a random draw.
    EXPECT_GT(names.size(), 15u);
}

TEST(OSVolume, WipeResultsThatLeaveThingsAlone) {
    Drive drive;
    WriteFileBytes(drive.dir.file("keep.txt"), std::string(100, 'k'));
    ASSERT_TRUE(drive.volume->mount(true));
    TVolumeItem* root = drive.volume->rootItem;
    {
        Wipe wipe;
        // Wiping the root item is refused, with the same code returned and stored in wipeError.
        EXPECT_EQ(root->wipe(&wipe.params), 22);
        EXPECT_EQ(wipe.params.wipeError, 22);
    }
    root->addChildren(0);
    {
        Wipe wipe;
        // A cancel already set before the call gives its own result code.
        wipe.params.cancelOperation = true;
        EXPECT_EQ(Child(root, "keep.txt")->wipe(&wipe.params), 21);
    }
    {
        // A wipe buffer of 0 bytes would never get the file overwritten: refused, the file as it was.
        Wipe wipe;
        wipe.params.bufferSize = 0;
        EXPECT_EQ(Child(root, "keep.txt")->wipe(&wipe.params), 20);
        EXPECT_TRUE(wipe.progress.empty());
        EXPECT_EQ(ReadFileBytes(drive.dir.file("keep.txt")), std::vector<uint8_t>(100, 'k'));
    }
    // A folder whose child cannot be wiped stays, with the child.
    ASSERT_EQ(::mkdir(drive.dir.file("folder").c_str(), 0755), 0);
    WriteFileBytes(drive.dir.file("folder/x.txt"), std::string("x"));
    // A folder item built by hand from name, size, container flag, volume and the folder it lies
    // in, so that a foreign child can be added to its list.
    TOSVolumeItem folder("folder", 0, true, drive.volume.get(), drive.dir.path());
    folder.addChildren(0);
    // A fake child stands among the folder's real children as one that cannot be wiped.
    folder.addChild(new TFakeVolumeItem("not wipeable", false, drive.volume.get()));
    {
        Wipe wipe;
        EXPECT_EQ(folder.wipe(&wipe.params), 24);
    }
    EXPECT_EQ(drive.entries(), (std::set<std::string>{"keep.txt", "folder"}));
    // The folder's real file is wiped anyway; only the folder itself is left on disk.
    EXPECT_FALSE(FileExistsUNC(drive.dir.file("folder/x.txt")));
}

TEST(OSVolume, WipesAFolderWithItsFiles) {
    Drive drive;
    ASSERT_EQ(::mkdir(drive.dir.file("f").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(drive.dir.file("f/g").c_str(), 0755), 0);
    WriteFileBytes(drive.dir.file("f/one"), std::string(5000, '1'));
    WriteFileBytes(drive.dir.file("f/g/two"), std::string(7000, '2'));
    ASSERT_TRUE(drive.volume->mount(true));
    drive.volume->rootItem->addChildren(0);
    Wipe wipe;
    EXPECT_EQ(Child(drive.volume->rootItem, "f")->wipe(&wipe.params), 0);
    EXPECT_TRUE(drive.entries().empty());
    // The total counts the bytes of both files across the nested folder: 5000 + 7000 = 12000.
    EXPECT_EQ(wipe.params.TotalBytesProcessed, 12000u);
}

TEST(OSVolume, ALinkIsRemovedAsALinkAndItsTargetKeepsItsBytes) {
    Drive drive;
    TempDir outside;
    const std::string precious(9000, 'P');
    WriteFileBytes(outside.file("precious.jpg"), precious);
    ASSERT_EQ(::mkdir(outside.file("album").c_str(), 0755), 0);
    WriteFileBytes(outside.file("album/photo.jpg"), precious);
    ASSERT_EQ(::chmod(outside.file("precious.jpg").c_str(), 0444), 0);
    ASSERT_EQ(::symlink(outside.file("precious.jpg").c_str(), drive.dir.file("link.jpg").c_str()), 0);
    ASSERT_EQ(::symlink(outside.file("album").c_str(), drive.dir.file("album").c_str()), 0);
    ASSERT_EQ(::mkdir(drive.dir.file("f").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.file("precious.jpg").c_str(), drive.dir.file("f/inner.jpg").c_str()), 0);
    ASSERT_TRUE(drive.volume->mount(true));
    TVolumeItem* root = drive.volume->rootItem;
    root->addChildren(0);
    // The listing holds link.jpg, album and f, the three entries of the mount folder.
    ASSERT_EQ(root->getChildCount(true), 3);
    // The listed link with the size of what it names, and a link to a folder taken as a folder item.
    auto* fileLink = new TOSVolumeItem("link.jpg", 9000, false, drive.volume.get(), drive.dir.path());
    auto* folderLink = new TOSVolumeItem("album", 0, true, drive.volume.get(), drive.dir.path());
    root->addChild(fileLink);
    root->addChild(folderLink);
    // Each item gets its own Wipe, so the two links and the folder holding a link are wiped one at
    // a time with fresh counters.
    for (TVolumeItem* item : std::vector<TVolumeItem*>{fileLink, folderLink, Child(root, "f")}) {
        Wipe wipe;
        EXPECT_EQ(item->wipe(&wipe.params), 0) << item->name;
    }
    EXPECT_TRUE(drive.entries().empty());
    // The targets outside the drive keep all 9000 bytes, both the file and the one in the linked
    // folder.
    EXPECT_TRUE(ReadFileText(outside.file("precious.jpg")) == precious);
    EXPECT_TRUE(ReadFileText(outside.file("album/photo.jpg")) == precious);
    struct stat st {};
    ASSERT_EQ(::stat(outside.file("precious.jpg").c_str(), &st), 0);
    // The target's read-only mode is left as it was, unlike a wiped file's, whose read-only mode
    // is cleared first.
    EXPECT_EQ(st.st_mode & 0777, 0444u);
}

TEST(OSVolume, TheEnginesWipeOfALiveItemGoesThroughTheOperatingSystem) {
    ScopedEngineKinds kinds;
    Drive drive;
    WriteFileBytes(drive.dir.file("live.txt"), std::string(6000, 'L'));
    // A fake volume over the same memory disk, whose mount point is the drive's folder; its item
    // names a file that is really there.
    TFakeVolume volume(&drive.disk, &drive.params);
    auto* root = new TFakeVolumeItem("root", true, &volume);
    volume.setRootItem(root);
    TVolumeItem* live = TFakeVolumeItem::File("live.txt", &volume, 6000);
    root->addChild(live);
    Wipe wipe;
    EXPECT_EQ(live->wipe(&wipe.params), 0);
    EXPECT_TRUE(live->hasFlag(TVolumeItem::WIPED));
    // The file on disk is gone, so the wipe of the fake volume's item went through the operating
    // system.
    EXPECT_TRUE(drive.entries().empty());
    delete root;
}
