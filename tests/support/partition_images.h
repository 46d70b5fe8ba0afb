#pragma once
// Partitioned disk images written by the system's partitioning tools, for the disk tests and the mutation
// sweep. Each writes a fresh image file in the folder and returns its path; "" with a test failure when the
// tool failed. The caller checks the tool first (QV_REQUIRE_TOOL("sgdisk"), QV_REQUIRE_TOOL("parted")).

#include <string>

// 8 MiB, by sgdisk: Linux swap at 2048-4095, basic data at 4096-8191, a Linux file system at 8192-10239, Apple
// HFS at 10240-12287.
std::string MakeGptImage(const std::string& folder);
// 12 MiB, by parted: a primary FAT32 partition at 1-3 MiB and an extended one at 3-11 MiB holding logical
// NTFS (4-6 MiB), ext2 (7-8 MiB) and Linux swap (9-10 MiB) partitions.
std::string MakeMbrImage(const std::string& folder);
// 12 MiB, by parted: an Apple partition map with an HFS+ partition named "myvol" at 1-5 MiB and an HFS one
// at 5-8 MiB.
std::string MakeAppleMapImage(const std::string& folder);
