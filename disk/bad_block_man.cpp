/*
 * Records disk blocks by state (failed, untried, passed) as inclusive ranges in a map keyed by
 * first block, each value holding the last block and the state. Writers cut the range out of
 * whatever overlaps it and then put the new area, which absorbs touching areas of the same state,
 * so areas stay disjoint and sorted; lookups rely on this, as only the area starting at or before
 * a block can hold it. A manager made a window keeps no areas: it clips each range to the window,
 * shifts it by the window's first block and forwards the call to its source.
 */
#include "disk/bad_block_man.h"

#include <algorithm>
#include <iterator>
#include <utility>

TBadBlockMan::TBadBlockMan(TDisk* disk) : TBaseObject("TBadBlockMan"), disk_(disk) {}

// Removes first..last from every area, keeping the parts outside. Only the area starting at or
// before first can reach in from the left, and an area that reaches past last must be the final
// one in the range, hence the early returns. Example: [10,20] with cut(12,15) becomes [10,11] and
// [16,20].
void TBadBlockMan::cut(int64_t first, int64_t last) {
    auto it = areas_.upper_bound(first);
    if (it != areas_.begin()) {
        auto before = std::prev(it);
        if (before->second.last >= first) {
            const Area area = before->second;
            before->second.last = first - 1;
            // An area that began exactly at first is left empty and is erased.
            if (before->first > before->second.last) areas_.erase(before);
            // An area that reaches past the cut keeps its part behind it.
            if (area.last > last) {
                areas_.emplace(last + 1, area);
                return;
            }
        }
    }
    // Areas starting inside the range are dropped whole, except one reaching past last, which
    // keeps its tail from last + 1.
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

// Every caller in this file has emptied the range first (by cut, or by filling only gaps), so put
// only merges: a same-state area touching or overlapping on either side is absorbed. Example: with
// [5,9] failed, put(10,12, failed) leaves one area [5,12].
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

// Maps window blocks 0..blocks-1 to source blocks from first on; the own areas are dropped, as
// updates and queries now go to the source.
void TBadBlockMan::showWindowOf(std::function<TBadBlockMan*()> source, int64_t first, int64_t blocks) {
    areas_.clear();
    windowOf_ = std::move(source);
    windowFirst_ = std::max<int64_t>(first, 0);
    windowBlocks_ = std::max<int64_t>(blocks, 0);
}

// A source function that returns this manager counts as no source, so the window does not call
// itself.
TBadBlockMan* TBadBlockMan::windowSource() const {
    TBadBlockMan* source = windowOf_();
    return source == this ? nullptr : source;
}

// Example: a window from block 1000 of 50 blocks turns 40..70 into 1040..1049; a range wholly
// outside the window gives false.
bool TBadBlockMan::toSource(int64_t& first, int64_t& last) const {
    // Cut to the window before the shift, so that no block number passes the largest one.
    first = std::max<int64_t>(first, 0);
    last = std::min(last, windowBlocks_ - 1);
    if (first > last) return false;
    first += windowFirst_;
    last += windowFirst_;
    return true;
}

// A window holds nothing itself and leaves its source alone, so clearing it does nothing.
void TBadBlockMan::clear() {
    if (!windowOf_) areas_.clear();
}

void TBadBlockMan::addBadRange(int64_t fromBlock, int64_t toBlock) {
    // Block numbers are never negative; a negative one is refused like a reversed area.
    if (fromBlock < 0 || fromBlock > toBlock) return;
    if (windowOf_) {
        if (TBadBlockMan* source = windowSource(); source && toSource(fromBlock, toBlock))
            source->addBadRange(fromBlock, toBlock);
        return;
    }
    // Failed overrides any state: the range is emptied, then put merges it with failed neighbours.
    cut(fromBlock, toBlock);
    put(fromBlock, toBlock, TBlockState::Failed);
}

// Untried goes over passed and unrecorded blocks; failed and untried blocks keep their state.
void TBadBlockMan::addUntriedRange(int64_t fromBlock, int64_t toBlock) {
    fill(fromBlock, toBlock, TBlockState::Untried, TBlockState::Passed);
}

// Passed goes only over unrecorded blocks; passed ones are cut and refilled so they join the new
// ones in one area.
void TBadBlockMan::addPassedRange(int64_t fromBlock, int64_t toBlock) {
    fill(fromBlock, toBlock, TBlockState::Passed, TBlockState::Passed);
}

// Removes the range's blocks whose state is over, then puts state into every gap the record leaves
// in the range, so other states keep theirs. The gap walk starts at the area at or before
// fromBlock. Example: 0..9 holding only [3,4] failed gives gaps [0,2] and [5,9].
void TBadBlockMan::fill(int64_t fromBlock, int64_t toBlock, TBlockState state, TBlockState over) {
    if (fromBlock < 0 || fromBlock > toBlock) return;
    if (windowOf_) {
        if (TBadBlockMan* source = windowSource(); source && toSource(fromBlock, toBlock))
            source->fill(fromBlock, toBlock, state, over);
        return;
    }
    // entriesIn returns a copy, so cutting the map does not upset this loop.
    for (const TBadBlockEntry& e : entriesIn(fromBlock, toBlock))
        if (e.state == over) cut(e.fromBlock, e.toBlock);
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
    for (const auto& [first, last] : gaps) put(first, last, state);
}

// A block read without error loses its record, whatever its state.
void TBadBlockMan::markReadWell(int64_t fromBlock, int64_t toBlock) {
    if (fromBlock < 0 || fromBlock > toBlock) return;
    if (windowOf_) {
        if (TBadBlockMan* source = windowSource(); source && toSource(fromBlock, toBlock))
            source->markReadWell(fromBlock, toBlock);
        return;
    }
    if (!areas_.empty()) cut(fromBlock, toBlock);
}

// Drops untried and passed records in the range; failed ones stay.
void TBadBlockMan::forgetUntried(int64_t fromBlock, int64_t toBlock) {
    if (fromBlock < 0 || fromBlock > toBlock) return;
    if (windowOf_) {
        if (TBadBlockMan* source = windowSource(); source && toSource(fromBlock, toBlock))
            source->forgetUntried(fromBlock, toBlock);
        return;
    }
    for (const TBadBlockEntry& e : entriesIn(fromBlock, toBlock))
        if (e.state != TBlockState::Failed) cut(e.fromBlock, e.toBlock);
}

// Failed blocks become untried; each cut and put merges them with neighbouring untried areas.
void TBadBlockMan::makeUntried(int64_t fromBlock, int64_t toBlock) {
    if (fromBlock < 0 || fromBlock > toBlock) return;
    if (windowOf_) {
        if (TBadBlockMan* source = windowSource(); source && toSource(fromBlock, toBlock))
            source->makeUntried(fromBlock, toBlock);
        return;
    }
    for (const TBadBlockEntry& e : entriesIn(fromBlock, toBlock)) {
        if (e.state != TBlockState::Failed) continue;
        cut(e.fromBlock, e.toBlock);
        put(e.fromBlock, e.toBlock, TBlockState::Untried);
    }
}

// Says whether first is clear of held areas (any state but passed, passed too when passedHeld) and
// narrows last, never beyond limit. False: last becomes the end of the gapless run of held areas
// from first's one. True: last becomes the block before the first held area starting in the range,
// unchanged when none does. Example: [10,19] failed, [20,29] untried, limit 50: first 12 gives
// false, last 29; first 5, last 100 gives true, last 9.
bool TBadBlockMan::checkRange(int64_t& first, int64_t& last, int64_t limit, bool passedHeld) const {
    if (windowOf_) {
        TBadBlockMan* source = windowSource();
        // Without a source, with first outside the window or with an empty range, the range counts
        // as clear and last stays.
        if (source == nullptr || first < 0 || first >= windowBlocks_ || last < first) return true;
        const int64_t shown = std::min(last, windowBlocks_ - 1);
        int64_t from = first + windowFirst_;
        int64_t to = shown + windowFirst_;
        const bool clear = source->checkRange(from, to, std::min(limit, windowBlocks_ - 1) + windowFirst_, passedHeld);
        // A clear range that the source did not cut keeps its last block, also one behind the window.
        if (!(clear && to == shown + windowFirst_)) last = to - windowFirst_;
        return clear;
    }
    if (areas_.empty()) return true;
    const auto held = [&](const Area& area) { return passedHeld || area.state != TBlockState::Passed; };
    auto it = areas_.upper_bound(first);
    if (it != areas_.begin()) {
        auto holding = std::prev(it);
        if (holding->second.last >= first && held(holding->second)) {
            // Held areas of any state that follow without a gap are passed at once.
            int64_t end = holding->second.last;
            while (it != areas_.end() && it->first == end + 1 && end < limit && held(it->second))
                end = (it++)->second.last;
            last = std::min(end, limit);
            return false;
        }
    }
    // The first held area that starts behind first.
    while (it != areas_.end() && it->first <= last && !held(it->second)) ++it;
    if (it != areas_.end() && it->first <= last) last = std::max(std::min(it->first - 1, limit), int64_t{0});
    return true;
}

bool TBadBlockMan::touches(int64_t first, int64_t last) const {
    if (windowOf_) {
        TBadBlockMan* source = windowSource();
        return source != nullptr && toSource(first, last) && source->touches(first, last);
    }
    if (areas_.empty() || first > last) return false;
    auto it = areas_.upper_bound(last);  // behind every area that starts within or before the range
    if (it == areas_.begin()) return false;
    // Areas are disjoint, so the last one starting at or before last also ends latest; if it
    // misses first, all do.
    return std::prev(it)->second.last >= first;
}

// Sums each area's length clipped to the range. Example: [5,14] failed and range 10..20 count 5.
int64_t TBadBlockMan::blocksIn(int64_t first, int64_t last, TBlockState state) const {
    if (windowOf_) {
        TBadBlockMan* source = windowSource();
        return source != nullptr && toSource(first, last) ? source->blocksIn(first, last, state) : 0;
    }
    if (areas_.empty() || first > last) return 0;
    int64_t count = 0;
    auto it = areas_.upper_bound(first);
    // Stepping back one takes in an area that began before first and reaches into the range.
    if (it != areas_.begin()) --it;
    for (; it != areas_.end() && it->first <= last; ++it) {
        if (it->second.state != state) continue;
        const int64_t from = std::max(it->first, first);
        const int64_t to = std::min(it->second.last, last);
        if (from <= to) count += to - from + 1;
    }
    return count;
}

// The lowest block of the state in the range, or -1, in the caller's numbering.
int64_t TBadBlockMan::firstIn(int64_t first, int64_t last, TBlockState state) const {
    if (windowOf_) {
        TBadBlockMan* source = windowSource();
        if (source == nullptr || !toSource(first, last)) return -1;
        const int64_t found = source->firstIn(first, last, state);
        return found < 0 ? -1 : found - windowFirst_;
    }
    if (areas_.empty() || first > last) return -1;
    auto it = areas_.upper_bound(first);
    if (it != areas_.begin()) --it;
    for (; it != areas_.end() && it->first <= last; ++it)
        if (it->second.state == state && it->second.last >= first) return std::max(it->first, first);
    return -1;
}

int64_t TBadBlockMan::badBlocksIn(int64_t first, int64_t last) const {
    return blocksIn(first, last, TBlockState::Failed) + blocksIn(first, last, TBlockState::Untried) +
           blocksIn(first, last, TBlockState::Passed);
}

// A window is empty when its source records nothing inside it.
bool TBadBlockMan::empty() const {
    return windowOf_ ? !touches(0, windowBlocks_ - 1) : areas_.empty();
}

// Reads only this manager's own map, clipping each overlapping area to the range; callers deal
// with windows first.
std::vector<TBadBlockEntry> TBadBlockMan::entriesIn(int64_t first, int64_t last) const {
    std::vector<TBadBlockEntry> out;
    if (first > last) return out;
    auto it = areas_.upper_bound(first);
    if (it != areas_.begin()) --it;
    for (; it != areas_.end() && it->first <= last; ++it) {
        const int64_t from = std::max(it->first, first);
        const int64_t to = std::min(it->second.last, last);
        if (from <= to) out.push_back({from, to, it->second.state});
    }
    return out;
}

// A window shows its source's entries inside it, clipped and renumbered from 0; a source that is
// itself a window gives its full list, which the filter then trims to the window.
std::vector<TBadBlockEntry> TBadBlockMan::entries() const {
    if (windowOf_) {
        TBadBlockMan* source = windowSource();
        int64_t first = 0;
        int64_t last = windowBlocks_ - 1;
        if (source == nullptr || !toSource(first, last)) return {};
        std::vector<TBadBlockEntry> out = source->windowOf_ ? source->entries() : source->entriesIn(first, last);
        std::erase_if(out, [&](const TBadBlockEntry& e) { return e.toBlock < first || e.fromBlock > last; });
        for (TBadBlockEntry& e : out) {
            e.fromBlock = std::max(e.fromBlock, first) - windowFirst_;
            e.toBlock = std::min(e.toBlock, last) - windowFirst_;
        }
        return out;
    }
    std::vector<TBadBlockEntry> out;
    out.reserve(areas_.size());
    for (const auto& [from, area] : areas_) out.push_back({from, area.last, area.state});
    return out;
}

int32_t TBadBlockMan::Count() const {
    return windowOf_ ? static_cast<int32_t>(entries().size()) : static_cast<int32_t>(areas_.size());
}

// Empty when nothing is recorded; otherwise two header lines, then one from;to;state; line per
// entry, all ending in CRLF. States other than failed and untried are written as passed.
void TBadBlockMan::getListText(std::string& text) const {
    text.clear();
    const std::vector<TBadBlockEntry> areas = entries();
    if (areas.empty()) return;
    text = "Quorthandemis Intl. - GLIMMERVAULT v5.0 - bad block list\r\n";
    text += "fromBlock;toBlock;state;\r\n";
    for (const TBadBlockEntry& e : areas) {
        const char* state = e.state == TBlockState::Failed    ? "failed"
                            : e.state == TBlockState::Untried ? "untried"
                                                              : "passed";
        text += Format("%d;%d;%s;", {e.fromBlock, e.toBlock, state});
        text += "\r\n";
    }
}
