// How far a request has come, as the operation hears it while the device reads the request in pieces (commands of
// the size the device takes, windows of a stream read ahead; disk/read_cancel.h): after each piece, in blocks of the
// request of the outermost disk; the reads themselves stay as they were.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "disk/disk.h"
#include "disk/read_cancel.h"
#include "disk/win_disk_manager.h"
#include "tests/disk/disk_test_helpers.h"
#include "tests/support/memory_disk.h"
#include "tests/support/mount_guard.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

using namespace disk_test;
using Heard = std::vector<std::pair<uint64_t, uint64_t>>;

// A card whose device reads deliver their blocks in pieces of the blocks given, as a device read in commands does.
class PieceCard : public TMemoryDisk {
public:
    PieceCard(int64_t blocks, uint32_t pieceBlocks) : TMemoryDisk(blocks), pieceBlocks_(pieceBlocks) {}
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
        if (!TMemoryDisk::readBlocksImpl(count, buffer, startBlock)) return false;
        for (uint32_t done = 0; done < count; done += pieceBlocks_)
            NoteBytesRead(uint64_t{std::min(pieceBlocks_, count - done)} * 512);
        return true;
    }

private:
    uint32_t pieceBlocks_;
};

// What the operation heard: done and total of each word.
struct HeardProgress : TReadCancelCheck {
    bool readCancelRequested(bool, uint64_t, uint64_t) override { return false; }
    void readProgress(uint64_t done, uint64_t total) override { heard.emplace_back(done, total); }
    Heard heard;
};

}  // namespace

// A request read in one piece after the other tells after each one how far it came, in its own blocks; one read
// through a disk layered over the card counts for the outer request. A request whose reads fail is read block by
// block behind the failure and tells where each block that read lies in it, not the block that failed; through the
// layered disk, whose inner request reads the blocks, it tells the blocks that came (one short at its end). The device
// reads stay those of the same request read without a check.
TEST(ReadProgress, EachPieceTellsHowFarTheRequestCame) {
    ScopedTestLogger log(LL_ERROR);
    const auto blockByBlock = [](std::vector<uint64_t> done) {
        Heard heard;
        for (const uint64_t d : done) heard.emplace_back(d, 20);
        return heard;
    };
    struct Case {
        const char* what;
        bool layered;
        int64_t failing;  // a block that fails, or -1
        int64_t start;
        uint32_t count;
        Heard heard;
    } cases[] = {
        {"one request", false, -1, 100, 40, {{16, 40}, {32, 40}, {40, 40}}},
        {"through a layered disk", true, -1, 100, 40, {{16, 40}, {32, 40}, {40, 40}}},
        {"a failing block", false, 110, 100, 20,
         blockByBlock({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20})},
        {"a failing block through a layered disk", true, 110, 100, 20,
         blockByBlock({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(c.count * 512);
        std::vector<TMemoryDisk::DeviceRead> unheard;
        HeardProgress check;
        for (const bool heard : {false, true}) {
            PieceCard card(1024, 16);
            if (c.failing >= 0) card.failBlocks(c.failing, c.failing);
            TFilterDisk layered(&card);
            TDisk& disk = c.layered ? static_cast<TDisk&>(layered) : card;
            ASSERT_TRUE(disk.open(false));
            if (heard) {
                TScopedReadCancelCheck scope(check);
                EXPECT_TRUE(disk.readBlocks(c.count, buffer.data(), c.start));
                EXPECT_EQ(card.readLog(), unheard);
            } else {
                EXPECT_TRUE(disk.readBlocks(c.count, buffer.data(), c.start));
                unheard = card.readLog();
            }
            disk.close();
        }
        EXPECT_EQ(check.heard, c.heard);
    }
}

// A card attached as a loop device, read as a device node: a request larger than the device's command is read by the
// caller in commands and tells after each; the requests behind the second, which a stream reads ahead (the test waits
// until the device has given the stream their bytes, as a backup's write of the transfer before would), tell as they
// take their window. Each tells its whole at its end, never more, and the bytes are the card's.
TEST(ReadProgress, ADeviceReadInCommandsOrAheadTellsHowFarItCame) {
    TempDir dir;
    constexpr uint32_t kRequest = 8192;  // 4 MiB
    constexpr int kRequests = 4;
    const std::string image = dir.file("card.img");
    std::vector<uint8_t> bytes(size_t{kRequest} * 512 * kRequests);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 512);
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    QV_REQUIRE_LOOP_DEVICES();
    ScopedLoopDevice loop(image, {.readOnly = true});
    ASSERT_TRUE(loop.ok()) << loop.error();
    const std::string queue = "/sys/block/" + loop.name();
    const int64_t commandKiB = std::stoll(ReadFileText(queue + "/queue/max_sectors_kb"));
    // The sectors the device has given so far (its third statistic).
    const auto sectorsRead = [&] {
        std::istringstream stat(ReadFileText(queue + "/stat"));
        uint64_t ios = 0, merges = 0, sectors = 0;
        stat >> ios >> merges >> sectors;
        return sectors;
    };

    TWinDiskManager manager;
    std::string failure;
    TDisk* disk = manager.addImageDisk(loop.device(), true, true, &failure);
    ASSERT_NE(disk, nullptr) << failure;
    ASSERT_TRUE(disk->open(false));
    std::vector<uint8_t> buffer(size_t{kRequest} * 512);
    const uint64_t before = sectorsRead();
    for (int i = 0; i < kRequests; ++i) {
        SCOPED_TRACE(testing::Message() << "request " << i);
        if (i >= 2) {
            const uint64_t ahead = before + uint64_t{kRequest} * (i + 1);
            for (int wait = 0; wait < 2000 && sectorsRead() < ahead; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        HeardProgress check;
        {
            TScopedReadCancelCheck scope(check);
            ASSERT_TRUE(disk->readBlocks(kRequest, buffer.data(), int64_t{i} * kRequest));
        }
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i) * buffer.size()));
        ASSERT_FALSE(check.heard.empty());
        EXPECT_EQ(check.heard.back(), (std::pair<uint64_t, uint64_t>{kRequest, kRequest}));
        for (size_t k = 1; k < check.heard.size(); ++k) {
            EXPECT_LT(check.heard[k - 1].first, check.heard[k].first);
        }
        if (i == 0 && commandKiB * 1024 < int64_t{kRequest} * 512) {
            EXPECT_GE(check.heard.size(), 2u) << "commands of " << commandKiB << " KiB";
        }
    }
    disk->close();
}
