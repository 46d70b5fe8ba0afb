#pragma once
// TBadBlockMan: the bad block areas of one disk. The block device asks it before reading whether a range
// touches a known bad area, and records the areas where reading failed. The table only grows.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/base_object.h"

class TDisk;

// One bad area, first and last block inclusive.
struct TBadBlockEntry {
    int64_t fromBlock;
    int64_t toBlock;
};

class TBadBlockMan : public TBaseObject {
public:
    explicit TBadBlockMan(TDisk* disk);

    // Records a bad area. An area that starts inside the newest entry it touches, or right behind it, extends
    // that entry; one that ends inside an entry or right before it extends that entry's start; otherwise it is
    // appended. An area with fromBlock > toBlock or a negative fromBlock records nothing.
    void addBadRange(int64_t fromBlock, int64_t toBlock);
    // True when first .. last may be read; last is then cut back to the block before the first bad area that
    // lies inside the range. False when first lies in a bad area; last is then the end of that area, at most
    // limit (the last block of the caller's request).
    bool checkRange(int64_t& first, int64_t& last, int64_t limit) const;
    // The list as text, lines ended by CR LF: a header, "fromBlock;toBlock;" and one "%d;%d;" line per entry.
    // Empty text for an empty list.
    void getListText(std::string& text) const;

    int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
    const std::vector<TBadBlockEntry>& entries() const { return entries_; }
    TDisk* disk() const { return disk_; }

private:
    std::vector<TBadBlockEntry> entries_;  // in the order added; entries may overlap
    TDisk* disk_;
    // The lowest first and highest last block of all recorded areas, for the quick answers of checkRange.
    int64_t lowestBlock_ = 0;
    int64_t highestBlock_ = 0;
};
