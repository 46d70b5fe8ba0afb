#pragma once
// A block-usage bitmap: bit n is bit (n mod 8) of byte (n div 8), the least significant bit first. A volume
// may hold one and mark the disk blocks at which its reads start.

#include <cstdint>
#include <vector>

class TBlockUsageMap {
public:
    // A map of byteLength zero bytes (8 blocks per byte).
    explicit TBlockUsageMap(uint64_t byteLength) : storage_(byteLength), bits(storage_.data()), byteLength(byteLength) {}
    TBlockUsageMap(const TBlockUsageMap&) = delete;
    TBlockUsageMap& operator=(const TBlockUsageMap&) = delete;

private:
    std::vector<uint8_t> storage_;

public:
    uint8_t* bits;
    uint64_t byteLength;
};

// Sets bit block of the map when it lies inside it (whatever value is: nothing clears bits); a block outside
// the map, or a map without bits, changes nothing.
void setBlockUsed(TBlockUsageMap* bitmap, bool value, int64_t block);
