#include "disk/bad_block_man.h"

#include <algorithm>

TBadBlockMan::TBadBlockMan(TDisk* disk) : TBaseObject("TBadBlockMan"), disk_(disk) {}

void TBadBlockMan::addBadRange(int64_t fromBlock, int64_t toBlock) {
    // Block numbers are never negative; a negative one is refused like a reversed area.
    if (fromBlock < 0 || fromBlock > toBlock) return;
    if (entries_.empty()) {
        lowestBlock_ = fromBlock;
        highestBlock_ = toBlock;
    } else {
        lowestBlock_ = std::min(lowestBlock_, fromBlock);
        highestBlock_ = std::max(highestBlock_, toBlock);
    }
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (e->fromBlock <= fromBlock && (e->toBlock == INT64_MAX || fromBlock <= e->toBlock + 1)) {
            e->toBlock = std::max(e->toBlock, toBlock);
            return;
        }
        if (e->fromBlock - 1 <= toBlock && toBlock <= e->toBlock) {
            e->fromBlock = std::min(e->fromBlock, fromBlock);
            return;
        }
    }
    entries_.push_back({fromBlock, toBlock});
}

bool TBadBlockMan::checkRange(int64_t& first, int64_t& last, int64_t limit) const {
    if (entries_.empty()) return true;
    // The union of the entries is the union of every area ever added, so these answers hold whatever the
    // order in which the areas came.
    if (highestBlock_ < first || lowestBlock_ > last) return true;
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if (e->fromBlock <= first && first <= e->toBlock) {
            last = std::min(e->toBlock, limit);
            return false;
        }
        if (e->fromBlock <= last && last <= e->toBlock) {
            last = std::max(std::min(e->fromBlock - 1, limit), int64_t{0});
        } else if (e->fromBlock > first && e->toBlock <= last) {
            last = std::max(std::min(last, e->fromBlock - 1), int64_t{0});
        }
    }
    return true;
}

void TBadBlockMan::getListText(std::string& text) const {
    text.clear();
    if (entries_.empty()) return;
    text = "Quorthandemis Intl. - GLIMMERVAULT v5.0 - bad block list\r\n";
    text += "fromBlock;toBlock;\r\n";
    for (const TBadBlockEntry& e : entries_) {
        text += Format("%d;%d;", {e.fromBlock, e.toBlock});
        text += "\r\n";
    }
}
