/*
 * Adapts the engine's tree of found items to the abstract tree model. Each query casts the node to
 * a volume item and loads and sorts that item's children the first time it is touched. Structure
 * questions answer from the folder-only count, getChildCount(false); the label uses the count of
 * all children, getChildCount(true). A node that is not a volume item acts as an empty leaf with
 * no text and image 0.
 */
#include "engine/volume_tree_model.h"

#include "engine/volume_item.h"
#include "foundation/logger.h"

namespace {

// The node is first read as a TBaseObject pointer, so dynamic_cast gives null for any object that
// is not a volume item.
TVolumeItem* asItem(TTreeModelInterface::Node node) { return dynamic_cast<TVolumeItem*>(static_cast<TBaseObject*>(node)); }

// Loads and sorts the children of an item that has none yet; an item with children stays as it is.
void makeChildrenReady(TVolumeItem* item) {
    // Checks all children, not only folders, so an item that holds only files is not loaded a
    // second time.
    if (item->getChildCount(true) != 0) return;
    item->addChildren(0);
    item->sortChildren();
}

}  // namespace

TTreeModelInterface::Node TVolumeTreeModel::getRoot() { return recovery != nullptr ? static_cast<TBaseObject*>(recovery->getRootItem()) : nullptr; }

bool TVolumeTreeModel::isLeaf(TTreeModelInterface::Node node) {
    TVolumeItem* item = asItem(node);
    if (item == nullptr) return true;
    makeChildrenReady(item);
    // An item whose children are all files counts as a leaf, since only folders are children in
    // this model.
    return item->getChildCount(false) == 0;
}

void TVolumeTreeModel::getText(TTreeModelInterface::Node node, std::string& text) {
    text.clear();
    TVolumeItem* item = asItem(node);
    if (item == nullptr) return;
    makeChildrenReady(item);
    std::string count;
    if (item->hasFlag(TVolumeItem::SKIPFOREACH)) {
        if (recovery != nullptr)
            recovery->translate("skip", count);
        else
            count = "skip";
    } else {
        // Counts files as well as folders, so a folder with two subfolders and ten files is
        // labelled "name (12)".
        count = std::to_string(item->getChildCount(true));
    }
    text = item->name + " (" + count + ")";
}

int32_t TVolumeTreeModel::getChildCount(TTreeModelInterface::Node node) {
    TVolumeItem* item = asItem(node);
    if (item == nullptr) return 0;
    makeChildrenReady(item);
    return item->getChildCount(false);
}

TTreeModelInterface::Node TVolumeTreeModel::getChild(TTreeModelInterface::Node node, int32_t index) {
    TVolumeItem* item = asItem(node);
    if (item == nullptr) return nullptr;
    // The debug line is written only when a load is really needed; makeChildrenReady repeats the
    // same check.
    if (item->getChildCount(true) == 0) {
        if (TLogger* logger = GetLogger(); logger != nullptr && logger->wouldLog(LL_DEBUG))
            logger->logf(LL_DEBUG, "TVolumeTreeModel > addchildren of %s", {item->name});
        makeChildrenReady(item);
    }
    // The children are loaded before a negative index is refused.
    if (index < 0) return nullptr;
    return static_cast<TBaseObject*>(item->getChild(static_cast<uint32_t>(index), false));
}

// Every node gets state index 0.
int32_t TVolumeTreeModel::getStateIndex(TTreeModelInterface::Node, bool) { return 0; }

int32_t TVolumeTreeModel::getImageIndex(TTreeModelInterface::Node node, bool expanded) {
    TVolumeItem* item = asItem(node);
    // Files and nodes that are not volume items get image 0; deleted takes precedence over lost
    // when both hold.
    if (item == nullptr || !item->isContainer()) return 0;
    if (item->isDeleted()) return expanded ? imageDeletedExpanded : imageDeleted;
    if (item->isLost()) return expanded ? imageLostExpanded : imageLost;
    return expanded ? imageFolderExpanded : imageFolder;
}
