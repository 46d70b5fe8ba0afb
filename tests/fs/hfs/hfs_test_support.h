#pragma once
// What the HFS+ tests share: disks over images, mounted volumes, The Sleuth Kit's view of an HFS+ volume, and
// hand-made B-trees on a memory disk.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/hfs/hfs_btree.h"
#include "fs/hfs/hfs_volume.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/hfs_builder.h"
#include "tests/support/memory_disk.h"

// Pseudo-random bytes, the same for the same seed.
std::vector<uint8_t> HfsTestBytes(size_t size, uint32_t seed);

// A memory disk over the bytes, opened for reading (closed again when it is destroyed).
class OpenedDisk {
public:
    explicit OpenedDisk(std::vector<uint8_t> bytes, uint32_t blockSize = 512);
    ~OpenedDisk();
    TMemoryDisk* operator->() { return disk_.get(); }
    TMemoryDisk* get() { return disk_.get(); }

private:
    std::unique_ptr<TMemoryDisk> disk_;
};

// A volume over the disk at the offset, mounted (with a root item when asked).
std::unique_ptr<THFSVolume> MountHfs(TDisk* disk, int64_t offset = 0, bool addRootItem = true);

// The files of the HFS+ volume in the image (at the 512-byte sector), as The Sleuth Kit reads them, without the
// volume's special files ($ExtentsFile, $CatalogFile, ...).
bool HfsTskFileSet(const std::string& image, OracleSet& files, int64_t sectorOffset = 0);
// The same for bytes written to a temporary file.
bool HfsTskFileSet(const std::vector<uint8_t>& bytes, OracleSet& files);

// Whether each allocation block of the HFS+ volume in the image is allocated, as blkls -l -a says; empty when
// blkls fails.
std::vector<bool> BlklsAllocation(const std::string& image);

// A B-tree of hand-made nodes (node 0 is made from the header) on a memory disk of 512-byte blocks, read by an
// unmounted volume with 512-byte allocation blocks that holds it as its catalog (fileID 4) or extents
// overflow file (fileID 3).
class HandMadeTree {
public:
    HandMadeTree(HfsTreeHeader header, const std::vector<std::vector<uint8_t>>& nodes, int64_t fileID = 4);
    ~HandMadeTree();
    THFSBTree& tree() { return *tree_; }
    THFSVolume& volume() { return *volume_; }
    // A node object at node n.
    std::unique_ptr<THFSBTreeNode> node(int64_t n);
    // The search's answer as text: "parentID:name" for catalog keys, "fileID:forkType:startBlock" for extents.
    static std::string keyText(const THFSBTreeNode& node, int32_t record, bool catalog);

private:
    OpenedDisk disk_;
    std::unique_ptr<THFSVolume> volume_;
    THFSBTree* tree_ = nullptr;
};
