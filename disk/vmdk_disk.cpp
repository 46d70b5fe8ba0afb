/*
 * Reads VMDK virtual disks, read-only. The constructor does all the work up front: it gets the
 * descriptor text (from its own file, or embedded in a sparse extent), parses keys and extent
 * lines into TVmdkDescriptor, resolves extent files, and sums extent sizes into extentStarts. It
 * follows parentFileNameHint recursively, sharing one chain of normalised paths so that cycles and
 * overlong chains are cut off, and it decides readable once. A disk sector is found by binary
 * search over extentStarts, then read from a FLAT extent at ofs plus the offset, or from a SPARSE
 * extent through its grain directory and grain table, falling to zeros or to the parent for grains
 * never written. Each extent keeps a one-grain cache of file sectors and one-sector caches of
 * directory and table entries, so neighbouring reads cost one file read.
 */
#include "disk/vmdk_disk.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>

#include "disk/disk_storage.h"
#include "foundation/byte_order.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"

namespace {

// Every offset and count in the descriptor and the sparse header counts sectors of this size, and
// openImpl gives the disk this block size too.
constexpr int64_t kSectorSize = 512;
// Read access; other openers may read but not write.
constexpr uint16_t kOpenReadDenyWrite = 0x0020;
// The largest disk whose byte size still fits a signed 64-bit number.
constexpr int64_t kMaxTotalSectors = INT64_MAX / kSectorSize;

// Only these createType values pass checkCreateType; any other, including an empty one left when
// no descriptor was parsed, makes the disk unreadable.
const char* const kCreateTypes[] = {"monolithicSparse",     "monolithicFlat",      "2GbMaxExtentSparse",
                                    "2GbMaxExtentFlat",     "twoGbMaxExtentSparse", "twoGbMaxExtentFlat"};
// A line without '=' is an extent line only if it starts with one of these words; the match is by
// prefix.
const char* const kAccessWords[] = {"RW", "RDONLY", "NOACCESS"};

// White space and control characters at both ends are dropped.
std::string trimText(std::string_view text) {
    // Any byte up to 0x20 counts (space, tab, CR, LF). The cast to unsigned char keeps bytes of
    // 0x80 and above, such as UTF-8, from counting as blanks.
    size_t start = 0, end = text.size();
    while (start < end && static_cast<unsigned char>(text[start]) <= 0x20) ++start;
    while (end > start && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    return std::string(text.substr(start, end - start));
}

// Every double quote is dropped, not only those at the ends: a"b"c becomes abc.
std::string withoutQuotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '"') out += c;
    return out;
}

// Nothing in this file catches this exception, so a bad number in a descriptor leaves parse and
// the TVmdkDisk constructor by it.
[[noreturn]] void badNumber(const std::string& text) {
    throw EConvertError(Format("'%s' is not a valid integer value", {text}));
}

// A decimal signed 64-bit number, with an optional sign.
int64_t decimalValue(const std::string& text) {
    // No blanks are allowed, and text that is empty or only a sign throws.
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) badNumber(text);
    uint64_t value = 0;
    // A negative number may reach a magnitude of 2^63, so INT64_MIN parses. A positive one stops
    // at INT64_MAX.
    const uint64_t limit = negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') badNumber(text);
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        // This rejects a digit before value*10+digit can pass the limit. With value
        // 922337203685477580, a positive number accepts digit 7 ((limit-7)/10 =
        // 922337203685477580, which is not exceeded), giving INT64_MAX. It rejects 8, since
        // (limit-8)/10 = 922337203685477579.
        if (value > (limit - digit) / 10) badNumber(text);
        value = value * 10 + digit;
    }
    // The negation is done in unsigned arithmetic, so a magnitude of 2^63 gives INT64_MIN without
    // signed overflow.
    return negative ? static_cast<int64_t>(0 - value) : static_cast<int64_t>(value);
}

// Sector counts and offsets of extents: decimal and not negative.
int64_t sectorValue(const std::string& text) {
    const int64_t value = decimalValue(text);
    if (value < 0) throw EConvertError(Format("'%s' is not a valid sector number", {text}));
    return value;
}

// Hexadecimal digits filling at most 32 bits ("ffffffff" included).
uint32_t hexValue(const std::string& text) {
    // No "0x" prefix or sign is taken.
    if (text.empty()) badNumber(text);
    uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else badNumber(text);
        value = value * 16 + static_cast<uint64_t>(digit);
        // The check follows every digit, so leading zeros may make the text longer than 8 digits
        // ("000000001" is 1), but no value above 32 bits gets through.
        if (value > UINT32_MAX) badNumber(text);
    }
    return static_cast<uint32_t>(value);
}

// The next token of an extent line: blanks separate tokens, double quotes keep blanks inside a token (the
// quotes stay part of it).
std::string nextToken(std::string& rest, char separator) {
    // Blanks are trimmed before each token, so a run of blanks between tokens acts as one. A quote
    // that is never closed takes the rest of the line. At the end of the line the token is empty.
    rest = trimText(rest);
    std::string token;
    bool quoted = false;
    size_t i = 0;
    for (; i < rest.size(); ++i) {
        const char c = rest[i];
        if (quoted) {
            token += c;
            if (c == '"') quoted = false;
            continue;
        }
        if (c == separator) {
            ++i;
            break;
        }
        if (c == '"') quoted = true;
        token += c;
    }
    // i points past the separator that ended the token, so the separator is consumed with it.
    rest.erase(0, i);
    return token;
}

// A path is absolute if it starts with a path delimiter or with a drive letter and colon, such as
// C:.
bool isAbsolutePath(const std::string& path) {
    if (path.empty()) return false;
    if (IsPathDelimiter(path[0])) return true;
    const char c = path[0];
    return path.size() >= 2 && path[1] == ':' && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

// Names in a descriptor that are not absolute are relative to the descriptor's folder.
std::string resolvePath(const std::string& name, const std::string& descriptorPath) {
    // An empty name stays empty, which getStorage later skips.
    if (name.empty() || isAbsolutePath(name)) return name;
    return ExtractFilePath(descriptorPath) + name;
}

// The path as the system would open it, absolute and with "." and ".." folded, to recognise a disk that is
// already in the parent chain.
std::string chainKey(const std::string& path) {
    // A relative path is made absolute against the current directory. The folding of "." and ".."
    // is textual (lexically_normal), so the key does not depend on whether the file exists.
    std::filesystem::path native(NativePath(LongPathName(path)));
    if (native.is_relative()) native = std::filesystem::path(NativeCurrentDirectory()) / native;
    return native.lexically_normal().string();
}

}  // namespace

// ---- Files

int64_t VmdkReadFileAt(const std::string& fileName, void* buffer, int64_t size, int64_t offset, bool quiet) {
    // Returns the bytes read, which at the end of a file may be fewer than size; -1 for a negative
    // argument, a file that cannot be opened or a failed read. quiet suppresses the error log
    // lines.
    if (size < 0 || offset < 0) return -1;
    // Only plain files and block devices: opening a pipe or a terminal named by a descriptor could wait forever.
    NativeFileInfo info;
    // If NativeGetInfo fails, the file is not opened at all and the call takes the error path.
    const bool readableKind =
        NativeGetInfo(LongPathName(fileName), info) && (S_ISREG(info.mode) || S_ISBLK(info.mode));
    const THandle handle = readableKind ? FileOpenUNC(fileName, kOpenReadDenyWrite) : INVALID_HANDLE_VALUE;
    if (handle == INVALID_HANDLE_VALUE) {
        if (!quiet) GlobalLogf(LL_ERROR, "error opening file %s", {fileName});
        return -1;
    }
    // A plain file is read only as far as its size goes: files of the system's information folders (/proc,
    // /sys) report no size, and some of them wait for data instead of ending.
    if (S_ISREG(info.mode)) size = offset >= info.size ? 0 : std::min(size, info.size - offset);
    int64_t done = 0;
    if (NativeSeekFile(handle, offset, 0) == offset) {
        while (done < size) {
            const int64_t n = NativeReadFile(handle, static_cast<uint8_t*>(buffer) + done,
                                             static_cast<size_t>(size - done));
            if (n < 0) {
                if (!quiet) GlobalLogf(LL_ERROR, "error reading file %s", {fileName});
                done = -1;
                break;
            }
            // End of file: the short count is returned as it is.
            if (n == 0) break;
            done += n;
        }
    }
    FileCloseUNC(handle);
    return done;
}

// ---- SparseExtentHeader

SparseExtentHeader SparseExtentHeader::FromBytes(const uint8_t* b) {
    // Every field is little-endian at a fixed byte position of the first sector. The layout is
    // packed, so compressAlgorithm sits at the odd offset 77, which is why the fields are read
    // byte-wise.
    SparseExtentHeader h;
    h.magicNumber = Le32(b + 0);
    h.version = Le32(b + 4);
    h.flags = Le32(b + 8);
    h.capacity = Le64(b + 12);
    h.grainSize = Le64(b + 20);
    h.descriptorOffset = Le64(b + 28);
    h.descriptorSize = Le64(b + 36);
    h.numGTEsPerGT = Le32(b + 44);
    h.rgdOffset = Le64(b + 48);
    h.gdOffset = Le64(b + 56);
    h.overHead = Le64(b + 64);
    h.uncleanShutdown = b[72];
    h.singleEndLineChar = b[73];
    h.nonEndLineChar = b[74];
    h.doubleEndLineChar1 = b[75];
    h.doubleEndLineChar2 = b[76];
    h.compressAlgorithm = Le16(b + 77);
    return h;
}

// ---- TVmdkExtent

bool TVmdkExtent::readSparseHeader(const std::string& fileName, SparseExtentHeader& header) {
    // The buffer starts zeroed, so a file shorter than a sector (or a failed read, whose result is
    // ignored) leaves zeros behind; only isValid decides.
    uint8_t bytes[kSectorSize] = {};
    VmdkReadFileAt(fileName, bytes, kSectorSize, 0);
    header = SparseExtentHeader::FromBytes(bytes);
    if (header.isValid()) return true;
    // A rejected header is reset to its default, so that no field of a random first sector
    // survives for sparseHeaderUsable or readFileSector to use.
    header = SparseExtentHeader();
    return false;
}

bool TVmdkExtent::sparseHeaderUsable() const {
    // This rejects compressed extents. The bounds on grainSize and numGTEsPerGT keep the one-grain
    // cache small and grainSize*numGTEsPerGT in readSparse within 64 bits.
    return header.isValid() && header.grainSize >= 1 && header.grainSize <= kMaxGrainSize &&
           header.numGTEsPerGT >= 1 && (header.flags & SparseExtentHeader::kFlagCompressed) == 0;
}

bool TVmdkExtent::readFileSector(uint8_t* buffer, int64_t sector) {
    if (sector < 0) return false;
    // There is a miss when nothing is cached, when the sector lies before the cached block, or
    // when it lies past the sectors that block actually got.
    if (cacheFirst < 0 || sector < cacheFirst || sector - cacheFirst >= static_cast<int64_t>(cacheValid)) {
        if (cache.empty()) {
            // One grain of a sparse extent, 256 KiB of a flat one.
            const uint64_t grain = header.grainSize;
            // The size is fixed on the first miss and never changes. A grainSize of 128 gives a 64
            // KiB cache; an extent without a usable header gets 512 sectors.
            diskCacheSecCount = grain >= 1 && grain <= kMaxGrainSize ? static_cast<uint32_t>(grain) : 512;
            cache.resize(static_cast<size_t>(diskCacheSecCount) * kSectorSize);
            GlobalLogf(LL_INFO, "TVmdkExtent - diskCacheSecCount=%d", {diskCacheSecCount});
        }
        const int64_t count = diskCacheSecCount;
        // The block is aligned to the cache size: with count 128, sector 300 loads sectors 256 to
        // 383.
        const int64_t first = sector / count * count;
        // This keeps (first + count) * 512 within a signed 64-bit byte offset.
        if (first > kMaxTotalSectors - count) return false;
        // A read that fails leaves the cache empty, so that no later request is served from it.
        cacheFirst = -1;
        cacheValid = 0;
        // openWarned is passed as quiet, so only the first failure of an extent's file is logged.
        const int64_t n = VmdkReadFileAt(fileName, cache.data(), count * kSectorSize, first * kSectorSize, openWarned);
        if (n < 0) {
            openWarned = true;
            return false;
        }
        cacheFirst = first;
        // A partial sector at the end of the file is dropped by the division.
        cacheValid = static_cast<uint32_t>(n / kSectorSize);
        // A file that ends before the sector does not hold it.
        if (sector - first >= static_cast<int64_t>(cacheValid)) return false;
    }
    std::memcpy(buffer, cache.data() + (sector - cacheFirst) * kSectorSize, kSectorSize);
    return true;
}

// Entries are 32-bit little-endian at baseSector*512 + index*4, with every step checked for
// overflow. For example, baseSector 21 and index 130 give position 11272, so sector 22, byte 8.
// The one-sector cache is keyed by that sector.
bool TVmdkExtent::lookupEntry(TSectorCache& entries, uint64_t baseSector, uint64_t index, uint32_t& entry) {
    uint64_t base, within, position;
    if (__builtin_mul_overflow(baseSector, uint64_t{kSectorSize}, &base) ||
        __builtin_mul_overflow(index, uint64_t{4}, &within) || __builtin_add_overflow(base, within, &position) ||
        position > static_cast<uint64_t>(INT64_MAX - kSectorSize))
        return false;
    const int64_t sector = static_cast<int64_t>(position / kSectorSize);
    if (entries.sector != sector) {
        // The cache is marked empty before the read, so a read that fails cannot leave the old
        // sector number matching new data.
        entries.sector = -1;
        const int64_t n = VmdkReadFileAt(fileName, entries.data, kSectorSize, sector * kSectorSize, openWarned);
        if (n < 0) openWarned = true;
        // A short read, such as a table that runs past the end of the file, fails the lookup
        // rather than reading zeros.
        if (n != kSectorSize) return false;
        entries.sector = sector;
    }
    entry = Le32(entries.data + position % kSectorSize);
    return true;
}

// The grain directory starts at header.gdOffset. Its entries and the table entries below have
// separate caches, so alternating lookups do not evict each other.
bool TVmdkExtent::lookupGDE(uint64_t index, uint32_t& entry) {
    return lookupEntry(gdCache, header.gdOffset, index, entry);
}

bool TVmdkExtent::lookupGTE(uint64_t index, uint32_t gtSector, uint32_t& entry) {
    return lookupEntry(gtCache, gtSector, index, entry);
}

// Besides the header, this logs the first 3 directory entries and up to 10 table entries of each,
// stopping at the first lookup that fails.
void TVmdkExtent::dump() {
    GlobalLogf(
        LL_INFO,
        "----------------Extent  access=%10s  sectors=%10d  type=%10s  ofs=%10d  file=%s---------------",
        {access, sectors, extentType, ofs, fileName});
    if (!header.isValid()) return;
    const SparseExtentHeader& h = header;
    GlobalLogf(LL_INFO, "---SparseExtentHeader---", {});
    GlobalLogf(LL_INFO, "magicNumber             %d", {h.magicNumber});
    GlobalLogf(LL_INFO, "version                 %d", {h.version});
    if (h.version != 1 && h.version != 2)
        GlobalLogf(LL_WARNING, "unknown version - expected version 1 or 2", {});
    GlobalLogf(LL_INFO, "flags                   %d", {h.flags});
    GlobalLogf(LL_INFO, "capacity         (sec)  %d", {h.capacity});
    GlobalLogf(LL_INFO, "grainSize        (sec)  %d", {h.grainSize});
    GlobalLogf(LL_INFO, "descriptorOffset (sec)  %d", {h.descriptorOffset});
    GlobalLogf(LL_INFO, "descriptorSize   (sec)  %d", {h.descriptorSize});
    GlobalLogf(LL_INFO, "numGTEsPerGT            %d", {h.numGTEsPerGT});
    GlobalLogf(LL_INFO, "rgdOffset        (sec)  %d", {h.rgdOffset});
    GlobalLogf(LL_INFO, "gdOffset         (sec)  %d", {h.gdOffset});
    GlobalLogf(LL_INFO, "overHead         (sec)  %d", {h.overHead});
    GlobalLogf(LL_INFO, "uncleanShutdown         %d", {h.uncleanShutdown});
    GlobalLogf(LL_INFO, "singleEndLineChar       %d", {h.singleEndLineChar});
    GlobalLogf(LL_INFO, "nonEndLineChar          %d", {h.nonEndLineChar});
    GlobalLogf(LL_INFO, "doubleEndLineChar1      %d", {h.doubleEndLineChar1});
    GlobalLogf(LL_INFO, "doubleEndLineChar2      %d", {h.doubleEndLineChar2});
    GlobalLogf(LL_INFO, "compressAlgorithm       %d", {h.compressAlgorithm});
    for (uint32_t gd = 0; gd < 3; ++gd) {
        uint32_t gde = 0;
        if (!lookupGDE(gd, gde)) break;
        GlobalLogf(LL_INFO, "GDE %d=%d", {gd, gde});
        if (gde == 0) continue;  // no grain table
        for (uint32_t gt = 0; gt < 10; ++gt) {
            uint32_t gte = 0;
            if (!lookupGTE(gt, gde, gte)) break;
            GlobalLogf(LL_INFO, "       GTE %d=%d", {gt, gte});
        }
    }
}

// ---- TVmdkDescriptor

void TVmdkDescriptor::parse(const std::string& text) {
    // Text is parsed only if it starts with '#'. Lines with '=' set keys, and lines starting with
    // an access word add extents. The CID and geometry values go through hexValue and decimalValue
    // and throw on bad text.
    if (text.empty() || text[0] != '#') {
        GlobalLogf(LL_WARNING, "not a text descriptor", {});
        return;
    }
    for (const std::string& raw : SplitTextLines(text)) {
        const std::string line = trimText(raw);
        // Comment lines and lines shorter than 3 characters are skipped.
        if (line.size() < 3 || line[0] == '#') continue;
        const size_t eq = line.find('=');
        // The '=' test comes before the access words, so any line containing '=' is taken as a key
        // line.
        if (eq != std::string::npos) {
            const std::string key = trimText(std::string_view(line).substr(0, eq));
            const std::string value = withoutQuotes(trimText(std::string_view(line).substr(eq + 1)));
            // A key given twice keeps its last value.
            if (key == "version") version = value;
            else if (key == "CID") contentID = hexValue(value);
            else if (key == "parentCID") parentContentID = hexValue(value);
            else if (key == "createType") createType = value;
            else if (key == "parentFileNameHint") parentFileNameHint = value;
            else if (key == "ddb.adapterType") adapterType = value;
            else if (key == "ddb.geometry.sectors") geometrySectors = decimalValue(value);
            else if (key == "ddb.geometry.heads") geometryHeads = decimalValue(value);
            else if (key == "ddb.geometry.cylinders") geometryCylinders = decimalValue(value);
            else GlobalLogf(LL_WARNING, "Unknown key: %10s = %s", {key, value});
            continue;
        }
        const char* accessWord = nullptr;
        for (const char* word : kAccessWords)
            if (line.compare(0, std::strlen(word), word) == 0) {
                accessWord = word;
                break;
            }
        if (accessWord == nullptr) {
            GlobalLogf(LL_WARNING, "Unknown descriptor line: %s", {line});
            continue;
        }
        auto extent = std::make_unique<TVmdkExtent>();
        extent->access = accessWord;
        std::string rest = line;
        // For the line RW 2048 FLAT "my disk.vmdk" 0, the tokens are RW, 2048, FLAT, "my
        // disk.vmdk" (its quotes keep the blank and are stripped below) and 0.
        nextToken(rest, ' ');  // the access word
        const std::string sectors = nextToken(rest, ' ');
        extent->extentType = nextToken(rest, ' ');
        extent->fileName = withoutQuotes(nextToken(rest, ' '));
        const std::string ofs = nextToken(rest, ' ');
        // A missing token leaves the extent's default sector count or offset; a present one must
        // be a decimal number that is not negative, or it throws.
        if (!sectors.empty()) extent->sectors = sectorValue(sectors);
        if (!ofs.empty()) extent->ofs = sectorValue(ofs);
        extents.push_back(std::move(extent));
    }
}

void TVmdkDescriptor::dump() const {
    GlobalLogf(LL_INFO, "---VMDK Descriptor---", {});
    GlobalLogf(LL_INFO, "version              %s", {version});
    if (version != "1") GlobalLogf(LL_WARNING, "unknown version - expected version 1", {});
    GlobalLogf(LL_INFO, "contentID            %x", {contentID});
    GlobalLogf(LL_INFO, "parentContentID      %x", {parentContentID});
    GlobalLogf(LL_INFO, "parentFileNameHint   %s", {parentFileNameHint});
    GlobalLogf(LL_INFO, "createType           %s", {createType});
    GlobalLogf(LL_INFO, "adapterType          %s", {adapterType});
    GlobalLogf(LL_INFO, "geometrySectors      %d", {geometrySectors});
    GlobalLogf(LL_INFO, "geometryHeads        %d", {geometryHeads});
    GlobalLogf(LL_INFO, "geometryCylinders    %d", {geometryCylinders});
}

// The comparison is exact and case-sensitive.
bool TVmdkDescriptor::checkCreateType() const {
    for (const char* type : kCreateTypes)
        if (createType == type) return true;
    GlobalLogf(LL_ERROR, "createType not supported: %s", {createType});
    return false;
}

// ---- TVmdkDisk

TVmdkDisk::TVmdkDisk(const std::string& fileName, const char* className) : TDisk(className), fileName(fileName) {
    std::vector<std::string> chain;
    construct(chain);
}

TVmdkDisk::TVmdkDisk(const std::string& fileName, std::vector<std::string>& chain)
    : TDisk("TVmdkDisk"), fileName(fileName) {
    construct(chain);
}

// The parent is released before the descriptor, whose extents this disk's reads use.
TVmdkDisk::~TVmdkDisk() {
    // The parent goes first, then the descriptor with its extents.
    parent.reset();
    descriptor.reset();
}

void TVmdkDisk::construct(std::vector<std::string>& chain) {
    setDiskType(dtUnknown);
    setPhysical(true);
    setName("VMDK file (" + ExtractFileName(fileName) + ")");
    descriptor = std::make_unique<TVmdkDescriptor>();
    // With no file name, the disk keeps an empty descriptor and nothing more is done.
    if (fileName.empty()) return;
    if (!FileExistsUNC(fileName)) {
        GlobalLogf(LL_ERROR, "VMDK file not found: %s", {fileName});
        openError = "not found";
        return;
    }
    // This disk's key goes in before its parent is looked at, so a hint that leads back to this
    // file is found in the chain.
    chain.push_back(chainKey(fileName));

    const std::string text = readDescriptorText();
    if (text.empty()) GlobalLogf(LL_INFO, "no descriptor", {});
    else descriptor->parse(text);
    // Computed even when no descriptor was parsed: then createType is empty, and the disk is
    // unsupported.
    const bool supported = descriptor->checkCreateType();

    for (auto& extent : descriptor->extents) {
        // Extent file names are made relative to this descriptor's folder, not to the current
        // directory.
        extent->fileName = resolvePath(extent->fileName, fileName);
        GlobalLogf(LL_INFO, "parsing extent: %s ...", {extent->fileName});
        // A header is read for every extent, FLAT ones included; an invalid one is reset. Its
        // usability is checked again on each sparse read.
        TVmdkExtent::readSparseHeader(extent->fileName, extent->header);
        if (extent->extentType == "SPARSE" && !extent->sparseHeaderUsable())
            GlobalLogf(LL_ERROR, "sparse extent not readable: %s (grainSize=%d, numGTEsPerGT=%d, flags=%x)",
                       {extent->fileName, extent->header.grainSize, extent->header.numGTEsPerGT,
                        extent->header.flags});
    }

    // Where each extent starts on the disk; a total beyond any real disk makes the disk unreadable.
    bool totalFits = true;
    int64_t total = 0;
    extentStarts.clear();
    for (auto& extent : descriptor->extents) {
        // Extents of 100, 0 and 50 sectors start at 0, 100 and 100, for a total of 150.
        extentStarts.push_back(total);
        if (__builtin_add_overflow(total, extent->sectors, &total) || total > kMaxTotalSectors) {
            totalFits = false;
            total = 0;
            break;
        }
    }
    if (!totalFits) GlobalLogf(LL_ERROR, "totalSectors out of range: %s", {fileName});
    totalSectors_ = totalFits ? total : 0;
    // A disk is readable only with a supported createType and a total that fits; a parent that
    // cannot be read may still clear it below.
    readable = supported && totalFits;
    if (!supported)
        openError = descriptor->createType.empty()
                        ? std::string("it holds no VMDK descriptor")
                        : Format("this kind of VMDK (%s) is not supported", {descriptor->createType});

    const std::string& hint = descriptor->parentFileNameHint;
    if (!hint.empty()) {
        const std::string parentPath = resolvePath(hint, fileName);
        const std::string key = chainKey(parentPath);
        // The chain is never popped, so it holds every disk from the first child down, and any
        // repeat is refused.
        if (std::find(chain.begin(), chain.end(), key) != chain.end()) {
            GlobalLogf(LL_ERROR, "parent disk is already in the chain, not followed: %s", {parentPath});
        } else if (chain.size() >= static_cast<size_t>(kMaxParentDepth)) {
            GlobalLogf(LL_ERROR, "parent chain longer than %d disks, not followed: %s",
                       {kMaxParentDepth, parentPath});
        } else {
            GlobalLogf(LL_INFO, "parsing parents: %s ...", {parentPath});
            // The parent's construction pushes its own key into the same chain and follows its own
            // hint in turn.
            parent.reset(new TVmdkDisk(parentPath, chain));
            // The sectors the child never wrote are the parent's: without it the disk is not whole.
            if (!parent->readable && readable) {
                readable = false;
                openError = FileExistsUNC(parentPath)
                                ? Format("its parent disk %s cannot be read: %s", {key, parent->getOpenError()})
                                : Format("its parent disk %s is missing", {key});
                GlobalLogf(LL_ERROR, "VMDK disk not read: %s", {openError});
            }
        }
    }

    dump();
    // The disk is opened as part of construction, and a successful open counts one lock.
    if (openImpl(false)) ++FLockCount;
}

// A valid sparse header means an embedded descriptor at descriptorOffset; offset 0 means none, so
// the text stays empty. Any other file is read whole as descriptor text, up to
// kMaxDescriptorBytes.
std::string TVmdkDisk::readDescriptorText() {
    SparseExtentHeader header;
    TVmdkExtent::readSparseHeader(fileName, header);
    std::string text;
    if (header.isValid()) {
        if (header.descriptorOffset == 0) return text;
        GlobalLogf(LL_INFO, "embedded descriptor", {});
        // The header's size is capped: it comes from the file and could ask for any amount of memory.
        uint64_t bytes = 0, offset = 0;
        // For example, descriptorSize 20 asks for 10240 bytes; a size whose byte count overflows
        // or passes the limit is cut to kMaxDescriptorBytes.
        if (__builtin_mul_overflow(header.descriptorSize, uint64_t{kSectorSize}, &bytes) ||
            bytes > static_cast<uint64_t>(kMaxDescriptorBytes)) {
            GlobalLogf(LL_WARNING, "descriptor size capped: %d sectors", {header.descriptorSize});
            bytes = kMaxDescriptorBytes;
        }
        if (__builtin_mul_overflow(header.descriptorOffset, uint64_t{kSectorSize}, &offset) ||
            offset > static_cast<uint64_t>(INT64_MAX))
            return text;
        text.resize(bytes);
        const int64_t n = VmdkReadFileAt(fileName, text.data(), static_cast<int64_t>(bytes),
                                         static_cast<int64_t>(offset));
        // A failed read (-1) leaves empty text.
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    } else {
        const int64_t size = GetFileSizeUNC(fileName);
        if (size <= 0) return text;
        text.resize(static_cast<size_t>(std::min(size, kMaxDescriptorBytes)));
        const int64_t n = VmdkReadFileAt(fileName, text.data(), static_cast<int64_t>(text.size()), 0);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        // Only text that looks like a descriptor is trimmed; other text stays as read and fails
        // parse's '#' test.
        if (size > kMaxDescriptorBytes && !text.empty() && text[0] == '#') {
            // Only whole lines of an overlong descriptor are taken.
            GlobalLogf(LL_WARNING, "descriptor longer than %d bytes: %s", {kMaxDescriptorBytes, fileName});
            const size_t lineEnd = text.find_last_of("\r\n");
            // The cut keeps the final line break, so no half line reaches parse.
            text.resize(lineEnd == std::string::npos ? 0 : lineEnd + 1);
        }
    }
    // An embedded descriptor is padded with zero bytes; the text ends at the first of them.
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

std::string TVmdkDisk::getID() const { return "VMDKDisk_" + fileName; }

// own gathers the descriptor file, every named extent file and, recursively, the parent's files,
// before scatter and the append into storage.
void TVmdkDisk::getStorage(TDiskStorage& storage) const {
    // The extents map the disk's blocks (and the parent holds those the extents leave out): no part of the
    // disk narrows to a part of a file.
    TDiskStorage own;
    own.files.push_back({fileName});
    if (descriptor)
        for (const auto& extent : descriptor->extents)
            if (!extent->fileName.empty()) own.files.push_back({extent->fileName});
    if (parent) parent->getStorage(own);
    own.scatter();
    storage.append(own);
}

// Whether the disk is readable was settled at construction; here the descriptor file must still
// exist. The disk is never open for writing, and its block count is the extents' total sectors.
bool TVmdkDisk::openImpl(bool) {
    logf(LL_INFO, "TVMDKDisk.openImpl %s", {fileName});
    openedForWrite = false;
    if (!readable || !FileExistsUNC(fileName)) {
        blockCount = 0;
        return false;
    }
    setPhysicalBlockSize(512);
    blockCount = totalSectors_;
    return true;
}

void TVmdkDisk::closeImpl() {
    logf(LL_INFO, "TVMDKDisk.closeImpl (%s)", {fileName});
    // The count is set to 0 rather than decremented.
    FLockCount = 0;
}

bool TVmdkDisk::readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) {
    // Comparing count with blockCount - startBlock avoids an overflowing sum. Sectors are read one
    // by one; the first failure counts one error and ends the call with the earlier sectors
    // already in the buffer.
    if (!readable || startBlock < 0 || startBlock > blockCount || count > blockCount - startBlock) return false;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < count; ++i, out += kSectorSize) {
        if (!readSector(out, startBlock + i)) {
            addReadErrors(1);
            return false;
        }
    }
    return true;
}

bool TVmdkDisk::writeBlocksImpl(uint32_t, const void*, int64_t) { return false; }

TVmdkExtent* TVmdkDisk::findExtent(int64_t sector, int64_t& base) const {
    if (sector < 0 || extentStarts.empty()) return nullptr;
    // The last extent starting at or before the sector; empty extents before it are passed over.
    const auto it = std::upper_bound(extentStarts.begin(), extentStarts.end(), sector);
    if (it == extentStarts.begin()) return nullptr;
    const size_t index = static_cast<size_t>(it - extentStarts.begin()) - 1;
    TVmdkExtent* extent = descriptor->extents[index].get();
    base = extentStarts[index];
    // A sector past the last extent lands here: with a total of 150, sector 150 gives index 2 and
    // rel 50, which is not below 50.
    if (sector - base >= extent->sectors) return nullptr;
    return extent;
}

bool TVmdkDisk::readSector(uint8_t* buffer, int64_t sector) {
    // A sector outside every extent is logged only once per disk; the type of extent is matched
    // case-sensitively.
    if (!readable) return false;
    int64_t base = 0;
    TVmdkExtent* extent = findExtent(sector, base);
    if (extent == nullptr) {
        if (!rangeWarned) GlobalLogf(LL_WARNING, "sector out of range: %d", {sector});
        rangeWarned = true;
        return false;
    }
    const int64_t rel = sector - base;
    if (extent->extentType == "FLAT") {
        // This keeps ofs + rel from overflowing.
        if (extent->ofs > INT64_MAX - rel) return false;
        return extent->readFileSector(buffer, extent->ofs + rel);
    }
    // Both numbers go on: rel locates the grain in the extent, and the whole-disk sector is what a
    // parent is asked for.
    if (extent->extentType == "SPARSE") return readSparse(*extent, buffer, sector, rel);
    if (!extent->typeWarned) GlobalLogf(LL_WARNING, "extentType not supported: %s", {extent->extentType});
    extent->typeWarned = true;
    return false;
}

// With grainSize 128 and numGTEsPerGT 512, span is 65536. rel 70000 gives directory entry 1, table
// entry 34 (4464 / 128) and sector 112 within the grain, read from file sector gte + 112.
bool TVmdkDisk::readSparse(TVmdkExtent& extent, uint8_t* buffer, int64_t sector, int64_t rel) {
    if (!extent.sparseHeaderUsable()) return false;
    const uint64_t grain = extent.header.grainSize;
    const uint64_t span = grain * extent.header.numGTEsPerGT;  // at most 2^43: no overflow
    const uint64_t r = static_cast<uint64_t>(rel);
    uint32_t gtSector = 0;
    if (!extent.lookupGDE(r / span, gtSector)) return false;
    // A grain directory entry of 0: the whole grain table was never allocated.
    if (gtSector == 0) return readUnallocated(buffer, sector);
    uint32_t gte = 0;
    if (!extent.lookupGTE((r % span) / grain, gtSector, gte)) return false;
    if (gte == 0) return readUnallocated(buffer, sector);
    // A table entry of 1 reads as zeros and never consults the parent.
    if (gte == 1) {
        std::memset(buffer, 0, kSectorSize);
        return true;
    }
    // Any other entry is the file sector where the grain starts.
    return extent.readFileSector(buffer, static_cast<int64_t>(gte) + static_cast<int64_t>(r % grain));
}

// A disk without a parent hint reads never-written sectors as zeros. With a hint, the same
// whole-disk sector is read from the parent, and the read fails where the parent was not opened.
bool TVmdkDisk::readUnallocated(uint8_t* buffer, int64_t sector) {
    if (descriptor->parentFileNameHint.empty()) {
        std::memset(buffer, 0, kSectorSize);
        return true;
    }
    // The sector belongs to the parent; without a readable parent it cannot be had.
    return parent != nullptr && parent->readSector(buffer, sector);
}

// The parent chain is dumped after this disk, one level per call.
void TVmdkDisk::dump() {
    GlobalLogf(LL_INFO, "----------------------------VMDK %s -------------------------------", {fileName});
    descriptor->dump();
    GlobalLogf(LL_INFO, "totalSectors %d", {totalSectors_});
    for (auto& extent : descriptor->extents) extent->dump();
    if (parent) parent->dump();
}
