#include "engine/volume_item.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "disk/disk.h"
#include "engine/factories.h"
#include "engine/options.h"
#include "engine/params.h"
#include "engine/volume.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"

std::atomic<uint64_t> volumeItemFrees{0};

namespace {

int32_t sign(int64_t v) { return (v > 0) - (v < 0); }

template <typename T>
int32_t compareValues(T a, T b) {
    return (a > b) - (a < b);
}

// Byte by byte after mapping "a" to "z" onto "A" to "Z" (nothing else); a proper prefix comes first.
int32_t compareNamesIgnoringAsciiCase(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return x < y ? -1 : 1;
    }
    return compareValues(a.size(), b.size());
}

// A name that the operating system would read as something else than one entry of its folder.
bool unsafePathComponent(const std::string& name) {
    return name.empty() || name == "." || name == ".." ||
           name.find_first_of(std::string("/\\\0", 3)) != std::string::npos;
}

}  // namespace

// ---- Life cycle

TVolumeItem::TVolumeItem(const std::string& name, bool isContainer, TVolume* volume, const char* className)
    : TBaseObject(className), volume(volume), name(name) {
    if (isContainer) flags |= CONTAINER;
}

TVolumeItem::~TVolumeItem() {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "destroy volumeitem (%s, %s)", {name, addressText()});
    // The subtree goes without recursion: every item is taken out of its list before it is destroyed, so
    // its own destructor finds no children.
    std::vector<TVolumeItem*> pending;
    auto takeChildren = [&pending](TVolumeItem* item) {
        // Last child first, so that the first child is destroyed first.
        while (item->children.count() > 0) pending.push_back(item->children.take(item->children.count() - 1));
    };
    takeChildren(this);
    while (!pending.empty()) {
        TVolumeItem* item = pending.back();
        pending.pop_back();
        if (item == nullptr) continue;
        takeChildren(item);
        delete item;
    }
    if (volume != nullptr && volume->rootItem == this) {
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "Destroy rootitem (%s, %s, volumeItemFrees=%d)", {name, addressText(), volumeItemFrees.load()});
        volume->rootItem = nullptr;
    }
    ++volumeItemFrees;
}

TDummyVolumeItem::TDummyVolumeItem(const std::string& name, bool isContainer, TVolume* volume, const char* className)
    : TVolumeItem(name, isContainer, volume, className) {
    kind = kindDummy;
}

// ---- Base behaviour of the virtual operations

void TVolumeItem::setParent(TVolumeItem* newParent) {
    if (newParent == nullptr && volume != nullptr && volume->rootItem != nullptr && volume->rootItem != this)
        log(LL_ERROR, "setParent - parent=NULL!");
    parent = newParent;
}

int64_t TVolumeItem::getID() { return 0; }
int64_t TVolumeItem::getParentID() { return parent != nullptr ? parent->getID() : 0; }
int64_t TVolumeItem::getEntryDiskOffset() { return 0; }
int64_t TVolumeItem::getMetadataDiskOffset() { return 0; }
int64_t TVolumeItem::getFirstDataBlock() { return 0; }
int64_t TVolumeItem::getFirstCluster() { return 0; }
uint32_t TVolumeItem::getModificationTime() { return 0; }
uint32_t TVolumeItem::getCreationTime() { return 0; }
uint32_t TVolumeItem::getChangeTime() { return 0; }
uint32_t TVolumeItem::getAccessTime() { return 0; }

void TVolumeItem::flagsToText(std::string& text) {
    static constexpr std::pair<uint64_t, const char*> names[] = {
        {DELETED, "DELETED"},
        {LOST, "LOST"},
        {CONTAINER, "CONTAINER"},
        {ADDEDTOGUI, "ADDEDTOGUI"},
        {PROCESSED, "PROCESSED"},
        {NOADDCHILDREN, "NOADDCHILDREN"},
        {SKIPFOREACH, "SKIPFOREACH"},
        {WIPED, "WIPED"},
        {IS_FS_ROOT, "IS_FS_ROOT"},
        {CHECKED, "CHECKED"},
        {CHECKEDMIXED, "CHECKEDMIXED"},
        {FAT_HIGHCLUSRECONSTRUCTED, "FAT_HIGHCLUSRECONSTRUCTED"},
        {EXFAT_CONTIGUOUS, "EXFAT_CONTIGUOUS"},
        {FAT_LAYOUTGUESSED, "FAT_LAYOUTGUESSED"},
    };
    text.clear();
    for (const auto& [mask, flagName] : names) {
        if ((flags & mask) == 0) continue;
        if (!text.empty()) text += ", ";
        text += flagName;
    }
}

void TVolumeItem::getStreamsText(std::string& text) { text.clear(); }
void TVolumeItem::getAttributesText(std::string& text) { text.clear(); }

int64_t TVolumeItem::getItemSize() { return sizeOverride >= 0 ? sizeOverride : getSize(); }

bool TVolumeItem::getHoleAt(int64_t /*offset*/, int64_t count, int64_t& length) {
    length = count;
    return false;
}

bool TVolumeItem::getDataBlocks(int64_t& /*first*/, int64_t& /*count*/) { return false; }

bool TVolumeItem::isSizeCut() { return false; }

TVolumeItem::TDataShortfall TVolumeItem::getDataShortfall() { return TDataShortfall::none; }

bool TVolumeItem::PreSave(const std::string& /*fileName*/) { return true; }
void TVolumeItem::PostSave(const std::string& /*fileName*/) {}

// ---- Children

void TVolumeItem::setContainer(bool on) {
    if (on)
        flags |= CONTAINER;
    else
        flags &= ~CONTAINER;
    folderCountCache = -1;
}

int32_t TVolumeItem::getChildCount(bool allChildren) {
    if (allChildren) return static_cast<int32_t>(children.count());
    if (!children.modified && folderCountCache != -1) return folderCountCache;
    int32_t folders = 0;
    for (uint32_t i = 0; i < children.count(); ++i) {
        TVolumeItem* child = children.get(i);
        if (child != nullptr && child->isContainer()) ++folders;
    }
    children.modified = false;
    folderCountCache = folders;
    return folders;
}

TVolumeItem* TVolumeItem::getChild(uint32_t index, bool allChildren) {
    if (allChildren) return index < children.count() ? children.get(index) : nullptr;
    uint32_t seen = 0;
    for (uint32_t i = 0; i < children.count(); ++i) {
        TVolumeItem* child = children.get(i);
        if (child == nullptr || !child->isContainer()) continue;
        if (seen == index) return child;
        ++seen;
    }
    return nullptr;
}

bool TVolumeItem::isInParentChain(const TVolumeItem* other) const {
    for (const TVolumeItem* item = this; item != nullptr; item = item->parent)
        if (item == other) return true;
    return false;
}

bool TVolumeItem::detachChild(TVolumeItem* child) {
    for (uint32_t i = 0; i < children.count(); ++i) {
        if (children.get(i) == child) {
            children.take(i);
            return true;
        }
    }
    return false;
}

bool TVolumeItem::addChild(TVolumeItem* child) {
    if (child == nullptr) {
        log(LL_ERROR, "addChild child=NULL!");
        return false;
    }
    if (isInParentChain(child)) {
        log(LL_ERROR, "addChild isInParentChain!");
        return false;
    }
    // Every list owns its elements: an item in two lists would be destroyed twice.
    if (child->parent != nullptr) child->parent->detachChild(child);
    child->setParent(this);
    child->indexInParent = static_cast<int32_t>(children.push(child));
    sortedBy = 0;
    return true;
}

TVolumeItem* TVolumeItem::findOrAddFolder(const std::string& folderName) {
    for (uint32_t i = 0; i < children.count(); ++i) {
        TVolumeItem* child = children.get(i);
        if (child != nullptr && child->name == folderName) return child;
    }
    auto* folder = new TDummyVolumeItem(folderName, true, volume);
    addChild(folder);
    return folder;
}

// ---- Order

int32_t TVolumeItem::compare(TVolumeItem* a, TVolumeItem* b) {
    if (a == nullptr || b == nullptr) return 0;
    int32_t primary = a->volume != nullptr ? a->volume->sortBy : 0;
    bool aFolder = a->isContainer();
    bool bFolder = b->isContainer();
    int64_t score = 0;
    switch (primary) {
        case TVolume::sortBySize:
            if (!aFolder && !bFolder) score += 10000 * compareValues(a->getItemSize(), b->getItemSize());
            break;
        case TVolume::sortByModificationTime:
            score += 10000 * compareValues(a->getModificationTime(), b->getModificationTime());
            break;
        case TVolume::sortById:
            score += 10000 * compareValues(a->getID(), b->getID());
            break;
        default:
            break;
    }
    int64_t nameWeight = primary == TVolume::sortByName ? 10000 : 1000;
    score += nameWeight * compareNamesIgnoringAsciiCase(a->name, b->name);
    if (bFolder && !aFolder) score += 100000;
    if (aFolder && !bFolder) score -= 100000;
    return sign(score);
}

void TVolumeItem::sortChildren() {
    if (volume == nullptr) return;
    if (volume->sortBy == sortedBy && volume->sortOrder == sortedOrder) return;
    sortedBy = volume->sortBy;
    sortedOrder = volume->sortOrder;
    uint32_t count = children.count();
    if (count > 10000) logf(LL_INFO, "sortChildren (%d)", {count});
    if (sortedOrder == TVolume::sortAscending || sortedOrder == TVolume::sortDescending) {
        // The order of compare alone has ties (a comparator that is true for equal items is not a valid
        // order for most sorts). Breaking every tie by the present position makes the order total, so the
        // sort is stable: items that compare equal keep their order, whichever direction is asked for.
        std::unordered_map<const TVolumeItem*, uint32_t> position;
        position.reserve(count);
        for (uint32_t i = 0; i < count; ++i) position.emplace(children.get(i), i);
        int32_t direction = sortedOrder == TVolume::sortAscending ? 1 : -1;
        children.sort([&](TVolumeItem* a, TVolumeItem* b) {
            int32_t order = direction * compare(a, b);
            return order != 0 ? order > 0 : position[a] >= position[b];
        });
        children.modified = true;
    }
    if (count > 10000) log(LL_INFO, "sortChildren done");
}

// ---- Walks

// 1. Nothing to walk in a file or, with skipMarked, in an item marked SKIPFOREACH: true.
// 2. Deeper than MaxForEachDepth: false.
// 3. Children that are not loaded are loaded (addChildren (0)), and this call remembers that it loaded them.
// 4. Each child, unless skipMarked and it is marked, gets the callback while the walk goes on; the callback's
//    stop ends the walk; with recursive, the child's own children are walked next, and a false from there
//    ends the walk too. A hit of the callback or below it marks the child as hit, and any hit child sets
//    hit. Children this call loaded and that were not hit are dropped again, also after the walk ended.
// So a walk over a tree that was not loaded keeps in memory only the branches where the callback hit.
bool TVolumeItem::forEachChild(const TForEachChildCallback& callback, bool skipMarked, bool& hit, int32_t depth,
                               bool recursive) {
    hit = false;
    if (!isContainer() || (skipMarked && hasFlag(SKIPFOREACH))) return true;
    if (depth > MaxForEachDepth) return false;
    bool loadedHere = false;
    if (children.count() == 0) {
        addChildren(0);
        loadedHere = true;
    }
    bool goOn = true;
    uint32_t i = 0;
    while (i < children.count()) {
        TVolumeItem* child = children.get(i);
        bool childHit = false;
        if (child != nullptr && goOn && !(skipMarked && child->hasFlag(SKIPFOREACH))) {
            bool stop = false;
            callback(child, stop, childHit);
            if (stop) goOn = false;
            if (goOn && recursive) {
                bool belowHit = false;
                if (!child->forEachChild(callback, skipMarked, belowHit, depth + 1, recursive)) goOn = false;
                if (belowHit) childHit = true;
            }
        }
        if (childHit) hit = true;
        if (loadedHere && !childHit)
            children.freeandshift(i);
        else
            ++i;
    }
    return goOn;
}

std::vector<TVolumeItem*> TVolumeItem::getItemList(bool includeFolders, bool recursive) {
    std::vector<TVolumeItem*> list;
    // Depth-first without recursion: each entry is a folder and the index of its next child.
    std::vector<std::pair<TVolumeItem*, uint32_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [folder, next] = stack.back();
        if (next >= folder->children.count()) {
            stack.pop_back();
            continue;
        }
        TVolumeItem* child = folder->children.get(next++);
        if (child == nullptr) continue;
        bool isFolder = child->isContainer();
        if (!isFolder || includeFolders) list.push_back(child);
        if (isFolder && recursive) stack.emplace_back(child, 0);
    }
    return list;
}

bool TVolumeItem::cancelRequested() {
    if (volume == nullptr || volume->params == nullptr || !volume->params->onCheckCancel) return false;
    return volume->params->onCheckCancel(this, volume->params);
}

void TVolumeItem::removeEmptyFolders(bool recursive, int32_t depth, bool loadChildren) {
    removeEmptyFoldersBelow(recursive, depth, loadChildren);
}

// False when the cancel query answered true: then everything stops.
bool TVolumeItem::removeEmptyFoldersBelow(bool recursive, int32_t depth, bool loadChildren) {
    if (!isContainer() || depth > MaxRemoveEmptyFoldersDepth) return true;
    if (volume != nullptr && volume->params != nullptr && (volume->params->options & RemoveEmptyFolders) == 0)
        return true;
    uint32_t i = 0;
    while (i < children.count()) {
        TVolumeItem* child = children.get(i);
        if (child == nullptr) {
            ++i;
            continue;
        }
        if (cancelRequested()) return false;
        if (child->isContainer() && child != this) {
            if (loadChildren && child->children.count() == 0) child->addChildren(0);
            if (recursive && !child->removeEmptyFoldersBelow(true, depth + 1, loadChildren)) return false;
            if (child->children.count() == 0) {
                children.freeandshift(i);
                continue;
            }
        }
        ++i;
    }
    return true;
}

bool TVolumeItem::makeNamesUniqueHere(bool loadChildren) {
    if (loadChildren && children.count() == 0) addChildren(0);
    if (volume != nullptr) {
        volume->sortBy = TVolume::sortByName;
        sortChildren();
    }
    uint64_t counter = 1;
    for (uint32_t j = 0; j + 1 < children.count(); ++j) {
        if (cancelRequested()) return false;
        TVolumeItem* child = children.get(j);
        if (child != nullptr && compare(child, children.get(j + 1)) == 0) {
            std::string suffix = Format("_%.4d", {counter});
            size_t dot = child->name.rfind('.');
            if (dot == std::string::npos)
                child->name += suffix;
            else
                child->name.insert(dot, suffix);
            ++counter;
        } else {
            counter = 1;
        }
    }
    return true;
}

void TVolumeItem::makeChildNamesUnique(bool recursive, bool loadChildren) {
    // Depth-first, parents before their folders, without recursion.
    std::vector<TVolumeItem*> pending{this};
    while (!pending.empty()) {
        TVolumeItem* item = pending.back();
        pending.pop_back();
        if (!item->makeNamesUniqueHere(loadChildren)) return;
        if (!recursive) return;
        for (uint32_t i = item->children.count(); i-- > 0;) {
            TVolumeItem* child = item->children.get(i);
            if (child != nullptr && child->isContainer()) pending.push_back(child);
        }
    }
}

// ---- Operating-system path and wipe

void TVolumeItem::getOSPath(std::string& path) {
    // The chain from this item up to the first item without a parent or flagged IS_FS_ROOT.
    std::vector<TVolumeItem*> chain;
    for (TVolumeItem* item = this;;) {
        chain.push_back(item);
        if (item->parent == nullptr || item->hasFlag(IS_FS_ROOT)) break;
        item = item->parent;
    }
    path.clear();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        TVolumeItem* item = *it;
        bool isVolumeRoot = item->volume != nullptr && item->volume->rootItem == item;
        std::string part =
            isVolumeRoot ? (item->volume->disk != nullptr ? item->volume->disk->getMountPoint() : std::string())
                         : item->name;
        if (it != chain.rbegin() && (path.empty() || !IsPathDelimiter(path.back()))) path += PathDelim;
        path += part;
    }
}

bool TVolumeItem::osPathIsSafe() {
    for (TVolumeItem* item = this; item != nullptr; item = item->parent) {
        if (item->volume != nullptr && item->volume->rootItem == item)
            return item->volume->disk != nullptr && !item->volume->disk->getMountPoint().empty();
        if (unsafePathComponent(item->name) || item->hasFlag(IS_FS_ROOT)) return false;
    }
    return false;
}

int32_t TVolumeItem::wipe(TWipeParams* params) {
    params->wipeError = WipeNotDone;
    if (params->cancelOperation) return params->wipeError;
    std::string path = getOSPath();
    logf(LL_INFO, "wiping item with OS methods: %s (class=%s; isContainer=%d; fStatus=%d)",
         {path, className(), isContainer() ? 1 : 0, static_cast<uint32_t>(flags)});
    if (volume != nullptr && volume->hasFlag(TVolume::flag_fsreconstructed)) {
        log(LL_ERROR, "Cannot wipe files from reconstructed volumes with OS methods.");
        return params->wipeError;
    }
    if (isDeleted() || isLost()) {
        log(LL_ERROR, "Cannot wipe deleted or lost item with OS methods.");
        return params->wipeError;
    }
    // The names come from the medium: a name that is not one plain entry ("..", "a/b"), or a path that does
    // not start at the mount point of the volume's disk, would lead the operating system to another file.
    if (!osPathIsSafe()) {
        logf(LL_ERROR, "Cannot wipe an item without a safe operating-system path with OS methods: %s", {path});
        return params->wipeError;
    }
    int64_t size = isContainer() ? 0 : GetFileSizeUNC(path);
    std::string folder = ExtractFilePath(path);
    uint32_t lastWrite = GetFileDateUnixUNC(path);
    TVolumeItem* osItem = createOSVolumeItemInstance(name, size, isContainer(), volume, folder, lastWrite);
    if (osItem == nullptr) {
        log(LL_ERROR, "Cannot wipe with OS methods: no item class for operating-system drives.");
        return params->wipeError;
    }
    if (lastWrite != 0) {
        params->wipeError = osItem->wipe(params);
        if (osItem->hasFlag(WIPED)) flags |= WIPED;
    }
    delete osItem;
    params->currentItem = this;
    return params->wipeError;
}
