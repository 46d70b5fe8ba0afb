#pragma once
// ExFATImageWriter: a small writer of exFAT volumes for the tests, for trees no fixture script shapes at will:
// hundreds or thousands of folders, made one item after the other as a camera or exfat-fuse makes them. Clusters
// are taken first-fit in the order of creation: an item's first cluster is the lowest free one, each further
// cluster the next free one behind the last it took (wrapping to the lowest). A folder grows by a cluster when a
// set does not fit, and its sets are written one behind the other, so that a set whose first entry is the last of
// a cluster goes on in the folder's next cluster (along its FAT chain, wherever that cluster lies). An item made
// without a FAT chain (NoFatChain) keeps that while its clusters follow each other; once one does not, its chain
// is written to the FAT and the flag goes, as exfat-fuse does. Removing an item clears the in-use bits of its
// set's entries and frees its clusters (bitmap bits and FAT entries cleared); the entries keep their first cluster
// and length. Deleted slots are not used again: deleted sets stay between the live ones. A new folder cluster is
// zeroed and a file's last cluster is zero behind its bytes. Names are ASCII.
//
//     ExFATImageWriter w(16 << 20, 4096, "CARD");
//     const int dcim = w.makeFolder(ExFATImageWriter::kRoot, "DCIM", false);
//     const int pic = w.writeFile(dcim, "P_0001.JPG", bytes, true);
//     w.remove(pic);
//     const std::vector<uint8_t>& image = w.image();   // boot regions, FAT, bitmap, up-case table, root
//
// The layout: boot region and its backup in sectors 0-23, one FAT at 64 KiB, the heap behind it on a cluster
// boundary; cluster 2 on holds the bitmap, then the up-case table, then the root directory's first cluster.

#include <cstdint>
#include <string>
#include <vector>

class ExFATImageWriter {
public:
    // The handle of the root directory.
    static constexpr int kRoot = 0;

    struct Item {
        // From the root: "DCIM/100CAM/P_0001.JPG".
        std::string path;
        int parent = kRoot;
        bool folder = false;
        bool deleted = false;
        // Whether its stream extension says NoFatChain (as it was when it was removed, for a removed item).
        bool noFatChain = false;
        // Its clusters in order (a folder's as many as it grew to).
        std::vector<uint32_t> clusters;
        // A file's bytes.
        std::vector<uint8_t> data;
        // The image offsets of its set's entries, the file entry first.
        std::vector<uint64_t> slots;
        // How often each of its clusters had been taken when it took it (takenCount), in order.
        std::vector<uint32_t> takenWhenWritten;
    };

    ExFATImageWriter(uint64_t volumeBytes, uint32_t clusterSize, const std::string& label);

    // A folder in the folder; its handle.
    int makeFolder(int parent, const std::string& name, bool noFatChain);
    // A file of those bytes in the folder; its handle.
    int writeFile(int folder, const std::string& name, std::vector<uint8_t> data, bool noFatChain);
    // Deletes a file, or a folder all of whose items are deleted.
    void remove(int item);
    // The volume as it stands (the bitmap and the boot regions written now).
    const std::vector<uint8_t>& image();

    // The items made, by handle (the root directory's, kRoot, first).
    const std::vector<Item>& items() const { return items_; }
    uint32_t clusterSize() const { return clusterSize_; }
    uint32_t clusterCount() const { return clusterCount_; }
    uint64_t clusterOffset(uint32_t cluster) const { return heapOffset_ + uint64_t{cluster - 2} * clusterSize_; }
    // The cluster that holds the image offset (0 outside the heap).
    uint32_t clusterAt(uint64_t offset) const;
    bool inUse(uint32_t cluster) const { return cluster >= 2 && cluster < clusterCount_ + 2 && used_[cluster - 2]; }
    // How often the cluster has been taken by an item.
    uint32_t takenCount(uint32_t cluster) const { return taken_[cluster - 2]; }
    // The FAT entry of the cluster.
    uint32_t fatEntry(uint32_t cluster) const;

private:
    // A free cluster: the first at or behind hint (when it is one of the heap's), else the lowest; throws when the
    // volume is full.
    uint32_t take(uint32_t hint);
    void release(uint32_t cluster);
    void setFat(uint32_t cluster, uint32_t value);
    // Adds a cluster to the item (a folder's is zeroed); writes its chain once its clusters stop following each other.
    void grow(Item& item);
    // Writes the item's set into its parent folder, behind the sets there (growing the folder as needed).
    void writeSet(int handle, const std::string& name);
    // Writes the item's stream extension anew (first cluster, length, flags) and its set's checksum.
    void updateSet(const Item& item);
    void sumSet(const Item& item);
    void writeBootRegion(uint64_t at);

    std::vector<uint8_t> image_;
    uint32_t clusterSize_;
    uint32_t clusterCount_ = 0;
    uint64_t fatOffset_ = 0;
    uint64_t heapOffset_ = 0;
    std::vector<bool> used_;
    std::vector<uint32_t> taken_;
    std::vector<Item> items_;
    // Per folder handle: how many entries of its clusters are written.
    std::vector<uint64_t> entriesUsed_;
    uint32_t bitmapCluster_ = 2;
    uint32_t bitmapClusters_ = 0;
    uint32_t stamp_ = 0;
};
