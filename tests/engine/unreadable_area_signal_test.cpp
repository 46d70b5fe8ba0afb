// The facade's word that an unreadable area is being passed (TRecovery::passingUnreadableArea), as the listener sees
// it at the progress events of a backup: on through the area, between its failing transfers too, and off once the
// reads succeed again, long before the copy ends.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/params.h"
#include "engine/recovery.h"
#include "tests/support/facade_operation_test.h"
#include "tests/support/fake_clock.h"
#include "tests/support/memory_disk.h"
#include "tests/support/recording_listener.h"

namespace {

// A card each of whose device reads takes a second on the test's clock.
class SlowCard : public TMemoryDisk {
public:
    SlowCard(int64_t blocks, FakeWallClock& clock) : TMemoryDisk(blocks), clock_(clock) {}
    bool readBlocksImpl(uint32_t count, void* buffer, int64_t startBlock) override {
        clock_.advanceMs(1000);
        return TMemoryDisk::readBlocksImpl(count, buffer, startBlock);
    }

private:
    FakeWallClock& clock_;
};

using UnreadableAreaSignalTest = FacadeOperationTest;

}  // namespace

// A card of 8192 blocks copied in transfers of 256 blocks, with a solid area of 400 blocks over a transfer and a half
// (2048 to 2447). Whenever the card's last read failed, the listener hears that an area is being passed, also at
// the start of the area's second transfer (before its first read). Behind the area's last block, and before the end
// of the transfer behind the area's last one, it hears that the reads succeed again (3 s of them: 3 reads of this
// card; the good blocks of the area's last transfer, read one by one, may give them), and from there on no more of an
// area (the copy goes on to 100 % and then comes back for the area in passes of its own).
TEST_F(UnreadableAreaSignalTest, ABackupSaysSoThroughTheAreaAndNoMoreOnceReadsSucceedAgain) {
    FakeWallClock clock;
    SlowCard card(8192, clock);
    card.failBlocks(2048, 2447);
    facade->scanParams->ScanBurstSize = 256 * 512;
    struct Event {
        double percent;
        bool passing;
        size_t reads;  // the card's device reads so far
        int pass;
    };
    std::vector<Event> events;
    listener.hook = [&](const RecordingListener::Call& call) {
        if (call.event != "onProgress") return;
        events.push_back(
            {call.percent, facade->passingUnreadableArea(), card.readLog().size(), facade->imagePass.load()});
    };
    const std::string image = folders.dir().path() + "/card.img";

    EXPECT_TRUE(facade->doCreateImageFile(&card, image));

    const double secondTransfer = 2304.0 / 8192 * 100;
    const double behindTheArea = 2448.0 / 8192 * 100;
    const double behindThat = 2816.0 / 8192 * 100;
    int failing = 0;
    int atSecondTransfer = 0;
    int offBehindTheArea = 0;
    int behind = 0;
    for (const Event& e : events) {
        if (e.pass != 0 || e.reads == 0) continue;
        const bool lastFailed = !card.readLog()[e.reads - 1].ok;
        SCOPED_TRACE(testing::Message() << "at " << e.percent << " % after " << e.reads << " reads");
        if (lastFailed) {
            EXPECT_TRUE(e.passing);
            ++failing;
        }
        if (e.percent == secondTransfer) {
            EXPECT_TRUE(e.passing);
            ++atSecondTransfer;
        }
        if (e.percent >= behindTheArea && e.percent < behindThat && !e.passing) ++offBehindTheArea;
        if (e.percent >= behindThat) {
            EXPECT_FALSE(e.passing);
            ++behind;
        }
        if (e.percent < 2048.0 / 8192 * 100) {
            EXPECT_FALSE(e.passing);
        }
    }
    EXPECT_GT(failing, 0);
    EXPECT_GT(atSecondTransfer, 0);
    EXPECT_GT(offBehindTheArea, 0);
    EXPECT_GT(behind, 0);
    EXPECT_FALSE(facade->passingUnreadableArea());  // the reads are over
}
