#pragma once
// What a file-system reader found, as a set that can be compared with an independent reader's (see
// tsk_oracle.h): one record per file with its path below the volume's root, its size, the SHA-256 of its data
// and whether it is deleted. Folders appear only through the paths of the files below them.

#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

class TVolumeItem;

struct TFileRecord {
    std::string path;  // "Docs/Sub/a.txt"
    int64_t size = 0;
    std::string sha256;  // lower-case hexadecimal; "read failed" when the data could not be read whole
    bool deleted = false;

    auto key() const { return std::tie(path, size, sha256, deleted); }
    bool operator<(const TFileRecord& o) const { return key() < o.key(); }
    bool operator==(const TFileRecord& o) const { return key() == o.key(); }
    friend void PrintTo(const TFileRecord& r, std::ostream* os) {
        *os << "{" << r.path << ", " << r.size << ", " << r.sha256.substr(0, 12) << (r.deleted ? ", deleted}" : "}");
    }
};
using TFileSet = std::set<TFileRecord>;

// Walks the items below root (loading folders on demand, at most maxDepth folder levels deep) and reads every
// file's data through readFileAt. Files whose names are listed in skipNames are left out.
TFileSet CollectVolumeFiles(TVolumeItem* root, int32_t maxDepth = 32, const std::set<std::string>& skipNames = {});
// The item at a "/"-separated path below root (folders loaded on demand), or null.
TVolumeItem* FindItem(TVolumeItem* root, const std::string& path);
// The whole data of an item through readFileAt, in pieces of chunk bytes; empty when a piece fails.
std::string ReadItemData(TVolumeItem* item, int32_t chunk = 1 << 20);
