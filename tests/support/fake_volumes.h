#pragma once
// Test doubles of the engine model: a volume kind, an item kind with lazily loaded children, an analyser,
// and scoped registrations that put fake kinds into the volume and analyser factories for one test.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/abstract_analyser.h"
#include "engine/engine_types.h"
#include "engine/factories.h"
#include "engine/volume.h"
#include "engine/volume_item.h"

// What the fakes of one test did, in order: "mount NTFS", "destroy NTFS", "scanBegin NTFS", ...
struct TFakeLog {
    std::vector<std::string> events;
    int count(const std::string& event) const;
};

// A volume kind that mounts when told to. mount calls the base first; on success it creates the root item
// rootName when addRootItem is set and sets flag_mountSuccess. Blocks in usedBlocks are in use.
class TFakeVolume : public TVolume {
public:
    TFakeVolume(TDisk* disk, TGeneralParams* params, const char* className = "TFakeVolume");
    ~TFakeVolume() override;

    bool isAllocationBlockUsed(int64_t block) override { return usedBlocks.count(block) != 0; }
    bool mount(bool addRootItem) override;

    bool mounts = false;
    bool throwOnMount = false;
    std::string rootName = "Root";
    std::set<int64_t> usedBlocks;
    // Where mount and destruction are recorded, and under which label.
    std::shared_ptr<TFakeLog> fakeLog;
    std::string label = "volume";
};

// An item kind with a size, an id, a modification time and data. A folder's children come from loader,
// which addChildren calls every time (so a walk that dropped them can load them again).
class TFakeVolumeItem : public TVolumeItem {
public:
    using Loader = std::function<void(TFakeVolumeItem* folder)>;

    TFakeVolumeItem(const std::string& name, bool isContainer, TVolume* volume, int64_t size = 0,
                    const char* className = "TFakeVolumeItem");

    // A file, and a folder whose children appear only when they are loaded.
    static TFakeVolumeItem* File(const std::string& name, TVolume* volume, int64_t size = 0, uint32_t time = 0,
                                 int64_t id = 0);
    static TFakeVolumeItem* LazyFolder(const std::string& name, TVolume* volume, Loader loader);

    int64_t getID() override { return id; }
    uint32_t getModificationTime() override { return modificationTime; }
    int64_t getSize() override { return size; }
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override;
    bool addChildren(int32_t depth) override;

    int64_t id = 0;
    uint32_t modificationTime = 0;
    int64_t size = 0;
    std::vector<uint8_t> data;
    Loader loader;
    int addChildrenCalls = 0;
};

// An analyser that records its calls, wants preferredSize bytes, skips blocks by skipBlock (default: the
// volume's answer), reports every object in toReport at its first scan and runs onScan at every scan.
class TFakeAnalyser : public TAbstractAnalyser {
public:
    TFakeAnalyser(TRecovery* recovery, std::shared_ptr<TFakeLog> fakeLog = nullptr, std::string label = "analyser");
    ~TFakeAnalyser() override;

    void scanBegin() override;
    void scan() override;
    void scanEnd() override;
    int32_t getPreferredAnalyseSize() override { return preferredSize; }
    bool canSkipAllocationBlock(bool isUsed, int64_t block) override;

    int32_t preferredSize = 512;
    std::function<bool(bool isUsed, int64_t block)> skipBlock;
    std::vector<TBaseObject*> toReport;
    // Runs at every scan, after the reports.
    std::function<void(TFakeAnalyser& self)> onScan;
    bool throwInScan = false;
    int scanCalls = 0;
    std::shared_ptr<TFakeLog> fakeLog;
    std::string label;
};

// Registers a fake volume kind for one type while it lives and restores the previous registration after.
// Every volume it builds shares the kind's log and is labelled with the type's name; setup adjusts each one.
class ScopedFakeVolumeKind {
public:
    ScopedFakeVolumeKind(TFileSystemType type, bool mounts, std::shared_ptr<TFakeLog> fakeLog = nullptr,
                         std::function<void(TFakeVolume&)> setup = {});
    ~ScopedFakeVolumeKind();
    ScopedFakeVolumeKind(const ScopedFakeVolumeKind&) = delete;
    ScopedFakeVolumeKind& operator=(const ScopedFakeVolumeKind&) = delete;

    int created() const { return *created_; }
    const std::shared_ptr<TFakeLog>& fakeLog() const { return log_; }

private:
    TFileSystemType type_;
    std::shared_ptr<TFakeLog> log_;
    std::shared_ptr<int> created_ = std::make_shared<int>(0);
    TVolumeCreator previous_;
};

// The same for an analyser kind.
class ScopedFakeAnalyserKind {
public:
    ScopedFakeAnalyserKind(TFileSystemType type, std::shared_ptr<TFakeLog> fakeLog = nullptr,
                           std::function<void(TFakeAnalyser&)> setup = {});
    ~ScopedFakeAnalyserKind();
    ScopedFakeAnalyserKind(const ScopedFakeAnalyserKind&) = delete;
    ScopedFakeAnalyserKind& operator=(const ScopedFakeAnalyserKind&) = delete;

    int created() const { return *created_; }
    const std::shared_ptr<TFakeLog>& fakeLog() const { return log_; }

private:
    TFileSystemType type_;
    std::shared_ptr<TFakeLog> log_;
    std::shared_ptr<int> created_ = std::make_shared<int>(0);
    TAnalyserCreator previous_;
};
