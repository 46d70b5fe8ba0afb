#pragma once
// TNTFSLostSearch: the two searches of the NTFS analyser that read the raw medium instead of a mounted $MFT.
//
// Lost volumes: every NTFS boot sector the disk walk meets is mounted on its own; one that mounts becomes a
// lost partition of the scanned disk (from its first byte to total sectors x bytes per sector, clamped to the
// disk). Only a boot sector that begins at a disk-block boundary can be a partition's first block.
//
// Lost files: while the engine walks the disk, INDX blocks and FILE records found outside the $MFT of volumes
// already known are collected into the found-record tables (TRecordPools, shared by pointer with every volume
// built here); volumes are rebuilt from the metafile run that NTFS writes at the start of its $MFT ($MFT,
// $MFTMirr, ..., the root ".") and from boot sectors, and those that mount with content go to the engine at
// once (one mounted from its boot sector that is in use joins the scan's volumes in use as well). At the end
// (lost_assign.cpp) more volumes are rebuilt from the INDX blocks, the found records are hung into the volumes'
// trees (under their folders or under placeholder folders "MFT n"), and the volumes that hold something are handed
// over; the rest is freed.
//
// Candidate records and blocks are copied out of the engine's working buffer (a borrowed line of the read
// cache) before their update sequence is applied, so the cache never sees rewritten sector ends. An index
// read made only to learn a folder's number or cluster size drops the $INDEX_ALLOCATION body it loaded.
//
// The analyser owns one search per scan and calls it from the engine's worker thread; nothing here locks. Log
// lines carry the analyser's class prefix.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base_object.h"
#include "foundation/hash_table64.h"

class TAbstractAnalyser;
class TFileRecord;
class TNTFSVolume;
class TRangeCollection;
class TRcvdIndxBlk;
class TRecordPools;
class TRecovery;
class TVolumeItem;

// A cluster size NTFS can have: a power of two from 512 to 65536 bytes.
inline bool isClusterSize(uint32_t bpc) {
    return bpc >= 512 && bpc <= 65536 && (bpc & (bpc - 1)) == 0;
}

// Whether the working buffer of a lost-file step may hold an INDX block, a FILE record or a boot sector at one
// of the positions the detectors look at (every 512 bytes of the first length bytes): the first four bytes
// there, nothing more. A buffer the detectors would find something in always passes.
inline bool MayHoldLostCandidate(const uint8_t* buf, uint64_t bufSize, int64_t length) {
    if (buf == nullptr || bufSize < 4 || length <= 0) return false;
    const uint64_t end = std::min(static_cast<uint64_t>(length), bufSize - 3);
    uint32_t indx, file;
    std::memcpy(&indx, "INDX", 4);
    std::memcpy(&file, "FILE", 4);
    for (uint64_t at = 0; at < end; at += 512) {
        uint32_t head;
        std::memcpy(&head, buf + at, 4);
        if (head == indx || head == file || buf[at] == 0xEB) return true;
    }
    return false;
}

// MayHoldLostCandidate for a buffer whose only position is its start (length up to 512 bytes, at least 4 bytes).
inline bool MayHoldLostCandidate(const uint8_t* buf) {
    uint32_t head, indx, file;
    std::memcpy(&head, buf, 4);
    std::memcpy(&indx, "INDX", 4);
    std::memcpy(&file, "FILE", 4);
    return head == indx || head == file || buf[0] == 0xEB;
}

class TNTFSLostSearch : public TBaseObject {
  public:
    // Largest FILE record or INDX block that is examined.
    static constexpr uint32_t MaxCandidateSize = 65536;
    static constexpr uint32_t DefaultIdxBlockSize = 4096;
    static constexpr uint32_t MinRecordSize = 1024;

    explicit TNTFSLostSearch(TAbstractAnalyser* analyser);
    ~TNTFSLostSearch() override;

    // ---- Lost volumes (one step; keeps no state)
    void FindLostVolumesScan();

    // ---- Lost files
    // False when the search cancelled itself (no disk, no volume for the found records).
    bool FindLostFilesBegin();
    void FindLostFilesStep();
    bool DetectAndSaveIndexBlocks();
    bool DetectAndSaveFileRecords();
    bool DetectAndSaveBootSectors();
    // The first volume of reconstructedVolumes at the same disk offset with the same geometry (index -1:
    // none).
    bool findSameVolume(TNTFSVolume* vol, int32_t& index) const;
    // Runs the end of the search (lost_assign.cpp), also after a cancelled walk.
    void FindLostFilesEnd();

    // ---- The end of the search (lost_assign.cpp)
    void ReconstructVolumes();
    void PrepareVolumes();
    void AssignItems();
    TFileRecord* assignChainUp(TFileRecord* r, TNTFSVolume* v, bool parentIsRoot, int32_t depth);
    void assignSubtree(TFileRecord* f, TNTFSVolume* v, int32_t depth);
    TFileRecord* attachToParent(TFileRecord* r, TNTFSVolume* v);
    void FreeIndexPool();
    void FreeRecordPool();

    // ---- State (public for the tests)
    bool skipUsedBlocks = false;
    bool scanInternCanceled = false;
    bool assignEnabled = false;
    std::unique_ptr<std::vector<uint64_t>> visitedFolders;
    bool regularRecordSeen = false;
    uint32_t metaFileRun = 0;
    int64_t mftRecordOfs = 0;
    int64_t mftFirstLcn = 0;
    int64_t mftMirrRecordOfs = 0;
    int64_t mftMirrFirstLcn = 0;
    int64_t rootRecordOfs = 0;
    // Every found record is parsed against it: default geometry, no $MFT, the found-record tables.
    std::unique_ptr<TNTFSVolume> foundRecordsVolume;
    // The volume being rebuilt from the current metafile run (owned until it is placed or freed).
    std::unique_ptr<TNTFSVolume> detectVol;
    // Volumes found or rebuilt by the search; an entry may be null. A volume that the engine took (addVolume)
    // stays listed here but belongs to the engine (see `handedOver`).
    std::unique_ptr<std::vector<TNTFSVolume*>> reconstructedVolumes;
    // INDX blocks by the folder they belong to (owned, one per folder).
    std::unique_ptr<THashTable64<TRcvdIndxBlk>> indexPoolMFTNo;
    // The three found-record tables.
    std::shared_ptr<TRecordPools> pools;
    // The disk blocks of the $MFT of every volume that mounted with content during the walk.
    std::unique_ptr<TRangeCollection> mftRanges;

    // Whether the volume belongs to the engine already.
    bool handedOver(const TNTFSVolume* v) const;

  private:
    friend class TNTFSLostSearchTestAccess;

    // The working buffer of the step and where it lies.
    struct TStep {
        const uint8_t* buf = nullptr;
        uint64_t bufSize = 0;
        int64_t length = 0;   // starting positions: the first length bytes
        int64_t diskOfs = 0;  // of the buffer's first byte
    };
    bool currentStep(TStep& step) const;
    // Copies size bytes at at into the search's own buffer and applies the update sequence there.
    uint8_t* fixedUpCopy(const uint8_t* at, uint32_t size);
    void examineFileRecord(const uint8_t* rec, uint32_t size, int64_t currOfs);
    void rebuildVolumeFromRun(TFileRecord& root);
    void clearRun();
    // Mounted volume, root item, addChildren(0), children: whether its root shows anything.
    bool rootHasContent(TNTFSVolume* vol) const;
    // A mounted volume with content goes to the engine at once; one that is in use (notePresence), mounted from a
    // boot sector the walk found or rebuilt from its $MFT's first records, joins the scan's volumes in use too (and
    // with them the pairs the scan's end judges, engine/volume_age.h).
    void handOverMounted(TNTFSVolume* vol);
    // Tells the volume the scan's volumes in use (TNTFSVolume::notePresentVolumes); the files of one that is not
    // among them are lost: its root and the items loaded below it are marked so, and those loaded later take the
    // mark from their folders. True when the volume is one in use that the list does not hold.
    bool notePresence(TNTFSVolume* vol) const;
    // A volume the engine holds that is not in use (notePresence gave it the list to read through) is judged against
    // the volumes of other kinds over its bytes all the same (TPresentVolumes::addUnder).
    void noteUnder(TNTFSVolume* vol) const;
    void itemFound(TBaseObject* found) const;
    // Drops the index body a search read left behind on the record.
    static void dropIndexBodies(TFileRecord* rec);
    // Frees the volumes; records that point at one of them point at the parsing volume again, which lives as
    // long as the tables.
    void freeVolumes(std::vector<TNTFSVolume*>& gone);

    TAbstractAnalyser* analyser_;
    TRecovery* recovery_;
    std::vector<uint8_t> candidate_;
    // Volumes the engine owns (addVolume), by address.
    std::vector<const TNTFSVolume*> handedOver_;
};

// Both records exist and are valid, their names are equal byte for byte and so are their parent numbers (not
// 0). The volume is not consulted.
bool isSameRecord(const TNTFSVolume* volume, TFileRecord* a, TFileRecord* b);
