#pragma once
// TISOAnalyser: the ISO 9660 analyser of a scan. It looks at the start of every chunk:
// - in a lost-volume scan for a volume descriptor ("CD001"): each one that mounts becomes a lost partition of
//   the scanned disk, with the session offset at which its descriptors lie;
// - in a lost-file scan for the start of a directory extent (its self and parent records): the directory is
//   listed at once from the disk, and its items are collected for the volume of its disc start (the disk
//   block at which the directory's volume begins: its block minus the extent its self record names). When
//   the next disc start is found, and at the scan's end, the collected items are placed into one volume per
//   disc start: a folder whose own record was found takes its items, the others go to
//   "OrphanedFolders/Extent <n>" of the volume's root.
// Other scan types do nothing here.
//
// ISO blocks are 2048 bytes whatever the disk's block size: the analyser looks at every 2048-byte position of
// a chunk's first disk block (one on disks of 512 or 2048 bytes, two on 4096-byte disks) and counts a found
// volume's start in bytes. A volume (the block its extents count from) must begin on a disk block: one that
// begins inside a disk block (possible only on disks of blocks above 2048 bytes) is passed over, as is one
// that would begin before the disk.
//
// The class-level parseDir and isDirectoryStart read directories for the items too (iso_directory.cpp).
//
// Ownership: collected items belong to the analyser until merged into a tree; volumes to the engine's volume
// list, lost partitions to the disk. One scan, the engine's worker thread. Per chunk the analyser compares
// five bytes or tests two records and allocates nothing unless it found something.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/abstract_analyser.h"
#include "fs/iso/iso_records.h"

class TDisk;
class TVolume;
class TISOVolumeItem;
class TVolumeItem;

class TISOAnalyser : public TAbstractAnalyser {
public:
    explicit TISOAnalyser(TRecovery* recovery, const char* className = "TISOAnalyser");
    ~TISOAnalyser() override;

    void scanBegin() override;
    void scan() override;
    // In a lost-file scan: mergeItems.
    void scanEnd() override;
    // The analysed volume's allocation block size, and at least one descriptor (2048 bytes).
    int32_t getPreferredAnalyseSize() override;
    // Blocks in use by the analysed volume are not needed.
    bool canSkipAllocationBlock(bool isUsed, int64_t /*block*/) override { return isUsed; }

    // What a probe learnt of the volume whose descriptor it mounted.
    struct TProbeFacts {
        std::string name;
        int64_t spaceSize = 0;
    };
    // Whether the bytes at descriptorOfs of the engine's disk (chunk, size bytes) start a descriptor set that
    // mounts as a session starting 16 ISO blocks before it, and the disk block at which that volume's extents
    // count from (firstDiscBlock). False too when they count from a point inside a disk block.
    bool probeVolume(const uint8_t* chunk, int32_t size, int64_t descriptorOfs, int64_t& firstDiscBlock,
                     TProbeFacts* facts = nullptr);
    // Places the collected items into the current volume's tree (see the class comment) and empties the
    // list and the map.
    void mergeItems();

    // Lists the directory records at disk byte offset diskOfs of the disk into list (which takes the new
    // items), for at most maxBytes bytes of the directory (0: up to the first padding). Self and parent
    // entries are left out. False when the window cannot be allocated or its first read fails; a bad record
    // or a later failed read ends the listing with what was read.
    static bool parseDir(TDisk* disk, std::vector<std::unique_ptr<TISOVolumeItem>>& list, int64_t maxBytes,
                         int64_t diskOfs, TISONames names = TISONames::ByFirstByte);
    // Whether the buffer begins with a directory's self and parent records; their extents go out (the self
    // extent even when the test fails).
    static bool isDirectoryStart(const uint8_t* buffer, int32_t size, int64_t& selfExtent, int64_t& parentExtent);

    // The disk block at which currVolume begins; -1 before the first directory.
    int64_t currFirstDiscBlock = -1;
    // The volume that receives the collected items (the engine's), or null.
    TVolume* currVolume = nullptr;
    // The collected items in the order found, each with the extent of the directory it was listed in.
    std::vector<std::pair<std::unique_ptr<TISOVolumeItem>, int64_t>> itemList;
    // Extent -> folder, for the collected folders and the orphan folders made for them (not owned).
    std::map<int64_t, TVolumeItem*> folderMap;

private:
    // Both look at size bytes of the chunk that lie at byte offset ofs of the engine's disk.
    void lookForVolume(const uint8_t* chunk, int32_t size, int64_t ofs);
    void lookForDirectory(const uint8_t* chunk, int32_t size, int64_t ofs);
};
