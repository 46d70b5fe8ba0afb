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
    std::string imageFile;
    State state = State::Probing;
    int64_t startedMs = 0;
    // The probe under way on its device is of another medium (other facts): its own starts once that one returns.
    bool waiting = false;
    std::function<TProbedMedia()> probe;
    std::vector<TDisk*> disks;  // listed by the manager

    static Slot of(const TMediaGroup& group) {
        Slot slot;
        slot.key = group.key;
        slot.device = group.device.empty() ? group.key : group.device;
        slot.name = group.name;
        slot.size = group.size;
        slot.diskType = group.diskType;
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
        // New media after them.
        for (const TMediaGroup& group : groups) {
            if (std::any_of(next.begin(), next.end(), [&](const Slot& s) { return s.key == group.key; })) continue;
            next.push_back(Slot::of(group));
            startProbe(next.back(), now);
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
            if (listed && listed->getMediumIdentity() == group.identity) continue;
            // A run reads it: it stays until the run lets go, and is looked at again then.
            if (listed && listed->getLockCount() > 0) continue;
            if (listed) {
                GlobalLogf(LL_INFO, "TMediaLister: %s holds another medium", {group.imageFile});
                gone.push_back(listed);
            }
            images.push_back(Slot::of(group));
            startProbe(images.back(), now);
            changed = true;
        }
        // Nodes whose medium changed again meanwhile: what the probe of the one before makes is freed.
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
            // The new medium of a device node: listed behind the others. The node opened again meanwhile is listed
            // already, as the newer disk.
            for (std::unique_ptr<TDisk>& disk : result.media.disks) manager.addDisk(disk);
            manager.keepSimulators(std::move(result.media.simulators));
            images_.erase(image);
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

std::vector<TMediaLister::Unanswered> TMediaLister::unanswered() const {
    std::vector<Unanswered> rows;
    for (const std::vector<Slot>* list : {&slots_, &images_})
        for (const Slot& slot : *list)
            if (slot.state == Slot::State::Unanswered)
                rows.push_back({slot.name, slot.size, slot.diskType, slot.imageFile});
    return rows;
}
