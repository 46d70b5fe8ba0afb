#pragma once
// TClusterOwners: the reverse lookup of a FAT volume, built from its live files and folders: which cluster runs
// they own. Reading a deleted file, whose chain is gone, takes the clusters behind its first one as its data but
// steps over every run of a live file or folder, whenever it was created: a cluster that one holds never holds
// the deleted file's bytes (either the deleted file's data went around it, or it was overwritten there).
//
// The table keeps the runs alone, not the files' items: items may be freed (a wipe, the front end) while the
// volume and its table live on.

#include <cstdint>
#include <vector>

class TClusterOwners {
public:
    // Records the run [first, last] of a live file or folder.
    void add(int64_t first, int64_t last);
    // Sorts the runs and merges overlapping ones. Call once after the last add.
    void finish();

    // The run that holds cluster: its last cluster; false when none does.
    bool find(int64_t cluster, int64_t& last) const;
    int32_t count() const { return static_cast<int32_t>(runs_.size()); }

private:
    struct Run {
        int64_t first;
        int64_t last;
    };
    std::vector<Run> runs_;
};
