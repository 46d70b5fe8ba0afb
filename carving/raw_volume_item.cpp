#include "carving/raw_volume_item.h"

#include <algorithm>

#include "disk/disk.h"
#include "engine/params.h"
#include "engine/volume.h"
#include "foundation/logger.h"

TRawVolumeItem::TRawVolumeItem(const std::string& name, int64_t startBlock, int64_t size, TVolume* volume)
    : TVolumeItem(name, false, volume, "TRawVolumeItem"), startBlock(startBlock), size(size) {
    kind = kindRaw;
}

int32_t TRawVolumeItem::readFileAt(void* buffer, int32_t count, int64_t offset) {
    // The carved offsets are disk offsets; the volume reads relative to its own start on the disk.
    const int64_t blockSize = volume->disk->getBlockSize();
    int64_t position;
    if (__builtin_mul_overflow(startBlock, blockSize, &position) ||
        __builtin_add_overflow(position, offset - volume->diskOffset, &position)) {
        log(LL_ERROR, "read error");
        return 0;
    }
    // A range that passes the disk's end or a block that cannot be read gives the bytes before it.
    const int64_t got = volume->readPrefix(buffer, count, position);
    if (got < count) log(LL_ERROR, "read error");
    return static_cast<int32_t>(got);
}

bool TRawVolumeItem::getDataBlocks(int64_t& first, int64_t& count) {
    const int64_t blockSize = volume != nullptr && volume->disk != nullptr ? volume->disk->getBlockSize() : 0;
    if (blockSize <= 0 || size <= 0 || startBlock < 0) return false;
    first = startBlock;
    count = size / blockSize + (size % blockSize != 0 ? 1 : 0);
    return true;
}

TVolumeItem::TDataShortfall TRawVolumeItem::getDataShortfall() {
    return endNotSearched ? TDataShortfall::endNotSearched : TDataShortfall::none;
}

// The whole file is overwritten, block by block from the parameters' data buffer (as many whole blocks per
// write as the buffer holds); only the bytes actually overwritten are counted. A buffer smaller than one
// disk block cannot overwrite anything and counts as no buffer.
int32_t TRawVolumeItem::wipe(TWipeParams* params) {
    params->wipeError = WipeNotDone;
    TDisk* disk = volume != nullptr ? volume->disk : nullptr;
    const int64_t blockSize = disk != nullptr ? disk->getBlockSize() : 0;
    if (isContainer() || params->buffer == nullptr || params->cancelOperation || blockSize <= 0 ||
        params->bufferSize < blockSize)
        return params->wipeError;

    logf(LL_INFO, "wiping raw item %s", {name});
    params->currentItem = this;
    params->text = name;
    if (params->onStatusLine) params->onStatusLine(this, params);

    const int64_t blocks = std::max<int64_t>(1, (size + blockSize - 1) / blockSize);
    const int64_t blocksPerWrite = params->bufferSize / blockSize;
    int64_t written = 0;
    bool ok = true;
    while (written < blocks) {
        const auto count = static_cast<uint32_t>(std::min(blocksPerWrite, blocks - written));
        if (!disk->writeBlocks(count, params->buffer, startBlock + written)) {
            ok = false;
            break;
        }
        written += count;
    }
    if (ok) {
        params->wipeError = WipeDone;
        flags |= WIPED;
    } else {
        params->wipeError = WipeWriteFailed;
    }
    params->TotalBytesProcessed += static_cast<uint64_t>(std::min(written * blockSize, size));
    params->itemsProcessed += 1;

    if (params->onCheckCancel) params->cancelOperation = params->onCheckCancel(this, params);
    if (params->onProgress) params->onProgress(this, params);
    if (params->onItemDone) params->onItemDone(this, params);
    return params->wipeError;
}
