#pragma once
// Cluster sizes of the FAT family: the 17 sizes a cluster may have (512 bytes x 2^k, k = 0..16), the size
// that formatting chooses for a volume of a given size, and the sizes worth trying when a lost volume's
// cluster size is unknown.

#include <cstdint>
#include <vector>

// 512, 1024, ... 33554432, ascending.
extern const int32_t ValidClusterSizes[17];

// 4096 below 256 MiB, 32768 below 32 GiB, else 131072 (also for volumes of 256 TiB and more).
int32_t defaultClusterSize(int64_t volumeSize);
// Appends the default size, then every other size from the smallest that keeps the cluster count below
// 2^32 up to the largest below the volume's size, ascending. Nothing without a vector.
void addCandidateClusterSizes(std::vector<int32_t>* sizes, int64_t volumeSize);
bool isValidClusterSize(int32_t size);
