// The recovery road from end to end, the way the front end drives it: a memory-card image built from the
// committed carving fixtures is scanned for deleted files with the raw file-system type alone (every block
// read), first for photos, then for everything; the found files are renamed to their index and extension and
// saved into a session folder. Every file of a closed end must come back byte for byte, every file of an
// open end must start with its own bytes.
//
// The image holds the fixtures of every family of analysers that the carver has complete: a family whose
// analysers are not all registered yet stays out of the image until they are.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "carving/mime_matcher.h"
#include "carving/raw_analyser.h"
#include "disk/image_disk.h"
#include "engine/engine_types.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/recovery_thread.h"
#include "engine/volume_item.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "foundation/vector.h"
#include "tests/support/carving_image.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/sha256.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

constexpr int64_t kBlock = 512;
constexpr uint8_t kFiller = 0x5A;
// The camera RAW types that the front end leaves out of a photo scan.
const char* const kHighEndRawTypes[] = {"image/3fr", "image/mos", "image/phaseone",
                                        "image/mef", "image/dng", "image/fff"};

// A saved file: its path, its item and the name the carver gave it.
struct SavedFile {
    std::string path;
    TVolumeItem* item;
    std::string carvedName;
};

class RecoveryRoad : public ::testing::Test {
protected:
    void SetUp() override {
        carver = static_cast<TRawAnalyser*>(rec.rawAnalyser.get());
        ASSERT_NE(carver, nullptr);
        placeFixtures();
        imagePath = dir.file("card.img");
        std::ofstream(imagePath, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.bytes().data()), static_cast<std::streamsize>(image.size()));
        card = std::make_unique<TImageDisk>(imagePath);
        ASSERT_TRUE(rec.setDisk(card.get()));
    }
    void TearDown() override {
        rec.waitForActiveRecoveryThread();
        rec.setDisk(nullptr);
    }

    // A family takes part when every MIME type its fixtures expect is registered with the carver.
    void placeFixtures() {
        const std::vector<CarvingManifestEntry> manifest = ReadCarvingManifest();
        ASSERT_FALSE(manifest.empty());
        std::map<int, bool> complete;
        for (const CarvingManifestEntry& e : manifest) {
            if (!complete.contains(e.family)) complete[e.family] = true;
            if (e.mime != "-" && carver->mimeTypes().findByName(e.mime) == nullptr)
                complete[e.family] = false;
        }
        ASSERT_TRUE(complete[16]) << "the JPEG and bulk fixtures must always take part";
        RoadImage road = BuildRoadImage([&](const CarvingManifestEntry& e) { return complete[e.family]; });
        image = std::move(road.image);
        placed = std::move(road.placed);
        for (const RoadFixture& p : placed) families.insert(p.entry.family);
    }

    // Scans as the front end does, renames the found files to "%.5d%s" and saves them into the folder.
    // Returns the saved files by the disk block at which their data starts.
    std::map<int64_t, SavedFile> scanAndSave(const std::string& folder) {
        rec.scanType = scanDeletedFiles;
        rec.enabledFileSystems = 1u << fsRaw;
        rec.scanParams->usedBlockMode = 1;
        TRecoveryThread* scan = rec.startScan();
        EXPECT_NE(scan, nullptr);
        EXPECT_TRUE(dispatcher.pumpUntil([&] { return scan == nullptr || scan->finished(); }, 120000));
        EXPECT_EQ(rec.fatalErrorCounter.load(), 0u);

        TVolumeItem* root = rec.getRootItem();
        EXPECT_NE(root, nullptr);
        std::vector<TVolumeItem*> found = root != nullptr ? root->getItemList(false, true) : std::vector<TVolumeItem*>{};
        TVector<TVolumeItem*> list(16);
        std::map<int64_t, SavedFile> byBlock;
        for (size_t i = 0; i < found.size(); ++i) {
            const std::string carvedName = found[i]->name;
            found[i]->name = Format("%.5d%s", {static_cast<int64_t>(i), ExtractFileExt(carvedName)});
            list.push(found[i]);
            EXPECT_FALSE(byBlock.contains(found[i]->getFirstDataBlock())) << carvedName;
            byBlock[found[i]->getFirstDataBlock()] = {folder + "/" + found[i]->name, found[i], carvedName};
        }
        rec.savePath = folder + "/";
        TRecoveryThread* save = rec.startSave(&list);
        EXPECT_NE(save, nullptr);
        EXPECT_TRUE(dispatcher.pumpUntil([&] { return save == nullptr || save->finished(); }, 120000));
        EXPECT_EQ(rec.fatalErrorCounter.load(), 0u);
        EXPECT_EQ(rec.saveParams->errorCount, 0);
        return byBlock;
    }

    // Checks every placed fixture that the filter lets through against the saved files.
    void checkSaved(const std::map<int64_t, SavedFile>& saved, const TMimeMatcher& wanted) {
        int checked = 0;
        int expected = 0;
        for (const RoadFixture& p : placed) {
            SCOPED_TRACE(p.entry.path);
            const int64_t block = p.offset / kBlock;
            auto it = saved.find(block);
            if (p.entry.end == "none" || !wanted.match(p.entry.mime)) {
                if (it != saved.end() && p.entry.end == "none") ADD_FAILURE() << "carved: " << it->second.carvedName;
                continue;
            }
            ++expected;
            ASSERT_NE(it, saved.end()) << "nothing carved at block " << block;
            TVolumeItem* item = it->second.item;
            EXPECT_EQ(item->mime, p.entry.mime);
            EXPECT_EQ(it->second.carvedName, std::to_string(block) + "." + p.entry.ext);
            const std::vector<uint8_t> file = ReadFileBytes(it->second.path);
            EXPECT_EQ(static_cast<int64_t>(file.size()), item->getSize());
            if (p.entry.end == "closed") {
                ASSERT_EQ(static_cast<int64_t>(file.size()), p.entry.carvedLength);
                const auto from = image.bytes().begin() + p.offset;
                EXPECT_TRUE(std::equal(file.begin(), file.end(), from)) << "not the image's bytes";
                if (p.entry.carvedLength == p.entry.size) {
                    EXPECT_EQ(Sha256Hex(file), p.entry.sha256);
                }
            } else {
                // An open end runs to the next carved file: behind the source's own bytes, or at a block
                // inside it where another file was detected (a tar member's header, for example).
                auto next = std::next(it);
                const int64_t nextStart = next != saved.end() ? next->first * kBlock : static_cast<int64_t>(image.size());
                EXPECT_EQ(static_cast<int64_t>(file.size()), nextStart - p.offset);
                const size_t common = std::min(file.size(), p.bytes.size());
                EXPECT_TRUE(std::equal(p.bytes.begin(), p.bytes.begin() + common, file.begin()))
                    << "does not start with the file";
                // Only a header of the file's own kind may cut it short (every member header of a tar
                // archive starts a tar of its own).
                if (file.size() < p.bytes.size() && next->second.item->mime != p.entry.mime)
                    ADD_FAILURE() << "cut short by " << next->second.carvedName;
            }
            ++checked;
        }
        EXPECT_EQ(checked, expected);
    }

    ScopedTestLogger log{LL_WARNING};
    ManualDispatcher dispatcher;
    ScopedDataWriteFolders folders;
    ScopedEngineKinds kinds;
    TempDir dir;
    TRecovery rec;
    TRawAnalyser* carver = nullptr;
    TestImage image{0, kFiller};
    std::vector<RoadFixture> placed;
    std::set<int> families;
    std::string imagePath;
    std::unique_ptr<TImageDisk> card;
};

TEST_F(RecoveryRoad, PhotosThenEverything) {
    // Photos: "image/*" without the high-end camera RAW types.
    carver->setMimeFilter("image/*");
    for (const char* type : kHighEndRawTypes) carver->addRemoveMimesMask(type, false);
    ASSERT_TRUE(CreateDirUNC(dir.file("photos")));
    const auto photos = scanAndSave(dir.file("photos"));
    TExprWildcardMimeMatcher photoTypes(
        "image/*&!image/3fr&!image/mos&!image/phaseone&!image/mef&!image/dng&!image/fff");
    for (const auto& [block, file] : photos) EXPECT_TRUE(photoTypes.match(file.item->mime)) << file.carvedName;
    checkSaved(photos, photoTypes);

    // Everything.
    carver->setMimeFilter("*");
    ASSERT_TRUE(CreateDirUNC(dir.file("all")));
    const auto all = scanAndSave(dir.file("all"));
    checkSaved(all, TExprWildcardMimeMatcher("*"));
    for (int family : families) RecordProperty("family" + std::to_string(family), "in the image");
}

}  // namespace
