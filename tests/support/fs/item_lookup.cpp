#include "tests/support/fs/item_lookup.h"

#include <algorithm>

#include "engine/volume_item.h"

TVolumeItem* FindItem(TVolumeItem* root, const std::string& path) {
    TVolumeItem* current = root;
    size_t start = 0;
    while (current != nullptr) {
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
    if (item == nullptr || chunk <= 0) return std::string();
    const int64_t size = std::max<int64_t>(item->getItemSize(), 0);
    std::string data(static_cast<size_t>(size), '\0');
    for (int64_t done = 0; done < size;) {
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(chunk, size - done));
        if (item->readFileAt(data.data() + done, n, done) != n) return std::string();
        done += n;
    }
    return data;
}
