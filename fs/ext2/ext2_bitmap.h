#pragma once
// TEXT2Bitmap: the block or inode bitmap of one block group, bit n of the group least significant bit first.
// Its size is capped: the superblock checks keep a group at 524288 blocks and inodes (65536 bytes of bits), so
// the cap of 100000 bytes never cuts an accepted volume's bitmap.

#include <cstdint>
#include <vector>

#include "foundation/base_object.h"

class TEXT2Bitmap : public TBaseObject {
public:
    static constexpr int32_t MaxSize = 100000;

    // A zero-filled bitmap of min(sizeInBytes, MaxSize) bytes.
    explicit TEXT2Bitmap(uint32_t sizeInBytes);
    ~TEXT2Bitmap() override;

    // False for a bit beyond the bitmap.
    bool isBitSet(uint32_t bit) const;

    uint8_t* data() { return buffer.data(); }
    int32_t size() const { return static_cast<int32_t>(buffer.size()); }

    std::vector<uint8_t> buffer;
};
