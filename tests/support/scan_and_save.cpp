/*
 * Drives a TRecovery through a deleted-file scan and then a save of every item found. After
 * starting each recovery thread, it pumps the manual dispatcher until that thread reports
 * finished. Before the save, the items are renamed to a zero-padded index plus their extension, so
 * the returned paths are known before anything is written. The result keys each saved item by the
 * byte offset of its first data block.
 */
#include "tests/support/scan_and_save.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume_item.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "tests/support/manual_dispatcher.h"

std::map<int64_t, FoundAndSaved> ScanAndSave(TRecovery& rec, ManualDispatcher& dispatcher, TVector<TVolumeItem*>& list,
                                     TDisk* disk, const std::string& folder, uint32_t fileSystems,
                                     const std::function<void()>& afterScan) {
    constexpr int64_t kBlock = 512;
    EXPECT_TRUE(rec.setDisk(disk));
    rec.scanType = scanDeletedFiles;
    rec.enabledFileSystems = fileSystems;
    rec.scanParams->usedBlockMode = 1;
    TRecoveryThread* scan = rec.startScan();
    EXPECT_NE(scan, nullptr);
    // A null thread ends the pumping at once instead of being dereferenced; the EXPECT above has
    // already failed in that case.
    EXPECT_TRUE(dispatcher.pumpUntil([&] { return scan == nullptr || scan->finished(); }, 300000));
    std::map<int64_t, FoundAndSaved> found;
    if (afterScan) afterScan();
    TVolumeItem* root = rec.getRootItem();
    if (root == nullptr) return found;
    list.clear();
    std::vector<TVolumeItem*> items = root->getItemList(false, true);
    for (size_t i = 0; i < items.size(); ++i) {
        // The item at index 7 becomes "00007" followed by its extension, matching the front end's
        // naming.
        items[i]->name = Format("%.5d%s", {static_cast<int64_t>(i), ExtractFileExt(items[i]->name)});
        list.push(items[i]);
        // getFirstDataBlock counts 512-byte blocks, so block 40 maps to byte offset 20480.
        found[items[i]->getFirstDataBlock() * kBlock] = {folder + "/" + items[i]->name, items[i]};
    }
    EXPECT_TRUE(CreateDirUNC(folder));
    rec.savePath = folder + "/";
    TRecoveryThread* save = rec.startSave(&list);
    EXPECT_NE(save, nullptr);
    EXPECT_TRUE(dispatcher.pumpUntil([&] { return save == nullptr || save->finished(); }, 300000));
    return found;
}
