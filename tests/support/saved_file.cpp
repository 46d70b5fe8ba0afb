/*
 * Runs the engine's saveItem on one item into a folder with a 4 MiB working buffer. It then stats
 * the written file and reads it back, reporting its length, allocated bytes and first bytes
 * together with the save's result and its first failure entry.
 */
#include "tests/support/saved_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "engine/item_save.h"
#include "engine/params.h"
#include "engine/volume_item.h"

SavedFile SaveOneItem(TVolumeItem* item, const std::string& folder, int64_t headLimit) {
    constexpr uint32_t kBuffer = 4u << 20;
    auto buffer = std::make_unique<uint8_t[]>(kBuffer);
    TSaveParams params(buffer.get(), kBuffer, 0);
    params.destPath = folder;
    SavedFile out;
    out.saved = saveItem(item, &params, std::string());
    out.errorCount = params.errorCount;
    if (!params.failedFiles.empty()) out.failure = params.failedFiles.front();
    // Assumes the file is named SafeSaveName of the item's name; when stat finds nothing there,
    // length and usedBytes stay -1 and head stays empty.
    out.path = folder + "/" + SafeSaveName(item->name);
    struct stat st {};
    if (::stat(out.path.c_str(), &st) != 0) return out;
    out.length = st.st_size;
    out.usedBytes = static_cast<int64_t>(st.st_blocks) * 512;
    std::ifstream in(out.path, std::ios::binary);
    out.head.resize(static_cast<size_t>(std::min<int64_t>(headLimit, out.length)));
    in.read(reinterpret_cast<char*>(out.head.data()), static_cast<std::streamsize>(out.head.size()));
    // Trimmed to what was actually read, in case the file is shorter than stat reported.
    out.head.resize(static_cast<size_t>(in.gcount()));
    return out;
}
