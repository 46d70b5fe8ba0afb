/*
 * Extracts a ZIP archive's entries into outputFolder. UnZipAll opens the archive, reads the
 * central directory into zipEntries, checks free space against the declared sizes, and then unzips
 * each entry the filter allows. Each entry's local header gives its checked disk name, and its
 * stored or deflated data is written and verified by CRC-32. A failing entry is logged and sets
 * errorOccurred while the rest go on; directory and space errors propagate. The unzipping flag
 * blocks name changes during a run.
 */
#include "updater/unzipper.h"

#include <zlib.h>

#include <algorithm>
#include <vector>

#include "foundation/byte_order.h"
#include "foundation/datetime.h"
#include "foundation/file_stream.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "foundation/logger.h"
#include "updater/file_copy.h"
#include "updater/inflater.h"

namespace {

constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kLocalHeaderSize = 30;
// A 32-bit size or offset with this value says that the real one is in a 64-bit extension.
constexpr uint32_t kZip64Marker = 0xFFFFFFFF;
constexpr uint8_t kOsMsDos = 0;
constexpr uint8_t kOsUnix = 3;
constexpr uint32_t kUnixTypeMask = 0xF000;
constexpr uint32_t kUnixTypeFolder = 0x4000;
constexpr uint32_t kUnixTypeFile = 0x8000;
// Permission bits an unpacked file may keep: never setuid, setgid, sticky or world write.
constexpr uint32_t kKeptPermissions = 0775;

// Attributes decide when there are any: the MS-DOS directory bit 0x10, or the Unix folder type.
// With no attributes, or another system, a name ending in a separator decides.
bool isDirectoryEntry(const TZipFileEntry& entry) {
    const std::string& name = entry.DiskFileName;
    const bool nameSaysFolder = !name.empty() && IsPathDelimiter(name.back());
    if (entry.Attributes == 0) return nameSaysFolder;
    if (entry.OS == kOsMsDos) return (entry.Attributes & 0x10) != 0;
    if (entry.OS == kOsUnix) return (entry.Attributes & kUnixTypeMask) == kUnixTypeFolder;
    return nameSaysFolder;
}

// Closes the archive and ends the unzipping state however UnZipAll is left.
struct UnzippingScope {
    bool& unzipping;
    std::unique_ptr<TFileStreamUNC>& stream;
    ~UnzippingScope() {
        stream.reset();
        unzipping = false;
    }
};

}  // namespace

// Unpacks the DOS bit fields: year from 1980 in bits 9-15, month in 5-8, day in 0-4; hour in
// 11-15, minute in 5-10, and two-second units in 0-4. Each field is checked, leap days included;
// time 0x6000 is 12:00:00 and adds 0.5 day.
double DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime) {
    const int year = (dosDate >> 9) + 1980, month = (dosDate >> 5) & 0x0F, day = dosDate & 0x1F;
    const int hour = dosTime >> 11, minute = (dosTime >> 5) & 0x3F, second = (dosTime & 0x1F) * 2;
    static const int kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    const bool dateValid =
        month >= 1 && month <= 12 && day >= 1 && day <= kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
    if (!dateValid) throw EConvertError(Format("Invalid date: %d-%d-%d", {year, month, day}));
    if (hour >= 24 || minute >= 60 || second >= 60)
        throw EConvertError(Format("Invalid time: %d:%d:%d", {hour, minute, second}));
    return EncodeDate(year, month, day) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// Returns why an entry name could point outside the output folder or cannot be used, or an empty
// string when no rule applies.
std::string UnsafeEntryNameReason(const std::string& name) {
    if (name.empty()) return "the name is empty";
    if (IsPathDelimiter(name[0])) return "the name begins with a separator";
    // A letter in either case followed by a colon counts as a drive; OR-ing 0x20 lowers an ASCII
    // letter.
    if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z'))
        return "the name begins with a drive letter";
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "the name holds a control character";
    size_t start = 0;
    // The loop runs up to start == size so a trailing empty segment is checked too. Segments are
    // compared whole, so "..b" passes and only exactly ".." is refused.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsPathDelimiter(name[end])) ++end;
        if (name.compare(start, end - start, "..") == 0) return "the name holds a \"..\" segment";
        start = end + 1;
    }
    return std::string();
}

TUnZipper::TUnZipper() = default;

TUnZipper::~TUnZipper() {
    fileFilter.clear();
    zipEntries.clear();
}

void TUnZipper::setArchiveName(const std::string& name) {
    if (unzipping) throw EZipError("Changing output file name is not allowed while (un)zipping");
    archiveName = name;
}

void TUnZipper::setOutputFolder(const std::string& folder) {
    if (unzipping) throw EZipError("Changing output file name is not allowed while (un)zipping");
    outputFolder = folder;
}

void TUnZipper::corrupt() const { throw EZipError(Format("Corrupt ZIP file %s", {archiveName})); }

// The range is checked against the archive size without overflow, by comparing size with
// archiveSize_ - offset. A short read is also reported as a corrupt archive.
void TUnZipper::readAt(uint64_t offset, void* buffer, uint32_t size) {
    if (offset > archiveSize_ || size > archiveSize_ - offset) corrupt();
    zipStream->SetPosition(static_cast<int64_t>(offset));
    if (zipStream->Read(buffer, size) != static_cast<int64_t>(size)) corrupt();
}

void TUnZipper::OpenArchive() {
    zipStream = std::make_unique<TFileStreamUNC>(archiveName, 0);
    const int64_t size = zipStream->Size();
    archiveSize_ = size > 0 ? static_cast<uint64_t>(size) : 0;
}

void TUnZipper::CloseArchive() { zipStream.reset(); }

void TUnZipper::UnZipAll() {
    // zipEntries is rebuilt on each run; the scope object below releases the stream and clears the
    // flag on every exit.
    unzipping = true;
    errorOccurred = false;
    zipEntries.clear();
    UnzippingScope scope{unzipping, zipStream};
    try {
        OpenArchive();
    } catch (const Exception& e) {
        GlobalLogf(LL_ERROR, "TUnZipper.OpenArchive: %s", {e.message()});
        errorOccurred = true;
        return;
    }
    try {
        ReadCentralDirectory();
        CheckFreeSpace();
    } catch (...) {
        errorOccurred = true;
        throw;
    }
    for (TZipFileEntry& entry : zipEntries)
        if (fileFilter.empty() || fileFilter.count(entry.ArchiveFileName()) != 0) UnZipOneFile(entry);
    CloseArchive();
}

void TUnZipper::ReadCentralDirectory() {
    if (archiveSize_ < kEndRecordSize) corrupt();
    // The end record is expected in exactly the last 22 bytes. Its field at offset 8 gives the
    // entry count and the one at offset 16 the directory's start.
    const uint64_t endRecord = archiveSize_ - kEndRecordSize;
    uint8_t end[kEndRecordSize];
    readAt(endRecord, end, kEndRecordSize);
    if (Le32(end) != kEndRecordSignature) corrupt();
    const uint16_t count = Le16(end + 8);
    uint64_t offset = Le32(end + 16);
    centralDirectoryEnd_ = endRecord;
    std::vector<uint8_t> variable;
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t h[kCentralHeaderSize];
        // Each header and its variable fields must lie before the end record; next moves past the
        // name, the extra field and the comment.
        if (offset + kCentralHeaderSize > centralDirectoryEnd_) corrupt();
        readAt(offset, h, kCentralHeaderSize);
        if (Le32(h) != kCentralHeaderSignature) corrupt();
        const uint32_t nameLength = Le16(h + 28), extraLength = Le16(h + 30), commentLength = Le16(h + 32);
        const uint64_t next = offset + kCentralHeaderSize + nameLength + extraLength + commentLength;
        if (next > centralDirectoryEnd_) corrupt();
        variable.resize(nameLength);
        if (nameLength > 0) readAt(offset + kCentralHeaderSize, variable.data(), nameLength);
        TZipFileEntry entry;
        entry.headerOffset = Le32(h + 42);
        entry.setArchiveFileName(std::string(variable.begin(), variable.end()));
        entry.OS = h[5];
        const uint32_t external = Le32(h + 38);
        // Unix entries keep their mode in the upper 16 bits, so a regular file 0100644 gives
        // 0x81A4 here; other systems keep the whole value.
        entry.Attributes = entry.OS == kOsUnix ? external >> 16 : external;
        entry.CRC32 = Le32(h + 16);
        entry.CompressedSize = Le32(h + 20);
        entry.Size = Le32(h + 24);
        zipEntries.push_back(std::move(entry));
        offset = next;
    }
}

void TUnZipper::CheckFreeSpace() const {
    // Only entries that will be unzipped count, and sizes marked as 64-bit are left out. A disk
    // total of 0 skips the check.
    uint64_t declared = 0;
    for (const TZipFileEntry& entry : zipEntries)
        if (entry.Size != kZip64Marker && (fileFilter.empty() || fileFilter.count(entry.ArchiveFileName()) != 0))
            declared += entry.Size;
    uint64_t total = 0, free = 0;
    GetDiskFreeSpaceUNC(outputFolder.empty() ? std::string(".") : outputFolder, total, free);
    if (total != 0 && declared > free)
        throw EZipError(Format("Not enough free space to unzip %s: %u bytes declared, %u bytes free",
                               {archiveName, declared, free}));
}

// Returns the compression method and leaves zipStream at the entry's data. The local header
// supplies the disk name, with '/' turned into the native separator, and the date; its CRC
// replaces the directory's unless it is zero.
uint16_t TUnZipper::ReadLocalHeader(TZipFileEntry& entry) {
    if (entry.headerOffset == kZip64Marker || entry.Size == kZip64Marker || entry.CompressedSize == kZip64Marker)
        throw EZipError("64-bit archive entries are not supported");
    uint8_t h[kLocalHeaderSize];
    readAt(entry.headerOffset, h, kLocalHeaderSize);
    const uint16_t method = Le16(h + 8);
    const uint32_t nameLength = Le16(h + 26), extraLength = Le16(h + 28);
    std::string name(nameLength, '\0');
    if (nameLength > 0) readAt(entry.headerOffset + uint64_t{kLocalHeaderSize}, name.data(), nameLength);
    for (char& c : name)
        if (c == '/') c = PathDelim;
    entry.setArchiveFileName(name);
    entry.DiskFileName = name;
    const std::string unsafe = UnsafeEntryNameReason(name);
    // The name is checked in its on-disk form, after the separator conversion.
    if (!unsafe.empty()) throw EZipError("Refused entry name: " + unsafe);
    if (Le32(h + 18) == kZip64Marker || Le32(h + 22) == kZip64Marker)
        throw EZipError("64-bit archive entries are not supported");
    entry.dosTime = Le16(h + 10);
    entry.dosDate = Le16(h + 12);
    entry.DateTime = DosDateTimeToDateTime(entry.dosDate, entry.dosTime);
    const uint32_t localCrc = Le32(h + 14);
    if (localCrc != 0) entry.CRC32 = localCrc;
    // The data follows the name and the extra field.
    const uint64_t dataStart = entry.headerOffset + uint64_t{kLocalHeaderSize} + nameLength + extraLength;
    // The compressed data must end before the end record; the subtraction keeps this check free of
    // overflow.
    if (dataStart > centralDirectoryEnd_ || entry.CompressedSize > centralDirectoryEnd_ - dataStart) corrupt();
    zipStream->SetPosition(static_cast<int64_t>(dataStart));
    return method;
}

void TUnZipper::UnZipOneFile(TZipFileEntry& entry) {
    try {
        const uint16_t method = ReadLocalHeader(entry);
        std::string outPath = entry.DiskFileName;
        if (!outputFolder.empty()) outPath = IncludeTrailingPathDelimiter(outputFolder) + outPath;
        GlobalLogf(LL_INFO, "TUnZipper.UnZipOneFile: unzipping to %s", {outPath});
        // Folder entries only create the folder; they get no data, date or attributes.
        if (isDirectoryEntry(entry)) {
            ForceDirectoriesUNC(ExcludeTrailingPathDelimiter(outPath));
            return;
        }
        if (!WriteEntryData(entry, method, outPath)) return;
        // The file date packs the DOS date in the high 16 bits and the DOS time in the low 16.
        SetFileDateUNC(outPath, static_cast<int32_t>(uint32_t{entry.dosDate} << 16 | entry.dosTime));
        if (entry.Attributes == 0) return;
        if (entry.OS == kOsMsDos) {
            FileSetAttrUNC(outPath, entry.Attributes);
        } else if (entry.OS == kOsUnix) {
            const uint32_t type = entry.Attributes & kUnixTypeMask;
            // Only regular files, or an unknown type, get Unix permissions, masked to 0775; mode
            // 0104755 becomes 0755.
            if (type == kUnixTypeFile || type == 0)
                NativeSetPermissions(LongPathName(outPath), entry.Attributes & kKeptPermissions);
        }
    } catch (const Exception& e) {
        // Any failure of this entry, including CRC and size errors from WriteEntryData, is logged
        // and marked, and the next entry still runs.
        errorOccurred = true;
        GlobalLogf(LL_ERROR, "TUnZipper.UnZipOneFile: execption %s occured. Item: %s", {e.message(), entry.DiskFileName});
    }
}

bool TUnZipper::WriteEntryData(TZipFileEntry& entry, uint16_t method, const std::string& outPath) {
    // Returns false when the output cannot be opened, with the error logged and errorOccurred set;
    // data errors throw to UnZipOneFile.
    std::unique_ptr<TFileStreamUNC> outStream;
    try {
        ForceDirectoriesUNC(ExtractFilePath(outPath));
        outStream = std::make_unique<TFileStreamUNC>(outPath, 0xFF00);
    } catch (const Exception& e) {
        GlobalLogf(LL_ERROR, "TUnZipper.OpenOutput: execption %s, OutFileName=%s", {e.message(), outPath});
        errorOccurred = true;
        return false;
    }
    uint32_t crc = 0;
    if (method == 0) {
        // Stored data (method 0) is copied in bufferSize blocks with its CRC-32 computed along the
        // way; both sizes must agree.
        if (entry.CompressedSize != entry.Size) throw EZipError("The stored data's sizes differ");
        std::vector<uint8_t> buffer(bufferSize);
        uLong running = crc32(0L, Z_NULL, 0);
        for (uint32_t left = entry.Size; left > 0;) {
            const uint32_t n = std::min<uint32_t>(left, bufferSize);
            if (zipStream->Read(buffer.data(), n) != static_cast<int64_t>(n)) corrupt();
            outStream->WriteBuffer(buffer.data(), n);
            running = crc32(running, buffer.data(), n);
            left -= n;
        }
        crc = static_cast<uint32_t>(running);
    } else if (method == TInflater::methodID) {
        // The inflater is bounded by the entry's compressed and declared sizes, so it neither
        // reads past the entry nor writes more than declared.
        TInflater inflater(*zipStream, *outStream, bufferSize, entry.CompressedSize, entry.Size);
        inflater.DeCompress();
        crc = inflater.crc32Value();
    } else {
        throw EZipError(Format("Unsupported compression format %d", {method}));
    }
    if (crc != entry.CRC32)
        throw EZipError(Format("Invalid CRC checksum while unzipping %s", {entry.ArchiveFileName()}));
    return true;
}
