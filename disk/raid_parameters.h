#pragma once
// TRAIDParameters: how a RAID set spreads a logical disk over its members: the kind (striping, striping with
// parity, concatenation), the number of members and their order, the stripe size, where the parity stripe of
// each row lies, and the first block of the data area on each member.
//
// The mapping depends on the parity rotation only: rotation 0 stripes without parity, every other value keeps
// one parity stripe per row. computeRowCol takes a logical stripe to its row and member column;
// computeStripeBlock goes back. Both answer harmlessly (row and column 0, false) for a disk count below 2,
// which no layout has.

#include <array>
#include <cstdint>
#include <string>

#include "foundation/vector.h"

class TRAIDParameters {
public:
    static constexpr int kMaxDisks = 14;

    enum : int32_t { rtRAID0 = 0, rtRAID5 = 1, rtJBOD = 2 };
    enum : int32_t {
        prNone = 0,
        prForward = 1,
        prBackward = 2,
        prForwardDyn = 3,
        prBackwardDyn = 4,
        prForwardDelay = 5,
        prBackwardDelay = 6,
    };

    // The reset state: no members, no stripe size, identity order.
    TRAIDParameters();
    // Stores type, disk count (through setDiskCount, which logs a count outside 2..14), one first sector for
    // every position, stripe size and parity rotation. A striped type with a stripe size below 1 is logged.
    TRAIDParameters(int32_t type, uint8_t diskCount, int64_t firstSector, int32_t stripeSectors,
                    int32_t parityRotation);
    TRAIDParameters(const TRAIDParameters&) = delete;
    TRAIDParameters& operator=(const TRAIDParameters&) = delete;

    // Rotation 4, disk count 0, every first sector 0, identity order.
    void reset();
    // Stores n when it is 2..14; otherwise logs "Error: invalid disk count (%d)!" and keeps the old count.
    bool setDiskCount(uint8_t n);
    // Access to the first sectors of positions 0..13; another position raises EBadIndex.
    void setFirstSector(int32_t position, int64_t sector);
    int64_t getFirstSector(int32_t position) const;
    void setAllFirstSectors(int64_t sector);
    void assign(const TRAIDParameters& other);

    // Whether the set can be mapped at all: 2..14 members and, for striped kinds, a stripe of at least one
    // block. Logs nothing.
    bool isUsable() const;
    bool hasParity() const { return parityRotation != prNone; }
    // Members that hold data in each row: N - 1 with parity, N without.
    uint32_t dataDiskCount() const;

    // Entries 0..N-1 of the order, each plus 1, joined by "-": "1-2-3" for the identity order of three.
    std::string getDiskOrderText() const;
    // The number of member orders there are (N!).
    static uint64_t diskOrderCount(uint32_t n);
    // Sets the order with the given running number (counted from 0, modulo N!), so that running through the
    // numbers 0..N!-1 visits every order exactly once. The member at position 0 changes fastest: from the
    // identity, numbers 0..N-1 put member 0, 1, .., N-1 first with the others in ascending order; each further
    // round of N arranges the others in their next lexicographic order. For three members this is
    // 1-2-3, 2-1-3, 3-1-2, 1-3-2, 2-3-1, 3-2-1.
    void setDiskOrderNumber(uint64_t number);

    uint32_t getParityDisk(uint64_t row) const;
    // Logical stripe s to its row and data column; parity receives the row's parity column (left unchanged
    // without parity).
    void computeRowCol(int64_t s, int64_t& row, uint32_t& column, uint32_t& parity) const;
    // The logical stripe at (column, row); false when that column holds the row's parity or lies outside the
    // set.
    bool computeStripeBlock(uint32_t column, int64_t row, int64_t& s) const;

    // Logs the parameters and a grid of the first ten rows (INFO), checking both mappings against each other.
    void dump() const;

    static const char* typeName(int32_t type);
    static const char* rotationName(int32_t rotation);

    int32_t type = rtRAID0;
    uint8_t diskCount = 0;
    // Entry p: the member index placed at position p.
    std::array<int32_t, kMaxDisks> diskOrder{};
    int32_t stripeSectors = 0;
    int32_t parityRotation = prBackwardDyn;
    // Entry p: first block of the data area on the member at position p.
    TVector<int64_t> firstSectors{kMaxDisks};
};
