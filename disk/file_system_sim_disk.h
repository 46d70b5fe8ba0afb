#pragma once
// TFileSystemSimDisk: an empty 64 GiB test disk named "FSSIM" in 512-byte blocks. Every read inside it
// succeeds and delivers zeros; writes fail. The disk manager lists it only among the test disks.

#include <cstdint>
#include <string>

#include "disk/disk.h"

class TFileSystemSimDisk : public TDisk {
public:
    static constexpr int64_t kSimDiskSize = 68719476736;

    TFileSystemSimDisk();

    std::string getID() const override;
    bool openImpl(bool forWrite) override;
    void closeImpl() override;
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override;
    bool writeBlocksImpl(uint32_t count, const void* buffer, int64_t startBlock) override;
};
