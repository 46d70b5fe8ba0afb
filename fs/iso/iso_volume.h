#pragma once
// TISOVolume: an ISO 9660 file system (a CD or DVD, its image, or one session of a multi-session disc). It
// mounts from the volume descriptors at block 16, 17, ... of the session that the disk's session offset names:
// the primary descriptor gives the name, a supplementary descriptor after it (Joliet) the name and the root
// directory. ISO logical blocks are 2048 bytes on every disk (ISOBlockSize): extents and descriptor positions
// count them from the volume's start, so an image reads the same from a disk of 512-, 2048- or 4096-byte
// blocks. The reader only reads; every block counts as in use.
//
// The root item made by mount(true) belongs to whoever takes it (the engine's tree); the volume does not free
// it. Not thread-safe: the thread of the engine's operation uses it.

#include <array>
#include <cstdint>

#include "engine/volume.h"
#include "fs/iso/iso_records.h"

class TISOVolume : public TVolume {
public:
    static constexpr int32_t VolumeKindISO = 5;
    // The last descriptor block the walk looks at.
    static constexpr int64_t LastDescriptorBlock = 99;

    TISOVolume(TDisk* disk, TGeneralParams* params, const char* className = "TISOVolume");
    ~TISOVolume() override;

    // True for every block.
    bool isAllocationBlockUsed(int64_t blockNo) override;
    // A disc is written in one go: a volume that lies in its bytes (the HFS+ side of a hybrid disc, a boot image)
    // was written with it and is its content, never an older volume. True for any bytes behind its start.
    bool holdsInOneLiveFile(int64_t from, int64_t to) override { return from >= diskOffset && to > from; }
    // Walks the descriptor set (see the source); true when a primary descriptor was found. With addRootItem
    // the root folder becomes the root item (IS_FS_ROOT).
    bool mount(bool addRootItem) override;
    // The ranges of disk blocks (counted from the volume's start, the volume as owner) that hold the primary
    // and the supplementary descriptor, their path tables and root directories. Always false.
    bool addMetadataRanges(TRangeCollection* ranges) override;

    // The descriptor the mount read last.
    std::array<uint8_t, ISODescriptorSize> descriptor{};
    // The volume space size of the last primary or supplementary descriptor processed (blocks).
    int64_t spaceSize = 0;
    // Volume byte offsets of the primary and the supplementary descriptor; -1 until found.
    int64_t primaryOfs = -1;
    int64_t suppOfs = -1;
    // The root directory of the last primary or supplementary descriptor processed, and whether that one
    // holds a Joliet tree.
    int64_t rootExtent = 0;
    int64_t rootSize = 0;
    bool jolietTree = false;
    // The fields of the two descriptors, for the metadata ranges.
    TISODescriptorInfo primaryInfo;
    TISODescriptorInfo suppInfo;

private:
    bool walkDescriptors();
    void logDescriptor(const TISODescriptorInfo& info) const;
};
