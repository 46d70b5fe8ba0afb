/*
 * Reads a folder's $I30 index into dirEntries: first the resident root node, then, for a large
 * index whose $INDEX_ALLOCATION body loaded, the INDX blocks that entries name as sub-nodes.
 * ReadIndex saves each sub-node VCN the root names and descends through ReadIndexBlock. That
 * method places a block by its VCN, fixes it up inside the shared body, and recurses into
 * sub-nodes before taking each entry. Every entry passes through AddDirEntry. The flags
 * afIndexRootRead and afIndexNodesRead record what is done, so a later ReadIndex with the root
 * already read walks only the saved VCNs.
 */
#include "fs/ntfs/index_root.h"

#include "foundation/logger.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/fixup.h"
#include "fs/ntfs/ntfs_volume.h"

namespace {

constexpr int64_t MftNoMask = 0xFFFFFFFFFFFFLL;
// Metadata files ($MFT to $Extend's predecessors) never show as a folder's children.
constexpr int64_t LastMetadataRecord = 11;

// The sub-node VCN of an entry with the flag: its last 8 bytes; false when they do not lie in the view.
bool subNodeVCN(TByteView node, uint64_t entry, uint32_t length, int64_t& vcn) {
    // An entry's 16-byte header comes before the VCN, so a shorter entry cannot hold one. An entry
    // at 0x40 with length 0x18 has its VCN at 0x50.
    if (length < 16 || !node.has(entry + length - 8, 8)) return false;
    vcn = static_cast<int64_t>(node.le64(entry + length - 8));
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// TAttributeIndexAllocation

TAttributeIndexAllocation::TAttributeIndexAllocation(TFileRecord* record, int64_t headerOfs, uint32_t options)
    : TAttribute(record, headerOfs, options, "TAttributeIndexAllocation") {}

bool TAttributeIndexAllocation::LoadBody() {
    try {
        const int64_t mftNo = fRecord != nullptr ? fRecord->MFTNo : 0;
        if (isResident()) {
            setValid(false);
            logf(LL_ERROR, "AttributeIndexAllocation is Resident! (MFTNo: %d)", {mftNo});
            return false;
        }
        if (bodyLoaded()) return true;
        const uint32_t size = static_cast<uint32_t>(getAllocatedSize());
        const TNTFSVolume* vol = volume();
        if (size == 0 || size > MaxBodySize || vol == nullptr) {
            setValid(false);
            return false;
        }
        body.assign(size, 0);
        // The whole allocation from VCN 0: clusters that lie in other extents are found through the list.
        const uint32_t clusters = size / vol->bytesPerClus();
        const uint32_t got = clusters > 0 ? ReadClusters(clusters, body.data(), getLowVCN(), size, false) : 0;
        if (got == size) {
            const bool indx = TByteView(body).matches(0, "INDX");
            if (indx) {
                uint32_t count;
                TRunCursor cursor;
                // firstLCN becomes the LCN of the run that holds the low VCN, or -1 when no run
                // holds it.
                if (!FindRun(getLowVCN(), firstLCN, count, cursor)) firstLCN = -1;
            }
            return indx;
        }
        // Only a short read ends here: the attribute turns invalid and its partial body is freed.
        setValid(false);
        FreeBody();
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "Bad indexAlloc signature (MFTNo: %d, LowVCN=%d, HighVCN=%d, AllocatedSize=%d)",
                 {mftNo, getLowVCN(), getHighVCN(), getAllocatedSize()});
        return false;
    } catch (Exception& e) {
        setValid(false);
        raiseException(e);
    }
}

void TAttributeIndexAllocation::FreeBody() {
    body.clear();
    body.shrink_to_fit();
}

// ---------------------------------------------------------------------------------------------------------
// TAttributeIndexRoot

TAttributeIndexRoot::TAttributeIndexRoot(TFileRecord* record, int64_t headerOfs, uint32_t options)
    : TAttribute(record, headerOfs, options, "TAttributeIndexRoot") {
    // Without a readable root value, the block geometry falls back to the volume's parameters. The
    // value read below overrides them.
    const TNTFSVolume* vol = volume();
    if (vol != nullptr && vol->ntfsparams->BytesPerClus > 0) {
        bytesPerIndexBlock = vol->ntfsparams->BytesPerIndexBlock;
        clustersPerIndexBlock = bytesPerIndexBlock / vol->ntfsparams->BytesPerClus;
    }
    if (!isResident() || !hasBody() || record->BytesLeftInRecord(getResidentBodyOfs()) < 0x20) return;
    const TByteView value = getResidentBody();
    indexedAttrType = value.le32(0x00);
    collationRule = value.le32(0x04);
    bytesPerIndexBlock = value.le32(0x08);
    clustersPerIndexBlock = value.le32(0x0C);
    nodeFlags = value.le32(0x1C);
}

bool TAttributeIndexRoot::isIndexComplete() const {
    // Complete needs the root read and, for a large index, the nodes walked fully with no entry
    // still counted as sampled.
    if ((fFlags & afIndexRootRead) == 0) return false;
    return !isLargeIndex() || ((fFlags & afIndexNodesRead) != 0 && sampledCount == 0);
}

bool TAttributeIndexRoot::isIndexUsable() const {
    // Apart from an invalid root, usability fails only when the root was read, the index is large
    // and its nodes were read while the allocation is missing or invalid.
    if (!isValid()) return false;
    return (fFlags & afIndexRootRead) == 0 || !isLargeIndex() || (fFlags & afIndexNodesRead) == 0 ||
           (IndexAllocAttr != nullptr && IndexAllocAttr->isValid());
}

TFileRecord* TAttributeIndexRoot::folderRecord() const {
    if (fRecord == nullptr || !fRecord->fBaseRecordCont) return fRecord;
    TFileRecord* base = fRecord->fBaseRecordCont->GetRecord();
    return base != nullptr ? base : fRecord;
}

void TAttributeIndexRoot::ReadIndex(uint32_t options) {
    try {
        IndexAllocAttr = nullptr;
        indexOptions = options;
        if ((options & TFileRecord::roReadIndex) == 0) return;
        if ((fFlags & afIndexRootRead) == 0 && (!isResident() || !hasBody())) return;
        walked_.clear();
        const bool walkNodes = (options & TFileRecord::roWalkIndexNodes) != 0;
        bool unusable = false;
        // The nodes stay unusable when the allocation is missing or was invalid before LoadBody.
        // They become usable only when LoadBody leaves the allocation valid.
        if (isLargeIndex() && walkNodes) {
            unusable = true;
            TFileRecord* folder = folderRecord();
            IndexAllocAttr = dynamic_cast<TAttributeIndexAllocation*>(
                folder->FindAttribute(TFileRecord::atIndexAllocation, 0, 0, false, "$I30", 0));
            if (IndexAllocAttr == nullptr) {
                if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "IndexAllocAttr not found! MFTNo=%d", {folder->MFTNo});
            } else if (IndexAllocAttr->isValid()) {
                IndexAllocAttr->LoadBody();
                unusable = !IndexAllocAttr->isValid();
            }
        }
        // Walking needs the allocation's body in memory and the attribute valid. The loop below
        // still records sub-node VCNs without it.
        const bool walk = walkNodes && IndexAllocAttr != nullptr && IndexAllocAttr->bodyLoaded() &&
                          IndexAllocAttr->isValid();

        if ((fFlags & afIndexRootRead) == 0) {
            const TByteView value = getResidentBody();
            // The first entry's offset is stored at 0x10 and counts from there.
            uint64_t entry = 0x10 + uint64_t{value.le32(0x10)};
            // The 24-byte test covers the length at 0x08 and the flags at 0x0C. A length of 0
            // would never advance the walk.
            while (value.has(entry, 24)) {
                const uint32_t length = value.le16(entry + 0x08);
                if (length == 0) break;
                const uint32_t flags = value.le32(entry + 0x0C);
                int64_t vcn;
                // VCNs are saved even when not walking, so a later call that asks for walking can
                // walk them from the list without parsing the root again.
                if ((flags & TIdxDirEntry::HasSubNode) != 0 && subNodeVCN(value, entry, length, vcn)) {
                    subNodeVCNs.push_back(vcn);
                    // Sub-nodes come before the entry that names them: entries are taken in key order.
                    if (walk && !unusable && !ReadIndexBlock(0, vcn)) {
                        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "IndexAllocation parsing error at attr subVCN=%d", {vcn});
                        unusable = true;
                    }
                }
                if ((flags & TIdxDirEntry::LastEntry) != 0) break;
                const TByteView e = value.sub(entry);
                if (TIdxDirEntry::keyInside(e)) AddDirEntry(e);
                entry += length;
            }
            fFlags |= afIndexRootRead;
        } else if ((fFlags & afIndexNodesRead) == 0 && walk) {
            // With the root read earlier, its saved VCNs are walked in order. The first block that
            // adds nothing ends the walk.
            for (int64_t vcn : subNodeVCNs) {
                if (!ReadIndexBlock(0, vcn)) {
                    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "Stopping indexAllocation parsing at attr subVCN=%d", {vcn});
                    break;
                }
            }
        }
        // A sampling pass leaves afIndexNodesRead clear, so a later full walk still runs.
        if (walk && (options & TFileRecord::roSampling) == 0) fFlags |= afIndexNodesRead;
    } catch (Exception& e) {
        raiseException(e);
    }
}

void TAttributeIndexRoot::ForgetIndexReads() {
    dirEntries.reset();
    subNodeVCNs.clear();
    sampledCount = 0;
    walked_.clear();
    IndexAllocAttr = nullptr;
    fFlags &= ~(afIndexRootRead | afIndexNodesRead);
}

bool TAttributeIndexRoot::blockOffset(int64_t vcn, uint64_t& offset) const {
    if (vcn < 0) return false;
    uint64_t product;
    // The offset is VCN × bytesPerIndexBlock / clustersPerIndexBlock. With 4096-byte blocks of one
    // cluster, VCN 3 lies at 12288. With 512-byte units, eight per 4096-byte block, VCN 8 lies at
    // 4096.
    if (bytesPerIndexBlock > 0 && clustersPerIndexBlock > 0) {
        if (!CheckedMul(static_cast<uint64_t>(vcn), bytesPerIndexBlock, product)) return false;
        offset = product / clustersPerIndexBlock;
        return true;
    }
    const TNTFSVolume* vol = volume();
    // Without a block geometry, a VCN counts whole clusters; a product that overflows returns
    // false.
    return vol != nullptr && CheckedMul(static_cast<uint64_t>(vcn), vol->bytesPerClus(), offset);
}

bool TAttributeIndexRoot::ReadIndexBlock(uint32_t depth, int64_t vcn) {
    try {
        // A block walked once in this pass adds nothing when it is named again (a node that names itself or
        // an ancestor).
        if (!walked_.insert(vcn).second) return false;
        bool result = false;
        // Each return through finish sets the allocation's validity to its own result, so the
        // outermost call's outcome is the one that remains. A walk that adds no entry leaves the
        // allocation invalid for isIndexUsable.
        const auto finish = [&](bool r) {
            if (IndexAllocAttr != nullptr) IndexAllocAttr->setValid(r);
            return r;
        };
        if (depth > MaxBTreeDepth) {
            logf(LL_ERROR, "reclevel > MaxBTreeDepth (%d>%d)", {depth, MaxBTreeDepth});
            return finish(false);
        }
        if (IndexAllocAttr == nullptr || !IndexAllocAttr->bodyLoaded()) return finish(false);
        std::vector<uint8_t>& body = IndexAllocAttr->body;
        uint64_t offset = 0;
        const TByteView whole(body);
        // The block must lie wholly inside the body. A VCN past the allocation, or a block size of
        // zero, ends here.
        if (!blockOffset(vcn, offset) || bytesPerIndexBlock == 0 || !whole.has(offset, bytesPerIndexBlock)) {
            logf(LL_ERROR, "IdxBlock for VCN %d exceeds indexallocation body size %d",
                 {vcn, static_cast<uint64_t>(body.size())});
            return finish(false);
        }
        const TByteView block = whole.sub(offset, bytesPerIndexBlock);
        const int64_t mftNo = fRecord != nullptr ? fRecord->MFTNo : 0;
        if (!block.matches(0, "INDX")) {
            if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "Bad indexAllocation block signature! VCN=%d, MFTNo=%d", {vcn, mftNo});
            if (fRecord != nullptr) fRecord->AttributeError = fType;
            return finish(false);
        }
        // The body belongs to the allocation attribute; the fix-up puts the same bytes back on a second walk.
        ApplyFixup(body.data() + offset, bytesPerIndexBlock);
        if (!block.has(0x18, 16)) {
            logf(LL_ERROR, "dirIdx out of IdxBlock, VCN=%d, MFTNo=%d", {vcn, mftNo});
            return finish(false);
        }
        const bool sampling = (indexOptions & TFileRecord::roSampling) != 0;
        uint64_t entry = 0x18 + uint64_t{block.le32(0x18)};
        bool stop = false;
        while (!stop && block.has(entry, 24)) {
            const uint32_t length = block.le16(entry + 0x08);
            if (length == 0) break;
            const uint32_t flags = block.le32(entry + 0x0C);
            // A sub-node is walked before the entry that names it, keeping key order. A true from
            // any descendant makes this block's result true.
            if ((flags & TIdxDirEntry::HasSubNode) != 0) {
                int64_t sub;
                if (subNodeVCN(block, entry, length, sub)) {
                    if (ReadIndexBlock(depth + 1, sub)) result = true;
                } else {
                    stop = true;  // after this entry
                }
            }
            if ((flags & TIdxDirEntry::LastEntry) != 0) break;
            const TByteView e = block.sub(entry);
            if (TIdxDirEntry::keyInside(e)) {
                if (sampling) {
                    // sampledCount is kept across blocks and calls, so sampling takes at most
                    // MaxSampled entries from all INDX blocks together. An entry that AddDirEntry
                    // refuses still counts.
                    if (sampledCount >= MaxSampled) return finish(result);
                    if (AddDirEntry(e))
                        result = true;
                    else
                        stop = true;
                    ++sampledCount;
                } else if (sampledCount > 0) {
                    // A full walk after sampling passes over as many entries as were sampled,
                    // relying on meeting them first and in the same order.
                    --sampledCount;  // taken while sampling
                } else if (AddDirEntry(e)) {
                    result = true;
                } else {
                    // AddDirEntry refuses only an entry that names another parent, and the walk
                    // ends after it.
                    stop = true;
                }
            }
            entry += length;
        }
        return finish(result);
    } catch (Exception& e) {
        raiseException(e);
    }
}

bool TAttributeIndexRoot::AddDirEntry(TByteView entry) {
    try {
        const int64_t child = static_cast<int64_t>(entry.le64(0x00)) & MftNoMask;
        const int64_t parent = static_cast<int64_t>(entry.le64(0x10)) & MftNoMask;
        // Only a base record checks the parent; an extension record skips the check. A base record
        // numbered 0 takes the first entry's parent as its own number.
        if (fRecord != nullptr && !fRecord->fBaseRecordCont) {
            if (fRecord->MFTNo == 0) {
                fRecord->MFTNo = parent;
            } else if (fRecord->MFTNo != parent) {
                logf(LL_ERROR, "record MFTNo %d does not match to dirEntry ParentMFTNo %d", {fRecord->MFTNo, parent});
                return false;
            }
        }
        // The folder's own number and metadata records 0 to 11 count as taken without being
        // stored.
        if ((fRecord != nullptr && child == fRecord->MFTNo) || child <= LastMetadataRecord) return true;
        if (!dirEntries) dirEntries = std::make_unique<TDirEntryTable>();
        dirEntries->add(std::make_unique<TIdxDirEntry>(entry));
        return true;
    } catch (Exception& e) {
        raiseException(e);
    }
}
