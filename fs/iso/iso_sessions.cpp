// TISOAnalyser::mergeItems: the directories a lost-file scan found for one volume become its tree (see
// iso_analyser.h). A directory's parent is the found directory whose folder record names it (where several do, the
// one its own parent record names), else the one its parent record names: a Joliet tree's parent records may each
// name their own directory. A root is a directory that no other names and whose parent record names itself; each
// root begins a tree. The last session's tree is listed as the volume's; the files of the other trees that it does
// not hold are listed once, marked deleted, where their own tree put them; the directories that lead to no root go
// to "OrphanedFolders".
//
// Which tree is the last session's: the ranks of the roots found, highest first, are the index of the session whose
// descriptors name the root (the later descriptor set wins; a root no descriptor names ranks below every session),
// then its names (Rock Ridge above a Joliet tree above primary names), then its extent (a later session lies
// behind an earlier one). The same ranks choose, for a file of several trees, the tree whose folder it is listed in.
//
// What the last tree holds: the data of its files (extent and length), and the paths of its empty files (all of
// which may share one extent). A folder of the last tree whose directory the scan did not find (or found below
// another parent) is listed from the disk, so that what it holds counts too.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/recovery.h"
#include "engine/volume.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "fs/iso/iso_analyser.h"
#include "fs/iso/iso_volume_item.h"

namespace {

// Trees are walked at most this deep: far below any disc's (eight levels, a few more where Rock Ridge relocates).
constexpr int kMaxDepth = 64;

// How a tree's names read, worst first.
enum NameKind : int { kPrimaryNames = 0, kJolietNames = 1, kRockRidgeNames = 2 };

// A tree's rank: the index of the session whose descriptors name its root (-1 for none, -2 for the directories
// that lead to no root), its names, its root's extent.
using Rank = std::tuple<int64_t, int, int64_t>;

class SessionMerge {
public:
    SessionMerge(TISOAnalyser& analyser, TVolume& volume, std::function<void(TBaseObject*)> notify)
        : a_(analyser), volume_(volume), root_(*volume.rootItem), notify_(std::move(notify)) {}

    void run() {
        findParents();
        findTrees();
        rankRoots();
        if (last_ >= 0) {
            a_.logf(LL_INFO, "the last session's tree: root at extent %d", {last_});
            placeLive(last_, &root_, std::string(), 0);
        }
        placeOthers();
        a_.logf(LL_INFO, "nonOrphanedItemCount: %d", {placed_});
        a_.logf(LL_INFO, "orphanedItemCount: %d", {orphaned_});
        a_.logf(LL_INFO, "files of other trees the last one does not hold: %d", {deleted_});
    }

private:
    // parentOf_[d]: the found directory whose folder record names d (the one d's parent record names, where several
    // do), else the one d's parent record names; -1 for neither. Not the parent record alone: a Joliet tree's parent
    // records may each name their own directory.
    void findParents() {
        std::map<int64_t, std::vector<int64_t>> namedBy;
        for (const auto& [d, dir] : a_.dirs)
            for (const auto& item : dir.items)
                if (item->isContainer() && item->extent != d && a_.dirs.count(item->extent) != 0)
                    namedBy[item->extent].push_back(d);
        for (const auto& [d, dir] : a_.dirs) {
            int64_t parent = a_.dirs.count(dir.parent) != 0 && dir.parent != d ? dir.parent : -1;
            const auto names = namedBy.find(d);
            if (names != namedBy.end() && std::find(names->second.begin(), names->second.end(), parent) == names->second.end())
                parent = names->second.front();
            parentOf_[d] = parent;
            if (parent >= 0)
                for (const auto& item : a_.dirs.at(parent).items)
                    if (item->isContainer() && item->extent == d) {
                        nameOf_.emplace(d, item->name);
                        break;
                    }
        }
    }

    // rootOf_[d]: the extent of the root of d's tree (a directory that no other names and whose parent record names
    // itself), or -1 when its parents lead to no root; topOf_[d]: then the highest found directory they lead to (d
    // itself where they come back to it).
    void findTrees() {
        const size_t limit = a_.dirs.size() + 1;
        for (const auto& [d, dir] : a_.dirs) {
            int64_t at = d;
            int64_t root = -1;
            int64_t top = d;
            for (size_t step = 0; step < limit; ++step) {
                const int64_t parent = parentOf_.at(at);
                if (parent < 0) {
                    if (a_.dirs.at(at).parent == at)
                        root = at;
                    else
                        top = at;
                    break;
                }
                at = parent;
            }
            rootOf_[d] = root;
            topOf_[d] = top;
            if (root == d) roots_.push_back(d);
        }
    }

    void rankRoots() {
        // The sessions of this volume in the order of their descriptors: a later set naming a root wins.
        std::vector<TISOAnalyser::TFoundSession> own;
        for (const auto& s : a_.sessions)
            if (s.firstDiscBlock == a_.currFirstDiscBlock) own.push_back(s);
        std::stable_sort(own.begin(), own.end(), [](const auto& x, const auto& y) { return x.ofs < y.ofs; });
        std::map<int64_t, int64_t> sessionOf;
        std::set<int64_t> joliet;
        for (size_t i = 0; i < own.size(); ++i) {
            sessionOf[own[i].primaryRoot] = static_cast<int64_t>(i);
            if (own[i].jolietRoot >= 0) {
                sessionOf[own[i].jolietRoot] = static_cast<int64_t>(i);
                joliet.insert(own[i].jolietRoot);
            }
        }
        for (const int64_t r : roots_) {
            const TISOAnalyser::TDirFacts& facts = a_.dirs.at(r).facts;
            const int kind = facts.rockRidge                              ? kRockRidgeNames
                             : joliet.count(r) != 0 || facts.utf16Names ? kJolietNames
                                                                          : kPrimaryNames;
            const auto session = sessionOf.find(r);
            const Rank rank{session != sessionOf.end() ? session->second : -1, kind, r};
            rankOf_[r] = rank;
            if (last_ < 0 || rank > rankOf_[last_]) last_ = r;
        }
    }

    Rank rankOfDir(int64_t d) const {
        const int64_t root = rootOf_.at(d);
        return root >= 0 ? rankOf_.at(root) : Rank{-2, kPrimaryNames, topOf_.at(d)};
    }

    // Hangs item below parent; false (item freed) when the parent refuses it.
    bool adopt(std::unique_ptr<TISOVolumeItem> item, TVolumeItem* parent) {
        TISOVolumeItem* raw = item.get();
        raw->setVolume(&volume_);
        a_.recovery->fireProgressEvent(false, -1.0);
        if (!parent->addChild(raw)) return false;
        item.release();
        notify_(raw);
        return true;
    }

    // A file of the last tree: its data (extent and length), or its path when it is empty.
    void holdFile(const TISOVolumeItem& file, const std::string& path) {
        if (file.size > 0)
            held_.emplace(file.extent, file.size);
        else
            heldEmpty_.insert(path + file.name);
    }

    // The items of the directory at extent d, below folder (path: the folder's, "/" at its end unless empty).
    void placeLive(int64_t d, TVolumeItem* folder, const std::string& path, int depth) {
        if (depth > kMaxDepth || !live_.insert(d).second) return;
        for (auto& owned : a_.dirs.at(d).items) {
            TISOVolumeItem* raw = owned.get();
            if (!adopt(std::move(owned), folder)) continue;
            ++placed_;
            if (!raw->isContainer()) {
                holdFile(*raw, path);
                continue;
            }
            folders_[{folder, raw->name}] = raw;
            const auto child = a_.dirs.find(raw->extent);
            if (child != a_.dirs.end() && parentOf_.at(raw->extent) == d)
                placeLive(raw->extent, raw, path + raw->name + "/", depth + 1);
            else
                holdFromDisk(raw, path + raw->name + "/", depth + 1);
        }
    }

    // A live folder whose directory was not found: what the disk lists below it.
    void holdFromDisk(TVolumeItem* folder, const std::string& path, int depth) {
        auto* iso = dynamic_cast<TISOVolumeItem*>(folder);
        if (depth > kMaxDepth || iso == nullptr || !diskListed_.insert(iso->extent).second) return;
        if (folder->children.count() == 0) folder->addChildren(0);
        for (uint32_t i = 0; i < folder->children.count(); ++i) {
            auto* child = dynamic_cast<TISOVolumeItem*>(folder->children.get(i));
            if (child == nullptr) continue;
            if (child->isContainer())
                holdFromDisk(child, path + child->name + "/", depth + 1);
            else
                holdFile(*child, path);
        }
    }

    // The folder named name below parent: a live one, or one made for the files of other trees (deleted, unless
    // it is made for directories that lead to no root).
    TVolumeItem* folderBelow(TVolumeItem* parent, const std::string& name, bool deleted) {
        const auto found = folders_.find({parent, name});
        if (found != folders_.end()) return found->second;
        auto made = std::make_unique<TISOVolumeItem>(name, true, 0, 0, &volume_);
        if (deleted) made->flags |= TVolumeItem::DELETED;
        TISOVolumeItem* raw = made.get();
        if (!adopt(std::move(made), parent)) return nullptr;
        folders_[{parent, name}] = raw;
        return raw;
    }

    // The names of the folders from d's root (or top) down to d, d's own last; empty for a root.
    std::vector<std::string> namesTo(int64_t d) const {
        std::vector<std::string> names;
        int64_t at = d;
        const int64_t stop = rootOf_.at(d) >= 0 ? rootOf_.at(d) : topOf_.at(d);
        for (int depth = 0; at != stop && depth <= kMaxDepth; ++depth) {
            const auto name = nameOf_.find(at);
            names.push_back(name != nameOf_.end() ? name->second : Format("Extent %d", {at}));
            at = parentOf_.at(at);
            if (at < 0) break;
        }
        std::reverse(names.begin(), names.end());
        return names;
    }

    // The folder that takes the files of the found directory d that the last tree does not hold.
    TVolumeItem* folderFor(int64_t d, std::string& path) {
        const bool orphan = rootOf_.at(d) < 0;
        TVolumeItem* folder = &root_;
        if (orphan) {
            folder = root_.findOrAddFolder(a_.recovery->translate("OrphanedFolders"));
            if (folder != nullptr) folder = folderBelow(folder, Format("Extent %d", {topOf_.at(d)}), false);
        }
        path.clear();
        for (const std::string& name : namesTo(d)) {
            if (folder == nullptr) break;
            folder = folderBelow(folder, name, !orphan);
            path += name + "/";
        }
        return folder;
    }

    void placeOthers() {
        std::vector<int64_t> others;
        for (const auto& [d, dir] : a_.dirs)
            if (live_.count(d) == 0) others.push_back(d);
        std::stable_sort(others.begin(), others.end(),
                         [&](int64_t x, int64_t y) { return rankOfDir(x) > rankOfDir(y); });
        std::set<std::pair<int64_t, int64_t>> listed;
        std::set<std::string> listedEmpty;
        for (const int64_t d : others) {
            const bool orphan = rootOf_.at(d) < 0;
            TVolumeItem* folder = nullptr;
            std::string path;
            bool folderKnown = false;
            for (auto& owned : a_.dirs.at(d).items) {
                if (owned->isContainer()) continue;
                const std::pair<int64_t, int64_t> data{owned->extent, owned->size};
                if (!folderKnown) {
                    folder = folderFor(d, path);
                    folderKnown = true;
                }
                const std::string filePath = path + owned->name;
                const bool empty = owned->size <= 0;
                if (empty ? heldEmpty_.count(filePath) != 0 || !listedEmpty.insert(filePath).second
                          : held_.count(data) != 0 || !listed.insert(data).second)
                    continue;
                if (folder == nullptr) continue;
                if (!orphan) owned->flags |= TVolumeItem::DELETED;
                if (!adopt(std::move(owned), folder)) continue;
                ++(orphan ? orphaned_ : deleted_);
            }
        }
    }

    TISOAnalyser& a_;
    TVolume& volume_;
    TVolumeItem& root_;
    std::function<void(TBaseObject*)> notify_;
    std::map<int64_t, int64_t> parentOf_, rootOf_, topOf_;
    std::map<int64_t, std::string> nameOf_;
    std::vector<int64_t> roots_;
    std::map<int64_t, Rank> rankOf_;
    int64_t last_ = -1;
    std::set<int64_t> live_, diskListed_;
    std::set<std::pair<int64_t, int64_t>> held_;
    std::set<std::string> heldEmpty_;
    std::map<std::pair<const TVolumeItem*, std::string>, TVolumeItem*> folders_;
    int64_t placed_ = 0, orphaned_ = 0, deleted_ = 0;
};

}  // namespace

void TISOAnalyser::mergeItems() {
    if (dirs.empty()) return;
    if (currVolume == nullptr || currVolume->rootItem == nullptr) {
        // No volume took this disc start: its items go, so that the next volume does not receive them.
        dirs.clear();
        return;
    }
    logf(LL_INFO, "merging %d directories...", {static_cast<int64_t>(dirs.size())});
    SessionMerge(*this, *currVolume, [this](TBaseObject* found) { notifyItemFound(found); }).run();
    dirs.clear();  // frees what no tree took
    recovery->fireRecoveryItemFound(recovery->getRootItem());
    log(LL_INFO, "done!");
}
