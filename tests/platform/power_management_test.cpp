// Keep-awake through the login manager's inhibitor locks: the tokens against a stand-in bus interface, the
// sd-bus client against a private message bus with a stand-in login manager, and, where the machine has a
// system bus with a login manager, the real thing.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/login_manager_bus.h"
#include "platform/power_management.h"
#include "tests/support/test_env.h"

extern char** environ;

namespace {

// Whether the other end of a pipe has been closed: the lock it stood for is given back.
bool hungUp(int readEnd) {
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

bool waitForHangUp(int readEnd) {
    pollfd p{readEnd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1 && (p.revents & POLLHUP) != 0;
}

struct InhibitCall {
    std::string what, who, why, mode;
    int readEnd = -1;  // the login manager's end of the lock
};

// A login manager that hands out the write end of a pipe as the lock, as the real one hands out a FIFO.
class StandInBus final : public ILoginManagerBus {
public:
    ~StandInBus() override {
        for (const InhibitCall& c : calls) ::close(c.readEnd);
    }
    int inhibit(const std::string& what, const std::string& who, const std::string& why,
                const std::string& mode) override {
        if (refuse) return -1;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
        calls.push_back({what, who, why, mode, ends[0]});
        return ends[1];
    }
    bool refuse = false;
    std::vector<InhibitCall> calls;
};

TEST(KeepAwake, EachRequestHoldsASleepAndIdleLockUntilItIsWithdrawn) {
    StandInBus bus;
    TInhibitorPowerManagement power(bus, "quvex");

    const TActivityToken first = power.StartActivity();
    ASSERT_EQ(bus.calls.size(), 1u);
    EXPECT_EQ(bus.calls[0].what, "sleep:idle");
    EXPECT_EQ(bus.calls[0].who, "quvex");
    EXPECT_EQ(bus.calls[0].why, "Recovering data");
    EXPECT_EQ(bus.calls[0].mode, "block");
    const TActivityToken second = power.StartActivity();
    ASSERT_EQ(bus.calls.size(), 2u);
    EXPECT_NE(first, second);
    EXPECT_NE(first, 0u);
    EXPECT_EQ(power.locksHeld(), 2u);
    EXPECT_FALSE(hungUp(bus.calls[0].readEnd));
    power.keepAlive();
    EXPECT_FALSE(hungUp(bus.calls[0].readEnd));

    // Withdrawn in another thread (the worker's), each request gives back its own lock, once.
    std::thread([&] { power.StopActivity(first); }).join();
    EXPECT_TRUE(hungUp(bus.calls[0].readEnd));
    EXPECT_FALSE(hungUp(bus.calls[1].readEnd));
    power.StopActivity(first);
    power.StopActivity(0);
    EXPECT_EQ(power.locksHeld(), 1u);
    power.StopActivity(second);
    EXPECT_TRUE(hungUp(bus.calls[1].readEnd));
    EXPECT_EQ(power.locksHeld(), 0u);
}

TEST(KeepAwake, WithoutALoginManagerTokensAreHandedOutAndHoldNothing) {
    StandInBus bus;
    bus.refuse = true;
    const int descriptors = OpenDescriptorCount();
    {
        TInhibitorPowerManagement power(bus, "quvex");
        const TActivityToken token = power.StartActivity();
        EXPECT_NE(token, 0u);
        EXPECT_EQ(power.locksHeld(), 0u);
        power.StopActivity(token);
    }
    {
        // A lock still held when the service goes is given back then.
        bus.refuse = false;
        TInhibitorPowerManagement power(bus, "quvex");
        power.StartActivity();
    }
    ASSERT_EQ(bus.calls.size(), 1u);
    EXPECT_TRUE(hungUp(bus.calls[0].readEnd));
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);  // the stand-in's read end
}

// ---- The sd-bus client over a private message bus

// A login manager on a bus of its own: it answers Inhibit with the write end of a pipe and keeps the read
// end, from its own thread.
class StandInLoginManager {
public:
    explicit StandInLoginManager(const std::string& address) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0)
            return;
        if (sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                     kVtable, this) < 0 ||
            sd_bus_request_name(bus_, "org.freedesktop.login1", 0) < 0)
            return;
        ready_ = true;
        thread_ = std::thread([this] {
            while (!stop_) {
                int r = sd_bus_process(bus_, nullptr);
                if (r < 0) break;
                if (r == 0) sd_bus_wait(bus_, 50000);
            }
        });
    }
    ~StandInLoginManager() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        sd_bus_flush_close_unref(bus_);
        for (const InhibitCall& c : calls_) ::close(c.readEnd);
    }
    bool ready() const { return ready_; }
    std::vector<InhibitCall> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    static int onInhibit(sd_bus_message* m, void* self, sd_bus_error*) {
        auto* me = static_cast<StandInLoginManager*>(self);
        const char *what, *who, *why, *mode;
        int r = sd_bus_message_read(m, "ssss", &what, &who, &why, &mode);
        if (r < 0) return r;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return -errno;
        {
            std::lock_guard<std::mutex> lock(me->mutex_);
            me->calls_.push_back({what, who, why, mode, ends[0]});
        }
        r = sd_bus_reply_method_return(m, "h", ends[1]);  // the bus sends a copy
        ::close(ends[1]);
        return r;
    }
    static constexpr sd_bus_vtable kVtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Inhibit", "ssss", "h", onInhibit, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };

    sd_bus* bus_ = nullptr;
    bool ready_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<InhibitCall> calls_;
};

// A message bus daemon of the test's own, listening on a socket in a temporary folder.
class PrivateBus {
public:
    explicit PrivateBus(const TempDir& dir) {
        const std::string socket = dir.file("bus");
        const std::string config = dir.file("bus.conf");
        WriteFileBytes(config,
                       "<busconfig><type>session</type><listen>unix:path=" + socket +
                           "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                           "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                           "own=\"*\"/></policy></busconfig>");
        const std::string configArg = "--config-file=" + config;
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(configArg.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
        if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (std::filesystem::exists(socket)) address_ = "unix:path=" + socket;
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

TEST(LoginManagerBus, TheLockComesOverTheBusAndGoesWithItsDescriptor) {
    QV_REQUIRE_TOOL("dbus-daemon");
    TempDir dir;
    PrivateBus daemon(dir);
    ASSERT_FALSE(daemon.address().empty()) << "the message bus daemon did not start";

    {
        // A bus without a login manager: no lock, and an answer at once.
        TSdBusLoginManager client(daemon.address());
        EXPECT_EQ(client.inhibit("sleep:idle", "quvex", "Recovering data", "block"), -1);
    }

    StandInLoginManager manager(daemon.address());
    ASSERT_TRUE(manager.ready());
    TSdBusLoginManager client(daemon.address());
    TInhibitorPowerManagement power(client, "quvex");
    const TActivityToken token = power.StartActivity();
    const std::vector<InhibitCall> calls = manager.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].what, "sleep:idle");
    EXPECT_EQ(calls[0].who, "quvex");
    EXPECT_EQ(calls[0].why, "Recovering data");
    EXPECT_EQ(calls[0].mode, "block");
    EXPECT_EQ(power.locksHeld(), 1u);
    EXPECT_FALSE(hungUp(calls[0].readEnd));
    power.StopActivity(token);
    EXPECT_TRUE(waitForHangUp(calls[0].readEnd));
}

TEST(LoginManagerBus, NoBusAtTheAddressMeansNoLock) {
    TempDir dir;
    TSdBusLoginManager client("unix:path=" + dir.file("nobody-listens"));
    EXPECT_EQ(client.inhibit("sleep:idle", "quvex", "Recovering data", "block"), -1);
}

// The machine's own login manager, where there is one: the lock shows in its list while it is held. Machines
// without a system bus (containers, CI) skip this, under CI too.
TEST(LoginManagerBus, TheSystemLoginManagerListsTheLockWhileItIsHeld) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) GTEST_SKIP() << "this machine has no system bus";
    auto listed = [&] {
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        int found = -1;
        if (sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply, "") >= 0) {
            found = 0;
            sd_bus_message_enter_container(reply, 'a', "(ssssuu)");
            const char *what, *who, *why, *mode;
            uint32_t uid, pid;
            while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
                if (std::string(who) == ProgramNameForRequests() && std::string(why) == "Recovering data" &&
                    std::string(mode) == "block" && pid == static_cast<uint32_t>(::getpid()))
                    ++found;
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return found;
    };
    if (listed() < 0) {
        sd_bus_flush_close_unref(bus);
        GTEST_SKIP() << "the system bus has no login manager";
    }
    TSdBusLoginManager client;
    TInhibitorPowerManagement power(client, ProgramNameForRequests());
    const TActivityToken token = power.StartActivity();
    EXPECT_EQ(power.locksHeld(), 1u);
    EXPECT_EQ(listed(), 1);
    power.StopActivity(token);
    for (int i = 0; i < 100 && listed() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(listed(), 0);
    sd_bus_flush_close_unref(bus);
}

}  // namespace
