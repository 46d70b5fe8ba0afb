/*
 * Finds items of a volume reader's tree by path, and collects the files or folders below given
 * roots. Each walk loads a folder's children with addChildren before looking at them, mostly only
 * when the folder shows none yet. ReadItemData and ReadItemPrefix read an item's data through
 * readFileAt. SaveAlone runs the engine's saveItem into a temporary folder and reads the written
 * file back.
 */
#include "tests/support/fs/item_lookup.h"

#include <algorithm>
#include <set>

#include "engine/item_save.h"
#include "engine/params.h"
#include "engine/volume_item.h"
#include "tests/support/test_env.h"

TVolumeItem* FindItem(TVolumeItem* root, const std::string& path) {
    TVolumeItem* current = root;
    size_t start = 0;
    while (current != nullptr) {
        const size_t end = path.find('/', start);
        // One path part per level; a leading or doubled "/" gives an empty part, which only a
        // child named "" matches.
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (current->getChildCount(true) == 0) current->addChildren(0);
        TVolumeItem* next = nullptr;
        for (int32_t i = 0; i < current->getChildCount(true) && next == nullptr; ++i) {
            TVolumeItem* c = current->getChild(static_cast<uint32_t>(i), true);
            if (c != nullptr && c->name == part) next = c;
        }
        current = next;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return current;
}

std::string ReadItemData(TVolumeItem* item, int32_t chunk) {
    if (item == nullptr || chunk <= 0) return std::string();
    const int64_t size = std::max<int64_t>(item->getItemSize(), 0);
    std::string data(static_cast<size_t>(size), '\0');
    for (int64_t done = 0; done < size;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, size - done));
        // A read shorter than asked throws away everything read so far. For example, a size of 2.5
        // MiB with a chunk of 1 MiB is read as 1 MiB, 1 MiB and 0.5 MiB, and any of these coming
        // back short makes the result empty.
        if (item->readFileAt(data.data() + done, n, done) != n) return std::string();
        done += n;
    }
    return data;
}

std::string ReadItemPrefix(TVolumeItem* item, int32_t chunk) {
    if (item == nullptr || chunk <= 0) return std::string();
    std::string data(static_cast<size_t>(std::max<int64_t>(item->getItemSize(), 0)), '\0');
    size_t got = 0;
    while (got < data.size()) {
        const int32_t n = item->readFileAt(data.data() + got, static_cast<int32_t>(std::min<size_t>(data.size() - got, chunk)),
                                           static_cast<int64_t>(got));
        // A short positive read is kept, and the next read starts right behind it; only zero or an
        // error ends the loop.
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    data.resize(got);
    return data;
}

std::multimap<std::string, TVolumeItem*> FilesByName(const std::vector<TVolumeItem*>& roots) {
    std::multimap<std::string, TVolumeItem*> files;
    std::vector<TVolumeItem*> pending;
    for (TVolumeItem* root : roots)
        if (root != nullptr) pending.push_back(root);
    std::set<TVolumeItem*> seen;
    while (!pending.empty()) {
        TVolumeItem* folder = pending.back();
        pending.pop_back();
        // Skips a folder already walked, so a folder reachable twice yields its files once.
        if (!seen.insert(folder).second) continue;
        if (folder->getChildCount(true) == 0) folder->addChildren(0);
        for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
            TVolumeItem* item = folder->getChild(static_cast<uint32_t>(i), true);
            if (item == nullptr) continue;
            if (item->isContainer())
                pending.push_back(item);
            else
                files.emplace(item->name, item);
        }
    }
    return files;
}

std::vector<TVolumeItem*> FoldersBelow(TVolumeItem* root, int maxDepth) {
    std::vector<TVolumeItem*> found;
    std::vector<std::pair<TVolumeItem*, int>> pending;
    if (root != nullptr) pending.emplace_back(root, 0);
    while (!pending.empty()) {
        auto [folder, depth] = pending.back();
        pending.pop_back();
        // The depth is checked before loading. Folders at maxDepth are listed but not opened, and
        // a maxDepth of 0 or less lists nothing.
        if (depth >= maxDepth) continue;
        folder->addChildren(0);
        for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
            TVolumeItem* child = folder->getChild(static_cast<uint32_t>(i), true);
            if (child == nullptr || !child->isContainer()) continue;
            found.push_back(child);
            pending.emplace_back(child, depth + 1);
        }
    }
    return found;
}

SavedItem SaveAlone(TVolumeItem* item) {
    SavedItem out;
    TempDir dest;
    std::vector<uint8_t> buffer(65536);
    TSaveParams params(buffer.data(), static_cast<uint32_t>(buffer.size()), 0);
    params.destPath = dest.path();
    out.saved = saveItem(item, &params, "");
    out.notWhole = params.failedFiles;
    // The saved file is looked for under the item's own name in the fresh folder.
    const std::vector<uint8_t> bytes = ReadFileBytes(dest.file(item->name));
    out.bytes.assign(bytes.begin(), bytes.end());
    return out;
}
