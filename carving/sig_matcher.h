#pragma once
// TSigMatcher: tells, for the first bytes of a scanned block, which analysers could have a file header there.
//
// A signature is one or more parts, each a byte string expected at a fixed offset from the start of the
// block; it matches when every one of its parts is present at its offset. Signatures carry one-byte ids
// (0, 1, 2 ... in registration order, at most 255 per matcher) and each maps to the analyser id it was
// registered under; `match` answers the set of analyser ids whose signatures match.
//
// After the last registration `build` turns the signatures into lookup tables. Every signature is anchored on
// one of its bytes, preferably a byte that is not a common filler such as 00 or FF, so that zero-filled and
// erased blocks meet few candidates:
// - a signature with such a byte among the block's first two bytes is anchored on the 16-bit word there, the
//   head: one bit per possible word tells whether some signature could start with it;
// - every other signature is anchored on one byte at one of a few probe positions, chosen so that as few
//   positions as possible cover all signatures; each position has 256 flags, one per byte value.
// A match looks up the head word and the byte at every probe position; only on a hit does it compare the
// candidates anchored there, each with one masked 32-bit compare over the signature's bytes around the anchor,
// and check every part of those that pass. A block with no candidate therefore costs one bit test and one
// flag lookup per probe position; nothing is allocated per call.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "carving/byte_set.h"
#include "foundation/base_object.h"

class TSigMatcher : public TBaseObject {
public:
    static constexpr int kMaxSignatures = 255;

    // bufferSize: the number of bytes that every buffer given to `match` holds (at least 4, at most 65536).
    // Every part of every signature must lie inside it.
    explicit TSigMatcher(uint32_t bufferSize);
    ~TSigMatcher() override;

    // A one-part signature. Returns the new signature's id, or -1 when the signature is refused (logged).
    int addSignature(uint8_t analyserId, std::string_view bytes, uint32_t offset);
    // One signature whose parts must all match, part k at offsets[k]. Refused (-1, logged) when there are no
    // parts, the two lists differ in length, a part is empty, a part reaches beyond the buffer size, the 255
    // signatures are used up or the matcher is already built.
    int addSignatures(uint8_t analyserId, std::span<const std::string_view> parts, std::span<const uint32_t> offsets);
    int addSignatures(uint8_t analyserId, std::initializer_list<std::string_view> parts,
                      std::initializer_list<uint32_t> offsets) {
        return addSignatures(analyserId, std::span<const std::string_view>(parts.begin(), parts.size()),
                             std::span<const uint32_t>(offsets.begin(), offsets.size()));
    }

    // Builds the lookup tables; called once after the last registration, before the first match.
    void build();
    bool isBuilt() const { return built_; }

    // result := the analyser ids of every signature that matches the buffer, which holds bufferSize() bytes.
    // No buffer, or a matcher not built yet, gives the empty set. Changes nothing in the matcher.
    void match(const uint8_t* buffer, TByteSet& result) const;
    // The same for a buffer that holds only size bytes (the last bytes of a medium, fewer than bufferSize):
    // a signature counts when all of its parts lie inside them. Compares every signature; meant for the few
    // blocks at a medium's end.
    void match(const uint8_t* buffer, uint32_t size, TByteSet& result) const;

    uint32_t bufferSize() const { return bufferSize_; }
    int signatureCount() const { return static_cast<int>(sigs_.size()); }
    // The analyser id a signature was registered under (0 for an id not in use).
    uint8_t analyserOf(uint8_t sigId) const { return sigId < sigs_.size() ? sigs_[sigId].analyser : 0; }
    // Anchor positions after `build`, the head counting as one: the table probes a block without candidate
    // costs.
    int anchorOffsetCount() const { return (headBits_.empty() ? 0 : 1) + probeCount_; }

private:
    struct Part {
        uint32_t offset;
        uint32_t length;
        uint32_t poolIndex;  // first byte in bytes_
    };
    struct Sig {
        uint8_t analyser;
        uint16_t firstPart;  // index in parts_
        uint16_t partCount;
    };
    // One anchored signature: its bytes in the four-byte window at loadPos, compared as one 32-bit word.
    struct Candidate {
        uint32_t mask;
        uint32_t value;
        uint16_t loadPos;
        uint8_t sig;
        uint8_t analyser;
        uint8_t complete;  // the masked compare covers the whole signature
    };
    // Probe positions are handled four at a time; the list is padded with positions whose flags are all 0.
    static constexpr size_t kProbeStep = 4;

    int refuse(uint8_t analyserId, const char* reason);
    bool verify(const Sig& sig, const uint8_t* buffer) const;
    // Adds the candidates in [first, stop) that match the buffer to result.
    void check(uint32_t first, uint32_t stop, const uint8_t* buffer, TByteSet& result) const;
    // The candidates of the head and of the probe positions, after their first lookup hit.
    void matchHead(const uint8_t* buffer, TByteSet& result) const;
    // hitBits: the ORed flags of the probe positions.
    void matchProbes(const uint8_t* buffer, uint32_t hitBits, TByteSet& result) const;

    uint32_t bufferSize_;
    bool built_ = false;
    std::vector<Sig> sigs_;
    std::vector<Part> parts_;
    std::vector<uint8_t> bytes_;

    // The head: one bit per 16-bit word at the buffer's start (byte 0 in the low half), empty when no
    // signature is anchored there; its candidates by their byte 0, then (those whose byte 0 is free) by byte
    // 1: 257 start indices into candidates_ each.
    std::vector<uint64_t> headBits_;
    std::vector<uint16_t> headRanges_;
    // The probe positions, ascending (padded to a multiple of kProbeStep), their 256 flags each (nonzero, bit
    // g modulo 8 for position g, when some signature is anchored there on that byte) and 257 start indices
    // into candidates_ each by anchor byte.
    int probeCount_ = 0;
    std::vector<uint16_t> probeOffsets_;
    std::vector<uint8_t> probeHas_;
    std::vector<uint16_t> probeRanges_;
    std::vector<Candidate> candidates_;
};
