/*
 * Keeps a list of volume ranges on a disk, each with a shift from the volume's own offsets to the
 * disk's. It answers whether a byte range is used, how far a range runs before any use, and which
 * volumes rival a given one. Volumes are borrowed or adopted into owned_. Found entries carry the
 * scan's type, so those of another kind than the reader's are passed over. A list made by
 * withOlderOnes borrows an in-use list and recopies it, followed by its own older entries,
 * whenever that list's change count moves.
 */
#include "engine/present_volumes.h"

#include <algorithm>

#include "engine/volume.h"

TPresentVolumes::TPresentVolumes() = default;

// The borrowed volumes first: nothing of them refers to the owned ones.
TPresentVolumes::~TPresentVolumes() {
    volumes_.clear();
    owned_.clear();
}

void TPresentVolumes::add(TVolume* volume, int64_t start, int64_t end, int64_t shift) {
    // Null volumes and empty or reversed ranges are ignored. Each accepted add bumps the change
    // count that borrowing lists watch.
    if (volume == nullptr || end <= start) return;
    volumes_.push_back(Present{volume, start, end, shift});
    ++changes_;
}

void TPresentVolumes::adopt(std::unique_ptr<TVolume> volume, int64_t start, int64_t end, int64_t shift) {
    if (!volume || end <= start) return;
    add(volume.get(), start, end, shift);
    // Ownership moves only after add has taken the raw pointer. A rejected volume is destroyed
    // with the argument.
    owned_.push_back(std::move(volume));
}

void TPresentVolumes::addFound(TVolume* volume, TFileSystemType type, int64_t start, int64_t end) {
    if (volume == nullptr || end <= start) return;
    add(volume, start, end);
    volumes_.back().type = type;
    volumes_.back().found = true;
}

void TPresentVolumes::adoptFound(std::unique_ptr<TVolume> volume, TFileSystemType type, int64_t start, int64_t end) {
    if (!volume || end <= start) return;
    addFound(volume.get(), type, start, end);
    owned_.push_back(std::move(volume));
}

void TPresentVolumes::adoptPartition(std::unique_ptr<TVolume> volume, TDisk* partition, TFileSystemType type,
                                     int64_t start, int64_t end) {
    if (!volume || end <= start) return;
    adopt(std::move(volume), start, end);
    volumes_.back().partition = partition;
    volumes_.back().type = type;
}

bool TPresentVolumes::uses(int64_t diskOfs, int64_t bytes, const TVolume* except) const {
    // The excepted volume is passed as the reader too, so its found type still filters the others.
    return usedBy(diskOfs, bytes, except, except);
}

bool TPresentVolumes::usesBeside(int64_t diskOfs, int64_t bytes, const TVolume* reader) const {
    return usedBy(diskOfs, bytes, nullptr, reader);
}

bool TPresentVolumes::usedBy(int64_t diskOfs, int64_t bytes, const TVolume* except, const TVolume* reader) const {
    const std::vector<Present>& list = current();
    TFileSystemType kind = fsNone;
    // The kind stays fsNone when the reader has no found entry in the list.
    for (const Present& p : list)
        if (reader != nullptr && p.volume == reader && p.found) kind = p.type;
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].volume != except && !foundOfOtherKind(list[i], kind) && usesAt(i, diskOfs, bytes)) return true;
    return false;
}

std::shared_ptr<TPresentVolumes> TPresentVolumes::withOlderOnes(const std::shared_ptr<const TPresentVolumes>& inUse,
                                                                const std::vector<Present>& older) {
    auto list = std::make_shared<TPresentVolumes>();
    list->older_ = older;
    // The in-use volumes go in front of the older ones, the order current() rebuilds, and
    // copiedAt_ records which of their changes was copied.
    list->volumes_ = older;
    if (inUse) {
        list->volumes_.insert(list->volumes_.begin(), inUse->volumes().begin(), inUse->volumes().end());
        list->copiedAt_ = inUse->changes();
    }
    list->borrowedFrom_ = inUse;
    return list;
}

const std::vector<TPresentVolumes::Present>& TPresentVolumes::current() const {
    // Even a const call can refresh the copy. Bumping changes_ passes the refresh on to lists that
    // borrow from this one.
    if (borrowedFrom_ && borrowedFrom_->changes() != copiedAt_) {
        volumes_ = borrowedFrom_->volumes();
        volumes_.insert(volumes_.end(), older_.begin(), older_.end());
        copiedAt_ = borrowedFrom_->changes();
        ++changes_;
    }
    return volumes_;
}

void TPresentVolumes::drop(const TVolume* volume) {
    // Only a drop that removed something counts as a change.
    if (std::erase_if(volumes_, [volume](const Present& p) { return p.volume == volume; }) > 0) ++changes_;
}

void TPresentVolumes::keep(std::unique_ptr<TVolume> volume) {
    // The kept volume is not listed, so no query sees it; it only lives as long as the list.
    if (volume) owned_.push_back(std::move(volume));
}

void TPresentVolumes::addUnder(TVolume* volume, TFileSystemType type, int64_t start, int64_t end,
                               std::optional<std::vector<TVolumeStructure>> structures) {
    if (volume == nullptr || end <= start) return;
    // A volume already under is not added twice, and its first structures stay.
    for (const Under& u : under_)
        if (u.present.volume == volume) return;
    Present p{volume, start, end, 0};
    p.type = type;
    under_.push_back(Under{p, std::move(structures)});
}

bool TPresentVolumes::usesAt(size_t index, int64_t diskOfs, int64_t bytes) const {
    return at(index, diskOfs, bytes, false);
}

bool TPresentVolumes::givesToAFileAt(size_t index, int64_t diskOfs, int64_t bytes) const {
    return at(index, diskOfs, bytes, true);
}

bool TPresentVolumes::at(size_t index, int64_t diskOfs, int64_t bytes, bool toAFile) const {
    const std::vector<Present>& list = current();
    // A length of zero or less, or an index past the list, answers false.
    if (bytes <= 0 || index >= list.size()) return false;
    const Present& p = list[index];
    const int64_t from = std::max(diskOfs, p.start);
    const int64_t to = std::min(diskOfs + bytes, p.end);
    if (from >= to) return false;
    TVolume* v = p.volume;
    if (v->getAllocBlockSize() <= 0) return false;
    // The volume's own structures before its allocation block 0.
    if (from - p.shift < v->allocBlockZeroOffset) return true;
    // Example: an entry with shift 1048576, asked about disk bytes 1052672 to 1056768, asks its
    // volume about its own bytes 4096 to 8192.
    if (toAFile) return v->entriesGiveToAFile(from - p.shift, to - p.shift);
    return v->usesAllocationBlocksOf(from - p.shift, to - p.shift);
}

std::vector<size_t> TPresentVolumes::rivalsOf(TVolume& volume, int64_t start, int64_t end) const {
    const std::vector<Present>& list = current();
    std::vector<size_t> rivals;
    for (size_t i = 0; i < list.size(); ++i) {
        const Present& p = list[i];
        TVolume* v = p.volume;
        if (v == &volume || start >= p.end || end <= p.start) continue;
        // A volume with the same block size and the same block 0 on the disk shares this one's
        // grid, so it is no rival.
        if (v->getAllocBlockSize() == volume.getAllocBlockSize() && v->allocBlockZeroOffset + p.shift == volume.allocBlockZeroOffset)
            continue;
        // Neither is one for which either volume's holdsInOneLiveFile is true over the overlap.
        if (v->holdsInOneLiveFile(std::max(start, p.start) - p.shift, std::min(end, p.end) - p.shift) ||
            volume.holdsInOneLiveFile(std::max(start, p.start), std::min(end, p.end)))
            continue;
        rivals.push_back(i);
    }
    return rivals;
}

int64_t TPresentVolumes::bytesBeforeUse(int64_t diskOfs, int64_t bytes, const TVolume* except) const {
    if (bytes <= 0) return 0;
    // firstUsed starts at the range's end and only moves down, never below diskOfs, so the result
    // is the length of the unused prefix, from 0 to bytes.
    int64_t firstUsed = diskOfs + bytes;
    for (const Present& p : current()) {
        if (p.volume == except) continue;
        const int64_t from = std::max(diskOfs, p.start);
        const int64_t to = std::min(firstUsed, p.end);
        if (from >= to) continue;
        TVolume* v = p.volume;
        const int64_t size = v->getAllocBlockSize();
        if (size <= 0) continue;
        // Offsets on the volume's own disk from here on.
        const int64_t vFrom = from - p.shift, vTo = to - p.shift;
        const int64_t zero = v->allocBlockZeroOffset;
        if (vFrom < zero) {
            // Bytes before block 0 are the volume's own structures, so use starts at the overlap's
            // start.
            firstUsed = from;
            continue;
        }
        // Example: zero 4096, size 4096, vFrom 10000 and vTo 20000 give blocks 1 to 3. If block 2
        // is the first one used, firstUsed becomes 12288 plus the shift.
        for (int64_t block = (vFrom - zero) / size, last = (vTo - 1 - zero) / size; block <= last; ++block) {
            if (!v->isAllocationBlockUsed(block)) continue;
            // Taking the max with from keeps a used block that begins before the overlap from
            // moving firstUsed ahead of it.
            firstUsed = std::max(from, zero + block * size + p.shift);
            break;
        }
    }
    return firstUsed - diskOfs;
}

TVolume* TPresentVolumes::overlapping(int64_t from, int64_t to, TFileSystemType kind) const {
    for (const Present& p : current())
        if (from < p.end && to > p.start && !foundOfOtherKind(p, kind)) return p.volume;
    return nullptr;
}

bool TPresentVolumes::holdsAsContent(int64_t start, int64_t end) const {
    for (const Present& p : current())
        if (start >= p.start && end <= p.end && p.volume->holdsInOneLiveFile(start - p.shift, end - p.shift)) return true;
    return false;
}
