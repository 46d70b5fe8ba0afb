#pragma once
// TBlockRuns: a set of 64-bit block (or cluster) numbers kept as runs [first, last], collected first and then
// sorted and merged once, so that many runs are added cheaply and looked up by binary search. The readers keep the
// blocks their entries give to files in one (the FAT's cluster owners, the blocks of an ext2/3 or NTFS volume's
// files). Holds numbers alone; not thread-safe.

#include <cstdint>
#include <vector>

class TBlockRuns {
public:
    // Records the run [first, last]; nothing for first > last.
    void add(int64_t first, int64_t last);
    // Sorts the runs and merges overlapping ones. Call once after the last add, before find.
    void finish();

    // The run that holds number: its last number; false when none does.
    bool find(int64_t number, int64_t& last) const;
    // Whether a run holds a number of [first, last].
    bool holdsAnyOf(int64_t first, int64_t last) const;
    int32_t count() const { return static_cast<int32_t>(runs_.size()); }

private:
    struct Run {
        int64_t first;
        int64_t last;
    };
    std::vector<Run> runs_;
};
