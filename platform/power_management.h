#pragma once
// Keep-awake requests: while an engine operation runs, the machine must not fall asleep.
//
// A request is identified by the token that StartActivity hands out, not by the thread that made it, so it
// may be withdrawn in any thread (the engine asks in the GUI thread when a worker is created and withdraws
// in the worker when it ends).
//
// The built-in service asks the login manager on the system bus for a sleep-and-idle inhibitor lock
// ("block" mode, the program's name, "Recovering data") for each request and gives the lock back when the
// request is withdrawn. Without a system bus or login manager a request holds nothing and changes nothing;
// the tokens are handed out all the same. Tests install a recording implementation, or give the inhibitor
// service a stand-in bus.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

class ILoginManagerBus;

// 0 stands for no request.
using TActivityToken = uint64_t;

class IPowerManagement {
public:
    virtual ~IPowerManagement() = default;
    // Asks that the machine stays awake until the request is withdrawn; returns the request's token.
    virtual TActivityToken StartActivity() = 0;
    // Withdraws one request; a token of 0 or one already withdrawn changes nothing.
    virtual void StopActivity(TActivityToken token) = 0;
    // Called after every progress hand-over of an operation.
    virtual void keepAlive() = 0;
};

// Keep-awake through the login manager's inhibitor locks: each request holds one lock for its lifetime.
// Thread-safe; destroying it gives back every lock still held.
class TInhibitorPowerManagement final : public IPowerManagement {
public:
    static constexpr const char* kWhat = "sleep:idle";
    static constexpr const char* kWhy = "Recovering data";
    static constexpr const char* kMode = "block";

    // bus: not owned, must outlive the service; who: the program's name as the login manager lists it.
    TInhibitorPowerManagement(ILoginManagerBus& bus, std::string who);
    ~TInhibitorPowerManagement() override;
    TInhibitorPowerManagement(const TInhibitorPowerManagement&) = delete;
    TInhibitorPowerManagement& operator=(const TInhibitorPowerManagement&) = delete;

    TActivityToken StartActivity() override;
    void StopActivity(TActivityToken token) override;
    void keepAlive() override {}

    // The number of requests that hold a lock right now.
    size_t locksHeld() const;

private:
    ILoginManagerBus& bus_;
    const std::string who_;
    mutable std::mutex mutex_;
    TActivityToken lastToken_ = 0;
    std::map<TActivityToken, int> locks_;  // token -> the lock's descriptor
};

// The program's name for such requests: the file name of the running program.
std::string ProgramNameForRequests();

// The keep-awake service in use (the built-in one unless one was installed).
IPowerManagement& PowerManagement();
// Installs a service (nullptr restores the built-in one); returns the previous one (nullptr for the built-in
// one). The caller keeps ownership.
IPowerManagement* SetPowerManagement(IPowerManagement* service);
