#include "frontend/forms/media_lister.h"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "disk/disk_manager.h"
#include "foundation/logger.h"
#include "platform/clock.h"

// What the workers hand over; they hold it as long as they run.
struct TMediaLister::Shared {
    mutable std::mutex lock;
    bool looking = false;                 // a look at the system is under way
    bool haveGroups = false;              // its groups came in
    std::vector<TMediaGroup> groups;
    std::map<std::string, int64_t> running;  // key of each medium whose probe runs, and when it started
    std::vector<std::pair<std::string, TProbedMedia>> probed;
};

struct TMediaLister::Slot {
    enum class State { Probing, Unanswered, Listed, NoDisk, Stale };
    std::string key;
    std::string name;
    int64_t size = 0;
    int32_t diskType = 0;
    State state = State::Probing;
    int64_t startedMs = 0;
    std::vector<TDisk*> disks;  // listed by the manager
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
    manager_ = &manager;
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->haveGroups = false;
    shared_->groups.clear();
}

void TMediaLister::list(TDiskManager& manager, bool anew) {
    if (manager_ != &manager) resetFor(manager);
    anew_ = anew_ || anew;
    std::function<std::vector<TMediaGroup>()> lister = manager.mediaGroupLister();
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->looking) return;
        shared_->looking = true;
        shared_->haveGroups = false;
    }
    GlobalLog(LL_INFO, "TMediaLister: looking at the system's media");
    std::thread([shared = shared_, lister = std::move(lister)] {
        std::vector<TMediaGroup> groups;
        try {
            groups = lister();
        } catch (const std::exception& e) {
            GlobalLogf(LL_ERROR, "TMediaLister.list: EXCEPTION occured: %s", {e.what()});
        }
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->groups = std::move(groups);
        shared->haveGroups = true;
    }).detach();
}

void TMediaLister::startProbe(Slot& slot, int64_t nowMs) {
    slot.state = Slot::State::Probing;
    std::lock_guard<std::mutex> guard(shared_->lock);
    // At most one probe per medium: one that is still under way (given up on, or of an earlier look) is waited for.
    if (auto running = shared_->running.find(slot.key); running != shared_->running.end()) {
        slot.startedMs = running->second;
        return;
    }
    slot.startedMs = nowMs;
    shared_->running[slot.key] = nowMs;
    // The probe is found among the groups again by its key.
    const auto group = std::find_if(shared_->groups.begin(), shared_->groups.end(),
                                    [&](const TMediaGroup& g) { return g.key == slot.key; });
    if (group == shared_->groups.end() || !group->probe) {
        shared_->running.erase(slot.key);
        shared_->probed.emplace_back(slot.key, TProbedMedia{});
        return;
    }
    std::thread([shared = shared_, key = slot.key, probe = group->probe] {
        TProbedMedia media;
        try {
            media = probe();
        } catch (const std::exception& e) {
            GlobalLogf(LL_ERROR, "TMediaLister.probe: EXCEPTION occured: %s", {e.what()});
        }
        std::lock_guard<std::mutex> guard(shared->lock);
        shared->running.erase(key);
        shared->probed.emplace_back(key, std::move(media));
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

    std::vector<TMediaGroup> groups;
    bool haveGroups = false;
    std::vector<std::pair<std::string, TProbedMedia>> probed;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (shared_->haveGroups) {
            haveGroups = true;
            groups = shared_->groups;  // kept for startProbe
            shared_->haveGroups = false;
            shared_->looking = false;
        }
        probed = std::move(shared_->probed);
        shared_->probed.clear();
    }

    if (haveGroups) {
        std::vector<Slot> next;
        next.reserve(groups.size());
        // What is left in slots_ goes: the media gone from the machine, and the disks of media to be looked at anew.
        std::vector<TDisk*> gone;
        for (const TMediaGroup& group : groups) {
            auto old = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.key == group.key; });
            if (old != slots_.end()) {
                next.push_back(std::move(*old));
                slots_.erase(old);
                Slot& kept = next.back();
                if (kept.state == Slot::State::Stale) {
                    gone.insert(gone.end(), kept.disks.begin(), kept.disks.end());
                    kept.disks.clear();
                    startProbe(kept, now);
                    changed = true;
                } else if (anew_ && kept.state == Slot::State::NoDisk) {
                    startProbe(kept, now);
                }
                continue;
            }
            Slot slot;
            slot.key = group.key;
            slot.name = group.name;
            slot.size = group.size;
            slot.diskType = group.diskType;
            startProbe(slot, now);
            next.push_back(std::move(slot));
            changed = true;
        }
        for (Slot& slot : slots_) gone.insert(gone.end(), slot.disks.begin(), slot.disks.end());
        if (!slots_.empty()) changed = true;
        if (!gone.empty()) {
            for (TDisk* disk : gone) GlobalLogf(LL_INFO, "TMediaLister: %s is gone", {disk->getName()});
            if (beforeFree) beforeFree(gone);
            for (TDisk* disk : gone) manager.removeDisk(disk);
        }
        slots_ = std::move(next);
        anew_ = false;
    }

    for (auto& [key, media] : probed) {
        auto slot = std::find_if(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.key == key; });
        // A medium gone meanwhile: what its probe made is freed with media.
        if (slot == slots_.end() || (slot->state != Slot::State::Probing && slot->state != Slot::State::Unanswered))
            continue;
        slot->disks.clear();
        for (std::unique_ptr<TDisk>& disk : media.disks) {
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
        manager.keepSimulators(std::move(media.simulators));
        slot->state = slot->disks.empty() ? Slot::State::NoDisk : Slot::State::Listed;
        changed = true;
    }

    for (Slot& slot : slots_)
        if (slot.state == Slot::State::Probing && now - slot.startedMs >= kAnswerMs) {
            GlobalLogf(LL_WARNING, "TMediaLister: %s does not answer", {slot.name});
            slot.state = Slot::State::Unanswered;
            changed = true;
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
    return std::any_of(slots_.begin(), slots_.end(), [](const Slot& s) { return s.state == Slot::State::Probing; });
}

int TMediaLister::probesRunning() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return static_cast<int>(shared_->running.size());
}

std::vector<TMediaLister::Unanswered> TMediaLister::unanswered() const {
    std::vector<Unanswered> rows;
    for (const Slot& slot : slots_)
        if (slot.state == Slot::State::Unanswered) rows.push_back({slot.name, slot.size, slot.diskType});
    return rows;
}
