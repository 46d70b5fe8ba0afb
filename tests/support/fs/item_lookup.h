#pragma once
// Reaching items of a reader's tree by path, reading an item's whole data and saving it as a save does, for tests
// that look at one file or folder of a real image.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class TVolumeItem;

// The item at a "/"-separated path below root, loading folders on the way (addChildren as the tree view
// does); null when a name is not there.
TVolumeItem* FindItem(TVolumeItem* root, const std::string& path);
// The item's whole data (getItemSize bytes) through readFileAt in pieces of chunk bytes; empty when a piece
// is not read whole.
std::string ReadItemData(TVolumeItem* item, int32_t chunk = 1 << 20);
// The item's data as far as its reads go: readFileAt in pieces of chunk bytes up to getItemSize bytes or the
// first read that gives nothing.
std::string ReadItemPrefix(TVolumeItem* item, int32_t chunk = 1 << 20);
// The files (not folders) below the roots, by name, folders loaded as the tree view loads them; a folder reached
// twice is walked once.
std::multimap<std::string, TVolumeItem*> FilesByName(const std::vector<TVolumeItem*>& roots);
// The folders below root down to maxDepth levels (root's children are level 1), each loaded with addChildren on
// the way; root itself not among them.
std::vector<TVolumeItem*> FoldersBelow(TVolumeItem* root, int maxDepth);

// An item saved alone into a fresh folder: the bytes written and the save's list of files not saved whole.
struct SavedItem {
    bool saved = false;
    std::string bytes;
    std::vector<std::string> notWhole;
};
SavedItem SaveAlone(TVolumeItem* item);

// The words a save gives for a file that is not whole because another file holds its first byte now, and because
// its layout was guessed.
constexpr const char* kOverwritten = "another file holds its first byte now: it was overwritten, nothing of it is left";
constexpr const char* kLayoutGuessed =
    "its layout was guessed (its chain is gone): the saved bytes may hold other files' bytes";
// ... because another volume in use gives some of its blocks to a file too.
constexpr const char* kSharedWithVolumeInUse =
    "another volume in use gives some of its blocks to a file too: the saved bytes may be that file's";
// ... and because a volume in use holds the byte behind what was saved.
constexpr const char* kEndsAtDataInUse =
    "its data ends where a volume in use holds the next byte: the rest was overwritten; saved up to there";
// ... and because its directory entry is damaged.
constexpr const char* kDamagedEntry =
    "its directory entry is damaged (its checksum fails): its name, size or place may be wrong, and so may the saved "
    "bytes";
