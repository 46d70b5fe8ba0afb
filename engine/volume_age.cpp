#include "engine/volume_age.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/present_volumes.h"
#include "engine/volume.h"
#include "foundation/logger.h"

namespace {

// One found volume of the list, or one found that is not in use (TPresentVolumes::addUnder), and what the test asks
// of it once.
struct Side {
    TPresentVolumes::Present present;
    std::vector<TVolumeStructure> structures;
    // The sides shown newer than this one, by their index.
    std::vector<size_t> newer;
    // Not in use (addUnder), with the structures its reader gave, if any.
    bool under = false;
    std::optional<std::vector<TVolumeStructure>> given;
    TVolume* volume() const { return present.volume; }
    int64_t start() const { return present.start; }
    int64_t end() const { return present.end; }
};

// The first of a's structures that lies in a block b's entries give to a file or folder (b's extent), or null.
const TVolumeStructure* structureInFileOf(const Side& a, const Side& b) {
    for (const TVolumeStructure& s : a.structures)
        if (s.at >= b.start() && s.at < b.end() && b.volume()->entriesGiveAnyOf(s.at, s.at + 1)) return &s;
    return nullptr;
}

// Whether a is older than b (why: the reason, for the log).
bool olderThan(const Side& a, const Side& b, std::string& why) {
    const TVolumeStructure* aOverB = structureInFileOf(a, b);
    const TVolumeStructure* bOverA = structureInFileOf(b, a);
    // Neither structure lies in the other's files, or both do: the pair stays open, whatever the times of their
    // entries say (they come from clocks, which may be wrong).
    if (aOverB != nullptr || bOverA == nullptr) return false;
    why = "the other's " + bOverA->what + " lies where its entries give a block to a file";
    return true;
}

}  // namespace

void DemoteOlderFoundVolumes(const std::shared_ptr<TPresentVolumes>& present) {
    if (!present) return;
    // A copy of a volume in use is that volume's content: no volume of its own.
    const auto copy = [&](const TPresentVolumes::Present& p) {
        const TVolume* copied = VolumeInUseCopied(*present, p.volume->bootIdentity(), p.start);
        if (copied != nullptr)
            p.volume->logf(LL_INFO, "the volume at %d is a copy of the volume in use at %d: its content, no volume",
                           {p.start, copied->diskOffset});
        return copied != nullptr;
    };
    std::vector<const TVolume*> copies;
    for (const TPresentVolumes::Present& p : present->volumes())
        if (p.found && copy(p)) copies.push_back(p.volume);
    for (const TVolume* v : copies) present->drop(v);
    std::vector<Side> sides;
    for (const TPresentVolumes::Present& p : present->volumes()) {
        if (!p.found) continue;
        sides.push_back(Side{p, {}, {}, false, std::nullopt});
        // Its files are read beside the others in use: where another's entries give their blocks to a file, they are
        // named when saved (TVolume::rivalGivesToAFile).
        p.volume->noteFoundAmong(present);
    }
    // The volumes found that are not in use (they lie over a volume in use), whatever walk found them: one still counts
    // against the volumes under it, and one under it counts against it.
    for (const TPresentVolumes::Under& u : present->under()) {
        const bool listed = std::any_of(sides.begin(), sides.end(),
                                        [&](const Side& s) { return s.volume() == u.present.volume; });
        if (!listed && std::find(copies.begin(), copies.end(), u.present.volume) == copies.end() && !copy(u.present))
            sides.push_back(Side{u.present, {}, {}, true, u.structures});
    }
    // The pairs: of different kinds, sharing bytes, neither the content of a live file of the other.
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0; i < sides.size(); ++i)
        for (size_t j = i + 1; j < sides.size(); ++j) {
            const Side& a = sides[i];
            const Side& b = sides[j];
            const int64_t from = std::max(a.start(), b.start()), to = std::min(a.end(), b.end());
            if (a.present.type == b.present.type || from >= to || a.volume()->holdsInOneLiveFile(from, to) ||
                b.volume()->holdsInOneLiveFile(from, to))
                continue;
            pairs.emplace_back(i, j);
        }
    if (pairs.empty()) return;
    // What the test asks of a volume, once, and only of the volumes in a pair (it reads the disk).
    std::vector<bool> paired(sides.size(), false);
    for (const auto& [i, j] : pairs) paired[i] = paired[j] = true;
    for (size_t i = 0; i < sides.size(); ++i)
        if (paired[i]) sides[i].structures = sides[i].given ? *sides[i].given : sides[i].volume()->ownStructures();
    // Every pair is judged on its two volumes alone, a volume shown older by a third among them: the proof in the bytes
    // holds whatever else lies over the volume, and so the verdicts do not depend on the order the volumes were found.
    for (const auto& [i, j] : pairs) {
        std::string why;
        const bool iOlder = olderThan(sides[i], sides[j], why);
        const bool jOlder = !iOlder && olderThan(sides[j], sides[i], why);
        const size_t older = iOlder ? i : j, newer = iOlder ? j : i;
        if (!iOlder && !jOlder) {
            sides[i].volume()->logf(LL_INFO,
                                    "neither the volume at %d nor the %s volume at %d is shown older than the other",
                                    {sides[i].start(), FileSystemTypeName(sides[j].present.type), sides[j].start()});
            continue;
        }
        sides[older].newer.push_back(newer);
        sides[older].volume()->logf(LL_INFO, "the volume at %d is older than the %s volume at %d (%s): not in use",
                                    {sides[older].start(), FileSystemTypeName(sides[newer].present.type),
                                     sides[newer].start(), why});
    }
    for (const Side& s : sides)
        if (!s.under && !s.newer.empty()) present->drop(s.volume());
    // An older volume's files read up to the first byte that a volume in use uses, or a volume shown newer than it,
    // directly or through another (which wrote there after it, whether it is in use or not). A volume that was not in
    // use keeps the volumes its reader had it read up to beside them.
    std::vector<std::vector<size_t>> newer;
    for (const Side& s : sides) newer.push_back(s.newer);
    const auto outOfUse = [&](size_t n) { return sides[n].under || !sides[n].newer.empty(); };
    for (size_t i = 0; i < sides.size(); ++i) {
        if (sides[i].newer.empty()) continue;
        std::vector<TPresentVolumes::Present> over;
        for (const size_t n : ShownNewer(newer, i))
            if (outOfUse(n)) over.push_back(sides[n].present);
        if (sides[i].under) {
            if (const std::shared_ptr<const TPresentVolumes> before = sides[i].volume()->volumesInUse())
                for (const TPresentVolumes::Present& o : before->olderOnes())
                    if (std::none_of(over.begin(), over.end(), [&](const auto& p) { return p.volume == o.volume; }))
                        over.push_back(o);
        }
        sides[i].volume()->demoteUnder(over.empty() ? present : TPresentVolumes::withOlderOnes(present, over));
    }
}

std::vector<size_t> ShownNewer(const std::vector<std::vector<size_t>>& newer, size_t volume) {
    std::vector<size_t> shown;
    if (volume >= newer.size()) return shown;
    std::vector<bool> seen(newer.size(), false);
    seen[volume] = true;
    std::vector<size_t> pending = newer[volume];
    while (!pending.empty()) {
        const size_t n = pending.back();
        pending.pop_back();
        if (n >= newer.size() || seen[n]) continue;
        seen[n] = true;
        shown.push_back(n);
        pending.insert(pending.end(), newer[n].begin(), newer[n].end());
    }
    return shown;
}

bool CopiesVolume(const TBootIdentity& found, int64_t start, TVolume& volume, int64_t volumeStart, int64_t volumeEnd) {
    if (found.names.empty() || found.at < volumeStart || found.at >= volumeEnd || start == volumeStart) return false;
    // The sector the volume was read with is its own, not a copy of it (a FAT32 backup that stands in for a damaged
    // first boot sector).
    const TBootIdentity own = volume.bootIdentity();
    return own.at != found.at && own.names == found.names;
}

const TVolume* VolumeInUseCopied(const TPresentVolumes& present, const TBootIdentity& found, int64_t start) {
    for (const TPresentVolumes::Present& p : present.volumes())
        if (CopiesVolume(found, start, *p.volume, p.start, p.end)) return p.volume;
    return nullptr;
}

std::string BootIdentityOf(const char* kind, const uint8_t* sector, size_t size,
                           std::initializer_list<std::pair<size_t, size_t>> fields) {
    std::string names = kind;
    names += ':';
    for (const auto& [at, length] : fields)
        if (sector != nullptr && at <= size && length <= size - at)
            names.append(reinterpret_cast<const char*>(sector + at), length);
    return names;
}
