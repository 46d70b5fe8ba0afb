#pragma once
// TMediaLister: keeps the disk manager's list of the machine's media current without a read on the window's
// thread. A look at the system (list) runs on a worker thread and gives the media as groups made from the
// system's facts alone (disk_manager.h), and the identity of the medium in each device node the user opened as an
// image; a medium seen for the first time, or whose facts changed, is then opened and read by a probe of its own, on
// a thread of its own. merge, on the window's thread, takes what came in into the manager:
// - a medium whose facts did not change keeps its disk object (and with it the chosen row and what refers to
//   it); one that is gone is taken out of the list and freed, after the caller let go of what refers to it;
// - the media keep their places: a new medium's disks go after those of every medium listed before it of its rank
//   or a lower one, and before those of a higher rank (TMediaGroup::rank: a real drive before every loop device);
// - a probe's disks are listed as it returns; a medium whose probe has not returned within kAnswerMs is shown
//   as not answering (a row from its facts, without a disk) until the probe returns;
// - a device (its node and number) is opened by one probe at a time: while a probe of it has not returned, the
//   device is not probed again, whatever its facts say meanwhile; a medium of it with other facts is probed once
//   that probe returns, and shows as not answering meanwhile;
// - the images the user opened, and any disk listed by other means, stay, behind the machine's media. A device
//   node opened as an image is looked at again with each look: where the medium in it is another (its identity
//   changed), its disk is taken out and freed as a gone medium's, and the node is probed anew; the new medium's
//   disk is listed behind the others as the probe returns. A node whose medium did not answer at its last probe (the
//   node did not open, or a read of its table failed) is probed again by each look until it answers: its new disk
//   then takes the listed one's place; once it answered, it is not read again until another medium is in it. A disk
//   a run holds open stays until the run lets go (the node is probed again after).
// - a device node the user opens as an image (open) is opened and read by a probe as well, not on the caller's thread:
//   until the probe returns it shows as being looked at (in the place of its listed disk, where it has one), after
//   kAnswerMs as not answering; then its disk takes the listed one's place, or is listed behind the others, and
//   takeOpened tells the caller which disk that is, or why the node could not be opened (then nothing is listed).
// Workers never touch the manager: they hand over new disk objects. A probe stuck in a read is left to itself;
// nothing waits for it, not even the lister's end.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class TDisk;
class TDiskManager;
struct TProbedMedia;

class TMediaLister {
public:
    // How long a probe may take before its medium shows as not answering.
    static constexpr int64_t kAnswerMs = 5000;

    // A medium shown from its facts alone.
    struct Unanswered {
        std::string medium;  // what mediumOf gives the medium's first disk once it answers
        std::string name;
        int64_t size = 0;
        int32_t diskType = 0;
        std::string imageFile;  // a device node opened as an image: its path
        bool beingLookedAt = false;  // the user's open of the node, within kAnswerMs of its start
    };
    // What the user's open of a device node gave: the disk listed for the node (null when it could not be opened: why,
    // in words for the user).
    struct Opened {
        std::string node;
        TDisk* disk = nullptr;
        std::string failure;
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
    // Opens the device node as an image for the manager's list, by a probe (see the top). False when the path names
    // no block device: an image file is the caller's to open.
    bool open(TDiskManager& manager, const std::string& path);
    // The user's opens whose probe merge has taken in since the last call, with disks of the manager's list.
    std::vector<Opened> takeOpened();

    // A look at the system whose groups merge has not yet taken.
    bool looking() const;
    // looking(), or a medium whose probe has neither returned nor run out of time.
    bool listing() const;
    // Devices a probe is under way on, also those given up on.
    int probesRunning() const;
    std::vector<Unanswered> unanswered() const;
    // Whether the disk is one of the machine's media (listed by merge, first in the list).
    bool holdsMedium(const TDisk* disk) const;
    // The medium a listed disk stands for, the same while it stays as when it did not answer (Unanswered::medium):
    // a medium of the machine for its first disk, the device node for a node opened as an image; empty for any other
    // disk (a partition, an image file).
    std::string mediumOf(const TDisk* disk) const;

private:
    struct Shared;
    struct Slot;
    void startProbe(Slot& slot, int64_t nowMs);
    void resetFor(TDiskManager& manager);
    // Takes what the probe of a device node gave into the manager's list (see the top).
    void takeNodeMedium(TDiskManager& manager, const Slot& slot, TProbedMedia& media,
                        const std::function<void(const std::vector<TDisk*>&)>& beforeFree);
    // The device nodes opened as images that the next look looks at.
    std::vector<std::string> nodesToLookAt(const TDiskManager& manager) const;

    std::shared_ptr<Shared> shared_;
    // The machine's media, in the order their disks are listed.
    std::vector<Slot> slots_;
    // Device nodes opened as images whose new medium is being probed.
    std::vector<Slot> images_;
    // Device nodes opened as images whose medium did not answer at its last probe.
    std::set<std::string> askAgain_;
    std::vector<Opened> opened_;
    const TDiskManager* manager_ = nullptr;
    bool anew_ = false;
};
