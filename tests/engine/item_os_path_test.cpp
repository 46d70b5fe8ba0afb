// The item's path in the operating system and the wipe of an item through operating-system calls.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "engine/factories.h"
#include "engine/params.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

// A volume over a disk mounted at a mount point, with the tree root > DCIM > a.jpg.
struct OSPathFixture : ::testing::Test {
    // Set the mount point before building the tree, because each OS path is built from the disk's
    // mount point. The resulting tree is Root > DCIM > a.jpg.
    void mountAt(const std::string& mountPoint) {
        disk.setMountPoint(mountPoint);
        volume.createRootItem("Root");
        // root takes ownership of the volume's root item, so the whole tree is freed when root is
        // reset or destroyed.
        root.reset(volume.rootItem);
        dcim = root->findOrAddFolder("DCIM");
        // Size 5 matches the five bytes that WipeFixture writes to the real file and the size that
        // the wipe test expects to be recorded.
        file = TFakeVolumeItem::File("a.jpg", &volume, 5);
        dcim->addChild(file);
    }
    TMemoryDisk disk{8};
    TWipeParams params{nullptr, 0, 0};
    // Declared after disk and params because it takes their addresses; members are built in
    // declaration order and destroyed in reverse, so root goes before volume.
    TFakeVolume volume{&disk, &params};
    std::unique_ptr<TVolumeItem> root;
    TVolumeItem* dcim = nullptr;
    TVolumeItem* file = nullptr;
};

TEST_F(OSPathFixture, PathBelowADriveLetter) {
    mountAt("E:\\");
    // Names are joined with a backslash after the mount point, and the root item's path is the
    // mount point alone.
    EXPECT_EQ(file->getOSPath(), "E:\\DCIM\\a.jpg");
    EXPECT_EQ(dcim->getOSPath(), "E:\\DCIM");
    EXPECT_EQ(root->getOSPath(), "E:\\");
}

TEST_F(OSPathFixture, PathBelowAMountPointWithoutDelimiter) {
    mountAt("/media/card");
    // The mount point's forward slashes are kept as they are, and one backslash is added before
    // the first name.
    EXPECT_EQ(file->getOSPath(), "/media/card\\DCIM\\a.jpg");
}

TEST_F(OSPathFixture, PathStartsAtTheNearestFileSystemRoot) {
    mountAt("/media/card");
    // Another volume's root hung below this tree (as the engine hangs found volumes below its scan root).
    TMemoryDisk other(8);
    other.setMountPoint("F:\\");
    TFakeVolume nested(&other, &params);
    nested.createRootItem("Volume 1");
    TVolumeItem* nestedRoot = nested.rootItem;
    dcim->addChild(nestedRoot);
    TVolumeItem* x = nestedRoot->findOrAddFolder("x");
    // The path starts at the nested root's mount point "F:\" rather than walking up through DCIM
    // to "/media/card".
    EXPECT_EQ(x->getOSPath(), "F:\\x");
    // Items without a volume are named by their chain of names.
    std::unique_ptr<TVolumeItem> a(new TFakeVolumeItem("a", true, nullptr));
    TVolumeItem* b = a->findOrAddFolder("b");
    // Without a volume there is no mount point, so the path is just "a" and "b" joined by a
    // backslash.
    EXPECT_EQ(b->getOSPath(), "a\\b");
    // Without this, the fixture's root would be destroyed after the locals nested and other, so
    // the nested root hung under DCIM would outlive its volume.
    root.reset();  // the tree goes before the nested volume
}

// ---- Wipe

// The operating-system item that the base wipe builds; it records what it was built with.
struct OSItemRecord {
    std::string name, path;
    // The defaults -1 and true differ from what a file item passes, so the checks show whether the
    // creator actually ran.
    int64_t size = -1;
    bool isContainer = true;
    uint32_t lastWrite = 0;
    int wipes = 0;
};

// The item that the registered creator returns. Its wipe only counts the call, sets WIPED and
// reports success, and never touches the real file.
class TRecordingOSItem : public TFakeVolumeItem {
public:
    TRecordingOSItem(const std::string& name, TVolume* volume, OSItemRecord* record)
        : TFakeVolumeItem(name, false, volume, 0, "TRecordingOSItem"), record_(record) {}
    int32_t wipe(TWipeParams* params) override {
        ++record_->wipes;
        flags |= WIPED;
        params->wipeError = 0;
        return 0;
    }

private:
    OSItemRecord* record_;
};

struct WipeFixture : OSPathFixture {
    WipeFixture() {
        // Swaps in a creator that records its arguments, and keeps the old creator so the
        // destructor can put it back for other tests.
        previous = RegisterOSVolumeItemClass([this](const std::string& name, int64_t size, bool isContainer,
                                                    TVolume* v, const std::string& path, uint32_t lastWrite) {
            record.name = name;
            record.size = size;
            record.isContainer = isContainer;
            record.path = path;
            record.lastWrite = lastWrite;
            return new TRecordingOSItem(name, v, &record);
        });
        // A real five-byte file must exist at the item's path; without it the base wipe returns
        // 20, as AMissingFileIsNotWiped shows.
        std::filesystem::create_directory(dir.file("DCIM"));
        std::ofstream(dir.file("DCIM/a.jpg")) << "12345";
    }
    ~WipeFixture() override { RegisterOSVolumeItemClass(std::move(previous)); }
    TempDir dir;
    OSItemRecord record;
    TOSVolumeItemCreator previous;
};

TEST_F(WipeFixture, WipesTheFileAtTheItemsPath) {
    ScopedTestLogger t(LL_INFO);
    mountAt(dir.path());
    // This flag is set before the wipe, and its value shows up as fStatus in the logged line.
    file->flags |= TVolumeItem::CHECKED;
    EXPECT_EQ(file->wipe(&params), 0);
    EXPECT_EQ(params.wipeError, 0);
    EXPECT_TRUE(file->hasFlag(TVolumeItem::WIPED));
    // The base wipe stores the item being wiped in params.currentItem.
    EXPECT_EQ(params.currentItem, file);
    EXPECT_EQ(record.wipes, 1);
    EXPECT_EQ(record.name, "a.jpg");
    EXPECT_EQ(record.size, 5);
    EXPECT_FALSE(record.isContainer);
    // The creator gets the folder path with a trailing backslash; the name is passed separately.
    EXPECT_EQ(record.path, dir.path() + "\\DCIM\\");
    // A nonzero value shows that the last-write time was read from the real file.
    EXPECT_NE(record.lastWrite, 0u);
    EXPECT_TRUE(t.contains("TFakeVolumeItem > wiping item with OS methods: " + dir.path() +
                           "\\DCIM\\a.jpg (class=TFakeVolumeItem; isContainer=0; fStatus=2048)"));
}

TEST_F(WipeFixture, AMissingFileIsNotWiped) {
    mountAt(dir.path());
    file->name = "gone.jpg";
    // No file with this name exists on disk, so the wipe stops with 20 before any OS item is
    // wiped.
    EXPECT_EQ(file->wipe(&params), 20);
    EXPECT_EQ(record.wipes, 0);
    EXPECT_FALSE(file->hasFlag(TVolumeItem::WIPED));
    EXPECT_EQ(params.currentItem, file);
}

TEST_F(WipeFixture, RefusalsLeaveTheResultAt20) {
    mountAt(dir.path());
    struct Case {
        const char* title;
        std::function<void()> arrange;
        const char* line;
    };
    // "no item class" stays last, because it unregisters the recording creator and the loop never
    // registers it again; only the destructor restores the old creator.
    const Case cases[] = {
        {"deleted", [&] { file->flags |= TVolumeItem::DELETED; }, "Cannot wipe deleted or lost item with OS methods."},
        {"lost", [&] { file->flags |= TVolumeItem::LOST; }, "Cannot wipe deleted or lost item with OS methods."},
        {"reconstructed volume", [&] { volume.flags |= TVolume::flag_fsreconstructed; },
         "Cannot wipe files from reconstructed volumes with OS methods."},
        // Names from the medium that would lead outside the item's folder.
        {"parent name", [&] { dcim->name = ".."; }, "Cannot wipe an item without a safe operating-system path"},
        {"separator in name", [&] { file->name = "x/../../a.jpg"; },
         "Cannot wipe an item without a safe operating-system path"},
        {"no mount point", [&] { disk.setMountPoint(""); }, "Cannot wipe an item without a safe operating-system path"},
        {"no item class", [&] { RegisterOSVolumeItemClass({}); }, "no item class for operating-system drives"},
    };
    for (const Case& c : cases) {
        ScopedTestLogger t(LL_ERROR);
        // The cases share one fixture, so every field that any case changes is set back before the
        // next one is arranged.
        file->flags = 0;
        file->name = "a.jpg";
        dcim->name = "DCIM";
        volume.flags = 0;
        disk.setMountPoint(dir.path());
        c.arrange();
        params.currentItem = nullptr;
        EXPECT_EQ(file->wipe(&params), 20) << c.title;
        EXPECT_EQ(params.wipeError, 20) << c.title;
        EXPECT_EQ(record.wipes, 0) << c.title;
        EXPECT_FALSE(file->hasFlag(TVolumeItem::WIPED)) << c.title;
        EXPECT_TRUE(t.contains(c.line)) << c.title;
    }
}

TEST_F(WipeFixture, ACancelledOperationWipesNothing) {
    mountAt(dir.path());
    ScopedTestLogger t(LL_INFO);
    // With the cancel flag already set, the wipe returns 20 and logs nothing, not even at info
    // level.
    params.cancelOperation = true;
    EXPECT_EQ(file->wipe(&params), 20);
    EXPECT_EQ(record.wipes, 0);
    EXPECT_TRUE(t.texts().empty());
}

}  // namespace
