// The scoped registration of the engine's kinds: what it installs, what it puts back, and its check that every
// record an analyser reports is counted by the scan.

#include "tests/support/fs/engine_kinds.h"

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include <memory>

#include "engine/found_record.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_statistic.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/fake_raw_analyser.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/found_records.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

namespace {

TEST(ScopedEngineKinds, InstallsTheRealKindsAndPutsBackWhatWasThere) {
    ScopedFakeRawAnalyserClass fakeCarver;
    // Fakes over a kind whose reader is built and over kinds whose readers may or may not be built yet.
    ScopedFakeVolumeKind fakeFat(fsFAT, true), fakeIso(fsISO, true), fakeExFat(fsExFAT, true);
    TMemoryDisk disk(16);
    TScanParams params(0);
    {
        ScopedEngineKinds kinds;
        std::unique_ptr<TRawAnalyserBase> carver = createRawAnalyserInstance(nullptr);
        ASSERT_NE(carver, nullptr);
        EXPECT_STREQ(carver->className(), "TRawAnalyser");
        EXPECT_STREQ(createVolumeInstance(fsFAT, &disk, &params)->className(), "TFATVolume");
        // Inside the scope no fake is left: a kind has its reader or nothing.
        ScopedTestLogger quiet(LL_NONE);
        for (TFileSystemType type : {fsISO, fsExFAT}) {
            std::unique_ptr<TVolume> volume = createVolumeInstance(type, &disk, &params);
            EXPECT_EQ(dynamic_cast<TFakeVolume*>(volume.get()), nullptr) << FileSystemTypeName(type);
        }
    }
    EXPECT_STREQ(createRawAnalyserInstance(nullptr)->className(), "FakeRawAnalyser");
    for (TFileSystemType type : {fsFAT, fsISO, fsExFAT})
        EXPECT_STREQ(createVolumeInstance(type, &disk, &params)->className(), "TFakeVolume") << FileSystemTypeName(type);
}

struct Counted {
    uint64_t folders = 0;
    uint64_t files = 0;
};

// A deleted-file scan of a blank disk with the ext2 analyser on; what the scan counted.
Counted DeletedFileScan() {
    ScopedDataWriteFolders folders;
    TMemoryDisk medium(64);
    TRecovery facade;
    EXPECT_TRUE(facade.setDisk(&medium));
    facade.scanType = scanDeletedFiles;
    facade.enabledFileSystems = 1u << fsEXT2;
    facade.doScan();
    const Counted counted{facade.statistic->TotalFoldersFound, facade.statistic->TotalFilesFound};
    facade.setDisk(nullptr);
    return counted;
}

// A test kind for ext2 whose analyser reports the records at its first scan.
TFileSystemClasses Ext2Reporting(std::vector<TBaseObject*> records) {
    return {fsEXT2, {}, [records](TRecovery* r) -> std::unique_ptr<TAbstractAnalyser> {
                auto a = std::make_unique<TFakeAnalyser>(r);
                a->toReport = records;
                return a;
            }};
}

TEST(ScopedEngineKinds, ARecordClassTheScanDoesNotKnowIsCaught) {
    ScopedTestLogger log(LL_WARNING);
    FolderRecord inode("TEXT2Inode");
    FileRecord fileRecord("TFileRecord");
    NamedObject other("TExt2Inode");
    ScopedEngineKinds kinds({Ext2Reporting({&inode, &other, &fileRecord})});
    const Counted counted = DeletedFileScan();
    EXPECT_EQ(counted.folders, 1u);
    EXPECT_EQ(counted.files, 1u);
    EXPECT_EQ(kinds.uncountedClasses(), std::set<std::string>{"TExt2Inode"});
    kinds.clearUncounted();
}

void ScopeEndsWithARenamedRecord() {
    NamedObject other("TFatDirectory");
    ScopedEngineKinds kinds({Ext2Reporting({&other})});
    DeletedFileScan();
}

TEST(ScopedEngineKinds, TheScopesEndFailsTheTestWithTheClassName) {
    ScopedTestLogger log(LL_WARNING);
    EXPECT_NONFATAL_FAILURE(ScopeEndsWithARenamedRecord(), "reported a TFatDirectory that the scan's counter counts nowhere");
}

TEST(ScopedEngineKinds, WithoutTheCheckTheAnalyserIsTheReadersOwn) {
    ScopedEngineKinds kinds({Ext2Reporting({})}, ScopedEngineKinds::NoCountCheck);
    std::unique_ptr<TAbstractAnalyser> a = createAnalyserInstance(fsEXT2, nullptr);
    EXPECT_NE(dynamic_cast<TFakeAnalyser*>(a.get()), nullptr);
    ScopedEngineKinds checked({Ext2Reporting({})});
    std::unique_ptr<TAbstractAnalyser> wrapped = createAnalyserInstance(fsEXT2, nullptr);
    EXPECT_EQ(dynamic_cast<TFakeAnalyser*>(wrapped.get()), nullptr);
    EXPECT_STREQ(wrapped->className(), "TFakeAnalyser");  // the wrapper logs under the reader's name
}

}  // namespace
