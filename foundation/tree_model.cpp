#include "foundation/tree_model.h"

#include <vector>

#include "foundation/logger.h"

void TTreeModelInterface::dump(int32_t maxDepth, uint32_t level) {
    Node root = getRoot();
    if (root == nullptr) return;
    TLogger* logger = GetLogger();
    // The tree is walked in any case (a model may load children when asked); lines and texts are only built
    // when the logger will write them.
    bool writing = logger != nullptr && logger->wouldLog(level);
    std::string path = "0";  // the path of the node being written; each frame knows the length of its own
    auto writeNode = [&](Node node, size_t depth) {
        if (!writing) return;
        std::string text;
        getText(node, text);
        logger->logf(level, "%s+-[%s]- %s", {std::string(2 * depth, ' '), path, text});
    };

    if (writing) logger->log(level, "-----------tree model dump-----------");
    // Depth-first, each node before its children; the child count is asked again before each child. The walk
    // keeps its own stack, so a deep tree cannot exhaust the thread's.
    struct Frame {
        Node node;
        size_t pathLength;
        int32_t nextChild;
    };
    std::vector<Frame> stack;
    writeNode(root, 0);
    if (maxDepth > 0) stack.push_back(Frame{root, path.size(), 0});
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.nextChild >= getChildCount(top.node)) {
            stack.pop_back();
            continue;
        }
        int32_t index = top.nextChild++;
        Node child = getChild(top.node, index);
        path.resize(top.pathLength);
        path += '.';
        path += std::to_string(index);
        size_t depth = stack.size();
        writeNode(child, depth);
        if (static_cast<int64_t>(depth) < maxDepth) stack.push_back(Frame{child, path.size(), 0});
    }
    if (writing) logger->log(level, "-------------------------------------");
}
