#include "carving/sig_matcher.h"

#include <algorithm>
#include <cstring>

#include "foundation/logger.h"

namespace {

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Bytes that open many unrelated structures (zero runs, erased flash, blank padding); an anchor on them
// makes common blocks candidates for a compare.
inline bool IsCommonByte(uint8_t b) { return b == 0x00 || b == 0xFF || b == 0x20; }

}  // namespace

TSigMatcher::TSigMatcher(uint32_t bufferSize) : TBaseObject("TSigMatcher"), bufferSize_(bufferSize) {
    if (bufferSize < 4 || bufferSize > 65536)
        raiseException(EInvalidOperation(Format("buffer size %u outside 4..65536", {bufferSize})));
    sigs_.reserve(16);
    parts_.reserve(16);
}

TSigMatcher::~TSigMatcher() = default;

int TSigMatcher::refuse(uint8_t analyserId, const char* reason) {
    logf(LL_ERROR, "addSignatures: signature of analyser %d refused: %s", {analyserId, reason});
    return -1;
}

int TSigMatcher::addSignature(uint8_t analyserId, std::string_view bytes, uint32_t offset) {
    return addSignatures(analyserId, {bytes}, {offset});
}

int TSigMatcher::addSignatures(uint8_t analyserId, std::span<const std::string_view> parts,
                               std::span<const uint32_t> offsets) {
    if (built_) return refuse(analyserId, "the matcher is already built");
    if (parts.empty()) return refuse(analyserId, "no parts");
    if (parts.size() != offsets.size()) return refuse(analyserId, "parts and offsets differ in number");
    if (sigs_.size() >= kMaxSignatures) return refuse(analyserId, "all 255 signature ids are in use");
    for (size_t k = 0; k < parts.size(); ++k) {
        if (parts[k].empty()) return refuse(analyserId, "empty part");
        if (uint64_t(offsets[k]) + parts[k].size() > bufferSize_)
            return refuse(analyserId, "part reaches beyond the match buffer");
    }
    Sig sig;
    sig.analyser = analyserId;
    sig.firstPart = static_cast<uint16_t>(parts_.size());
    sig.partCount = static_cast<uint16_t>(parts.size());
    for (size_t k = 0; k < parts.size(); ++k) {
        parts_.push_back(Part{offsets[k], static_cast<uint32_t>(parts[k].size()), static_cast<uint32_t>(bytes_.size())});
        bytes_.insert(bytes_.end(), parts[k].begin(), parts[k].end());
    }
    sigs_.push_back(sig);
    return static_cast<int>(sigs_.size() - 1);
}

void TSigMatcher::build() {
    groups_.clear();
    ranges_.clear();
    candidates_.clear();

    struct Pending {
        uint32_t offset;
        uint8_t firstByte;
        Candidate cand;
    };
    std::vector<Pending> pending;
    pending.reserve(sigs_.size());
    for (size_t s = 0; s < sigs_.size(); ++s) {
        const Sig& sig = sigs_[s];
        // Anchor on the part whose first bytes say most: a first byte that is not a common filler, then the
        // longest prefix (up to the four compared bytes), then the lowest offset.
        const Part* best = nullptr;
        auto score = [this](const Part& p) {
            uint8_t first = bytes_[p.poolIndex];
            return (IsCommonByte(first) ? 0 : 8) + static_cast<int>(std::min<uint32_t>(p.length, 4));
        };
        for (uint16_t k = 0; k < sig.partCount; ++k) {
            const Part& p = parts_[sig.firstPart + k];
            if (best == nullptr || score(p) > score(*best) || (score(p) == score(*best) && p.offset < best->offset))
                best = &p;
        }
        // The compared word starts at the anchor's offset, or ends at the buffer's end when the anchor lies in
        // the last three bytes.
        uint32_t loadPos = std::min(best->offset, bufferSize_ - 4);
        uint8_t maskBytes[4] = {0, 0, 0, 0};
        uint8_t valueBytes[4] = {0, 0, 0, 0};
        uint32_t covered = std::min<uint32_t>(best->length, 4 - (best->offset - loadPos));
        for (uint32_t j = 0; j < covered; ++j) {
            uint32_t at = best->offset - loadPos + j;
            maskBytes[at] = 0xFF;
            valueBytes[at] = bytes_[best->poolIndex + j];
        }
        Candidate c;
        std::memcpy(&c.mask, maskBytes, 4);
        std::memcpy(&c.value, valueBytes, 4);
        c.loadPos = static_cast<uint16_t>(loadPos);
        c.sig = static_cast<uint8_t>(s);
        c.analyser = sig.analyser;
        c.complete = (sig.partCount == 1 && covered == best->length) ? 1 : 0;
        pending.push_back(Pending{best->offset, bytes_[best->poolIndex], c});
    }
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        if (a.offset != b.offset) return a.offset < b.offset;
        return a.firstByte < b.firstByte;
    });

    candidates_.reserve(pending.size());
    size_t i = 0;
    while (i < pending.size()) {
        Group g;
        g.offset = pending[i].offset;
        g.rangeBase = static_cast<uint32_t>(ranges_.size());
        ranges_.resize(ranges_.size() + 257);
        uint16_t* range = &ranges_[g.rangeBase];
        size_t j = i;
        for (int b = 0; b < 256; ++b) {
            range[b] = static_cast<uint16_t>(candidates_.size());
            while (j < pending.size() && pending[j].offset == g.offset && pending[j].firstByte == b) {
                candidates_.push_back(pending[j].cand);
                g.firstBytes.add(static_cast<uint8_t>(b));
                ++j;
            }
        }
        range[256] = static_cast<uint16_t>(candidates_.size());
        groups_.push_back(g);
        i = j;
    }
    built_ = true;
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "build: %d signatures, %d anchor offsets",
             {static_cast<int>(sigs_.size()), static_cast<int>(groups_.size())});
}

bool TSigMatcher::verify(const Sig& sig, const uint8_t* buffer) const {
    for (uint16_t k = 0; k < sig.partCount; ++k) {
        const Part& p = parts_[sig.firstPart + k];
        if (std::memcmp(buffer + p.offset, bytes_.data() + p.poolIndex, p.length) != 0) return false;
    }
    return true;
}

void TSigMatcher::match(const uint8_t* buffer, TByteSet& result) const {
    result.clear();
    if (buffer == nullptr || !built_) return;
    const Candidate* cands = candidates_.data();
    const uint16_t* ranges = ranges_.data();
    for (const Group& g : groups_) {
        uint8_t b = buffer[g.offset];
        if (!g.firstBytes.contains(b)) continue;
        const uint16_t* range = ranges + g.rangeBase;
        for (uint32_t c = range[b], end = range[b + 1]; c < end; ++c) {
            const Candidate& cand = cands[c];
            if ((Load32(buffer + cand.loadPos) & cand.mask) != cand.value) continue;
            if (cand.complete || verify(sigs_[cand.sig], buffer)) result.add(cand.analyser);
        }
    }
}
