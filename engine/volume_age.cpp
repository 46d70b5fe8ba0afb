#include "engine/volume_age.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/present_volumes.h"
#include "engine/volume.h"
#include "foundation/logger.h"

namespace {

// One found volume of the list, and what the test asks of it once.
struct Side {
    TVolume* volume;
    TFileSystemType type;
    int64_t start;
    int64_t end;
    std::vector<TVolumeStructure> structures;
    bool older = false;
};

// The first of a's structures that lies in a block b's entries give to a file or folder (b's extent), or null.
const TVolumeStructure* structureInFileOf(const Side& a, const Side& b) {
    for (const TVolumeStructure& s : a.structures)
        if (s.at >= b.start && s.at < b.end && b.volume->entriesGiveAnyOf(s.at, s.at + 1)) return &s;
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
    std::vector<Side> sides;
    for (const TPresentVolumes::Present& p : present->volumes())
        if (p.found) sides.push_back(Side{p.volume, p.type, p.start, p.end, {}});
    // The pairs: of different kinds, sharing bytes, neither the content of a live file of the other.
    std::vector<std::pair<size_t, size_t>> pairs;
    for (size_t i = 0; i < sides.size(); ++i)
        for (size_t j = i + 1; j < sides.size(); ++j) {
            const Side& a = sides[i];
            const Side& b = sides[j];
            const int64_t from = std::max(a.start, b.start), to = std::min(a.end, b.end);
            if (a.type == b.type || from >= to || a.volume->holdsInOneLiveFile(from, to) ||
                b.volume->holdsInOneLiveFile(from, to))
                continue;
            pairs.emplace_back(i, j);
        }
    if (pairs.empty()) return;
    // What the test asks of a volume, once, and only of the volumes in a pair (it reads the disk).
    std::vector<bool> paired(sides.size(), false);
    for (const auto& [i, j] : pairs) paired[i] = paired[j] = true;
    for (size_t i = 0; i < sides.size(); ++i)
        if (paired[i]) sides[i].structures = sides[i].volume->ownStructures();
    // A pair's verdict rests on its two volumes alone: one pass decides every pair that can be decided.
    for (const auto& [i, j] : pairs) {
        Side& a = sides[i];
        Side& b = sides[j];
        if (a.older || b.older) continue;
        std::string why;
        Side* older = olderThan(a, b, why) ? &a : olderThan(b, a, why) ? &b : nullptr;
        if (older == nullptr) continue;
        const Side& newer = older == &a ? b : a;
        older->older = true;
        older->volume->logf(LL_INFO, "the volume at %d is older than the %s volume at %d (%s): not in use",
                            {older->start, FileSystemTypeName(newer.type), newer.start, why});
    }
    for (const auto& [i, j] : pairs)
        if (!sides[i].older && !sides[j].older)
            sides[i].volume->logf(LL_INFO, "neither the volume at %d nor the %s volume at %d is older: both in use",
                                  {sides[i].start, FileSystemTypeName(sides[j].type), sides[j].start});
    for (const Side& s : sides) {
        if (!s.older) continue;
        present->drop(s.volume);
        s.volume->demoteUnder(present);
    }
}
