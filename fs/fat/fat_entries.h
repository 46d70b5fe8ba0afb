#pragma once
// The file allocation table as bytes: the FAT types, the kinds of entry values, reading one entry out of a
// FAT image held in memory, and the tests that tell whether a buffer starts a FAT (its reserved entries)
// or looks like the inside of one (runs of links to the following cluster). Free routines on byte views;
// nothing here reads a disk or keeps memory beyond the call.

#include <cstdint>

#include "foundation/byte_view.h"

enum TFatType : int32_t { FATnone = 0, FAT12 = 1, FAT16 = 2, FAT32 = 3 };

// "FAT n/a", "FAT12", "FAT16", "FAT32"; "FAT n/a" for a value outside the type.
const char* FatTypeName(int32_t fatType);

// The kind of an entry value; the numbers are those the routines return and compare.
enum TFatEntryKind : int32_t { fekLink = 1, fekFree = 2, fekBad = 4, fekEndOfChain = 8 };

// Free for 0; otherwise by the type's thresholds: end of chain at or above 0xFF8 / 0xFFF8 / 0x0FFFFFF8 (and
// for every value of 2^32 or more), bad at or above 0xFF1 / 0xFFF1 / 0x0FFFFFF1, else a link. For FATnone
// every value but 0 is a link.
TFatEntryKind getFatEntryKind(int32_t fatType, int64_t value);
// Link or end of chain: the cluster belongs to a file.
inline bool isUsedFatEntryKind(TFatEntryKind kind) { return kind == fekLink || kind == fekEndOfChain; }

// Byte position of entry index within a FAT of the type: index + index / 2 (FAT12), 2 x index (FAT16),
// 4 x index (FAT32); 0 for FATnone.
uint64_t fatEntryPosition(int32_t fatType, uint64_t index);
// Entry index of a FAT image that starts at the view's start; 0 when the entry does not lie wholly inside
// it. FAT12 takes the 16-bit word at its position (high 12 bits for an odd index, low 12 bits for an even
// one), FAT32 the low 28 bits of its 32-bit word.
uint32_t readFatEntryFromBuffer(TByteView buffer, int32_t fatType, uint64_t index);
// The entry of a cluster whose FAT12 parity is odd or even, read at byte position pos of the view (a piece
// of a FAT that does not start at the FAT's start); 0 when it does not lie wholly inside.
uint32_t readFatEntryAt(TByteView buffer, int32_t fatType, uint64_t pos, bool oddIndex);

// The buffer starts like a FAT of the type: a media descriptor (0xF0, 0xF8-0xFE) in byte 0, and then for
// FAT12 bytes 1-7 all 0xFF; for FAT16 byte 1 0xFF and entry 1 an end-of-chain value once its two flag bits
// (clean shut-down, no disk error) are ignored; for FAT32 entries 0, 1 and 2 end-of-chain values (entry 2
// is the root directory's first cluster); for entry 1 of FAT16 and FAT32 the two flag bits are ignored.
bool isFatSignature(TByteView buffer, int32_t fatType);
// isFatSignature for FAT32, FAT12 or FAT16.
bool isFatStart(TByteView buffer);
// Whether the buffer looks like a piece of a FAT: tries FAT32, FAT16 and FAT12 in this order and takes the
// first whose entries hold more than 32 links to the immediately following cluster and no cluster linked
// twice. maxCluster is the largest entry value seen, hasSignature whether the buffer starts with the
// type's reserved entries. Allocates (a set of the links seen) only while it runs.
bool guessFatType(TByteView buffer, bool& hasSignature, uint32_t& maxCluster, TFatType& fatType);
