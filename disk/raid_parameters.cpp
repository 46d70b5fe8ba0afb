/*
 * Implements the layout arithmetic behind the RAID disk. getParityDisk picks the parity column of
 * each row from the rotation, and computeRowCol and computeStripeBlock use it to convert between a
 * logical stripe number and a row and column. setDiskOrderNumber turns a running number into a
 * member order. dump prints a grid of the first ten rows built with computeRowCol and checks each
 * cell against computeStripeBlock. Copying goes through assign, as the copy operations are
 * deleted.
 */
#include "disk/raid_parameters.h"

#include <vector>

#include "foundation/format.h"
#include "foundation/logger.h"

namespace {

// Indexed by the rt* constant, so the order must follow that enum.
const char* const kTypeNames[] = {"RAID0", "RAID5", "JBOD"};
// Indexed by the pr* constant 0..6, in enum order.
const char* const kRotationNames[] = {"none",        "forward",      "backward",     "forwarddyn",
                                      "backwarddyn", "forwarddelay", "backwarddelay"};

}  // namespace

TRAIDParameters::TRAIDParameters() {
    // Pushes a zero first sector per position before reset sets them all.
    for (int p = 0; p < kMaxDisks; ++p) firstSectors.push(0);
    reset();
}

TRAIDParameters::TRAIDParameters(int32_t type, uint8_t diskCount, int64_t firstSector, int32_t stripeSectors,
                                 int32_t parityRotation)
    : TRAIDParameters() {
    this->type = type;
    // An invalid count is logged and leaves the count at 0, so isUsable later refuses the layout.
    setDiskCount(diskCount);
    setAllFirstSectors(firstSector);
    this->stripeSectors = stripeSectors;
    this->parityRotation = parityRotation;
    // The stripe size is stored even when it is logged as invalid.
    if (type != rtJBOD && stripeSectors < 1)
        GlobalLogf(LL_ERROR, "Error: invalid stripe size (%d)!", {stripeSectors});
}

void TRAIDParameters::reset() {
    // reset leaves the type and the stripe size as they are.
    parityRotation = prBackwardDyn;
    diskCount = 0;
    setAllFirstSectors(0);
    for (int p = 0; p < kMaxDisks; ++p) diskOrder[static_cast<size_t>(p)] = p;
}

bool TRAIDParameters::setDiskCount(uint8_t n) {
    if (n < 2 || n > kMaxDisks) {
        GlobalLogf(LL_ERROR, "Error: invalid disk count (%d)!", {static_cast<int32_t>(n)});
        return false;
    }
    diskCount = n;
    return true;
}

void TRAIDParameters::setFirstSector(int32_t position, int64_t sector) {
    firstSectors.set(static_cast<uint32_t>(position), sector);
}

int64_t TRAIDParameters::getFirstSector(int32_t position) const {
    return firstSectors.get(static_cast<uint32_t>(position));
}

void TRAIDParameters::setAllFirstSectors(int64_t sector) {
    for (uint32_t p = 0; p < firstSectors.count(); ++p) firstSectors.set(p, sector);
}

void TRAIDParameters::assign(const TRAIDParameters& other) {
    // Self-assignment returns early. First sectors are copied only as far as both vectors reach.
    if (&other == this) return;
    type = other.type;
    diskCount = other.diskCount;
    stripeSectors = other.stripeSectors;
    parityRotation = other.parityRotation;
    for (uint32_t p = 0; p < other.firstSectors.count() && p < firstSectors.count(); ++p)
        firstSectors.set(p, other.firstSectors.get(p));
    diskOrder = other.diskOrder;
}

bool TRAIDParameters::isUsable() const {
    if (diskCount < 2 || diskCount > kMaxDisks) return false;
    return type == rtJBOD || stripeSectors >= 1;
}

uint32_t TRAIDParameters::dataDiskCount() const {
    if (diskCount == 0) return 0;
    // With parity, one column per row holds parity, so 4 members give 3 data members.
    return hasParity() ? diskCount - 1u : diskCount;
}

std::string TRAIDParameters::getDiskOrderText() const {
    std::string text;
    for (int p = 0; p < diskCount && p < kMaxDisks; ++p) {
        if (p > 0) text += '-';
        text += std::to_string(diskOrder[static_cast<size_t>(p)] + 1);
    }
    return text;
}

uint64_t TRAIDParameters::diskOrderCount(uint32_t n) {
    uint64_t f = 1;
    // Computes n!, with n capped at 14 so the product cannot overflow (14! is about 8.7e10); n
    // below 2 gives 1.
    for (uint32_t k = 2; k <= n && k <= kMaxDisks; ++k) f *= k;
    return f;
}

void TRAIDParameters::setDiskOrderNumber(uint64_t number) {
    // Every entry is reset to the identity first, so positions from n on, and an invalid count,
    // leave the identity order.
    for (int p = 0; p < kMaxDisks; ++p) diskOrder[static_cast<size_t>(p)] = p;
    const uint32_t n = diskCount;
    if (n < 2 || n > kMaxDisks) return;
    number %= diskOrderCount(n);
    // The number is split as head + n * rank: head picks the member that comes first, and rank
    // numbers the arrangement of the rest.
    const int32_t head = static_cast<int32_t>(number % n);
    uint64_t rank = number / n;  // the arrangement of the others, 0 .. (N-1)! - 1
    std::vector<int32_t> others;
    for (int32_t v = 0; v < static_cast<int32_t>(n); ++v)
        if (v != head) others.push_back(v);
    diskOrder[0] = head;
    for (uint32_t p = 1; p < n; ++p) {
        // weight is the number of arrangements of the members still left after this pick. Example:
        // n = 3 and number 4 give head 1, rank 1 and others {0,2}. Position 1 has weight 1 and
        // picks others[1] = 2, then position 2 picks 0, giving order {1,2,0}, shown as 2-3-1.
        const uint64_t weight = diskOrderCount(n - 1 - p);
        const size_t pick = static_cast<size_t>(rank / weight);
        rank %= weight;
        diskOrder[p] = others[pick];
        others.erase(others.begin() + static_cast<std::ptrdiff_t>(pick));
    }
}

// Example with 4 members, rows 0..3: forward gives parity columns 0,1,2,3; forward dyn gives
// 3,0,1,2; backward and backward dyn give 3,2,1,0. The delay rotations keep one column for n rows:
// forward delay uses 3 for rows 0..3 and 0 for rows 4..7, and backward delay uses 3, then 2.
uint32_t TRAIDParameters::getParityDisk(uint64_t row) const {
    const uint64_t n = diskCount;
    if (n == 0) return 0;
    switch (parityRotation) {
        case prForward:
            return static_cast<uint32_t>(row % n);
        case prForwardDyn:
            return static_cast<uint32_t>((row % n + n - 1) % n);
        case prForwardDelay:
            return static_cast<uint32_t>(((row / n) % n + n - 1) % n);
        case prBackwardDelay:
            return static_cast<uint32_t>(n - 1 - (row / n) % n);
        default:  // none, backward, backwarddyn
            return static_cast<uint32_t>(n - 1 - row % n);
    }
}

// With parity, each row holds n - 1 data stripes, so row = s / (n - 1) and k = s % (n - 1) is the
// data slot. Dyn rotations put slot 0 right after the parity column and wrap around; the others
// fill the columns left to right, skipping parity. Example: in row 1 of backward dyn on 4 members,
// parity is 2 and slots 0,1,2 go to columns 3,0,1; plain backward puts them on 0,1,3.
void TRAIDParameters::computeRowCol(int64_t s, int64_t& row, uint32_t& column, uint32_t& parity) const {
    const uint64_t n = diskCount;
    if (n < 2 || s < 0) {
        row = 0;
        column = 0;
        return;
    }
    const uint64_t stripe = static_cast<uint64_t>(s);
    if (parityRotation == prNone) {
        row = static_cast<int64_t>(stripe / n);
        column = static_cast<uint32_t>(stripe % n);
        return;
    }
    row = static_cast<int64_t>(stripe / (n - 1));
    parity = getParityDisk(static_cast<uint64_t>(row));
    const uint64_t k = stripe % (n - 1);
    if (parityRotation == prForwardDyn || parityRotation == prBackwardDyn)
        column = static_cast<uint32_t>((k + 1 + parity) % n);
    else
        column = static_cast<uint32_t>(k >= parity ? k + 1 : k);
}

// Inverts computeRowCol. For dyn rotations the slot is (n - 1 - parity + column) % n, so column 3
// with parity 2 on 4 members gives slot 0. For the other rotations, columns past the parity shift
// down by one.
bool TRAIDParameters::computeStripeBlock(uint32_t column, int64_t row, int64_t& s) const {
    const uint64_t n = diskCount;
    if (n < 2 || row < 0 || column >= n) return false;
    if (parityRotation == prNone) {
        s = row * static_cast<int64_t>(n) + column;
        return true;
    }
    s = row * static_cast<int64_t>(n - 1);
    const uint32_t parity = getParityDisk(static_cast<uint64_t>(row));
    if (column == parity) return false;
    if (parityRotation == prForwardDyn || parityRotation == prBackwardDyn)
        s += static_cast<int64_t>(((n - 1) - parity + column) % n);
    else
        s += static_cast<int64_t>(column) - (column > parity ? 1 : 0);
    return true;
}

void TRAIDParameters::dump() const {
    TLogger* logger = GetLogger();
    if (logger == nullptr || !logger->wouldLog(LL_INFO)) return;
    logger->log(LL_INFO, "-------------RAIDParameters dump-----------");
    logger->logf(LL_INFO, "type: %s", {typeName(type)});
    logger->logf(LL_INFO, "diskRotationCount: %d", {static_cast<int32_t>(diskCount)});
    logger->logf(LL_INFO, "diskOrder: %s", {getDiskOrderText()});
    logger->logf(LL_INFO, "stripeSectors:     %d", {stripeSectors});
    logger->logf(LL_INFO, "parityRotation:    %s", {rotationName(parityRotation)});
    const int n = diskCount;
    for (int p = 0; p < n && p < kMaxDisks; ++p)
        logger->logf(LL_INFO, "  idx%02d firstsec=%d", {p, getFirstSector(p)});
    logger->log(LL_INFO, "layout:");
    // A grid of 10 rows by 14 columns whose cells start as "*"; cells no stripe reaches, such as
    // parity columns, stay "*".
    constexpr int kRows = 10;
    std::vector<std::string> cells(kRows * kMaxDisks, "*");
    if (n >= 2) {
        // Stripes are walked in order until the first one that falls in row 10.
        for (int64_t s = 0;; ++s) {
            int64_t row = 0;
            uint32_t column = 0;
            uint32_t parity = 0;
            computeRowCol(s, row, column, parity);
            if (row > kRows - 1) break;
            cells[static_cast<size_t>(row * kMaxDisks + column)] = std::to_string(s);
            int64_t back = -1;
            const bool found = computeStripeBlock(column, row, back);
            // Each cell must map back to its own stripe. A refused column other than the parity
            // column, or a different stripe, is logged as an error.
            if ((!found && column != parity) || (found && back != s))
                logger->logf(LL_ERROR, "Error: computeStripeBlock (%d) or computeRowCol (%d) is broken (row=%d, col=%d)!",
                             {back, s, row, column});
        }
    }
    for (int r = 0; r < kRows; ++r) {
        std::string line;
        for (int c = 0; c < n && c < kMaxDisks; ++c) line += " " + cells[static_cast<size_t>(r * kMaxDisks + c)];
        logger->log(LL_INFO, line);
    }
    logger->log(LL_INFO, "-------------------------------------");
}

const char* TRAIDParameters::typeName(int32_t type) {
    // Values outside the tables give "?".
    return type >= 0 && type <= 2 ? kTypeNames[type] : "?";
}

const char* TRAIDParameters::rotationName(int32_t rotation) {
    return rotation >= 0 && rotation <= 6 ? kRotationNames[rotation] : "?";
}
