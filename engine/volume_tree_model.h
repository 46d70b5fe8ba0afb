#pragma once
// TVolumeTreeModel: the engine's tree of found items as a tree of folders for the abstract tree model. Its
// nodes are volume items and only folders count as children. Asking about a folder whose children are not
// loaded loads and sorts them first. The scan builds one when it ends and writes the folder tree to the log.

#include <cstdint>
#include <string>

#include "foundation/tree_model.h"

class TVolumeItem;

// A node of this model is a volume item seen as a TBaseObject pointer; any other object counts as "not a
// volume item".
//
// What the model needs of the engine facade: the root of the found-item tree and the translation of texts.
class IVolumeTreeSource {
public:
    virtual ~IVolumeTreeSource() = default;
    // The root of the tree of found items, or null.
    virtual TVolumeItem* getRootItem() = 0;
    // The text for the key; the key itself when there is none.
    virtual void translate(const std::string& key, std::string& result) = 0;
};

class TVolumeTreeModel : public TTreeModelInterface {
public:
    // Image indexes of folders (files have 0).
    static constexpr int32_t imageDeletedExpanded = 7;
    static constexpr int32_t imageDeleted = 8;
    static constexpr int32_t imageLostExpanded = 17;
    static constexpr int32_t imageLost = 18;
    static constexpr int32_t imageFolderExpanded = 2;
    static constexpr int32_t imageFolder = 1;

    // The facade is not owned.
    explicit TVolumeTreeModel(IVolumeTreeSource* recovery) : recovery(recovery) {}

    Node getRoot() override;
    bool isLeaf(Node node) override;
    // The item's name and, in parentheses, the number of all its children (the translated "skip" for an
    // item marked SKIPFOREACH).
    void getText(Node node, std::string& text) override;
    // The number of folder children.
    int32_t getChildCount(Node node) override;
    // The index-th folder child.
    Node getChild(Node node, int32_t index) override;
    int32_t getStateIndex(Node node, bool expanded) override;
    int32_t getImageIndex(Node node, bool expanded) override;

    IVolumeTreeSource* recovery;
};
