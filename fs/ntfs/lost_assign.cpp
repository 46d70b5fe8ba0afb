// The end of the lost-file search: volumes rebuilt from INDX blocks, every volume given the found-record
// tables and a root folder, the found records hung into the volumes, and the hand-over (see lost_search.h).
//
// Walks over a found-record table work on a snapshot of the matching records: a walk may add placeholders to
// the very table it walks, which may then grow and move its entries.

#include <algorithm>
#include <cstdlib>

#include "disk/cached_disk.h"
#include "disk/disk.h"
#include "engine/abstract_analyser.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/volume_item.h"
#include "foundation/logger.h"
#include "foundation/range_collection.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/index_entries.h"
#include "fs/ntfs/index_root.h"
#include "fs/ntfs/lost_search.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/ntfs_volume_item.h"
#include "fs/ntfs/record_pools.h"
#include "fs/ntfs/run_list.h"

namespace {

// Every assignment sets these flags (assignChainUp, attachToParent). FindLostFilesEnd offers a
// volume only when flag_hasItems is still set.
constexpr uint64_t assignedFlags =
    TVolume::flag_addToGUI | TNTFSVolume::flag_hasItems | TNTFSVolume::flag_usePools;
// These bound the recursion of assignChainUp and assignSubtree. Reaching either limit turns
// assignEnabled off, which stops both walks' loops.
constexpr int32_t MaxChainDepth = 32;
constexpr int32_t MaxSubtreeDepth = 64;

// Collects every record filed under the key; a negative key gives none. The caller then loops over
// this vector, not the table's own cursor, while it recurses or adds.
template <typename Table>
std::vector<TFileRecord*> matches(Table& table, int64_t key) {
    std::vector<TFileRecord*> found;
    if (key < 0) return found;
    for (TFileRecord* r = table.findFirst(key); r != nullptr; r = table.findNext(key)) found.push_back(r);
    return found;
}

template <typename Table>
auto allValues(Table& table) {
    std::vector<decltype(table.first())> all;
    all.reserve(static_cast<size_t>(table.count()));
    for (auto* v = table.first(); v != nullptr; v = table.next()) all.push_back(v);
    return all;
}

// The folder's $I30 allocation attribute, or null when the record has none of that name and type.
TAttributeIndexAllocation* indexAllocation(TFileRecord* rec) {
    return dynamic_cast<TAttributeIndexAllocation*>(
        rec->FindAttribute(TFileRecord::atIndexAllocation, 0, 0, false, "$I30", 0));
}

// Whether the record's large index could be read through its volume: the root is usable and the allocation
// that holds its INDX blocks began with one (a wrong geometry reads something else there).
bool largeIndexReads(TFileRecord* rec) {
    TAttributeIndexRoot* root = rec->fIndexRoot;
    if (root == nullptr || !root->isLargeIndex() || !root->isIndexUsable()) return false;
    TAttributeIndexAllocation* alloc = indexAllocation(rec);
    return alloc != nullptr && alloc->isValid() && alloc->bodyLoaded();
}

void freeIndexBodies(TFileRecord* rec) {
    for (auto& a : rec->fAttributes)
        if (auto* alloc = dynamic_cast<TAttributeIndexAllocation*>(a.get())) alloc->FreeBody();
}

// Reads the folder record's own index again through the volume it now hangs in (its geometry): what earlier
// reads collected is forgotten first, so that only INDX blocks found with this geometry count. Whether the
// index reads and names at least one entry. The record keeps the entries; the allocation body the read loaded
// serves only this test, and a number learned from a read that failed is not kept.
bool indexReadsThrough(TFileRecord* rec) {
    TAttributeIndexRoot* root = rec->fIndexRoot;
    const int64_t mftNo = rec->MFTNo;
    // Bodies loaded with the earlier geometry are dropped first, so the allocation has to be read
    // again through this volume.
    freeIndexBodies(rec);
    // A failed read under an earlier geometry leaves the allocation invalid, since LoadBody and
    // ReadIndexBlock both set validity. That would make largeIndexReads refuse it at once.
    if (TAttributeIndexAllocation* alloc = indexAllocation(rec)) alloc->setValid(true);
    root->ForgetIndexReads();
    rec->ReInitAllNonResidentAttr(false);
    // Passes only when the re-read left the allocation loaded and valid, the root usable, and at
    // least one entry stored.
    const bool reads = largeIndexReads(rec) && root->dirEntries && root->dirEntries->count() > 0;
    // The body is freed again either way; only the verdict and the entries are kept.
    freeIndexBodies(rec);
    if (!reads) rec->MFTNo = mftNo;
    return reads;
}

// The root folder of a volume rebuilt here: a folder without record that lists the found records filed
// under the root's number.
TVolumeItem* makeLostRoot(TNTFSVolume* v, const std::string& name) {
    v->setRootItem(TNTFSVolumeItem::CreateVirtual(v, TNTFSVolume::RootMFTNo, 0, true, name));
    return v->rootItem;
}

}  // namespace

bool isSameRecord(const TNTFSVolume* /*volume*/, TFileRecord* a, TFileRecord* b) {
    // Two records match when both are valid and share a nonzero parent number and the same file
    // name. Parent 0 never matches, and the volume is not consulted.
    if (a == nullptr || b == nullptr || !a->isValid() || !b->isValid()) return false;
    const int64_t parent = a->getParentMFTNo();
    return parent != 0 && parent == b->getParentMFTNo() && a->getFileName() == b->getFileName();
}

void TNTFSLostSearch::FindLostFilesEnd() {
    try {
        const auto logCounts = [&] {
            logf(LL_INFO,
                 "FindLostFilesEnd: reconstructedVolumes.size=%d; indexPoolMFTNo.count=%d, "
                 "recordPoolPMFTNo.count=%d, "
                 "recordPoolSMFTNo.count=%d",
                 {reconstructedVolumes ? static_cast<int64_t>(reconstructedVolumes->size()) : 0,
                  indexPoolMFTNo ? indexPoolMFTNo->count() : 0, pools ? pools->recordPoolPMFTNo.count() : 0,
                  pools ? pools->recordPoolSMFTNo.count() : 0});
        };
        logCounts();
        if (!pools || !reconstructedVolumes) {
            // The search cancelled itself at its beginning: nothing was collected.
        } else if (pools->recordPoolPMFTNo.count() == 0) {
            // An empty table of records by parent number leaves nothing to place in a volume.
            log(LL_INFO,
                "FindLostFilesEnd: recordPoolPMFTNo.Count=0. There are no NTFS structures to reconstruct!");
        } else {
            // The order matters. ReconstructVolumes reads the index-block pool, which is then
            // freed. PrepareVolumes gives each volume the shared pools that AssignItems reaches
            // through v->pools.
            ReconstructVolumes();
            logCounts();
            FreeIndexPool();
            PrepareVolumes();
            AssignItems();

            // The first volume with items that does not yet own the pools takes ownership. first
            // turns true again when an owner is freed, so the next volume with items takes over.
            bool first = true;
            std::vector<TNTFSVolume*> gone;
            for (TNTFSVolume*& v : *reconstructedVolumes) {
                if (v == nullptr) continue;
                logf(LL_INFO,
                     "FindLostFilesEnd: volume \"%s\", diskOffset=%d, condition=0x%x, BytesPerClus=%d",
                     {v->name, v->diskOffset, v->flags, v->ntfsparams->BytesPerClus});
                TVolumeItem* root = v->rootItem;
                if (root != nullptr && !v->hasFlag(TVolume::flag_fsoriginal) &&
                    !v->hasFlag(TVolume::flag_addedToGUI)) {
                    // A root with no children yet is filled once. If it is still empty, the volume
                    // loses flag_hasItems and so is not offered.
                    if (root->getChildCount(true) == 0) root->addChildren(0);
                    if (root->getChildCount(true) == 0) {
                        logf(LL_INFO, "FindLostFilesEnd: volume \"%s\" at diskofs=%d is empty",
                             {v->name, v->diskOffset});
                        v->flags &= ~TNTFSVolume::flag_hasItems;
                    }
                }
                if (v->hasFlag(TNTFSVolume::flag_hasItems)) {
                    if (!v->ownsRecordPools) v->ownsRecordPools = first;
                    // Its files read only up to a byte a volume in use holds, unless it is one of them.
                    if (!handedOver(v)) notePresence(v);
                    first = false;
                    if (v->hasFlag(TVolume::flag_addToGUI) && !handedOver(v)) {
                        logf(LL_INFO, "FindLostFilesEnd: adding volume \"%s\" to GUI", {v->name});
                        // Only a volume the engine accepted counts as handed over; the rest are
                        // freed below.
                        if (recovery_->addVolume(fsNTFS, v) != nullptr) {
                            handedOver_.push_back(v);
                            noteUnder(v);
                        }
                    }
                }
                // A volume the engine does not hold goes, with or without items.
                if (!handedOver(v)) {
                    logf(LL_INFO, "FindLostFilesEnd: freeing volume \"%s\"", {v->name});
                    // Ownership of the pools passes on through first, since the freed volume
                    // cannot keep it.
                    if (v->ownsRecordPools) {
                        first = true;
                        v->ownsRecordPools = false;
                    }
                    gone.push_back(v);
                    // The list slot is nulled so the cleanup pass below does not free it a second
                    // time.
                    v = nullptr;
                }
            }
            // freeVolumes moves records that point at these volumes to foundRecordsVolume before
            // deleting the volumes.
            freeVolumes(gone);
            recovery_->fireRecoveryItemFound(recovery_->getRootItem());
        }
    } catch (const std::exception& e) {
        logf(LL_ERROR, "FindLostFilesEnd: EXCEPTION  occured: %s at address: %p", {e.what(), nullptr});
    }

    // Cleanup runs after the normal path and after a caught exception alike.
    if (wouldLog(LL_DEBUG)) log(LL_DEBUG, "FindLostFilesEnd: freeing memory");
    FreeIndexPool();
    visitedFolders.reset();
    bool owned = false;
    if (reconstructedVolumes) {
        std::vector<TNTFSVolume*> gone;
        for (TNTFSVolume*& v : *reconstructedVolumes) {
            if (v == nullptr) continue;
            // A handed-over volume that holds pools keeps the record tables alive, so
            // FreeRecordPool is skipped.
            if (handedOver(v)) {
                owned = owned || v->pools != nullptr;
                continue;
            }
            // Turned away (no records, or the walk found nothing to rebuild): nobody else holds it.
            gone.push_back(v);
            v = nullptr;
        }
        freeVolumes(gone);
    }
    detectVol.reset();
    if (!owned) FreeRecordPool();
    reconstructedVolumes.reset();
    if (foundRecordsVolume) {
        // Records that no volume took still point at the volume they were parsed with: it lives as long as
        // the tables do.
        if (pools) {
            // The volume drops its share before the tables take it as parseVolume, so the tables
            // and the volume do not hold each other.
            foundRecordsVolume->pools.reset();
            pools->parseVolume = std::move(foundRecordsVolume);
        }
        foundRecordsVolume.reset();
    }
    pools.reset();
    mftRanges.reset();
}

void TNTFSLostSearch::ReconstructVolumes() {
    try {
        const std::vector<TRcvdIndxBlk*> blocks = allValues(*indexPoolMFTNo);
        const int64_t total = static_cast<int64_t>(blocks.size());
        logf(LL_INFO, "FindLostFilesEnd.ReconstructVolumes: processing %d indexBlocks from indexpool.",
             {total});
        TDisk* base = recovery_->disk->getBaseDisk();
        const int64_t diskSize = base->getSize();
        const int32_t blockSize = std::max(base->getBlockSize(), 1);
        int64_t count = 0;
        int64_t i = 0;
        for (TRcvdIndxBlk* blk : blocks) {
            ++i;
            // Only a folder's block at VCN 0 gives a fixed point: it sits at the allocation's
            // first-run LCN, so the volume starts at blk->Ofs − lcn × bytesPerClus.
            if (blk->VCN == 0 && blk->ParentMFTNo > 0) {
                // Each found record whose own number is the block's parent is tried as that
                // folder.
                for (TFileRecord* rec : matches(pools->recordPoolSMFTNo, blk->ParentMFTNo)) {
                    TAttributeIndexRoot* root = rec->fIndexRoot;
                    if (root == nullptr || !root->isLargeIndex()) continue;
                    TAttributeIndexAllocation* alloc = indexAllocation(rec);
                    if (alloc == nullptr) continue;
                    TRunCursor cursor;
                    int64_t lcn = 0;
                    uint32_t length = 0;
                    // Without a first run there is no LCN to place the volume by.
                    if (!alloc->FirstRun(cursor, lcn, length)) continue;

                    auto vol = std::make_unique<TNTFSVolume>(base, recovery_->scanParams.get());
                    // The volume's FILE records are as large as the folder's own (the default for the disk's
                    // block would refuse the test record wherever the two differ).
                    if (rec->recordBytes() != 0) vol->ntfsparams->BytesPerFileRecord = rec->recordBytes();
                    // The cluster size comes from the root's block size divided by clusters per
                    // block, for example 4096 / 1 = 4096. A value that isClusterSize refuses makes
                    // the probe start at 65536 instead.
                    uint32_t bpc = 0;
                    if (root->isValid() && root->clustersPerIndexBlock > 0)
                        bpc = root->bytesPerIndexBlock / root->clustersPerIndexBlock;
                    bool guessed = false;
                    if (!isClusterSize(bpc)) {
                        bpc = 65536;
                        guessed = true;
                    }
                    bool found = false;
                    // Each failure halves bpc, down to 512. A derived size that fails the record
                    // test jumps to 131072 first, so the halving then tries 65536 down to 512.
                    // Starting from 4096, that makes nine probes: 4096, then 65536, 32768, and so
                    // on to 512.
                    while (!found && bpc > 256) {
                        // For example, lcn 100, bpc 4096 and a block at 1458176 give a volume
                        // start of 1048576.
                        const int64_t diskOffset = blk->Ofs - lcn * static_cast<int64_t>(bpc);
                        if (wouldLog(LL_DEBUG))
                            logf(LL_DEBUG,
                                 "FindLostFilesEnd.ReconstructVolumes: probing diskoffset=%d, idxBlk.Ofs=%d, "
                                 "lcn=%d, "
                                 "bytesPerClus=%d.",
                                 {diskOffset, blk->Ofs, lcn, bpc});
                        // The start must lie on the disk and not after the folder record, which
                        // the volume has to contain.
                        if (diskOffset >= 0 && diskOffset < diskSize && diskOffset <= rec->Ofs) {
                            vol->name = Format("NTFS FS rebuilt at block %d", {diskOffset / blockSize});
                            if (wouldLog(LL_DEBUG))
                                logf(LL_DEBUG,
                                     "FindLostFilesEnd.ReconstructVolumes: diskOffset %d is valid. Preparing "
                                     "testvolume "
                                     "\"%s\" and reading test-record.",
                                     {diskOffset, vol->name});
                            vol->ntfsparams->PrepareParams(4096, bpc, diskSize);
                            vol->setAllocBlockSize(static_cast<int32_t>(vol->ntfsparams->BytesPerClus));
                            vol->setDiskOffset(diskOffset);
                            // The folder record is read again at its disk offset through the
                            // candidate geometry, walking its index.
                            std::unique_ptr<TFileRecord> test = TFileRecord::CreateFromDiskOfs(
                                vol.get(), rec->Ofs,
                                TFileRecord::roParse | TFileRecord::roReadIndex |
                                    TFileRecord::roWalkIndexNodes);
                            // The geometry holds when the re-read record matches the found one by
                            // parent and name, and its large index reads through the candidate
                            // volume.
                            if (test->isValid() && isSameRecord(vol.get(), test.get(), rec) &&
                                largeIndexReads(test.get())) {
                                found = true;
                                if (wouldLog(LL_DEBUG))
                                    logf(LL_DEBUG,
                                         "FindLostFilesEnd.ReconstructVolumes: testrecord at ofs=%d with "
                                         "bytesPerClus=%d "
                                         "successfully read.",
                                         {rec->Ofs, bpc});
                            } else {
                                if (!guessed) bpc = 131072;
                                if (wouldLog(LL_DEBUG))
                                    logf(LL_DEBUG,
                                         "FindLostFilesEnd.ReconstructVolumes: error: testrecord at ofs=%d "
                                         "with "
                                         "bytesPerClus=%d could not be read.",
                                         {rec->Ofs, bpc});
                            }
                        }
                        if (!found) {
                            guessed = true;
                            bpc /= 2;
                        }
                    }
                    if (found) {
                        int32_t same = -1;
                        // A volume that findSameVolume reports as already present is dropped with
                        // vol at the end of this pass. Either way, the search for this block ends.
                        if (!findSameVolume(vol.get(), same)) {
                            log(LL_INFO,
                                "FindLostFilesEnd.ReconstructVolumes: new volume will be added to "
                                "reconstructedList");
                            vol->ntfsparams->OutputValuesToLog();
                            vol->flags |= TVolume::flag_fsreconstructed;
                            TNTFSVolume* added = vol.release();
                            reconstructedVolumes->push_back(added);
                            itemFound(added);
                            ++count;
                        }
                        // At most one volume comes from a block. Once one geometry holds, the
                        // other records under the same number are not probed.
                        break;
                    }
                    if (wouldLog(LL_DEBUG))
                        logf(LL_DEBUG,
                             "no valid bytesPerClus combination found. File record at ofs=%d does not exist.",
                             {rec->Ofs});
                }
            }
            // Progress is reported every 128 blocks, moving from 30 to 50 percent.
            if (i % 128 == 0) {
                if (TLogger* logger = GetLogger())
                    logger->logfThrottled(LL_INFO, 10, "TNTFSAnalyser.ReconstructVolumes: %d/%d", {i, total});
                recovery_->fireProgressEvent(
                    false, 30.0 + static_cast<double>(std::llround(static_cast<double>(i) * 20.0 /
                                                                   static_cast<double>(total))));
            }
        }
        logf(LL_INFO, "ReconstructVolumes: %d volumes reconstructed by indexblocks/records", {count});
    } catch (const std::exception& e) {
        logf(LL_ERROR, "ReconstructVolumes: EXCEPTION occured: %s at address: %p", {e.what(), nullptr});
    }
}

void TNTFSLostSearch::PrepareVolumes() {
    log(LL_INFO, "---- PrepareVolumes ----");
    logf(LL_INFO, "Preparing %d volume(s)", {static_cast<int64_t>(reconstructedVolumes->size())});
    int64_t copies = 0;
    // The loop uses an index because copies pushed below grow the vector. The loop reaches those
    // copies too, giving them pools and, when they lack one, a root item.
    for (size_t i = 0; i < reconstructedVolumes->size(); ++i) {
        TNTFSVolume* v = (*reconstructedVolumes)[i];
        if (v == nullptr) continue;
        // Every volume shares the one set of record tables, which AssignItems reaches through
        // v->pools.
        v->pools = pools;
        if (v->rootItem == nullptr) {
            std::string name = v->name;
            // A volume without a usable name is named by its block: offset 1048576 on 512-byte
            // blocks gives block 2048.
            if (name.empty() || name == "Unknown")
                name = Format("NTFS at block %d", {v->diskOffset / std::max(v->disk->getBlockSize(), 1)});
            TVolumeItem* root = makeLostRoot(v, name);
            root->flags |= TVolumeItem::LOST | TVolumeItem::IS_FS_ROOT;
        }
        // A volume flagged flag_fsoriginal gets a copy with the same geometry. Both assignment
        // passes skip the original, so only the copy can be filled.
        if (v->hasFlag(TVolume::flag_fsoriginal)) {
            auto copy = std::make_unique<TNTFSVolume>(v->disk, v->params);
            copy->setDiskOffset(v->diskOffset);
            copy->name =
                Format("NTFS lost at block %d", {v->diskOffset / std::max(v->disk->getBlockSize(), 1)});
            copy->ntfsparams->BytesPerFileRecord = v->ntfsparams->BytesPerFileRecord;
            copy->ntfsparams->PrepareParams(v->ntfsparams->BytesPerIndexBlock, v->ntfsparams->BytesPerClus,
                                            v->ntfsparams->TotalBytes);
            copy->setAllocBlockSize(static_cast<int32_t>(copy->ntfsparams->BytesPerClus));
            reconstructedVolumes->push_back(copy.release());
            ++copies;
        }
    }
    logf(LL_INFO, "---- PrepareVolumes done. %d volume copy/ies created ----", {copies});
}

void TNTFSLostSearch::AssignItems() {
    log(LL_INFO, "---- AssignItemsToReconstructedVolumes ----");
    const std::vector<TFileRecord*> records = allValues(pools->recordPoolPMFTNo);
    const int64_t total = static_cast<int64_t>(records.size());
    logf(LL_INFO, "Assigning %d items to volumes", {total});
    // These cluster sizes are tried in order when the root gives no usable one.
    static constexpr uint32_t guesses[] = {65536, 32768, 16384, 8192, 512};

    int64_t i = 0;
    for (TFileRecord* r : records) {
        ++i;
        TAttributeIndexRoot* rootAttr = r->fIndexRoot;
        // First pass: each folder with a large index that is not yet assigned is placed where its
        // index reads through a volume's geometry.
        if (!r->hasFlag(TFileRecord::rfAssigned) && rootAttr != nullptr && rootAttr->isLargeIndex()) {
            TNTFSVolume* saved = r->fVolume;
            bool assigned = false;
            for (TNTFSVolume* v : *reconstructedVolumes) {
                if (v == nullptr || v->hasFlag(TVolume::flag_fsoriginal) || !v->isRecordInVolume(*r))
                    continue;
                // The volume's block size is restored below unless a geometry was confirmed on it.
                const int32_t savedSize = v->getAllocBlockSize();
                r->fVolume = v;
                const uint32_t ixSize = rootAttr->bytesPerIndexBlock;
                const uint32_t clus = rootAttr->clustersPerIndexBlock;
                int32_t k = -1;
                bool retry;
                do {
                    retry = false;
                    uint32_t bpc = 0;
                    // A clusters-per-block of 0 or 8, or a quotient that isClusterSize refuses,
                    // falls to the guesses. A usable quotient is tried only once, with retry left
                    // false.
                    if (clus != 0 && clus != 8 && isClusterSize(ixSize / clus)) bpc = ixSize / clus;
                    if (bpc == 0) {
                        // k runs from 0 to 4 over the five guesses; after 512 fails, the loop
                        // ends.
                        if (k >= 4) break;
                        retry = true;
                        ++k;
                        bpc = guesses[k];
                    }
                    v->ntfsparams->PrepareParams(ixSize, bpc, v->disk->getBaseDisk()->getSize());
                    v->setAllocBlockSize(static_cast<int32_t>(bpc));
                    const bool reads = indexReadsThrough(r);
                    if (reads) {
                        assigned = true;
                        assignEnabled = true;
                        // visitedFolders is cleared for each chain, so assignSubtree tracks only
                        // the folders of this walk.
                        visitedFolders->clear();
                        // The chain climbs parents until it reaches an assigned record, the root
                        // or a placeholder. A record numbered 5 is its own top.
                        TFileRecord* top = assignChainUp(r, v, r->MFTNo == 5, 0);
                        if (top != nullptr) {
                            // A found top ends the guesses. The whole subtree under it joins the
                            // volume, and flag_bsvalid marks the geometry as confirmed.
                            retry = false;
                            assignEnabled = true;
                            v->flags |= TVolume::flag_bsvalid;
                            assignSubtree(top, v, 0);
                        }
                    }
                } while (retry);
                // Without a confirmed geometry, the volume goes back to its earlier block size.
                if (!v->hasFlag(TVolume::flag_bsvalid)) v->setAllocBlockSize(savedSize);
                if (assigned) break;
                // Not placed here: the record's volume is restored and the next volume is tried.
                r->fVolume = saved;
            }
        }
        if (i % 1024 == 0) {
            if (TLogger* logger = GetLogger())
                logger->logfThrottled(LL_INFO, 10, "TNTFSAnalyser.AssignItems: %d/%d", {i, total});
            recovery_->fireProgressEvent(false,
                                         40.0 + static_cast<double>(i * 30 / std::max<int64_t>(total, 1)));
        }
    }

    log(LL_INFO, "Assigning remaining orphaned items to volumes");
    // Placeholders made by the first pass are records of the table too; they are assigned already.
    const std::vector<TFileRecord*> remaining = allValues(pools->recordPoolPMFTNo);
    const int64_t remainingTotal = static_cast<int64_t>(remaining.size());
    int64_t orphans = 0;
    i = 0;
    for (TFileRecord* r : remaining) {
        ++i;
        if (!r->hasFlag(TFileRecord::rfAssigned)) {
            ++orphans;
            TNTFSVolume* best = nullptr;
            int64_t bestDist = 0;
            for (TNTFSVolume* v : *reconstructedVolumes) {
                if (v == nullptr || v->hasFlag(TVolume::flag_fsoriginal) || !v->isRecordInVolume(*r))
                    continue;
                // An orphan goes to the volume whose start lies nearest its offset. A record at
                // 5000000, with volumes at 1048576 and 4194304, goes to the second, 805696 bytes
                // away; on a tie the earlier volume stays.
                const int64_t dist = std::llabs(r->Ofs - v->diskOffset);
                if (best == nullptr || dist < bestDist) {
                    best = v;
                    bestDist = dist;
                }
            }
            // attachToParent hangs the record under its parent's record in that volume, or under a
            // placeholder.
            if (best != nullptr) attachToParent(r, best);
        }
        if (i % 1024 == 0)
            recovery_->fireProgressEvent(
                false, 70.0 + static_cast<double>(i * 30 / std::max<int64_t>(remainingTotal, 1)));
    }
    logf(LL_INFO, "%d remaining orphaned items added.", {orphans});
    log(LL_INFO, "---- AssignItemsToReconstructedVolumes done----");
}

TFileRecord* TNTFSLostSearch::assignChainUp(TFileRecord* r, TNTFSVolume* v, bool parentIsRoot,
                                            int32_t depth) {
    r->fVolume = v;
    // An assigned record is already a top; its volume is still set to v.
    if (r->hasFlag(TFileRecord::rfAssigned)) return r;
    // Record 5, and any child of the root, end the climb as assigned.
    if (r->MFTNo == 5 || parentIsRoot) {
        r->fFlags |= TFileRecord::rfAssigned;
        v->flags |= assignedFlags;
        return r;
    }
    const int64_t p = r->getParentMFTNo();
    const bool rootParent = p == 5;
    // Too deep: assigning stops everywhere, and r is returned as the top without being assigned.
    if (depth >= MaxChainDepth) {
        assignEnabled = false;
        return r;
    }
    bool create = true;
    TFileRecord* last = nullptr;
    TFileRecord* result = r;
    if (p > 0) {
        // The parent is looked for under its own number among non-placeholder records in this
        // volume. The first such record is climbed from, unless it is already assigned.
        for (TFileRecord* q : matches(v->pools->recordPoolSMFTNo, p)) {
            if (!assignEnabled) break;
            last = q;
            if (!q->hasFlag(TFileRecord::rfPlaceholder) && v->isRecordInVolume(*q)) {
                q->fVolume = v;
                if (!q->hasFlag(TFileRecord::rfAssigned)) result = assignChainUp(q, v, rootParent, depth + 1);
                break;
            }
        }
        // r is assigned and returned as the top when the last parent candidate examined is
        // assigned (now or earlier) or the parent is the root. Otherwise r is attached to its
        // parent.
        if ((last != nullptr && last->hasFlag(TFileRecord::rfAssigned)) || rootParent) {
            r->fFlags |= TFileRecord::rfAssigned;
            create = false;
            result = r;
        }
    }
    if (create) result = attachToParent(r, v);
    return result;
}

void TNTFSLostSearch::assignSubtree(TFileRecord* f, TNTFSVolume* v, int32_t depth) {
    // Only folders, meaning records with an index root, are walked and marked.
    if (f->fIndexRoot == nullptr) return;
    f->fFlags |= TFileRecord::rfAssigned;
    f->fVolume = v;
    // Folders walked in this chain are noted, so a child that names an ancestor is not walked
    // again.
    visitedFolders->push_back(static_cast<uint64_t>(f->MFTNo));
    if (depth >= MaxSubtreeDepth) {
        assignEnabled = false;
        return;
    }
    if (f->MFTNo <= 0) return;
    // Children are found by parent number. Every child in the volume is assigned, and unvisited
    // folders other than f are descended into.
    for (TFileRecord* q : matches(v->pools->recordPoolPMFTNo, f->MFTNo)) {
        if (!assignEnabled) break;
        if (!v->isRecordInVolume(*q)) continue;
        q->fVolume = v;
        q->fFlags |= TFileRecord::rfAssigned;
        if (q->MFTNo != f->MFTNo && q->isDirectory() &&
            std::find(visitedFolders->begin(), visitedFolders->end(), static_cast<uint64_t>(q->MFTNo)) ==
                visitedFolders->end())
            assignSubtree(q, v, depth + 1);
    }
}

TFileRecord* TNTFSLostSearch::attachToParent(TFileRecord* r, TNTFSVolume* v) {
    r->fVolume = v;
    const int64_t p = r->getParentMFTNo();
    TFileRecord* result = nullptr;
    try {
        // A parent record already placed in this volume is reused; otherwise a placeholder with
        // the parent's number stands in.
        for (TFileRecord* q : matches(v->pools->recordPoolSMFTNo, p))
            if (q->fVolume == v) {
                result = q;
                break;
            }
        if (result == nullptr && p >= 0) {
            auto placeholder = std::make_unique<TFileRecord>(v);
            placeholder->fFlags = TFileRecord::rfValid | TFileRecord::rfAssigned | TFileRecord::rfBorrowed |
                                  TFileRecord::rfPlaceholder;
            placeholder->MFTNo = p;
            result = placeholder.release();
            // The placeholder is listed under its own number so later children find it. It is also
            // listed under the root as a child, unless it is the root itself; the root placeholder
            // goes in listedByOwnNumberOnly so freeVolumes still reaches it.
            v->pools->recordPoolSMFTNo.add(result, p);
            if (p != 5)
                v->pools->recordPoolPMFTNo.add(result, 5);
            else
                v->pools->listedByOwnNumberOnly.push_back(result);
        }
    } catch (const std::exception&) {
        // A failure gives no parent, yet r is still marked below.
        result = nullptr;
    }
    // r is marked orphan whether its parent was found or made.
    r->fFlags |= TFileRecord::rfAssigned | TFileRecord::rfOrphan;
    v->flags |= assignedFlags;
    return result;
}

void TNTFSLostSearch::freeVolumes(std::vector<TNTFSVolume*>& gone) {
    if (gone.empty()) return;
    if (pools) {
        // The list is sorted for binary_search. Each record whose volume is being freed moves to
        // the parsing volume, or to null when there is none.
        std::sort(gone.begin(), gone.end());
        TNTFSVolume* to = foundRecordsVolume.get();
        const auto moveBack = [&](TFileRecord* r) {
            if (r != nullptr && std::binary_search(gone.begin(), gone.end(), r->fVolume)) r->fVolume = to;
        };
        for (TFileRecord* r : allValues(pools->recordPoolPMFTNo)) moveBack(r);
        for (TFileRecord* r : allValues(pools->recordPoolSMFTNo)) moveBack(r);
        for (TFileRecord* r : allValues(pools->FoundExtRecordsByBaseMFTNo)) moveBack(r);
        // listedByOwnNumberOnly holds placeholders that the parent-number table does not list.
        for (TFileRecord* r : pools->listedByOwnNumberOnly) moveBack(r);
    }
    for (TNTFSVolume* v : gone) delete v;
    gone.clear();
}

void TNTFSLostSearch::FreeIndexPool() {
    if (!indexPoolMFTNo) return;
    log(LL_INFO, "FreeIndexPool");
    // The table holds raw block pointers, so each block is deleted before the table goes.
    for (TRcvdIndxBlk* b : allValues(*indexPoolMFTNo)) delete b;
    indexPoolMFTNo.reset();
    log(LL_INFO, "FreeIndexPool: done");
}

void TNTFSLostSearch::FreeRecordPool() {
    log(LL_INFO, "FreeRecordPool");
    // The tables go with the last holder: the search's own share and that of its parsing volume end here.
    if (foundRecordsVolume) foundRecordsVolume->pools.reset();
    pools.reset();
    log(LL_INFO, "FreeRecordPool: done");
}
