#pragma once
// Which of two volumes of different kinds over the same disk bytes was written over the other. Readers find volumes
// by their boot sectors and superblocks on a scan's walk, and each joins the scan's volumes in use (TPresentVolumes,
// found) where no volume in use of its own kind lies; two of different kinds that share bytes are both there when
// the readers end. Once every reader's scanEnd has run, each such pair is judged on its two volumes alone, by one test
// for every pair of kinds, through what each kind tells of itself (TVolume):
//
//   - Formatting writes a volume's structures over what lay there. A structure of one volume that still reads as its
//     own (ownStructures) inside a block the other volume's entries give to a file or folder (entriesGiveAnyOf: by
//     its entries, not by its allocation bitmap) was written after that file: that volume is the newer, unless one of
//     the other's structures lies in one of its files as well.
//   - Nothing else decides: not the times of their entries (a camera's clock may be years off), nor where either
//     lies on the disk, nor the order the readers found them.
//   - A volume that one live file of the other holds, in order, is that file's content (an image kept in a file):
//     no pair.
//
// A volume shown older than any other leaves the volumes in use (demoteUnder), also where that other is older than a
// third itself: three generations over the same bytes leave the newest alone in use. Its files are lost and read only
// up to the first byte used by a volume in use or by a volume shown newer than it (directly, or through one between),
// and its allocation cuts and names nothing of the others' files. A pair the test leaves open stays in use, both,
// unless a third shows one of them older: neither's allocation cuts the other's files, and a file of either, of any
// kind, whose blocks an entry of the other gives to a file (not to a folder) is named when saved
// (TVolume::rivalGivesToAFile); each found volume learns the list for that (noteFoundAmong).
//
// A volume a reader found that is not in use, because it lies over a volume in use (a table partition's, the one the
// scan mounted, one of its own kind found before it: TPresentVolumes::addUnder), is judged against the others all the
// same, whatever walk of a whole disk found it: one shown older reads up to the volumes shown newer than it beside
// those its reader had it read up to, and a volume in use that it shows older leaves the list. A table partition's
// volume is no found one and enters no pair: with the table read, it holds its bytes, and the volumes over them are
// not in use.
//
// A boot sector or superblock that lies inside a volume in use and names that volume (the same identity: kind, serial
// number or UUID, geometry) while the volume it would begin lies elsewhere is a copy the volume keeps (in a file, or
// logged in its journal): that volume's content, not a volume. It enters no pair and makes no bytes used
// (VolumeInUseCopied; the readers ask it before they make a volume of what they found).
//
// The engine's worker thread, at the end of a deleted-file or lost-file scan; the volumes are the list's and the
// engine's, alive until the list goes.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class TPresentVolumes;
class TVolume;
struct TBootIdentity;

// Judges the pairs and takes the older volumes out of the list (see above); logs each verdict.
void DemoteOlderFoundVolumes(const std::shared_ptr<TPresentVolumes>& present);

// Of volumes judged in pairs (by index; newer[i]: those shown newer than volume i by a pair's verdict), the ones shown
// newer than the volume, directly or through others between (a volume newer than one newer than it wrote over it too),
// each once. The FAT analyser's judgement of FAT volumes against each other uses it as well.
std::vector<size_t> ShownNewer(const std::vector<std::vector<size_t>>& newer, size_t volume);

// Whether the boot sector or superblock found at disk byte found.at, whose volume would begin at start, is a copy of
// the volume whose bytes are [volumeStart, volumeEnd) (see above): it lies there, is not the sector that volume was
// read with, and gives the identity that volume's own boot sector gives, and start is not where that volume begins.
bool CopiesVolume(const TBootIdentity& found, int64_t start, TVolume& volume, int64_t volumeStart, int64_t volumeEnd);

// The volume in use that a boot sector or superblock found at disk byte found.at copies, where it is a copy of one
// (see above): it lies in that volume's bytes and gives the identity that volume's own boot sector gives, and the
// volume it names would begin at start, not where that one begins. Null for any other (a volume of its own: a newer one
// of the same kind formatted inside the one in use, with the same serial number or not, gives another geometry).
const TVolume* VolumeInUseCopied(const TPresentVolumes& present, const TBootIdentity& found, int64_t start);

// The identity text (TBootIdentity::names) of a boot sector or superblock of size bytes: the kind, then the bytes of
// each field (offset, length) that lies in it.
std::string BootIdentityOf(const char* kind, const uint8_t* sector, size_t size,
                           std::initializer_list<std::pair<size_t, size_t>> fields);
