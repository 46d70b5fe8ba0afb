#pragma once
// TTreeModelInterface: an abstract view of a tree for display and diagnosis. A node is an untyped pointer
// that only the concrete model understands; the model neither owns nor defines the nodes.

#include <cstdint>
#include <string>

class TTreeModelInterface {
public:
    using Node = void*;

    virtual ~TTreeModelInterface() = default;

    // The root node, or null for an empty tree.
    virtual Node getRoot() = 0;
    virtual bool isLeaf(Node node) = 0;
    virtual void getText(Node node, std::string& text) = 0;
    virtual int32_t getChildCount(Node node) = 0;
    virtual Node getChild(Node node, int32_t index) = 0;
    // Index of a state picture.
    virtual int32_t getStateIndex(Node node, bool expanded) = 0;
    // Index of a picture; expanded selects the variant for an open node.
    virtual int32_t getImageIndex(Node node, bool expanded) = 0;

    // Writes the tree down to maxDepth (0: the root only) to the global logger at level, one line per node:
    // two blanks per depth, "+-[", the node's path ("0", "0.1", "0.1.3": child indexes from the root), "]- "
    // and its text, between two separator lines. Nothing is written for an empty tree.
    void dump(int32_t maxDepth, uint32_t level);
};
