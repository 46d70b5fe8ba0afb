#pragma once
// TSaveFileLayer: the file operations through which a save and an image creation reach the destination
// folder. The base class does them on the system's files; a test installs a kind that simulates a full or
// failing destination (short writes, refused creation, little free space) over the same real files.

#include <cstdint>
#include <string>

#include "foundation/file_unc.h"

class TSaveFileLayer {
  public:
    virtual ~TSaveFileLayer() = default;

    // Whether a file, or a folder, is at the path.
    virtual bool fileExists(const std::string& path);
    virtual bool directoryExists(const std::string& path);
    // Creates the folder with its missing parents.
    virtual bool forceDirectories(const std::string& path);
    // Creates or truncates the file; INVALID_HANDLE_VALUE when that fails.
    virtual THandle createFile(const std::string& path);
    // The number of bytes written. Fewer than size after a failure: errno then holds the system's error number of
    // it (ENOSPC for a full volume, EFBIG for a file at the largest size allowed, ...), as the write left it, for
    // the caller to read at once. A layer that stands in for the system's sets errno as the system would.
    virtual int64_t writeFile(THandle handle, const void* buffer, int64_t size);
    // Writes size bytes at the byte offset of the file, over what it holds there; the write position stays. The
    // number of bytes written; after a failure errno says why, as for writeFile.
    virtual int64_t writeFileAt(THandle handle, const void* buffer, int64_t size, int64_t offset);
    virtual void closeFile(THandle handle);
    // Whether the file system that holds the folder keeps holes: a range passed over with skipBytes takes no
    // space there. False for the kinds that fill such a range with zeros (FAT, exFAT), which are not asked;
    // any other is asked itself with a probe file made in the folder and removed at once (NativeKeepsHoles);
    // false where it cannot be told. A save asks once per destination folder (its session folder).
    virtual bool keepsHoles(const std::string& folder);
    // Moves the file's write position bytes forward without writing; the range reads as zeros.
    virtual bool skipBytes(THandle handle, int64_t bytes);
    // Makes the file end at its write position (a file whose last range was passed over gets its length).
    virtual bool endFileHere(THandle handle);
    virtual bool deleteFile(const std::string& path);
    // The length of the file at the path; -1 when it cannot tell.
    virtual int64_t fileSize(const std::string& path);
    // Total and free bytes of the volume that holds the folder (both 0 when it cannot tell; a total of 0 means
    // that the free bytes are not known either: some FUSE file systems report no size).
    virtual void diskFreeSpace(const std::string& folder, uint64_t& totalBytes, uint64_t& freeBytes);
};

// The layer in use: the system's files unless one was installed.
TSaveFileLayer& SaveFileLayer();
// Installs a layer (nullptr restores the system's); returns the previous one (nullptr for the system's).
TSaveFileLayer* SetSaveFileLayer(TSaveFileLayer* layer);
