#pragma once
// TNTFSAnalyser: the NTFS analyser of a scan. What it does depends on the scan type:
//   - deleted-file scan of a mounted NTFS volume: walks the $MFT in step with the disk walk (each step visits
//     the next FILE records, as many as one disk block holds, so that the scan's progress and cancel cover the
//     walk) and takes every record that the $MFT bitmap marks free and that still holds a valid $FILE_NAME.
//     At the end it links them below a folder "NTFS deleted" in the folders they had, re-creating the folders
//     from their records (a live folder that holds deleted files too) or as "MFT n" when a parent cannot be
//     read. Records 0 to 15 are never taken; each record is read once.
//   - lost-file and lost-volume scans: the searches of TNTFSLostSearch (fs/ntfs/lost_search.h), one object per
//     lost-file scan.
// Once the $MFT walk is complete the analyser asks for no further blocks.
//
// The items belong to the tree once attached; items that never find a place are freed at the scan's end.
// One scan, the engine's worker thread; no lock.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/abstract_analyser.h"
#include "foundation/hash_table64.h"

class TNTFSLostSearch;
class TNTFSVolume;
class TNTFSVolumeItem;

class TNTFSAnalyser : public TAbstractAnalyser {
public:
    // Record options with which the walk loads records (parse only).
    static constexpr uint32_t DeletedRecordOptions = 0x08;
    // Records below this number belong to the metadata area: never taken, never a parent (except the root).
    static constexpr int64_t FirstUserRecord = 16;
    // CreateNewParent climbs at most this many folders.
    static constexpr int32_t MaxParentDepth = 99;
    // After steps it did not see, the $MFT walk catches up by at most this many steps' records per step.
    static constexpr int64_t CatchUpSteps = 16;

    explicit TNTFSAnalyser(TRecovery* recovery, const char* className = "TNTFSAnalyser");
    ~TNTFSAnalyser() override;

    void scanBegin() override;
    void scan() override;
    void scanEnd() override;
    // Twice the larger of 4096 and the analysed volume's allocation block size (8192 without a volume).
    int32_t getPreferredAnalyseSize() override;
    bool canSkipAllocationBlock(bool isUsed, int64_t block) override;

    // The deleted-file search (see the source).
    void FindDeletedBegin();
    void FindDeletedScan();
    void FindDeletedEnd();
    // The folder item of MFT number m among the items taken or made so far, or null.
    TNTFSVolumeItem* findParentInTable(int64_t m);
    // The folder item of MFT number m, made (with its parents up to the root) when the table has none; a
    // virtual folder "MFT m" below "NTFS deleted" when m's record cannot serve. Null for metadata records and
    // beyond MaxParentDepth.
    TNTFSVolumeItem* CreateNewParent(int32_t depth, bool useTable, int64_t m);

    // The analysed volume when it is an NTFS volume, else null.
    TNTFSVolume* ntfsVolume() const;

    bool skipUsedBlocks = false;
    bool scanInternCanceled = false;
    bool skipAllBlocks = false;
    // MFT number -> item: every record the walk took and every folder made for one. Null before the walk
    // and after its end.
    std::unique_ptr<THashTable64<TNTFSVolumeItem>> DeletedItemsTable;
    TNTFSVolumeItem* NTFSRootDeleted = nullptr;

private:
    // The chunk, past the quick test of scan (a lost-file chunk that begins no candidate goes no further).
    void scanStep();
    // The steps of the lost-file and lost-volume searches (lost_analyser_steps.cpp): the search's state lives in
    // lostSearch for one lost-file scan.
    void lostFilesBegin();
    void lostFilesStep();
    void lostFilesEnd();
    void lostVolumesStep();
    std::unique_ptr<TNTFSLostSearch> lostSearch;

    // Frees the items of the table that the tree did not take, and the table.
    void releaseTable();
    // The table's items, in table order (the table may grow while a caller works through them).
    std::vector<TNTFSVolumeItem*> tableItems();

    // The next record number the walk has not visited.
    int64_t nextRecord_ = 0;
};
