#include "engine/volume_item.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/options.h"
#include "engine/params.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/test_logger.h"

namespace {

std::vector<std::string> childNames(TVolumeItem* item) {
    std::vector<std::string> names;
    for (int32_t i = 0; i < item->getChildCount(true); ++i) names.push_back(item->getChild(i, true)->name);
    return names;
}

TFakeVolumeItem* folder(const std::string& name, TVolume* volume) { return new TFakeVolumeItem(name, true, volume); }

// A volume without a disk, for tree operations; its root is an ordinary folder the test owns.
struct TreeFixture : ::testing::Test {
    TScanParams params{0};
    TFakeVolume volume{nullptr, &params};
    std::unique_ptr<TFakeVolumeItem> root{folder("root", &volume)};
};

// ---- Adding children

using AddChild = TreeFixture;

TEST_F(AddChild, RefusesNullAndCycles) {
    ScopedTestLogger t(LL_ERROR);
    TVolumeItem* a = folder("a", &volume);
    TVolumeItem* b = folder("b", &volume);
    ASSERT_TRUE(root->addChild(a));
    ASSERT_TRUE(a->addChild(b));

    EXPECT_FALSE(b->addChild(root.get()));  // an ancestor
    EXPECT_FALSE(a->addChild(a));           // itself
    EXPECT_FALSE(b->addChild(a));           // its own parent
    EXPECT_FALSE(a->addChild(nullptr));
    EXPECT_EQ(t.texts(), (std::vector<std::string>{"TFakeVolumeItem > addChild isInParentChain!",
                                                   "TFakeVolumeItem > addChild isInParentChain!",
                                                   "TFakeVolumeItem > addChild isInParentChain!",
                                                   "TFakeVolumeItem > addChild child=NULL!"}));
    EXPECT_EQ(childNames(root.get()), std::vector<std::string>{"a"});
    EXPECT_EQ(childNames(a), std::vector<std::string>{"b"});
    EXPECT_EQ(b->getChildCount(true), 0);
    EXPECT_TRUE(b->isInParentChain(root.get()));
    EXPECT_FALSE(root->isInParentChain(b));
}

TEST_F(AddChild, SetsParentIndexAndAsksForASortAgain) {
    root->sortChildren();
    EXPECT_EQ(root->sortedBy, 1);
    TVolumeItem* x = TFakeVolumeItem::File("x", &volume);
    TVolumeItem* y = TFakeVolumeItem::File("y", &volume);
    root->addChild(x);
    root->addChild(y);
    EXPECT_EQ(x->parent, root.get());
    EXPECT_EQ(x->indexInParent, 0);
    EXPECT_EQ(y->indexInParent, 1);
    EXPECT_EQ(root->sortedBy, 0);
}

TEST_F(AddChild, TakesAChildOutOfTheListItWasInBefore) {
    TVolumeItem* a = folder("a", &volume);
    TVolumeItem* b = folder("b", &volume);
    TVolumeItem* x = TFakeVolumeItem::File("x", &volume);
    TVolumeItem* y = TFakeVolumeItem::File("y", &volume);
    root->addChild(a);
    root->addChild(b);
    a->addChild(x);
    a->addChild(y);
    ASSERT_TRUE(b->addChild(x));
    EXPECT_EQ(childNames(a), std::vector<std::string>{"y"});
    EXPECT_EQ(childNames(b), std::vector<std::string>{"x"});
    EXPECT_EQ(x->parent, b);
    // Adding to the same list again does not list it twice.
    ASSERT_TRUE(b->addChild(x));
    EXPECT_EQ(childNames(b), std::vector<std::string>{"x"});
    // Each item is destroyed exactly once with the tree (the sanitizer would report a second time).
}

TEST_F(AddChild, FindOrAddFolderIsCaseSensitive) {
    TVolumeItem* jpeg = root->findOrAddFolder("JPEG");
    EXPECT_EQ(root->findOrAddFolder("JPEG"), jpeg);
    EXPECT_TRUE(jpeg->isContainer());
    EXPECT_STREQ(jpeg->className(), "TDummyVolumeItem");
    EXPECT_EQ(jpeg->volume, &volume);
    EXPECT_EQ(jpeg->kind, 1);
    TVolumeItem* lower = root->findOrAddFolder("jpeg");
    EXPECT_NE(lower, jpeg);
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"JPEG", "jpeg"}));
}

TEST_F(AddChild, FolderChildrenAreCountedAndIndexedAmongFolders) {
    root->addChild(TFakeVolumeItem::File("f1", &volume));
    root->addChild(folder("A", &volume));
    root->addChild(TFakeVolumeItem::File("f2", &volume));
    root->addChild(folder("B", &volume));
    EXPECT_EQ(root->getChildCount(true), 4);
    EXPECT_EQ(root->getChildCount(false), 2);
    EXPECT_EQ(root->getChild(1, false)->name, "B");
    EXPECT_EQ(root->getChild(0, false)->name, "A");
    EXPECT_EQ(root->getChild(2, false), nullptr);
    EXPECT_EQ(root->getChild(4, true), nullptr);
    // The cached count follows changes of the list.
    root->addChild(folder("C", &volume));
    EXPECT_EQ(root->getChildCount(false), 3);
    root->children.freeandshift(1);
    EXPECT_EQ(root->getChildCount(false), 2);
}

TEST_F(AddChild, SetParentToNullIsLoggedBelowTheVolumeRoot) {
    ScopedTestLogger t(LL_ERROR);
    volume.setRootItem(root.get());
    root->setParent(nullptr);  // the volume's root may have no parent
    EXPECT_TRUE(t.texts().empty());
    std::unique_ptr<TVolumeItem> loose(TFakeVolumeItem::File("loose", &volume));
    loose->setParent(nullptr);
    EXPECT_EQ(t.texts(), std::vector<std::string>{"TFakeVolumeItem > setParent - parent=NULL!"});
    volume.rootItem = nullptr;
}

// ---- Order

struct SortCase {
    const char* title;
    int32_t sortBy;
    int32_t sortOrder;
    std::vector<std::string> expected;
};

// Items: folder "Z" (id 7), folder "m" (id 1), "b.txt" (size 10, time 300, id 3), "A.txt" (size 30, time 100,
// id -2), "a.TXT" (size 10, time 200, id 5), "c" (size 20, time 100, id 3).
class SortOrder : public TreeFixture, public ::testing::WithParamInterface<SortCase> {};

TEST_P(SortOrder, FoldersFirstThenTheKeyThenTheName) {
    const SortCase& c = GetParam();
    auto* z = folder("Z", &volume);
    z->id = 7;
    auto* m = folder("m", &volume);
    m->id = 1;
    root->addChild(TFakeVolumeItem::File("b.txt", &volume, 10, 300, 3));
    root->addChild(z);
    root->addChild(TFakeVolumeItem::File("A.txt", &volume, 30, 100, -2));
    root->addChild(m);
    root->addChild(TFakeVolumeItem::File("a.TXT", &volume, 10, 200, 5));
    root->addChild(TFakeVolumeItem::File("c", &volume, 20, 100, 3));
    volume.sortBy = c.sortBy;
    volume.sortOrder = c.sortOrder;
    root->sortChildren();
    EXPECT_EQ(childNames(root.get()), c.expected) << c.title;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SortOrder,
    ::testing::Values(
        // "A.txt" and "a.TXT" are equal by name: they keep the order in which they were added.
        SortCase{"name ascending", 1, 0, {"m", "Z", "A.txt", "a.TXT", "b.txt", "c"}},
        SortCase{"name descending", 1, 1, {"c", "b.txt", "A.txt", "a.TXT", "Z", "m"}},
        // Folders have no size: among them the name decides.
        SortCase{"size ascending", 2, 0, {"m", "Z", "a.TXT", "b.txt", "c", "A.txt"}},
        SortCase{"size descending", 2, 1, {"A.txt", "c", "b.txt", "a.TXT", "Z", "m"}},
        SortCase{"time ascending", 3, 0, {"m", "Z", "A.txt", "c", "a.TXT", "b.txt"}},
        SortCase{"time descending", 3, 1, {"b.txt", "a.TXT", "c", "A.txt", "Z", "m"}},
        SortCase{"id ascending (signed)", 4, 0, {"m", "Z", "A.txt", "b.txt", "c", "a.TXT"}},
        SortCase{"id descending", 4, 1, {"a.TXT", "c", "b.txt", "A.txt", "Z", "m"}},
        SortCase{"unknown key: name only", 9, 0, {"m", "Z", "A.txt", "a.TXT", "b.txt", "c"}},
        SortCase{"unknown direction: unsorted", 1, 2, {"b.txt", "Z", "A.txt", "m", "a.TXT", "c"}}));

TEST_F(TreeFixture, SortIsStableForManyEqualItemsInBothDirections) {
    // Items equal by every key: a sort that swaps equal items would change their order.
    for (int i = 0; i < 300; ++i) root->addChild(TFakeVolumeItem::File(i % 2 ? "same" : "SAME", &volume));
    std::vector<TVolumeItem*> before(root->children.begin(), root->children.end());
    root->sortChildren();
    EXPECT_EQ(std::vector<TVolumeItem*>(root->children.begin(), root->children.end()), before);
    volume.sortOrder = 1;
    root->sortChildren();
    EXPECT_EQ(std::vector<TVolumeItem*>(root->children.begin(), root->children.end()), before);
}

TEST_F(TreeFixture, SortRunsOnlyWhenTheSettingsChangedOrChildrenWereAdded) {
    root->addChild(TFakeVolumeItem::File("b", &volume));
    root->addChild(TFakeVolumeItem::File("a", &volume));
    root->sortChildren();
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"a", "b"}));
    root->getChild(0, true)->name = "z";
    root->sortChildren();  // already sorted by these settings
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"z", "b"}));
    root->addChild(TFakeVolumeItem::File("c", &volume));
    root->sortChildren();
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"b", "c", "z"}));
}

TEST_F(TreeFixture, SortOfManyChildrenIsLogged) {
    ScopedTestLogger t(LL_INFO);
    for (int i = 10001; i > 0; --i) root->addChild(TFakeVolumeItem::File(Format("%.6d", {i}), &volume));
    root->sortChildren();
    EXPECT_EQ(root->getChild(0, true)->name, "000001");
    EXPECT_EQ(root->getChild(10000, true)->name, "010001");
    EXPECT_TRUE(t.contains("TFakeVolumeItem > sortChildren (10001)"));
    EXPECT_TRUE(t.contains("TFakeVolumeItem > sortChildren done"));
}

TEST_F(TreeFixture, CompareNames) {
    std::unique_ptr<TVolumeItem> a(TFakeVolumeItem::File("abc", &volume));
    std::unique_ptr<TVolumeItem> b(TFakeVolumeItem::File("ABCD", &volume));
    std::unique_ptr<TVolumeItem> e1(TFakeVolumeItem::File("\xC3\xA9", &volume));  // é
    std::unique_ptr<TVolumeItem> e2(TFakeVolumeItem::File("\xC3\x89", &volume));  // É: no folding beyond ASCII
    EXPECT_EQ(TVolumeItem::compare(a.get(), b.get()), -1);  // a proper prefix comes first
    EXPECT_EQ(TVolumeItem::compare(b.get(), a.get()), 1);
    EXPECT_EQ(TVolumeItem::compare(e1.get(), e2.get()), 1);
    EXPECT_EQ(TVolumeItem::compare(a.get(), nullptr), 0);
    // Without a volume only the folder flag and the name count.
    std::unique_ptr<TVolumeItem> big(new TFakeVolumeItem("a", false, nullptr, 100));
    std::unique_ptr<TVolumeItem> small(new TFakeVolumeItem("b", false, nullptr, 1));
    EXPECT_EQ(TVolumeItem::compare(big.get(), small.get()), -1);
}

// ---- Unique names

TEST_F(TreeFixture, MakeChildNamesUniqueNumbersAllButTheLastOfEachRun) {
    for (const char* n : {"a.jpg", "x.tar.gz", "a.jpg", "x.tar.gz", "a.jpg", "README", "readme"})
        root->addChild(TFakeVolumeItem::File(n, &volume));
    root->addChild(folder("a.jpg", &volume));  // a folder and a file of one name keep their names
    volume.sortBy = 3;
    root->makeChildNamesUnique(false, false);
    EXPECT_EQ(volume.sortBy, 1);
    EXPECT_EQ(childNames(root.get()),
              (std::vector<std::string>{"a.jpg", "a_0001.jpg", "a_0002.jpg", "a.jpg", "README_0001", "readme",
                                        "x.tar_0001.gz", "x.tar.gz"}));
}

TEST_F(TreeFixture, MakeChildNamesUniqueLoadsAndDescendsWhenAsked) {
    auto* sub = TFakeVolumeItem::LazyFolder("sub", &volume, [this](TFakeVolumeItem* f) {
        f->addChild(TFakeVolumeItem::File("p.png", &volume));
        f->addChild(TFakeVolumeItem::File("P.PNG", &volume));
    });
    root->addChild(sub);
    root->makeChildNamesUnique(true, false);
    EXPECT_EQ(sub->addChildrenCalls, 0);
    root->makeChildNamesUnique(true, true);
    EXPECT_EQ(childNames(sub), (std::vector<std::string>{"p_0001.png", "P.PNG"}));
}

// ---- Removing empty folders

TEST_F(TreeFixture, RemoveEmptyFoldersFollowsTheOption) {
    auto build = [this] {
        auto* outer = folder("outer", &volume);
        outer->addChild(folder("inner", &volume));
        root->addChild(outer);
        auto* kept = folder("kept", &volume);
        kept->addChild(TFakeVolumeItem::File("f", &volume));
        root->addChild(kept);
        root->addChild(TFakeVolumeItem::File("file", &volume));
    };
    build();
    root->removeEmptyFolders(true, 0, false);  // option off
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"outer", "kept", "file"}));

    params.options = RemoveEmptyFolders;
    root->removeEmptyFolders(false, 0, false);  // only direct children are looked at: outer is not empty
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"outer", "kept", "file"}));
    root->removeEmptyFolders(true, 0, false);
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"kept", "file"}));
}

TEST_F(TreeFixture, RemoveEmptyFoldersTreatsUnloadedFoldersAsEmptyUnlessLoading) {
    params.options = RemoveEmptyFolders;
    auto loader = [this](TFakeVolumeItem* f) { f->addChild(TFakeVolumeItem::File("f", &volume)); };
    root->addChild(TFakeVolumeItem::LazyFolder("lazy1", &volume, loader));
    root->addChild(TFakeVolumeItem::LazyFolder("lazy2", &volume, loader));
    root->removeEmptyFolders(true, 0, true);
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"lazy1", "lazy2"}));
    root->children.clear();
    root->addChild(TFakeVolumeItem::LazyFolder("lazy3", &volume, loader));
    root->removeEmptyFolders(true, 0, false);
    EXPECT_TRUE(childNames(root.get()).empty());
}

TEST_F(TreeFixture, RemoveEmptyFoldersStopsBelowItsDepthLimitAndOnCancel) {
    params.options = RemoveEmptyFolders;
    auto chain = [this](const std::string& name, int depth) {
        TVolumeItem* top = folder(name, &volume);
        TVolumeItem* cur = top;
        for (int i = 0; i < depth; ++i) {
            TVolumeItem* next = folder(name + std::to_string(i), &volume);
            cur->addChild(next);
            cur = next;
        }
        root->addChild(top);
    };
    chain("short", 10);
    chain("long", 60);  // the empty end lies below the limit and is never reached
    root->removeEmptyFolders(true, 0, false);
    EXPECT_EQ(childNames(root.get()), std::vector<std::string>{"long"});

    int queries = 0;
    params.onCheckCancel = [&](TBaseObject*, TGeneralParams*) { return ++queries >= 2; };
    root->children.clear();
    for (const char* n : {"e1", "e2", "e3"}) root->addChild(folder(n, &volume));
    root->removeEmptyFolders(true, 0, false);
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"e2", "e3"}));
}

TEST(RemoveEmptyFolders, GoesAheadWithoutVolume) {
    std::unique_ptr<TVolumeItem> root(new TFakeVolumeItem("root", true, nullptr));
    root->addChild(new TFakeVolumeItem("empty", true, nullptr));
    root->removeEmptyFolders(false, 0, false);
    EXPECT_EQ(root->getChildCount(true), 0);
}

// ---- Walks

TEST_F(TreeFixture, ForEachChildKeepsOnlyTheHitBranchesOfWhatItLoaded) {
    auto* lazyRoot = TFakeVolumeItem::LazyFolder("lazy", &volume, [this](TFakeVolumeItem* f) {
        f->addChild(TFakeVolumeItem::File("f1", &volume));
        f->addChild(TFakeVolumeItem::LazyFolder("sub", &volume, [this](TFakeVolumeItem* s) {
            s->addChild(TFakeVolumeItem::File("g1", &volume));
            s->addChild(TFakeVolumeItem::File("g2", &volume));
        }));
        f->addChild(TFakeVolumeItem::File("f2", &volume));
    });
    root->addChild(lazyRoot);
    root->addChild(TFakeVolumeItem::File("loaded", &volume));
    std::vector<std::string> visited;
    bool hit = false;
    bool result = root->forEachChild(
        [&](TVolumeItem* child, bool&, bool& childHit) {
            visited.push_back(child->name);
            childHit = child->name == "g2";
        },
        false, hit, 0, true);
    EXPECT_TRUE(result);
    EXPECT_TRUE(hit);
    EXPECT_EQ(visited, (std::vector<std::string>{"lazy", "f1", "sub", "g1", "g2", "f2", "loaded"}));
    // Children that were already loaded stay; of the loaded ones only the path to the hit stays.
    EXPECT_EQ(childNames(root.get()), (std::vector<std::string>{"lazy", "loaded"}));
    EXPECT_EQ(childNames(lazyRoot), std::vector<std::string>{"sub"});
    EXPECT_EQ(childNames(lazyRoot->getChild(0, true)), std::vector<std::string>{"g2"});
}

TEST_F(TreeFixture, ForEachChildStopsSkipsAndLimitsDepth) {
    auto* lazy = TFakeVolumeItem::LazyFolder("lazy", &volume, [this](TFakeVolumeItem* f) {
        for (const char* n : {"a", "b", "c"}) f->addChild(TFakeVolumeItem::File(n, &volume));
    });
    std::unique_ptr<TVolumeItem> owner(lazy);
    std::vector<std::string> visited;
    bool hit = true;
    bool result = lazy->forEachChild(
        [&](TVolumeItem* child, bool& stop, bool& childHit) {
            visited.push_back(child->name);
            childHit = child->name == "a";
            stop = child->name == "b";
        },
        false, hit, 0, false);
    EXPECT_FALSE(result);
    EXPECT_TRUE(hit);
    EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(childNames(lazy), std::vector<std::string>{"a"});  // dropped also after the stop

    auto* marked = TFakeVolumeItem::File("marked", &volume);
    marked->flags |= TVolumeItem::SKIPFOREACH;
    root->addChild(marked);
    root->addChild(TFakeVolumeItem::File("plain", &volume));
    visited.clear();
    auto record = [&](TVolumeItem* child, bool&, bool&) { visited.push_back(child->name); };
    EXPECT_TRUE(root->forEachChild(record, true, hit, 0, true));
    EXPECT_EQ(visited, std::vector<std::string>{"plain"});
    root->flags |= TVolumeItem::SKIPFOREACH;
    visited.clear();
    EXPECT_TRUE(root->forEachChild(record, true, hit, 0, true));
    EXPECT_TRUE(visited.empty());
    EXPECT_TRUE(root->forEachChild(record, false, hit, 33 - 1, false));
    EXPECT_FALSE(root->forEachChild(record, false, hit, 33, false));
}

TEST_F(TreeFixture, ItemListInTreeOrder) {
    auto* a = folder("A", &volume);
    auto* b = folder("B", &volume);
    b->addChild(TFakeVolumeItem::File("f3", &volume));
    a->addChild(TFakeVolumeItem::File("f2", &volume));
    a->addChild(b);
    root->addChild(TFakeVolumeItem::File("f1", &volume));
    root->addChild(a);
    auto* lazy = TFakeVolumeItem::LazyFolder("lazy", &volume, [this](TFakeVolumeItem* f) {
        f->addChild(TFakeVolumeItem::File("never", &volume));
    });
    root->addChild(lazy);
    root->addChild(TFakeVolumeItem::File("f4", &volume));
    auto names = [](const std::vector<TVolumeItem*>& list) {
        std::vector<std::string> out;
        for (auto* item : list) out.push_back(item->name);
        return out;
    };
    EXPECT_EQ(names(root->getItemList(false, true)), (std::vector<std::string>{"f1", "f2", "f3", "f4"}));
    EXPECT_EQ(names(root->getItemList(true, true)),
              (std::vector<std::string>{"f1", "A", "f2", "B", "f3", "lazy", "f4"}));
    EXPECT_EQ(names(root->getItemList(true, false)), (std::vector<std::string>{"f1", "A", "lazy", "f4"}));
    EXPECT_EQ(lazy->addChildrenCalls, 0);
}

// ---- Items

TEST_F(TreeFixture, ItemSizeFlagsTextAndBaseValues) {
    std::unique_ptr<TFakeVolumeItem> item(TFakeVolumeItem::File("f", &volume, 77));
    EXPECT_EQ(item->getItemSize(), 77);
    item->sizeOverride = 0;
    EXPECT_EQ(item->getItemSize(), 0);
    item->sizeOverride = -1;
    EXPECT_EQ(item->getItemSize(), 77);

    std::string text = "junk";
    item->flagsToText(text);
    EXPECT_EQ(text, "");
    item->flags = TVolumeItem::DELETED | TVolumeItem::CONTAINER | TVolumeItem::SKIPFOREACH | TVolumeItem::IS_FS_ROOT |
                  TVolumeItem::EXFAT_CONTIGUOUS | 0x4;
    item->flagsToText(text);
    EXPECT_EQ(text, "DELETED, CONTAINER, SKIPFOREACH, IS_FS_ROOT, EXFAT_CONTIGUOUS");

    item->setContainer(false);
    EXPECT_FALSE(item->isContainer());
    EXPECT_EQ(item->folderCountCache, -1);
    EXPECT_TRUE(item->isDeleted());
    EXPECT_FALSE(item->isLost());
    EXPECT_TRUE(item->PreSave("x"));
    EXPECT_EQ(item->getParentID(), 0);
    root->addChild(item.release());
    root->id = 42;
    EXPECT_EQ(root->getChild(0, true)->getParentID(), 42);
}

TEST(VolumeItemLifeCycle, DestroyingADeepTreeNeedsNoDeepRecursion) {
    uint64_t before = volumeItemFrees;
    // Built from the bottom up, so that each addChild looks at a short parent chain.
    const int depth = 200000;
    TVolumeItem* top = new TFakeVolumeItem("d", true, nullptr);
    for (int i = 0; i < depth; ++i) {
        auto* above = new TFakeVolumeItem("d", true, nullptr);
        above->addChild(top);
        above->addChild(new TFakeVolumeItem("f", false, nullptr));
        top = above;
    }
    delete top;
    EXPECT_EQ(volumeItemFrees - before, 1u + 2u * depth);
}

TEST(VolumeItemLifeCycle, RootItemAndVolumeForgetEachOther) {
    ScopedTestLogger t(LL_DEBUG);
    TScanParams params(0);
    {
        TFakeVolume volume(nullptr, &params);
        volume.createRootItem("Root");
        TVolumeItem* r = volume.rootItem;
        std::string address = r->addressText();
        delete r;
        EXPECT_EQ(volume.rootItem, nullptr);
        EXPECT_TRUE(t.contains("TDummyVolumeItem > destroy volumeitem (Root, " + address + ")"));
        EXPECT_TRUE(t.contains("TDummyVolumeItem > Destroy rootitem (Root, " + address + ", volumeItemFrees="));
    }
    std::unique_ptr<TVolumeItem> survivor;
    {
        TFakeVolume volume(nullptr, &params);
        volume.createRootItem("Root");
        survivor.reset(volume.rootItem);
    }
    EXPECT_EQ(survivor->volume, nullptr);  // the volume went first and cleared the item's reference
}

}  // namespace
