#pragma once
// The disk blocks that a mounted NTFS volume's $MFT data occupies, as ranges tagged with the volume: the
// lost-file search passes over them when it looks for loose FILE records, which there belong to that volume.

class TNTFSVolume;
class TRangeCollection;

// Adds one range per run of the $MFT's data that lies on the volume; nothing without $MFT or collection.
void MapMFTToCollection(TNTFSVolume& volume, TRangeCollection* blocks);
