#pragma once
// TEntryStarts: the first clusters that the entries of a volume's tree name (files and folders, deleted ones too),
// each with its entry's disk offset and whether the entry is live. Where a deleted or lost file's chain is gone and
// its data is read by a guess, a cluster that another entry names as its first is that entry's file's, now or once:
// the FAT and exFAT volumes tell from it whether such a read may hold other files' bytes, and whether a live file
// holds a deleted file's first cluster.
//
// It keeps numbers alone, not the items it was made from: items may be freed (a wipe, the front end) while the
// volume and its index live on.

#include <cstdint>
#include <vector>

class TEntryStarts {
public:
    // The entries, other than one, that name a cluster as their first.
    enum class TOthers { none, deletedOnly, live };

    void add(int64_t cluster, int64_t entryOfs, bool live);
    // Sorts the entries. Call once after the last add.
    void finish();
    // The entries other than the one at entryOfs that name the cluster as their first: none, deleted ones only, or
    // a live one among them.
    TOthers othersAt(int64_t cluster, int64_t entryOfs) const;

private:
    struct Start {
        int64_t cluster;
        int64_t entryOfs;
        bool live;
    };
    std::vector<Start> starts_;
};
