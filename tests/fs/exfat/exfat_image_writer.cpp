/*
 * Builds an exFAT volume image in memory for tests. The constructor sizes the FAT and cluster heap
 * and chains the bitmap, the up-case table and the root directory (items_[0]). makeFolder and
 * writeFile first write an entry set (writeSet), then take clusters (grow, take) and refresh the
 * set's stream extension and checksum (updateSet, sumSet). remove clears the in-use bits of a set
 * and frees its clusters. Shared state: used_ marks taken clusters, taken_ counts how often each
 * cluster was taken, entriesUsed_ counts entries per folder. image() writes the bitmap from used_
 * and both boot regions, so it shows the state at the moment it is called.
 */
#include "tests/fs/exfat/exfat_image_writer.h"

#include <algorithm>
#include <stdexcept>

#include "tests/support/byte_writer.h"

namespace {

constexpr uint32_t kSector = 512;
// The FAT starts 64 KiB into the volume, so the boot region's FAT offset is 128 sectors.
constexpr uint64_t kFatOffset = 64 * 1024;
constexpr uint32_t kEndOfChain = 0xFFFFFFFF;
constexpr uint32_t kEntry = 32;

// Rounds n up to a multiple of to, for example roundUp(5000, 4096) = 8192.
uint64_t roundUp(uint64_t n, uint64_t to) { return (n + to - 1) / to * to; }

uint32_t Le32At(const std::vector<uint8_t>& b, uint64_t at) {
    return b[at] | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

// Only ASCII 'a' to 'z' change.
char16_t upcase(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c; }

// The up-case table: 'a' to 'z' map to 'A' to 'Z', every other character to itself (the identity behind the first
// 128 characters in the compressed form: 0xFFFF and the count of characters it covers).
std::vector<uint8_t> upcaseTable() {
    std::vector<uint8_t> table;
    auto put = [&](uint16_t v) {
        table.push_back(static_cast<uint8_t>(v));
        table.push_back(static_cast<uint8_t>(v >> 8));
    };
    for (char16_t c = 0; c < 0x80; ++c) put(upcase(c));
    put(0xFFFF);
    // The count 0xFF80 covers every code point from 0x80 to 0xFFFF as identity, so the table is
    // 256 + 4 = 260 bytes.
    put(static_cast<uint16_t>(0x10000 - 0x80));
    return table;
}

uint32_t tableChecksum(const std::vector<uint8_t>& table) {
    uint32_t sum = 0;
    // Rotate right by one bit, then add the byte: the 32-bit exFAT checksum used here for the
    // up-case table and the boot region.
    for (const uint8_t b : table) sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + b;
    return sum;
}

// A DOS timestamp (date in the high half) some seconds after 2024-05-01 08:00:00.
uint32_t timestamp(uint32_t seconds) {
    // Each 43200 seconds (12 hours) moves a day on, wrapping after 28 days, and the hour runs from
    // 08:00. For example, 86400 seconds gives day 3 at 08:00:00. Seconds are stored in two-second
    // units.
    const uint32_t day = 1 + seconds / 43200 % 28;
    const uint32_t inDay = seconds % 43200 + 8 * 3600;
    const uint32_t time = (inDay / 3600) << 11 | (inDay / 60 % 60) << 5 | (inDay % 60) / 2;
    const uint32_t date = (2024 - 1980) << 9 | 5 << 5 | day;
    return date << 16 | time;
}

}  // namespace

ExFATImageWriter::ExFATImageWriter(uint64_t volumeBytes, uint32_t clusterSize, const std::string& label)
    : image_(volumeBytes, 0), clusterSize_(clusterSize) {
    // (c & (c - 1)) is zero only for a power of two.
    if (clusterSize < kSector || (clusterSize & (clusterSize - 1)) != 0 || volumeBytes < 1024 * 1024)
        throw std::invalid_argument("ExFATImageWriter: a cluster size of a power of two from 512 bytes, a volume of 1 MiB on");
    fatOffset_ = kFatOffset;
    // The heap behind the FAT of the clusters that fit behind it.
    uint64_t count = volumeBytes / clusterSize;
    // The first pass sizes the FAT from every cluster in the volume. The second pass sizes it from
    // the clusters behind that heap. For 1 MiB and 4 KiB clusters, both passes give a heap at
    // 69632 bytes and 239 clusters.
    for (int i = 0; i < 2; ++i) {
        heapOffset_ = roundUp(fatOffset_ + roundUp((count + 2) * 4, kSector), std::max<uint64_t>(clusterSize, 4096));
        count = (volumeBytes - heapOffset_) / clusterSize;
    }
    clusterCount_ = static_cast<uint32_t>(count);
    used_.assign(clusterCount_, false);
    taken_.assign(clusterCount_, 0);
    // FAT entries 0 and 1 are reserved: the media value and an end-of-chain.
    setFat(0, 0xFFFFFFF8);
    setFat(1, kEndOfChain);

    // The bitmap, the up-case table and the root directory, one behind the other, each chained in the FAT.
    Item bitmap;
    // One bit per cluster, for example 239 clusters need 30 bytes, which is one cluster.
    const uint64_t bitmapBytes = (clusterCount_ + 7) / 8;
    for (uint64_t n = 0; n < roundUp(bitmapBytes, clusterSize) / clusterSize; ++n) grow(bitmap);
    // Nothing is taken yet, so the bitmap begins at cluster 2 and the up-case table and root
    // follow.
    bitmapCluster_ = bitmap.clusters.front();
    bitmapClusters_ = static_cast<uint32_t>(bitmap.clusters.size());
    Item upcase;
    const std::vector<uint8_t> table = upcaseTable();
    upcase.data = table;
    grow(upcase);
    std::copy(table.begin(), table.end(), image_.begin() + static_cast<std::ptrdiff_t>(clusterOffset(upcase.clusters[0])));

    Item root;
    root.folder = true;
    grow(root);
    items_.push_back(root);
    // The root's first three entries are the label, bitmap and up-case entries written below.
    entriesUsed_.push_back(3);
    const uint64_t r = clusterOffset(items_[0].clusters[0]);
    // Each char is widened to a UTF-16 unit, and the label keeps at most 11 of them.
    std::u16string name(label.begin(), label.end());
    name.resize(std::min<size_t>(name.size(), 11));
    image_[r] = 0x83;
    image_[r + 1] = static_cast<uint8_t>(name.size());
    for (size_t i = 0; i < name.size(); ++i) PutLe16(image_, r + 2 + 2 * i, name[i]);
    image_[r + 32] = 0x81;
    // In the bitmap and up-case entries, the first cluster sits at +20 and the length at +24.
    PutLe32(image_, r + 32 + 20, bitmapCluster_);
    PutLe64(image_, r + 32 + 24, bitmapBytes);
    image_[r + 64] = 0x82;
    PutLe32(image_, r + 64 + 4, tableChecksum(table));
    PutLe32(image_, r + 64 + 20, upcase.clusters[0]);
    PutLe64(image_, r + 64 + 24, table.size());
}

uint32_t ExFATImageWriter::clusterAt(uint64_t offset) const {
    // Maps a byte offset to its cluster number. It gives 0 before the heap or past the last
    // cluster. For example, with the heap at 69632 and 4 KiB clusters, offset 73728 is cluster 3.
    if (offset < heapOffset_) return 0;
    const uint64_t c = (offset - heapOffset_) / clusterSize_ + 2;
    return c < uint64_t{clusterCount_} + 2 ? static_cast<uint32_t>(c) : 0;
}

uint32_t ExFATImageWriter::fatEntry(uint32_t cluster) const { return Le32At(image_, fatOffset_ + 4 * uint64_t{cluster}); }

void ExFATImageWriter::setFat(uint32_t cluster, uint32_t value) { PutLe32(image_, fatOffset_ + 4 * uint64_t{cluster}, value); }

uint32_t ExFATImageWriter::take(uint32_t hint) {
    const uint32_t end = clusterCount_ + 2;
    // The search runs upward from the hint, wraps once to cluster 2, and throws only when every
    // cluster is taken.
    uint32_t c = hint >= 2 && hint < end ? hint : 2;
    while (c < end && used_[c - 2]) ++c;
    if (c == end)
        for (c = 2; c < end && used_[c - 2];) ++c;
    if (c == end) throw std::runtime_error("ExFATImageWriter: the volume is full");
    used_[c - 2] = true;
    // A cluster taken again after release counts 2 or more here.
    ++taken_[c - 2];
    return c;
}

void ExFATImageWriter::release(uint32_t cluster) {
    // Only the use mark and the FAT entry are cleared. The cluster's bytes stay in the image.
    used_[cluster - 2] = false;
    setFat(cluster, 0);
}

void ExFATImageWriter::grow(Item& item) {
    const bool first = item.clusters.empty();
    // It asks for the cluster after the last one so that runs stay contiguous.
    const uint32_t c = take(first ? 2 : item.clusters.back() + 1);
    if (!first) {
        const uint32_t last = item.clusters.back();
        if (item.noFatChain && c != last + 1) {
            // Its clusters no longer follow each other: its chain goes to the FAT.
            item.noFatChain = false;
            // For example, clusters 5 and 6 followed by 9 give FAT[5]=6, then FAT[6]=9 and
            // FAT[9]=end of chain.
            for (size_t i = 0; i + 1 < item.clusters.size(); ++i) setFat(item.clusters[i], item.clusters[i + 1]);
        }
        if (!item.noFatChain) setFat(last, c);
    }
    if (!item.noFatChain) setFat(c, kEndOfChain);
    item.clusters.push_back(c);
    // The take count at write time, so that a later reuse of the cluster can be told apart.
    item.takenWhenWritten.push_back(taken_[c - 2]);
    // Folder clusters are zeroed so that old bytes do not read as entries.
    if (item.folder) std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(clusterOffset(c)), clusterSize_, 0);
}

void ExFATImageWriter::writeSet(int handle, const std::string& asciiName) {
    const std::u16string name(asciiName.begin(), asciiName.end());
    if (name.empty() || name.size() > 255) throw std::invalid_argument("ExFATImageWriter: a name of 1 to 255 characters");
    const int parent = items_[static_cast<size_t>(handle)].parent;
    const uint64_t perCluster = clusterSize_ / kEntry;
    // A file entry, a stream extension, and one name entry per 15 characters. For example, "A.BIN"
    // needs 3 entries.
    const uint64_t count = 2 + (name.size() + 14) / 15;
    while (entriesUsed_[static_cast<size_t>(parent)] + count > items_[static_cast<size_t>(parent)].clusters.size() * perCluster) {
        grow(items_[static_cast<size_t>(parent)]);
        // Growing a folder other than the root changes its length, so its own entry set is
        // rewritten.
        if (parent != kRoot) updateSet(items_[static_cast<size_t>(parent)]);
    }
    const Item& folder = items_[static_cast<size_t>(parent)];
    Item& item = items_[static_cast<size_t>(handle)];
    const uint64_t used = entriesUsed_[static_cast<size_t>(parent)];
    for (uint64_t j = 0; j < count; ++j) {
        const uint64_t index = used + j;
        // Slots are the byte offsets of the entries, and one set may span two clusters of the
        // folder.
        item.slots.push_back(clusterOffset(folder.clusters[index / perCluster]) + index % perCluster * kEntry);
    }
    entriesUsed_[static_cast<size_t>(parent)] += count;

    const uint64_t f = item.slots[0];
    image_[f] = 0x85;
    image_[f + 1] = static_cast<uint8_t>(count - 1);
    // Attribute 0x10 marks a directory and 0x20 an archive file.
    PutLe16(image_, f + 4, item.folder ? 0x10 : 0x20);
    // Each set is stamped two seconds after the previous one.
    const uint32_t when = timestamp(2 * stamp_++);
    PutLe32(image_, f + 8, when);
    PutLe32(image_, f + 12, when);
    PutLe32(image_, f + 16, when);
    const uint64_t s = item.slots[1];
    image_[s] = 0xC0;
    image_[s + 3] = static_cast<uint8_t>(name.size());
    uint16_t hash = 0;
    // The name hash runs over the up-cased UTF-16 little-endian bytes with a 16-bit
    // rotate-and-add.
    for (const char16_t c : name)
        for (const uint8_t b : {static_cast<uint8_t>(upcase(c)), static_cast<uint8_t>(upcase(c) >> 8)})
            hash = static_cast<uint16_t>(((hash & 1) ? 0x8000 : 0) + (hash >> 1) + b);
    PutLe16(image_, s + 4, hash);
    for (uint64_t j = 2; j < count; ++j) {
        const uint64_t n = item.slots[j];
        image_[n] = 0xC1;
        // Each 0xC1 entry holds up to 15 UTF-16 units from offset 2, and the last one is left
        // zero-padded.
        for (uint64_t i = 0; i < 15 && (j - 2) * 15 + i < name.size(); ++i)
            PutLe16(image_, n + 2 + 2 * i, name[(j - 2) * 15 + i]);
    }
    updateSet(item);
}

void ExFATImageWriter::updateSet(const Item& item) {
    const uint64_t s = item.slots[1];
    // A folder's length is its clusters times the cluster size, and a file's length is the size of
    // its data.
    const uint64_t length = item.folder ? item.clusters.size() * uint64_t{clusterSize_} : item.data.size();
    // Bit 0 marks allocation possible, and bit 1 marks a contiguous run with no FAT chain.
    image_[s + 1] = static_cast<uint8_t>(0x01 | (item.noFatChain ? 0x02 : 0x00));
    PutLe64(image_, s + 8, length);
    PutLe32(image_, s + 20, item.clusters.empty() ? 0 : item.clusters.front());
    PutLe64(image_, s + 24, length);
    sumSet(item);
}

void ExFATImageWriter::sumSet(const Item& item) {
    uint16_t sum = 0;
    for (size_t j = 0; j < item.slots.size(); ++j)
        for (uint64_t i = 0; i < kEntry; ++i) {
            // Bytes 2 and 3 of the first entry hold the checksum itself.
            if (j == 0 && (i == 2 || i == 3)) continue;
            // Byte 0 is summed with the in-use bit set, so the sum is the same whether or not
            // remove has cleared that bit.
            const uint8_t b = i == 0 ? static_cast<uint8_t>(image_[item.slots[j]] | 0x80) : image_[item.slots[j] + i];
            sum = static_cast<uint16_t>(((sum & 1) ? 0x8000 : 0) + (sum >> 1) + b);
        }
    PutLe16(image_, item.slots[0] + 2, sum);
}

int ExFATImageWriter::makeFolder(int parent, const std::string& name, bool noFatChain) {
    // The parent must exist, be a folder, and not be removed.
    if (parent < 0 || static_cast<size_t>(parent) >= items_.size() || !items_[static_cast<size_t>(parent)].folder ||
        items_[static_cast<size_t>(parent)].deleted)
        throw std::invalid_argument("ExFATImageWriter::makeFolder: no such folder");
    Item item;
    item.path = (parent == kRoot ? "" : items_[static_cast<size_t>(parent)].path + "/") + name;
    item.parent = parent;
    item.folder = true;
    item.noFatChain = noFatChain;
    const int handle = static_cast<int>(items_.size());
    items_.push_back(item);
    entriesUsed_.push_back(0);
    // The entry first, then the folder's cluster, as a driver makes a folder.
    writeSet(handle, name);
    grow(items_.back());
    // When writeSet ran, the folder had no cluster, so the first cluster and length are filled in
    // here.
    updateSet(items_.back());
    return handle;
}

int ExFATImageWriter::writeFile(int folder, const std::string& name, std::vector<uint8_t> data, bool noFatChain) {
    if (folder < 0 || static_cast<size_t>(folder) >= items_.size() || !items_[static_cast<size_t>(folder)].folder ||
        items_[static_cast<size_t>(folder)].deleted)
        throw std::invalid_argument("ExFATImageWriter::writeFile: no such folder");
    Item item;
    item.path = (folder == kRoot ? "" : items_[static_cast<size_t>(folder)].path + "/") + name;
    item.parent = folder;
    item.noFatChain = noFatChain;
    item.data = std::move(data);
    const int handle = static_cast<int>(items_.size());
    items_.push_back(std::move(item));
    entriesUsed_.push_back(0);
    // The entry first, then the file's clusters and bytes.
    writeSet(handle, name);
    Item& file = items_.back();
    // For example, 5000 bytes with 4 KiB clusters take two clusters, and the second holds 904
    // bytes followed by 3192 zeros.
    for (uint64_t done = 0; done < file.data.size(); done += clusterSize_) {
        grow(file);
        const uint64_t at = clusterOffset(file.clusters.back());
        const uint64_t n = std::min<uint64_t>(clusterSize_, file.data.size() - done);
        std::copy_n(file.data.begin() + static_cast<std::ptrdiff_t>(done), n, image_.begin() + static_cast<std::ptrdiff_t>(at));
        std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(at + n), clusterSize_ - n, 0);
    }
    // An empty file has no cluster, and no flag for clusters that follow each other.
    if (file.clusters.empty()) file.noFatChain = false;
    updateSet(file);
    return handle;
}

void ExFATImageWriter::remove(int handle) {
    // The root, unknown handles and items already removed are rejected.
    if (handle <= kRoot || static_cast<size_t>(handle) >= items_.size() || items_[static_cast<size_t>(handle)].deleted)
        throw std::invalid_argument("ExFATImageWriter::remove: no such item");
    for (const Item& other : items_)
        if (other.parent == handle && !other.deleted)
            throw std::invalid_argument("ExFATImageWriter::remove: the folder holds live items");
    Item& item = items_[static_cast<size_t>(handle)];
    item.deleted = true;
    // Clearing bit 7 turns entry types such as 0x85 into 0x05 while the rest of each entry stays.
    for (const uint64_t slot : item.slots) image_[slot] &= 0x7F;
    for (const uint32_t c : item.clusters) release(c);
}

void ExFATImageWriter::writeBootRegion(uint64_t at) {
    // Twelve sectors: the boot sector, 8 extended boot sectors, two sectors left zero here, and
    // the checksum sector.
    std::vector<uint8_t> region(12 * kSector, 0);
    uint8_t* b = region.data();
    b[0] = 0xEB;
    b[1] = 0x76;
    b[2] = 0x90;
    std::copy_n("EXFAT   ", 8, b + 3);
    // These fields hold the volume length, FAT offset and FAT length, heap offset, cluster count
    // and root cluster, all in sectors or clusters.
    PutLe64(region, 0x48, image_.size() / kSector);
    PutLe32(region, 0x50, static_cast<uint32_t>(fatOffset_ / kSector));
    PutLe32(region, 0x54, static_cast<uint32_t>(roundUp((uint64_t{clusterCount_} + 2) * 4, kSector) / kSector));
    PutLe32(region, 0x58, static_cast<uint32_t>(heapOffset_ / kSector));
    PutLe32(region, 0x5C, clusterCount_);
    PutLe32(region, 0x60, items_[0].clusters[0]);
    PutLe32(region, 0x64, 0x51564558);
    PutLe16(region, 0x68, 0x0100);
    // These bytes hold the bytes-per-sector shift, the sectors-per-cluster shift, one FAT, the
    // drive select and the percentage in use.
    b[0x6C] = 9;
    int shift = 0;
    while ((kSector << shift) < clusterSize_) ++shift;
    b[0x6D] = static_cast<uint8_t>(shift);
    b[0x6E] = 1;
    b[0x6F] = 0x80;
    const auto inUse = std::count(used_.begin(), used_.end(), true);
    b[0x70] = static_cast<uint8_t>(clusterCount_ > 0 ? inUse * 100 / clusterCount_ : 0);
    b[510] = 0x55;
    b[511] = 0xAA;
    // The extended boot sectors end with their signature.
    for (uint32_t s = 1; s <= 8; ++s) {
        region[s * kSector + kSector - 2] = 0x55;
        region[s * kSector + kSector - 1] = 0xAA;
    }
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 11 * kSector; ++i) {
        // The volume flags (106, 107) and the percentage in use (112) are left out of the boot
        // checksum.
        if (i == 106 || i == 107 || i == 112) continue;
        sum = ((sum & 1) ? 0x80000000u : 0u) + (sum >> 1) + region[i];
    }
    // The 32-bit sum is repeated to fill the twelfth sector.
    for (uint32_t i = 0; i < kSector; i += 4) PutLe32(region, 11 * kSector + i, sum);
    std::copy(region.begin(), region.end(), image_.begin() + static_cast<std::ptrdiff_t>(at));
}

const std::vector<uint8_t>& ExFATImageWriter::image() {
    const uint64_t at = clusterOffset(bitmapCluster_);
    // The bitmap is rebuilt from used_, where bit i stands for cluster i + 2.
    std::fill_n(image_.begin() + static_cast<std::ptrdiff_t>(at), uint64_t{bitmapClusters_} * clusterSize_, 0);
    for (uint32_t i = 0; i < clusterCount_; ++i)
        if (used_[i]) image_[at + i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    writeBootRegion(0);
    // The backup boot region begins at sector 12.
    writeBootRegion(12 * kSector);
    return image_;
}
