/*
 * Reads one FAT directory from a volume and turns its entries into records, each owning a
 * TFATVolumeItem. The constructor reads the first piece and runs getRecords. getRecords walks the
 * 32-byte entries of the buffered piece, gathering long-name fragments until a short entry closes
 * them, then checks that entry and builds a record. It then calls nextPiece, which finds the next
 * piece by the FAT chain or by disk offset, optionally redirected by chainVolume_'s FAT. readPiece
 * sets currentCluster and currentOfs, which pieceOffset and nextPiece then read, and one visited
 * set shared by all nextPiece calls of a parse ends looping chains.
 */
#include "fs/fat/fat_dir_parser.h"

#include <algorithm>
#include <cstring>

#include "disk/disk.h"
#include "fs/fat/fat_dir_entry.h"
#include "fs/fat/fat_table.h"
#include "fs/fat/fat_volume.h"
#include "fs/fat/fat_volume_item.h"
#include "foundation/datetime.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"

namespace {

// 12:00:00 as a DOS time word: the time of day given to access dates.
constexpr uint16_t kNoonDosTime = 0x6000;

}  // namespace

TFATDirRecord::TFATDirRecord() : TBaseObject("TFATDirRecord") {}

TFATDirRecord::~TFATDirRecord() = default;

// chainVolume_ is kept only for an offset read (cluster 0) on the same disk as volume with a
// loaded FAT; otherwise it is null and nextPiece always steps to the piece that follows on disk.
TFATDirParser::TFATDirParser(TVolume* volume, bool followChain, bool parseDeleted, int64_t dataOfs, int64_t cluster,
                             uint32_t readSize, TFATVolume* chainVolume, uint32_t clusterBound)
    : TBaseObject("TFATDirParser"),
      parseDeleted(parseDeleted),
      followChain(followChain),
      dataOfs(dataOfs),
      cluster(cluster),
      volume(volume),
      readSize(readSize),
      currentDirCluster(static_cast<uint32_t>(cluster)),
      chainVolume_(cluster == 0 && chainVolume != nullptr && chainVolume->fat && volume != nullptr &&
                           chainVolume->disk == volume->disk
                       ? chainVolume
                       : nullptr),
      clusterBound_(clusterBound) {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "FATDirParser cluster=%d, ofs=%d", {cluster, dataOfs});
    // With readSize 0 the buffer is empty, readPiece returns false at once and getRecords finds no
    // entries.
    buffer.assign(readSize, 0);
    records.reserve(16);
    // startOfs_ is the origin that byteLimit_ is counted from in nextPiece and getRecords.
    startOfs_ = dataOfs;
    // The FAT12/16 root region ends where the data area begins, also when all its entries are in use.
    if (TFATVolume* v = fatVolume(); v != nullptr && cluster == 0 && v->rootDirSize > 0 && dataOfs == v->rootDirOfs)
        byteLimit_ = v->rootDirSize;
    readPiece(cluster, dataOfs);
    getRecords();
}

TFATDirParser::~TFATDirParser() = default;

TFATVolume* TFATDirParser::fatVolume() const { return dynamic_cast<TFATVolume*>(volume); }

bool TFATDirParser::readPiece(int64_t pieceCluster, int64_t ofs) {
    // Zeroing first means bytes that a read does not fill never keep the previous piece's data.
    std::fill(buffer.begin(), buffer.end(), 0);
    // Set before the read, even when it fails, so that pieceOffset and nextPiece refer to the
    // piece that was attempted.
    currentCluster = pieceCluster;
    currentOfs = ofs;
    if (volume == nullptr || readSize == 0) return false;
    if (pieceCluster != 0) {
        TFATVolume* v = fatVolume();
        if (v == nullptr) return false;
        if (!v->readFileAt(buffer.data(), true, 0, readSize, 0, pieceCluster)) {
            std::fill(buffer.begin(), buffer.end(), 0);
            logf(LL_ERROR, "error reading directory cluster %d", {pieceCluster});
            return false;
        }
        return true;
    }
    if (!volume->read(static_cast<int32_t>(readSize), buffer.data(), ofs)) {
        std::fill(buffer.begin(), buffer.end(), 0);
        logf(LL_WARNING, "error reading directory at ofs %d", {ofs});
        return false;
    }
    return true;
}

int64_t TFATDirParser::pieceOffset() {
    // A cluster piece's volume offset comes from clusterOffset; without a FAT volume it is 0.
    if (currentCluster == 0) return currentOfs;
    TFATVolume* v = fatVolume();
    return v != nullptr ? v->clusterOffset(currentCluster) : 0;
}

bool TFATDirParser::nextPiece(std::unordered_set<int64_t>& visited) {
    if (!followChain) return false;
    if (currentCluster > 0) {
        TFATVolume* v = fatVolume();
        if (v == nullptr || !v->fat) return false;
        const int64_t next = v->fat->getEntry(currentCluster);
        // cluster takes every FAT value read, not only links, so after a chained read it holds the
        // value that ended the chain.
        cluster = next;
        if (getFatEntryKind(v->fat->fatType, next) != fekLink) return false;
        // A chain that leaves the volume or comes back to a piece it read ends here.
        if (!v->isValidCluster(next) || !visited.insert(next).second) return false;
        return readPiece(next, 0);
    }
    const int64_t next = currentOfs + readSize;
    // The root region stops at its size: with startOfs_ 0x2600, readSize 512 and byteLimit_ 7168,
    // the fourteenth step gives next - startOfs_ = 7168 and ends the read.
    if (byteLimit_ >= 0 && next - startOfs_ >= byteLimit_) return false;
    int64_t at = next;
    if (chainVolume_ != nullptr) {
        TFATVolume& c = *chainVolume_;
        // The chain volume's offsets count from its own start.
        const int64_t shift = c.diskOffset - volume->diskOffset;
        const int64_t cs = c.clusterSize();
        // inData counts from the chain volume's data area, where cluster 2 starts at 0; an exact
        // multiple of cs marks a cluster's end, e.g. cs 4096, inData 8192 means cluster 3 just
        // ended.
        const int64_t inData = next - shift - c.VolDataOfs;
        if (cs > 0 && inData > 0 && inData % cs == 0 && c.isValidCluster(inData / cs + 1)) {
            const int64_t ending = inData / cs + 1;
            const int64_t entry = c.fat->getEntry(ending);
            const TFatEntryKind kind = getFatEntryKind(c.fat->fatType, entry);
            // A free ending cluster skips this branch, so the read goes on at next on disk.
            if (kind == fekEndOfChain || kind == fekBad) return false;
            if (kind == fekLink) {
                visited.insert(ending);
                if (!c.isValidCluster(entry) || !visited.insert(entry).second) return false;
                // A link to the cluster directly behind needs no jump; only a link elsewhere moves
                // the read and turns chained mode on.
                if (entry != ending + 1) {
                    at = c.clusterOffset(entry) + shift;
                    // runEndOfs keeps where the on-disk run was left, recorded on the first jump
                    // only.
                    if (!chained_) runEndOfs = currentOfs + readSize;
                    chained_ = true;
                }
            }
        }
    }
    // Once the read left the pieces that follow the first on disk, every piece is one the chain reached.
    if (chained_) chainedOfs.push_back(at);
    return readPiece(0, at);
}

void TFATDirParser::getRecords() {
    log(LL_DEBUG, "getRecords");
    records.clear();
    std::u16string longName;
    uint8_t storedChecksum = 0;
    int64_t total = 0;

    uint32_t maxCluster = 0;
    if (volume != nullptr && volume->disk != nullptr) {
        const int64_t blocks = std::max<int64_t>(volume->disk->getBlockCount(), 0);
        int64_t limit = blocks;
        // Without a FAT volume the bound is the number of pieces the disk holds: 1000 blocks of
        // 512 bytes with readSize 4096 give 125.
        if (readSize > 0) limit = blocks * std::max(volume->disk->getBlockSize(), 0) / readSize;
        maxCluster = static_cast<uint32_t>(std::min<int64_t>(limit, UINT32_MAX));
        // Clusters 2 .. countOfClusters + 1 are the volume's: the bound is one past the last.
        if (TFATVolume* v = fatVolume(); v != nullptr && v->countOfClusters != 0)
            maxCluster = static_cast<uint32_t>(std::min<int64_t>(int64_t{v->countOfClusters} + 2, UINT32_MAX));
    }
    // A caller's clusterBound overrides both estimates.
    if (clusterBound_ != 0) maxCluster = clusterBound_;
    TFATVolume* const v = fatVolume();

    std::unordered_set<int64_t> visited;
    // The start cluster counts as visited, so a chain that leads back to it ends.
    if (currentCluster != 0) visited.insert(currentCluster);
    int64_t endOfs = currentOfs;
    bool ended = false;
    while (!ended) {
        int64_t pieceBytes = static_cast<int64_t>(buffer.size());
        // The root region's last piece is cut: with byteLimit_ 7168, readSize 4096 and the second
        // piece at 4096 bytes in, pieceBytes is 3072, so 96 entries.
        if (currentCluster == 0 && byteLimit_ >= 0) pieceBytes = std::clamp<int64_t>(byteLimit_ - (currentOfs - startOfs_), 0, pieceBytes);
        const int64_t entries = pieceBytes / FatDirEntrySize;
        const int64_t pieceOfs = pieceOffset();
        const TByteView piece(buffer.data(), buffer.size());
        endOfs = currentOfs;
        for (int64_t i = 0; i < entries; ++i) {
            const TByteView entry = piece.sub(static_cast<uint64_t>(i) * FatDirEntrySize, FatDirEntrySize);
            // total counts every entry looked at across all pieces (long-name and invalid ones
            // too), so MaxDirEntries caps the whole directory.
            if (entry.u8(0) == FatEntryEnd || total >= MaxDirEntries) {
                ended = true;
                break;
            }
            // A "." entry opens a folder. Behind the listing's first entry it is the start of the next folder:
            // an offset read went on past a folder whose last piece held no end mark, and the listing ends
            // here, so that this "." does not name the folder read so far.
            if (total > 0 && isDotEntry(entry)) {
                ended = true;
                break;
            }
            ++total;
            endOfs = currentOfs + (i + 1) * FatDirEntrySize;
            // Skipping here leaves the long name gathered so far pending for the next short entry.
            if (!hasValidAttrBits(entry)) continue;
            if (isLongNameEntry(entry)) {
                // Fragments come last-part first, so each is put in front; the fragment whose byte
                // 0 has bit 0x40 set supplies the checksum.
                if (entry.le16(0x1A) != 0 || !isValidLfnEntry(entry)) continue;
                if ((entry.u8(0) & 0x40) != 0) storedChecksum = entry.u8(0x0D);
                longName.insert(0, lfnEntryToText(entry));
                continue;
            }
            const TFatShortEntry e = TFatShortEntry::decode(entry);
            int32_t spaces;
            const bool valid = !(e.isFolder() && e.size != 0) && checkEntryDates(entry) == 0 &&
                               isClusterBelow(entry, maxCluster) && isValidShortName(entry, spaces);
            // The long name and checksum are taken and reset for every short entry, valid or not,
            // so no fragment set reaches a later entry.
            const std::u16string entryLongName = std::move(longName);
            const uint8_t entryChecksum = storedChecksum;
            longName.clear();
            storedChecksum = 0;
            if (!valid) continue;

            // entryOfs is the offset inside the current piece, not inside the whole directory.
            entryOfs = static_cast<uint32_t>(i * FatDirEntrySize);
            // A label is shown as stored; another entry's short name with the lower-case flags of byte 0x0C.
            const std::string stored = e.isVolumeLabel() ? shortNameToText(entry, false) : shortNameToShownText(entry);
            std::string name = MakeValidFileName(AnsiToUTF8(CP437ToAnsi(stored)));
            // "." and ".." never become records; their clusters are stamped into the items that
            // follow.
            if (name == ".") {
                currentDirCluster = e.firstCluster;
                continue;
            }
            if (name == "..") {
                parentDirCluster = e.firstCluster;
                continue;
            }
            const bool deleted = e.isDeleted();
            if (deleted && !parseDeleted) {
                ++deletedLeftOut;
                continue;
            }
            // The checksum is not compared for deleted entries; a long name with a wrong checksum
            // falls back to the short name.
            if (!entryLongName.empty() && (lfnChecksum(entry) == entryChecksum || deleted))
                name = WideStringToUTF8(entryLongName, false);
            if (e.isVolumeLabel()) {
                volumeLabel = name;
                continue;
            }

            auto record = std::make_unique<TFATDirRecord>();
            // index is the record's position in records.
            record->index = static_cast<int32_t>(records.size());
            entry.copy(0, record->entry, FatDirEntrySize);
            auto item = std::make_unique<TFATVolumeItem>(name, e.isFolder(), v);
            item->attributes = e.attributes;
            if (deleted) item->flags |= TVolumeItem::DELETED;
            item->dataCluster = e.firstCluster;
            item->dirCluster = currentDirCluster;
            item->parentCluster = parentDirCluster;
            item->entryOfs = entryOfs;
            // The absolute disk position: the volume's disk offset, plus the piece's volume
            // offset, plus the entry's place in the piece.
            item->entryDiskOfs = volume->diskOffset + pieceOfs + i * FatDirEntrySize;
            item->size = e.size;
            item->modificationTime = DosLocalTimeToUnixTime(e.modificationDate, e.modificationTime);
            item->creationTime = DosLocalTimeToUnixTime(e.creationDate, e.creationTime);
            // A DOS access date carries no time, so noon is used.
            item->accessTime = DosLocalTimeToUnixTime(e.accessDate, kNoonDosTime);
            record->item = std::move(item);
            reconstructHighCluster(record->item.get());
            records.push_back(std::move(record));
        }
        if (ended || !nextPiece(visited)) break;
    }
    // An offset read ends just behind the last entry it looked at.
    dataOfs = currentCluster == 0 ? endOfs : FatDirEntrySize * total;
    // A read that never jumped by the chain ends its run where it ended the listing.
    if (!chained_) runEndOfs = dataOfs;
}
