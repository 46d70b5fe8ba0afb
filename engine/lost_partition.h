#pragma once
// TLostPartition: a partition that a lost-volume scan found on a disk, with the file-system type it was found
// as. It opens as that type only: automatic mounting tries no other kind on it (engine/recovery_mounter.h),
// because the range of a volume that was formatted over often holds the newer volume's structures as well
// (an ext2/3 volume under the FAT32 that replaced it, both from the same block), and the newer one would
// mount first and hide the older one's files. Its id names the type, so the same range found by two types is
// two partitions of the disk.

#include <cstdint>
#include <string>

#include "disk/partition.h"
#include "engine/engine_types.h"

class TLostPartition : public TPartition {
public:
    // Marked lost (TDisk::isLostPartition).
    TLostPartition(const std::string& name, TDisk* parentDisk, int64_t firstBlock, int64_t lastBlock,
                   TFileSystemType foundAs);

    // The partition's id followed by "_" and the name of the type it was found as.
    std::string getID() const override;

    TFileSystemType foundAs() const { return foundAs_; }

private:
    TFileSystemType foundAs_;
};

// The type a lost-volume scan found the disk as: that of the lost partition the disk reads (itself, or the
// innermost disk of its filter chain, such as the engine's read cache over it); fsNone for any other disk.
TFileSystemType FoundFileSystemType(TDisk* disk);
