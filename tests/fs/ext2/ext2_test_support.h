#pragma once
// Helpers of the ext2/3 suite: a volume mounted over a memory disk holding a fixture image (or bytes patched
// from one), the files of a tree as a set to compare with The Sleuth Kit's, and what debugfs and dumpe2fs say
// about an image (block usage, block maps, the group layout).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/params.h"
#include "fs/ext2/ext2_volume.h"
#include "fs/ext2/ext2_volume_item.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/fs/mounted_image.h"
#include "tests/support/memory_disk.h"

// The build tree's folder of the fixture script's images.
inline constexpr const char* kExt2Fixtures = "ext2";

// An ext2/3 volume over a memory disk holding an image.
using Ext2Image = MountedImage<TEXT2Volume>;

// The regular files below the item (symbolic links, devices and the like left out, as the oracle's set leaves
// them out), each read to its end.
OracleSet RegularFileSet(TVolumeItem* root);

// debugfs "testb first count": whether each block is in use. Empty when debugfs fails.
std::vector<bool> DebugfsTestb(const std::string& image, uint32_t first, uint32_t count);
// debugfs "bmap <ino> logical": the physical block, -1 when debugfs gives none.
int64_t DebugfsBmap(const std::string& image, uint32_t inode, uint64_t logical);
// debugfs "stat <path>": the inode number, 0 when debugfs gives none.
uint32_t DebugfsInode(const std::string& image, const std::string& path);

// One block group as dumpe2fs lists it.
struct DumpedGroup {
    int64_t firstBlock = -1;
    int64_t backupSuperblock = -1;  // -1: none (the primary for group 0)
    int64_t blockBitmap = -1;
    int64_t inodeBitmap = -1;
    int64_t inodeTable = -1;
};
std::vector<DumpedGroup> Dumpe2fsGroups(const std::string& image);

// One line of ext2-deleted.img.removed: inode, "kept", "cleared" or "dir", and the path.
struct RemovedInode {
    uint32_t inode = 0;
    std::string how;
    std::string path;
};
std::vector<RemovedInode> ReadRemoved(const std::string& manifest);

// The files of kind ("ext3", "fat") in a manifest of the files written into an image (lines of kind, size,
// SHA-256 and path), as the oracle lists them.
OracleSet ReadWrittenFiles(const std::string& manifest, const std::string& kind);
