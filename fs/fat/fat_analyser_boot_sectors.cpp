#include "fs/fat/fat_analyser.h"

// The FAT analyser's volumes that the boot sectors the scan passed over name: which of them may be in use (outside
// every volume in use, and not older than another volume it overlaps: newerVolumes), and which rebuilt volume takes
// such a layout (its FAT agrees with the folders its own root reaches: takeBootSectorLayouts).

#include <algorithm>
#include <array>
#include <map>
#include <queue>
#include <set>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/params.h"
#include "engine/present_volumes.h"
#include "engine/recovery.h"
#include "engine/volume_age.h"
#include "fs/fat/fat_boot_sector.h"
#include "fs/fat/fat_dir_parser.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "fs/fat/fat_volume_item.h"
#include "foundation/byte_view.h"
#include "foundation/logger.h"

namespace {

// Whether the volume's FAT gives the cluster that holds the disk byte to a file or folder.
bool givenToAFile(TFATVolume& v, int64_t at) {
    const int64_t data = v.diskOffset + v.VolDataOfs;
    const int64_t cs = v.clusterSize();
    if (cs <= 0 || at < data) return false;
    const int64_t cluster = (at - data) / cs + 2;
    return v.isValidCluster(cluster) && v.isAllocationBlockUsed(cluster);
}

// The root directory of a volume mounted from its boot sector, read through its own layout: its entries not marked
// deleted, as the items of a directory found at its first cluster (0: the FAT12/16 root region).
std::unique_ptr<TFATDir> rootDirectory(TFATVolume& v) {
    auto root = std::make_unique<TFATDir>(v.rootDirCluster, 0, -1);
    TFATDirParser parser(&v, true, false, v.rootDirOfs, v.rootDirCluster, static_cast<uint32_t>(v.clusterSize()));
    for (auto& record : parser.records)
        if (std::unique_ptr<TFATVolumeItem> item{record->takeItem()}) root->items.push_back(std::move(item));
    return root;
}

}  // namespace

std::vector<std::unique_ptr<TFATVolume>> TFATAnalyser::bootSectorVolumes(
    std::vector<std::unique_ptr<TFATVolume>>& olderOnes, std::map<const TFATVolume*, std::vector<TFATVolume*>>& newer) {
    std::vector<std::unique_ptr<TFATVolume>> named;
    TDisk* disk = recovery->disk;
    if (disk == nullptr || (bootSectors.empty() && noted_.empty())) return named;
    // The volumes the boot sectors name. A FAT32 boot sector names the volume that begins as many sectors before it as
    // its backup field says (its first sector may be lost), where it lies among the reserved sectors its own fields
    // give. Where a FAT32 first boot sector is there, this one is that volume's backup and names no volume of its own
    // (whatever the first sector's count of reserved sectors says: that may be the damaged field). The volume is read
    // as its mount reads it, which takes the backup where the backup's layout stands in for the first one's (the
    // backup found here is where it looks first). Any other boot sector names the volume that begins at it too. Each
    // (start, backup found) once.
    struct Sector {
        std::array<uint8_t, TFatBootSector::Size> bytes;
        TFatBootSector bs;
    };
    std::map<int64_t, Sector> sectors;
    for (int64_t at : bootSectors) {
        Sector s;
        if (disk->read(TFatBootSector::Size, s.bytes.data(), at) &&
            TFatBootSector::decode(TByteView(s.bytes.data(), s.bytes.size()), s.bs))
            sectors.emplace(at, s);
    }
    const auto inReserved = [](const TFatBootSector& bs, int64_t back) {
        return back > 0 && back < int64_t{bs.reservedSectors} * bs.bytesPerSector;
    };
    std::set<std::pair<int64_t, int64_t>> bootAt;  // volume start, volume offset of a backup found there (or 0)
    for (const auto& [at, sector] : sectors) {
        const TFatBootSector& bs = sector.bs;
        const int64_t back = int64_t{bs.backupBootSector} * bs.bytesPerSector;
        if (!bs.isFat32Layout() || back > at || !inReserved(bs, back)) {
            bootAt.emplace(at, 0);
            continue;
        }
        const auto primary = sectors.find(at - back);
        if (primary != sectors.end() && primary->second.bs.isFat32Layout()) {
            if (primary->second.bytes != sector.bytes) bootAt.emplace(at - back, back);
            continue;
        }
        bootAt.emplace(at, 0);
        if (primary == sectors.end()) bootAt.emplace(at - back, back);
    }
    // A sector among the structures that a volume in use keeps in front of its allocation block 0 (its boot sector,
    // its FAT32 backup) names that volume alone: read as naming a volume that begins elsewhere, it would make one
    // that never was.
    const TPresentVolumes* inUse = recovery->presentVolumes.get();
    const auto namesAnotherThanItsOwn = [&](int64_t start, int64_t boot) {
        if (inUse == nullptr) return false;
        for (const TPresentVolumes::Present& p : inUse->volumes()) {
            const TVolume& v = *p.volume;
            if (p.shift == 0 && v.disk == disk && boot >= v.diskOffset && boot < v.allocBlockZeroOffset && start != v.diskOffset)
                return true;
        }
        return false;
    };
    std::vector<std::unique_ptr<TFATVolume>> mounted;
    // The volumes that overlap a volume in use: older ones, which count against the others all the same.
    std::vector<std::unique_ptr<TFATVolume>> underInUse;
    // Each reading once: a first boot sector whose layout is not the volume's is read with its backup (mount).
    std::set<std::pair<int64_t, int64_t>> readings;
    for (const auto& [start, backupAt] : bootAt) {
        if (namesAnotherThanItsOwn(start, start + backupAt)) continue;
        auto trial = std::make_unique<TFATVolume>(disk, recovery->scanParams.get());
        trial->setDiskOffset(start);
        if (trial->diskOffset != start) continue;
        trial->backupHint = backupAt;
        if (!trial->mount(false) || !trial->fat || !readings.emplace(start, trial->bootSectorOfs).second) continue;
        bool itself = false;
        if (!outsideVolumesInUse(*trial, start + trial->bootSectorOfs, &itself)) {
            if (!itself) underInUse.push_back(std::move(trial));
            continue;
        }
        mounted.push_back(std::move(trial));
    }
    const auto mediaFirst = [](TFATVolume& v) { return v.fatBeginsWithMediaEntry(); };
    // One sector read both as a boot sector and as a FAT32 backup: the volume whose FAT begins where the sector says is
    // the one it names (of two alike, the one it begins); the other is no volume, and shows nothing of the others. The
    // other volume's first boot sector is its own also where it was read with its backup instead (every volume is
    // read with its first boot sector first).
    std::vector<bool> noVolume(mounted.size(), false);
    // A boot sector inside another's volume that names that volume while its own would begin elsewhere (a backup, or a
    // copy kept in a file) is a copy of that volume's: no volume (engine/volume_age.h).
    for (size_t i = 0; i < mounted.size(); ++i) {
        const TBootIdentity found = mounted[i]->bootIdentity();
        for (size_t j = 0; j < mounted.size() && !noVolume[i]; ++j) {
            TFATVolume& other = *mounted[j];
            const int64_t end = other.diskOffset + int64_t{other.blockCount} * other.bytesPerSector;
            if (j == i || !CopiesVolume(found, mounted[i]->diskOffset, other, other.diskOffset, end)) continue;
            noVolume[i] = true;
            logf(LL_INFO, "the boot sector at %d is a copy of the volume at %d (its content): no volume at %d",
                 {found.at, other.diskOffset, mounted[i]->diskOffset});
        }
    }
    for (size_t i = 0; i < mounted.size(); ++i) {
        const int64_t boot = mounted[i]->diskOffset + mounted[i]->bootSectorOfs;
        for (size_t j = 0; j < mounted.size() && !noVolume[i]; ++j) {
            const int64_t otherStart = mounted[j]->diskOffset;
            if (j == i || otherStart == mounted[i]->diskOffset) continue;
            if (boot != otherStart + mounted[j]->bootSectorOfs && boot != otherStart) continue;
            const bool own = mediaFirst(*mounted[i]), otherOwn = mediaFirst(*mounted[j]);
            noVolume[i] = own != otherOwn ? !own : mounted[i]->bootSectorOfs > 0;
        }
    }
    // Every pair of the others is judged (newerVolumes), those that overlap a volume in use among them and those that
    // the walks before this one of a whole disk noted (noted_): a volume shown older by one still counts against the
    // volumes under it, and the verdicts depend neither on the order of the volumes on the disk nor on the walk that
    // found each. A volume shown older than another is an older volume's.
    std::vector<TFATVolume*> judged;
    for (size_t i = 0; i < mounted.size(); ++i)
        if (!noVolume[i]) judged.push_back(mounted[i].get());
    for (const auto& v : underInUse) judged.push_back(v.get());
    for (const TFATOlderVolumeNote::Volume& n : noted_) judged.push_back(n.volume);
    const std::vector<std::vector<size_t>> newerOf = newerVolumes(judged);
    std::set<const TFATVolume*> shownOlder;
    for (size_t i = 0; i < judged.size(); ++i) {
        if (newerOf[i].empty()) continue;
        shownOlder.insert(judged[i]);
        for (const size_t n : ShownNewer(newerOf, i)) newer[judged[i]].push_back(judged[n]);
    }
    std::vector<bool> older(mounted.size(), false);
    for (size_t i = 0; i < mounted.size(); ++i) older[i] = noVolume[i] || shownOlder.count(mounted[i].get()) != 0;
    // A volume read with its first boot sector and with its backup, which differ: the reading whose FAT begins with the
    // media entry is the volume's (where both do, both layouts stay, and the folders found choose:
    // takeBootSectorLayouts).
    std::vector<bool> misread(mounted.size(), false);
    for (size_t i = 0; i < mounted.size(); ++i)
        for (size_t j = 0; j < mounted.size(); ++j)
            if (j != i && !older[i] && !older[j] && mounted[i]->diskOffset == mounted[j]->diskOffset &&
                !mediaFirst(*mounted[i]) && mediaFirst(*mounted[j]))
                misread[i] = true;
    for (auto& v : underInUse) olderOnes.push_back(std::move(v));
    for (size_t i = 0; i < mounted.size(); ++i) {
        if (misread[i]) {
            // A misreading is no volume the others read up to; it goes here.
            newer.erase(mounted[i].get());
            for (auto& [volume, volumes] : newer) std::erase(volumes, mounted[i].get());
            logf(LL_INFO, "the boot sector at %d misreads the volume at %d, which its other boot sector reads",
                 {mounted[i]->diskOffset + mounted[i]->bootSectorOfs, mounted[i]->diskOffset});
            continue;
        }
        (older[i] ? olderOnes : named).push_back(std::move(mounted[i]));
    }
    return named;
}

std::vector<std::vector<size_t>> TFATAnalyser::newerVolumes(const std::vector<TFATVolume*>& volumes) {
    std::vector<std::vector<size_t>> newer(volumes.size());
    const auto extentOf = [](const TFATVolume& v) {
        return std::pair<int64_t, int64_t>{v.diskOffset, v.diskOffset + int64_t{v.blockCount} * v.bytesPerSector};
    };
    // Each pair once, on its two volumes alone.
    for (size_t i = 0; i < volumes.size(); ++i) {
        for (size_t j = i + 1; j < volumes.size(); ++j) {
            TFATVolume& a = *volumes[i];
            TFATVolume& b = *volumes[j];
            const auto [start, end] = extentOf(a);
            const auto [otherStart, otherEnd] = extentOf(b);
            // Two readings of one volume (its first boot sector and its backup), or volumes apart.
            if (start == otherStart || start >= otherEnd || end <= otherStart) continue;
            // One that a live file of the other holds, in order, is that file's content (a card image kept in a file).
            if (b.holdsInOneLiveFile(start, end) || a.holdsInOneLiveFile(otherStart, otherEnd)) continue;
            std::string why;
            const int older = olderOfTwo(a, b, why);
            if (older == 0) continue;
            const size_t o = older < 0 ? i : j, n = older < 0 ? j : i;
            newer[o].push_back(n);
            const int64_t olderBoot = volumes[o]->diskOffset + volumes[o]->bootSectorOfs;
            const int64_t newerBoot = volumes[n]->diskOffset + volumes[n]->bootSectorOfs;
            logf(LL_INFO, "the volume of the boot sector at %d is older than the volume of the boot sector at %d (%s): "
                          "not in use",
                 {olderBoot, newerBoot, why});
        }
    }
    return newer;
}

int TFATAnalyser::olderOfTwo(TFATVolume& a, TFATVolume& b, std::string& why) {
    // Formatting writes a volume's structures over what lies there: one that lies in a cluster the other's FAT gives to
    // a file or folder, and still reads as its own, was written after that file.
    std::string aWhat, bWhat;
    const bool aOverB = structureInFileOf(a, b, aWhat);
    const bool bOverA = structureInFileOf(b, a, bWhat);
    // Neither lies in the other's files, or both do: both are read as they lay themselves out (the files both claim
    // are named when saved). The times their entries carry tell nothing: they come from clocks, which may be wrong.
    if (aOverB == bOverA) return 0;
    why = "the other's " + (bOverA ? bWhat : aWhat) + " lies where its FAT gives a cluster to a file";
    return bOverA ? -1 : 1;
}

bool TFATAnalyser::structureInFileOf(TFATVolume& owner, TFATVolume& other, std::string& what) {
    // Its boot sector, the first sector of each FAT that begins as a table, its root directory where it lists entries.
    for (const TVolumeStructure& s : owner.tableStructures()) {
        if (!givenToAFile(other, s.at)) continue;
        what = s.what;
        return true;
    }
    // The folders found where its layout puts the cluster their "." entry names, a cluster its FAT gives them: by this
    // walk, and by the walks before it of a whole disk.
    TDisk* disk = recovery->disk;
    const int64_t blockSize = disk != nullptr ? std::max(disk->getBlockSize(), 1) : 512;
    const auto folderAt = [&](int64_t cluster, int64_t diskBlock) {
        if (!owner.isValidCluster(cluster)) return false;
        const int64_t at = owner.diskOffset + owner.clusterOffset(cluster);
        if (diskBlock * blockSize != at || !owner.isAllocationBlockUsed(cluster) || !givenToAFile(other, at))
            return false;
        what = "folder of cluster " + std::to_string(cluster);
        return true;
    };
    for (const auto& d : dirList)
        if (folderAt(d->currentDirCluster, d->diskBlock)) return true;
    for (const auto& [cluster, diskBlock] : notedFolders_)
        if (folderAt(cluster, diskBlock)) return true;
    return false;
}

void TFATAnalyser::takeBootSectorLayouts(const std::vector<TFATVolume*>& order,
                                         const std::vector<std::unique_ptr<TFATVolume>>& named,
                                         std::map<TFATVolume*, std::vector<TFATDir*>>& volumeDirs,
                                         std::set<TFATVolume*>& present,
                                         std::map<TFATVolume*, std::pair<int64_t, int64_t>>& extents) {
    for (TFATVolume* v : order) {
        if (present.count(v) != 0) continue;
        // The found folders of its geometry by their "." cluster.
        std::multimap<uint32_t, const TFATDir*> dotted;
        for (TFATDir* d : volumeDirs[v])
            if (d->currentDirCluster != 0) dotted.emplace(d->currentDirCluster, d);
        for (const auto& layout : named) {
            if (layout->diskOffset + layout->VolDataOfs != v->diskOffset + v->VolDataOfs ||
                layout->clusterSize() != v->clusterSize())
                continue;
            // The boot sector is judged by what its own root reaches: the root directory its layout places, and the
            // found folders that its entries name, and theirs on down. A folder it does not reach (an older volume's,
            // in clusters its FAT leaves free) tells nothing against it.
            const std::unique_ptr<TFATDir> root = rootDirectory(*layout);
            std::vector<const TFATDir*> folders = reachedFolders(*root, dotted);
            folders.insert(folders.begin(), root.get());
            const TFAT& fat = *layout->fat;
            TFAT table(v, fat.fatCount, fat.fatSize, fat.fatOfs + layout->diskOffset - v->diskOffset, fat.fatType);
            const TFatTableCheck check(*v, folders, scanTrace);
            for (int32_t copy = 1; copy <= std::max(fat.fatCount, 1); ++copy) {
                table.useFat = copy;
                const TFatTableVerdict verdict = check.check(table);
                logf(LL_INFO, "boot sector of the volume at %d, FAT %d, for volume %s: %d of %d files and %d of %d folders its root reaches disagree%s",
                     {layout->diskOffset, copy, v->name, verdict.disagreeingFiles, verdict.files, verdict.disagreeingFolders,
                      verdict.folders, verdict.finished ? "" : "; the check could not be finished"});
                if (!verdict.agreesWithMost()) continue;
                v->takeLayoutOf(*layout);
                v->fat->useFat = copy;
                present.insert(v);
                extents[v] = {layout->diskOffset, layout->diskOffset + int64_t{layout->blockCount} * layout->bytesPerSector};
                logf(LL_INFO, "volume %s takes the layout of the boot sector of the volume at %d", {v->name, layout->diskOffset});
                break;
            }
            if (present.count(v) != 0) break;
        }
    }
}

std::vector<const TFATDir*> TFATAnalyser::reachedFolders(const TFATDir& root,
                                                        const std::multimap<uint32_t, const TFATDir*>& dotted) {
    std::vector<const TFATDir*> reached;
    std::set<uint32_t> seen;
    std::queue<const TFATDir*> pending;
    pending.push(&root);
    // Each cluster is followed once, so the walk ends however the folders name one another.
    while (!pending.empty()) {
        const TFATDir* d = pending.front();
        pending.pop();
        for (const auto& item : d->items) {
            if (!item->isContainer() || item->isDeleted() || item->dataCluster < 2 || !seen.insert(item->dataCluster).second)
                continue;
            for (auto [it, end] = dotted.equal_range(item->dataCluster); it != end; ++it) {
                reached.push_back(it->second);
                pending.push(it->second);
            }
        }
    }
    return reached;
}

bool TFATAnalyser::outsideVolumesInUse(TFATVolume& named, int64_t bootAt, bool* itself) {
    const TPresentVolumes* inUse = recovery->presentVolumes.get();
    if (inUse == nullptr) return true;
    const int64_t start = named.diskOffset;
    const int64_t end = start + int64_t{named.blockCount} * named.bytesPerSector;
    // A volume of another kind that a reader found on the walk is in use beside it (which of the two was written over
    // the other is not known).
    TVolume* holder = inUse->overlapping(bootAt, bootAt + TFatBootSector::Size, fsFAT);
    if (holder == nullptr) holder = inUse->overlapping(start, end, fsFAT);
    if (holder == nullptr) return true;
    // A volume in use names itself again (its FAT32 backup boot sector, or a copy of its boot sector in one of its files
    // read as a volume of its own): it is read as that volume.
    const TVolume* copied = VolumeInUseCopied(*inUse, named.bootIdentity(), start);
    if (holder->diskOffset == start || copied != nullptr) {
        if (copied != nullptr)
            logf(LL_INFO, "the boot sector at %d is a copy of the volume in use at %d (its content): no volume at %d",
                 {bootAt, copied->diskOffset, start});
        if (itself != nullptr) *itself = true;
        return false;
    }
    // A volume in use one of whose live files holds it: a card image kept in a file.
    if (inUse->holdsAsContent(start, end)) return true;
    logf(LL_INFO, "the boot sector at %d names a volume that overlaps the volume in use at %d: an older volume's, not in use",
         {bootAt, holder->diskOffset});
    return false;
}

