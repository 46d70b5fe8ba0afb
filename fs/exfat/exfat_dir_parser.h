#pragma once
// TExFATDirectoryParser: walks exFAT directory entries, cluster by cluster (following the FAT or contiguously)
// or from a disk byte offset (a caller's buffer first, then the disk), gathers each file entry set (a file
// entry, its stream extension and its file name entries) and hands the metadata entries and the sets to a
// visitor. The walk ends at an end-of-directory entry, at the eighth entry in a row that is unknown or fails a
// check (an entry that passes starts the count again; a deleted stream extension or file name entry that no set
// wants, what a shorter set written into a longer set's slots leaves of it, neither counts nor starts it again:
// a folder whose driver reuses slots holds any number of them between its sets), at the end of the cluster
// chain (a cluster met before ends it too; a live folder's chain ends at a free FAT entry as well), behind a
// contiguous folder's length, before the first cluster of another live folder of a volume the analyser built, at a
// piece that cannot be read, or after maxEntries entries.
//
// TExFATDirectoryVisitor: what a walk reports to. The visitor reads the current set from the parser's fields.
//
// A parser serves one walk at a time and may be reset onto another buffer and walked again (the analyser tries
// a walk at many slots of a chunk with one parser). Offsets of the offset mode are disk byte offsets.
//
// Each set's checksum is computed over its entries with the in-use bit of each type set (a deleted set was summed
// while it was in use) and the checksum's own two bytes left out; setChecksumHolds tells whether it holds. A walk
// over bytes found anywhere on a disk (startAtValidSet) starts its run at its first valid entry set, or at the
// metadata entries of a root directory (a bitmap or up-case entry that passes its checks, with the unbroken run of
// metadata entries it belongs to): the slots in front, foreign bytes that happen to start like entries, are not
// the run's, and no set among them is reported.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

class TDirEntriesSeq;
class TDisk;
class TExFATDirectoryParser;
class TExFATVolume;

class TExFATDirectoryVisitor {
public:
    virtual ~TExFATDirectoryVisitor() = default;
    // The label's characters as stored (UTF-16, up to 11, to the first NUL): a lost-file scan meets many label
    // entries in foreign bytes, and converts only a label it keeps.
    virtual void visitLabel(std::u16string_view label) = 0;
    virtual void visitBitmap() = 0;
    virtual void visitUpcase(uint32_t tableChecksum) = 0;
    virtual void visitFileEntrySet() = 0;

    TExFATDirectoryParser* parser = nullptr;
    TDirEntriesSeq* seq = nullptr;
};

class TExFATDirectoryParser {
public:
    // Metadata entries met in one unbroken run (metaFound).
    static constexpr uint32_t metaBitmap = 1;
    static constexpr uint32_t metaLabel = 2;
    static constexpr uint32_t metaUpcase = 4;
    // Entries in a row that fail before the walk gives up.
    static constexpr uint32_t maxInvalid = 8;

    // Cluster mode, from startCluster.
    TExFATDirectoryParser(TExFATVolume* volume, bool contiguous, uint32_t startCluster);
    // Offset mode from a disk byte offset: the first piece is read from the disk.
    static std::unique_ptr<TExFATDirectoryParser> CreateAtOffset(TExFATVolume* volume, bool contiguous,
                                                                 int64_t startOfs);
    // Offset mode over the caller's buffer, whose first byte lies at disk offset startOfs; the walk goes on on the
    // disk behind the buffer's end. The buffer must outlive the walk.
    static std::unique_ptr<TExFATDirectoryParser> CreateOnBuffer(TExFATVolume* volume, int64_t startOfs,
                                                                 const uint8_t* buffer, int32_t size);
    // Makes the parser walk the buffer next, as CreateOnBuffer does, keeping its memory.
    void resetOnBuffer(TExFATVolume* volume, int64_t startOfs, const uint8_t* buffer, int32_t size);

    void parse(TExFATDirectoryVisitor* visitor);

    // The checks an entry of each kind must pass (clusterCount: the volume's); one that fails counts as invalid.
    static bool isValidFileEntry(const uint8_t* e);
    static bool isValidStreamEntry(const uint8_t* e, int64_t clusterCount);
    static bool isValidBitmapEntry(const uint8_t* e, int64_t clusterCount);
    static bool isValidUpcaseEntry(const uint8_t* e, int64_t clusterCount);
    // Tells, from the entries' bytes alone, how a walk from the first of count entries at entries (on a volume
    // of clusterCount clusters) ends when it ends among them without anything to report: no entry set, no run
    // of metadata entries. Then processed is set to the entries the walk processes (entriesProcessed) and the
    // answer is true. False when a walk must tell: it would go on behind the entries, or it meets a name entry
    // after a stream entry that gave a name length, or two metadata entries in a row of which the first passed.
    static bool walkEndsIdle(const uint8_t* entries, int64_t count, int64_t clusterCount, uint32_t& processed);
    // A deleted stream extension or file name entry whose flag bytes are those such an entry has (a stream
    // extension's flags in bits 0 and 1 and its reserved byte 0, a name entry's flags 0): when it fails, it is what
    // a shorter set written into a longer set's slots left of the longer one, and does not count towards the end
    // of the walk.
    static constexpr bool isLeftOverSecondary(const uint8_t* e) {
        return (e[0] == 0x40 && (e[1] & 0xFC) == 0 && e[2] == 0) || (e[0] == 0x41 && e[1] == 0);
    }
    // The type byte is one a walk tells apart from foreign bytes: the end mark, a metadata, file, stream or name
    // entry (live or deleted).
    static constexpr bool isKnownType(uint8_t type) { return kKnownTypes[type]; }
    // The eight entries at e all have foreign type bytes.
    static bool eightForeign(const uint8_t* e) {
        return !(kKnownTypes[e[0]] | kKnownTypes[e[32]] | kKnownTypes[e[64]] | kKnownTypes[e[96]] |
                 kKnownTypes[e[128]] | kKnownTypes[e[160]] | kKnownTypes[e[192]] | kKnownTypes[e[224]]);
    }

    static constexpr std::array<bool, 256> kKnownTypes = [] {
        std::array<bool, 256> known{};
        for (uint8_t t : {0x00, 0x81, 0x82, 0x83, 0x05, 0x85, 0x40, 0xC0, 0x41, 0xC1}) known[t] = true;
        return known;
    }();

    TExFATDirectoryVisitor* visitor = nullptr;
    uint32_t startCluster = 0;
    uint32_t currentCluster = 0;
    int64_t startOfs = 0;
    int64_t currParserOfs = 0;
    bool contiguous = false;
    TExFATVolume* volume;
    int64_t entryDiskOffset = 0;
    int64_t endOfs = 0;
    // Entries that were unknown or failed a check, in the walk; and those in a row since the last that passed
    // (left-over secondaries aside), which end the walk at maxInvalid.
    uint32_t invalidCount = 0;
    uint32_t invalidRun = 0;
    bool deleted = false;
    // The current entry set.
    uint32_t firstCluster = 0;
    uint8_t nameLength = 0;
    uint16_t setChecksum = 0;
    int32_t remainingSecondaries = -1;
    std::string name;
    int32_t creationTime = 0;
    int32_t modificationTime = 0;
    int32_t accessTime = 0;
    uint8_t attributes = 0;
    uint8_t secondaryFlags = 0;
    uint16_t nameHash = 0;
    int64_t validDataLength = 0;
    int64_t dataLength = 0;

    // Whether the checksum of the set just closed holds.
    bool setChecksumHolds = false;
    // Where the run starts (startAtValidSet): the offset of its first entry (-1 before one was met) and the entries
    // the walk processed before it.
    bool startAtValidSet = false;
    int64_t runStartOfs = -1;
    uint32_t runStartEntries = 0;

    // Cluster mode. The folder walked is a deleted one: its chain was cleared with it, so where its FAT entry is
    // free (or bad) the walk steps on to the next cluster (TExFATVolume::nextChainCluster), and it ends before a
    // cluster that a live folder of the volume holds (TExFATVolume::heldByLiveFolder). A live folder's walk (the
    // root directory's too) follows its FAT chain and ends where the chain ends or its entry is free; on a volume
    // without a FAT (fatCount 0) it steps on to the next cluster as well.
    bool deletedFolder = false;
    // Cluster mode, a contiguous walk: the folder's length (its stream extension's DataLength); the walk reads the
    // entries that lie wholly within it, no more (none for a length of 0). -1: not known, the walk goes on to its end
    // entry. A live folder's walk ends before the first cluster of another live folder where the volume knows them
    // (TExFATVolume::startsLiveFolder: a volume the analyser built), also where its length reaches on into it.
    int64_t folderLength = -1;
    // Cluster mode: the clusters the walk read, in order, are appended here when given.
    std::vector<uint32_t>* walkedClusters = nullptr;

    int64_t setsFound = 0;
    int64_t setsVisited = 0;
    bool offsetMode = false;
    bool unknownEntry = false;
    uint32_t entriesProcessed = 0;
    int32_t maxEntries = -1;
    uint32_t metaFound = 0;
    int64_t RootHeapFirstEntryOfs = 0;

private:
    TExFATDirectoryParser(TExFATVolume* volume, bool contiguous, int64_t startOfs, bool offsetMode);
    void resetEntrySet();
    // More entries behind the current piece; false ends the walk.
    bool fetch();
    // Cluster mode: the cluster after the current one in the chain, 0 where the folder ends.
    uint32_t nextChainedCluster() const;
    // Cluster mode, a contiguous walk of known length: the next entry lies behind the folder's length.
    bool beyondFolderLength() const;
    void handleLabel(const uint8_t* e);
    void handleUpcase(const uint8_t* e);
    void handleBitmap(const uint8_t* e);
    void handleFile(const uint8_t* e, int64_t posInPiece, bool wasDeleted);
    void handleStream(const uint8_t* e);
    void handleName(const uint8_t* e);
    void closeSet();
    // The run starts at the entry at ofs, the walk's entry index index (when it has not started yet).
    void startRun(int64_t ofs, uint32_t index);
    // Adds the entry's bytes to the current set's checksum, its type with the in-use bit set.
    void sumEntry(const uint8_t* e, bool primary);

    const uint8_t* data_ = nullptr;
    int64_t size_ = 0;
    int64_t pos_ = 0;
    // Offset of the piece's first byte: 0 in cluster mode, a disk offset in offset mode.
    int64_t base_ = 0;
    std::vector<uint8_t> own_;
    bool haveCluster_ = false;
    std::unordered_set<uint32_t> visited_;
    std::u16string nameUnits_;
    std::u16string labelUnits_;
    // The size in bytes of the disk an offset walk reads (asked once per disk).
    const TDisk* sizedDisk_ = nullptr;
    int64_t diskSize_ = 0;
    // The current set's creation, modification and access timestamps and their UTC offset bytes, as stored.
    std::array<uint32_t, 3> rawTimes_{};
    std::array<uint8_t, 3> rawUtcOffsets_{};
    // The current set's checksum over its entries so far, how many entries it covers and how many its file entry
    // gives it, and the walk's index of its file entry; the walk's index of the first entry of the current run of
    // metadata entries.
    uint16_t setSum_ = 0;
    uint32_t setSummed_ = 0;
    uint32_t setEntries_ = 0;
    uint32_t setFirstEntry_ = 0;
    uint32_t metaFirstEntry_ = 0;
};
