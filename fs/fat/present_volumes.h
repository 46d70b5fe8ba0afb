#pragma once
// TPresentVolumes: the volumes of a disk that are read with their own boot sectors, whose live files and folders
// hold their clusters today: the volume the scan mounted (whatever its kind, asked through its allocation map) and
// the FAT volumes the analyser rebuilt where a boot sector the scan passed over names their layout. A file found
// outside the live tree of every one of them (a lost file) is read up to the first byte one of them uses: what
// lies there is no longer the lost file's.
//
// A volume uses a byte when the allocation block that holds it is in use, or when the byte lies between the
// volume's start and its allocation block 0 (its boot sector, FATs and root region).
//
// The volumes are borrowed: the engine frees the volumes a scan rebuilt before the volume it mounted, and both
// with the items that read through this list (the tree of found items). Not thread-safe: the thread of the
// engine's operation uses it.

#include <cstdint>
#include <vector>

class TVolume;

class TPresentVolumes {
public:
    // A volume whose first byte lies at disk byte offset start, on the disk of the volumes that ask.
    void add(TVolume* volume, int64_t start);
    // Whether a present volume uses any of the bytes disk byte offset .. + bytes.
    bool uses(int64_t diskOfs, int64_t bytes) const;
    bool empty() const { return volumes_.empty(); }

private:
    struct Present {
        TVolume* volume;
        int64_t start;
    };
    std::vector<Present> volumes_;
};
