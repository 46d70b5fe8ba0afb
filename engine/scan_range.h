#pragma once
// TScanRange: one entry of the quick-scan list, the disk blocks first to last (both inclusive) of a disk.

#include <cstdint>

struct TScanRange {
    int64_t first = 0;
    int64_t last = 0;
};
