// The engine facade: its options after creation, the disk and its read cache, mounting for a scan, the
// tree of found items and the volume list, the carver, the start operations and the temporary folder.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/cached_disk.h"
#include "engine/factories.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/recovery.h"
#include "engine/recovery_mounter.h"
#include "engine/recovery_thread.h"
#include "engine/volume.h"
#include "engine/volume_item.h"
#include "foundation/file_unc.h"
#include "foundation/os_environment.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/fake_raw_analyser.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/memory_disk.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_logger.h"

namespace {

namespace fs = std::filesystem;

class RecoveryFacadeTest : public ::testing::Test {
protected:
    size_t linesContaining(const std::string& part) const {
        size_t n = 0;
        for (const std::string& line : logger.texts())
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }

    ScopedTestLogger logger{LL_DEBUG};
    ManualDispatcher dispatcher;
    ScopedDataWriteFolders folders;
};

TEST_F(RecoveryFacadeTest, ANewFacadeHasTheDefaultOptionsAndTheCarversPreselection) {
    const uint64_t defaults = 0x2 | 0x8 | 0x100 | 0x200 | 0x400 | 0x1000 | 0x2000 | CheckImageFreeSpace;
    struct Case {
        const char* name;
        int sigPreselection;  // -1: no carver registered
        uint64_t options;
    };
    const Case cases[] = {
        {"carver with preselection", 1, defaults | SignaturePreselection},
        {"carver without preselection", 0, defaults},
        {"no carver", -1, defaults | SignaturePreselection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScopedFakeRawAnalyserClass> carver;
        if (c.sigPreselection >= 0) carver = std::make_unique<ScopedFakeRawAnalyserClass>(c.sigPreselection);
        TRecovery facade;
        EXPECT_EQ(facade.options, c.options);
        EXPECT_EQ(facade.rawAnalyser != nullptr, c.sigPreselection >= 0);
        if (facade.rawAnalyser) {
            EXPECT_EQ(facade.rawAnalyser->recovery, &facade);
        }
        EXPECT_EQ(facade.saveParams->options, c.options);
    }
}

TEST_F(RecoveryFacadeTest, ANewFacadeHasNoDiskNoTreeAndItsFoldersExist) {
    TRecovery facade;
    EXPECT_EQ(facade.disk, nullptr);
    EXPECT_EQ(facade.getRootItem(), nullptr);
    EXPECT_EQ(facade.analyseVolume, nullptr);
    EXPECT_EQ(facade.analyseVolumeType, fsNone);
    EXPECT_EQ(facade.enabledFileSystems, 0u);
    EXPECT_EQ(facade.lastAnswer.load(), 0);
    EXPECT_EQ(facade.workingBufSize, 4194304u);
    EXPECT_EQ(NativePath(facade.savePath), folders.savePath());
    // The temporary folder is a new one of this user's alone beside the one that its template names.
    const std::string temp = NativePath(facade.tempDataPath);
    const std::string named = ExcludeTrailingPathDelimiter(folders.tempPath());
    EXPECT_EQ(temp.rfind(named + "-", 0), 0u) << temp;
    EXPECT_EQ(temp.size(), named.size() + 8) << temp;  // "-", six characters, "/"
    struct stat st {};
    ASSERT_EQ(lstat(temp.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_FALSE(DirectoryExistsUNC(folders.tempPath()));
    // The parameter objects report through the facade.
    EXPECT_TRUE(facade.scanParams->onProgress && facade.scanParams->onCheckCancel && facade.scanParams->onItemDone);
    EXPECT_TRUE(facade.saveParams->onQuestion && facade.saveParams->onDiskFull);
    EXPECT_TRUE(facade.wipeParams->onStatusLine && facade.calcParams->onProgress);
}

TEST_F(RecoveryFacadeTest, SetDiskWrapsTheDiskInACacheSizedByDiskType) {
    struct Case {
        int32_t diskType;
        uint32_t enabled;
        uint32_t blocksPerRead;
        uint32_t cacheLines;
    };
    const Case cases[] = {
        {dtUnknown, 0x873, 512, 16}, {dtRemovable, 0x873, 512, 16}, {dtCD_DVD, 0x44, 512, 16},
        {dtFixed, 0x873, 1024, 16},  {7, 0x873, 512, 16},
    };
    TRecovery facade;
    facade.setOption(true, GrowSkipOnErrors);
    facade.setOption(false, AutoSkipBadBlocks);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.diskType);
        TMemoryDisk medium(2048);
        medium.setDiskType(c.diskType);
        ASSERT_TRUE(facade.setDisk(&medium));
        ASSERT_NE(facade.disk, nullptr);
        EXPECT_EQ(facade.disk->getFilteredDisk(), &medium);
        EXPECT_TRUE(medium.deviceOpen());
        EXPECT_EQ(facade.enabledFileSystems, c.enabled);
        EXPECT_EQ(facade.disk->getBlocksPerRead(), c.blocksPerRead);
        EXPECT_EQ(facade.disk->getCacheLines(), c.cacheLines);
        EXPECT_TRUE(medium.growSkipOnErrors);
        EXPECT_FALSE(medium.autoSkipBadBlocks);
        EXPECT_TRUE(medium.autoAddBadBlocks);
        ASSERT_TRUE(facade.setDisk(nullptr));
        EXPECT_EQ(facade.disk, nullptr);
        EXPECT_FALSE(medium.deviceOpen());
    }
}

TEST_F(RecoveryFacadeTest, ReleasingTheDiskTwiceDoesNothingTheSecondTime) {
    TMemoryDisk medium(64);
    TRecovery facade;
    facade.setDisk(&medium);
    EXPECT_TRUE(facade.setDisk(nullptr));
    size_t lines = logger.texts().size();
    EXPECT_TRUE(facade.setDisk(nullptr));
    EXPECT_EQ(logger.texts().size(), lines);
}

TEST_F(RecoveryFacadeTest, ADiskThatCannotBeOpenedIsSetAllTheSameAndReportedAsFalse) {
    TMemoryDisk medium(64);
    TRecovery facade;
    medium.setName("stuck");
    medium.failOpen(true, true);
    EXPECT_FALSE(facade.setDisk(&medium));
    EXPECT_NE(facade.disk, nullptr);
    EXPECT_TRUE(logger.contains("Error opening cached disk for stuck."));
}

// Once an operation has ended, the facade lets go of its disk: the read cache's open and the opens that the
// volumes of the scan hold (the mounted one, a volume in use on another disk, a volume an analyser found) are
// given back, and the found items stay. The next scan or save opens the disk again; setting another disk
// afterwards closes nothing twice.
TEST_F(RecoveryFacadeTest, ReleasingTheDiskGivesBackEveryOpenAndTheNextOperationOpensItAgain) {
    ScopedFakeVolumeKind fat(fsFAT, true);
    TMemoryDisk medium(2048);
    TMemoryDisk inUse(64);
    TMemoryDisk found(64);
    TRecovery facade;
    ASSERT_TRUE(facade.setDisk(&medium));
    TRecoveryThread* scan = facade.startScan();
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return scan->finished(); }));
    ASSERT_NE(facade.analyseVolume, nullptr);
    EXPECT_TRUE(facade.analyseVolume->holdsDiskOpen());
    EXPECT_EQ(medium.getLockCount(), 2u);
    TVolumeItem* root = facade.getRootItem();
    ASSERT_NE(root, nullptr);
    auto holdingOpen = [&](TMemoryDisk& disk) {
        auto volume = std::make_unique<TWholeDiskVolume>(&disk, facade.scanParams.get());
        EXPECT_TRUE(disk.open(false));
        volume->takeOverDiskOpen();
        return volume;
    };
    // The volumes in use as a scan of a lost partition has them, where a partition's volume overlaps it: on another
    // disk, and the mounted volume not among them.
    facade.presentVolumes = std::make_shared<TPresentVolumes>();
    facade.presentVolumes->adopt(holdingOpen(inUse), 0, 64 * 512);
    ASSERT_NE(facade.addVolume(fsNTFS, holdingOpen(found).release()), nullptr);

    facade.releaseDisk();
    for (TMemoryDisk* disk : {&medium, &inUse, &found}) {
        EXPECT_EQ(disk->getLockCount(), 0u);
        EXPECT_FALSE(disk->deviceOpen());
    }
    EXPECT_EQ(facade.getRootItem(), root);
    EXPECT_NE(facade.disk, nullptr);
    facade.releaseDisk();
    EXPECT_EQ(medium.getLockCount(), 0u);

    scan = facade.startScan();
    ASSERT_NE(scan, nullptr);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return scan->finished(); }));
    EXPECT_EQ(medium.getLockCount(), 2u);
    EXPECT_TRUE(medium.deviceOpen());
    facade.releaseDisk();
    EXPECT_EQ(medium.getLockCount(), 0u);
    TVector<TVolumeItem*> items;
    TRecoveryThread* save = facade.startSave(&items);
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return save->finished(); }));
    EXPECT_EQ(medium.getLockCount(), 1u);
    facade.releaseDisk();

    // Another opener of the medium keeps its open when the facade lets go of the disk.
    ASSERT_TRUE(medium.open(false));
    EXPECT_TRUE(facade.setDisk(nullptr));
    EXPECT_EQ(medium.getLockCount(), 1u);
    medium.close();
}

TEST_F(RecoveryFacadeTest, AddVolumeNeedsARootItemAndNumbersTheVolumes) {
    TMemoryDisk medium(2048);
    TRecovery facade;
    facade.setDisk(&medium);
    EXPECT_EQ(facade.addVolume(fsFAT, nullptr), nullptr);
    EXPECT_TRUE(logger.contains("engine error: FRootItem=nil"));

    TVolumeCreator previous = RegisterVolumeClass(fsFAT, [](TDisk* d, TGeneralParams* p) {
        return std::make_unique<TWholeDiskVolume>(d, p, "TestFATVolume");
    });
    auto* root = new TDummyVolumeItem("Lost", true, nullptr);
    facade.setRootItem(root);
    TVolume* first = facade.addVolume(fsFAT, nullptr);
    TVolume* second = facade.addVolume(fsNTFS, new TWholeDiskVolume(facade.disk, facade.scanParams.get()));
    RegisterVolumeClass(fsFAT, previous);

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(first->className(), "TestFATVolume");
    ASSERT_EQ(facade.volumes.count(), 2u);
    ASSERT_EQ(root->getChildCount(true), 2);
    EXPECT_EQ(root->getChild(0, true), first->rootItem);
    EXPECT_EQ(first->rootItem->name, "Volume 1");
    EXPECT_EQ(second->rootItem->name, "Volume 2");

    // A new tree starts counting again.
    facade.deleteRootItem();
    EXPECT_EQ(facade.getRootItem(), nullptr);
    EXPECT_EQ(facade.volumes.count(), 0u);
    facade.setRootItem(new TDummyVolumeItem("Deleted", true, nullptr));
    TVolume* again = facade.addVolume(fsNTFS, new TWholeDiskVolume(facade.disk, facade.scanParams.get()));
    EXPECT_EQ(again->rootItem->name, "Volume 1");
}

TEST_F(RecoveryFacadeTest, MountingADiskWithoutAFileSystemGivesAWholeDiskVolume) {
    TMemoryDisk medium(std::vector<uint8_t>(512 * 256, 0));
    TRecovery facade;
    facade.openDiskAsVolume(true);
    EXPECT_TRUE(logger.contains("error: no disk selected"));

    facade.setDisk(&medium);
    facade.openDiskAsVolume(true);
    ASSERT_NE(facade.analyseVolume, nullptr);
    EXPECT_EQ(facade.analyseVolumeType, fsNone);
    EXPECT_FALSE(facade.analyseVolume->hasFlag(TVolume::flag_mountSuccess));
    EXPECT_FALSE(facade.analyseVolume->isAllocationBlockUsed(0));
    EXPECT_EQ(facade.getRootItem(), nullptr);
    EXPECT_TRUE(logger.contains("openDiskAsVolume: automount result=0"));

    // The scan makes the root item; a second mount frees the first result.
    facade.analyseVolume->createRootItem("Deleted");
    facade.setRootItem(facade.analyseVolume->rootItem);
    facade.openDiskAsVolume(true);
    EXPECT_EQ(facade.getRootItem(), nullptr);
}

TEST_F(RecoveryFacadeTest, TranslateWithoutAListenerAnswersTheKey) {
    TRecovery facade;
    std::string text = "unchanged";
    facade.translate("Deleted", text);
    EXPECT_EQ(text, "Deleted");
    RecordingListener listener;
    listener.translations["Deleted"] = "Gelöscht";
    facade.listener = &listener;
    EXPECT_EQ(facade.translate("Deleted"), "Gelöscht");
}

TEST_F(RecoveryFacadeTest, EveryStartOperationRunsItsKindWithItsArguments) {
    TMemoryDisk medium(64);
    TVector<TVolumeItem*> items;
    RecordingListener listener;
    TRecovery facade;
    facade.listener = &listener;

    TRecoveryThread* scan = facade.startScan();
    ASSERT_NE(dynamic_cast<TScanRecoveryThread*>(scan), nullptr);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return scan->finished(); }));

    auto* save = dynamic_cast<TSaveRecoveryThread*>(facade.startSave(&items));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->items, &items);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return save->finished(); }));

    // The image is really written: into the test's own folder.
    const std::string imageFile = folders.dir().path() + "/backup.img";
    auto* image = dynamic_cast<TCreateImageRecoveryThread*>(facade.startCreateImageFile(&medium, imageFile));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->disk, &medium);
    EXPECT_EQ(image->fileName, imageFile);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return image->finished(); }));

    auto* wipe = dynamic_cast<TWipeDiskRecoveryThread*>(facade.startWipeDisk(&medium));
    ASSERT_NE(wipe, nullptr);
    EXPECT_EQ(wipe->disk, &medium);
    ASSERT_TRUE(dispatcher.pumpUntil([&] { return wipe->finished(); }));

    auto ends = listener.callsOf("onRecoveryThreadFinished");
    ASSERT_EQ(ends.size(), 4u);
    EXPECT_EQ(ends[3].object, wipe);
    EXPECT_EQ(facade.getActiveRecoveryThread(), wipe);
}

TEST_F(RecoveryFacadeTest, DestroyingTheFacadeDeletesItsTemporaryFolder) {
    std::string temp;
    {
        TRecovery facade;
        temp = facade.tempDataPath;
        // Recovered and preview files may have names that this system counts as hidden.
        ASSERT_TRUE(CreateDirUNC(temp + ".thumbs"));
        for (const char* name : {"preview.tmp", ".hidden.jpg", ".thumbs/.cache", ".thumbs/plain.png"}) {
            NativeFile file;
            ASSERT_TRUE(file.open(NativePath(temp + name), NativeFile::Mode::CreateReadWrite)) << name;
        }
    }
    EXPECT_FALSE(DirectoryExistsUNC(temp));
    EXPECT_TRUE(DirectoryExistsUNC(folders.savePath()));
    // The folder's text is built with the engine's delimiters; the log names it as the system does.
    ASSERT_NE(temp, NativePath(temp));
    EXPECT_EQ(linesContaining("TRecovery > DeleteTempPathFiles: " + NativePath(temp)), 1u);
    EXPECT_EQ(linesContaining("DeleteTempPathFiles: " + temp), 0u);
}

// Whatever stands at the name that the template gives (another user's folder, a link, a folder of the user's
// data) is neither used nor emptied: each facade makes a folder of its own and deletes that one only.
TEST_F(RecoveryFacadeTest, AFolderOrLinkAtTheTemporaryFoldersNameIsNeverUsedOrEmptied) {
    TempDir elsewhere;
    const std::string precious = elsewhere.file("precious.jpg");
    WriteFileBytes(precious, std::string("holiday"));
    const std::string named = folders.dir().path() + "/temp";
    const std::string nameOfSave = ExcludeTrailingPathDelimiter(folders.savePath());
    struct Case {
        const char* name;
        std::string folder;  // the template's folder
        std::function<void()> plant;
        std::string keeps;   // a file that must stay
    };
    std::vector<Case> cases = {
        {"a link to another folder", named, [&] { fs::create_directory_symlink(elsewhere.path(), named); }, precious},
        {"the save destination", folders.savePath(), [&] {
             fs::create_directories(nameOfSave);
             WriteFileBytes(nameOfSave + "/mine.jpg", std::string("x"));
         },
         nameOfSave + "/mine.jpg"},
        {"a parent of the save destination", folders.dir().path() + "/", [&] {}, nameOfSave + "/mine.jpg"},
    };
    if (geteuid() == 0)  // as root the test can make another user's folder
        cases.push_back({"another user's folder", named, [&] {
                             fs::create_directory(named);
                             WriteFileBytes(named + "/theirs.jpg", std::string("theirs"));
                             ASSERT_EQ(chown(named.c_str(), 65534, 65534), 0);
                         }, named + "/theirs.jpg"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.plant();
        SetDataWritePathTemplate(dwptTempData, c.folder);
        std::string temp;
        {
            TRecovery facade;
            temp = NativePath(facade.tempDataPath);
            EXPECT_EQ(temp.rfind(ExcludeTrailingPathDelimiter(NativePath(c.folder)) + "-", 0), 0u) << temp;
            EXPECT_TRUE(DirectoryExistsUNC(temp));
            WriteFileBytes(temp + "scratch", std::string("x"));
        }
        EXPECT_FALSE(fs::exists(temp));
        EXPECT_TRUE(fs::exists(c.keeps));
        EXPECT_EQ(ReadFileText(precious), "holiday");
        EXPECT_TRUE(fs::exists(fs::symlink_status(ExcludeTrailingPathDelimiter(c.folder))));
        std::error_code error;
        fs::remove_all(named, error);  // the link (not what it names), or the other user's folder
    }
}

}  // namespace
