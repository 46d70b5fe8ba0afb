#pragma once
// TBadBlockMan: what the reads of one run know of a disk's blocks. A block the record does not hold is one that read
// well or that no read has reached yet; the record holds the blocks that failed and those that the passes over a
// failing area left untried (skipped inside an area that failed around them). The block device asks it before
// reading whether a range touches a block of either kind (such blocks are zeros without a read within the run), and
// records what its reads found. The record belongs to the run: the disk makes it anew when it is opened while
// closed (a new run starts with nothing known), and keeps it after the last close until then.
//
// The areas are kept disjoint and in block order: an area that overlaps or touches recorded ones of its kind merges
// with them, so two areas of one kind always have at least one block of another state between them. Marking takes
// logarithmic time in the number of areas, which a disk with hundreds of thousands of scattered bad areas needs.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "foundation/base_object.h"

class TDisk;

// What a run knows of a block the record holds.
enum class TBlockState : uint8_t {
    Failed,   // read and failed
    Untried,  // left untried by the passes over a failing area
};

// One area, first and last block inclusive.
struct TBadBlockEntry {
    int64_t fromBlock;
    int64_t toBlock;
    TBlockState state = TBlockState::Failed;
    bool operator==(const TBadBlockEntry&) const = default;
};

class TBadBlockMan : public TBaseObject {
public:
    explicit TBadBlockMan(TDisk* disk);

    // Records an area as failed, over whatever the record held there, merging it with the failed areas it overlaps
    // or touches. An area with fromBlock > toBlock or a negative fromBlock records nothing.
    void addBadRange(int64_t fromBlock, int64_t toBlock);
    // Records the blocks of an area that the record does not hold yet as untried (a failed block stays failed).
    void addUntriedRange(int64_t fromBlock, int64_t toBlock);
    // The blocks of an area read well: the record no longer holds them.
    void markReadWell(int64_t fromBlock, int64_t toBlock);
    // The untried blocks of an area are unknown again (to be tried); failed ones stay failed.
    void forgetUntried(int64_t fromBlock, int64_t toBlock);
    // Forgets everything: every block is unknown again (a new run).
    void clear() { areas_.clear(); }
    // True when first .. last may be read; last is then cut back to the block before the first area that starts
    // inside the range. False when first lies in an area; last is then the end of the areas that hold first and
    // the blocks behind it without a gap, at most limit (the last block of the caller's request).
    bool checkRange(int64_t& first, int64_t& last, int64_t limit) const;
    // Whether a recorded block lies within first .. last.
    bool touches(int64_t first, int64_t last) const;
    // The number of blocks of first .. last that the record holds (failed and untried).
    int64_t badBlocksIn(int64_t first, int64_t last) const;
    // The number of blocks of first .. last recorded in the state given.
    int64_t blocksIn(int64_t first, int64_t last, TBlockState state) const;
    // The record as text, lines ended by CR LF: a header, "fromBlock;toBlock;state;" and one "%d;%d;%s;" line per
    // area ("failed" or "untried"), in block order. Empty text for an empty record.
    void getListText(std::string& text) const;

    int32_t Count() const { return static_cast<int32_t>(areas_.size()); }
    // The areas in block order.
    std::vector<TBadBlockEntry> entries() const;
    TDisk* disk() const { return disk_; }

private:
    struct Area {
        int64_t last;
        TBlockState state;
    };
    // Takes first .. last out of the record, cutting the areas that reach into it.
    void cut(int64_t first, int64_t last);
    // Records first .. last (which the record does not hold) in a state, merging with neighbours of that state.
    void put(int64_t first, int64_t last, TBlockState state);

    std::map<int64_t, Area> areas_;  // first block -> last block and state
    TDisk* disk_;
};
