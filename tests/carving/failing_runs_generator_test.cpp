// Failing runs drawn by seed on the flaky card (scripts/make-flaky-card-fixtures.sh), held in memory: for each seed
// 1 to 5 runs of 1 to 200 failing sectors with good gaps of 1 to 100 between them, laid over the photos, some with a
// gap whose first sector is a cache line's first (1024 sectors) or whose last sector is a line's last. Three roads
// read each such card, each a run of its own on a disk of its own: the FAT reader alone (a deleted-file scan of the
// volume and its save), the FAT reader beside the carver, and Recover Photos (the photo search and its save).
//
// What must hold on every road:
// - a sector of a saved file differs from the card's only as zeros, and only where its own read failed, or inside a
//   stretch the disk never served whose nearest sectors on both sides failed when read alone (the rest of a solid
//   bad area): a sector the card served well at any time in the run is never zeros;
// - no failing sector is asked for alone twice in the run, but by the photo search's passing reads, which ask the
//   first block that fails behind a good one once more.
//
// Recover Photos alone is followed further, on the cards of seeds 1 to 50 and on one whose search is cancelled while
// it passes a failing area between the photos (a Cancel over a slow area):
// - once the search has ended, no read that fails lies outside the photos the save writes: there it buys nothing;
// - every photo whose sectors all read well in the search is saved before the save's first read of a sector the search
//   did not read well (a careful read), so that what reads well is safe before any failing area is tried; the others
//   are saved those with the fewest sectors the search left untried first;
// - each photo is saved at the offset and with the length the search gave it, the card's bytes over all of it but for
//   zeros where the card never served a sector in the run;
// - each card keeps at least the photos saved whole and at most the failing reads recorded for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "carving/raw_analyser.h"
#include "disk/read_cancel.h"
#include "engine/engine_types.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "engine/save_files.h"
#include "engine/volume_item.h"
#include "foundation/format.h"
#include "foundation/vector.h"
#include "tests/support/data_write_folders.h"
#include "tests/support/fs/engine_kinds.h"
#include "tests/support/fs/fs_fixtures.h"
#include "tests/support/manual_dispatcher.h"
#include "tests/support/memory_disk.h"
#include "tests/support/recording_listener.h"
#include "tests/support/scan_and_save.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

constexpr int64_t kBlock = 512;
constexpr int64_t kLine = 1024;  // sectors of a cache line of a fixed drive
constexpr int64_t kSectors = 32768;

// The card in memory, which logs every read that reaches it and whether the raw search's passing reads made it.
class LoggedCard : public TMemoryDisk {
public:
    struct Read {
        int64_t first;
        uint32_t count;
        bool ok;
        bool passing;
    };
    explicit LoggedCard(std::vector<uint8_t> bytes) : TMemoryDisk(std::move(bytes), kBlock) { setDiskType(dtFixed); }
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
        const bool ok = TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            reads_.push_back({startBlock, count, ok, ReadsOnlyPass()});
        }
        if (!ok && onFailingRead) onFailingRead();
        return ok;
    }
    std::vector<Read> reads() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_;
    }
    size_t readCount() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return reads_.size();
    }
    // Runs in the reading thread after each read that failed.
    std::function<void()> onFailingRead;

private:
    mutable std::mutex mutex_;
    std::vector<Read> reads_;
};

// The failing runs of a seed, in block order.
std::vector<TBlockSpan> DrawRuns(uint32_t seed, const std::vector<int64_t>& photoStarts) {
    std::mt19937 rng(seed);
    const auto pick = [&](int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(rng() % static_cast<uint32_t>(hi - lo + 1));
    };
    const int64_t runs = pick(1, 5);
    std::vector<int64_t> lengths;  // run, gap, run, ...
    for (int64_t i = 0; i < runs; ++i) {
        if (i > 0) lengths.push_back(pick(1, 100));
        lengths.push_back(pick(1, 200));
    }
    int64_t total = 0;
    for (const int64_t n : lengths) total += n;
    const size_t photo = static_cast<size_t>(pick(0, static_cast<int64_t>(photoStarts.size()) - 1));
    int64_t start = photoStarts[photo] + pick(-150, 250);
    // An island at a line's first or last sector: one gap moved there.
    const int64_t island = runs > 1 ? pick(0, 2) : 0;
    if (island != 0) {
        const int64_t gap = pick(0, runs - 2);
        int64_t gapFirst = 0;
        for (int64_t i = 0; i <= 2 * gap; ++i) gapFirst += lengths[static_cast<size_t>(i)];
        const int64_t gapLast = gapFirst + lengths[static_cast<size_t>(2 * gap + 1)] - 1;
        const int64_t line = (start + gapFirst + kLine / 2) / kLine * kLine;
        start = island == 1 ? line - gapFirst : line - 1 - gapLast;
    }
    start = std::clamp<int64_t>(start, 4096, kSectors - total - 1);
    std::vector<TBlockSpan> bad;
    int64_t at = start;
    for (size_t i = 0; i < lengths.size(); at += lengths[i], ++i)
        if (i % 2 == 0) bad.push_back({at, at + lengths[i] - 1});
    return bad;
}

std::string Describe(const std::vector<TBlockSpan>& bad) {
    std::string text;
    for (const TBlockSpan& s : bad)
        text += (text.empty() ? "" : ", ") + std::to_string(s.first) + "-" + std::to_string(s.last);
    return text;
}

// The destination of a save, which notes for every file it closes how many reads the card had served by then.
class ClosingOrder : public TSaveFileLayer {
public:
    explicit ClosingOrder(const LoggedCard& card) : card_(card) { previous_ = SetSaveFileLayer(this); }
    ~ClosingOrder() override { SetSaveFileLayer(previous_); }
    THandle createFile(const std::string& path) override {
        const THandle handle = TSaveFileLayer::createFile(path);
        std::lock_guard<std::mutex> lock(mutex_);
        open_[handle] = path;
        return handle;
    }
    void closeFile(THandle handle) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closedAfter_[open_[handle]] = card_.readCount();
        }
        TSaveFileLayer::closeFile(handle);
    }
    // The card's reads before the file was closed (the last time).
    size_t closedAfter(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = closedAfter_.find(path);
        return it == closedAfter_.end() ? SIZE_MAX : it->second;
    }

private:
    const LoggedCard& card_;
    TSaveFileLayer* previous_;
    mutable std::mutex mutex_;
    std::map<THandle, std::string> open_;
    std::map<std::string, size_t> closedAfter_;
};

class FailingRunsGenerator : public ::testing::Test {
protected:
    struct Road {
        const char* what;
        uint32_t fileSystems;
    };
    // The files a run saved: by the card offset their data starts at (a photo the carver and a reader both found
    // twice), the saved bytes.
    using Files = std::multimap<int64_t, std::vector<uint8_t>>;

    void TearDown() override {
        rec.waitForActiveRecoveryThread();
        rec.setDisk(nullptr);
    }

    Files scanAndSave(TDisk* disk, uint32_t fileSystems) {
        struct Detach {
            TRecovery& rec;
            ~Detach() { rec.setDisk(nullptr); }
        } detach{rec};
        const std::string folder = dir.file("saved" + std::to_string(runs++));
        TVector<TVolumeItem*> list{16};
        ScanAndSave(rec, dispatcher, list, disk, folder, fileSystems);
        Files files;
        for (uint32_t i = 0; i < list.count(); ++i)
            files.emplace(list.get(i)->getFirstDataBlock() * kBlock, ReadFileBytes(folder + "/" + list.get(i)->name));
        return files;
    }

    ScopedTestLogger log{LL_ERROR};
    ManualDispatcher dispatcher;
    ScopedDataWriteFolders folders;
    ScopedEngineKinds kinds;
    TempDir dir;
    TRecovery rec;
    int runs = 0;
};

TEST_F(FailingRunsGenerator, NoGoodSectorTheCardServedIsSavedAsZerosAndNoFailingSectorIsAskedForTwice) {
    QV_REQUIRE_FS_FIXTURE(image, "flaky", "flaky.img");
    const std::vector<uint8_t> card = ReadFileBytes(image);
    ASSERT_EQ(card.size(), static_cast<size_t>(kSectors * kBlock));
    static_cast<TRawAnalyser*>(rec.rawAnalyser.get())->setMimeFilter("image/*");
    const uint32_t photos = 1u << fsRaw;
    const uint32_t fat = 1u << fsFAT;
    const Road roads[] = {{"the FAT reader alone", fat}, {"the FAT reader beside the carver", photos | fat},
                          {"Recover Photos", photos}};
    // What each road saves of the sound card: the files whose bytes lie on the card in a row (by their offset, the
    // bytes of the longest), which the check follows sector by sector.
    std::map<int64_t, size_t> inARow[std::size(roads)];
    std::vector<int64_t> photoStarts;
    for (size_t r = 0; r < std::size(roads); ++r) {
        LoggedCard disk(card);
        for (const auto& [offset, bytes] : scanAndSave(&disk, roads[r].fileSystems))
            if (!bytes.empty() && offset + static_cast<int64_t>(bytes.size()) <= static_cast<int64_t>(card.size()) &&
                std::equal(bytes.begin(), bytes.end(), card.begin() + offset))
                inARow[r][offset] = std::max(inARow[r][offset], bytes.size());
        if (roads[r].fileSystems == photos)
            for (const auto& [offset, size] : inARow[r]) photoStarts.push_back(offset / kBlock);
    }
    ASSERT_EQ(photoStarts.size(), 38u);

    // Seeds whose cards the reads of an earlier round left good sectors of as zeros on each road, a 2-sector island
    // at a cache line's first sector among them.
    for (uint32_t seed = 401; seed <= 460; ++seed) {
        const std::vector<TBlockSpan> bad = DrawRuns(seed, photoStarts);
        SCOPED_TRACE("seed " + std::to_string(seed) + ": failing " + Describe(bad));
        std::vector<bool> failing(kSectors, false);
        for (const TBlockSpan& s : bad)
            for (int64_t b = s.first; b <= s.last; ++b) failing[static_cast<size_t>(b)] = true;
        for (size_t r = 0; r < std::size(roads); ++r) {
            SCOPED_TRACE(roads[r].what);
            LoggedCard disk(card);
            for (const TBlockSpan& s : bad) disk.failBlocks(s.first, s.last);
            const Files saved = scanAndSave(&disk, roads[r].fileSystems);
            // What the card served, the sectors asked for alone that failed (by the passing reads apart), and where
            // a passing read of several sectors that failed began.
            std::vector<bool> served(kSectors, false), passingStart(kSectors, false);
            std::vector<int> alone(kSectors, 0), passingAlone(kSectors, 0);
            int64_t failedReads = 0;
            for (const LoggedCard::Read& read : disk.reads()) {
                const size_t first = static_cast<size_t>(read.first);
                if (read.ok) {
                    std::fill_n(served.begin() + read.first, read.count, true);
                    continue;
                }
                ++failedReads;
                if (read.count != 1) {
                    if (read.passing) passingStart[first] = true;
                    continue;
                }
                ++alone[first];
                if (read.passing) ++passingAlone[first];
            }
            // Asked for alone once; the passing reads ask the first sector that fails behind a good one (or at the
            // start of their read) once more.
            for (int64_t s = 0; s < kSectors; ++s) {
                const size_t i = static_cast<size_t>(s);
                const bool firstFailing = s == 0 || !failing[i - 1] || passingStart[i];
                EXPECT_LE(passingAlone[i], firstFailing ? 2 : 1)
                    << "sector " << s << " asked for alone by the passing reads";
                EXPECT_LE(alone[i], 1 + (passingAlone[i] == 2 ? 1 : 0)) << "sector " << s << " asked for alone";
            }
            // Zeros only where the sector's read failed, or in a stretch never served between such sectors.
            const auto failedAlone = [&](int64_t s) { return alone[static_cast<size_t>(s)] > 0; };
            const auto restOfSolidArea = [&](int64_t s) {
                if (served[static_cast<size_t>(s)]) return false;
                int64_t left = s, right = s;
                while (left >= 0 && !served[static_cast<size_t>(left)] && !failedAlone(left)) --left;
                while (right < kSectors && !served[static_cast<size_t>(right)] && !failedAlone(right)) ++right;
                return left >= 0 && right < kSectors && failedAlone(left) && failedAlone(right);
            };
            int64_t lostGood = 0, zeros = 0;
            for (const auto& [offset, bytes] : saved) {
                auto it = inARow[r].find(offset);
                if (it == inARow[r].end()) continue;
                std::vector<TBlockSpan> lost;  // good sectors of this file that are zeros
                const size_t common = std::min(bytes.size(), it->second);
                for (size_t at = 0; at < common; at += kBlock) {
                    const size_t n = std::min<size_t>(kBlock, common - at);
                    if (std::equal(bytes.begin() + at, bytes.begin() + at + n, card.begin() + offset + at)) continue;
                    const int64_t sector = (offset + static_cast<int64_t>(at)) / kBlock;
                    ++zeros;
                    const auto zero = [](uint8_t b) { return b == 0; };
                    EXPECT_TRUE(std::all_of(bytes.begin() + at, bytes.begin() + at + n, zero))
                        << "foreign bytes in sector " << sector;
                    if (failedAlone(sector) || restOfSolidArea(sector)) continue;
                    ++lostGood;
                    if (!lost.empty() && lost.back().last + 1 == sector)
                        lost.back().last = sector;
                    else
                        lost.push_back({sector, sector});
                }
                if (lost.empty()) continue;
                std::string text;
                for (const TBlockSpan& s : lost) {
                    int64_t servedCount = 0, good = 0;
                    for (int64_t b = s.first; b <= s.last; ++b) {
                        servedCount += served[static_cast<size_t>(b)] ? 1 : 0;
                        good += failing[static_cast<size_t>(b)] ? 0 : 1;
                    }
                    text += Format(" %d-%d (%d good, %d served)", {s.first, s.last, good, servedCount});
                }
                ADD_FAILURE() << "the file at sector " << offset / kBlock << " holds zeros where the card served, or "
                              << "where the sector's neighbours did not fail when read alone:" << text;
            }
            RecordProperty("seed" + std::to_string(seed) + "_road" + std::to_string(r),
                           Format("good sectors lost %d, zeros %d, failed reads %d", {lostGood, zeros, failedReads}));
        }
    }
}

// The photos saved whole and the failing reads at the card of seeds 1 to 50 on the Recover Photos road, ten seeds a
// line, as the build that reads failing areas only inside the photos it saves counted them.
constexpr uint16_t kWholeAtLeast[50] = {
    37, 35, 37, 37, 37, 37, 36, 36, 37, 36,
    37, 35, 35, 36, 36, 37, 35, 36, 37, 37,
    35, 35, 36, 35, 36, 35, 35, 36, 37, 36,
    36, 36, 36, 36, 36, 36, 37, 36, 35, 35,
    37, 36, 36, 37, 36, 36, 36, 35, 37, 35};
constexpr uint16_t kFailingReadsAtMost[50] = {
    91, 166, 120, 91, 98, 113, 89, 369, 140, 184,
    110, 298, 247, 120, 182, 29, 361, 243, 110, 138,
    348, 304, 142, 400, 67, 374, 363, 178, 80, 174,
    223, 115, 202, 237, 201, 29, 119, 283, 385, 222,
    18, 172, 224, 294, 180, 239, 91, 334, 16, 208};

TEST_F(FailingRunsGenerator, RecoverPhotosReadsFailingAreasOnlyInsidePhotosItSavesAndWhatReadWellFirst) {
    QV_REQUIRE_FS_FIXTURE(image, "flaky", "flaky.img");
    const std::vector<uint8_t> card = ReadFileBytes(image);
    ASSERT_EQ(card.size(), static_cast<size_t>(kSectors * kBlock));
    static_cast<TRawAnalyser*>(rec.rawAnalyser.get())->setMimeFilter("image/*");
    const uint32_t photos = 1u << fsRaw;
    // The photos of the sound card, by their offset.
    std::map<int64_t, std::vector<uint8_t>> sound;
    std::vector<int64_t> photoStarts;
    {
        LoggedCard disk(card);
        for (const auto& [offset, bytes] : scanAndSave(&disk, photos)) {
            sound[offset] = bytes;
            photoStarts.push_back(offset / kBlock);
        }
    }
    ASSERT_EQ(photoStarts.size(), 38u);

    struct Card {
        uint32_t seed;  // the failing runs of the seed, or (0) those given
        std::vector<TBlockSpan> bad;
        int cancelAtFailingRead;  // the search is cancelled at its failing read of this number (0: never)
        int wholeAtLeast;
        int failingReadsAtMost;
    };
    std::vector<Card> cards;
    for (uint32_t seed = 1; seed <= std::size(kWholeAtLeast); ++seed)
        cards.push_back({seed, DrawRuns(seed, photoStarts), 0, kWholeAtLeast[seed - 1], kFailingReadsAtMost[seed - 1]});
    // A failing area of 1,497 sectors with an island of 3 in the filler between the two halves of the photos, behind
    // the nineteenth photo's end in the cache line that holds it: the search is cancelled while it passes the area.
    cards.push_back({0, {{8600, 9399}, {9403, 10099}}, 25, 19, 26});

    for (const Card& c : cards) {
        SCOPED_TRACE((c.seed > 0 ? "seed " + std::to_string(c.seed) : std::string("the card given")) + ": failing " +
                     Describe(c.bad) +
                     (c.cancelAtFailingRead > 0 ? ", cancelled at failing read " + std::to_string(c.cancelAtFailingRead)
                                                : std::string()));
        LoggedCard disk(card);
        for (const TBlockSpan& s : c.bad) disk.failBlocks(s.first, s.last);
        RecordingListener listener;
        bool searching = true;
        int failingReads = 0;
        if (c.cancelAtFailingRead > 0) {
            rec.listener = &listener;
            disk.onFailingRead = [&] {
                if (searching && ++failingReads == c.cancelAtFailingRead) listener.progressAnswer = false;
            };
        }
        struct Photo {
            int64_t first;  // sectors
            int64_t size;   // bytes
            std::string path;
        };
        std::vector<Photo> saved;
        size_t searchReads = 0;
        const std::string folder = dir.file("saved" + std::to_string(runs++));
        ClosingOrder closing(disk);
        {
            struct Detach {
                TRecovery& rec;
                ~Detach() { rec.setDisk(nullptr); rec.listener = nullptr; }
            } detach{rec};
            TVector<TVolumeItem*> list{16};
            ScanAndSave(rec, dispatcher, list, &disk, folder, photos, [&] {
                searchReads = disk.readCount();
                searching = false;
                listener.progressAnswer = true;
            });
            for (uint32_t i = 0; i < list.count(); ++i) {
                TVolumeItem* item = list.get(i);
                saved.push_back({item->getFirstDataBlock(), item->getSize(), folder + "/" + item->name});
            }
        }
        const std::vector<LoggedCard::Read> reads = disk.reads();
        std::vector<bool> served(kSectors, false), servedInSearch(kSectors, false), inPhoto(kSectors, false);
        std::vector<bool> failedAloneInSearch(kSectors, false);
        for (size_t i = 0; i < reads.size(); ++i)
            if (reads[i].ok) {
                std::fill_n(served.begin() + reads[i].first, reads[i].count, true);
                if (i < searchReads) std::fill_n(servedInSearch.begin() + reads[i].first, reads[i].count, true);
            } else if (i < searchReads && reads[i].count == 1) {
                failedAloneInSearch[static_cast<size_t>(reads[i].first)] = true;
            }
        const auto sectorsOf = [](const Photo& p) { return (p.size + kBlock - 1) / kBlock; };
        for (const Photo& p : saved) std::fill_n(inPhoto.begin() + p.first, sectorsOf(p), true);

        // No failing read of the save outside the photos it writes; its first read of a sector the search did not read
        // well comes after every photo that read well in the search is saved.
        int64_t failing = 0;
        size_t firstCareful = reads.size();
        for (size_t i = 0; i < reads.size(); ++i) {
            const LoggedCard::Read& r = reads[i];
            failing += r.ok ? 0 : 1;
            if (i < searchReads) continue;
            const auto begin = static_cast<size_t>(r.first);
            if (!r.ok) {
                EXPECT_TRUE(std::all_of(inPhoto.begin() + begin, inPhoto.begin() + begin + r.count, std::identity()))
                    << "a failing read of sectors " << r.first << "+" << r.count << " outside the photos saved";
            }
            if (firstCareful == reads.size() &&
                !std::all_of(servedInSearch.begin() + begin, servedInSearch.begin() + begin + r.count, std::identity()))
                firstCareful = i;
        }
        int whole = 0;
        for (const Photo& p : saved) {
            SCOPED_TRACE("the photo at sector " + std::to_string(p.first));
            const auto begin = servedInSearch.begin() + p.first;
            if (std::all_of(begin, begin + sectorsOf(p), std::identity())) {
                EXPECT_LE(closing.closedAfter(p.path), firstCareful) << "read well, and saved after a careful read";
            }
            // Its offset and length as the search gave them; the card's bytes but for sectors the card never served.
            const std::vector<uint8_t> bytes = ReadFileBytes(p.path);
            ASSERT_EQ(static_cast<int64_t>(bytes.size()), p.size);
            ASSERT_LE(p.first * kBlock + p.size, static_cast<int64_t>(card.size()));
            for (int64_t at = 0; at < p.size; at += kBlock) {
                const int64_t n = std::min(kBlock, p.size - at);
                const auto savedAt = bytes.begin() + at;
                if (std::equal(savedAt, savedAt + n, card.begin() + p.first * kBlock + at)) continue;
                const int64_t sector = p.first + at / kBlock;
                EXPECT_TRUE(std::all_of(savedAt, savedAt + n, [](uint8_t b) { return b == 0; }))
                    << "foreign bytes in sector " << sector;
                EXPECT_FALSE(served[static_cast<size_t>(sector)])
                    << "sector " << sector << " served, and saved as zeros";
            }
            auto it = sound.find(p.first * kBlock);
            whole += it != sound.end() && it->second == bytes ? 1 : 0;
        }
        // The photos the search did not read well, in the order the save closed them: those with the fewest sectors
        // the search left untried (neither served nor failed alone) first. A search that ran to the card's end asked
        // for every sector; behind a Cancel a sector never asked for is not one it left untried.
        if (c.cancelAtFailingRead == 0) {
            std::vector<std::pair<size_t, int64_t>> damaged;  // closed after reads, sectors untried
            for (const Photo& p : saved) {
                int64_t untried = 0, notServed = 0;
                for (int64_t b = p.first; b < p.first + sectorsOf(p); ++b) {
                    const auto i = static_cast<size_t>(b);
                    notServed += servedInSearch[i] ? 0 : 1;
                    untried += servedInSearch[i] || failedAloneInSearch[i] ? 0 : 1;
                }
                if (notServed > 0) damaged.push_back({closing.closedAfter(p.path), untried});
            }
            std::sort(damaged.begin(), damaged.end());
            for (size_t i = 1; i < damaged.size(); ++i)
                EXPECT_LE(damaged[i - 1].second, damaged[i].second)
                    << "a photo with " << damaged[i - 1].second << " sectors untried saved before one with "
                    << damaged[i].second;
        }
        EXPECT_GE(whole, c.wholeAtLeast) << "photos saved whole";
        EXPECT_LE(failing, c.failingReadsAtMost) << "failing reads";
        RecordProperty(c.seed > 0 ? "photos_seed" + std::to_string(c.seed) : std::string("photos_cancelled"),
                       Format("whole %d, failing reads %d", {whole, failing}));
    }
}

}  // namespace
