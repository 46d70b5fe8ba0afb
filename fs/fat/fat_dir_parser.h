#pragma once
// TFATDirParser: reads one FAT directory, piece by piece, and turns its valid short entries (with their long
// names) into TFATVolumeItem objects held in TFATDirRecord records. It also picks up the volume label entry
// and the clusters that the "." and ".." entries name.
//
// A directory is read either along a cluster chain (start cluster not 0: pieces through the volume's
// readFileAt, the next piece from the FAT) or from a byte offset of the volume (start cluster 0: the
// FAT12/16 root region, or a directory that the analyser found anywhere; pieces follow each other on disk). An
// offset read may know the FAT volume in use whose clusters its pieces are (chainVolume, on the same disk): at the
// end of one of that volume's clusters that its FAT marks in use it goes on where the chain goes on (an entry set
// that runs over a cluster's end goes on there too) and ends at the chain's end; a cluster the FAT marks free is an
// older folder's, whose next piece is taken from the disk as before.
// Every read ends by construction: a chain stops at a cluster it visited before or outside the volume, the
// root region at its size, and no directory is read beyond 65536 entries (2 MiB), the most a FAT directory
// holds. A listing also ends before a "." entry behind its first entry: that opens the next folder (an offset
// read of a folder whose last piece is full runs into what follows it on disk).
//
// The parser parses at construction. The records own their items until a caller takes them
// (takeItem); items nobody took are freed with the parser. Borrowed: the volume.

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "foundation/base_object.h"

class TFATVolume;
class TFATVolumeItem;
class TVolume;

class TFATDirRecord : public TBaseObject {
public:
    TFATDirRecord();
    ~TFATDirRecord() override;

    // Hands the item over to the caller (null once taken).
    TFATVolumeItem* takeItem() { return item.release(); }

    int32_t index = 0;
    std::unique_ptr<TFATVolumeItem> item;
    uint8_t entry[32] = {};
};

class TFATDirParser : public TBaseObject {
public:
    // The most entries one directory holds.
    static constexpr int64_t MaxDirEntries = 65536;

    // Parses at once: the piece at cluster (or, for cluster 0, at the volume offset dataOfs), then the
    // following pieces when followChain is set. readSize is the size of one piece. clusterBound: one past the
    // highest cluster an entry may name; 0, the FAT volume's last cluster (or as many pieces as the disk holds).
    TFATDirParser(TVolume* volume, bool followChain, bool parseDeleted, int64_t dataOfs, int64_t cluster,
                  uint32_t readSize, TFATVolume* chainVolume = nullptr, uint32_t clusterBound = 0);
    ~TFATDirParser() override;

    // Reads the piece at cluster (cluster not 0) or at volume offset ofs into buffer; a failed read leaves
    // the buffer zeroed.
    bool readPiece(int64_t cluster, int64_t ofs);
    // Turns the pieces into records (see the source).
    void getRecords();

    bool parseDeleted;
    bool followChain;
    // Before parsing: the offset of an offset read. After: for an offset read the volume offset just behind
    // the last entry looked at; for a cluster read the directory's length up to its end marker.
    int64_t dataOfs;
    int64_t cluster;
    TVolume* volume;
    int64_t currentCluster = 0;
    uint32_t readSize;
    int64_t currentOfs = 0;
    std::vector<uint8_t> buffer;
    uint32_t currentDirCluster;
    uint32_t parentDirCluster = 0;
    std::vector<std::unique_ptr<TFATDirRecord>> records;
    uint32_t entryOfs = 0;
    std::string volumeLabel;
    // Valid entries marked deleted that the listing left out (parseDeleted false).
    int32_t deletedLeftOut = 0;
    // After an offset read: the volume offset just behind the last entry looked at in the pieces that follow the
    // first on disk (dataOfs when the read never left them), and the volume offsets of the pieces it read after it
    // left them by chainVolume's chain.
    int64_t runEndOfs = 0;
    std::vector<int64_t> chainedOfs;

private:
    // The FAT volume read from, or null.
    TFATVolume* fatVolume() const;
    // The next piece of the directory; false at its end.
    bool nextPiece(std::unordered_set<int64_t>& visited);
    // The volume offset of the piece in the buffer.
    int64_t pieceOffset();

    // The FAT volume in use whose chains an offset read follows, or null.
    TFATVolume* chainVolume_ = nullptr;
    // Whether the offset read went on by chainVolume's chain (runEndOfs is then set).
    bool chained_ = false;
    // Bytes an offset read may cover (the root region's size), or -1 for no limit.
    int64_t byteLimit_ = -1;
    uint32_t clusterBound_ = 0;
    int64_t startOfs_ = 0;
};
