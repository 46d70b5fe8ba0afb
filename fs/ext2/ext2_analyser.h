#pragma once
// TEXT2Analyser: the ext2/3 analyser of a scan.
//   - Lost-volume scan: every superblock (revision 1) whose volume lies wholly on the disk becomes a lost
//     partition "EXT2" of the disk, whichever copy it is; it is looked for at the start of each disk block
//     and, on disks of blocks above 1024 bytes, at every 1024 bytes inside one (where the primary superblock
//     of a volume that begins on the block lies, and the copies of 1 KiB-block volumes); the partition's
//     session offset tells the mount where that copy lies. The copies of one volume name the same partition,
//     which the disk keeps once.
//   - Lost-file scan: each volume found so is added to the engine (once, whichever copy is met first) and
//     its tree is rebuilt from all of its directory inodes (recovertree): entries whose directory is not
//     itself listed anywhere go below "OrphanedFolders/inode <n>". Its items are lost, but on a volume in use
//     (the mounted one, a partition's: learnPresentVolumes) those its root reaches are its live files.
//   - Deleted-file scan of a mounted ext2/3 volume: at the first chunk, every inode with a size whose first
//     data block the block bitmap marks free becomes a deleted item "inode <n>" (recoverdeleted). Inodes
//     whose block pointers hold no block numbers (fast symbolic links, devices) are left out.
//   A volume that is not one of the scan's volumes in use (an old volume a partition's volume was formatted
//   over, a lost partition opened under one, one the scan's end finds older than a volume of another kind over it:
//   engine/volume_age.h) reads its files only up to the first byte a volume in use uses.
//
// Rebuilt volumes belong to the engine's volume list, lost partitions to the disk, items to the tree. One
// scan, the engine's worker thread. Per chunk the analyser reads one 16-bit magic per place unless it finds
// one (mayBeSuperblock).

#include <cstdint>
#include <vector>

#include "engine/abstract_analyser.h"

class TEXT2Volume;
struct TBootIdentity;
class TVolumeItem;

class TEXT2Analyser : public TAbstractAnalyser {
public:
    explicit TEXT2Analyser(TRecovery* recovery, const char* className = "TEXT2Analyser");
    ~TEXT2Analyser() override;

    void scanBegin() override;
    void scan() override;
    void scanEnd() override;
    // The analysed volume's allocation block size.
    int32_t getPreferredAnalyseSize() override;
    bool canSkipAllocationBlock(bool isUsed, int64_t /*block*/) override { return isUsed; }

    // Whether the chunk at disk byte offset ofs starts with a revision-1 superblock that the volume accepts.
    // The volume then starts at volOfs: 1024 bytes before a primary superblock, at the start of the group
    // (first data block + groupNo x blocksPerGroup blocks) before a backup copy. False when that start would
    // lie before the disk.
    bool isSuperblock(const uint8_t* chunk, int32_t size, int64_t ofs, uint32_t& blockCount, uint16_t& groupNo,
                      uint32_t& blockSize, uint32_t& blocksPerGroup, int64_t& volOfs);
    // The few bytes that rule a place out before isSuperblock: the magic and revision 1 at the chunk's start.
    // Every chunk isSuperblock accepts passes.
    static bool mayBeSuperblock(const uint8_t* chunk, int32_t size);
    // Rebuilds the volume's tree below root from every directory inode (see the source).
    void recovertree(TEXT2Volume* volume, TVolumeItem* root);
    // Adds the deleted inodes of the volume below root.
    void recoverdeleted(TEXT2Volume* volume, TVolumeItem* root);

    // The volumes this scan added (owned by the engine).
    std::vector<TEXT2Volume*> volumes;
    bool deletedDone = false;

private:
    // The chunk, past the quick test of scan.
    void scanChunk();
    // The disk blocks a volume of blockCount blocks of blockSize bytes at volOfs covers: false when it does
    // not start on a disk block or does not end inside the disk.
    bool volumeBlocks(int64_t volOfs, uint32_t blockCount, uint32_t blockSize, int64_t& first, int64_t& last) const;
    void addLostPartition(int64_t ofs, int64_t volOfs, int64_t first, int64_t last);
    void addLostVolume(int64_t ofs, int64_t volOfs, uint32_t blockCount, uint32_t blockSize, uint16_t groupNo);
    // Whether the superblock at disk byte ofs, which names a volume at volOfs, is a copy of a volume in use that it
    // lies in (engine/volume_age.h: VolumeInUseCopied): that volume's content, no volume.
    bool copiesVolumeInUse(int64_t ofs, int64_t volOfs);
    // The identity of the superblock at disk byte ofs (TEXT2Volume::identityOf; none where it does not read).
    TBootIdentity superblockIdentity(int64_t ofs);
    // Whether the volume is one of the scan's volumes in use: the list's entry is the volume itself, or an ext2/3
    // volume on the same disk at the same offset with the same geometry (a partition's, mounted over the scanned
    // disk), a volume that lies outside every volume in use but those of other kinds found on the walk (found where
    // nothing else is, it is one itself), or one that lies wholly in a live file of one (that file's content, an image
    // kept on the card, read as it is); these two, where they mounted, join the list. Otherwise the volume learns the
    // list and reads only up to the bytes its volumes use.
    bool learnPresentVolumes(TEXT2Volume* volume);
    // Whether the walk goes on (false once the user cancelled), asked for every inode.
    bool walkGoesOn(uint64_t n, uint32_t count, const char* what);
};
