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
    groupOffsets_.clear();
    groupHas_.clear();
    ranges_.clear();
    candidates_.clear();

    struct Pending {
        uint32_t offset;  // the anchor byte's position in the buffer
        uint8_t firstByte;  // the anchor byte
        Candidate cand;
    };
    std::vector<Pending> pending;
    pending.reserve(sigs_.size());
    for (size_t s = 0; s < sigs_.size(); ++s) {
        const Sig& sig = sigs_[s];
        // Each part is compared first through the (up to) four bytes of its start that one 32-bit word
        // covers: the word starts at the part's offset, or ends at the buffer's end for a part in the last
        // three bytes. The signature is anchored on one byte of one such window: preferably a byte that is not
        // a common filler, so that zero-filled and erased blocks meet few candidates; then the part's first
        // byte; then the longest window; then the lowest position.
        const Part* best = nullptr;
        uint32_t bestJ = 0;
        int bestScore = -1;
        for (uint16_t k = 0; k < sig.partCount; ++k) {
            const Part& p = parts_[sig.firstPart + k];
            uint32_t loadPos = std::min(p.offset, bufferSize_ - 4);
            uint32_t covered = std::min<uint32_t>(p.length, 4 - (p.offset - loadPos));
            for (uint32_t j = 0; j < covered; ++j) {
                int score = (IsCommonByte(bytes_[p.poolIndex + j]) ? 0 : 16) + (j == 0 ? 8 : 0) +
                            static_cast<int>(covered);
                if (score > bestScore || (score == bestScore && p.offset + j < best->offset + bestJ)) {
                    best = &p;
                    bestJ = j;
                    bestScore = score;
                }
            }
        }
        uint32_t loadPos = std::min(best->offset, bufferSize_ - 4);
        uint32_t covered = std::min<uint32_t>(best->length, 4 - (best->offset - loadPos));
        uint8_t maskBytes[4] = {0, 0, 0, 0};
        uint8_t valueBytes[4] = {0, 0, 0, 0};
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
        pending.push_back(Pending{best->offset + bestJ, bytes_[best->poolIndex + bestJ], c});
    }
    std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
        if (a.offset != b.offset) return a.offset < b.offset;
        return a.firstByte < b.firstByte;
    });

    candidates_.reserve(pending.size());
    size_t i = 0;
    while (i < pending.size()) {
        const uint32_t offset = pending[i].offset;
        groupHas_.resize(groupHas_.size() + 256, 0);
        uint8_t* has = &groupHas_[groupHas_.size() - 256];
        ranges_.resize(ranges_.size() + 257);
        uint16_t* range = &ranges_[ranges_.size() - 257];
        size_t j = i;
        for (int b = 0; b < 256; ++b) {
            range[b] = static_cast<uint16_t>(candidates_.size());
            while (j < pending.size() && pending[j].offset == offset && pending[j].firstByte == b) {
                candidates_.push_back(pending[j].cand);
                has[b] = 1;
                ++j;
            }
        }
        range[256] = static_cast<uint16_t>(candidates_.size());
        groupOffsets_.push_back(offset);
        i = j;
    }
    built_ = true;
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "build: %d signatures, %d anchor offsets",
             {static_cast<int>(sigs_.size()), static_cast<int>(groupOffsets_.size())});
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
    const uint32_t* offsets = groupOffsets_.data();
    const uint8_t* has = groupHas_.data();
    const size_t groups = groupOffsets_.size();
    for (size_t base = 0; base < groups; base += 64) {
        // First a branch-free probe of up to 64 anchor positions, then the candidates of the few that hit.
        const size_t end = std::min(groups, base + 64);
        uint64_t hits = 0;
        for (size_t g = base; g < end; ++g) hits |= uint64_t(has[g * 256 + buffer[offsets[g]]]) << (g - base);
        while (hits != 0) {
            const size_t g = base + static_cast<size_t>(__builtin_ctzll(hits));
            hits &= hits - 1;
            const uint8_t b = buffer[offsets[g]];
            const uint16_t* range = &ranges_[g * 257];
            for (uint32_t c = range[b], stop = range[b + 1]; c < stop; ++c) {
                const Candidate& cand = candidates_[c];
                if ((Load32(buffer + cand.loadPos) & cand.mask) != cand.value) continue;
                if (cand.complete || verify(sigs_[cand.sig], buffer)) result.add(cand.analyser);
            }
        }
    }
}
