#pragma once
// TISOAnalyser: the ISO 9660 analyser of a scan. It looks at the start of every chunk:
// - in a lost-volume scan for a volume descriptor ("CD001"): each one that mounts becomes a lost partition of
//   the scanned disk, with the session offset at which its descriptors lie;
// - in a lost-file scan for the start of a directory extent (its self and parent records): the directory is
//   listed at once from the disk (Rock Ridge names where its records carry them) and kept for the volume of its
//   disc start (the disk block at which the directory's volume begins: its block minus the extent its self
//   record names); and for the descriptors of each session (a primary descriptor whose volume begins there,
//   with the Joliet descriptor behind it). When the next disc start is found, and at the scan's end, the kept
//   directories become one volume per disc start (mergeItems, iso_sessions.cpp).
// Other scan types do nothing here.
//
// A disc written in sessions holds a tree of each session (often with a Joliet tree beside it), whose files keep
// the data of the session that wrote them. A found volume lists its last session's tree once, with the names a
// mount gives: the session's tree with Rock Ridge names where it has them, else its Joliet tree, else its primary
// one (iso_sessions.cpp tells how the last session and its trees are known). Each file of another tree that the
// last one does not hold (its data, or an empty file at its path) is listed once, marked deleted, in the folder
// its own tree gave it (the latest session's, by names as above), made where the last tree has none. Directories
// that lead to no tree's root go to "OrphanedFolders/Extent <n>" (n: the extent of the highest of them), without
// the files the trees hold.
//
// ISO blocks are 2048 bytes whatever the disk's block size: the analyser looks at every 2048-byte position of
// a chunk's first disk block (one on disks of 512 or 2048 bytes, two on 4096-byte disks) and counts a found
// volume's start in bytes. A volume (the block its extents count from) must begin on a disk block: one that
// begins inside a disk block (possible only on disks of blocks above 2048 bytes) is passed over, as is one
// that would begin before the disk.
//
// The class-level parseDir and isDirectoryStart read directories for the items too (iso_directory.cpp).
//
// Ownership: the items of kept directories belong to the analyser until merged into a tree (what no tree takes
// goes with them); volumes to the engine's volume list, lost partitions to the disk. One scan, the engine's
// worker thread. Per chunk the analyser compares five bytes or tests two records and allocates nothing unless it
// found something.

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
    // Places the kept directories' items into the current volume's tree (see the class comment) and empties
    // dirs.
    void mergeItems();

    // What a listing saw of its directory's records.
    struct TDirFacts {
        // A record (its self record too) carried SUSP or Rock Ridge entries.
        bool rockRidge = false;
        // A name was read as UTF-16 (a Joliet tree's).
        bool utf16Names = false;
    };
    // Lists the directory records at disk byte offset diskOfs of the disk into list (which takes the new
    // items), for at most maxBytes bytes of the directory (0: up to the first padding). Self and parent
    // entries are left out. Rock Ridge names (TISONames::RockRidge) that go on in a continuation area are read
    // on there where the volume's start on the disk is given (volumeStart >= 0). False when the window cannot
    // be allocated or its first read fails; a bad record or a later failed read ends the listing with what was
    // read.
    static bool parseDir(TDisk* disk, std::vector<std::unique_ptr<TISOVolumeItem>>& list, int64_t maxBytes,
                         int64_t diskOfs, TISONames names = TISONames::ByFirstByte, int64_t volumeStart = -1,
                         TDirFacts* facts = nullptr);
    // Whether the buffer begins with a directory's self and parent records; their extents go out (the self
    // extent even when the test fails).
    static bool isDirectoryStart(const uint8_t* buffer, int32_t size, int64_t& selfExtent, int64_t& parentExtent);

    // A directory found for the current volume: the extent its parent record names, what its listing saw, and
    // its items in the order of its records.
    struct TFoundDir {
        int64_t parent = -1;
        TDirFacts facts;
        std::vector<std::unique_ptr<TISOVolumeItem>> items;
    };
    // A session's descriptors found in a lost-file scan: where its primary descriptor lies, the disk block at
    // which its volume begins, its root directory's extent and that of the Joliet tree beside it (-1: none).
    struct TFoundSession {
        int64_t ofs = 0;
        int64_t firstDiscBlock = 0;
        int64_t primaryRoot = -1;
        int64_t jolietRoot = -1;
    };

    // The disk block at which currVolume begins; -1 before the first directory.
    int64_t currFirstDiscBlock = -1;
    // The volume that receives the kept directories' items (the engine's), or null.
    TVolume* currVolume = nullptr;
    // The directories found for the current volume, by their extent.
    std::map<int64_t, TFoundDir> dirs;
    // The sessions found in the scan, in the order of their descriptors.
    std::vector<TFoundSession> sessions;

private:
    // Each looks at size bytes of the chunk that lie at byte offset ofs of the engine's disk.
    void lookForVolume(const uint8_t* chunk, int32_t size, int64_t ofs);
    void lookForDirectory(const uint8_t* chunk, int32_t size, int64_t ofs);
    void lookForSession(const uint8_t* chunk, int32_t size, int64_t ofs);
};
