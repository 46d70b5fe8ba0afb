#pragma once
// THFSVolumeItem: a file or folder of an HFS+ catalog, made from its catalog record (a mounted volume's
// listing, or a record the analyser found anywhere on a disk). A folder lists its children from the catalog
// on demand; a file reads its data fork (and its resource fork) through its volume, which follows the
// extents overflow file. After a save the resource fork goes to the file's "/rsrc" path where the
// destination offers one; elsewhere that fails with a log line.
//
// Owned by its parent (or by whoever created it until it joins a tree); owns its two forks; the volume is
// borrowed. A folder whose CNID is its own or an ancestor's lists no children.
//
// A file of a volume a lost-file scan found that is not in use reads each fork only up to the first byte a volume in
// use holds (THFSVolume::presentVolumes); a save names a data fork cut there as not saved whole.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/volume_item.h"
#include "foundation/byte_view.h"
#include "fs/hfs/hfs_fork_data.h"

class THFSVolume;

class THFSVolumeItem : public TVolumeItem {
public:
    static constexpr int32_t kindHFS = 4;
    // The piece in which a resource fork is written after a save.
    static constexpr int32_t ResourceForkChunk = 2048;

    THFSVolumeItem(const std::string& name, int64_t CNID, bool isFolder, THFSVolume* volume);
    ~THFSVolumeItem() override;

    // A folder (type 1) or file (type 2) catalog record's item with its dates, flags and forks; null for other
    // records and for data too short for its type.
    static std::unique_ptr<THFSVolumeItem> FromCatalogRecord(const std::string& name, TByteView data,
                                                             THFSVolume* volume);

    int64_t getID() override { return CNID; }
    uint32_t getModificationTime() override;
    uint32_t getCreationTime() override;
    uint32_t getChangeTime() override;
    uint32_t getAccessTime() override;
    // "Data fork (%d bytes), Resource fork (%d bytes)" for the forks that hold bytes.
    void getStreamsText(std::string& text) override;
    // The names of the catalog flags set.
    void getAttributesText(std::string& text) override;
    // The data fork's logical size, cut to the blocks its record counts when it passes them (a damaged record).
    int64_t getSize() override;
    bool isSizeCut() override;
    // Up to count bytes of the data fork from offset (never behind its logical size); where a byte of them cannot
    // be read (a block no extent holds, the disk's end, a failed read), the bytes before it, 0 when there are
    // none. A file of a volume that is not in use reads only up to the first byte a volume in use holds.
    int32_t readFileAt(void* buffer, int32_t count, int64_t offset) override;
    // Where a read of the data fork was cut because a volume in use holds the next byte: overwritten when that
    // was its first byte, else endsAtDataInUse; none before such a cut.
    TDataShortfall getDataShortfall() override;
    bool addChildren(int32_t depth) override;
    // Writes the resource fork to fileName + "/rsrc" when it holds bytes.
    void PostSave(const std::string& fileName) override;

    int32_t readResourceFork(void* buffer, int32_t count, int64_t offset);
    int64_t getResourceForkSize();
    // Binds both forks (and the item) to the volume: the analyser's items get theirs once it is known.
    void bindToVolume(THFSVolume* hfsVolume);
    THFSVolume* hfsVolume() const;

    int64_t CNID;
    uint16_t catalogFlags = 0;
    uint32_t attributeModDate = 0;
    uint32_t createDate = 0;
    uint32_t contentModDate = 0;
    uint32_t accessDate = 0;
    std::unique_ptr<THFSForkData> dataFork;
    std::unique_ptr<THFSForkData> resourceFork;

private:
    // Whether this folder's CNID is that of an ancestor (or not a folder's at all).
    bool namesAncestorCNID() const;
    int32_t readFork(uint8_t forkType, const THFSForkData* fork, void* buffer, int32_t count, int64_t offset);
    // The fork's bounded size; a cut is logged once per item.
    int64_t forkSize(const THFSForkData* fork);

    bool sizeCutLogged_ = false;
    TDataShortfall shortfall_ = TDataShortfall::none;
};
