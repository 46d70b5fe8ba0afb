#pragma once
// Helpers of the ISO suite: a volume mounted over a fixture image or its bytes, hand-made directory records,
// the file sets of a source folder and of isoinfo's listing, and a facade that scans a memory disk on the
// test's thread.

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/params.h"
#include "engine/recovery.h"
#include "fs/iso/iso_volume.h"
#include "fs/iso/iso_volume_item.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/file_set.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/memory_disk.h"

constexpr uint32_t IsoBlock = 2048;

// An ISO volume over a memory disk (of 2048-byte blocks unless given); the disk is open for the volume's life,
// and the root item (made by mount) is freed with it.
struct IsoImage {
    explicit IsoImage(std::vector<uint8_t> bytes, uint32_t blockSize = IsoBlock)
        : disk(std::make_unique<TMemoryDisk>(std::move(bytes), blockSize)) {
        disk->open(false);
        volume = std::make_unique<TISOVolume>(disk.get(), &params);
    }
    ~IsoImage() {
        delete volume->rootItem;  // clears the volume's reference
        volume.reset();
        disk->close();
    }
    bool mount() { return volume->mount(true); }
    TISOVolumeItem* root() { return dynamic_cast<TISOVolumeItem*>(volume->rootItem); }

    TScanParams params{0};
    std::unique_ptr<TMemoryDisk> disk;
    std::unique_ptr<TISOVolume> volume;
};

// The bytes of a fixture image of the suite (an empty vector when it is not there).
std::vector<uint8_t> IsoFixtureBytes(const std::string& name);

// A directory record of the given name bytes (self: "\0", parent: "\1"), padded to an even length.
std::vector<uint8_t> DirRecord(uint32_t extent, uint32_t size, bool folder, const std::string& nameBytes);
// The name as UTF-16 big-endian bytes.
std::string Utf16Be(const std::u16string& name);

// The Sleuth Kit's files of an ISO image (its Joliet tree where there is one), without the virtual entries it
// adds below "$OrphanFiles" (an ISO volume has no deleted files). False when fls fails.
bool IsoTskFileSet(const std::string& image, OracleSet& files);
// The sizes and digests of a set's files, without their paths.
std::multiset<std::pair<int64_t, std::string>> Contents(const OracleSet& set);

// Every file below a folder of the file system: path (from the folder), size, SHA-256.
OracleSet FolderFileSet(const std::string& folder);
// The files and folders that isoinfo -f lists (its extra arguments before -i), paths without the leading
// "/" and with the version suffix cut.
std::set<std::string> IsoinfoPaths(const std::string& image, const std::vector<std::string>& extra = {});
// The files and folders that fls -r -p lists (the Joliet tree where there is one), without "$OrphanFiles".
std::set<std::string> FlsPaths(const std::string& image);
// Every path below the item (its own name left out), folders too, loading folders on the way.
std::set<std::string> ItemPaths(TVolumeItem* root);

// Every file-system type a scan can enable, the carver's too.
constexpr uint32_t EveryFileSystem = (1u << FileSystemTypeCount) - 1;

// A facade with the real kinds over a memory disk (of 2048-byte blocks unless given), scanning on the test's
// thread with the ISO analyser alone unless other types are given.
struct IsoScan {
    explicit IsoScan(std::vector<uint8_t> bytes, uint32_t blockSize = IsoBlock)
        : disk(std::make_unique<TMemoryDisk>(std::move(bytes), blockSize)) {
        rec.setDisk(disk.get());
    }
    ~IsoScan() { rec.setDisk(nullptr); }
    void run(TScanType type, uint32_t fileSystems = 1u << fsISO) {
        rec.scanType = type;
        rec.enabledFileSystems = fileSystems;
        rec.doScan();
    }

    ManualDispatcher dispatcher;
    ScopedEngineKinds kinds;
    std::unique_ptr<TMemoryDisk> disk;
    TRecovery rec;
};
