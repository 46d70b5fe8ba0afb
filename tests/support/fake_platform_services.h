/*
 * Two recording fakes that each install themselves through the platform setter on construction and
 * put the previous instance back on destruction, so nested fakes must end in reverse order.
 * FakePowerManagement logs every start and stop request under a mutex, together with the calling
 * thread's id. FakeServiceControl simulates one named service whose state, counters and
 * reachability tests read and set directly.
 */
#pragma once
// Recording stand-ins for the keep-awake service and the service manager, installed for the lifetime of
// the object.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/power_management.h"
#include "platform/service_control.h"
#include "platform/thread_id.h"

class FakePowerManagement final : public IPowerManagement {
public:
    struct Call {
        enum Kind { Start, Stop } kind;
        TActivityToken token;
        uint32_t threadId;
    };

    FakePowerManagement() { previous_ = SetPowerManagement(this); }
    ~FakePowerManagement() override { SetPowerManagement(previous_); }

    TActivityToken StartActivity() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Tokens start at 1 and only grow, so each start gets a token that was never handed out
        // before.
        TActivityToken token = ++lastToken_;
        active_.push_back(token);
        calls_.push_back({Call::Start, token, CurrentThreadId()});
        return token;
    }
    void StopActivity(TActivityToken token) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Removes every copy of the token. Stopping an unknown or already stopped token only adds
        // a Stop call.
        active_.erase(std::remove(active_.begin(), active_.end(), token), active_.end());
        calls_.push_back({Call::Stop, token, CurrentThreadId()});
    }
    // Counted atomically, outside the mutex.
    void keepAlive() override { ++keepAliveCount_; }

    // Returns a copy taken under the lock, so tests can read while other threads still call.
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // Requests made and not yet withdrawn.
    std::vector<TActivityToken> activeRequests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return active_;
    }
    uint64_t keepAliveCount() const { return keepAliveCount_.load(); }

private:
    IPowerManagement* previous_;
    mutable std::mutex mutex_;
    TActivityToken lastToken_ = 0;
    std::vector<TActivityToken> active_;
    std::vector<Call> calls_;
    std::atomic<uint64_t> keepAliveCount_{0};
};

// One simulated service; requests for other names fail as for a missing service.
class FakeServiceControl final : public IServiceControl {
public:
    explicit FakeServiceControl(std::string service, int32_t state) : service_(std::move(service)), state(state) {
        previous_ = SetServiceControl(this);
    }
    ~FakeServiceControl() override { SetServiceControl(previous_); }

    bool queryState(const std::string& service, int32_t& out) override {
        // Each counter goes up before any check, so failed requests are counted too.
        ++queries;
        if (service != service_ || unreachable) return false;
        out = state;
        return true;
    }
    // A stop or start changes state only for the simulated service, and only while it is
    // reachable.
    bool stopService(const std::string& service) override {
        ++stops;
        if (service != service_ || unreachable) return false;
        state = ssStopped;
        return true;
    }
    bool startService(const std::string& service) override {
        ++starts;
        if (service != service_ || unreachable) return false;
        state = ssRunning;
        return true;
    }

private:
    std::string service_;
    IServiceControl* previous_;

public:
    int32_t state;
    int queries = 0, stops = 0, starts = 0;
    // Every request fails (no rights).
    bool unreachable = false;
};
