// A backup's progress within its transfers: a medium whose device delivers a transfer in pieces, slowly, hands the
// listener how far each transfer came while it reads (once it has read for 250 ms, then at most every 250 ms), so
// that the bar moves and the time left is measured within a long transfer; the transfers themselves stay the same.
// A cancel answered within a transfer ends the copy behind that transfer.

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disk/read_cancel.h"
#include "engine/operation_result.h"
#include "engine/params.h"
#include "engine/recovery.h"
#include "tests/support/facade_operation_test.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_disk.h"
#include "tests/support/recording_listener.h"
#include "tests/support/test_env.h"

namespace {

// A card whose device delivers each read in pieces of 32 blocks, each taking 200 ms on the test's clock.
class SlowPiecesCard : public TMemoryDisk {
public:
    SlowPiecesCard(int64_t blocks, FakeWallClock* clock) : TMemoryDisk(blocks), clock_(clock) {}
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
        if (!TMemoryDisk::readBlocksImpl(count, buffer, startBlock)) return false;
        for (uint32_t done = 0; done < count; done += 32) {
            if (clock_) clock_->advanceMs(200);
            NoteBytesRead(uint64_t{std::min<uint32_t>(32, count - done)} * 512);
        }
        return true;
    }

private:
    FakeWallClock* clock_;
};

constexpr int64_t kBlocks = 4096;
constexpr uint32_t kTransfer = 256;

class TransferProgressTest : public FacadeOperationTest {
protected:
    void SetUp() override {
        FacadeOperationTest::SetUp();
        facade->scanParams->ScanBurstSize = kTransfer * 512;
    }
    // The percentages the listener heard, in order.
    std::vector<double> percents() const {
        std::vector<double> heard;
        for (const RecordingListener::Call& call : listener.callsOf("onProgress"))
            if (call.percent >= 0) heard.push_back(call.percent);
        return heard;
    }
    std::string image() const { return folders.dir().path() + "/card.img"; }
};

}  // namespace

// Each transfer of 256 blocks takes 1.6 s: the listener hears percentages inside every transfer but the first one's
// first 250 ms, never going back; the card is asked for the same transfers as one whose pieces take no time (whose
// transfers tell nothing of their own), and the image is the card.
TEST_F(TransferProgressTest, TheListenerHearsHowFarEachSlowTransferCame) {
    std::vector<TMemoryDisk::DeviceRead> quickReads;
    {
        SlowPiecesCard quick(kBlocks, nullptr);
        ASSERT_TRUE(facade->doCreateImageFile(&quick, image()));
        quickReads = quick.readLog();
        for (const double percent : percents()) {
            const double blocks = percent / 100 * kBlocks;
            EXPECT_EQ(blocks, std::floor(blocks / kTransfer) * kTransfer) << percent << " % is inside a transfer";
        }
    }
    listener.clear();
    FakeWallClock clock;
    SlowPiecesCard card(kBlocks, &clock);
    ASSERT_TRUE(facade->doCreateImageFile(&card, image()));
    EXPECT_EQ(card.readLog(), quickReads);
    EXPECT_EQ(ReadFileBytes(image()), card.bytes());

    const std::vector<double> heard = percents();
    std::vector<int> inside(kBlocks / kTransfer, 0);
    for (size_t i = 0; i < heard.size(); ++i) {
        if (i > 0) {
            EXPECT_GE(heard[i], heard[i - 1]) << "at " << i;
        }
        const double blocks = heard[i] / 100 * kBlocks;
        const auto transfer = static_cast<size_t>(blocks / kTransfer);
        if (blocks > transfer * kTransfer && transfer < inside.size()) ++inside[transfer];
    }
    for (size_t t = 0; t < inside.size(); ++t) EXPECT_GE(inside[t], 2) << "transfer " << t;
}

// The user cancels at the first percentage heard inside the third transfer (the listener says so once, as the
// program's window does): the transfer is read to its end and written, and the copy ends there, cancelled, before the
// device is asked for the fourth.
TEST_F(TransferProgressTest, ACancelWithinATransferEndsTheCopyBehindIt) {
    FakeWallClock clock;
    SlowPiecesCard card(kBlocks, &clock);
    const double third = 2.0 * kTransfer / kBlocks * 100;
    const double fourth = 3.0 * kTransfer / kBlocks * 100;
    bool answered = false;
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event != "onProgress") return;
        const bool cancel = !answered && call.percent > third && call.percent < fourth;
        answered = answered || cancel;
        listener.progressAnswer = !cancel;
    };
    facade->doCreateImageFile(&card, image());

    EXPECT_TRUE(answered);
    EXPECT_EQ(facade->getOperationResult().outcome, TOperationOutcome::Cancelled);
    EXPECT_EQ(card.readLog().size(), 3u);
    const std::vector<uint8_t> copied = ReadFileBytes(image());
    ASSERT_EQ(copied.size(), size_t{3} * kTransfer * 512);
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), card.bytes().begin()));
}
