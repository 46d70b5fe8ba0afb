#pragma once
// TBadBlockMan: what the reads of one run know of a disk's blocks. A block the record does not hold is one that read
// well or that no read has reached yet; the record holds the blocks that failed and those that the passes over a
// failing area left untried (skipped inside an area that failed around them), in two kinds: those a passing read (the
// raw search's steps) left, which a careful read or a copy still tries, and the rest of a solid bad area that careful
// reading or a copy gave up, which nothing in the run asks for again but a copy's later passes. The block device asks
// it before reading whether a range touches a recorded block (such blocks are zeros without a read within the run,
// but for those a passing read left where the request reads carefully), and records what its reads found. The record
// belongs to the run: the disk makes it anew when it is opened while closed (a new run starts with nothing known),
// and keeps it after the last close until then.
//
// The areas are kept disjoint and in block order: an area that overlaps or touches recorded ones of its kind merges
// with them, so two areas of one kind always have at least one block of another state between them. Marking takes
// logarithmic time in the number of areas, which a disk with hundreds of thousands of scattered bad areas needs.
//
// A disk that reads through another at an offset (a partition) has no record of its own: its record is a window onto
// the other's (showWindowOf), whose questions and changes go to that record, clipped to the window's blocks and
// shifted to its numbers. Such a record is never cleared by itself: the run is that of the disk it reads.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/base_object.h"

class TDisk;

// What a run knows of a block the record holds.
enum class TBlockState : uint8_t {
    Failed,   // read and failed
    Untried,  // left untried inside a solid bad area, or failed while the medium was away
    Passed,   // left untried by a passing read: a careful read tries it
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
    // Records the blocks of an area that the record does not hold yet, or holds as passed, as untried (a failed block
    // stays failed).
    void addUntriedRange(int64_t fromBlock, int64_t toBlock);
    // Records the blocks of an area that the record does not hold yet as passed (left untried by a passing read).
    void addPassedRange(int64_t fromBlock, int64_t toBlock);
    // The blocks of an area read well: the record no longer holds them.
    void markReadWell(int64_t fromBlock, int64_t toBlock);
    // The untried and passed blocks of an area are unknown again (to be tried); failed ones stay failed.
    void forgetUntried(int64_t fromBlock, int64_t toBlock);
    // The failed blocks of an area are untried now (the medium was away when they failed); the others stay as they
    // are.
    void makeUntried(int64_t fromBlock, int64_t toBlock);
    // Forgets everything: every block is unknown again (a new run). A window forgets nothing.
    void clear();
    // Makes this record a window onto the record source gives (asked at every use; none: nothing is known) over its
    // blocks first .. first + blocks - 1, numbered from 0 here.
    void showWindowOf(std::function<TBadBlockMan*()> source, int64_t first, int64_t blocks);
    // True when first .. last may be read; last is then cut back to the block before the first area that starts
    // inside the range. False when first lies in an area; last is then the end of the areas that hold first and
    // the blocks behind it without a gap, at most limit (the last block of the caller's request). passedHeld false:
    // passed blocks may be read (a careful read or a copy asks), as if the record did not hold them.
    bool checkRange(int64_t& first, int64_t& last, int64_t limit, bool passedHeld = true) const;
    // Whether a recorded block lies within first .. last.
    bool touches(int64_t first, int64_t last) const;
    // The number of blocks of first .. last that the record holds (failed, untried and passed).
    int64_t badBlocksIn(int64_t first, int64_t last) const;
    // The number of blocks of first .. last recorded in the state given.
    int64_t blocksIn(int64_t first, int64_t last, TBlockState state) const;
    // The first block of first .. last recorded in the state given; -1 when there is none.
    int64_t firstIn(int64_t first, int64_t last, TBlockState state) const;
    // Whether the record holds no block at all.
    bool empty() const;
    // The record as text, lines ended by CR LF: a header, "fromBlock;toBlock;state;" and one "%d;%d;%s;" line per
    // area ("failed", "untried" or "passed"), in block order. Empty text for an empty record.
    void getListText(std::string& text) const;

    // The number of areas (a window counts those it shows, cut at its ends).
    int32_t Count() const;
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
    // Records the blocks of first .. last that the record does not hold, or holds in the state over, in a state.
    void fill(int64_t first, int64_t last, TBlockState state, TBlockState over);
    // The areas that reach into first .. last, cut to it.
    std::vector<TBadBlockEntry> entriesIn(int64_t first, int64_t last) const;
    // For a window: the record it shows (null: none), and first .. last cut to the window and shifted to that
    // record's numbers (false when nothing is left).
    TBadBlockMan* windowSource() const;
    bool toSource(int64_t& first, int64_t& last) const;

    std::map<int64_t, Area> areas_;  // first block -> last block and state
    TDisk* disk_;
    std::function<TBadBlockMan*()> windowOf_;  // set: a window
    int64_t windowFirst_ = 0;
    int64_t windowBlocks_ = 0;
};
