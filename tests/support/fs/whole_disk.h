#pragma once
// A disk with a partition table scanned for deleted files as a whole (the card: the common choice) and partition by
// partition, by the analysers of the same types: for each partition whose volume mounts, the whole-disk scan lists
// in the folder named as the partition what the scan of that partition lists of the volumes in use (every file of
// them, live or deleted, with the bytes its reads give; lost files are placed by what each walk sees, and the
// partition's scan does not see an older volume's boot sector outside the partition), and every live file that
// either lists holds the bytes the fixture script wrote to it. Files whose bytes go on behind the partition's end
// (the whole disk reads on there, the partition's scan cannot) are checked apart, lost files among them.
//
//     ExpectWholeDiskReadsPartitionsAsTheirScans(ReadFileBytes(image), 1u << fsFAT, ReadWrittenFiles(image + ".written"));

#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/engine_types.h"
#include "tests/support/fs/file_set.h"

class AnalyserScan;
class TDisk;
class TVolumeItem;

// The files a fixture script wrote, by the first sector of the volume they were written to (lines "sector path size
// SHA-256", tab-separated; lines of three fields, "path size SHA-256", are a volume's at firstSector). Deleted is
// false in each.
std::map<int64_t, OracleSet> ReadWrittenFiles(const std::string& list, int64_t firstSector = 0);

// Every file a scan lists, by name: in the volumes it built and below its root beside them (a partition's folder too),
// folders loaded as the tree view loads them.
std::multimap<std::string, TVolumeItem*> FilesListed(AnalyserScan& scan);

// The live files (neither deleted nor lost) of each volume the scan built, read to their ends, paths from the
// volume's root; volumes without one are left out.
std::vector<OracleSet> LiveFilesByVolume(AnalyserScan& scan);

struct WholeDiskCheck {
    // The analysers that take part (bit 1 << type).
    uint32_t types = 0;
    // The files written, by the first sector of their volume (ReadWrittenFiles).
    std::map<int64_t, OracleSet> written;
    // Whether written holds exactly the live files of each partition (otherwise also files no longer live: a
    // card formatted again).
    bool writtenAreLive = true;
    // Paths whose chains are cut (a worn card): the files are listed by both scans alike, their bytes not compared
    // with the written ones.
    std::set<std::string> cut;
    // Files (paths from their volume's root; a listed path that ends with one is that file) whose bytes go on behind
    // their partition's end: the whole-disk scan lists each, lost, with the bytes written (given here), the
    // partition's scan with fewer.
    std::map<std::string, OracleFile> crossing;
    // Disk block size.
    uint32_t blockSize = 512;
    // The scan that both make (a deleted-file scan lists an NTFS's deleted files alone; a lost-file scan its live
    // ones too, and the volumes the readers find by their superblocks alone, as ext2/3's).
    TScanType scanType = scanDeletedFiles;
};

// The check of the header comment: the partitions of the image's table (at least one must mount), the whole-disk
// scan's folder of each lists what its own scan lists, the whole-disk scan's live files per volume (wherever they
// lie) equal the partitions' scans' taken together, every live file is one written, and with writtenAreLive each
// partition's live files are its written ones.
void ExpectWholeDiskReadsPartitionsAsTheirScans(const std::vector<uint8_t>& image, const WholeDiskCheck& check);

// A volume image found by a lost-file scan with the analysers of the types where no volume in use lies (on a blank
// disk without a partition table, 1 MiB in), and kept as a file on a card: a fresh FAT16 volume (mkfs.fat, then
// mcopy, which writes the file in one run) holding the image as VOL.IMG, the card's content and not an older volume.
// Either way its live files read as a scan of the image alone reads them. Needs mkfs.fat and mcopy.
void ExpectAnImageFoundElsewhereReadsAsItself(const std::string& image, uint32_t types);

// A partition as a table lists it: its first sector and count of sectors.
struct PartitionSpan {
    int64_t first;
    int64_t count;
    bool operator==(const PartitionSpan&) const = default;
    friend void PrintTo(const PartitionSpan& s, std::ostream* os) { *os << "{" << s.first << ", " << s.count << "}"; }
};
// The partitions sfdisk lists, as a fixture script kept them beside the image (IMG.sfdisk: first sector and sector
// count, a line each).
std::vector<PartitionSpan> SfdiskPartitions(const std::string& image);
// The partitions of the disk's list (its table as parsed), in its blocks.
std::vector<PartitionSpan> ParsedPartitions(const TDisk& disk);
