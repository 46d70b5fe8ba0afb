#pragma once
// TByteSet: a set of one-byte ids (signature ids, analyser ids) as four 64-bit words, bit n for id n.

#include <cstdint>

struct TByteSet {
    uint64_t words[4] = {0, 0, 0, 0};

    void clear() { words[0] = words[1] = words[2] = words[3] = 0; }
    void add(uint8_t id) { words[id >> 6] |= uint64_t(1) << (id & 63); }
    void remove(uint8_t id) { words[id >> 6] &= ~(uint64_t(1) << (id & 63)); }
    bool contains(uint8_t id) const { return (words[id >> 6] >> (id & 63)) & 1; }
    bool empty() const { return (words[0] | words[1] | words[2] | words[3]) == 0; }
    int count() const {
        return __builtin_popcountll(words[0]) + __builtin_popcountll(words[1]) + __builtin_popcountll(words[2]) +
               __builtin_popcountll(words[3]);
    }
    void intersect(const TByteSet& o) {
        for (int i = 0; i < 4; ++i) words[i] &= o.words[i];
    }
    // Calls fn(id) for every id in the set, in ascending order.
    template <typename Fn>
    void forEach(Fn&& fn) const {
        for (int i = 0; i < 4; ++i) {
            uint64_t w = words[i];
            while (w != 0) {
                fn(static_cast<uint8_t>(i * 64 + __builtin_ctzll(w)));
                w &= w - 1;
            }
        }
    }
    friend bool operator==(const TByteSet& a, const TByteSet& b) {
        return a.words[0] == b.words[0] && a.words[1] == b.words[1] && a.words[2] == b.words[2] &&
               a.words[3] == b.words[3];
    }
};
