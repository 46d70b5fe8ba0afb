#pragma once
// TNTFSVolume: the NTFS kind of the engine's volume. A mounted volume has read its geometry from the boot
// sector (TNTFSParams), holds the $MFT record (through which every other FILE record is read) and the cluster
// bitmap, and answers isAllocationBlockUsed from that bitmap so that a carving scan passes over the clusters
// live files use. It reads whole clusters for the attribute reader and never outside its cluster count.
//
// Ownership: the volume owns its parameters, the $MFT record and the bitmap, and a staging buffer of one
// cluster that the attribute reader borrows for partial clusters. Volumes rebuilt from FILE records found on a
// medium share one set of found-record tables (TRecordPools) by shared pointer, so the records outlive every
// volume and item that borrows them. Used by one thread at a time; no locks.
//
// A volume that is not in use (an older volume that one in use was formatted or partitioned over) reads its
// files through the scan's list of volumes in use (presentVolumes): each data run only up to the first byte one
// of them uses.

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/volume.h"
#include "foundation/block_runs.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_params.h"

class TPresentVolumes;
class TRecordPools;

class TNTFSVolume : public TVolume {
public:
    static constexpr int32_t NTFSVolumeKind = 7;
    // A cluster bitmap above this is not loaded (it covers 2^31 clusters).
    static constexpr uint32_t MaxClusBitmapSize = 268435456;
    // The $MFT's bitmap is capped alike (2^31 records).
    static constexpr uint32_t MaxMFTBitmapSize = 268435456;
    // Condition flags of the NTFS kind: the volume holds found records, and its items take their records from
    // the found-record tables (pools) instead of a $MFT.
    static constexpr uint64_t flag_hasItems = 0x20000;
    static constexpr uint64_t flag_usePools = 0x40000;
    // The MFT number of the root folder and the options with which the mount loads it.
    static constexpr int64_t RootMFTNo = 5;
    static constexpr uint32_t RootRecordOptions = 0x13;

    TNTFSVolume(TDisk* disk, TGeneralParams* params);
    ~TNTFSVolume() override;

    void setAllocBlockSize(int32_t bytes) override;
    bool isAllocationBlockUsed(int64_t blockNo) override;
    bool mount(bool addRootItem) override;
    uint64_t getSerialNumber() override;
    // Adds the boot sector's block, the backup boot sector's block and the $MFT's runs (nothing unmounted);
    // answers false in every case.
    bool addMetadataRanges(TRangeCollection* ranges) override;

    // Releases the $MFT record and the cluster bitmap; the next mount reads everything again.
    void unmount();
    // Reads count whole clusters from lcn into the buffer; false for clusters outside the volume (a negative
    // LCN included), a buffer that is too small, or a failed read.
    bool readVolumeClusters(int64_t lcn, uint32_t count, void* buffer, uint32_t bufSize);
    // Loads the $MFT record and logs the volume's name and version (from $Volume).
    bool CreateMFTandVolumeInfo();
    // Loads the cluster bitmap from $Bitmap.
    void ReadClusBitmap();
    void FreeClusBitmapAndBadClusRecord();
    // Adds the disk blocks of the $MFT's data runs to the collection, tagged with the volume.
    void MapMFTToCollection(TRangeCollection* ranges);
    // Loads the $MFT's $BITMAP (once) and MFTEntriesCount; false (and no bitmap) when it is missing, above
    // MaxMFTBitmapSize, unreadable or smaller than one bit per record.
    bool LoadMFTBitmap();
    void FreeMFTBitmap();
    // Whether the $MFT bitmap marks record mftNo in use; raises an Exception for a record beyond the bitmap.
    bool MFTBitmapBit(int64_t mftNo) const;
    // Whether a found record lies on this volume: its disk offset is unknown (-1), or diskOffset < Ofs <=
    // diskOffset + TotalBytes.
    bool isRecordInVolume(const TFileRecord& record) const;

    // Whether the runs of one file record's data (a record in use behind the system files) hold the clusters of the
    // disk's bytes [from, to) in order; the cluster bitmap marks them in use first.
    bool holdsInOneLiveFile(int64_t from, int64_t to) override;
    // What the volume tells when it is judged against a volume of another kind over its bytes (engine/volume_age.h;
    // ntfs_volume_age.cpp). The clusters that the runs of the records in use give their data and index blocks (the
    // root folder's and those behind the system files), built once: by its records, not by its cluster bitmap (that
    // only where $MFT's bitmap cannot be read).
    bool entriesGiveAnyOf(int64_t from, int64_t to) override;
    // The clusters of the data of the files among them (their named streams too), and of the system files ($MFT,
    // $LogFile, ... : written by the volume as the others).
    bool entriesGiveToAFile(int64_t from, int64_t to) override;
    // presentVolumes, where it is set.
    std::shared_ptr<const TPresentVolumes> volumesInUse() override;
    // Whether an entry of another volume in use over the volume's bytes gives a byte of the bytes clusters from lcn on
    // to a file (TVolume::rivalGivesToAFile).
    bool rivalGivesToAFileAt(int64_t lcn, int64_t bytes);
    // Its boot sector (read from the disk at the mount), and the first four records of $MFT and of its mirror where
    // each still begins as a FILE record.
    std::vector<TVolumeStructure> ownStructures() override;
    // Of a mounted volume: "ntfs", then the sector and cluster sizes, total sectors, the first clusters of $MFT and its
    // mirror, the record and index block sizes and the serial number of the boot sector it was read with, and where
    // that boot sector lies.
    TBootIdentity bootIdentity() override;
    // The same text of a boot sector's 512 bytes.
    static std::string identityOf(const uint8_t* bootSector);
    // Not in use from now on: its entries are lost, and its data runs read through present (presentVolumes).
    void demoteUnder(const std::shared_ptr<const TPresentVolumes>& present) override;
    // Adds to used and free how many of count clusters from lcn the cluster bitmap marks in use and free;
    // clusters beyond the bitmap count as used.
    void countClusters(int64_t lcn, uint32_t count, uint64_t& used, uint64_t& free) const;
    // The cluster size of the volume's geometry (4096 before a mount).
    uint32_t bytesPerClus() const { return ntfsparams->BytesPerClus; }

    // A buffer of one cluster for a partial cluster; a nested read while it is lent gets a buffer of its own.
    class TClusterStage {
    public:
        explicit TClusterStage(TNTFSVolume& volume);
        ~TClusterStage();
        TClusterStage(const TClusterStage&) = delete;
        TClusterStage& operator=(const TClusterStage&) = delete;
        uint8_t* data() { return buffer_->data(); }
        uint32_t size() const { return static_cast<uint32_t>(buffer_->size()); }

    private:
        TNTFSVolume& volume_;
        std::vector<uint8_t> own_;
        std::vector<uint8_t>* buffer_;
    };

    std::vector<uint8_t> clusbitmap;
    uint32_t clusbitmapsize = 0;
    std::vector<uint8_t> MFTBitmap;
    uint32_t MFTbitmapsz = 0;
    uint32_t MFTbitmapszAlloc = 0;
    int64_t MFTEntriesCount = 0;
    bool ownsRecordPools = false;
    std::unique_ptr<TFileRecord> MFT;
    std::unique_ptr<TNTFSParams> ntfsparams;
    // The found-record tables of the lost-file search, shared by the volumes it builds; null otherwise.
    std::shared_ptr<TRecordPools> pools;
    // The scan's volumes in use when this volume is not one of them, else null (also outside a scan).
    std::shared_ptr<const TPresentVolumes> presentVolumes;
    // Sets presentVolumes from a scan's list (null: none): null when the list holds this volume, or an NTFS
    // volume at this volume's place with its cluster size (this volume as read from the disk again), when this
    // volume lies outside every volume in use (found where nothing else is, it is one itself), or wholly in a live
    // file of one (that file's content, an image kept on the card); else the list. Volumes of other kinds that readers
    // found on the walk are in use beside it until the scan's end finds one of them older (engine/volume_age.h).
    // Logs which. True when the volume is one in use that the list does not hold.
    bool notePresentVolumes(const std::shared_ptr<TPresentVolumes>& present);
    // The disk byte offset behind the volume's last cluster.
    int64_t endOffset() const;

private:
    // Builds given_ and givenToFiles_ (entriesGiveAnyOf, entriesGiveToAFile).
    void indexGiven();
    // entriesGiveAnyOf, or entriesGiveToAFile where toFiles is set.
    bool given(int64_t from, int64_t to, bool toFiles);
    std::vector<uint8_t> stage_;
    bool stageLent_ = false;
    // The clusters the records in use give to files and folders, and to files (they hold them where $MFT's bitmap was
    // read).
    TBlockRuns given_;
    TBlockRuns givenToFiles_;
    bool givenBuilt_ = false;
    bool givenByRecords_ = false;
};
