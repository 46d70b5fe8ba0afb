#pragma once
// TUnZipper: unpacks every entry of a ZIP archive (stored and deflate) into an output folder. The archive is
// untrusted: every name, offset and size is checked before it is used, and a bad entry fails alone (it is
// logged and errorOccurred is set) while the others are still unpacked. A broken archive (no end record at the
// end of the file, which also refuses an archive comment, or a wrong signature) raises EZipError out of
// UnZipAll, and so do entries that declare more than the output folder's free space.
//
// An entry is refused when its name could leave the output folder (a ".." segment, a leading separator, a
// drive letter, a control character), when it carries 64-bit size markers, or when its DOS date does not
// exist. Sizes and the CRC-32 come from the central directory, so entries whose local header leaves them 0
// (written with a data descriptor) unpack whole; stored and deflated data are both checked against the CRC.
// Symbolic links are written as ordinary files, so nothing written points elsewhere. Unix entries keep
// their permission bits without setuid, setgid, sticky and world write.
//
// GUI thread (or any one thread); nothing is shared.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/exceptions.h"

class TFileStreamUNC;
class TStream;

QV_DECLARE_EXCEPTION(EZipError, Exception);

class TZipFileEntry {
public:
    // The entry's name; DiskFileName when it was never set.
    const std::string& ArchiveFileName() const { return archiveFileName_.empty() ? DiskFileName : archiveFileName_; }
    void setArchiveFileName(std::string name) { archiveFileName_ = std::move(name); }

    uint32_t Attributes = 0;  // Unix mode for OS 3, else the external attributes
    uint32_t CRC32 = 0;
    double DateTime = 0;      // local day count
    std::string DiskFileName; // relative to the output folder, "\" between its parts
    uint32_t headerOffset = 0;
    uint8_t OS = 0;           // 0 MS-DOS, 3 Unix
    uint32_t Size = 0;        // uncompressed size (central directory)
    uint32_t CompressedSize = 0;
    uint16_t dosDate = 0;
    uint16_t dosTime = 0;

private:
    std::string archiveFileName_;
};

using TZipFileEntries = std::vector<TZipFileEntry>;

class TUnZipper {
public:
    TUnZipper();
    ~TUnZipper();
    TUnZipper(const TUnZipper&) = delete;
    TUnZipper& operator=(const TUnZipper&) = delete;

    // Raise EZipError while unzipping.
    void setArchiveName(const std::string& name);
    void setOutputFolder(const std::string& folder);
    // Unpacks every wanted entry; afterwards errorOccurred tells whether any failed.
    void UnZipAll();

    bool unzipping = false;
    uint32_t bufferSize = 16384;
    std::string archiveName;
    std::string outputFolder;
    TZipFileEntries zipEntries;
    std::set<std::string> fileFilter;  // entry names to unpack; empty: all
    bool errorOccurred = false;

private:
    void OpenArchive();
    void CloseArchive();
    void ReadCentralDirectory();
    void CheckFreeSpace() const;
    void UnZipOneFile(TZipFileEntry& entry);
    uint16_t ReadLocalHeader(TZipFileEntry& entry);
    // False when the output cannot be created (logged, flagged); raises for broken data.
    bool WriteEntryData(TZipFileEntry& entry, uint16_t method, const std::string& outPath);
    void readAt(uint64_t offset, void* buffer, uint32_t size);
    [[noreturn]] void corrupt() const;

    std::unique_ptr<TFileStreamUNC> zipStream;
    uint64_t archiveSize_ = 0;
    uint64_t centralDirectoryEnd_ = 0;
};

// The DOS date and time of an archive entry as a local day count; EConvertError when they name no moment.
double DosDateTimeToDateTime(uint16_t dosDate, uint16_t dosTime);
// Why an entry name could leave the output folder, or empty when it cannot.
std::string UnsafeEntryNameReason(const std::string& name);
