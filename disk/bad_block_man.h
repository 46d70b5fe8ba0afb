#pragma once
// TBadBlockMan: the bad block areas of one disk. The block device asks it before reading whether a range
// touches a known bad area, and records the areas where reading failed. The table only grows.
//
// The areas are kept disjoint and in block order: an area that overlaps or touches recorded ones merges with
// them, so two areas always have at least one good block between them. Adding and checking take logarithmic
// time in the number of areas, which a disk with hundreds of thousands of scattered bad areas needs.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/base_object.h"

class TDisk;

// One bad area, first and last block inclusive.
struct TBadBlockEntry {
    int64_t fromBlock;
    int64_t toBlock;
    bool operator==(const TBadBlockEntry&) const = default;
};

class TBadBlockMan : public TBaseObject {
public:
    explicit TBadBlockMan(TDisk* disk);

    // Records a bad area, merging it with the recorded areas it overlaps or touches. An area with
    // fromBlock > toBlock or a negative fromBlock records nothing.
    void addBadRange(int64_t fromBlock, int64_t toBlock);
    // True when first .. last may be read; last is then cut back to the block before the first bad area that
    // starts inside the range. False when first lies in a bad area; last is then the end of that area, at most
    // limit (the last block of the caller's request).
    bool checkRange(int64_t& first, int64_t& last, int64_t limit) const;
    // Whether a bad area lies within first .. last.
    bool touches(int64_t first, int64_t last) const;
    // The number of blocks of first .. last that lie in bad areas.
    int64_t badBlocksIn(int64_t first, int64_t last) const;
    // The list as text, lines ended by CR LF: a header, "fromBlock;toBlock;" and one "%d;%d;" line per area, in
    // block order. Empty text for an empty list.
    void getListText(std::string& text) const;

    int32_t Count() const { return static_cast<int32_t>(areas_.size()); }
    // The areas in block order.
    std::vector<TBadBlockEntry> entries() const;
    TDisk* disk() const { return disk_; }

private:
    std::map<int64_t, int64_t> areas_;  // first block -> last block
    TDisk* disk_;
};
