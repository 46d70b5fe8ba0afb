#pragma once
// The regions of a scan's walk over its disk.
//
// A scan of a whole disk whose partition table lists partitions whose volumes mount (the engine's list of volumes
// in use, TPresentVolumes, holds them) walks each such partition's bytes of the disk as the scan of that partition
// walks them: with that partition's volume as the analysed volume (its own root, table and allocation, read from
// its own boot sector), a walk geometry that counts from the partition's start, and analysers of its own, which
// begin and end with the region; what they find goes into a folder named as the partition is named, below the
// scan's root. Reads stay on the scanned disk: a file or an older volume that crosses the partition's end is read
// on behind it. Then one region walks the disk's bytes outside every such partition (the gaps, the space behind
// the last, partitions whose volume does not mount) with the volume over the whole disk, its results in the scan's
// root, as a scan of the disk without a table walks them. The list of volumes in use is one for all regions, and so
// are the volumes found that are not in use (TPresentVolumes::addUnder), which the scan's end judges together; what
// the readers' analysers of a walk noted of the older volumes of the boot sectors it passed over goes on to the later
// walks (TRecovery::olderVolumeNotes), which judge those beside their own. The
// folders a partition's walk finds and no volume there takes (or only one that nothing there names, or only a guess)
// go on to that last walk (TRecovery::leftOverFolders), where an older volume whose boot sector lies outside the
// partitions may take them.
//
// Every other scan has one region, the whole disk with the volume mounted on it, walked as it always was: a disk
// whose own first sector mounts, a disk without partitions whose volumes mount, a scan of the carver alone (no
// reader takes part: nothing is read per partition), and the quick lost-volume scan, which walks only the edges of
// the gaps between the table's partitions (its quick-scan list).
//
// A scan's percent range is one of the disk's bytes: each region walks the part of it that lies in its bytes, and
// the percentages the scan reports count the bytes of every region's walk together. A cancel ends the region being
// walked (its analysers end as after any walk) and no later region is walked: a later partition's analysers begin
// and end without a walk, so that its volume in use is listed as the scan of that partition cancelled before its
// walk lists it; the region outside the partitions is left out. A stop request of the facade ends the regions.
//
// The engine's worker thread builds and walks the regions during doScan; the regions borrow the volumes (the
// facade's analysed volume, the list's partition volumes), which outlive the scan.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_types.h"

class TRecovery;
class TVolume;

// A run of disk bytes [from, to) that a region walks, and the share of the scan's percentages it takes: its walk
// reports percentFrom at its first byte and percentTo behind its last.
struct TScanSpan {
    int64_t from = 0;
    int64_t to = 0;
    double percentFrom = 0;
    double percentTo = 100;
};

struct TScanRegion {
    // The whole disk, walked as a scan without regions walks it: the scan's percent range and quick-scan list
    // apply inside the walk, and spans is not looked at.
    bool wholeDisk = false;
    // The folder below the scan's root that takes what the region finds (its analysed volume's root); empty: the
    // scan's root itself.
    std::string folder;
    // The analysed volume (borrowed) and its type.
    TVolume* volume = nullptr;
    TFileSystemType volumeType = fsNone;
    // The disk bytes [first, end) that the region's walk geometry counts in: its first scan-engine block begins at
    // first (a deleted-file scan: at the volume's allocation block 0, when that lies behind first), its last ends
    // by end.
    int64_t first = 0;
    int64_t end = 0;
    // The runs of bytes walked, in disk order, inside [first, end).
    std::vector<TScanSpan> spans;
};

// The regions of the scan that the facade is about to walk: its disk opened as a volume (openDiskAsVolume) and its
// volumes in use read (readPresentVolumes).
std::vector<TScanRegion> ScanRegions(TRecovery& recovery);

// Walks the regions in order (TRecovery::scanRegion), each with its analysed volume and its folder as the
// facade's, which are the scan's own again afterwards whatever happens; behind a region whose walk was cancelled
// walks none (see above), and stops after one whose walk the facade's stop request ended. An exception of a region's walk goes on out once that region has ended.
void WalkScanRegions(TRecovery& recovery, const std::vector<TScanRegion>& regions);
