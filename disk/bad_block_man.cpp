#include "disk/bad_block_man.h"

#include <algorithm>
#include <iterator>

TBadBlockMan::TBadBlockMan(TDisk* disk) : TBaseObject("TBadBlockMan"), disk_(disk) {}

void TBadBlockMan::cut(int64_t first, int64_t last) {
    auto it = areas_.upper_bound(first);
    if (it != areas_.begin()) {
        auto before = std::prev(it);
        if (before->second.last >= first) {
            const Area area = before->second;
            before->second.last = first - 1;
            if (before->first > before->second.last) areas_.erase(before);
            // An area that reaches past the cut keeps its part behind it.
            if (area.last > last) {
                areas_.emplace(last + 1, area);
                return;
            }
        }
    }
    it = areas_.lower_bound(first);
    while (it != areas_.end() && it->first <= last) {
        if (it->second.last > last) {
            const Area area = it->second;
            areas_.erase(it);
            areas_.emplace(last + 1, area);
            return;
        }
        it = areas_.erase(it);
    }
}

void TBadBlockMan::put(int64_t first, int64_t last, TBlockState state) {
    auto it = areas_.upper_bound(first);
    // An area of the state that ends right before the new one.
    if (it != areas_.begin()) {
        auto before = std::prev(it);
        if (before->second.state == state && before->second.last >= first - 1) {
            first = before->first;
            last = std::max(last, before->second.last);
            it = areas_.erase(before);
        }
    }
    // One that starts right behind it (last + 1 never wraps: compare first - 1).
    if (it != areas_.end() && it->second.state == state && it->first - 1 <= last) {
        last = std::max(last, it->second.last);
        it = areas_.erase(it);
    }
    areas_.emplace_hint(it, first, Area{last, state});
}

void TBadBlockMan::addBadRange(int64_t fromBlock, int64_t toBlock) {
    // Block numbers are never negative; a negative one is refused like a reversed area.
    if (fromBlock < 0 || fromBlock > toBlock) return;
    cut(fromBlock, toBlock);
    put(fromBlock, toBlock, TBlockState::Failed);
}

void TBadBlockMan::addUntriedRange(int64_t fromBlock, int64_t toBlock) {
    if (fromBlock < 0 || fromBlock > toBlock) return;
    // The gaps between what the record holds in the area.
    std::vector<std::pair<int64_t, int64_t>> gaps;
    int64_t next = fromBlock;
    auto it = areas_.upper_bound(fromBlock);
    if (it != areas_.begin()) --it;
    for (; it != areas_.end() && it->first <= toBlock && next <= toBlock; ++it) {
        if (it->second.last < next) continue;
        if (it->first > next) gaps.emplace_back(next, it->first - 1);
        if (it->second.last >= toBlock) {
            next = toBlock + 1;
            break;
        }
        next = it->second.last + 1;
    }
    if (next <= toBlock) gaps.emplace_back(next, toBlock);
    for (const auto& [first, last] : gaps) put(first, last, TBlockState::Untried);
}

void TBadBlockMan::markReadWell(int64_t fromBlock, int64_t toBlock) {
    if (fromBlock < 0 || fromBlock > toBlock || areas_.empty()) return;
    cut(fromBlock, toBlock);
}

void TBadBlockMan::forgetUntried(int64_t fromBlock, int64_t toBlock) {
    if (fromBlock < 0 || fromBlock > toBlock) return;
    for (const TBadBlockEntry& e : entries())
        if (e.state == TBlockState::Untried && e.toBlock >= fromBlock && e.fromBlock <= toBlock)
            markReadWell(std::max(e.fromBlock, fromBlock), std::min(e.toBlock, toBlock));
}

bool TBadBlockMan::checkRange(int64_t& first, int64_t& last, int64_t limit) const {
    if (areas_.empty()) return true;
    auto it = areas_.upper_bound(first);
    if (it != areas_.begin()) {
        auto holding = std::prev(it);
        if (holding->second.last >= first) {
            // Areas of both states that follow without a gap are passed at once.
            int64_t end = holding->second.last;
            while (it != areas_.end() && it->first == end + 1 && end < limit) end = (it++)->second.last;
            last = std::min(end, limit);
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
    return std::prev(it)->second.last >= first;
}

int64_t TBadBlockMan::blocksIn(int64_t first, int64_t last, TBlockState state) const {
    if (areas_.empty() || first > last) return 0;
    int64_t count = 0;
    auto it = areas_.upper_bound(first);
    if (it != areas_.begin()) --it;
    for (; it != areas_.end() && it->first <= last; ++it) {
        if (it->second.state != state) continue;
        const int64_t from = std::max(it->first, first);
        const int64_t to = std::min(it->second.last, last);
        if (from <= to) count += to - from + 1;
    }
    return count;
}

int64_t TBadBlockMan::badBlocksIn(int64_t first, int64_t last) const {
    return blocksIn(first, last, TBlockState::Failed) + blocksIn(first, last, TBlockState::Untried);
}

std::vector<TBadBlockEntry> TBadBlockMan::entries() const {
    std::vector<TBadBlockEntry> out;
    out.reserve(areas_.size());
    for (const auto& [from, area] : areas_) out.push_back({from, area.last, area.state});
    return out;
}

void TBadBlockMan::getListText(std::string& text) const {
    text.clear();
    if (areas_.empty()) return;
    text = "Quorthandemis Intl. - GLIMMERVAULT v5.0 - bad block list\r\n";
    text += "fromBlock;toBlock;state;\r\n";
    for (const auto& [from, area] : areas_) {
        text += Format("%d;%d;%s;", {from, area.last, area.state == TBlockState::Failed ? "failed" : "untried"});
        text += "\r\n";
    }
}
