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

// The flag of probe position g for a byte with candidates: one of eight bits, so that the ORed flags of a
// block tell which positions (g modulo 8) had a hit.
inline uint8_t ProbeBit(size_t g) { return static_cast<uint8_t>(1u << (g % 8)); }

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
    headBits_.clear();
    headRanges_.clear();
    probeOffsets_.clear();
    probeHas_.clear();
    probeRanges_.clear();
    candidates_.clear();
    probeCount_ = 0;

    // The bytes each signature fixes, by position. A signature whose parts disagree about a byte can never
    // match and gets no anchor.
    struct Fixed {
        uint32_t pos;
        uint8_t byte;
    };
    const size_t sigCount = sigs_.size();
    std::vector<std::vector<Fixed>> fixed(sigCount);
    std::vector<bool> possible(sigCount, true);
    for (size_t s = 0; s < sigCount; ++s) {
        std::vector<Fixed>& f = fixed[s];
        for (uint16_t k = 0; k < sigs_[s].partCount; ++k) {
            const Part& p = parts_[sigs_[s].firstPart + k];
            for (uint32_t j = 0; j < p.length; ++j) f.push_back(Fixed{p.offset + j, bytes_[p.poolIndex + j]});
        }
        std::stable_sort(f.begin(), f.end(), [](const Fixed& x, const Fixed& y) { return x.pos < y.pos; });
        size_t kept = 0;
        for (size_t i = 0; i < f.size(); ++i) {
            if (kept > 0 && f[kept - 1].pos == f[i].pos) {
                if (f[kept - 1].byte != f[i].byte) possible[s] = false;
                continue;
            }
            f[kept++] = f[i];
        }
        f.resize(kept);
    }

    // The anchor of every signature: the head when one of the first two bytes is fixed to a byte that is not
    // a common filler (or, for a signature of fillers only, fixed at all); otherwise a probe position. The
    // probe positions are chosen greedily, the position that most signatures still without anchor could use
    // first (the lowest of equals), each signature using the first chosen position among its selective
    // bytes, or among all its bytes when it has none.
    constexpr uint32_t kNoAnchor = UINT32_MAX;
    constexpr uint32_t kHead = UINT32_MAX - 1;
    std::vector<uint32_t> anchor(sigCount, kNoAnchor);
    std::vector<std::vector<uint32_t>> options(sigCount);
    std::vector<size_t> open;
    for (size_t s = 0; s < sigCount; ++s) {
        if (!possible[s]) continue;
        bool selective = false;
        bool selectiveHead = false;
        bool inHead = false;
        for (const Fixed& f : fixed[s]) {
            selective |= !IsCommonByte(f.byte);
            selectiveHead |= f.pos < 2 && !IsCommonByte(f.byte);
            inHead |= f.pos < 2;
        }
        if (selectiveHead || (!selective && inHead)) {
            anchor[s] = kHead;
            continue;
        }
        for (const Fixed& f : fixed[s])
            if (!selective || !IsCommonByte(f.byte)) options[s].push_back(f.pos);
        open.push_back(s);
    }
    std::vector<uint32_t> uses(bufferSize_, 0);
    std::vector<uint32_t> positions;
    while (!open.empty()) {
        uint32_t best = 0;
        uint32_t bestUses = 0;
        for (size_t s : open)
            for (uint32_t pos : options[s]) {
                const uint32_t n = ++uses[pos];
                if (n > bestUses || (n == bestUses && pos < best)) {
                    best = pos;
                    bestUses = n;
                }
            }
        for (size_t s : open)
            for (uint32_t pos : options[s]) uses[pos] = 0;
        positions.push_back(best);
        std::erase_if(open, [&](size_t s) {
            if (std::find(options[s].begin(), options[s].end(), best) == options[s].end()) return false;
            anchor[s] = best;
            return true;
        });
    }
    std::sort(positions.begin(), positions.end());
    probeCount_ = static_cast<int>(positions.size());

    // One candidate per anchored signature: its fixed bytes in the four-byte window around the anchor that
    // holds the most of them (the lowest of equals).
    auto candidateOf = [&](size_t s, uint32_t anchorPos) {
        const std::vector<Fixed>& f = fixed[s];
        const uint32_t lowest = anchorPos >= 3 ? anchorPos - 3 : 0;
        const uint32_t highest = std::min(anchorPos, bufferSize_ - 4);
        uint32_t loadPos = lowest;
        size_t most = 0;
        for (uint32_t w = lowest; w <= highest; ++w) {
            const size_t n =
                std::count_if(f.begin(), f.end(), [&](const Fixed& x) { return x.pos >= w && x.pos < w + 4; });
            if (n > most) {
                most = n;
                loadPos = w;
            }
        }
        uint8_t maskBytes[4] = {0, 0, 0, 0};
        uint8_t valueBytes[4] = {0, 0, 0, 0};
        for (const Fixed& x : f)
            if (x.pos >= loadPos && x.pos < loadPos + 4) {
                maskBytes[x.pos - loadPos] = 0xFF;
                valueBytes[x.pos - loadPos] = x.byte;
            }
        Candidate c;
        std::memcpy(&c.mask, maskBytes, 4);
        std::memcpy(&c.value, valueBytes, 4);
        c.loadPos = static_cast<uint16_t>(loadPos);
        c.sig = static_cast<uint8_t>(s);
        c.analyser = sigs_[s].analyser;
        c.complete = most == f.size() ? 1 : 0;
        return c;
    };
    // The tables. Every anchored signature is listed in one table under one byte: the head's first table
    // under its byte 0 when it fixes byte 0, else the head's second table under its byte 1; probe position g
    // in table 2 + g under its byte there. The candidates are stored in the order of (table, byte, id), so
    // that each table's byte ranges are contiguous.
    struct Listing {
        uint32_t table;
        uint32_t byte;
        uint32_t sig;
        uint32_t anchorPos;
    };
    std::vector<Listing> listings;
    listings.reserve(sigCount);
    for (size_t s = 0; s < sigCount; ++s) {
        if (anchor[s] == kNoAnchor) continue;
        if (anchor[s] == kHead) {
            int byte0 = -1, byte1 = -1;
            for (const Fixed& f : fixed[s]) {
                if (f.pos == 0) byte0 = f.byte;
                if (f.pos == 1) byte1 = f.byte;
            }
            // The 16-bit words (byte 0 in the low half) the signature allows at the head.
            if (headBits_.empty()) headBits_.assign(65536 / 64, 0);
            for (uint32_t free = 0; free < 256; ++free) {
                const uint32_t word = byte0 < 0 ? free | uint32_t(byte1) << 8
                                                : uint32_t(byte0) | (byte1 < 0 ? free : uint32_t(byte1)) << 8;
                headBits_[word >> 6] |= uint64_t(1) << (word & 63);
            }
            listings.push_back(byte0 >= 0 ? Listing{0, uint32_t(byte0), uint32_t(s), 0}
                                          : Listing{1, uint32_t(byte1), uint32_t(s), 0});
        } else {
            const uint32_t g = static_cast<uint32_t>(std::lower_bound(positions.begin(), positions.end(), anchor[s]) -
                                                     positions.begin());
            for (const Fixed& f : fixed[s])
                if (f.pos == anchor[s]) listings.push_back(Listing{2 + g, f.byte, uint32_t(s), anchor[s]});
        }
    }
    std::sort(listings.begin(), listings.end(), [](const Listing& x, const Listing& y) {
        if (x.table != y.table) return x.table < y.table;
        if (x.byte != y.byte) return x.byte < y.byte;
        return x.sig < y.sig;
    });
    const size_t padded = (positions.size() + kProbeStep - 1) / kProbeStep * kProbeStep;
    const size_t tables = 2 + padded;
    std::vector<uint16_t> ranges(tables * 257, 0);
    candidates_.reserve(listings.size());
    size_t next = 0;
    for (size_t t = 0; t < tables; ++t)
        for (uint32_t b = 0; b <= 256; ++b) {
            ranges[t * 257 + b] = static_cast<uint16_t>(candidates_.size());
            for (; b < 256 && next < listings.size() && listings[next].table == t && listings[next].byte == b; ++next)
                candidates_.push_back(candidateOf(listings[next].sig, listings[next].anchorPos));
        }
    if (!headBits_.empty()) headRanges_.assign(ranges.begin(), ranges.begin() + 2 * 257);
    probeRanges_.assign(ranges.begin() + 2 * 257, ranges.end());
    probeOffsets_.assign(padded, 0);
    probeHas_.assign(padded * 256, 0);
    for (size_t g = 0; g < positions.size(); ++g) {
        probeOffsets_[g] = static_cast<uint16_t>(positions[g]);
        for (int b = 0; b < 256; ++b)
            if (probeRanges_[g * 257 + b] != probeRanges_[g * 257 + b + 1]) probeHas_[g * 256 + b] = ProbeBit(g);
    }

    built_ = true;
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "build: %d signatures, %d anchor offsets",
             {static_cast<int>(sigs_.size()), anchorOffsetCount()});
}

bool TSigMatcher::verify(const Sig& sig, const uint8_t* buffer) const {
    for (uint16_t k = 0; k < sig.partCount; ++k) {
        const Part& p = parts_[sig.firstPart + k];
        if (std::memcmp(buffer + p.offset, bytes_.data() + p.poolIndex, p.length) != 0) return false;
    }
    return true;
}

void TSigMatcher::check(uint32_t first, uint32_t stop, const uint8_t* buffer, TByteSet& result) const {
    for (uint32_t c = first; c < stop; ++c) {
        const Candidate& cand = candidates_[c];
        if ((Load32(buffer + cand.loadPos) & cand.mask) != cand.value) continue;
        if (cand.complete || verify(sigs_[cand.sig], buffer)) result.add(cand.analyser);
    }
}

void TSigMatcher::matchHead(const uint8_t* buffer, TByteSet& result) const {
    const uint16_t* byByte0 = headRanges_.data();
    const uint16_t* byByte1 = byByte0 + 257;
    check(byByte0[buffer[0]], byByte0[buffer[0] + 1], buffer, result);
    check(byByte1[buffer[1]], byByte1[buffer[1] + 1], buffer, result);
}

void TSigMatcher::matchProbes(const uint8_t* buffer, uint32_t hitBits, TByteSet& result) const {
    // Only the positions whose flag bit was seen can have a candidate.
    while (hitBits != 0) {
        const int first = __builtin_ctz(hitBits);
        hitBits &= hitBits - 1;
        for (int g = first; g < probeCount_; g += 8) {
            const uint8_t b = buffer[probeOffsets_[g]];
            if (probeHas_[g * 256 + b] == 0) continue;
            const uint16_t* range = &probeRanges_[g * 257];
            check(range[b], range[b + 1], buffer, result);
        }
    }
}

void TSigMatcher::match(const uint8_t* buffer, TByteSet& result) const {
    result.clear();
    if (buffer == nullptr || !built_) return;
    if (!headBits_.empty()) {
        const uint32_t word = buffer[0] | (uint32_t(buffer[1]) << 8);
        if ((headBits_[word >> 6] >> (word & 63)) & 1) matchHead(buffer, result);
    }
    // The flags of the probe positions, four per step and ORed without a branch: a block without candidate
    // leaves the loop with 0, any other with the bits of the positions that have candidates.
    const uint16_t* offsets = probeOffsets_.data();
    const uint8_t* has = probeHas_.data();
    uint32_t any = 0;
    for (size_t g = 0, n = probeOffsets_.size(); g < n; g += kProbeStep, has += kProbeStep * 256)
        any |= has[buffer[offsets[g]]] | has[256 + buffer[offsets[g + 1]]] | has[512 + buffer[offsets[g + 2]]] |
               has[768 + buffer[offsets[g + 3]]];
    if (any != 0) matchProbes(buffer, any, result);
}

void TSigMatcher::match(const uint8_t* buffer, uint32_t size, TByteSet& result) const {
    if (size >= bufferSize_) return match(buffer, result);
    result.clear();
    if (buffer == nullptr || !built_) return;
    for (const Sig& sig : sigs_) {
        const Part* parts = &parts_[sig.firstPart];
        if (std::all_of(parts, parts + sig.partCount, [&](const Part& p) { return p.offset + p.length <= size; }) &&
            verify(sig, buffer))
            result.add(sig.analyser);
    }
}
