/*
 * Builds lost partitions that remember the file-system type a scan found them as, and reads that
 * type back from whatever disk of a filter chain is handed in.
 */
#include "engine/lost_partition.h"

TLostPartition::TLostPartition(const std::string& name, TDisk* parentDisk, int64_t firstBlock,
                               int64_t lastBlock, TFileSystemType foundAs)
    : TPartition(name, parentDisk, firstBlock, lastBlock), foundAs_(foundAs) {
    setLostPartition(true);
}

std::string TLostPartition::getID() const { return TPartition::getID() + "_" + FileSystemTypeName(foundAs_); }

TFileSystemType FoundFileSystemType(TDisk* disk) {
    if (disk == nullptr) return fsNone;
    const auto* lost = dynamic_cast<const TLostPartition*>(disk->getBaseDisk());
    return lost != nullptr ? lost->foundAs() : fsNone;
}
