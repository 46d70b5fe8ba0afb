/*
 * Holds the table of FAT cluster sizes and, from a volume's byte size, derives the default size
 * and the sizes to try when the real one is unknown.
 */
#include "fs/fat/cluster_sizes.h"

#include <algorithm>
#include <iterator>

const int32_t ValidClusterSizes[17] = {512,    1024,    2048,    4096,    8192,     16384,    32768,   65536,   131072,
                                       262144, 524288, 1048576, 2097152, 4194304, 8388608, 16777216, 33554432};

namespace {

// The first index whose size is at least bytes; the table's length when none is.
int32_t firstIndexAtLeast(int64_t bytes) {
    const auto* it = std::find_if(std::begin(ValidClusterSizes), std::end(ValidClusterSizes),
                                  [bytes](int32_t size) { return size >= bytes; });
    return static_cast<int32_t>(it - std::begin(ValidClusterSizes));
}

}  // namespace

int32_t defaultClusterSize(int64_t volumeSize) {
    if (volumeSize < INT64_C(0x10000000)) return 4096;
    if (volumeSize < INT64_C(0x800000000)) return 32768;
    return 131072;
}

void addCandidateClusterSizes(std::vector<int32_t>* sizes, int64_t volumeSize) {
    if (sizes == nullptr) return;
    // The default goes first and is skipped in the loop, so it appears only once.
    const int32_t preferred = defaultClusterSize(volumeSize);
    sizes->push_back(preferred);
    // lo is the smallest size of at least volumeSize / 2^32. For a 1 TiB volume, 2^40 >> 32 is
    // 256, so lo is index 0 (512).
    const int32_t lo = firstIndexAtLeast(volumeSize >> 32);
    // hi is the index before the first size that reaches volumeSize. A 3000-byte volume gives 4096
    // at index 3, so hi is 2 (2048). When no size reaches the volume, hi is 16.
    const int32_t hi = std::max(firstIndexAtLeast(volumeSize) - 1, 0);
    // lo can be 17 for very large volumes; the bound check then stops the loop before it reads
    // past the table.
    for (int32_t i = lo; i <= hi && i < static_cast<int32_t>(std::size(ValidClusterSizes)); ++i)
        if (ValidClusterSizes[i] != preferred) sizes->push_back(ValidClusterSizes[i]);
}

bool isValidClusterSize(int32_t size) {
    return std::find(std::begin(ValidClusterSizes), std::end(ValidClusterSizes), size) != std::end(ValidClusterSizes);
}
