#pragma once
// Saving one item the way the engine's save does (saveItem with a working buffer of 4 MiB) and looking at what
// landed: the file's length, the bytes its blocks take on the destination, its first bytes, and the entry the
// save made for it in its list of files not saved whole. With a small tmpfs as the destination
// (ScopedMount("tmpfs", dir, "tmpfs", "size=8m"), mount_guard.h) a test sees whether a save of a large,
// mostly unmapped file completes without filling the destination.

#include <cstdint>
#include <string>
#include <vector>

class TVolumeItem;

struct SavedFile {
    // saveItem's answer.
    bool saved = false;
    // The saved file's path, its length and the bytes its blocks take (st_blocks x 512); -1 when it is missing.
    std::string path;
    int64_t length = -1;
    int64_t usedBytes = -1;
    // Its first bytes, at most the limit given.
    std::vector<uint8_t> head;
    // The save's entry for it among the files not saved whole ("" when it was saved whole), and errorCount.
    std::string failure;
    int32_t errorCount = 0;
};

// Saves the item into folder (which must exist) and reads back up to headLimit of its first bytes.
SavedFile SaveOneItem(TVolumeItem* item, const std::string& folder, int64_t headLimit = 1 << 20);
