#pragma once
// TClusterOwners: the reverse lookup of a FAT volume, built from its live files: which cluster runs a live
// file owns, and when that file was created. Reading a deleted file, whose chain is gone, takes the clusters
// behind its first one as its data but steps over the runs of live files created before it (they were there
// when the deleted file was written, so its data went around them), or in its second: times are whole seconds,
// and such a file was there before it or took clusters whose data was gone with its deletion.
//
// The table keeps the creation time of each run's file, not the file's item: items may be freed (a wipe, the
// front end) while the volume and its table live on.

#include <cstdint>
#include <vector>

class TClusterOwners {
public:
    // Records the run [first, last] of a file created at creationTime (Unix seconds).
    void add(int64_t first, int64_t last, uint32_t creationTime);
    // Sorts the runs and merges overlapping ones (a merged run keeps the earliest creation time). Call once
    // after the last add.
    void finish();

    // The run that holds cluster: its last cluster and its file's creation time; false when none does.
    bool find(int64_t cluster, int64_t& last, uint32_t& creationTime) const;
    int32_t count() const { return static_cast<int32_t>(runs_.size()); }

private:
    struct Run {
        int64_t first;
        int64_t last;
        uint32_t creationTime;
    };
    std::vector<Run> runs_;
};
