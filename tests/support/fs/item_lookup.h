#pragma once
// Reaching items of a reader's tree by path and reading an item's whole data, for tests that look at one
// file or folder of a real image.

#include <cstdint>
#include <string>

class TVolumeItem;

// The item at a "/"-separated path below root, loading folders on the way (addChildren as the tree view
// does); null when a name is not there.
TVolumeItem* FindItem(TVolumeItem* root, const std::string& path);
// The item's whole data (getItemSize bytes) through readFileAt in pieces of chunk bytes; empty when a piece
// is not read whole.
std::string ReadItemData(TVolumeItem* item, int32_t chunk = 1 << 20);
