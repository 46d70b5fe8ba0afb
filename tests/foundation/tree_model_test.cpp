/*
 * Tests TTreeModelInterface::dump through TestTreeModel, which serves a tree of TestNode values; a
 * Node is a pointer to a TestNode. The model counts getChildCount calls so the tests can check how
 * dump walks the tree, and a ScopedTestLogger captures what it writes. The cases cover the depth
 * limit, depth 0, a null root, and a chain of 100000 levels.
 */
#include "foundation/tree_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/logger.h"
#include "tests/support/test_logger.h"

namespace {

struct TestNode {
    std::string name;
    std::vector<TestNode> children;
};

class TestTreeModel : public TTreeModelInterface {
public:
    explicit TestTreeModel(TestNode* root) : root_(root) {}
    Node getRoot() override { return root_; }
    bool isLeaf(Node node) override { return at(node).children.empty(); }
    void getText(Node node, std::string& text) override { text = at(node).name; }
    // Counts every call so the tests can check how often dump asks each node.
    int32_t getChildCount(Node node) override {
        ++countQuestions;
        return static_cast<int32_t>(at(node).children.size());
    }
    // Returns the address of an element of the children vector, which stays valid only while that
    // vector is not resized.
    Node getChild(Node node, int32_t index) override { return &at(node).children[static_cast<size_t>(index)]; }
    int32_t getStateIndex(Node, bool) override { return 0; }
    int32_t getImageIndex(Node, bool expanded) override { return expanded ? 1 : 0; }

    int countQuestions = 0;

private:
    static TestNode& at(Node node) { return *static_cast<TestNode*>(node); }
    TestNode* root_;
};

TestNode SampleTree() {
    return {"Deleted",
            {{"jpg", {{"a.jpg", {}}, {"b.jpg", {}}}},
             {"doc", {{"sub", {{"deep", {}}}}, {"x", {}}, {"y", {}}, {"100%", {}}}},
             {"empty", {}}}};
}

TEST(TreeModel, DumpWritesPathsDownToTheDepth) {
    TestNode root = SampleTree();
    TestTreeModel model(&root);
    ScopedTestLogger log(LL_DEBUG);
    // Depth 2 prints nodes down to depth 2 but not their children, so "deep" under sub is missing.
    model.dump(2, LL_REPORT);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{
                               "-----------tree model dump-----------",
                               "+-[0]- Deleted",
                               "  +-[0.0]- jpg",
                               "    +-[0.0.0]- a.jpg",
                               "    +-[0.0.1]- b.jpg",
                               "  +-[0.1]- doc",
                               "    +-[0.1.0]- sub",
                               "    +-[0.1.1]- x",
                               "    +-[0.1.2]- y",
                               "    +-[0.1.3]- 100%",
                               "  +-[0.2]- empty",
                               "-------------------------------------",
                           }));
    // Every line is written at the level passed to dump.
    for (auto& [level, text] : log.sink().lines()) EXPECT_EQ(level, LL_REPORT);
    // The child count is asked before each child and once more at the end, for each node above the depth.
    EXPECT_EQ(model.countQuestions, (3 + 1) + (2 + 1) + (4 + 1) + (0 + 1));
}

TEST(TreeModel, DepthZeroAndEmptyTree) {
    TestNode root = SampleTree();
    TestTreeModel model(&root);
    ScopedTestLogger log(LL_DEBUG);
    // Depth 0 prints the root and the two frame lines only.
    model.dump(0, LL_INFO);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"-----------tree model dump-----------", "+-[0]- Deleted",
                                                     "-------------------------------------"}));
    log.sink().clear();
    TestTreeModel empty(nullptr);
    // A null root prints nothing, not even the frame lines.
    empty.dump(5, LL_INFO);
    EXPECT_TRUE(log.texts().empty());
}

TEST(TreeModel, DeepTreeWithinTheDepth) {
    // A chain far deeper than a thread's stack would allow for one frame per level.
    TestNode root{"n", {}};
    TestNode* tip = &root;
    for (int i = 0; i < 100000; ++i) {
        tip->children.push_back({"n", {}});
        tip = &tip->children[0];
    }
    TestTreeModel model(&root);
    ScopedTestLogger log(LL_ERROR);
    model.dump(1000000, LL_DEBUG);  // below the logger's level: walked, nothing written
    EXPECT_TRUE(log.texts().empty());
    // Each of the 100001 nodes is asked once at the end, and each of the 100000 non-tip nodes once
    // more before its one child.
    EXPECT_EQ(model.countQuestions, 100001 + 100000);
    // Take the chain apart level by level; the default destructor would recurse once per level.
    while (!root.children.empty()) {
        TestNode child = std::move(root.children[0]);
        // The grandchildren move to the root before child is destroyed, so each destroyed node has
        // no children left.
        root.children = std::move(child.children);
    }
}

}  // namespace
