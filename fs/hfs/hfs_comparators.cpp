/*
 * Compares a comparator's search key with one B-tree record's key and answers -1, 0 or 1. Catalog
 * keys are ordered by parent id and, only when a name is set, by the decoded name. Extents keys
 * are ordered by file id, then fork type, then first block, and each field counts only when the
 * ones before it tie.
 */
#include "fs/hfs/hfs_comparators.h"

#include "foundation/logger.h"
#include "fs/hfs/hfs_format.h"

namespace {

// Answers without subtracting, so large 64-bit ids cannot overflow: order(3, 5) is 0 - 1 = -1.
template <typename T>
int32_t order(T a, T b) {
    return (a > b) - (a < b);
}

}  // namespace

int32_t TCatalogFileComparator::compare(TByteView key) {
    const int64_t keyParentID = key.be32(0);
    const bool wantName = !nodeName.empty();
    const bool debug = wouldLog(LL_DEBUG);
    std::string keyName;
    if (wantName || debug) keyName = hfsUniStrToUTF8(key.sub(4), static_cast<int32_t>(key.size()));
    if (debug) logf(LL_DEBUG, "compare key parentID=%d, key nodeName=%s", {keyParentID, keyName});
    const int32_t byParent = order(parentID, keyParentID);
    if (byParent != 0 || !wantName) return byParent;
    if (debug) log(LL_DEBUG, "comparing name too");
    const int c = nodeName.compare(keyName);  // byte by byte; a proper prefix is smaller
    return (c > 0) - (c < 0);
}

void TCatalogFileComparator::dump() {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "dump - parentID=%d, nodeName=%s", {parentID, nodeName});
}

int32_t TExtentsFileComparator::compare(TByteView key) {
    // Fork type at 0, a pad byte at 1, file id at 2, first block at 6.
    const int32_t keyForkType = key.u8(0);
    const int64_t keyFileID = key.be32(2);
    const int64_t keyStartBlock = key.be32(6);
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "compare search fileID=%d, forkType=%d, startBlock=%d with key fileID=%d, forkType=%d, startBlock=%d",
             {fileID, forkType, startBlock, keyFileID, keyForkType, keyStartBlock});
    if (int32_t c = order(fileID, keyFileID); c != 0) return c;
    if (int32_t c = order(forkType, keyForkType); c != 0) return c;
    return order(startBlock, keyStartBlock);
}

void TExtentsFileComparator::dump() {
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "dump - fileID=%d, forkType=%d, startBlock=%d", {fileID, forkType, startBlock});
}
