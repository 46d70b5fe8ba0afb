#pragma once
// An unmounted NTFS volume over a patterned memory disk (4 KiB clusters, 1 KiB records), opened for reading:
// enough for records parsed from hand-built buffers to read clusters.

#include <memory>
#include <vector>

#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_volume.h"
#include "tests/support/memory_disk.h"

struct TTestVolume {
    explicit TTestVolume(int64_t blocks = 4096) : disk(blocks, 512), volume(&disk, nullptr) { disk.open(false); }
    ~TTestVolume() { disk.close(); }

    // A record parsed from the bytes (options: copy the bodies), at no disk offset.
    std::unique_ptr<TFileRecord> parse(const std::vector<uint8_t>& bytes,
                                       uint32_t options = TFileRecord::roCopyBodies) {
        return TFileRecord::CreateFromBuffer(TByteView(bytes), &volume, -1, options);
    }

    TMemoryDisk disk;
    TNTFSVolume volume;
};
