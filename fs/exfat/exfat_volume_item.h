#pragma once
// TExFATVolumeItem: an exFAT file or folder: its dates, size and first cluster, its children loaded on demand
// from its folder's clusters, and its data read along its FAT chain or, for a contiguous item (EXFAT_CONTIGUOUS)
// or a volume without a FAT, in one piece from its first cluster.
//
// TExFATVolumeItemVisitor turns the entry sets of a directory walk into children of a folder;
// TExFATGetRootInfoVisitor takes the label, bitmap and up-case table of a root directory while a volume mounts.

#include <cstdint>
#include <string>

#include "engine/volume_item.h"
#include "fs/exfat/exfat_dir_parser.h"

class TExFATVolume;

class TExFATVolumeItem : public TVolumeItem {
public:
    TExFATVolumeItem(const std::string& name, bool isFolder, int64_t size, int64_t firstCluster, TVolume* volume);

    int64_t getID() override { return firstCluster; }
    int64_t getFirstCluster() override { return firstCluster; }
    int64_t getEntryDiskOffset() override { return entryDiskOffset; }
    // The disk offset of the FAT entry of the first cluster in the FAT in use; 0 for a contiguous item.
    int64_t getMetadataDiskOffset() override;
    int64_t getFirstDataBlock() override;
    uint32_t getModificationTime() override { return static_cast<uint32_t>(modificationTime); }
    uint32_t getCreationTime() override { return static_cast<uint32_t>(creationTime); }
    uint32_t getAccessTime() override { return static_cast<uint32_t>(accessTime); }
    int64_t getSize() override { return size; }
    // Lists the folder once (false when it has children already or is no folder); a folder whose first
    // cluster is its own or an ancestor's lists nothing, nor does one of a volume whose geometry is not known.
    // The children of a lost folder are lost. Never raises.
    bool addChildren(int32_t depth) override;
    // count bytes at offset: contiguously, or along the chain (a sequential read walks the chain once; where the
    // chain is gone, see nextReadCluster); a stale entry's (staleEntry) in one run. The bytes delivered before the
    // chain ended, contiguous data reached the heap's last cluster or the disk's end, a read failed or the data met
    // a cluster that a volume in use holds (heldNow: another present volume's, or, for a deleted file or a stale
    // entry, one its own bitmap marks in use, wherever its chain leads); 0 when nothing was read, and always 0 on a
    // volume whose geometry is not known (the save reports such a file as not read). Nothing of a deleted file or a
    // stale entry whose first cluster a file or folder holds now (TExFATVolume::firstClusterTaken): it was
    // overwritten from its first byte.
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override;
    // Overwritten: a deleted file or a stale entry whose first cluster is held now, or one whose read was cut at its
    // first cluster because a volume in use holds it. layoutGuessed: a file not deleted whose read met the end of its
    // chain where the file goes on (nextReadCluster); a stale entry whose clusters are chained and whose read went
    // past its first cluster; a deleted or lost file, or one of a volume the analyser built, whose clusters are
    // chained but whose read leaves the chain (a free or bad entry, or a volume without a FAT) and then steps over
    // clusters in use or meets a cluster that another entry of the volume names as its first (a deleted file's first
    // cluster among them, where its own entry in the FAT is free). endsAtDataInUse: a read cut where a volume in use
    // holds a later cluster of the file. None otherwise (a contiguous file's layout is its entry's). Where the read
    // gives none: sharedWithVolumeInUse where an entry of another volume in use gives a cluster the reads took to a
    // file (noteRead), else damagedEntry for a file whose entry set's checksum fails (entryDamaged).
    TDataShortfall getDataShortfall() override;
    // Adds the entry sets of an entry run as children, with extraFlags.
    void addSequence(const TDirEntriesSeq& seq, uint64_t extraFlags);

    TExFATVolume* exfatVolume() const;

    int64_t entryDiskOffset = 0;
    int64_t firstCluster;
    int32_t modificationTime = 0;
    int32_t creationTime = 0;
    int32_t accessTime = 0;
    uint16_t nameHash = 0;
    uint16_t attributes = 0;
    int64_t size;
    // Its entry set's checksum fails: a byte of its entries was changed, so its name, size, times or place may be
    // wrong.
    bool entryDamaged = false;

private:
    bool namesAncestorCluster() const;
    // What the reads learned about the file's data (getDataShortfall without the entry's own damage).
    TDataShortfall readShortfall();
    // A deleted file whose first cluster a file or folder holds now.
    bool overwritten() const;
    // Where the last chain read stopped: cluster index and cluster number.
    int64_t cursorIndex_ = -1;
    uint32_t cursorCluster_ = 0;
    TDataShortfall shortfall_ = TDataShortfall::none;
    // Whether a volume in use holds the cluster now, so that none of its bytes are the file's: another present
    // volume marks it in use, or, with bitmapHolds (a deleted file, a stale entry), the volume's own bitmap does
    // (a file written since holds it; the chain a deleted file left in the FAT leads there as well as a chain
    // cleared with it could).
    bool heldNow(int64_t cluster, bool bitmapHolds);
    // A stale entry: a file (not deleted) outside the volume's live tree (lost, or below a deleted folder) whose
    // entry lies in a cluster that the bitmap of the volume in use (its own, mounted, or the present volume's whose
    // layout it took) marks free: an older volume's entry, formatted over, or one a folder's deletion left. That
    // volume's FAT does not hold its chain: its data is read in one run from its first cluster, only up to the first
    // cluster the bitmap marks in use, and nothing of it where a file holds its first cluster now.
    bool staleEntry() const;
    // The cluster after one of the file's on a read along its chain, 0 where the read ends. A deleted file's goes
    // on as TExFATVolume::nextChainCluster has it. Another file's follows its chain; where that is gone (a free or
    // bad entry where the file goes on: a live file whose chain was never written, a card pulled before the FAT's
    // write-back) the read goes on into the next cluster only while no other file holds it (the bitmap marks it in
    // use, its own FAT entry is free, and no other live entry names it as its first), and chainBroken_ is set.
    uint32_t nextReadCluster(uint32_t cluster, bool deleted);
    bool chainBroken_ = false;
    // Notes that a read ended at the file offset because a volume in use holds the cluster there.
    void noteCutAt(int64_t offset);
    // Notes that a read takes the disk bytes from diskOfs on: where an entry of another volume in use over
    // the volume's heap gives one of them to a file (TVolume::rivalGivesToAFile), the saved bytes may be that file's
    // (sharedWithRival_).
    void noteRead(int64_t diskOfs, int64_t bytes);
    bool sharedWithRival_ = false;
};

class TExFATVolumeItemVisitor : public TExFATDirectoryVisitor {
public:
    TExFATVolumeItemVisitor(TExFATVolumeItem* parent, uint64_t extraFlags) : extraFlags(extraFlags), parent(parent) {}
    void visitLabel(std::u16string_view) override {}
    void visitBitmap() override {}
    void visitUpcase(uint32_t) override {}
    void visitFileEntrySet() override;

    uint64_t extraFlags;
    TExFATVolumeItem* parent;
};

class TExFATGetRootInfoVisitor : public TExFATDirectoryVisitor {
public:
    explicit TExFATGetRootInfoVisitor(TExFATVolume* volume) : volume(volume) {}
    void visitLabel(std::u16string_view label) override;
    void visitBitmap() override;
    void visitUpcase(uint32_t tableChecksum) override;
    void visitFileEntrySet() override {}

    TExFATVolume* volume;
};
