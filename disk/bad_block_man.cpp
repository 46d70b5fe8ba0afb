#include "disk/bad_block_man.h"

#include <algorithm>
#include <iterator>

TBadBlockMan::TBadBlockMan(TDisk* disk) : TBaseObject("TBadBlockMan"), disk_(disk) {}

void TBadBlockMan::addBadRange(int64_t fromBlock, int64_t toBlock) {
    // Block numbers are never negative; a negative one is refused like a reversed area.
    if (fromBlock < 0 || fromBlock > toBlock) return;
    int64_t first = fromBlock;
    int64_t last = toBlock;
    auto it = areas_.upper_bound(first);
    // An area that starts before the new one and reaches it, or ends right before it.
    if (it != areas_.begin()) {
        auto before = std::prev(it);
        if (before->second >= first - 1) {
            first = before->first;
            last = std::max(last, before->second);
            it = areas_.erase(before);
        }
    }
    // The areas that start inside the new one or right behind it (last + 1 never wraps: compare first - 1).
    while (it != areas_.end() && it->first - 1 <= last) {
        last = std::max(last, it->second);
        it = areas_.erase(it);
    }
    areas_.emplace_hint(it, first, last);
}

bool TBadBlockMan::checkRange(int64_t& first, int64_t& last, int64_t limit) const {
    if (areas_.empty()) return true;
    auto it = areas_.upper_bound(first);
    if (it != areas_.begin()) {
        auto holding = std::prev(it);
        if (holding->second >= first) {
            last = std::min(holding->second, limit);
            return false;
        }
    }
    // The first area that starts behind first.
    if (it != areas_.end() && it->first <= last) last = std::max(std::min(it->first - 1, limit), int64_t{0});
    return true;
}

bool TBadBlockMan::touches(int64_t first, int64_t last) const {
    if (areas_.empty() || first > last) return false;
    auto it = areas_.upper_bound(last);  // behind every area that starts within or before the range
    if (it == areas_.begin()) return false;
    return std::prev(it)->second >= first;
}

int64_t TBadBlockMan::badBlocksIn(int64_t first, int64_t last) const {
    if (areas_.empty() || first > last) return 0;
    int64_t count = 0;
    auto it = areas_.upper_bound(first);
    if (it != areas_.begin()) --it;
    for (; it != areas_.end() && it->first <= last; ++it) {
        const int64_t from = std::max(it->first, first);
        const int64_t to = std::min(it->second, last);
        if (from <= to) count += to - from + 1;
    }
    return count;
}

std::vector<TBadBlockEntry> TBadBlockMan::entries() const {
    std::vector<TBadBlockEntry> out;
    out.reserve(areas_.size());
    for (const auto& [from, to] : areas_) out.push_back({from, to});
    return out;
}

void TBadBlockMan::getListText(std::string& text) const {
    text.clear();
    if (areas_.empty()) return;
    text = "Quorthandemis Intl. - GLIMMERVAULT v5.0 - bad block list\r\n";
    text += "fromBlock;toBlock;\r\n";
    for (const auto& [from, to] : areas_) {
        text += Format("%d;%d;", {from, to});
        text += "\r\n";
    }
}
