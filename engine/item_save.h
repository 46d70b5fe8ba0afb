#pragma once
// Saving found items into ordinary files and folders, and measuring a selection before it is saved.
//
// saveItem writes one item into the destination folder of the save parameters: a folder becomes a folder
// with everything below it, a file a file whose bytes come from the item's readFileAt, in chunks of the
// parameters' buffer. It settles name clashes (a free numbered name, or the user's answer; a folder whose name
// another folder of this save took, or a file has, always gets a free numbered name: no two folders of a save
// merge), cuts names longer than a saved name may be (MaxSaveNameBytes), reacts to a full destination (the user
// frees space or picks another folder, and the file is written again under the same name; where no room is made
// the save stops there by a reason of its own, destinationFull, the file cut), and lets the item's kind act before
// and after the data (PreSave, PostSave).
//
// Found names come from a disk that may be damaged or hostile: every name is made a plain entry of its
// folder (SafeSaveName) and every path is checked to lie inside the destination before anything is created.
// Trees may not end (a damaged folder that contains itself): folders deeper than MaxSaveDepth are neither
// measured nor saved. Every item that does not land whole is counted in errorCount and listed in
// failedFiles of the parameters, and in itemStates with how it ended (not whole, or not saved), as are the
// items that a stopped save did not reach; saveItem never reports such an item as saved. A file whose bytes
// include blocks that the disk could not read (saved as zeros) is counted in damagedCount and listed in
// damagedFiles with the number of those bytes: what the item's reads got as zeros from its volume's disk
// (TDisk::getUnreadableBytes), at most what was read. Every file or folder saved under another name than its own
// (SafeSaveName changed it, it was cut, or a free numbered name settled a clash) is counted in renamedCount and
// listed in renamedItems with its own name, so that the save's result can name it.
//
// Every byte that a read of the item gives is written, also when a read gives fewer bytes than asked (a read
// that reaches the file's readable end): a file whose data runs out before its size keeps what was read and is
// listed as not saved whole.
//
// Holes that an item names (getHoleAt: ranges no block of the medium holds, which read as zeros) are passed
// over where the destination keeps holes, so a sparse file takes no more room than its data. Whether it does is
// learnt once per save from the destination folder (TSaveFileLayer::keepsHoles: by its kind, else a probe file).
// Where the destination fills such ranges with zeros (FAT, exFAT) the holes are written as zeros whenever
// the whole rest of the file fits its free space, so the file keeps its size. Where it does not fit, the file ends
// at its last data when the zeros up to there fit, else at its first hole, and is listed as not saved whole. A
// destination that reports no size (some FUSE file systems) gets the zeros; a write that fails there for room goes
// to the disk-full question as on any full destination. A file whose item cut its size because its record's size
// passes its data (isSizeCut) is saved up to that data and listed as not saved whole. A file whose reader knows
// its data is not the file as it was (getDataShortfall: cut where a volume in use holds the next byte,
// overwritten from its first byte, read by a guessed layout, or compressed data that do not expand) is listed
// as not saved whole with those words,
// also where its data ran out early.
//
// Everything here runs in the save worker; it reports through the parameters' callbacks and writes through
// SaveFileLayer().

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/vector.h"

class TCalcOverAllSizeParams;
class TSaveParams;
class TVolumeItem;

// Folders nested this deep below a selected item are not walked (counted as errors).
constexpr int32_t MaxSaveDepth = 256;
// The most bytes a saved name takes (the room of a name on the file systems of Linux): a longer one is cut at a
// character of its UTF-8, its extension kept, and cut further while the destination answers that it is too long.
constexpr size_t MaxSaveNameBytes = 255;

// The name under which an item is saved: characters that file names may not hold become "_"
// (MakeValidFileName), and the names "", "." and "..", which would mean the folder itself or its parent,
// become "_", "_" and "__".
std::string SafeSaveName(const std::string& name);

// Whether path lies inside folder (not the folder itself), comparing the texts after "." and ".." steps are
// resolved.
bool PathLiesBelow(const std::string& folder, const std::string& path);

// Saves item into the folder params.destPath + subPath; depth counts the folders above it in this save.
// False when the save was cancelled, a folder could not be created or lies too deep, the path would leave
// the destination, or the item raised an exception; true otherwise (also for a skipped file; a file not
// saved whole is counted in params.errorCount all the same).
bool saveItem(TVolumeItem* item, TSaveParams* params, const std::string& subPath, int32_t depth = 0);

// The items selected for a save, borrowed from the item tree.
class TVolumeItemList : public TVector<TVolumeItem*> {
  public:
    using TVector<TVolumeItem*>::TVector;

    // Saves the items in order while the save is not cancelled.
    void saveAll(TSaveParams* params) { saveAll(*this, params); }
    // Adds the items (with recursive, their subtrees) to the counters while measuring is not cancelled.
    void calcOverAllSize(TCalcOverAllSizeParams* params) { calcOverAllSize(*this, params); }

    // The same for any vector of items.
    static void saveAll(const TVector<TVolumeItem*>& items, TSaveParams* params);
    static void calcOverAllSize(const TVector<TVolumeItem*>& items, TCalcOverAllSizeParams* params);
};
