/*
 * Describes the machine's block devices and mounts from sysfs, the device-node folder and a
 * mountinfo table, with the folders taken from BlockDeviceRoots. ListBlockDevices reads each whole
 * device with its partitions nested inside it, and FindBlockDevice, WalkDevices and
 * DevicesUsingDevice follow partitions and holders through that list. ReadMountInfo parses
 * mountinfo lines into MountEntry records, which MountOfPath, MountHoldingPathText and the
 * MountsOn/Using functions match to paths and devices by device number or source name. The option
 * helpers pick values out of a mount's super options, and the medium functions build an identity
 * string for what a device holds. Nothing is cached: each call reads the files again, and an
 * unreadable value becomes zero, empty or a fallback instead of an error.
 */
#include "platform/block_devices.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// sysfs counts sizes in 512-byte units whatever the device's sector size.
constexpr int64_t kSysfsSectorSize = 512;
// Small sysfs files only; anything longer is not a value.
constexpr std::streamsize kMaxValueFile = 4096;
// Devices built on devices (LUKS in LVM on RAID ...) are followed this deep.
constexpr int kMaxStackDepth = 16;

// Strips blanks, tabs and line ends from both ends; text made only of such characters gives an
// empty string.
std::string trim(std::string text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The trimmed text of a small file; empty when it cannot be read.
std::string readValue(const fs::path& file, bool* found = nullptr) {
    // found reports whether the file opened, so a caller can tell a missing file from one whose
    // value is empty.
    std::ifstream in(file, std::ios::binary);
    if (found) *found = static_cast<bool>(in);
    if (!in) return {};
    // Reads at most kMaxValueFile bytes into a zero-filled buffer and keeps only what gcount says
    // arrived, so a longer file is cut instead of read whole.
    std::string text(static_cast<size_t>(kMaxValueFile), '\0');
    in.read(text.data(), kMaxValueFile);
    text.resize(static_cast<size_t>(in.gcount()));
    return trim(text);
}

// A non-negative decimal value; fallback when the text is not one.
int64_t parseCount(const std::string& text, int64_t fallback) {
    // Empty text, more than 19 characters, or any character other than a digit (a sign, a blank, a
    // hex letter) gives fallback; "0042" gives 42.
    if (text.empty() || text.size() > 19) return fallback;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return fallback;
        value = value * 10 + (c - '0');
    }
    return value;
}

int64_t readCount(const fs::path& file, int64_t fallback) {
    return parseCount(readValue(file), fallback);
}

uint32_t readBlockSize(const fs::path& file) {
    // A missing or unparsable file reads as 0, and so does a value of 0 or one above 2^30, so 0
    // stands for every value outside 1 byte to 1 GiB.
    const int64_t value = readCount(file, 0);
    return value > 0 && value <= (int64_t{1} << 30) ? static_cast<uint32_t>(value) : 0;
}

int64_t sectorsToBytes(int64_t sectors) {
    // Zero or negative counts give 0, and a count whose bytes would pass INT64_MAX gives INT64_MAX
    // instead of overflowing; 2048 sectors give 1048576 bytes.
    if (sectors <= 0) return 0;
    if (sectors > std::numeric_limits<int64_t>::max() / kSysfsSectorSize)
        return std::numeric_limits<int64_t>::max();
    return sectors * kSysfsSectorSize;
}

bool isDirectory(const fs::path& path) {
    // The error_code overloads turn a failure (no such path, no permission) into false instead of
    // an exception.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

bool pathExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::vector<std::string> folderNames(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened gives no names, and an error while iterating stops with the
    // names read so far; the names are sorted by NaturalNameLess, so "sda2" comes before "sda10".
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return NaturalNameLess(a, b); });
    return names;
}

void readDevNumber(const fs::path& dir, BlockDeviceInfo& info) {
    // The "dev" file holds "major:minor", e.g. "8:17" for major 8, minor 17; text that does not
    // parse into two values of 32 bits leaves hasDevNumber unset and the numbers untouched.
    const std::string text = readValue(dir / "dev");
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return;
    const int64_t major = parseCount(text.substr(0, colon), -1);
    const int64_t minor = parseCount(text.substr(colon + 1), -1);
    if (major < 0 || minor < 0 || major > 0xFFFFFFFF || minor > 0xFFFFFFFF) return;
    info.hasDevNumber = true;
    info.major = static_cast<uint32_t>(major);
    info.minor = static_cast<uint32_t>(minor);
}

bool hasPrefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

BlockDeviceKind kindOf(const fs::path& dir, const std::string& name) {
    // The first match wins, so the order decides: a name starting "ram" is Memory before any
    // folder is looked at, and a device-mapper or RAID device is never taken for a loop device or
    // a disk.
    if (hasPrefix(name, "ram") || hasPrefix(name, "zram")) return BlockDeviceKind::Memory;
    if (isDirectory(dir / "dm") || hasPrefix(name, "dm-")) return BlockDeviceKind::DeviceMapper;
    if (isDirectory(dir / "md")) return BlockDeviceKind::SoftRaid;
    if (isDirectory(dir / "loop") || hasPrefix(name, "loop")) return BlockDeviceKind::Loop;
    if (hasPrefix(name, "fd")) return BlockDeviceKind::Floppy;
    // SCSI peripheral device types 4 (write-once) and 5 (CD/DVD).
    const int64_t type = readCount(dir / "device" / "type", -1);
    // A missing type file gives -1, which matches neither type, so a device with no SCSI type is
    // Optical only by an "sr" name.
    if (type == 4 || type == 5 || hasPrefix(name, "sr")) return BlockDeviceKind::Optical;
    return BlockDeviceKind::Disk;
}

void readCommon(const fs::path& dir, const std::string& name, const BlockDeviceRoots& roots,
                BlockDeviceInfo& info) {
    // devPath joins the node folder and the sysfs name, e.g. "/dev" and "sdb1" give "/dev/sdb1";
    // size turns sysfs's 512-byte count into bytes, and holders are the devices built on this one.
    info.name = name;
    info.devPath = roots.dev + "/" + name;
    readDevNumber(dir, info);
    info.size = sectorsToBytes(readCount(dir / "size", 0));
    info.readOnly = readCount(dir / "ro", 0) == 1;
    info.holders = folderNames(dir / "holders");
}

BlockDeviceInfo readWholeDevice(const fs::path& dir, const std::string& name, const BlockDeviceRoots& roots) {
    BlockDeviceInfo info;
    readCommon(dir, name, roots, info);
    info.kind = kindOf(dir, name);
    info.logicalBlockSize = readBlockSize(dir / "queue" / "logical_block_size");
    info.physicalBlockSize = readBlockSize(dir / "queue" / "physical_block_size");
    bool found = false;
    // removable is set only when the file exists, so a device without it keeps the field's initial
    // value instead of reading as not removable.
    const std::string removable = readValue(dir / "removable", &found);
    if (found) info.removable = removable == "1" ? 1 : 0;
    info.hasDeviceFolder = isDirectory(dir / "device");
    if (info.hasDeviceFolder) {
        info.vendor = readValue(dir / "device" / "vendor");
        info.model = readValue(dir / "device" / "model");
        // Memory cards name themselves in "name".
        if (info.model.empty()) info.model = readValue(dir / "device" / "name");
    }
    // dmName, backingFile and loopOffset read as empty or 0 for a device that is neither
    // device-mapper nor loop; members are the devices this one is built on (sysfs "slaves").
    info.dmName = readValue(dir / "dm" / "name");
    info.backingFile = readValue(dir / "loop" / "backing_file");
    info.loopOffset = readCount(dir / "loop" / "offset", 0);
    info.members = folderNames(dir / "slaves");

    // A subfolder is a partition when it holds a "partition" file; it takes its block sizes and
    // removable flag from the whole device, and it is read-only when either it or the whole device
    // is.
    for (const std::string& entry : folderNames(dir)) {
        const fs::path partDir = dir / entry;
        if (!pathExists(partDir / "partition")) continue;
        BlockDeviceInfo part;
        readCommon(partDir, entry, roots, part);
        part.kind = BlockDeviceKind::Partition;
        part.parent = name;
        // The number is clamped to 32 bits and is 0 when the file cannot be read.
        part.partitionNumber =
            static_cast<uint32_t>(std::min<int64_t>(readCount(partDir / "partition", 0), 0xFFFFFFFF));
        // "start" counts 512-byte units from the device's beginning, so 2048 gives a start of
        // 1048576 bytes.
        part.start = sectorsToBytes(readCount(partDir / "start", 0));
        part.logicalBlockSize = info.logicalBlockSize;
        part.physicalBlockSize = info.physicalBlockSize;
        part.removable = info.removable;
        part.readOnly = part.readOnly || info.readOnly;
        info.partitions.push_back(std::move(part));
    }
    // Stable, so partitions with the same number keep the natural name order that folderNames
    // gave.
    std::stable_sort(info.partitions.begin(), info.partitions.end(),
                     [](const BlockDeviceInfo& a, const BlockDeviceInfo& b) {
                         return a.partitionNumber < b.partitionNumber;
                     });
    return info;
}

// "\040" and the like in mountinfo fields.
std::string decodeOctal(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash needs three characters after it, and the first octal digit is held to 0-3 so
        // the value fits a byte: "\040" is 4*8 = 32, a blank. Anything else, including a backslash
        // too near the end, is copied as it stands.
        if (text[i] == '\\' && i + 3 < text.size()) {
            const char a = text[i + 1], b = text[i + 2], c = text[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// udev's escapes in link names: "\x20" for a blank, "\x2f" for a slash.
std::string decodeHexEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // "\x20" is 2*16 + 0 = 32; a backslash not followed by "x" and two hex digits of either
        // case is kept as written.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
            const int hi = hexDigit(text[i + 2]), lo = hexDigit(text[i + 3]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 3;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The end of the run of digits, or of other characters, that starts at i.
size_t runEnd(std::string_view text, size_t i) {
    // Needs i < text.size(); it stops at the first character whose digit-ness differs from
    // text[i], so in "sda10" a run from 0 ends at 3 and one from 3 ends at 5.
    const bool digits = isDigit(text[i]);
    while (i < text.size() && isDigit(text[i]) == digits) ++i;
    return i;
}

}  // namespace

// Compares names run by run, digit runs against digit runs and letter runs against letter runs:
// for "sda2" against "sda10" the "sda" runs are equal, then "2" and "10" differ in length, so
// "sda2" is less.
bool NaturalNameLess(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const size_t ei = runEnd(a, i), ej = runEnd(b, j);
        std::string_view ra = a.substr(i, ei - i), rb = b.substr(j, ej - j);
        if (isDigit(ra[0]) && isDigit(rb[0])) {
            // By value: leading zeros away, then the longer run is the larger number.
            while (ra.size() > 1 && ra[0] == '0') ra.remove_prefix(1);
            while (rb.size() > 1 && rb[0] == '0') rb.remove_prefix(1);
            if (ra.size() != rb.size()) return ra.size() < rb.size();
        } else if (!isDigit(ra[0]) && !isDigit(rb[0]) && ra[0] == rb[0] && ra.size() != rb.size()) {
            // Drive letters count on like digits: "sdz" comes before "sdaa".
            return ra.size() < rb.size();
        }
        // Runs of equal length, or a digit run against a letter run, compare as text; equal runs
        // move both positions on, and "01" and "1" strip to the same run, so "a01" and "a1"
        // compare as neither less.
        if (ra != rb) return ra < rb;
        i = ei;
        j = ej;
    }
    // When one name runs out, the one with less left is less: "sda" against "sda1" ends with 0
    // against 1 left, so "sda" comes first; equal remainders give false, as a strict order needs.
    return a.size() - i < b.size() - j;
}

std::vector<BlockDeviceInfo> ListBlockDevices(const BlockDeviceRoots& roots) {
    std::vector<BlockDeviceInfo> devices;
    // Every folder under sysfs's "block" is a whole device, with its partitions found inside it;
    // entries that are not folders (links followed) are skipped.
    const fs::path blockDir = fs::path(roots.sysfs) / "block";
    for (const std::string& name : folderNames(blockDir)) {
        const fs::path dir = blockDir / name;
        if (!isDirectory(dir)) continue;
        devices.push_back(readWholeDevice(dir, name, roots));
    }
    std::stable_sort(devices.begin(), devices.end(), [](const BlockDeviceInfo& a, const BlockDeviceInfo& b) {
        return NaturalNameLess(a.name, b.name);
    });
    return devices;
}

// Searches each whole device and then its partitions and returns the first by that name; the
// pointer points into devices and holds only while that vector is unchanged.
const BlockDeviceInfo* FindBlockDevice(const std::vector<BlockDeviceInfo>& devices, std::string_view name) {
    for (const BlockDeviceInfo& device : devices) {
        if (device.name == name) return &device;
        for (const BlockDeviceInfo& part : device.partitions)
            if (part.name == name) return &part;
    }
    return nullptr;
}

std::vector<MountEntry> ReadMountInfo(const std::string& path) {
    std::vector<MountEntry> mounts;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional fields...] - fstype source superoptions
        std::istringstream fields(line);
        std::string id, parent, devNumber, root, mountPoint, options, word;
        // Lines with fewer than six leading fields are skipped; the optional fields after them
        // vary in number, so words are read until the "-" that ends them.
        if (!(fields >> id >> parent >> devNumber >> root >> mountPoint >> options)) continue;
        bool separator = false;
        while (fields >> word)
            if (word == "-") {
                separator = true;
                break;
            }
        std::string fsType, source, superOptions;
        // A line without the "-" or without a file system type after it is skipped; the source and
        // super options may then be missing and stay empty.
        if (!separator || !(fields >> fsType)) continue;
        fields >> source >> superOptions;
        const size_t colon = devNumber.find(':');
        if (colon == std::string::npos) continue;
        const int64_t major = parseCount(devNumber.substr(0, colon), -1);
        const int64_t minor = parseCount(devNumber.substr(colon + 1), -1);
        // The device number must be two decimal values of 32 bits each; "0:25" passes, with major
        // 0.
        if (major < 0 || minor < 0 || major > 0xFFFFFFFF || minor > 0xFFFFFFFF) continue;
        MountEntry entry;
        // An id that does not parse becomes 0.
        entry.id = static_cast<uint64_t>(std::max<int64_t>(parseCount(id, 0), 0));
        entry.major = static_cast<uint32_t>(major);
        entry.minor = static_cast<uint32_t>(minor);
        // Each text field is decoded from mountinfo's octal escapes, so the mount point
        // "/mnt/my\040disk" is stored as "/mnt/my disk".
        entry.root = decodeOctal(root);
        entry.mountPoint = decodeOctal(mountPoint);
        entry.fsType = decodeOctal(fsType);
        entry.source = decodeOctal(source);
        entry.superOptions = decodeOctal(superOptions);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

namespace {

// Whether a path (absolute, links resolved) lies in the folder.
bool liesIn(std::string_view path, std::string_view folder) {
    // The root folder holds every path; any other folder must be a prefix that ends at a
    // separator: "/mnt/a" lies in "/mnt", "/mntx" does not, and "/mnt" lies in itself.
    if (folder == "/") return true;
    return path.substr(0, folder.size()) == folder && (path.size() == folder.size() || path[folder.size()] == '/');
}

// The mount id the system gives a path; 0 when it cannot tell.
uint64_t mountIdOf(const std::string& path) {
    struct statx info {};
    // AT_STATX_DONT_SYNC lets the system answer from what it has without syncing a remote file
    // system; a system that leaves STATX_MNT_ID out of the mask gives 0.
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_DONT_SYNC, STATX_MNT_ID, &info) != 0) return 0;
    return (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
}

// The parts of an option value separated by an unescaped separator, escapes kept.
std::vector<std::string> splitEscaped(std::string_view text, char separator) {
    // Starts with one empty part, so empty text gives one empty string; a backslash makes the next
    // character literal and is dropped: "a\:b:c" split at ':' gives "a:b" and "c". A backslash at
    // the very end is kept.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            parts.back() += text[++i];
        } else if (text[i] == separator) {
            parts.emplace_back();
        } else {
            parts.back() += text[i];
        }
    }
    return parts;
}

// A super option's raw text (escapes kept) up to the next unescaped ","; empty when absent.
std::string rawOption(const MountEntry& mount, std::string_view key) {
    const std::string_view options = mount.superOptions;
    size_t start = 0;
    // Runs one past the end so the last option is checked too, and an escaped character is
    // skipped, so an escaped comma does not end an option. For "rw,lowerdir=/a:/b,xino=off" and
    // key "lowerdir" it returns "/a:/b"; a bare "lowerdir" without "=" does not match, and the
    // first match wins.
    for (size_t i = 0; i <= options.size(); ++i) {
        if (i < options.size() && options[i] == '\\') {
            ++i;
            continue;
        }
        if (i < options.size() && options[i] != ',') continue;
        const std::string_view option = options.substr(start, i - start);
        if (option.size() > key.size() && option.substr(0, key.size()) == key && option[key.size()] == '=')
            return std::string(option.substr(key.size() + 1));
        start = i + 1;
    }
    return {};
}

}  // namespace

const MountEntry* MountOfPath(const std::vector<MountEntry>& mounts, const std::string& path) {
    std::error_code ec;
    // Links are resolved when the path exists; otherwise the absolute form is used, and failing
    // that the path as given.
    std::string resolved = fs::canonical(path, ec).string();
    if (ec) resolved = fs::absolute(path, ec).string();
    if (ec) resolved = path;
    // The id is taken only for a mount whose folder holds the path: a table that is not this process's own
    // (a described machine) has ids of its own.
    if (const uint64_t id = mountIdOf(resolved); id != 0)
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it)
            if (it->id == id && liesIn(resolved, it->mountPoint)) return &*it;
    // The id search above runs from the table's end, so of two entries with one id the later is
    // taken; with no id from the system, or no entry that has it and holds the path, the mount is
    // chosen from the path's text alone.
    return MountHoldingPathText(mounts, resolved);
}

const MountEntry* MountHoldingPathText(const std::vector<MountEntry>& mounts, std::string_view path) {
    // A relative path matches no mount and gives null; "." and ".." are folded away first, so
    // "/mnt/x/../y" is matched as "/mnt/y".
    if (!path.starts_with('/')) return nullptr;
    const std::string normal = fs::path(path).lexically_normal().string();
    std::string_view text = normal;
    // "/a/b/" and "/a/b" name one folder.
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    // The longest mount point holding the path wins, and by ">=" a later entry wins a tie, as for
    // a folder mounted again over itself: "/home/u" with "/" and "/home" mounted gives the "/home"
    // entry.
    const MountEntry* best = nullptr;
    for (const MountEntry& mount : mounts)
        if (liesIn(text, mount.mountPoint) &&
            (best == nullptr || mount.mountPoint.size() >= best->mountPoint.size()))
            best = &mount;
    return best;
}

namespace {

// Whether the boot sector at the start of a volume is a FAT or an exFAT one: the boot signature, and the name the
// format writes for its kind (exFAT at byte 3; FAT12/16 at byte 54, FAT32 at byte 82).
bool fatOrExFatBootSector(const uint8_t* sector) {
    // sector must hold 512 bytes; without 0x55 0xAA at bytes 510 and 511 nothing else is looked
    // at, and each name is compared with its padding blanks, eight bytes in all.
    if (sector[510] != 0x55 || sector[511] != 0xAA) return false;
    const auto at = [&](size_t offset, std::string_view text) {
        return std::string_view(reinterpret_cast<const char*>(sector) + offset, text.size()) == text;
    };
    return at(3, "EXFAT   ") || at(54, "FAT12   ") || at(54, "FAT16   ") || at(54, "FAT     ") || at(82, "FAT32   ");
}

}  // namespace

bool MountNeverKeepsHoles(const MountEntry& mount) {
    // Lowered first, so the type matches whatever its case.
    std::string kind = mount.fsType;
    for (char& c : kind) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // FUSE names the program's kind behind a dot ("fuse.fusefat", "fuseblk.exfat").
    const size_t dot = kind.find('.');
    // "fuseblk.exfat" gives base "fuseblk" and sub "exfat"; a type without a dot gives the whole
    // type as base and an empty sub.
    const std::string base = kind.substr(0, dot);
    const std::string sub = dot == std::string::npos ? std::string() : kind.substr(dot + 1);
    // A FAT kind matches either as the whole type or as the part after its dot.
    for (const char* fat : {"vfat", "msdos", "exfat", "fusefat"})
        if (kind == fat || sub == fat) return true;
    // Only a bare "fuse" or "fuseblk" mount whose source is an absolute path goes on to read the
    // source's first sector; every other type gives false here.
    if ((base != "fuse" && base != "fuseblk") || !sub.empty() || mount.source.empty() || mount.source[0] != '/')
        return false;
    // A source that cannot be opened, or that gives fewer than 512 bytes at offset 0, gives false.
    const int fd = ::open(mount.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    uint8_t sector[512];
    const bool read = ::pread(fd, sector, sizeof sector, 0) == static_cast<ssize_t>(sizeof sector);
    ::close(fd);
    return read && fatOrExFatBootSector(sector);
}

std::string MountOption(const MountEntry& mount, std::string_view key) {
    // Splitting at '\0' undoes the escapes, and the first part is the value with its backslashes
    // removed; an absent key gives an empty string.
    const std::vector<std::string> parts = splitEscaped(rawOption(mount, key), '\0');
    return parts.front();
}

std::vector<std::string> OverlayLowerDirs(const MountEntry& mount) {
    // "lowerdir=/l1:/l2" gives "/l1" and "/l2" in the order the option names them; a mount without
    // lowerdir gives none.
    std::vector<std::string> dirs;
    // "::" separates the data-only layers, which hold no names: an empty part is left out.
    for (std::string& dir : splitEscaped(rawOption(mount, "lowerdir"), ':'))
        if (!dir.empty()) dirs.push_back(std::move(dir));
    return dirs;
}

std::vector<std::string> BtrfsMemberDevices(const BlockDeviceRoots& roots, std::string_view name) {
    // Each folder under sysfs's fs/btrfs is one btrfs file system whose "devices" folder names its
    // members; the members of the first one naming this device are returned, naturally sorted, and
    // none when no file system names it.
    const fs::path btrfs = fs::path(roots.sysfs) / "fs" / "btrfs";
    for (const std::string& uuid : folderNames(btrfs)) {
        std::vector<std::string> members = folderNames(btrfs / uuid / "devices");
        if (std::find(members.begin(), members.end(), name) != members.end()) return members;
    }
    return {};
}

bool MountIsOnDevice(const MountEntry& mount, const BlockDeviceInfo& device) {
    // Device number 0 belongs to no block device (proc, tmpfs, and btrfs's own numbers).
    if (device.hasDevNumber && mount.major != 0 && mount.major == device.major && mount.minor == device.minor)
        return true;
    // Otherwise the mount's source is matched by name, as "/dev/sdb1", or for a device-mapper
    // device as "/dev/mapper/" and its dmName.
    if (mount.source == "/dev/" + device.name) return true;
    return !device.dmName.empty() && mount.source == "/dev/mapper/" + device.dmName;
}

std::vector<MountEntry> MountsOnDevice(const std::vector<MountEntry>& mounts, const BlockDeviceInfo& device) {
    std::vector<MountEntry> found;
    for (const MountEntry& mount : mounts)
        if (MountIsOnDevice(mount, device)) found.push_back(mount);
    return found;
}

std::string MountPointOf(const std::vector<MountEntry>& mounts, const BlockDeviceInfo& device) {
    // A mount whose root is "/" shows the whole file system and is returned at once; otherwise the
    // first mount of a subfolder (a bind mount) is kept, and an empty string means no mount.
    std::string any;
    for (const MountEntry& mount : mounts) {
        if (!MountIsOnDevice(mount, device)) continue;
        if (mount.root == "/") return mount.mountPoint;
        if (any.empty()) any = mount.mountPoint;
    }
    return any;
}

std::vector<MountEntry> MountsUsingDevice(const std::vector<BlockDeviceInfo>& devices,
                                          const std::vector<MountEntry>& mounts, std::string_view name) {
    std::vector<MountEntry> found;
    // Covers the device, its partitions and every device built on any of them, each once; copies
    // of the mounts on each are gathered in the walk's order.
    for (const BlockDeviceInfo* device : DevicesUsingDevice(devices, name))
        for (const MountEntry& mount : MountsOnDevice(mounts, *device)) found.push_back(mount);
    return found;
}

namespace {

// Visits the named device and the devices that `next` names for each device visited, each once, as deep as
// a stack of devices may be.
template <typename Visit, typename Next>
void WalkDevices(const std::vector<BlockDeviceInfo>& devices, std::string_view name, Visit visit, Next next) {
    // seen keeps a device listed twice, or a cycle of holders, from being visited again; a name
    // FindBlockDevice cannot find is passed over but still marked seen.
    std::set<std::string> seen;
    std::vector<std::pair<std::string, int>> pending{{std::string(name), 0}};
    while (!pending.empty()) {
        // pending is a stack, so the walk goes depth-first: the last neighbour added is visited
        // next.
        auto [current, depth] = pending.back();
        pending.pop_back();
        if (!seen.insert(current).second) continue;
        const BlockDeviceInfo* device = FindBlockDevice(devices, current);
        if (device == nullptr) continue;
        visit(*device);
        // A device at kMaxStackDepth (16) is visited but its neighbours are not added, so a longer
        // chain is cut there.
        if (depth >= kMaxStackDepth) continue;
        next(*device, [&pending, depth](const std::string& neighbour) { pending.emplace_back(neighbour, depth + 1); });
    }
}

}  // namespace

std::vector<const BlockDeviceInfo*> DevicesUsingDevice(const std::vector<BlockDeviceInfo>& devices,
                                                       std::string_view name) {
    std::vector<const BlockDeviceInfo*> found;
    WalkDevices(
        devices, name, [&found](const BlockDeviceInfo& device) { found.push_back(&device); },
        [](const BlockDeviceInfo& device, auto add) {
            // Partitions are added before holders, so from a disk the walk reaches a partition
            // such as sdb1 and then a device such as dm-0 that holds it.
            for (const BlockDeviceInfo& part : device.partitions) add(part.name);
            for (const std::string& holder : device.holders) add(holder);
        });
    return found;
}

uint64_t BlockDeviceNumber(const BlockDeviceInfo& device) {
    // 0 stands for a device without a device number; makedev packs major and minor in the form
    // stat reports them.
    return device.hasDevNumber ? static_cast<uint64_t>(makedev(device.major, device.minor)) : 0;
}

std::string VolumeLabelOf(const BlockDeviceRoots& roots, std::string_view name) {
    // Each link under by-label is named after a label and points at a device node; the first link
    // whose target's last name equals name gives its label with udev escapes decoded, and no such
    // link gives empty.
    const fs::path dir = fs::path(roots.dev) / "disk" / "by-label";
    for (const std::string& entry : folderNames(dir)) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(dir / entry, ec);
        if (ec) continue;
        if (target.filename() == name) return decodeHexEscapes(entry);
    }
    return {};
}

std::string BlockDeviceKey(const std::string& node, uint32_t major, uint32_t minor) {
    // Node "/dev/sdb" with major 8 and minor 16 gives "/dev/sdb 8:16".
    return node + " " + std::to_string(major) + ":" + std::to_string(minor);
}

BlockDeviceMedium BlockDeviceMediumIn(const std::string& sysfsFolder) {
    BlockDeviceMedium medium;
    const fs::path dir(sysfsFolder);
    bool found = false;
    const std::string sectors = readValue(dir / "size", &found);
    // A folder with no readable "size" file gives a medium of size 0 with an empty identity.
    if (!found) return medium;
    medium.size = sectorsToBytes(parseCount(sectors, 0));
    // A partition's medium is its whole device's; the partition is a place on it.
    const bool partition = pathExists(dir / "partition");
    // A partition's folder lies within its whole device's, as the listing reads them, so ".."
    // reaches the device whose diskseq or loop file names the medium.
    const fs::path whole = partition ? dir / ".." : dir;
    const std::string sequence = readValue(whole / "diskseq");
    // diskseq is preferred; a loop device without one is named by its backing file and offset, and
    // any other device gets no name part.
    if (!sequence.empty()) {
        medium.identity = "diskseq " + sequence;
    } else if (isDirectory(whole / "loop")) {
        medium.identity = "loop " + readValue(whole / "loop" / "backing_file") + " @" +
                          std::to_string(readCount(whole / "loop" / "offset", 0));
    }
    // A partition of a disk with diskseq 7, start 2048 and size 204800 sectors gives "diskseq 7
    // start 1048576 size 104857600"; a device with neither gets "size N" once the leading blank is
    // dropped, so the identity is never empty when front() is read.
    if (partition) medium.identity += " start " + std::to_string(sectorsToBytes(readCount(dir / "start", 0)));
    medium.identity += " size " + std::to_string(medium.size);
    if (medium.identity.front() == ' ') medium.identity.erase(0, 1);
    return medium;
}

BlockDeviceMedium BlockDeviceMediumOfNode(const std::string& node, const BlockDeviceRoots& roots) {
    struct stat info {};
    // A node that cannot be stat-ed, or is not a block device, gives an empty medium with no
    // device key.
    if (::stat(node.c_str(), &info) != 0 || !S_ISBLK(info.st_mode)) return {};
    const uint32_t major = ::major(info.st_rdev), minor = ::minor(info.st_rdev);
    // sysfs's dev/block folder names each device by "major:minor", here the numbers stat gave for
    // the node.
    BlockDeviceMedium medium = BlockDeviceMediumIn(roots.sysfs + "/dev/block/" + std::to_string(major) + ":" +
                                                   std::to_string(minor));
    // A device sysfs does not describe is still a device, of this size for all that is known.
    if (medium.identity.empty()) medium.identity = "size " + std::to_string(medium.size);
    // The key pairs the node with its device number, so the same node name given to another device
    // makes another key.
    medium.device = BlockDeviceKey(node, major, minor);
    return medium;
}
