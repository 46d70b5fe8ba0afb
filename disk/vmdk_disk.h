#pragma once
// TVmdkDisk: a VMware virtual disk as a read-only block device of 512-byte sectors.
//
// The disk is described by a text descriptor, a small text file of its own or embedded in a monolithic sparse
// file. The descriptor lists extents (files holding consecutive runs of the disk's sectors) and may name a
// parent disk through "parentFileNameHint". FLAT extents hold the sectors plainly; SPARSE extents hold them in
// grains found through a grain directory and grain tables; sectors of a sparse extent that were never written
// come from the parent disk, or read as zeros when there is none. Six create types are read:
// "monolithicSparse", "monolithicFlat", "2GbMaxExtentSparse", "2GbMaxExtentFlat", "twoGbMaxExtentSparse" and
// "twoGbMaxExtentFlat"; any other leaves the disk without blocks, and so does a parent disk that is missing or
// cannot be read (getOpenError says why).
//
// Everything in the descriptor and the extent files is untrusted: a sector that cannot be had (outside every
// extent, in an extent of an unknown type, in a missing or short file, behind a broken header, in a grain
// whose parent was not followed) makes the read fail; it never hands back bytes left over from an earlier read.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "disk/disk.h"

// The first 512 bytes of a sparse extent file (little-endian on disk).
struct SparseExtentHeader {
    static constexpr uint32_t kMagic = 0x564D444B;  // "KDMV"
    // Grains are stored compressed; this reader does not decompress them.
    static constexpr uint32_t kFlagCompressed = 0x10000;

    uint32_t magicNumber = 0;
    uint32_t version = 0;
    uint32_t flags = 0;
    uint64_t capacity = 0;
    uint64_t grainSize = 0;
    uint64_t descriptorOffset = 0;
    uint64_t descriptorSize = 0;
    uint32_t numGTEsPerGT = 0;
    uint64_t rgdOffset = 0;
    uint64_t gdOffset = 0;
    uint64_t overHead = 0;
    uint8_t uncleanShutdown = 0;
    uint8_t singleEndLineChar = 0;
    uint8_t nonEndLineChar = 0;
    uint8_t doubleEndLineChar1 = 0;
    uint8_t doubleEndLineChar2 = 0;
    uint16_t compressAlgorithm = 0;

    // Decodes the 512 bytes of a header.
    static SparseExtentHeader FromBytes(const uint8_t* bytes);
    bool isValid() const { return magicNumber == kMagic; }
};

// One extent line of a descriptor, with the extent file's sparse header and the caches that spare file access
// for consecutive sectors.
class TVmdkExtent {
public:
    // The largest grain this reader accepts: 1 MiB. Larger grains ask for more memory than any real disk uses.
    static constexpr uint64_t kMaxGrainSize = 2048;

    TVmdkExtent() = default;
    TVmdkExtent(const TVmdkExtent&) = delete;
    TVmdkExtent& operator=(const TVmdkExtent&) = delete;

    std::string access;      // "RW", "RDONLY" or "NOACCESS"
    int64_t sectors = 0;     // sectors of the disk that the extent holds
    std::string extentType;  // "FLAT", "SPARSE" or anything else
    std::string fileName;    // absolute once the disk has read its descriptor
    int64_t ofs = 0;         // first sector of a FLAT extent inside its file
    SparseExtentHeader header;

    // Reads the header at the start of a file; a file that does not begin with the magic number (or cannot be
    // read) gives a zeroed header. False in that case.
    static bool readSparseHeader(const std::string& fileName, SparseExtentHeader& header);

    // Whether grains can be looked up through the header: magic number, a grain size from 1 to kMaxGrainSize,
    // entries per grain table, no compressed grains.
    bool sparseHeaderUsable() const;
    // One 512-byte sector of the extent file through the sector cache; false when the file does not hold it.
    bool readFileSector(uint8_t* buffer, int64_t sector);
    // Entry index of the grain directory, and entry index of the grain table at sector gtSector of the file;
    // false when the file does not hold it.
    bool lookupGDE(uint64_t index, uint32_t& entry);
    bool lookupGTE(uint64_t index, uint32_t gtSector, uint32_t& entry);
    // Logs the extent line and, for a valid header, its fields and the start of the grain directory.
    void dump();

    // Set once the extent has logged that its type is not read, or that its file could not be opened, so
    // that a damaged disk does not write one line per sector.
    bool typeWarned = false;
    bool openWarned = false;

private:
    struct TSectorCache {
        uint8_t data[512];
        int64_t sector = -1;  // -1: empty
    };
    bool lookupEntry(TSectorCache& cache, uint64_t byteBase, uint64_t index, uint32_t& entry);

    // The sector cache: diskCacheSecCount sectors from cacheFirst, of which cacheValid were read.
    std::vector<uint8_t> cache;
    int64_t cacheFirst = -1;
    uint32_t cacheValid = 0;
    uint32_t diskCacheSecCount = 0;
    TSectorCache gdCache;
    TSectorCache gtCache;
};

class TVmdkDescriptor {
public:
    TVmdkDescriptor() = default;
    TVmdkDescriptor(const TVmdkDescriptor&) = delete;
    TVmdkDescriptor& operator=(const TVmdkDescriptor&) = delete;

    std::string version;
    uint32_t contentID = 0;
    uint32_t parentContentID = 0;
    std::string parentFileNameHint;
    std::string createType;
    std::string adapterType;
    int64_t geometrySectors = 0;
    int64_t geometryHeads = 0;
    int64_t geometryCylinders = 0;
    std::vector<std::unique_ptr<TVmdkExtent>> extents;

    // Reads the lines of a descriptor text into the fields and extents. A number that does not parse (or a
    // negative sector count or offset) raises EConvertError.
    void parse(const std::string& text);
    void dump() const;
    // Whether the create type is one of the six this reader knows; logs the error when not.
    bool checkCreateType() const;
};

class TVmdkDisk : public TDisk {
public:
    // The longest parent chain followed; a longer one (say, a loop through links) ends with an error line.
    static constexpr int kMaxParentDepth = 64;
    // The largest descriptor text read, embedded or in a file of its own.
    static constexpr int64_t kMaxDescriptorBytes = 1048576;

    // Reads the descriptor, the extents' headers and the parent chain; the disk is open once when its create
    // type is read. A number in a descriptor that does not parse raises EConvertError.
    explicit TVmdkDisk(const std::string& fileName, const char* className = "TVmdkDisk");
    ~TVmdkDisk() override;

    // "VMDKDisk_" + the whole path of the descriptor (two files of one name in different folders are two media).
    std::string getID() const override;
    bool isReadOnly() const override { return true; }
    // The descriptor, the extent files and those of the parent chain, scattered.
    void getStorage(TDiskStorage& storage) const override;
    // True when the create type is read and the descriptor file exists: then the disk has the sum of the
    // extents' sectors as 512-byte blocks. No file stays open; forWrite is ignored.
    bool openImpl(bool forWrite) override;
    void closeImpl() override;
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override;
    // Logs the descriptor, the extents and the parent chain.
    void dump() override;

    // One 512-byte sector of the virtual disk; false (buffer unspecified) when it cannot be had.
    bool readSector(uint8_t* buffer, int64_t sector);

    const std::string& getFileName() const { return fileName; }
    // Why the disk cannot be read, in words for the user ("this kind of VMDK (streamOptimized) is not
    // supported", "its parent disk /vm/base.vmdk is missing"); empty for a disk that can be read.
    const std::string& getOpenError() const { return openError; }
    const TVmdkDescriptor& getDescriptor() const { return *descriptor; }
    TVmdkDisk* getParent() const { return parent.get(); }
    // The sum of the extents' sectors.
    int64_t totalSectors() const { return totalSectors_; }

private:
    // chain: the normalised descriptor paths of the disks that lead to this one, child first.
    TVmdkDisk(const std::string& fileName, std::vector<std::string>& chain);
    void construct(std::vector<std::string>& chain);
    std::string readDescriptorText();
    // The extent holding the disk sector and its first disk sector; nullptr when none does.
    TVmdkExtent* findExtent(int64_t sector, int64_t& base) const;
    bool readSparse(TVmdkExtent& extent, uint8_t* buffer, int64_t sector, int64_t rel);
    bool readUnallocated(uint8_t* buffer, int64_t sector);

    std::string fileName;
    std::unique_ptr<TVmdkDescriptor> descriptor;
    std::unique_ptr<TVmdkDisk> parent;
    // First disk sector of every extent, and the sum of their sectors (-1 when it does not fit a disk).
    std::vector<int64_t> extentStarts;
    int64_t totalSectors_ = 0;
    // Create type read and sector total sound: sectors can be read (also when the disk serves as a parent).
    bool readable = false;
    bool rangeWarned = false;
    std::string openError;
};

// Reads up to size bytes at a byte offset of a file opened for this read alone; the number of bytes read, or
// -1 when the file cannot be opened or read (logged as "error opening file %s" unless quiet). Only plain
// files and block devices are read, plain files no further than the size they report.
int64_t VmdkReadFileAt(const std::string& fileName, void* buffer, int64_t size, int64_t offset, bool quiet = false);
