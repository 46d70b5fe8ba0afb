/*
 * Exercises the analyser base class and the factories that turn a file-system type into an
 * analyser or volume instance. A probe analyser reports itself through the base's itemFound
 * callback when it scans. The factories are driven through scoped fake registrations and direct
 * register calls. Each register call swaps in new creators and returns the ones it replaced, so
 * handing those back restores the earlier state. Types that take no class yield null, with a
 * warning on creation and an error on registration.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/abstract_analyser.h"
#include "engine/block_usage.h"
#include "engine/factories.h"
#include "engine/params.h"
#include "engine/recovery_mounter.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/memory_disk.h"
#include "tests/support/test_logger.h"

namespace {

// Minimal concrete analyser: scan hands the analyser itself to the found-item callback, and
// canSkipAllocationBlock echoes isUsed, so only used blocks are skippable.
class TProbeAnalyser : public TAbstractAnalyser {
public:
    explicit TProbeAnalyser(TRecovery* r) : TAbstractAnalyser(r, "TProbeAnalyser") {}
    void scanBegin() override {}
    void scan() override { notifyItemFound(this); }
    void scanEnd() override {}
    int32_t getPreferredAnalyseSize() override { return 512; }
    bool canSkipAllocationBlock(bool isUsed, int64_t) override { return isUsed; }
};

TEST(AbstractAnalyser, CreationAndFreeing) {
    ScopedTestLogger t(LL_INFO);
    // The recovery pointer is only stored and compared, never dereferenced, so any non-null
    // address serves.
    auto* recovery = reinterpret_cast<TRecovery*>(0x1000);
    auto* a = new TProbeAnalyser(recovery);
    EXPECT_EQ(a->recovery, recovery);
    EXPECT_FALSE(a->finished);
    EXPECT_FALSE(a->itemFound);
    a->scan();  // no callback set: nothing happens

    std::vector<TBaseObject*> found;
    a->itemFound = [&](TAbstractAnalyser* sender, TBaseObject* obj) {
        EXPECT_EQ(sender, a);
        found.push_back(obj);
    };
    // With the callback set, scan reports the analyser itself as the found object, with the
    // analyser also as the sender.
    a->scan();
    EXPECT_EQ(found, std::vector<TBaseObject*>{a});
    delete a;
    // Deleting the analyser logs exactly one line at LL_INFO, naming its class both as the log
    // source and in the text.
    EXPECT_EQ(t.texts(), std::vector<std::string>{"TProbeAnalyser > freeing TProbeAnalyser"});
}

TEST(BlockUsage, SetsOnlyBitsInsideTheMap) {
    // Two bytes cover blocks 0 to 15; block n lands in byte n/8, bit n%8, so block 9 sets bit 1 of
    // byte 1, giving 0x02.
    TBlockUsageMap map(2);
    setBlockUsed(&map, false, 9);  // the value does not matter: the bit is set
    EXPECT_EQ(map.bits[0], 0);
    EXPECT_EQ(map.bits[1], 0x02);
    setBlockUsed(&map, true, 0);
    // Block 15 is bit 7 of byte 1, so byte 1 becomes 0x80 | 0x02 = 0x82.
    setBlockUsed(&map, true, 15);
    EXPECT_EQ(map.bits[0], 0x01);
    EXPECT_EQ(map.bits[1], 0x82);
    // Blocks at or past the end, and negative ones down to INT64_MIN, leave every bit unchanged.
    for (int64_t outside : {int64_t(16), int64_t(-1), INT64_MIN}) setBlockUsed(&map, true, outside);
    EXPECT_EQ(map.bits[0], 0x01);
    EXPECT_EQ(map.bits[1], 0x82);
    // A null map must be tolerated; the test only requires that this returns.
    setBlockUsed(nullptr, true, 0);
}

TEST(AnalyserFactory, TypesWithoutAClassGiveNullWithAWarning) {
    ScopedTestLogger t(LL_DEBUG);
    // Each of these types comes back null, and the warning names the type through
    // FileSystemTypeName.
    for (TFileSystemType type : {fsUDF, fsRaw, fsFoo, fsXFS, fsReiser, fsOS, fsNone}) {
        EXPECT_EQ(createAnalyserInstance(type, nullptr), nullptr);
        EXPECT_TRUE(t.contains(std::string("createAnalyserInstance: WARNING: not activated or not yet supported (") +
                               FileSystemTypeName(type) + ")"));
    }
    // An unregistered type that could have a class is just as unsupported.
    EXPECT_EQ(createAnalyserInstance(fsNTFS, nullptr), nullptr);
    EXPECT_TRUE(t.contains("not yet supported (NTFS)"));
}

TEST(AnalyserFactory, RegisteredKindsAreBuiltWithTheFacade) {
    auto* recovery = reinterpret_cast<TRecovery*>(0x2000);
    {
        // The scoped kind registers a fake FAT analyser for the block's lifetime, and its lambda
        // configures each instance it creates.
        ScopedFakeAnalyserKind fat(fsFAT, nullptr, [](TFakeAnalyser& a) { a.preferredSize = 4096; });
        std::unique_ptr<TAbstractAnalyser> a(createAnalyserInstance(fsFAT, recovery));
        ASSERT_NE(a, nullptr);
        EXPECT_STREQ(a->className(), "TFakeAnalyser");
        EXPECT_EQ(a->recovery, recovery);
        EXPECT_EQ(a->getPreferredAnalyseSize(), 4096);
        EXPECT_EQ(fat.created(), 1);
        a.reset();
        // Destruction is recorded in the fake log with the type's display name.
        EXPECT_EQ(fat.fakeLog()->events, std::vector<std::string>{"destroy FAT"});

        // A registration replaces the one before and hands it back.
        auto previous = RegisterAnalyserClass(fsFAT, [](TRecovery* r) { return std::make_unique<TProbeAnalyser>(r); });
        EXPECT_TRUE(previous);
        std::unique_ptr<TAbstractAnalyser> probe(createAnalyserInstance(fsFAT, recovery));
        EXPECT_STREQ(probe->className(), "TProbeAnalyser");
        // The fake creator is handed back before the scoped kind ends its registration.
        RegisterAnalyserClass(fsFAT, std::move(previous));
    }
    EXPECT_EQ(createAnalyserInstance(fsFAT, recovery), nullptr);  // the registration ended with its scope
}

TEST(FileSystemClasses, AKindInstallsBothCreatorsAndGetsThePreviousOnesBack) {
    ScopedTestLogger t(LL_ERROR);
    auto* recovery = reinterpret_cast<TRecovery*>(0x3000);
    TMemoryDisk disk(8);
    TScanParams params(0);
    {
        ScopedFakeVolumeKind fakeVolume(fsHFS, true);
        ScopedFakeAnalyserKind fakeAnalyser(fsHFS);
        // One call installs the volume creator and the analyser creator for the type and returns
        // the pair it replaced.
        TFileSystemClasses previous = RegisterFileSystemClasses(
            {fsHFS, [](TDisk* d, TGeneralParams* p) { return std::make_unique<TWholeDiskVolume>(d, p, "TProbeVolume"); },
             [](TRecovery* r) { return std::make_unique<TProbeAnalyser>(r); }});
        EXPECT_STREQ(createVolumeInstance(fsHFS, &disk, &params)->className(), "TProbeVolume");
        EXPECT_STREQ(createAnalyserInstance(fsHFS, recovery)->className(), "TProbeAnalyser");

        // Putting the previous ones back hands the probe's creators out.
        TFileSystemClasses probe = RegisterFileSystemClasses(std::move(previous));
        EXPECT_EQ(probe.type, fsHFS);
        EXPECT_TRUE(probe.volume && probe.analyser);
        EXPECT_STREQ(createVolumeInstance(fsHFS, &disk, &params)->className(), "TFakeVolume");
        EXPECT_STREQ(createAnalyserInstance(fsHFS, recovery)->className(), "TFakeAnalyser");
    }
    // A kind without an analyser class registers its volume only, without an error line.
    TFileSystemClasses previous = RegisterFileSystemClasses(
        {fsOS, [](TDisk* d, TGeneralParams* p) { return std::make_unique<TWholeDiskVolume>(d, p, "TProbeOSVolume"); }, {}});
    EXPECT_STREQ(createVolumeInstance(fsOS, &disk, &params)->className(), "TProbeOSVolume");
    RegisterFileSystemClasses(std::move(previous));
    // fsOS had no volume creator before, so restoring the previous entry leaves creation returning
    // null again.
    EXPECT_EQ(createVolumeInstance(fsOS, &disk, &params), nullptr);
    EXPECT_TRUE(t.texts().empty());
}

TEST(AnalyserFactory, TypesWithoutAClassRefuseRegistration) {
    ScopedTestLogger t(LL_ERROR);
    // The operating-system drive is never scanned by an analyser, and the carver belongs to the engine.
    for (TFileSystemType type : {fsOS, fsRaw, fsUDF, fsNone}) {
        // Registration is refused for these types and logged as an error, so creation still
        // returns null afterwards.
        RegisterAnalyserClass(type, [](TRecovery* r) { return std::make_unique<TProbeAnalyser>(r); });
        EXPECT_EQ(createAnalyserInstance(type, nullptr), nullptr) << FileSystemTypeName(type);
    }
    EXPECT_TRUE(t.contains("RegisterAnalyserClass: file-system type OS (10) has no such class"));
    // Raw integer values are checked too, and both of these report that they take no analyser
    // class.
    EXPECT_FALSE(FileSystemTypeTakesAnalyserClass(13));
    EXPECT_FALSE(FileSystemTypeTakesAnalyserClass(-1));
}

}  // namespace
