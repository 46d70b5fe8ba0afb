#include "tests/support/fs/file_set.h"

#include <vector>

#include "engine/volume_item.h"
#include "tests/support/sha256.h"

namespace {

bool readWhole(TVolumeItem* item, int32_t chunk, std::string& data) {
    const int64_t size = item->getItemSize();
    data.assign(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    for (int64_t done = 0; done < size;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, size - done));
        if (item->readFileAt(data.data() + done, n, done) != n) return false;
        done += n;
    }
    return true;
}

void collect(TVolumeItem* folder, const std::string& prefix, int32_t depthLeft, const std::set<std::string>& skip,
             TFileSet& out) {
    if (folder->getChildCount(true) == 0) folder->addChildren(0);
    for (int32_t i = 0; i < folder->getChildCount(true); ++i) {
        TVolumeItem* child = folder->getChild(static_cast<uint32_t>(i), true);
        if (child == nullptr || skip.count(child->name) != 0) continue;
        const std::string path = prefix.empty() ? child->name : prefix + "/" + child->name;
        if (child->isContainer()) {
            if (depthLeft > 0) collect(child, path, depthLeft - 1, skip, out);
            continue;
        }
        TFileRecord r;
        r.path = path;
        r.size = child->getItemSize();
        r.deleted = child->isDeleted();
        std::string data;
        r.sha256 = readWhole(child, 1 << 20, data) ? Sha256Hex(reinterpret_cast<const uint8_t*>(data.data()), data.size())
                                                   : "read failed";
        out.insert(r);
    }
}

}  // namespace

TFileSet CollectVolumeFiles(TVolumeItem* root, int32_t maxDepth, const std::set<std::string>& skipNames) {
    TFileSet out;
    if (root != nullptr) collect(root, "", maxDepth, skipNames, out);
    return out;
}

TVolumeItem* FindItem(TVolumeItem* root, const std::string& path) {
    TVolumeItem* current = root;
    size_t start = 0;
    while (current != nullptr && start <= path.size()) {
        const size_t end = path.find('/', start);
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
    std::string data;
    if (item == nullptr || !readWhole(item, chunk, data)) return std::string();
    return data;
}
