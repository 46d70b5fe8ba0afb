#include "engine/volume_age.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/engine_types.h"
#include "engine/present_volumes.h"
#include "engine/volume.h"

// Which volumes found on a scan's walk leave the volumes in use at its end, with volumes whose structures and files the
// test gives, found in every order.

namespace {

using Runs = std::vector<std::pair<int64_t, int64_t>>;

// A volume over the disk bytes from start on, in allocation blocks of 512 bytes from there: its structures, and the
// byte runs [first, last) its entries give to files, which are its blocks in use.
class TJudgedVolume : public TVolume {
public:
    TJudgedVolume(int64_t start, std::vector<TVolumeStructure> structures, Runs files)
        : TVolume(nullptr, nullptr, "TJudgedVolume"), structures_(std::move(structures)), files_(std::move(files)) {
        allocBlockSize = 512;
        allocBlockZeroOffset = start;
    }
    bool isAllocationBlockUsed(int64_t block) override {
        const int64_t at = allocBlockZeroOffset + block * 512;
        return entriesGiveAnyOf(at, at + 512);
    }
    bool entriesGiveAnyOf(int64_t from, int64_t to) override {
        return std::any_of(files_.begin(), files_.end(),
                           [&](const auto& run) { return from < run.second && run.first < to; });
    }
    std::vector<TVolumeStructure> ownStructures() override { return structures_; }
    TBootIdentity bootIdentity() override { return identity; }
    void demoteUnder(const std::shared_ptr<const TPresentVolumes>& present) override {
        demotedUnder = present;
        TVolume::demoteUnder(present);
    }
    // The list its files read through: the one of its demotion, else the one its reader gave it.
    std::shared_ptr<const TPresentVolumes> volumesInUse() override {
        return demotedUnder ? demotedUnder : readsThrough;
    }

    std::shared_ptr<const TPresentVolumes> demotedUnder;
    std::shared_ptr<const TPresentVolumes> readsThrough;
    TBootIdentity identity;

private:
    std::vector<TVolumeStructure> structures_;
    Runs files_;
};

struct Found {
    TFileSystemType type;
    int64_t start;
    int64_t end;
    TJudgedVolume* volume;
};

}  // namespace

// Three generations over the bytes [0, 100000): the oldest (C) holds files at 10000-50000; the middle one (B) begins
// at 20000, in one of them, and holds files at 30000-60000; the newest (A) begins at 55000, in one of those, behind C's
// files. B is older than A and C older than B; A and C leave each other open. In every order the readers may have found
// them, A alone stays in use; C reads up to the bytes A and B use, B up to those A uses. Two volumes that leave each
// other open both stay in use, in either order.
TEST(VolumeAge, TheVerdictsAreTheSameInEveryOrderTheVolumesWereFound) {
    TJudgedVolume a(55000, {{55000, "A's boot sector"}}, {{70000, 80000}});
    TJudgedVolume b(20000, {{20000, "B's boot sector"}}, {{30000, 60000}});
    TJudgedVolume c(0, {{1000, "C's boot sector"}}, {{10000, 50000}});
    const Found fa{fsEXT2, 55000, 100000, &a}, fb{fsFAT, 20000, 100000, &b}, fc{fsExFAT, 0, 100000, &c};
    const struct {
        std::vector<Found> found;
        std::set<TVolume*> inUse;
    } rows[] = {{{fa, fb, fc}, {&a}}, {{fa, fc}, {&a, &c}}};
    for (const auto& row : rows) {
        std::vector<Found> order = row.found;
        std::sort(order.begin(), order.end(), [](const Found& x, const Found& y) { return x.start < y.start; });
        do {
            std::string names;
            for (const Found& f : order) names += f.volume == &a ? "A" : f.volume == &b ? "B" : "C";
            SCOPED_TRACE("found " + names);
            for (const Found& f : order) f.volume->demotedUnder.reset();
            auto present = std::make_shared<TPresentVolumes>();
            for (const Found& f : order) present->addFound(f.volume, f.type, f.start, f.end);
            DemoteOlderFoundVolumes(present);
            std::set<TVolume*> inUse;
            for (const TPresentVolumes::Present& p : present->volumes()) inUse.insert(p.volume);
            EXPECT_EQ(inUse, row.inUse);
            for (const Found& f : order) EXPECT_EQ(f.volume->demotedUnder != nullptr, row.inUse.count(f.volume) == 0);
            // C's files end at the bytes B uses, whether B is in use or not; B's at those A uses.
            if (row.inUse.count(&c) != 0 || c.demotedUnder == nullptr || b.demotedUnder == nullptr) continue;
            EXPECT_TRUE(c.demotedUnder->uses(30000, 512));
            EXPECT_TRUE(c.demotedUnder->uses(70000, 512));
            EXPECT_FALSE(c.demotedUnder->uses(12000, 512));
            EXPECT_TRUE(b.demotedUnder->uses(70000, 512));
            EXPECT_FALSE(b.demotedUnder->uses(12000, 512));
        } while (std::next_permutation(order.begin(), order.end(),
                                       [](const Found& x, const Found& y) { return x.start < y.start; }));
    }
}

// Volumes found that are not in use, because they lie over a volume in use (as the older volumes under a table
// partition's volume do, whatever walk of the disk found them: TPresentVolumes::addUnder), are judged against the
// volumes of other kinds over their bytes all the same. The three generations above with A in use as a partition's
// volume is (not a found one), B and C not in use: C reads up to the bytes B uses beside those A uses, and beside those
// of the volume its reader had it read up to already (W); B, which no volume judged shows older, keeps its reader's
// list; A stays in use alone. A found volume in use (Y) in one of whose files a structure of a volume not in use (X)
// lies leaves the list, its files read up to X's bytes.
TEST(VolumeAge, AVolumeNotInUseCountsAgainstTheVolumesOfOtherKindsOverItsBytes) {
    TJudgedVolume a(55000, {{55000, "A's boot sector"}}, {{70000, 80000}});
    TJudgedVolume b(20000, {{20000, "B's boot sector"}}, {{30000, 60000}});
    TJudgedVolume c(0, {{1000, "C's boot sector"}}, {{10000, 50000}});
    TJudgedVolume w(0, {}, {{5000, 6000}});
    for (const bool cFirst : {false, true}) {
        SCOPED_TRACE(cFirst ? "C noted first" : "B noted first");
        c.demotedUnder.reset();
        b.demotedUnder.reset();
        auto present = std::make_shared<TPresentVolumes>();
        present->add(&a, 55000, 100000);
        TPresentVolumes::Present older{&w, 0, 100000, 0};
        older.type = fsFAT;
        c.readsThrough = TPresentVolumes::withOlderOnes(present, {older});
        b.readsThrough = present;
        if (cFirst) present->addUnder(&c, fsExFAT, 0, 100000);
        present->addUnder(&b, fsFAT, 20000, 100000);
        if (!cFirst) present->addUnder(&c, fsExFAT, 0, 100000);
        DemoteOlderFoundVolumes(present);
        ASSERT_EQ(present->volumes().size(), 1u);
        EXPECT_EQ(present->volumes().front().volume, &a);
        ASSERT_NE(c.demotedUnder, nullptr);
        EXPECT_TRUE(c.demotedUnder->uses(30000, 512));
        EXPECT_TRUE(c.demotedUnder->uses(70000, 512));
        EXPECT_TRUE(c.demotedUnder->uses(5000, 512));
        EXPECT_FALSE(c.demotedUnder->uses(12000, 512));
        EXPECT_EQ(b.demotedUnder, nullptr);
    }

    TJudgedVolume y(20000, {{20000, "Y's boot sector"}}, {{30000, 60000}});
    TJudgedVolume x(0, {{40000, "X's boot sector"}}, {{1000, 2000}});
    auto present = std::make_shared<TPresentVolumes>();
    present->addFound(&y, fsEXT2, 20000, 100000);
    present->addUnder(&x, fsFAT, 0, 100000);
    DemoteOlderFoundVolumes(present);
    EXPECT_TRUE(present->volumes().empty());
    ASSERT_NE(y.demotedUnder, nullptr);
    EXPECT_TRUE(y.demotedUnder->uses(1000, 512));
    EXPECT_FALSE(y.demotedUnder->uses(3000, 512));
    EXPECT_EQ(x.demotedUnder, nullptr);
}

// A volume in use (A, ext2 over [40000, 100000), files at 60000-70000, its superblock at 41024) keeps a copy of its
// superblock in a file (at 63024, its journal's): read as a volume of its own (X, at 62000), the copy's structure lies
// in a file of an older exFAT (O, over [0, 100000), files at 50000-64000, none under A's superblock). X names A (the
// same identity) while it would begin elsewhere: it is A's content, judged against nothing, found in use or not, and
// leaves the list; O stays in use beside A (neither shows the other older). A volume of the same kind formatted inside
// A (Y, the same place, the same serial number but another geometry: another identity) is a volume: O leaves the list.
TEST(VolumeAge, ACopyOfAVolumeInUsesSuperblockIsItsContentAndJudgesNothing) {
    TJudgedVolume a(40000, {{41024, "A's superblock"}}, {{60000, 70000}});
    a.identity = {"ext2:A", 41024};
    TJudgedVolume o(0, {{1000, "O's boot sector"}}, {{50000, 64000}});
    for (const bool copy : {true, false})
        for (const bool underA : {true, false}) {
            SCOPED_TRACE(testing::Message() << (copy ? "the copy" : "a volume formatted inside")
                                            << (underA ? ", not in use" : ", found in use"));
            TJudgedVolume x(62000, {{63024, "X's superblock"}}, {});
            x.identity = {copy ? "ext2:A" : "ext2:B", 63024};
            o.demotedUnder.reset();
            auto present = std::make_shared<TPresentVolumes>();
            present->addFound(&a, fsEXT2, 40000, 100000);
            present->addFound(&o, fsExFAT, 0, 100000);
            if (underA)
                present->addUnder(&x, fsEXT2, 62000, 100000);
            else
                present->addFound(&x, fsEXT2, 62000, 100000);
            EXPECT_EQ(VolumeInUseCopied(*present, x.identity, 62000) == &a, copy);
            DemoteOlderFoundVolumes(present);
            std::set<TVolume*> inUse;
            for (const TPresentVolumes::Present& p : present->volumes()) inUse.insert(p.volume);
            EXPECT_EQ(inUse.count(&o), copy ? 1u : 0u);
            EXPECT_EQ(o.demotedUnder == nullptr, copy);
            EXPECT_EQ(inUse.count(&x), !copy && !underA ? 1u : 0u);
            EXPECT_EQ(inUse.count(&a), 1u);
        }
}
