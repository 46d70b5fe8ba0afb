// The media lister's decisions, drawn by seed over a machine whose looks and probes return only when the test lets
// them: whatever the order in which they return and the window merges them, a look never starts while one runs, a
// device is probed by one probe at a time, and a medium that answered is not probed again while it stays.

#include "frontend/forms/media_lister.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "disk/disk_manager.h"
#include "tests/support/memory_disk.h"

namespace {

// What the gated looks and probes did, and the tickets that hold them.
struct Gates {
    std::mutex lock;
    std::condition_variable changed;
    std::set<int> waiting, released;
    std::map<int, bool> isLook;  // by ticket
    int nextTicket = 0;
    int looksInFlight = 0, probesInFlight = 0, looksEntered = 0;
    bool looksOverlapped = false, probesOverlapped = false;
    std::map<std::string, int> probing;  // probes in flight by device
    std::map<std::string, int> probesOf;  // probes started by medium
    std::vector<std::string> lastLook;  // the keys the last look that returned gave
    bool openAll = false;

    // Registers a look or probe and waits until the test releases it.
    void hold(bool look) {
        std::unique_lock<std::mutex> guard(lock);
        const int ticket = nextTicket++;
        waiting.insert(ticket);
        isLook[ticket] = look;
        changed.notify_all();
        changed.wait(guard, [&] { return openAll || released.count(ticket) > 0; });
        waiting.erase(ticket);
    }
};

// A machine of removable media the test puts in, pulls out or changes (another card of other facts in a reader).
class GatedMachine : public TDiskManager {
public:
    struct Medium {
        int reader;
        int version;
        std::string key() const { return "reader " + std::to_string(reader) + " card " + std::to_string(version); }
    };
    GatedMachine() : TDiskManager("GatedMachine") {}
    void scanForPartitions() override {}
    std::function<std::vector<TMediaGroup>()> mediaGroupLister() const override {
        return [gates = gates, media = media] {
            {
                std::lock_guard<std::mutex> guard(gates->lock);
                gates->looksOverlapped = gates->looksOverlapped || gates->looksInFlight > 0;
                ++gates->looksInFlight;
                ++gates->looksEntered;
            }
            gates->hold(true);
            std::vector<TMediaGroup> groups;
            for (const Medium& medium : media) {
                TMediaGroup group;
                group.key = medium.key();
                group.device = "reader " + std::to_string(medium.reader);
                group.name = group.key;
                group.size = 8 * 512;
                group.diskType = dtRemovable;
                group.probe = [gates, key = group.key, device = group.device] {
                    {
                        std::lock_guard<std::mutex> guard(gates->lock);
                        gates->probesOverlapped = gates->probesOverlapped || gates->probing[device] > 0;
                        ++gates->probing[device];
                        ++gates->probesOf[key];
                        ++gates->probesInFlight;
                    }
                    gates->hold(false);
                    TProbedMedia probed;
                    auto disk = std::make_unique<TMemoryDisk>(8);
                    disk->setName(key);
                    probed.disks.push_back(std::move(disk));
                    std::lock_guard<std::mutex> guard(gates->lock);
                    --gates->probing[device];
                    --gates->probesInFlight;
                    gates->changed.notify_all();
                    return probed;
                };
                groups.push_back(std::move(group));
            }
            std::lock_guard<std::mutex> guard(gates->lock);
            gates->lastLook.clear();
            for (const TMediaGroup& group : groups) gates->lastLook.push_back(group.key);
            --gates->looksInFlight;
            gates->changed.notify_all();
            return groups;
        };
    }

    std::shared_ptr<Gates> gates = std::make_shared<Gates>();
    std::vector<Medium> media;
};

}  // namespace

TEST(MediaLister, LooksAndProbesReturningInAnyOrderNeverOverlapAndAMediumThatAnsweredIsNotProbedAgain) {
    for (uint32_t seed = 1; seed <= 100; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        const auto draw = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
        GatedMachine machine;
        Gates& gates = *machine.gates;
        auto lister = std::make_unique<TMediaLister>();
        int nextReader = 0;
        for (int i = 1 + draw(3); i > 0; --i) machine.media.push_back({nextReader++, 0});
        // Waits until every look and probe started has come to its gate or returned (a probe is the lister's until
        // its thread has handed over what it made).
        int looksStarted = 0;
        const auto settleThreads = [&] {
            for (int i = 0; i < 20000; ++i) {
                {
                    std::lock_guard<std::mutex> guard(gates.lock);
                    int heldProbes = 0, heldLooks = 0;
                    for (const int ticket : gates.waiting)
                        if (gates.released.count(ticket) == 0) (gates.isLook[ticket] ? heldLooks : heldProbes)++;
                    if (heldProbes == gates.probesInFlight && heldLooks == gates.looksInFlight &&
                        gates.looksEntered == looksStarted && gates.probesInFlight == lister->probesRunning())
                        return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        };
        // Why the threads do not settle, where the lister broke a rule.
        const auto overlaps = [&] {
            std::lock_guard<std::mutex> guard(gates.lock);
            const bool looks = gates.looksOverlapped || gates.looksEntered > looksStarted;
            // The lister counts its probes by device: more under way than that is a device probed twice.
            const bool probes = gates.probesOverlapped || gates.probesInFlight > lister->probesRunning();
            return std::string(looks ? "a look started while one ran; " : "") +
                   (probes ? "a device was probed twice at once" : "");
        };
        // The media each merged look showed, and how often each medium came (a look showed it, the one before not).
        std::set<std::string> shown;
        std::map<std::string, int> came;
        const auto merge = [&] {
            const bool looking = lister->looking();
            lister->merge(machine, {});
            if (looking && !lister->looking()) {
                std::lock_guard<std::mutex> guard(gates.lock);
                const std::set<std::string> now(gates.lastLook.begin(), gates.lastLook.end());
                for (const std::string& key : now)
                    if (shown.count(key) == 0) ++came[key];
                shown = now;
            }
        };
        const auto releaseOne = [&](bool look) {
            std::lock_guard<std::mutex> guard(gates.lock);
            std::vector<int> held;
            for (const int ticket : gates.waiting)
                if (gates.isLook[ticket] == look && gates.released.count(ticket) == 0) held.push_back(ticket);
            if (held.empty()) return;
            gates.released.insert(held[static_cast<size_t>(draw(static_cast<int>(held.size())))]);
            gates.changed.notify_all();
        };
        for (int step = 0; step < 60; ++step) {
            switch (draw(6)) {
                case 0: {  // the machine changes
                    const int what = draw(3);
                    if (what == 0 || machine.media.empty()) {
                        machine.media.push_back({nextReader++, 0});
                    } else {
                        const size_t at = static_cast<size_t>(draw(static_cast<int>(machine.media.size())));
                        if (what == 1)
                            machine.media.erase(machine.media.begin() + static_cast<std::ptrdiff_t>(at));
                        else
                            ++machine.media[at].version;
                    }
                    break;
                }
                case 1:
                    looksStarted += lister->looking() ? 0 : 1;
                    lister->list(machine, draw(2) == 0);
                    break;
                case 2: releaseOne(true); break;
                case 3:
                case 4: releaseOne(false); break;
                default: merge(); break;
            }
            ASSERT_TRUE(settleThreads()) << overlaps();
        }
        // The machine as it stands: a look of it starts once the one under way (of before) is merged, and every look
        // and probe is let return and merged until that look is merged and nothing is under way any more. (A look's
        // thread hands its groups over after they are made: a merge may come before, and the next one takes them.)
        bool lookOfNow = false, lookOfNowMerged = false;
        for (int round = 0; round < 20000; ++round) {
            if (lookOfNowMerged && lister->probesRunning() == 0 && !lister->listing()) break;
            if (round > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!lookOfNow && !lister->looking()) {
                ++looksStarted;
                lister->list(machine, false);
                lookOfNow = true;
            }
            ASSERT_TRUE(settleThreads());
            {
                std::lock_guard<std::mutex> guard(gates.lock);
                gates.released.insert(gates.waiting.begin(), gates.waiting.end());
                gates.changed.notify_all();
            }
            ASSERT_TRUE(settleThreads());
            const bool looking = lister->looking();
            merge();
            lookOfNowMerged = lookOfNowMerged || (lookOfNow && looking && !lister->looking());
            ASSERT_TRUE(settleThreads());
        }
        EXPECT_TRUE(lookOfNowMerged);
        EXPECT_FALSE(gates.looksOverlapped) << "a look started while one ran";
        EXPECT_FALSE(gates.probesOverlapped) << "a device was probed twice at once";
        for (const auto& [key, probes] : gates.probesOf)
            EXPECT_LE(probes, came[key]) << key << " was probed again while it stayed";
        std::set<std::string> listed, present;
        for (int32_t i = 0; TDisk* disk = machine.getDisk(i); ++i) listed.insert(disk->getName());
        for (const GatedMachine::Medium& medium : machine.media) present.insert(medium.key());
        EXPECT_EQ(listed, present);
        {
            std::lock_guard<std::mutex> guard(gates.lock);
            gates.openAll = true;
            gates.changed.notify_all();
        }
        lister.reset();
        std::unique_lock<std::mutex> guard(gates.lock);
        ASSERT_TRUE(gates.changed.wait_for(guard, std::chrono::seconds(20),
                                           [&] { return gates.looksInFlight == 0 && gates.probesInFlight == 0; }));
    }
}
