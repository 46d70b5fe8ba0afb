/*
 * Tests a matcher that takes, for an analyser id, a signature of one or more byte parts at fixed
 * offsets of a buffer whose size is set at construction. Once build() is called, it writes into a
 * byte set the analysers whose signatures lie whole in a given buffer. Registration must come
 * before build(): registering afterwards is refused, and matching before it gives the empty set.
 * Small helpers make zero-filled blocks and print sets as strings. A differential test at the end
 * checks the matcher against a plain memcmp of every part, over 40 seeds.
 */
#include "carving/sig_matcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/test_logger.h"

using namespace std::string_view_literals;

namespace {

// Each id is narrowed to a byte, so these helpers only make sense for ids 0 to 255.
TByteSet SetOf(std::initializer_list<int> ids) {
    TByteSet s;
    for (int id : ids) s.add(static_cast<uint8_t>(id));
    return s;
}

// Sets are compared as strings, so a failure prints both sides: {5,7} gives "{5,7}" and an empty
// set gives "{}"; the comma is added only once the string holds more than "{".
std::string Ids(const TByteSet& s) {
    std::string out = "{";
    s.forEach([&](uint8_t id) { out += (out.size() > 1 ? "," : "") + std::to_string(id); });
    return out + "}";
}

// A block of the matcher's size, zero-filled, with the given bytes placed at the given offsets.
std::vector<uint8_t> Block(uint32_t size, std::initializer_list<std::pair<uint32_t, std::string_view>> pieces) {
    // The pieces must fit inside size; memcpy does not check this.
    std::vector<uint8_t> b(size, 0);
    for (auto& [ofs, bytes] : pieces) std::memcpy(b.data() + ofs, bytes.data(), bytes.size());
    return b;
}

// Uses the whole-block form of match, which reads the matcher's full size from the block.
TByteSet Match(const TSigMatcher& m, const std::vector<uint8_t>& block) {
    TByteSet r;
    m.match(block.data(), r);
    return r;
}

TEST(SigMatcher, PartsAtTheirOffsets) {
    TSigMatcher m(600);
    // Analyser 5 needs 01 02 at offset 0 and analyser 7 needs 03 04 at offset 2; in the last case
    // byte 1 is 03 and byte 3 is 05, so neither matches.
    m.addSignature(5, "\x01\x02"sv, 0);
    m.addSignature(7, "\x03\x04"sv, 2);
    m.build();
    struct Case {
        std::string_view head;
        TByteSet expected;
    } cases[] = {
        {"\x01\x02\x03\x04"sv, SetOf({5, 7})},
        {"\x01\x02\xFF\x04"sv, SetOf({5})},
        {"\xFF\x02\x03\x04"sv, SetOf({7})},
        {"\x01\x03\x03\x05"sv, SetOf({})},
    };
    for (auto& c : cases) EXPECT_EQ(Ids(Match(m, Block(600, {{0, c.head}}))), Ids(c.expected)) << Ids(c.expected);
}

TEST(SigMatcher, AllPartsOfASignatureMustBePresent) {
    TSigMatcher m(600);
    // The first signature registered gets id 0, which is why the result is 0.
    EXPECT_EQ(m.addSignatures(3, {"PK"sv, "mimetype"sv}, {0, 30}), 0);
    m.build();
    EXPECT_EQ(Ids(Match(m, Block(600, {{0, "PK"}, {30, "mimetype"}}))), "{3}");
    EXPECT_EQ(Ids(Match(m, Block(600, {{0, "PK"}}))), "{}");
    EXPECT_EQ(Ids(Match(m, Block(600, {{30, "mimetype"}}))), "{}");
    EXPECT_EQ(Ids(Match(m, Block(600, {{0, "PK"}, {30, "mimetypX"}}))), "{}");
}

// The last bytes of a medium, fewer than the matcher's size: the signatures that lie inside them match as in a
// whole block, those that reach beyond them do not (even when the missing bytes would be zeros).
TEST(SigMatcher, AShortBufferMatchesTheSignaturesInsideIt) {
    TSigMatcher m(600);
    m.addSignature(1, "\x89PNG"sv, 0);
    m.addSignatures(3, {"PK"sv, "mimetype"sv}, {0, 30});
    // Two zero bytes at 510: a size of 512 covers bytes 510 and 511, so analyser 4 matches, but
    // 511 cuts off byte 511 and it does not.
    m.addSignature(4, "\0\0"sv, 510);
    m.addSignature(6, "ustar"sv, 257);
    m.build();
    struct Case {
        std::vector<uint8_t> bytes;
        uint32_t size;
        const char* expected;
    } cases[] = {
        {Block(600, {{0, "\x89PNG"sv}}), 512, "{1,4}"},  // the zeros at 510 are there
        {Block(600, {{0, "\x89PNG"sv}}), 4, "{1}"},
        {Block(600, {{0, "\x89PNG"sv}}), 3, "{}"},
        {Block(600, {{0, "PK"sv}, {30, "mimetype"sv}}), 38, "{3}"},
        {Block(600, {{0, "PK"sv}, {30, "mimetype"sv}}), 37, "{}"},
        {Block(600, {{257, "ustar"sv}}), 512, "{4,6}"},
        {Block(600, {{257, "ustar"sv}}), 511, "{6}"},
        {Block(600, {{257, "ustar"sv}}), 600, "{4,6}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Only the bytes inside the size are there: behind them the buffer holds whatever follows in memory.
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.begin() + std::min<size_t>(c.size, 600));
        TByteSet r;
        m.match(bytes.data(), c.size, r);
        EXPECT_EQ(Ids(r), c.expected);
    }
    // The set starts as {9} and comes back empty, so match replaces what was in the result rather
    // than adding to it.
    TByteSet r = SetOf({9});
    m.match(nullptr, 10, r);
    EXPECT_EQ(Ids(r), "{}");
}

TEST(SigMatcher, EqualSignaturesOfDifferentAnalysersBothMatch) {
    TSigMatcher m(600);
    m.addSignature(2, "OggS", 0);
    m.addSignature(9, "OggS", 0);
    m.build();
    EXPECT_EQ(Ids(Match(m, Block(600, {{0, "OggS"}}))), "{2,9}");
}

// A long signature at offset 0 must not hide a signature that shares its start and adds a part further on.
TEST(SigMatcher, LongSignatureDoesNotHideLaterParts) {
    TSigMatcher m(600);
    // In the first block, offset 15 holds "\r", which satisfies 192 only; in the second it holds
    // "EPSF", which satisfies both 0 and 193.
    m.addSignature(0, "%!PS-Adobe-3.0 EPSF", 0);
    m.addSignatures(192, {"%!PS-Adobe"sv, "\x0D"sv}, {0, 15});
    m.addSignatures(193, {"%!PS-Adobe"sv, "EPSF"sv}, {0, 15});
    // Four bytes at 596 end exactly at 600, the buffer's last byte.
    m.addSignature(40, "\x00\x00\x00\x01"sv, 596);  // an anchor in the buffer's last bytes
    m.build();
    EXPECT_EQ(Ids(Match(m, Block(600, {{0, "%!PS-Adobe-3.0 \r"}}))), "{192}");
    EXPECT_EQ(Ids(Match(m, Block(600, {{0, "%!PS-Adobe-3.0 EPSF"}}))), "{0,193}");
    // "-2.0" breaks analyser 0's whole string, but 193's parts at 0 and 15 are still there, and
    // the anchor at 596 adds 40.
    EXPECT_EQ(Ids(Match(m, Block(600, {{0, "%!PS-Adobe-2.0 EPSF"}, {596, "\x00\x00\x00\x01"sv}}))), "{40,193}");
}

TEST(SigMatcher, NoBufferOrNotBuiltGivesTheEmptySet) {
    TSigMatcher m(600);
    m.addSignature(1, "\x00"sv, 0);
    auto zeros = Block(600, {});
    // Before build() the zero block gives nothing, although after build() it matches analyser 1.
    EXPECT_TRUE(Match(m, zeros).empty());
    m.build();
    EXPECT_EQ(Ids(Match(m, zeros)), "{1}");
    TByteSet r = SetOf({4});
    m.match(nullptr, r);
    EXPECT_TRUE(r.empty());
}

TEST(SigMatcher, EverySignatureIdKeepsItsOwnAnalyser) {
    TSigMatcher m(600);
    for (int i = 0; i < 252; ++i) {
        std::string sig = "sig" + std::to_string(i) + "#";
        // Ids count the accepted registrations from 0, so each one equals i; the longest,
        // "sig251#" at offset 251, ends well inside 600.
        EXPECT_EQ(m.addSignature(static_cast<uint8_t>(i), sig, static_cast<uint32_t>(i)), i);
    }
    m.build();
    EXPECT_EQ(m.signatureCount(), 252);
    for (int i = 0; i < 252; ++i) {
        std::string sig = "sig" + std::to_string(i) + "#";
        EXPECT_EQ(Ids(Match(m, Block(600, {{static_cast<uint32_t>(i), sig}}))), Ids(SetOf({i}))) << i;
        // analyserOf maps a signature id back to the analyser it was registered for.
        EXPECT_EQ(m.analyserOf(static_cast<uint8_t>(i)), i);
    }
}

TEST(SigMatcher, RefusesMalformedRegistrations) {
    ScopedTestLogger log(LL_ERROR);
    TSigMatcher m(600);
    std::vector<std::string_view> two = {"ab", "cd"};
    std::vector<uint32_t> one = {0};
    std::vector<std::string_view> none;
    // Each registration runs while the array is built. 597+4 is 601, one past 600. 0xFFFFFFFE+4
    // wraps to 2 in 32 bits, so a check on the sum alone would let it through.
    struct Case {
        const char* what;
        int result;
    } cases[] = {
        {"empty part", m.addSignature(1, "", 0)},
        {"empty second part", m.addSignatures(1, {"ab"sv, ""sv}, {0, 10})},
        {"no parts", m.addSignatures(1, none, std::vector<uint32_t>{})},
        {"parts and offsets differ", m.addSignatures(1, two, one)},
        {"part ends one past the buffer", m.addSignature(1, "abcd", 597)},
        {"offset beyond the buffer", m.addSignature(1, "a", 600)},
        {"offset that wraps 32 bits", m.addSignature(1, "abcd", 0xFFFFFFFE)},
    };
    for (auto& c : cases) EXPECT_EQ(c.result, -1) << c.what;
    EXPECT_TRUE(log.contains("TSigMatcher > addSignatures: signature of analyser 1 refused: empty part"));
    EXPECT_EQ(m.signatureCount(), 0);
    // Refused registrations took no id, so the first one accepted gets id 0.
    EXPECT_EQ(m.addSignature(1, "abcd", 596), 0);  // ends exactly at the buffer's end

    // Fills ids 1 up to kMaxSignatures-1 for analyser 2, so the table is full.
    for (int i = 1; i < TSigMatcher::kMaxSignatures; ++i) ASSERT_EQ(m.addSignature(2, "x", 0), i);
    EXPECT_EQ(m.addSignature(3, "y", 0), -1);  // a 256th signature would reuse id 0
    m.build();
    EXPECT_EQ(m.addSignature(3, "y", 0), -1);  // registering after build
    // Analyser 2's "x" at 0 is absent here, and the "y" refused after build() never entered, so
    // the second block matches nothing.
    EXPECT_EQ(Ids(Match(m, Block(600, {{596, "abcd"}}))), "{1}");
    EXPECT_EQ(Ids(Match(m, Block(600, {{0, "y"}}))), "{}");
}

TEST(SigMatcher, RefusesImpossibleBufferSizes) {
    // Only these two sizes are checked; the bounds that lie between them are not exercised.
    EXPECT_THROW(TSigMatcher(3), EInvalidOperation);
    EXPECT_THROW(TSigMatcher(65537), EInvalidOperation);
}

// ---------------------------------------------------------------------------------------------------------
// Differential test: the matcher against a brute-force check of every part of every signature.

struct RefSig {
    uint8_t analyser;
    std::vector<std::string> parts;
    std::vector<uint32_t> offsets;
};

// For each signature, the parts are compared in order and the check stops at the first miss; equal
// analysers from several signatures collapse into one entry of the set.
TByteSet BruteForce(const std::vector<RefSig>& sigs, const uint8_t* buffer) {
    TByteSet r;
    for (auto& s : sigs) {
        bool all = true;
        for (size_t k = 0; k < s.parts.size() && all; ++k)
            all = std::memcmp(buffer + s.offsets[k], s.parts[k].data(), s.parts[k].size()) == 0;
        if (all) r.add(s.analyser);
    }
    return r;
}

class Differential : public ::testing::TestWithParam<uint32_t> {};

TEST_P(Differential, MatchesBruteForceOnRandomAndCraftedBlocks) {
    const uint32_t seed = GetParam();
    std::mt19937 rng(seed);
    auto rnd = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    // A small alphabet makes shared prefixes, overlapping parts and near misses common.
    const uint8_t alphabet[] = {0x00, 0xFF, 'A', 'B', 0x0D, 0x20};
    auto randomByte = [&] { return alphabet[rnd(sizeof alphabet)]; };

    // Odd seeds use a 600-byte buffer and even seeds a 64-byte one.
    const uint32_t size = (seed % 2) ? 600 : 64;
    // rnd(n) gives 0 to n-1, so there are between 1 and kMaxSignatures signatures, which is also
    // the most the matcher accepts.
    const int sigCount = 1 + static_cast<int>(rnd(TSigMatcher::kMaxSignatures));
    // The span runs from 1 to size; a small span crowds every part near the start.
    const uint32_t offsetSpan = 1 + rnd(size);  // sometimes every part near the start, sometimes anywhere
    std::vector<RefSig> sigs;
    TSigMatcher m(size);
    for (int i = 0; i < sigCount; ++i) {
        RefSig s;
        s.analyser = static_cast<uint8_t>(rnd(40));
        int parts = 1 + static_cast<int>(rnd(3));
        for (int k = 0; k < parts; ++k) {
            // One part in four gets a length of 1 to 20, the rest 1 to 5, so every part fits even
            // the 64-byte buffer once clamped below.
            uint32_t len = 1 + rnd(rnd(4) == 0 ? 20 : 5);
            uint32_t ofs = rnd(std::min(offsetSpan, size));
            if (ofs + len > size) ofs = size - len;
            std::string bytes;
            // Often reuse the start of an earlier signature so that candidates share anchors.
            if (!sigs.empty() && rnd(2) == 0) {
                const RefSig& other = sigs[rnd(static_cast<uint32_t>(sigs.size()))];
                // The borrowed prefix may be shorter than len; the loop below pads it with
                // alphabet bytes, and the offset is clamped so that the part still fits.
                bytes = other.parts[0].substr(0, len);
                ofs = std::min(other.offsets[0], size - len);
            }
            while (bytes.size() < len) bytes.push_back(static_cast<char>(randomByte()));
            s.parts.push_back(bytes);
            s.offsets.push_back(ofs);
        }
        std::vector<std::string_view> views(s.parts.begin(), s.parts.end());
        // Every generated signature is valid, so each must be accepted with the next id in
        // sequence.
        ASSERT_EQ(m.addSignatures(s.analyser, views, s.offsets), i);
        sigs.push_back(std::move(s));
    }
    m.build();

    std::vector<uint8_t> block(size);
    int nonEmpty = 0;
    for (int round = 0; round < 3000; ++round) {
        // Kind 0 fills the block with random bytes, 1 with alphabet bytes, 2 plants whole
        // signatures, and 3 plants signatures with sometimes one bit of a part flipped. A flip may
        // be undone by a later plant, so the brute force alone decides what is expected.
        int kind = round % 4;
        for (auto& b : block) b = (kind == 0) ? static_cast<uint8_t>(rng()) : randomByte();
        if (kind >= 2) {
            // Plant a few signatures whole, and some of them with one byte of one part changed.
            int plants = 1 + static_cast<int>(rnd(4));
            for (int p = 0; p < plants; ++p) {
                const RefSig& s = sigs[rnd(static_cast<uint32_t>(sigs.size()))];
                for (size_t k = 0; k < s.parts.size(); ++k)
                    std::memcpy(block.data() + s.offsets[k], s.parts[k].data(), s.parts[k].size());
                if (kind == 3 && rnd(2) == 0) {
                    size_t k = rnd(static_cast<uint32_t>(s.parts.size()));
                    block[s.offsets[k] + rnd(static_cast<uint32_t>(s.parts[k].size()))] ^= 0x01;
                }
            }
        }
        TByteSet expected = BruteForce(sigs, block.data());
        TByteSet got;
        m.match(block.data(), got);
        ASSERT_EQ(Ids(got), Ids(expected)) << "seed " << seed << " round " << round;
        nonEmpty += !expected.empty();
    }
    // At least one round must expect a match, so that the comparison is not made only on empty
    // sets.
    EXPECT_GT(nonEmpty, 0);
}

// Range excludes its end, so the seeds run from 1 to 40.
INSTANTIATE_TEST_SUITE_P(Seeds, Differential, ::testing::Range(1u, 41u));

}  // namespace
