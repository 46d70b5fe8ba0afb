#pragma once
// A save-file layer for tests, installed for the lifetime of the object. Files are real files, but the
// destination holds only `capacity` bytes of what was written through the layer: a write beyond that is cut
// short and the free space is what is left (or the real destination's own, where that is less; a real
// destination that reports no size reports none through the layer either), so a test can fill the destination,
// free it again from a listener and watch what the save does. Further faults: writes cut short although space is left, files that
// cannot be created, a destination that keeps no holes, one that reports no size (total and free 0, as
// fusefat does for FAT32) while it still holds only capacity bytes, and one whose names hold fewer bytes than the
// system's (a file or folder of a longer name is refused with ENAMETOOLONG). A write it cuts short leaves errno as the
// system would: the error of a full destination (ENOSPC, or what setFullError gives) where it has no room left, EIO
// where it cut it for cutNextWrites, and the system's own where the real file took fewer bytes.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/save_files.h"

class LimitedSaveFiles : public TSaveFileLayer {
  public:
    explicit LimitedSaveFiles(uint64_t capacity = uint64_t{1} << 40);
    ~LimitedSaveFiles() override;
    LimitedSaveFiles(const LimitedSaveFiles&) = delete;
    LimitedSaveFiles& operator=(const LimitedSaveFiles&) = delete;

    THandle createFile(const std::string& path) override;
    bool forceDirectories(const std::string& path) override;
    int64_t writeFile(THandle handle, const void* buffer, int64_t size) override;
    // Over bytes the file holds: takes no more room, but is counted and cut short as writeFile is.
    int64_t writeFileAt(THandle handle, const void* buffer, int64_t size, int64_t offset) override;
    void closeFile(THandle handle) override;
    bool deleteFile(const std::string& path) override;
    void diskFreeSpace(const std::string& folder, uint64_t& totalBytes, uint64_t& freeBytes) override;
    // The system's answer (its probe in the folder), unless setKeepsHoles gave one (a destination that fills
    // holes with zeros, as FAT and exFAT do, on any test machine). Each question is counted.
    bool keepsHoles(const std::string& folder) override;

    void setCapacity(uint64_t bytes);
    // The next n writes store only half of their bytes, whatever the free space.
    void cutNextWrites(int n);
    // Creating a file or folder one of whose names takes more than bytes bytes fails with ENAMETOOLONG (0: no
    // limit but the system's).
    void setNameLimit(size_t bytes);
    // Creating a file whose path contains the text fails.
    void failCreate(const std::string& part);
    void setKeepsHoles(bool keeps);
    void setReportsNoSize(bool noSize);
    // The errno of a write that finds no room left (ENOSPC unless set: EDQUOT for a quota used up).
    void setFullError(int error);
    // How often keepsHoles was asked.
    int keepsHolesAsked() const;
    // Bytes held by the files written through the layer.
    uint64_t used() const;
    // Paths created and deleted through the layer, in order.
    std::vector<std::string> created() const;
    std::vector<std::string> deleted() const;
    int writes() const;

  private:
    bool nameTooLong(const std::string& path) const;

    mutable std::mutex mutex_;
    uint64_t capacity_;
    uint64_t used_ = 0;
    int cutWrites_ = 0;
    int writes_ = 0;
    std::string failCreate_;
    size_t nameLimit_ = 0;
    int keepsHoles_ = -1;
    int keepsHolesAsked_ = 0;
    bool reportsNoSize_ = false;
    int fullError_;
    std::map<std::string, uint64_t> sizes_;
    std::map<THandle, std::string> open_;
    std::vector<std::string> created_;
    std::vector<std::string> deleted_;
    TSaveFileLayer* previous_;
};
