#pragma once
// Sets of files for comparing a reader with an independent one: (path, size, SHA-256, deleted) per file, as
// The Sleuth Kit reads an image (TskFileSet) and as the engine's item tree holds it (ItemFileSet). Compare the
// sets, never printed listings.
//
//     OracleSet tsk, ours;
//     ASSERT_TRUE(TskFileSet(image, tsk, {.fsType = "fat"}));
//     ours = ItemFileSet(facade.getRootItem()->getChild(0, true));   // below the volume's root item
//     EXPECT_EQ(ours, tsk);

#include <compare>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>

class TVolumeItem;

struct OracleFile {
    std::string path;    // names joined by "/", no leading "/" (as fls -p prints them)
    int64_t size = 0;    // bytes read
    std::string sha256;  // of the bytes read, lower-case hexadecimal
    bool deleted = false;
    auto operator<=>(const OracleFile&) const = default;
    friend void PrintTo(const OracleFile& f, std::ostream* os) {
        *os << "{\"" << f.path << "\", " << f.size << ", " << f.sha256.substr(0, 12) << (f.deleted ? ", deleted}" : "}");
    }
};
using OracleSet = std::set<OracleFile>;

struct TskOptions {
    std::string fsType;        // fls/icat -f: "fat", "ntfs", "ext2", "iso9660", "hfs", "exfat"; empty: detected
    int64_t sectorOffset = 0;  // -o: the volume's first 512-byte sector in the image
    bool deleted = true;       // deleted entries too (fls marks them "*")
};

// fls -r -p lists the volume; icat reads each regular file by its metadata address (deleted ones as icat recovers
// them). Entries without a metadata address, the tools' virtual entries ($MBR, $FAT1, $OrphanFiles itself)
// and a FAT volume label are left out; files below $OrphanFiles stay, under that path; NTFS system files
// ($MFT, $Bitmap, ...) are regular files to the tools and stay. A file that icat cannot read (an orphan entry
// without data) has size -1 and no digest. False, with a test failure naming fls's output, when fls fails.
// Check the tools first: QV_REQUIRE_TOOL("fls"), QV_REQUIRE_TOOL("icat") (a failure under CI=true).
bool TskFileSet(const std::string& image, OracleSet& files, const TskOptions& options = {});

// The allocated files of the volume as tsk_recover -a writes them (paths from the volume's root, a kind's system files
// as the tool writes them: an exFAT's bitmap and up-case table, none of an NTFS), deleted false: one run of the tool
// for the whole volume, where TskFileSet runs icat once a file (on a FAT volume of some tens of MiB each run reads its
// whole table). options.deleted is not read. False, with a test failure, when the tool fails.
// Check the tool first: QV_REQUIRE_TOOL("tsk_recover").
bool TskAllocatedFileSet(const std::string& image, OracleSet& files, const TskOptions& options = {});

// The bytes icat reads of the file that fls -r -p lists at path; with slack, icat -s: the whole clusters its
// allocation holds, the rest of its last cluster included. False, with a test failure, when fls lists no such
// file or a tool fails.
bool TskFileBytes(const std::string& image, const std::string& path, std::string& bytes, const TskOptions& options,
                  bool slack = false);

// Every file below the item (its own name is not part of the paths), listed to maxDepth folders (addChildren as
// the tree view does) and read with readFileAt; deleted as the item's DELETED flag says.
OracleSet ItemFileSet(TVolumeItem* root, int maxDepth = 64);

// The set without the paths that begin with prefix.
OracleSet Without(const OracleSet& set, const std::string& prefix);
// The set with prefix put in front of every path.
OracleSet WithPrefix(const OracleSet& set, const std::string& prefix);
