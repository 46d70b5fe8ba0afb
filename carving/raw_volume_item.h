#pragma once
// TRawVolumeItem: a carved file in the item tree: one contiguous run of bytes on the disk, from the start of
// a disk block on. Named after its first disk block and its extension ("2048.jpg"), filed by the carver under
// folders named after the two halves of its MIME type. It has no dates, no children and no attributes; the
// save reads its bytes through the volume, the item wipe overwrites them.

#include <cstdint>
#include <string>

#include "engine/volume_item.h"

class TRawVolumeItem : public TVolumeItem {
public:
    // Item kind of carved files.
    static constexpr int32_t kindRaw = 9;
    // wipe results: overwritten, a write failed.
    static constexpr int32_t WipeDone = 0;
    static constexpr int32_t WipeWriteFailed = 3;

    TRawVolumeItem(const std::string& name, int64_t startBlock, int64_t size, TVolume* volume);

    int64_t getID() override { return startBlock; }
    int64_t getFirstDataBlock() override { return startBlock; }
    uint32_t getModificationTime() override { return 0; }
    int64_t getSize() override { return size; }
    // count bytes at offset behind the file's first byte, read through the volume. count on success; where the
    // range passes the disk's end or a block cannot be read, the bytes before that ("read error"), 0 when there
    // are none. Does not clip at the size.
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override;
    bool addChildren(int32_t) override { return false; }
    // From its first block, the blocks its size covers.
    bool getDataBlocks(int64_t& first, int64_t& count) override;
    // Overwrites every disk block of the file with the parameters' data buffer (see the source); the
    // parameters' wiped-bytes total grows by what was actually overwritten, at most the size.
    int32_t wipe(TWipeParams* params) override;
    // endNotSearched for a file that ends where the search stopped because its end lies behind it.
    TDataShortfall getDataShortfall() override;

    int64_t startBlock;
    int64_t size;
    // The file ends where the search stopped: its own end, somewhere behind, was not found.
    bool endNotSearched = false;
};
