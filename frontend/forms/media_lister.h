#pragma once
// TMediaLister: keeps the disk manager's list of the machine's media current without a read on the window's
// thread. A look at the system (list) runs on a worker thread and gives the media as groups made from the
// system's facts alone (disk_manager.h); a medium seen for the first time, or whose facts changed, is then opened
// and read by a probe of its own, on a thread of its own. merge, on the window's thread, takes what came in
// into the manager:
// - a medium whose facts did not change keeps its disk object (and with it the chosen row and what refers to
//   it); one that is gone is taken out of the list and freed, after the caller let go of what refers to it;
// - a probe's disks are listed as it returns; a medium whose probe has not returned within kAnswerMs is shown
//   as not answering (a row from its facts, without a disk) until the probe returns, and is not probed again
//   before that;
// - the images the user opened, and any disk listed by other means, stay, behind the machine's media.
// Workers never touch the manager: they hand over new disk objects. A probe stuck in a read is left to itself;
// nothing waits for it, not even the lister's end.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TDisk;
class TDiskManager;

class TMediaLister {
public:
    // How long a probe may take before its medium shows as not answering.
    static constexpr int64_t kAnswerMs = 5000;

    // A medium shown from its facts alone.
    struct Unanswered {
        std::string name;
        int64_t size = 0;
        int32_t diskType = 0;
    };

    TMediaLister();
    // Leaves the workers running: what they make is freed when they end.
    ~TMediaLister();
    TMediaLister(const TMediaLister&) = delete;
    TMediaLister& operator=(const TMediaLister&) = delete;

    // Starts a look at the system for the manager's list (none while one is under way). With anew, the media
    // whose probe gave no disk are probed again. A manager other than the last one starts a list of its own.
    void list(TDiskManager& manager, bool anew);
    // Takes what came in into the manager's list. beforeFree gets the disks about to be freed (top-level disks of
    // the list) while they still exist. True when the list or the media not answering changed.
    bool merge(TDiskManager& manager, const std::function<void(const std::vector<TDisk*>&)>& beforeFree);
    // The medium of the disk (or of a partition of it) is looked at anew by the next list, which frees its disks
    // as it would a gone medium's.
    void forget(const TDiskManager& manager, const TDisk* disk);

    // A look at the system whose groups merge has not yet taken.
    bool looking() const;
    // looking(), or a medium whose probe has neither returned nor run out of time.
    bool listing() const;
    // Probes under way, also those given up on.
    int probesRunning() const;
    std::vector<Unanswered> unanswered() const;

private:
    struct Shared;
    struct Slot;
    void startProbe(Slot& slot, int64_t nowMs);
    void resetFor(TDiskManager& manager);

    std::shared_ptr<Shared> shared_;
    std::vector<Slot> slots_;
    const TDiskManager* manager_ = nullptr;
    bool anew_ = false;
};
