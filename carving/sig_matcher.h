#pragma once
// TSigMatcher: tells, for the first bytes of a scanned block, which analysers could have a file header there.
//
// A signature is one or more parts, each a byte string expected at a fixed offset from the start of the
// block; it matches when every one of its parts is present at its offset. Signatures carry one-byte ids
// (0, 1, 2 ... in registration order, at most 255 per matcher) and each maps to the analyser id it was
// registered under; `match` answers the set of analyser ids whose signatures match.
//
// After the last registration `build` turns the signatures into lookup tables: each signature is anchored on
// one byte among the first four of one of its parts (a byte that is not a common filler such as 00 or FF where
// there is one), and the anchors are grouped by position and byte. A match probes the block's byte at every
// anchor position in a 256-entry table, compares the first four bytes of the few anchored parts that share a
// hit with one masked 32-bit compare each, and checks the remaining bytes and parts only of the signatures
// that pass. A block with no candidate therefore costs one table probe per distinct anchor position; nothing
// is allocated per call.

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

    uint32_t bufferSize() const { return bufferSize_; }
    int signatureCount() const { return static_cast<int>(sigs_.size()); }
    // The analyser id a signature was registered under (0 for an id not in use).
    uint8_t analyserOf(uint8_t sigId) const { return sigId < sigs_.size() ? sigs_[sigId].analyser : 0; }
    // Distinct anchor positions after `build` (the number of table probes a block without candidate costs).
    int anchorOffsetCount() const { return static_cast<int>(groupOffsets_.size()); }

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
    // One anchor: the first (up to) four bytes of a signature's anchor part, compared as one 32-bit word
    // loaded at loadPos.
    struct Candidate {
        uint32_t mask;
        uint32_t value;
        uint16_t loadPos;
        uint8_t sig;
        uint8_t analyser;
        uint8_t complete;  // the masked compare covers the whole signature
    };

    int refuse(uint8_t analyserId, const char* reason);
    bool verify(const Sig& sig, const uint8_t* buffer) const;

    uint32_t bufferSize_;
    bool built_ = false;
    std::vector<Sig> sigs_;
    std::vector<Part> parts_;
    std::vector<uint8_t> bytes_;
    // Anchor groups, one per distinct anchor position, ascending: the position, which anchor bytes occur
    // there, and 257 start indices into candidates_ by anchor byte (group g at g * 257).
    std::vector<uint32_t> groupOffsets_;
    std::vector<uint8_t> groupHas_;  // 256 flags per group: 1 when some anchor there has that byte
    std::vector<uint16_t> ranges_;
    std::vector<Candidate> candidates_;
};
