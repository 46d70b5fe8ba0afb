/*
 * Tests for TVolumeTreeModel that use a fake source, which hands the model a root item and
 * translates keys from a map. Items go into the model as TBaseObject pointers cast to the opaque
 * Node type, and the fixture's node() and text() helpers undo that cast. A node's text is its name
 * followed by a child count, or by the translated "skip" key. Only folder children are indexed,
 * and lazy folders load their children on first access. Nodes that are null or are not items give
 * empty or zero answers.
 */
#include "engine/volume_tree_model.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/params.h"
#include "engine/volume_item.h"
#include "tests/support/fake_volumes.h"
#include "tests/support/test_logger.h"

namespace {

// The facade as the model sees it: a root item and a table of translations.
class TFakeTreeSource : public IVolumeTreeSource {
public:
    // Returns whatever the test stored, which is nullptr until a test sets it, so dump() has
    // nothing to write in that case.
    TVolumeItem* getRootItem() override { return root; }
    void translate(const std::string& key, std::string& result) override {
        auto it = texts.find(key);
        // A key with no entry in the map comes back unchanged. That is why "skip" shows as
        // "skipped" only in the test that adds it.
        result = it != texts.end() ? it->second : key;
    }
    TVolumeItem* root = nullptr;
    std::map<std::string, std::string> texts;
};

struct TreeModelFixture : ::testing::Test {
    // Goes back through TBaseObject* to mirror the cast the tests use when handing items to the
    // model.
    TVolumeItem* node(TTreeModelInterface::Node n) { return static_cast<TVolumeItem*>(static_cast<TBaseObject*>(n)); }
    std::string text(TVolumeItem* item) {
        std::string t;
        model.getText(static_cast<TBaseObject*>(item), t);
        return t;
    }
    TScanParams params{0};
    // The volume has no disk. Items only need it as the volume they point back to.
    TFakeVolume volume{nullptr, &params};
    TFakeTreeSource source;
    // The model keeps a pointer to source, which is declared earlier and so is constructed before
    // the model.
    TVolumeTreeModel model{&source};
};

TEST_F(TreeModelFixture, AScanRootWithCategoryFolders) {
    std::unique_ptr<TVolumeItem> deleted(new TDummyVolumeItem("Deleted", true, &volume));
    deleted->flags |= TVolumeItem::DELETED;
    for (const char* n : {"image", "audio", "video"}) deleted->findOrAddFolder(n);
    source.root = deleted.get();
    ASSERT_EQ(node(model.getRoot()), deleted.get());
    // The three folders added by findOrAddFolder give the count in the parentheses.
    EXPECT_EQ(text(deleted.get()), "Deleted (3)");
    EXPECT_EQ(model.getChildCount(model.getRoot()), 3);
    EXPECT_FALSE(model.isLeaf(model.getRoot()));
    // Children that are there already are shown as they are.
    EXPECT_EQ(node(model.getChild(model.getRoot(), 0))->name, "image");
    EXPECT_EQ(node(model.getChild(model.getRoot(), 2))->name, "video");
    // Index 3 is one past the last folder, so the model returns nullptr instead of failing.
    EXPECT_EQ(model.getChild(model.getRoot(), 3), nullptr);
    // An empty folder still shows a count, here 0.
    EXPECT_EQ(text(node(model.getChild(model.getRoot(), 1))), "audio (0)");
}

TEST_F(TreeModelFixture, OnlyFoldersAreChildrenButAllChildrenAreCounted) {
    std::unique_ptr<TVolumeItem> f(new TFakeVolumeItem("folder", true, &volume));
    for (int i = 0; i < 5; ++i) f->addChild(TFakeVolumeItem::File("file" + std::to_string(i), &volume));
    f->addChild(new TFakeVolumeItem("sub2", true, &volume));
    f->addChild(new TFakeVolumeItem("sub1", true, &volume));
    // The count 7 is 5 files plus 2 folders. The text counts every child, while getChildCount
    // below sees only the 2 folders.
    EXPECT_EQ(text(f.get()), "folder (7)");
    EXPECT_EQ(model.getChildCount(static_cast<TBaseObject*>(f.get())), 2);
    // Files are skipped when indexing, so index 1 is the second folder added, "sub1".
    EXPECT_EQ(node(model.getChild(static_cast<TBaseObject*>(f.get()), 1))->name, "sub1");

    std::unique_ptr<TVolumeItem> onlyFiles(new TFakeVolumeItem("files", true, &volume));
    onlyFiles->addChild(TFakeVolumeItem::File("a", &volume));
    // A folder holding only files has no folder children and is shown as a leaf.
    EXPECT_TRUE(model.isLeaf(static_cast<TBaseObject*>(onlyFiles.get())));
}

TEST_F(TreeModelFixture, AMarkedFolderShowsTheTranslatedSkip) {
    source.texts["skip"] = "skipped";
    std::unique_ptr<TVolumeItem> f(new TFakeVolumeItem("big", true, &volume));
    f->addChild(TFakeVolumeItem::File("a", &volume));
    f->flags |= TVolumeItem::SKIPFOREACH;
    // SKIPFOREACH replaces the count with the translation of the key "skip".
    EXPECT_EQ(text(f.get()), "big (skipped)");
}

TEST_F(TreeModelFixture, ChildrenAreLoadedOnceWhenFirstAskedFor) {
    ScopedTestLogger t(LL_DEBUG);
    auto* lazy = TFakeVolumeItem::LazyFolder("lazy", &volume, [this](TFakeVolumeItem* f) {
        f->addChild(TFakeVolumeItem::File("x", &volume));
        f->addChild(new TFakeVolumeItem("B", true, &volume));
        f->addChild(new TFakeVolumeItem("a", true, &volume));
    });
    std::unique_ptr<TVolumeItem> owner(lazy);
    auto n = static_cast<TBaseObject*>(lazy);
    // The first getChild runs the loader, which logs "addchildren". "a" comes first even though it
    // was added after "B" and 'B' sorts before 'a' in plain byte order.
    EXPECT_EQ(node(model.getChild(n, 0))->name, "a");
    EXPECT_TRUE(t.contains("TVolumeTreeModel > addchildren of lazy"));
    EXPECT_EQ(model.getChildCount(n), 2);
    EXPECT_EQ(text(lazy), "lazy (3)");
    EXPECT_FALSE(model.isLeaf(n));
    // getChild, getChildCount, getText and isLeaf together ran the loader only once.
    EXPECT_EQ(lazy->addChildrenCalls, 1);
    EXPECT_EQ(lazy->getChild(0, true)->name, "a");  // sorted: folders first, by name

    // A folder whose loading yields nothing is asked again next time.
    auto* empty = TFakeVolumeItem::LazyFolder("empty", &volume, [](TFakeVolumeItem*) {});
    std::unique_ptr<TVolumeItem> owner2(empty);
    EXPECT_TRUE(model.isLeaf(static_cast<TBaseObject*>(empty)));
    EXPECT_EQ(text(empty), "empty (0)");
    // Both isLeaf and getText ran the loader, because the earlier load left the folder without
    // children.
    EXPECT_EQ(empty->addChildrenCalls, 2);
}

TEST_F(TreeModelFixture, ImageIndexes) {
    std::unique_ptr<TVolumeItem> plain(new TFakeVolumeItem("plain", true, &volume));
    std::unique_ptr<TVolumeItem> lost(new TFakeVolumeItem("lost", true, &volume));
    std::unique_ptr<TVolumeItem> deleted(new TFakeVolumeItem("deleted", true, &volume));
    std::unique_ptr<TVolumeItem> file(TFakeVolumeItem::File("file", &volume));
    lost->flags |= TVolumeItem::LOST;
    deleted->flags |= TVolumeItem::DELETED | TVolumeItem::LOST;
    file->flags |= TVolumeItem::DELETED;
    auto image = [&](TVolumeItem* item, bool expanded) {
        return model.getImageIndex(static_cast<TBaseObject*>(item), expanded);
    };
    // DELETED takes precedence over LOST here, since this item carries both flags.
    EXPECT_EQ(image(deleted.get(), true), 7);
    EXPECT_EQ(image(deleted.get(), false), 8);
    EXPECT_EQ(image(lost.get(), true), 17);
    EXPECT_EQ(image(lost.get(), false), 18);
    // A plain folder reverses the pattern: 2 when expanded and 1 when collapsed, while deleted and
    // lost folders use the lower index for expanded.
    EXPECT_EQ(image(plain.get(), true), 2);
    EXPECT_EQ(image(plain.get(), false), 1);
    EXPECT_EQ(image(file.get(), true), 0);
    EXPECT_EQ(model.getImageIndex(nullptr, true), 0);
    EXPECT_EQ(model.getStateIndex(static_cast<TBaseObject*>(plain.get()), true), 0);
}

TEST_F(TreeModelFixture, NodesThatAreNotItems) {
    TScanParams notAnItem(0);
    // TScanParams is a TBaseObject but not a TVolumeItem, so the model must treat it as it treats
    // nullptr.
    TTreeModelInterface::Node other = static_cast<TBaseObject*>(&notAnItem);
    for (TTreeModelInterface::Node n : {TTreeModelInterface::Node(nullptr), other}) {
        std::string t = "junk";
        // getText clears the preset "junk" rather than leaving it untouched.
        model.getText(n, t);
        EXPECT_EQ(t, "");
        EXPECT_TRUE(model.isLeaf(n));
        EXPECT_EQ(model.getChildCount(n), 0);
        EXPECT_EQ(model.getChild(n, 0), nullptr);
        EXPECT_EQ(model.getImageIndex(n, false), 0);
    }
}

TEST_F(TreeModelFixture, DumpWritesTheFolderTree) {
    ScopedTestLogger t(LL_REPORT);
    // With no root, dump writes not even its frame lines.
    model.dump(2, LL_REPORT);
    EXPECT_TRUE(t.texts().empty());  // no root: nothing

    std::unique_ptr<TVolumeItem> root(new TDummyVolumeItem("Lost", true, &volume));
    TVolumeItem* jpeg = root->findOrAddFolder("jpeg");
    jpeg->findOrAddFolder("deep")->findOrAddFolder("deeper");
    jpeg->addChild(TFakeVolumeItem::File("1.jpg", &volume));
    source.root = root.get();
    // The first argument limits the depth. Levels 0 to 2 appear, so "deeper" at level 3 is left
    // out, and the file is not listed because only folders are shown. Each line shows its path of
    // indexes and is indented two spaces per level.
    model.dump(2, LL_REPORT);
    EXPECT_EQ(t.texts(), (std::vector<std::string>{"-----------tree model dump-----------", "+-[0]- Lost (1)",
                                                   "  +-[0.0]- jpeg (2)", "    +-[0.0.0]- deep (1)",
                                                   "-------------------------------------"}));
}

}  // namespace
