#pragma once
// THFSAnalyser: the HFS+ kind of the engine's analysers. At the start of every chunk of a scan it looks for an
// HFS+ volume header or a catalog B-tree leaf node:
//   - in a lost-volume scan, each primary volume header that mounts becomes a lost partition of the disk,
//     from the volume's first disk block to its last (inside the disk);
//   - in a lost-file scan, volume headers delimit volumes (a primary header opens one, an alternate header at
//     a volume's end closes it, and opens it first when its primary header was lost), and the folder and file
//     records of leaf nodes become lost items of the volume open when the volume closes. Items whose parent
//     record was not found go into numbered "CNID %d" folders below the translated "OrphanedFolders".
// With disk blocks above 1024 bytes a volume header lies inside the block where its volume begins or ends;
// there the analyser looks at offset 1024 and 1024 bytes before the block's end as well.
//
// At a lost-file scan's end every volume found learns the scan's volumes in use (TPresentVolumes): one that lies
// where an HFS+ volume in use does is that volume, and reads as it; one that lies wholly in bytes a volume in use
// holds (an image kept in a live file, the HFS+ side of a hybrid disc) is that volume's content and reads as it is;
// any other is an older volume, whose files read only up to the first byte a volume in use holds.
//
// Ownership: the volumes belong to the engine's volume list once added; the collected items belong to the
// analyser until they are placed into their volume's tree (items collected before any volume header are
// dropped and freed). One scan at a time, in the scan's thread.

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "engine/abstract_analyser.h"
#include "foundation/byte_view.h"
#include "fs/hfs/hfs_btree.h"

class THFSVolume;
class THFSVolumeItem;

class THFSAnalyser : public TAbstractAnalyser {
public:
    // The chunk of a lost-file scan.
    static constexpr int32_t LostFilesChunkSize = 32768;

    explicit THFSAnalyser(TRecovery* recovery);
    ~THFSAnalyser() override;

    void scanBegin() override;
    void scan() override;
    void scanEnd() override;
    int32_t getPreferredAnalyseSize() override;
    bool canSkipAllocationBlock(bool isUsed, int64_t /*block*/) override { return isUsed; }

    // Whether the bytes at disk offset ofs are the volume header of a volume that mounts: a primary header
    // (volHdrOfs 1024) or the alternate one at a volume's end; volOfs is the volume's start on the disk.
    bool isVolumeHeader(TByteView header, int64_t ofs, int64_t& volOfs, int64_t& volHdrOfs);
    // The few bytes that rule a chunk out before any header probe or node walk: a volume-header signature
    // where a header may lie (the chunk's start; with disk blocks above 1024 bytes also 1024 bytes into the
    // chunk and 1024 bytes before the block's end) or, unless lostVolumes, the kind of a leaf node with
    // records. Every chunk in which scan would probe a header or find a leaf node passes, and so does a chunk
    // below 512 bytes (scan refuses it).
    static bool mayHoldStructure(TByteView chunk, int64_t diskBlockSize, bool lostVolumes) {
        const uint8_t* c = chunk.data();
        const uint64_t size = chunk.size();
        if (c == nullptr || size < 512) return true;
        const auto signatureAt = [c, size](uint64_t at) {
            if (at > size || size - at < hfs::kHeaderSize) return false;
            const uint16_t signature = static_cast<uint16_t>(c[at] << 8 | c[at + 1]);
            return signature == hfs::kHFSPlusSigWord || signature == hfs::kHFSXSigWord;
        };
        if (signatureAt(0)) return true;
        if (diskBlockSize > 1024 && (signatureAt(1024) || signatureAt(static_cast<uint64_t>(diskBlockSize) - 1024)))
            return true;
        return !lostVolumes && static_cast<int8_t>(c[8]) == hfs::kLeafNode && (c[10] | c[11]) != 0;
    }
    // Whether the chunk begins with a catalog leaf node; units is its size in 512-byte units.
    static bool isLeafNode(TByteView chunk, uint32_t& units);
    // The records of a leaf node of nodeSize bytes at the chunk's start; false when one does not lie inside.
    static bool parseLeafRecords(TByteView chunk, uint32_t nodeSize, std::vector<TKeyedRecord>& records);
    // Turns the folder and file records of a leaf node into lost items (one per distinct record); true when
    // at least one item was taken.
    bool collectCatalogRecords(TByteView node, const std::vector<TKeyedRecord>& records);
    // Places the collected items into currVolume's tree and forgets them.
    void assignItems();

    // The volume the collected items belong to (owned by the engine's volume list).
    THFSVolume* currVolume = nullptr;
    int32_t nodeSize = 0;
    // Folder CNID -> folder item; file identity -> file item (the items are not owned by the maps).
    std::map<uint64_t, THFSVolumeItem*> folderMap;
    std::map<uint64_t, THFSVolumeItem*> fileMap;
    // The collected items with their parent CNIDs, in the order found; owned until assigned.
    std::vector<std::pair<std::unique_ptr<THFSVolumeItem>, int64_t>> itemList;

private:
    // The disk's block size, taken at scanBegin (0: ask the disk).
    int64_t diskBlockSize_ = 0;
    // The volumes this scan opened (owned by the engine's volume list).
    std::vector<THFSVolume*> opened_;

    // The chunk, past the quick test of scan.
    void scanChunk();
    void lostVolumeAt(int64_t volOfs);
    void volumeHeaderAt(int64_t ofs, int64_t volOfs, int64_t volHdrOfs);
    THFSVolume* openVolume(int64_t volOfs, int64_t volHdrOfs);
    // Whether a probe volume at volOfs with its header volHdrOfs behind it mounts with a catalog, a bitmap and
    // a volume name.
    bool probeMounts(int64_t volOfs, int64_t volHdrOfs, bool needName);
    // Tells each volume opened whether it is in use, and the volumes in use (see the header comment).
    void learnPresentVolumes();
    // The item identity of a file record: its name, file id and parent id mixed into 64 bits.
    static uint64_t fileIdentity(const std::string& name, int64_t fileID, int64_t parentID);
};
