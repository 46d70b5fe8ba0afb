/*
 * Scans a disk chunk by chunk for HFS+ volume headers and catalog leaf nodes. scan first runs a
 * cheap byte test (mayHoldStructure), and scanChunk then probes header positions before it reads a
 * leaf node. In a lost-volume scan a mounting primary header becomes a lost partition. In a
 * lost-file scan a header opens or closes a volume, and leaf records are gathered in itemList,
 * folderMap and fileMap. assignItems moves the gathered items into currVolume's tree when a new
 * primary header begins, when an alternate header closes a volume, or at scanEnd. scanBegin must
 * run first, since it resets the per-scan state and takes the disk block size.
 */
#include "fs/hfs/hfs_analyser.h"

#include <algorithm>

#include "disk/cached_disk.h"
#include "engine/lost_partition.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "foundation/data_block.h"
#include "foundation/logger.h"
#include "fs/hfs/hfs_volume.h"
#include "fs/hfs/hfs_volume_item.h"

namespace {

// The highest node size in 512-byte units (32768 bytes).
constexpr uint32_t kMaxNodeUnits = 64;

// Only these two signature words pass; any other first word rules the bytes out.
bool isHFSPlusSignature(uint16_t signature) {
    return signature == hfs::kHFSPlusSigWord || signature == hfs::kHFSXSigWord;
}

}  // namespace

THFSAnalyser::THFSAnalyser(TRecovery* recovery) : TAbstractAnalyser(recovery, "THFSAnalyser") { itemList.reserve(16); }

THFSAnalyser::~THFSAnalyser() = default;

// Resets the per-scan state, so a second scan does not inherit the previous scan's current volume,
// opened volumes or node size.
void THFSAnalyser::scanBegin() {
    currVolume = nullptr;
    opened_.clear();
    nodeSize = 0;
    // The block size is at least 1 when a disk exists and 512 without one, so later divisions by
    // it never see zero.
    diskBlockSize_ = recovery->disk != nullptr ? std::max(recovery->disk->getBlockSize(), 1) : 512;
}

void THFSAnalyser::scanEnd() {
    // Only lost-file scans gather items and open volumes. assignItems runs first, so items
    // gathered since the last header land in currVolume before the opened volumes learn what is in
    // use.
    if (recovery->scanType != scanLostFiles) return;
    assignItems();
    learnPresentVolumes();
}

// The volumes in use are read once per recovery, only when none are cached, and the same shared
// list goes to every volume kept.
void THFSAnalyser::learnPresentVolumes() {
    if (!recovery->presentVolumes) recovery->readPresentVolumes();
    const std::shared_ptr<TPresentVolumes> present = recovery->presentVolumes;
    for (THFSVolume* v : opened_) {
        // Each volume is reset first, so one skipped below (no list, an empty list, or a
        // non-positive block size) keeps neither a present list nor an own volume.
        v->presentVolumes.reset();
        v->ownPresent = nullptr;
        if (!present || present->empty() || v->getAllocBlockSize() <= 0) continue;
        const int64_t start = v->diskOffset;
        // end is the byte past the last allocation block; e.g. start 1048576 with 1000 blocks of
        // 4096 bytes gives end 5144576.
        const int64_t end = start + v->allocBlocks * v->getAllocBlockSize();
        // A present volume is this one when its start (diskOffset plus shift) equals this volume's
        // start and it is itself HFS+. When several match, the last one wins.
        for (const auto& p : present->volumes())
            if (p.volume->diskOffset + p.shift == start && dynamic_cast<THFSVolume*>(p.volume) != nullptr)
                v->ownPresent = p.volume;
        if (v->ownPresent != nullptr) {
            logf(LL_INFO, "HFS+ volume \"%s\" at %d is the volume in use there", {v->name, start});
        } else if (present->holdsAsContent(start, end)) {
            logf(LL_INFO, "HFS+ volume \"%s\" at %d lies in bytes a volume in use holds: its content, read as it is",
                 {v->name, start});
            continue;
        } else {
            logf(LL_INFO, "HFS+ volume \"%s\" at %d is not in use: its files read up to a volume in use's bytes",
                 {v->name, start});
        }
        // Both the own-volume case and the older-volume case keep the shared list.
        v->presentVolumes = present;
    }
    // Emptied so that a later call does not revisit these volumes.
    opened_.clear();
}

// Lost-file scans read fixed 32768-byte chunks; other scans read one allocation block of the
// analysed volume, or 512 bytes when there is none.
int32_t THFSAnalyser::getPreferredAnalyseSize() {
    if (recovery->scanType == scanLostFiles) return LostFilesChunkSize;
    return recovery->analyseVolume != nullptr ? recovery->analyseVolume->getAllocBlockSize() : 512;
}

// ---- The chunk

void THFSAnalyser::scan() {
    // Most chunks hold neither a header nor a leaf node: a few bytes tell, before anything else is asked.
    const TByteView chunk(*recovery->dataBlock);
    const bool lostVolumes = recovery->scanType == scanLostVolumes;
    // The pass over quiet blocks needs a known block size and a full sector of data; anything else
    // falls through to the direct test below.
    if (diskBlockSize_ > 0 && chunk.data() != nullptr && chunk.size() >= 512) {
        // The same bytes tell it of the blocks behind it in memory: the scan hands over none that is passed over.
        const uint64_t size = chunk.size();
        // The test reads a node's first 12 bytes and a signature where a header may lie.
        const int64_t reach = diskBlockSize_ > 1024 ? diskBlockSize_ : 12;
        // The predicate calls a block quiet when mayHoldStructure rules it out, reading it as a
        // chunk of this chunk's size. A true result leaves this chunk untouched.
        if (recovery->passOverQuietBlocks(quietUntil, reach, [this, size, lostVolumes](const uint8_t* p, int64_t, int64_t) {
                return !mayHoldStructure(TByteView(p, size), diskBlockSize_, lostVolumes);
            }))
            return;
    }
    // mayHoldStructure passes every chunk in which scanChunk could probe a header or find a leaf
    // node, so returning here loses nothing.
    if (diskBlockSize_ > 0 && !mayHoldStructure(chunk, diskBlockSize_, lostVolumes)) return;
    scanChunk();
}

void THFSAnalyser::scanChunk() {
    const TDataBlock& block = *recovery->dataBlock;
    const TByteView chunk(block);
    int64_t diskBlockSize = diskBlockSize_;
    // diskBlockSize_ is 0 only before scanBegin has run, and the disk is asked in that case.
    if (diskBlockSize == 0) diskBlockSize = recovery->disk != nullptr ? std::max(recovery->disk->getBlockSize(), 1) : 512;
    // The header positions and the leaf test both need at least one 512-byte sector.
    if (chunk.size() < 512) raiseException(EFatalError("dunno, we need at least some data..."));
    const int64_t ofs = recovery->ScanDiskOfs;

    // Where a volume header may lie in this chunk: at its start, and inside a disk block larger than the
    // header's distance from a volume's start or end.
    int64_t positions[3] = {0, -1, -1};
    if (diskBlockSize > 1024) {
        positions[1] = 1024;
        if (diskBlockSize - 1024 != 1024) positions[2] = diskBlockSize - 1024;
    }
    for (int64_t at : positions) {
        // A position outside the chunk, or one without room for a whole header, is passed over.
        if (at < 0 || !chunk.has(static_cast<uint64_t>(at), hfs::kHeaderSize)) continue;
        if (!isHFSPlusSignature(chunk.be16(static_cast<uint64_t>(at)))) continue;
        int64_t volOfs = 0, volHdrOfs = 0;
        // The disk offset handed on is the header's own offset; isVolumeHeader works out where its
        // volume starts.
        if (!isVolumeHeader(chunk.sub(static_cast<uint64_t>(at)), ofs + at, volOfs, volHdrOfs)) continue;
        if (recovery->scanType == scanLostVolumes) {
            // An alternate header says nothing a primary one does not.
            if (volHdrOfs == hfs::kVolumeHeaderOfs) lostVolumeAt(volOfs);
        } else {
            volumeHeaderAt(ofs + at, volOfs, volHdrOfs);
        }
        // Only the first header that mounts in a chunk is acted on, and a chunk with a header is
        // never also read as a leaf node.
        return;
    }
    // Lost-volume scans care only about headers.
    if (recovery->scanType == scanLostVolumes) return;

    uint32_t units = 0;
    if (!isLeafNode(chunk, units)) return;
    // isLeafNode gives a power of two from 1 to 64 units, so size lies between 512 and 32768
    // bytes.
    const int32_t size = static_cast<int32_t>(units * 512);
    if (static_cast<uint64_t>(size) > chunk.size()) {
        logf(LL_ERROR, "wrong leaf node size = %d. Exiting.", {size});
        return;
    }
    // nodeSize only records the size last seen, so that a change is logged.
    if (size != nodeSize) {
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "node size changed to: %d", {size});
        nodeSize = size;
    }
    std::vector<TKeyedRecord> records;
    // The rest of the node is skipped only when at least one item was taken from it.
    if (parseLeafRecords(chunk, static_cast<uint32_t>(size), records) &&
        collectCatalogRecords(chunk.sub(0, static_cast<uint64_t>(size)), records)) {
        const int64_t next = ofs + size - static_cast<int64_t>(chunk.size());
        if (next > ofs) recovery->skipScanToOfs(next);
    }
}

// A throwaway probe at the primary header offset decides whether the volume mounts. No partition
// is built for one that does not mount.
void THFSAnalyser::lostVolumeAt(int64_t volOfs) {
    TCachedDisk* disk = recovery->disk;
    THFSVolume probe(disk, recovery->scanParams.get());
    probe.setDiskOffset(volOfs);
    probe.volumeHeaderOfs = hfs::kVolumeHeaderOfs;
    if (!probe.mount(true)) return;
    // The volume's disk blocks, from the one where it begins to the one that holds its last byte, and never
    // behind the disk's end.
    const int64_t diskBlockSize = std::max(disk->getBlockSize(), 1);
    const int64_t diskBlocks = disk->getBlockCount();
    const int64_t volumeBytes = probe.allocBlocks * int64_t{probe.getAllocBlockSize()};
    const int64_t first = volOfs / diskBlockSize;
    // e.g. volOfs 1048576, 512-byte disk blocks and 1000 allocation blocks of 4096 bytes give
    // first 2048 and last 2048 + 8000 - 1 = 10047, clamped to the disk's last block.
    const int64_t last = std::min(first + (volumeBytes + diskBlockSize - 1) / diskBlockSize - 1, diskBlocks - 1);
    // first exceeds last when the volume starts past the disk's end, or when its size is 0 (last
    // is then first - 1).
    if (first > last) return;
    std::unique_ptr<TDisk> partition =
        std::make_unique<TLostPartition>(probe.name, disk->getBaseDisk(), first, last, fsHFS);
    // The raw pointer is taken before addPartition is handed the owning pointer.
    TDisk* added = partition.get();
    if (!disk->addPartition(partition)) return;  // found before
    logf(LL_INFO, "adding lost volume at block: %d", {first});
    // Listeners learn of the new partition before the item is reported.
    recovery->fireDiskListChanged();
    notifyItemFound(added);
}

// The volume is registered with the engine before it is mounted. When addVolume refuses it, the
// unique_ptr frees it and nullptr is returned.
THFSVolume* THFSAnalyser::openVolume(int64_t volOfs, int64_t volHdrOfs) {
    auto volume = std::make_unique<THFSVolume>(recovery->disk, recovery->scanParams.get());
    THFSVolume* v = volume.get();
    if (recovery->addVolume(fsHFS, v) == nullptr) return nullptr;
    volume.release();  // the engine's volume list owns it now
    // Kept in opened_ so that learnPresentVolumes can tell it about the volumes in use at scanEnd.
    opened_.push_back(v);
    notifyItemFound(v);
    v->setDiskOffset(volOfs);
    v->volumeHeaderOfs = volHdrOfs;
    v->mount(false);
    return v;
}

void THFSAnalyser::volumeHeaderAt(int64_t ofs, int64_t volOfs, int64_t volHdrOfs) {
    logf(LL_INFO, "volume header found - volOfs=%d, volHdrOfs=%d", {volOfs, volHdrOfs});
    // A primary header lies exactly kVolumeHeaderOfs bytes past its volume's start, so a header
    // farther in is the alternate copy at the volume's end.
    if (ofs - hfs::kVolumeHeaderOfs > volOfs) {
        // The copy at a volume's end: the volume ends here.
        log(LL_INFO, "it is an alternate volume header");
        if (!itemList.empty()) {
            // A volume is opened here only when items were gathered with none open, which means
            // its primary header was not found.
            if (currVolume == nullptr) currVolume = openVolume(volOfs, volHdrOfs);
            assignItems();
        }
        // Items found after an alternate header wait for the next primary header. Until it comes,
        // assignItems drops them, since there is no volume to place them in.
        currVolume = nullptr;
    } else {
        // A new volume begins: what was collected belongs to the previous one.
        assignItems();
        currVolume = openVolume(volOfs, volHdrOfs);
    }
    if (currVolume != nullptr) {
        logf(LL_INFO, "currVolume allocBlockSize = %d", {currVolume->getAllocBlockSize()});
        logf(LL_INFO, "currVolume diskOfs        = %d", {currVolume->diskOffset});
    }
    // The root item is reported so that views refresh after a volume opens or fills.
    recovery->fireRecoveryItemFound(recovery->getRootItem());
}

// ---- Volume headers

bool THFSAnalyser::probeMounts(int64_t volOfs, int64_t volHdrOfs, bool needName) {
    // The probe lives on the stack and is freed on return. A diskOffset that reads back other than
    // volOfs is refused.
    THFSVolume probe(recovery->disk, recovery->scanParams.get());
    probe.setDiskOffset(volOfs);
    if (probe.diskOffset != volOfs) return false;
    probe.volumeHeaderOfs = volHdrOfs;
    // A mount without a catalog B-tree or an allocation bitmap cannot hold items.
    if (!probe.mount(false) || !probe.catalogFile || probe.allocationBitmap.empty()) return false;
    // The volume name and the catalog node size are checked only when needName is set.
    return !needName || (isValidNodeSize(probe.catalogFile->header.nodeSize) && probe.volumeNameFound);
}

bool THFSAnalyser::isVolumeHeader(TByteView header, int64_t ofs, int64_t& volOfs, int64_t& volHdrOfs) {
    if (header.size() < hfs::kHeaderSize || !isHFSPlusSignature(header.be16(0))) return false;
    // Only a header with a block size that a volume may have is worth a probe mount.
    const uint32_t blockSize = header.be32(40);
    TDisk* disk = recovery->disk;
    // The block size must pass isValidAllocBlockSize and be a power of two; e.g. 4096 passes (4096
    // & 4095 == 0) and 3000 fails.
    if (!isValidAllocBlockSize(blockSize, disk) || (blockSize & (blockSize - 1)) != 0) return false;
    const int64_t diskBlockSize = disk != nullptr ? std::max(disk->getBlockSize(), 1) : 512;
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "potential hfs volume header at ofs %d (block %d)", {ofs, ofs / diskBlockSize});
    // A header before disk offset kVolumeHeaderOfs is refused outright, so neither reading below
    // is tried for it.
    if (ofs < hfs::kVolumeHeaderOfs) return false;

    bool valid = false;
    {
        // First the header is read as a primary one, with the volume starting kVolumeHeaderOfs
        // bytes earlier. The probe is scoped so that it is freed before the alternate probes.
        THFSVolume probe(disk, recovery->scanParams.get());
        probe.setDiskOffset(ofs - hfs::kVolumeHeaderOfs);
        if (probe.diskOffset != ofs - hfs::kVolumeHeaderOfs) return false;
        if (!probe.mount(false) || !probe.catalogFile || probe.allocationBitmap.empty()) return false;
        valid = isValidNodeSize(probe.catalogFile->header.nodeSize) && probe.volumeNameFound;
    }
    if (valid) {
        volOfs = ofs - hfs::kVolumeHeaderOfs;
        volHdrOfs = hfs::kVolumeHeaderOfs;
    } else {
        log(LL_DEBUG, "invalid catalog node size or no volume name found => checking for alternate volume header...");
        // The alternate header lies 1024 bytes before the volume's end; the volume may end up to one allocation
        // block (less a sector) behind its last allocation block.
        const int64_t volumeBytes = int64_t{header.be32(44)} * blockSize;
        // slack walks by disk blocks up to blockSize - 512; e.g. 4096-byte allocation blocks on
        // 512-byte disk blocks try slack 0, 512, ... 3584, which is 8 candidates.
        for (int64_t slack = 0; slack <= int64_t{blockSize} - 512 && !valid; slack += diskBlockSize) {
            const int64_t cand = ofs + hfs::kVolumeHeaderOfs - volumeBytes - slack;
            // Larger slack only moves the candidate further back, so the first negative one ends
            // the search.
            if (cand < 0) break;
            if (wouldLog(LL_DEBUG))
                logf(LL_DEBUG, "trying diskOfs=%d, volumeHeaderOfs=%d...", {cand, ofs - cand});
            // volHdrOfs is the header's distance from the candidate start, so a mount reads the
            // alternate header as its own.
            if (probeMounts(cand, ofs - cand, true)) {
                if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "found diskOfs=%d", {cand});
                volOfs = cand;
                volHdrOfs = ofs - cand;
                valid = true;
            } else {
                log(LL_DEBUG, "does not look like an alternate volume header");
            }
        }
        if (!valid) return false;
    }
    log(LL_INFO, "================== seem to be valid volume header ====================");
    logf(LL_INFO, "volOfs:         %d", {volOfs});
    logf(LL_INFO, "volHdrOfs:      %d", {volHdrOfs});
    logf(LL_INFO, "signature:      %x", {header.be16(0)});
    logf(LL_INFO, "folderCount:    %d", {header.be32(36)});
    logf(LL_INFO, "fileCount:      %d", {header.be32(32)});
    logf(LL_INFO, "allocBlockSize: %d", {blockSize});
    return true;
}

// ---- Leaf nodes

bool THFSAnalyser::isLeafNode(TByteView chunk, uint32_t& units) {
    if (chunk.size() < 512) return false;
    // The node kind lies at byte 8 of the descriptor and the record count at bytes 10-11.
    if (static_cast<int8_t>(chunk.u8(8)) != hfs::kLeafNode) return false;
    const uint32_t numRecords = chunk.be16(10);
    if (numRecords == 0) return false;
    // The first record always begins behind the 14-byte descriptor: the last two bytes of the node say 14.
    uint32_t found = 0;
    // Takes the first 512-byte boundary whose last two bytes read 14; e.g. a 4096-byte node with
    // 14 at bytes 4094-4095, and not at 510, 1022 and so on, gives 8.
    for (uint32_t u = 1; u <= kMaxNodeUnits; ++u) {
        const uint64_t at = uint64_t{u} * 512 - 2;
        // Reaching past the chunk before a match rules the chunk out.
        if (!chunk.has(at, 2)) return false;
        if (chunk.be16(at) == hfs::kNodeDescriptorSize) {
            found = u;
            break;
        }
    }
    if (found == 0 || (found & (found - 1)) != 0) return false;
    const uint64_t size = uint64_t{found} * 512;
    // The offset table must fit behind the descriptor; e.g. a 512-byte node holds at most (512 -
    // 14) / 2 = 249 records.
    if (uint64_t{numRecords} > (size - hfs::kNodeDescriptorSize) / 2) return false;
    uint32_t previous = 0;
    // Record offsets are read backwards from the node's end and must rise strictly.
    for (uint32_t i = 0; i < numRecords; ++i) {
        const uint32_t offset = chunk.be16(size - 2 * (uint64_t{i} + 1));
        if (i > 0 && offset <= previous) return false;
        previous = offset;
    }
    units = found;
    return true;
}

bool THFSAnalyser::parseLeafRecords(TByteView chunk, uint32_t size, std::vector<TKeyedRecord>& records) {
    records.clear();
    const TByteView node = chunk.sub(0, size);
    THFSBTNodeDescriptor descriptor;
    if (!DecodeNodeDescriptor(node, descriptor)) return false;
    if (descriptor.numRecords == 0) return true;
    // -1 asks ParseRecords to read each key's length from the record itself, as leaf keys vary in
    // length.
    return THFSBTreeNode::ParseRecords(node, descriptor.numRecords, -1, records);
}

// The name's bytes are folded into h with multiplier 132, then fileID is added shifted into the
// upper 32 bits, and parentID is added. The arithmetic wraps modulo 2^64. e.g. name "a" (97),
// fileID 20 and parentID 2 give 97 + 20 * 2^32 + 2.
uint64_t THFSAnalyser::fileIdentity(const std::string& name, int64_t fileID, int64_t parentID) {
    uint64_t h = 0;
    for (unsigned char c : name) h = h * 132 + c;
    return h + (static_cast<uint64_t>(fileID) << 32) + static_cast<uint64_t>(parentID);
}

bool THFSAnalyser::collectCatalogRecords(TByteView node, const std::vector<TKeyedRecord>& records) {
    bool taken = false;
    for (const TKeyedRecord& r : records) {
        // keyOfs lies past the key-length field, so the key begins with the 4-byte parent CNID,
        // followed by the name from byte 4.
        const TByteView key = node.sub(r.keyOfs, static_cast<uint64_t>(r.keyLength));
        const TByteView data = node.sub(r.dataOfs, r.dataEnd - r.dataOfs);
        const int64_t parentID = key.be32(0);
        const uint16_t recordType = data.be16(0);
        // Only folder and file records become items; any other record type is passed over.
        if (recordType != hfs::kFolderRecord && recordType != hfs::kFileRecord) continue;
        THFSCatalogEntry entry;
        if (!DecodeCatalogEntry(data, entry)) continue;  // shorter than its type's record
        // Reserved CNIDs are the volume's own structures, not user items.
        if (entry.id <= hfs::kLastReservedCNID) continue;
        // Folders are told apart by CNID and files by fileIdentity, so a record already taken from
        // an earlier node is not taken twice.
        if (recordType == hfs::kFolderRecord && folderMap.count(entry.id) != 0) continue;
        const std::string name = hfsUniStrToUTF8(key.sub(4), r.keyLength);
        if (name.empty()) continue;
        uint64_t identity = 0;
        if (recordType == hfs::kFileRecord) {
            identity = fileIdentity(name, entry.id, parentID);
            if (fileMap.count(identity) != 0) continue;
        }
        std::unique_ptr<THFSVolumeItem> item = THFSVolumeItem::FromCatalogRecord(name, data, currVolume);
        if (!item) continue;
        // Every item gathered here is marked lost.
        item->flags |= TVolumeItem::LOST;
        THFSVolumeItem* found = item.get();
        if (recordType == hfs::kFolderRecord)
            folderMap[entry.id] = found;
        else
            fileMap[identity] = found;
        // itemList owns the item and keeps its parent CNID for assignItems; the maps hold only raw
        // pointers into it.
        itemList.emplace_back(std::move(item), parentID);
        notifyItemFound(found);
        taken = true;
    }
    return taken;
}

// ---- Placing the collected items

void THFSAnalyser::assignItems() {
    if (itemList.empty()) return;
    // With no volume or no root item, the gathered items are dropped. Clearing itemList frees
    // them, and the maps are cleared with it so they hold no dangling pointers.
    if (currVolume == nullptr || currVolume->rootItem == nullptr) {
        logf(LL_WARNING, "cannot assign %d items (no volume header found!)", {static_cast<uint64_t>(itemList.size())});
        itemList.clear();
        folderMap.clear();
        fileMap.clear();
        return;
    }
    logf(LL_INFO, "sorting %d items...", {static_cast<uint64_t>(itemList.size())});
    TVolumeItem* root = currVolume->rootItem;
    TVolumeItem* orphans = nullptr;
    uint64_t nonOrphaned = 0, orphaned = 0;
    for (auto& [owned, parentID] : itemList) {
        recovery->fireProgressEvent(false, -1);
        THFSVolumeItem* item = owned.get();
        // Each item was built against whatever currVolume was when it was gathered, possibly none,
        // and is bound here to the volume it is placed in.
        item->bindToVolume(currVolume);
        TVolumeItem* parent = nullptr;
        // The parent is chosen in three steps: a gathered folder with that CNID, the volume root
        // for the root CNID, and otherwise a new orphan folder.
        if (auto it = folderMap.find(static_cast<uint64_t>(parentID)); it != folderMap.end()) {
            parent = it->second;
            ++nonOrphaned;
            // A folder that would hang below itself goes to the root.
            if (parent->isInParentChain(item)) parent = root;
        } else if (parentID == hfs::kRootFolderID) {
            parent = root;
            ++nonOrphaned;
        } else {
            ++orphaned;
            // OrphanedFolders is found or made at most once per call, and only when an orphan
            // turns up.
            if (orphans == nullptr) orphans = root->findOrAddFolder(recovery->translate("OrphanedFolders"));
            // A new folder: nothing refuses it as a child.
            auto* f = new THFSVolumeItem(Format("CNID %d", {parentID}), 0, true, currVolume);
            orphans->addChild(f);
            // Registered in folderMap, so later items with the same missing parent share this one
            // CNID folder.
            folderMap[static_cast<uint64_t>(parentID)] = f;
            parent = f;
        }
        // An item the tree takes now belongs to the tree, so the unique_ptr lets go of it.
        if (parent->addChild(item)) owned.release();  // refused ones are freed with the list
    }
    log(LL_INFO, "removing empty folders");
    // With every item placed, the whole tree is tidied from the root: empty folders go first, then
    // duplicate sibling names are made unique.
    root->removeEmptyFolders(true, 0, false);
    log(LL_INFO, "renaming duplicate names");
    root->makeChildNamesUnique(true, false);
    logf(LL_INFO, "nonOrphanedItemCount: %d", {nonOrphaned});
    logf(LL_INFO, "orphanedItemCount:    %d", {orphaned});
    // All three are emptied, so the next volume starts with no items or lookups from this one.
    itemList.clear();
    folderMap.clear();
    fileMap.clear();
    log(LL_INFO, "done!");
}
