#include "fs/exfat/exfat_dir_parser.h"

#include <algorithm>
#include <array>

#include "disk/disk.h"
#include "foundation/byte_order.h"
#include "foundation/datetime.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"
#include "fs/exfat/exfat_volume.h"

namespace {

// Bytes read from the disk at a time once an offset walk has left its buffer: one sector first (the walks of a
// lost-file scan over foreign bytes end within a few entries), then 4 KiB for a walk that goes on.
constexpr int64_t kFirstDiskPiece = 512;
constexpr int64_t kDiskPiece = 4096;
constexpr int kEntry = 32;

bool isValidTimestamp(uint32_t ts) {
    const uint32_t time = ts & 0xFFFF;
    const uint32_t date = ts >> 16;
    if (time != 0 && ((time & 0x1F) > 29 || ((time >> 5) & 0x3F) > 59 || (time >> 11) > 23)) return false;
    if (date != 0) {
        const uint32_t month = (date >> 5) & 0xF;
        if ((date & 0x1F) == 0 || month == 0 || month > 12) return false;
    }
    return true;
}

// Unix seconds of a DOS timestamp: UTC less its offset when the offset byte is valid, else local time.
int32_t timestampToUnix(uint32_t ts, uint8_t utcOffset) {
    const auto date = static_cast<uint16_t>(ts >> 16);
    const auto time = static_cast<uint16_t>(ts & 0xFFFF);
    if ((utcOffset & 0x80) == 0) return DosLocalTimeToUnixTime(date, time);
    int32_t quarters = utcOffset & 0x7F;
    if (quarters & 0x40) quarters -= 0x80;
    return static_cast<int32_t>(static_cast<int64_t>(DosTimeToUnixTime(date, time)) - int64_t{quarters} * 900);
}

// Up to count UTF-16 units at p, to the first NUL.
void appendUnits(std::u16string& out, const uint8_t* p, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const char16_t u = static_cast<char16_t>(Le16(p + 2 * i));
        if (u == 0) break;
        out.push_back(u);
    }
}

}  // namespace

TExFATDirectoryParser::TExFATDirectoryParser(TExFATVolume* volume, bool contiguous, uint32_t startCluster)
    : startCluster(startCluster), currentCluster(startCluster), contiguous(contiguous), volume(volume) {
    resetEntrySet();
}

TExFATDirectoryParser::TExFATDirectoryParser(TExFATVolume* volume, bool contiguous, int64_t startOfs, bool offsetMode)
    : startOfs(startOfs), currParserOfs(startOfs), contiguous(contiguous), volume(volume), offsetMode(offsetMode) {
    base_ = startOfs;
    resetEntrySet();
}

std::unique_ptr<TExFATDirectoryParser> TExFATDirectoryParser::CreateAtOffset(TExFATVolume* volume, bool contiguous,
                                                                             int64_t startOfs) {
    return std::unique_ptr<TExFATDirectoryParser>(new TExFATDirectoryParser(volume, contiguous, startOfs, true));
}

std::unique_ptr<TExFATDirectoryParser> TExFATDirectoryParser::CreateOnBuffer(TExFATVolume* volume, int64_t startOfs,
                                                                             const uint8_t* buffer, int32_t size) {
    auto parser = CreateAtOffset(volume, true, startOfs);
    parser->resetOnBuffer(volume, startOfs, buffer, size);
    return parser;
}

void TExFATDirectoryParser::resetOnBuffer(TExFATVolume* v, int64_t ofs, const uint8_t* buffer, int32_t size) {
    volume = v;
    offsetMode = true;
    contiguous = true;
    startOfs = currParserOfs = base_ = ofs;
    data_ = buffer;
    size_ = buffer != nullptr && size > 0 ? size : 0;
    pos_ = 0;
    maxEntries = -1;
    runStartOfs = -1;
    runStartEntries = 0;
    resetEntrySet();
}

void TExFATDirectoryParser::resetEntrySet() {
    firstCluster = 0;
    nameLength = 0;
    setChecksum = 0;
    remainingSecondaries = -1;
    name.clear();
    nameUnits_.clear();
    creationTime = modificationTime = accessTime = 0;
    rawTimes_ = {};
    rawUtcOffsets_ = {};
    attributes = 0;
    secondaryFlags = 0;
    nameHash = 0;
    validDataLength = 0;
    dataLength = 0;
    entryDiskOffset = 0;
    deleted = false;
    setSum_ = 0;
    setSummed_ = 0;
    setEntries_ = 0;
}

bool TExFATDirectoryParser::fetch() {
    if (volume == nullptr || volume->disk == nullptr) return false;
    if (offsetMode) {
        TDisk* disk = volume->disk;
        if (disk != sizedDisk_) {
            sizedDisk_ = disk;
            diskSize_ = disk->getBlockCount() * disk->getBlockSize();
        }
        const int64_t diskSize = diskSize_;
        const int64_t next = base_ + size_;
        if (next < 0 || next >= diskSize) return false;
        const int64_t n = std::min(data_ == own_.data() ? kDiskPiece : kFirstDiskPiece, diskSize - next);
        own_.resize(static_cast<size_t>(n));
        if (!disk->read(static_cast<uint32_t>(n), own_.data(), next)) return false;
        base_ = next;
        data_ = own_.data();
        size_ = n;
        pos_ = 0;
        return true;
    }
    uint32_t next = startCluster;
    if (haveCluster_) next = contiguous ? currentCluster + 1 : nextChainedCluster();
    if (next == 0) return false;
    // A deleted folder's entries end where a live folder holds the cluster: the entries there are that folder's. A
    // live folder's end at the first cluster of another live folder (where the volume knows them: one the analyser
    // built), which holds that folder's.
    if (deletedFolder ? volume->heldByLiveFolder(next) : next != startCluster && volume->startsLiveFolder(next))
        return false;
    if (!visited_.insert(next).second) {
        volume->logf(LL_WARNING, "directory chain at cluster %d comes back to cluster %d: the walk ends",
                     {currentCluster, next});
        return false;
    }
    if (!volume->readCluster(own_, next)) return false;
    currentCluster = next;
    haveCluster_ = true;
    if (walkedClusters != nullptr) walkedClusters->push_back(next);
    data_ = own_.data();
    size_ = static_cast<int64_t>(own_.size());
    pos_ = 0;
    base_ = 0;
    return true;
}

bool TExFATDirectoryParser::beyondFolderLength() const {
    // A folder without a FAT chain holds the bytes its length takes: an entry that reaches behind them is not its own.
    if (folderLength < 0 || !contiguous || offsetMode) return false;
    const int64_t read = visited_.empty() ? 0 : (static_cast<int64_t>(visited_.size()) - 1) * size_ + pos_;
    return read + kEntry > folderLength;
}

uint32_t TExFATDirectoryParser::nextChainedCluster() const {
    const TExFATSuperBlock& sb = *volume->superBlock;
    if (deletedFolder || sb.fatCount == 0) return volume->nextChainCluster(currentCluster);
    // A live folder's chain: a free entry ends it as its end mark does (a bad or reserved value and a link outside
    // the heap too); the clusters behind are no longer the folder's.
    const uint32_t n = volume->getNextFatCluster(currentCluster);
    return n >= 2 && n < TExFATSuperBlock::BadCluster && sb.isValidCluster(n) ? n : 0;
}

void TExFATDirectoryParser::parse(TExFATDirectoryVisitor* v) {
    visitor = v;
    if (v != nullptr) v->parser = this;
    endOfs = base_ + pos_;
    invalidCount = invalidRun = 0;
    setsFound = setsVisited = 0;
    metaFound = 0;
    unknownEntry = false;
    entriesProcessed = 0;
    runStartOfs = -1;
    runStartEntries = 0;
    setChecksumHolds = false;
    haveCluster_ = false;
    if (!visited_.empty()) visited_.clear();
    if (!offsetMode) size_ = pos_ = 0;
    const int64_t clusterLimit = volume != nullptr ? volume->superBlock->clusterCount + 1 : 0;
    while (invalidRun < maxInvalid) {
        if (beyondFolderLength()) break;
        if (size_ - pos_ < kEntry && !fetch()) break;
        currParserOfs = base_ + pos_;
        const int64_t p = pos_;
        const uint8_t* e = data_ + p;
        uint8_t t = e[0];
        // An entry of the open set (whatever its type): its bytes count towards the set's checksum.
        if (remainingSecondaries > 0 && (t | 0x80) != 0x85) sumEntry(e, false);
        if (remainingSecondaries > 0) --remainingSecondaries;
        bool wasDeleted = false;
        if (t == 0x05 || t == 0x40 || t == 0x41) {
            t = static_cast<uint8_t>(t + 0x80);
            wasDeleted = t == 0x85;
        }
        if (t == 0x81 || t == 0x82 || t == 0x83) {
            if (metaFound == 0) {
                RootHeapFirstEntryOfs = currParserOfs;
                metaFirstEntry_ = entriesProcessed;
            }
            metaFound |= t == 0x81 ? metaBitmap : t == 0x83 ? metaLabel : metaUpcase;
        } else {
            metaFound = 0;
        }
        unknownEntry = false;
        switch (t) {
            case 0x00:
                return;
            case 0x81: handleBitmap(e); break;
            case 0x82: handleUpcase(e); break;
            case 0x83: handleLabel(e); break;
            case 0x85: handleFile(e, p, wasDeleted); break;
            case 0xC0: handleStream(e); break;
            case 0xC1: handleName(e); break;
            default: unknownEntry = true; break;
        }
        pos_ = p + kEntry;
        // A root directory's bitmap or up-case table that passes its checks starts a run with the metadata
        // entries in front of it.
        if (!unknownEntry && (t == 0x81 || t == 0x82)) startRun(RootHeapFirstEntryOfs, metaFirstEntry_);
        if (unknownEntry) {
            ++invalidCount;
            metaFound = 0;
            // What a shorter set written into a longer one's slots leaves of it neither ends the walk nor starts
            // its count again.
            if (!isLeftOverSecondary(e)) ++invalidRun;
        } else {
            invalidRun = 0;
            endOfs = base_ + pos_;
        }
        if (remainingSecondaries == 0) {
            // An empty file has no cluster (and nothing to read); a folder always has one.
            const bool emptyFile = firstCluster == 0 && dataLength == 0 && (attributes & 0x10) == 0;
            setChecksumHolds = setSummed_ == setEntries_ && setSum_ == setChecksum;
            // A valid set: a file entry with its stream extension and name entries, whose checksum holds.
            if (setChecksumHolds && nameLength > 0 && !nameUnits_.empty()) startRun(entryDiskOffset, setFirstEntry_);
            const bool reported = !startAtValidSet || runStartOfs >= 0;
            if (reported && (emptyFile || (firstCluster > 2 && firstCluster <= clusterLimit)) && !nameUnits_.empty())
                closeSet();
            resetEntrySet();
        }
        if (metaFound == (metaBitmap | metaLabel | metaUpcase)) metaFound = 0;
        ++entriesProcessed;
        if (maxEntries != -1 && entriesProcessed >= static_cast<uint32_t>(maxEntries)) return;
    }
}

bool TExFATDirectoryParser::isValidFileEntry(const uint8_t* e) {
    if (e[1] > 20 || (e[4] & 0xC8) != 0) return false;
    if (!isValidTimestamp(Le32(e + 12)) || !isValidTimestamp(Le32(e + 8)) || !isValidTimestamp(Le32(e + 16))) return false;
    for (int i = 22; i <= 24; ++i)
        if (e[i] != 0 && (e[i] < 0x80 || e[i] > 0xFC)) return false;
    return true;
}

bool TExFATDirectoryParser::isValidStreamEntry(const uint8_t* e, int64_t clusterCount) {
    if (e[3] == 0) return false;
    const uint32_t cluster = Le32(e + 20);
    const uint64_t length = Le64(e + 24);
    // An empty file has no cluster.
    const bool empty = cluster == 0 && length == 0;
    if (!empty && (cluster < 2 || cluster > clusterCount + 1)) return false;
    return Le64(e + 8) <= length;
}

bool TExFATDirectoryParser::isValidBitmapEntry(const uint8_t* e, int64_t clusterCount) {
    // One bit per cluster, in whole bytes: a bitmap of up to ceil(clusterCount / 8) bytes fits the volume.
    const auto clusters = static_cast<uint64_t>(std::max<int64_t>(clusterCount, 0));
    const uint32_t cluster = Le32(e + 20);
    return cluster >= 2 && cluster <= clusters + 1 && Le64(e + 24) <= (clusters + 7) / 8;
}

bool TExFATDirectoryParser::isValidUpcaseEntry(const uint8_t* e, int64_t clusterCount) {
    const uint32_t cluster = Le32(e + 20);
    return cluster >= 2 && cluster <= clusterCount + 1 && Le64(e + 24) <= 0x40000000;
}

// The kinds of entry a walk tells apart, by type byte (a deleted file, stream or name entry as the live one).
enum EntryKind : uint8_t { ekOther, ekEnd, ekBitmap, ekUpcase, ekLabel, ekFile, ekStream, ekName };
constexpr std::array<uint8_t, 256> kEntryKind = [] {
    std::array<uint8_t, 256> kinds{};
    kinds[0x00] = ekEnd;
    kinds[0x81] = ekBitmap;
    kinds[0x82] = ekUpcase;
    kinds[0x83] = ekLabel;
    kinds[0x05] = kinds[0x85] = ekFile;
    kinds[0x40] = kinds[0xC0] = ekStream;
    kinds[0x41] = kinds[0xC1] = ekName;
    return kinds;
}();
static_assert([] {
    for (int t = 0; t < 256; ++t)
        if ((kEntryKind[t] != ekOther) != TExFATDirectoryParser::isKnownType(static_cast<uint8_t>(t))) return false;
    return true;
}());

bool TExFATDirectoryParser::walkEndsIdle(const uint8_t* entries, int64_t count, int64_t clusterCount,
                                         uint32_t& processed) {
    // What of parse's state decides the end: the entries that failed since the last that passed (left-over
    // secondaries aside); whether a stream entry gave a name length
    // (a name entry fails without one: with one it may belong to a set, and the walk must tell); whether the
    // entry before was a metadata entry that passed (three in a row report a root directory).
    const uint8_t* e = entries;
    const uint8_t* const end = entries + int64_t{kEntry} * std::max<int64_t>(count, 0);
    uint32_t invalid = 0;
    bool named = false;
    bool afterMeta = false;
    while (invalid < maxInvalid) {
        if (e == end) return false;
        const uint8_t kind = kEntryKind[e[0]];
        if (kind == ekOther) {
            // Foreign bytes, the usual case: an entry that fails.
            afterMeta = false;
            ++invalid;
            e += kEntry;
            continue;
        }
        bool valid = false;
        switch (kind) {
            case ekEnd:
                processed = static_cast<uint32_t>((e - entries) / kEntry);
                return true;
            case ekBitmap:
            case ekUpcase:
            case ekLabel:
                if (afterMeta) return false;
                valid = kind == ekLabel || (kind == ekBitmap ? isValidBitmapEntry(e, clusterCount)
                                                             : isValidUpcaseEntry(e, clusterCount));
                break;
            case ekFile: valid = isValidFileEntry(e); break;
            case ekStream:
                named = named || e[3] != 0;
                valid = isValidStreamEntry(e, clusterCount);
                break;
            case ekName:
                if (named) return false;
                break;
        }
        afterMeta = valid && (kind == ekBitmap || kind == ekUpcase || kind == ekLabel);
        if (valid)
            invalid = 0;
        else if (!isLeftOverSecondary(e))
            ++invalid;
        e += kEntry;
        // Foreign bytes behind the first entry, the usual case: the next eight entries hold the failures that
        // end the walk (seven or eight of them).
        if (e == entries + kEntry && end - e >= 8 * kEntry &&
            (kEntryKind[e[0]] | kEntryKind[e[32]] | kEntryKind[e[64]] | kEntryKind[e[96]] | kEntryKind[e[128]] |
             kEntryKind[e[160]] | kEntryKind[e[192]] | kEntryKind[e[224]]) == ekOther) {
            processed = 1 + (maxInvalid - invalid);
            return true;
        }
    }
    processed = static_cast<uint32_t>((e - entries) / kEntry);
    return true;
}

void TExFATDirectoryParser::startRun(int64_t ofs, uint32_t index) {
    if (runStartOfs >= 0) return;
    runStartOfs = ofs;
    runStartEntries = index;
}

void TExFATDirectoryParser::sumEntry(const uint8_t* e, bool primary) {
    uint16_t sum = setSum_;
    for (int i = 0; i < kEntry; ++i) {
        if (primary && (i == 2 || i == 3)) continue;
        const uint8_t b = i == 0 ? static_cast<uint8_t>(e[0] | 0x80) : e[i];
        sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
    }
    setSum_ = sum;
    ++setSummed_;
}

void TExFATDirectoryParser::closeSet() {
    name = WideStringToUTF8(nameUnits_, false);
    creationTime = timestampToUnix(rawTimes_[0], rawUtcOffsets_[0]);
    modificationTime = timestampToUnix(rawTimes_[1], rawUtcOffsets_[1]);
    accessTime = timestampToUnix(rawTimes_[2], rawUtcOffsets_[2]);
    ++setsFound;
    if (visitor != nullptr) visitor->visitFileEntrySet();
    ++setsVisited;
}

void TExFATDirectoryParser::handleLabel(const uint8_t* e) {
    labelUnits_.clear();
    appendUnits(labelUnits_, e + 2, 11);
    if (visitor != nullptr) visitor->visitLabel(labelUnits_);
}

void TExFATDirectoryParser::handleUpcase(const uint8_t* e) {
    const uint32_t checksum = Le32(e + 4);
    firstCluster = Le32(e + 20);
    const uint64_t length = Le64(e + 24);
    dataLength = static_cast<int64_t>(length);
    if (!isValidUpcaseEntry(e, volume->superBlock->clusterCount)) unknownEntry = true;
    // A table of a plausible length is reported even where its cluster fails.
    if (length > 0x40000000) return;
    if (visitor != nullptr) visitor->visitUpcase(checksum);
}

void TExFATDirectoryParser::handleBitmap(const uint8_t* e) {
    firstCluster = Le32(e + 20);
    dataLength = static_cast<int64_t>(Le64(e + 24));
    if (!isValidBitmapEntry(e, volume->superBlock->clusterCount)) {
        unknownEntry = true;
        return;
    }
    if (visitor != nullptr) visitor->visitBitmap();
}

void TExFATDirectoryParser::handleFile(const uint8_t* e, int64_t posInPiece, bool wasDeleted) {
    // A file entry opens a new set: what an unfinished set before it left is dropped.
    resetEntrySet();
    deleted = wasDeleted;
    entryDiskOffset = offsetMode ? currParserOfs : volume->clusterDiskOffset(currentCluster) + posInPiece;
    remainingSecondaries = e[1];
    setChecksum = Le16(e + 2);
    setFirstEntry_ = entriesProcessed;
    setEntries_ = uint32_t{e[1]} + 1;
    sumEntry(e, true);
    attributes = e[4];
    if (!isValidFileEntry(e)) unknownEntry = true;
    const uint32_t created = Le32(e + 8), modified = Le32(e + 12), accessed = Le32(e + 16);
    // Converted when the set is reported: most file entries a lost-file scan meets are no set's.
    rawTimes_ = {created, modified, accessed};
    rawUtcOffsets_ = {e[22], e[23], e[24]};
}

void TExFATDirectoryParser::handleStream(const uint8_t* e) {
    secondaryFlags = e[1];
    nameLength = e[3];
    nameHash = Le16(e + 4);
    validDataLength = static_cast<int64_t>(Le64(e + 8));
    firstCluster = Le32(e + 20);
    dataLength = static_cast<int64_t>(Le64(e + 24));
    if (!isValidStreamEntry(e, volume->superBlock->clusterCount)) unknownEntry = true;
}

void TExFATDirectoryParser::handleName(const uint8_t* e) {
    if (nameLength == 0 || nameUnits_.size() >= nameLength) {
        unknownEntry = true;
        return;
    }
    appendUnits(nameUnits_, e + 2, std::min<size_t>(15, nameLength - nameUnits_.size()));
}
