#include "frontend/forms/media_lister.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "disk/disk_manager.h"
#include "disk/image_disk.h"
#include "foundation/logger.h"
#include "platform/clock.h"

// What the workers hand over; they hold it as long as they run.
struct TMediaLister::Shared {
    struct Running {
        std::string key;  // the medium it probes
        int64_t startedMs = 0;
    };
    struct Probed {
        std::string device;
        std::string key;
        TProbedMedia media;
    };
    mutable std::mutex lock;
    bool looking = false;     // a look at the system is under way
    bool haveGroups = false;  // its groups came in
    std::vector<TMediaGroup> groups;
    std::vector<TMediaGroup> nodeGroups;
    std::map<std::string, Running> running;  // the probe under way on each device
    std::vector<Probed> probed;
};

struct TMediaLister::Slot {
    enum class State { Probing, Unanswered, Listed, NoDisk, Stale };
    std::string key;
    std::string device;
    std::string name;
    int64_t size = 0;
    int32_t diskType = 0;
    int32_t rank = 0;
    std::string imageFile;
    State state = State::Probing;
    int64_t startedMs = 0;
    // The probe under way on its device is of another medium (other facts): its own starts once that one returns.
    bool waiting = false;
    // A device node: the user's open, which the caller hears of; a look at a listed medium that did not answer, whose
    // disk stays listed (and shown) meanwhile.
    bool userOpen = false;
    bool keepsListed = false;
    std::function<TProbedMedia()> probe;
    std::vector<TDisk*> disks;  // listed by the manager

    static Slot of(const TMediaGroup& group) {
        Slot slot;
        slot.key = group.key;
        slot.device = group.device.empty() ? group.key : group.device;
        slot.name = group.name;
        slot.size = group.size;
        slot.diskType = group.diskType;
        slot.rank = group.rank;
        slot.imageFile = group.imageFile;
        slot.probe = group.probe;
        return slot;
    }
    bool probing() const { return state == State::Probing || state == State::Unanswered; }
};

namespace {

bool listedBy(const TDiskManager& manager, const TDisk* disk) {
    for (int32_t i = 0; i < manager.getDiskCount(); ++i)
        if (manager.getDisk(i) == disk) return true;
    return false;
}

bool holds(const TDisk* top, const TDisk* disk) {
    if (top == disk) return true;
    for (int32_t p = 0; p < top->getPartitionCount(); ++p)
        if (top->getPartition(p) == disk) return true;
    return false;
}

}  // namespace

TMediaLister::TMediaLister() : shared_(std::make_shared<Shared>()) {}

TMediaLister::~TMediaLister() = default;

void TMediaLister::resetFor(TDiskManager& manager) {
    // The slots' disks belonged to the other manager.
    slots_.clear();
    images_.clear();
    askAgain_.clear();
    opened_.clear();
    manager_ = &manager;
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->haveGroups = false;
    shared_->groups.clear();
    shared_->nodeGroups.clear();
}

std::vector<std::string> TMediaLister::nodesToLookAt(const TDiskManager& manager) const {
    std::vector<std::string> nodes;
    const auto add = [&](const std::string& node) {
        if (std::find(nodes.begin(), nodes.end(), node) == nodes.end()) nodes.push_back(node);
    };
    for (int32_t i = 0; TDisk* disk = manager.getDisk(i); ++i)
        if (const auto* image = dynamic_cast<const TImageDisk*>(disk); image && image->isDeviceNode())
            add(image->getFileName());
    for (const Slot& slot : images_) add(slot.imageFile);
    for (const std::string& node : askAgain_) add(node);
    return nodes;
}

void TMediaLister::list(TDiskManager& manager, bool anew) {
    if (manager_ != &manager) resetFor(manager);
    anew_ = anew_ || anew;
    std::function<std::vector<TMediaGroup>()> lister = manager.mediaGroupLister();
    std::function<std::vector<TMediaGroup>()> nodeLister = manager.nodeImageLister(nodesToLookAt(manager));
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->looking) return;
        shared_->looking = true;
        shared_->haveGroups = false;
    }
    GlobalLog(LL_INFO, "TMediaLister: looking at the system's media");
    std::thread([shared = shared_, lister = std::move(lister), nodeLister = std::move(nodeLister)] {
        std::vector<TMediaGroup> groups, nodeGroups;
        try {
            groups = lister();
            nodeGroups = nodeLister();
        } catch (const std::exception& e) {
            GlobalLogf(LL_ERROR, "TMediaLister.list: EXCEPTION occured: %s", {e.what()});
        }
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->groups = std::move(groups);
        shared->nodeGroups = std::move(nodeGroups);
        shared->haveGroups = true;
    }).detach();
}

void TMediaLister::startProbe(Slot& slot, int64_t nowMs) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    // One probe per device: one still under way (given up on, of an earlier look, of other facts) is waited for.
    if (auto running = shared_->running.find(slot.device); running != shared_->running.end()) {
        slot.startedMs = running->second.startedMs;
        slot.waiting = running->second.key != slot.key;
        return;
    }
    slot.waiting = false;
    slot.startedMs = nowMs;
    if (!slot.probe) {
        shared_->probed.push_back({slot.device, slot.key, TProbedMedia{}});
        return;
    }
    shared_->running[slot.device] = {slot.key, nowMs};
    std::thread([shared = shared_, device = slot.device, key = slot.key, probe = slot.probe] {
        TProbedMedia media;
        try {
            media = probe();
        } catch (const std::exception& e) {
            GlobalLogf(LL_ERROR, "TMediaLister.probe: EXCEPTION occured: %s", {e.what()});
        }
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->running.erase(device);
        shared->probed.push_back({device, key, std::move(media)});
    }).detach();
}

bool TMediaLister::merge(TDiskManager& manager, const std::function<void(const std::vector<TDisk*>&)>& beforeFree) {
    if (manager_ != &manager) resetFor(manager);
    const int64_t now = MonotonicMillis();
    bool changed = false;

    // Disks that left the list by other means (the list cleared) are the medium's no more: looked at anew.
    for (Slot& slot : slots_) {
        const auto gone = std::remove_if(slot.disks.begin(), slot.disks.end(),
                                         [&](TDisk* disk) { return !listedBy(manager, disk); });
        if (gone == slot.disks.end()) continue;
        slot.disks.erase(gone, slot.disks.end());
        if (slot.state == Slot::State::Listed && slot.disks.empty()) slot.state = Slot::State::NoDisk;
        anew_ = true;
    }

    std::vector<TMediaGroup> groups, nodeGroups;
    bool haveGroups = false;
    std::vector<Shared::Probed> probed;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->haveGroups) {
            haveGroups = true;
            groups = std::move(shared_->groups);
            nodeGroups = std::move(shared_->nodeGroups);
            shared_->groups.clear();
            shared_->nodeGroups.clear();
            shared_->haveGroups = false;
            shared_->looking = false;
        }
        probed = std::move(shared_->probed);
        shared_->probed.clear();
    }

    if (haveGroups) {
        // What goes: the media gone from the machine, the disks of media to be looked at anew, and the disks of
        // device nodes that hold another medium now.
        std::vector<TDisk*> gone;
        std::vector<Slot> next;
        next.reserve(groups.size());
        // The media still there keep their places.
        for (Slot& slot : slots_) {
            const auto group = std::find_if(groups.begin(), groups.end(),
                                            [&](const TMediaGroup& g) { return g.key == slot.key; });
            if (group == groups.end()) {
                gone.insert(gone.end(), slot.disks.begin(), slot.disks.end());
                changed = true;
                continue;
            }
            next.push_back(std::move(slot));
            Slot& kept = next.back();
            kept.probe = group->probe;
            if (kept.state == Slot::State::Stale) {
                gone.insert(gone.end(), kept.disks.begin(), kept.disks.end());
                kept.disks.clear();
                kept.state = Slot::State::Probing;
                startProbe(kept, now);
                changed = true;
            } else if (anew_ && kept.state == Slot::State::NoDisk) {
                kept.state = Slot::State::Probing;
                startProbe(kept, now);
            }
        }
        // New media after them, each behind the media of its rank and before those of a higher one (a card put in
        // after the loop devices comes before them).
        for (const TMediaGroup& group : groups) {
            if (std::any_of(next.begin(), next.end(), [&](const Slot& s) { return s.key == group.key; })) continue;
            const auto place =
                std::find_if(next.begin(), next.end(), [&](const Slot& s) { return s.rank > group.rank; });
            Slot& added = *next.insert(place, Slot::of(group));
            startProbe(added, now);
            changed = true;
        }
        slots_ = std::move(next);

        std::vector<Slot> images;
        for (const TMediaGroup& group : nodeGroups) {
            auto old = std::find_if(images_.begin(), images_.end(), [&](const Slot& s) { return s.key == group.key; });
            if (old != images_.end()) {
                images.push_back(std::move(*old));
                images_.erase(old);
                continue;
            }
            auto* listed = dynamic_cast<TImageDisk*>(manager.findDiskByID(ImageDiskID(group.imageFile)));
            const bool sameMedium = listed && listed->getMediumIdentity() == group.identity;
            // A medium that answered is not read again until another one is in the node.
            if (sameMedium && askAgain_.count(group.imageFile) == 0) continue;
            // A run reads it: it stays until the run lets go, and is looked at again then.
            if (listed && listed->getLockCount() > 0) continue;
            if (listed && !sameMedium) {
                GlobalLogf(LL_INFO, "TMediaLister: %s holds another medium", {group.imageFile});
                gone.push_back(listed);
            }
            images.push_back(Slot::of(group));
            images.back().keepsListed = sameMedium;
            startProbe(images.back(), now);
            if (!sameMedium) changed = true;
        }
        // Nodes whose medium changed again meanwhile: what the probe of the one before makes is freed, and the user's
        // open of the node goes on as the probe of the medium in it now. A probe of a node this look did not look at
        // (opened since it began) goes on.
        for (Slot& old : images_) {
            const auto successor = std::find_if(images.begin(), images.end(),
                                                [&](const Slot& s) { return s.imageFile == old.imageFile; });
            const bool looked = std::any_of(nodeGroups.begin(), nodeGroups.end(),
                                            [&](const TMediaGroup& g) { return g.imageFile == old.imageFile; });
            if (!looked)
                images.push_back(std::move(old));
            else if (successor != images.end())
                successor->userOpen = successor->userOpen || old.userOpen;
            else if (old.userOpen)
                opened_.push_back({old.imageFile, manager.findDiskByID(ImageDiskID(old.imageFile)), ""});
        }
        images_ = std::move(images);

        if (!gone.empty()) {
            for (TDisk* disk : gone) GlobalLogf(LL_INFO, "TMediaLister: %s is gone", {disk->getName()});
            if (beforeFree) beforeFree(gone);
            for (TDisk* disk : gone) manager.removeDisk(disk);
        }
        anew_ = false;
    }

    for (Shared::Probed& result : probed) {
        const auto sameMedium = [&](const Slot& s) { return s.key == result.key && s.probing() && !s.waiting; };
        if (auto image = std::find_if(images_.begin(), images_.end(), sameMedium); image != images_.end()) {
            const Slot slot = std::move(*image);
            images_.erase(image);
            takeNodeMedium(manager, slot, result.media, beforeFree);
            changed = true;
            continue;
        }
        auto slot = std::find_if(slots_.begin(), slots_.end(), sameMedium);
        // A medium gone meanwhile: what its probe made is freed with media.
        if (slot == slots_.end()) continue;
        slot->disks.clear();
        for (std::unique_ptr<TDisk>& disk : result.media.disks) {
            TDisk* raw = disk.get();
            if (manager.addDisk(disk)) {
                slot->disks.push_back(raw);
                continue;
            }
            // The medium is listed already, by other means (a scan of the manager's own): that disk stays, and is
            // the medium's from now on; the new one goes.
            TDisk* listed = manager.findDiskByID(raw->getID());
            const bool claimed = std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) {
                return std::find(s.disks.begin(), s.disks.end(), listed) != s.disks.end();
            });
            if (listed && !claimed) slot->disks.push_back(listed);
        }
        manager.keepSimulators(std::move(result.media.simulators));
        slot->state = slot->disks.empty() ? Slot::State::NoDisk : Slot::State::Listed;
        changed = true;
    }

    for (std::vector<Slot>* list : {&slots_, &images_})
        for (Slot& slot : *list) {
            // The probe it waited for has returned: its own starts.
            if (slot.probing() && slot.waiting) startProbe(slot, now);
            if (slot.state == Slot::State::Probing && now - slot.startedMs >= kAnswerMs) {
                GlobalLogf(LL_WARNING, "TMediaLister: %s does not answer", {slot.name});
                slot.state = Slot::State::Unanswered;
                changed = true;
            }
        }

    if (changed) {
        std::vector<TDisk*> order;
        for (const Slot& slot : slots_) order.insert(order.end(), slot.disks.begin(), slot.disks.end());
        manager.arrangeDisks(order);
    }
    return changed;
}

void TMediaLister::takeNodeMedium(TDiskManager& manager, const Slot& slot, TProbedMedia& media,
                                  const std::function<void(const std::vector<TDisk*>&)>& beforeFree) {
    const std::string& node = slot.imageFile;
    // A node opens as one disk (its partitions in it); whatever else came is freed with media.
    std::unique_ptr<TDisk> fresh;
    if (!media.disks.empty()) fresh = std::move(media.disks.front());
    const bool nodeOpened = fresh != nullptr;
    TDisk* const listed = manager.findDiskByID(ImageDiskID(node));
    TDisk* shown = listed;
    const bool held = listed != nullptr && listed->getLockCount() > 0;
    // The listed disk gives way where the medium answered or the user opened the node again, unless a run holds it.
    if (fresh && !held && (!listed || media.answered || slot.userOpen)) {
        shown = fresh.get();
        if (listed) {
            GlobalLogf(LL_INFO, "TMediaLister: %s is listed anew", {node});
            if (beforeFree) beforeFree({listed});
            manager.replaceDisk(listed, fresh);  // the listed disk is freed here
        } else {
            manager.addDisk(fresh);
        }
    }
    manager.keepSimulators(std::move(media.simulators));
    // Looked at again by each look while it does not answer, and after the run that holds its disk; a user's open that
    // could not open the node leaves it alone (the user is told why).
    if (held || (!media.answered && (nodeOpened || !slot.userOpen)))
        askAgain_.insert(node);
    else if (media.answered)
        askAgain_.erase(node);
    if (slot.userOpen) opened_.push_back({node, media.failure.empty() ? shown : nullptr, media.failure});
}

bool TMediaLister::open(TDiskManager& manager, const std::string& path) {
    if (manager_ != &manager) resetFor(manager);
    std::vector<TMediaGroup> groups = manager.nodeImageLister({path})();
    if (groups.empty() || groups.front().identity.empty()) return false;
    GlobalLogf(LL_INFO, "TMediaLister: opening %s", {path});
    // A probe of the medium in it under way already (a look's) answers the open.
    for (Slot& slot : images_)
        if (slot.key == groups.front().key) {
            slot.userOpen = true;
            return true;
        }
    images_.push_back(Slot::of(groups.front()));
    images_.back().userOpen = true;
    startProbe(images_.back(), MonotonicMillis());
    return true;
}

std::vector<TMediaLister::Opened> TMediaLister::takeOpened() {
    std::vector<Opened> opened = std::move(opened_);
    opened_.clear();
    return opened;
}

void TMediaLister::forget(const TDiskManager& manager, const TDisk* disk) {
    if (manager_ != &manager || disk == nullptr) return;
    for (Slot& slot : slots_)
        if (std::any_of(slot.disks.begin(), slot.disks.end(), [&](const TDisk* top) { return holds(top, disk); }))
            slot.state = Slot::State::Stale;
}

bool TMediaLister::looking() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->looking;
}

bool TMediaLister::listing() const {
    if (looking()) return true;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (!shared_->probed.empty()) return true;
    }
    const auto probing = [](const Slot& s) { return s.state == Slot::State::Probing; };
    return std::any_of(slots_.begin(), slots_.end(), probing) || std::any_of(images_.begin(), images_.end(), probing);
}

int TMediaLister::probesRunning() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return static_cast<int>(shared_->running.size());
}

bool TMediaLister::holdsMedium(const TDisk* disk) const {
    return std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) {
        return std::find(s.disks.begin(), s.disks.end(), disk) != s.disks.end();
    });
}

std::string TMediaLister::mediumOf(const TDisk* disk) const {
    if (disk == nullptr) return {};
    for (const Slot& slot : slots_)
        if (!slot.disks.empty() && slot.disks.front() == disk) return "medium " + slot.key;
    if (const auto* image = dynamic_cast<const TImageDisk*>(disk); image && image->isDeviceNode())
        return "node " + image->getFileName();
    return {};
}

std::vector<TMediaLister::Unanswered> TMediaLister::unanswered() const {
    std::vector<Unanswered> rows;
    for (const Slot& slot : slots_)
        if (slot.state == Slot::State::Unanswered)
            rows.push_back({"medium " + slot.key, slot.name, slot.size, slot.diskType, ""});
    // A look at a listed medium that did not answer shows nothing of its own: its disk stays listed.
    for (const Slot& slot : images_)
        if (slot.userOpen || (slot.state == Slot::State::Unanswered && !slot.keepsListed))
            rows.push_back({"node " + slot.imageFile, slot.name, slot.size, slot.diskType, slot.imageFile,
                            slot.userOpen && slot.state == Slot::State::Probing});
    return rows;
}
