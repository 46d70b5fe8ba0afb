#pragma once
// Keep-awake requests: while an engine operation runs, the machine must not fall asleep.
//
// A request is identified by the token that StartActivity hands out, not by the thread that made it, so it
// may be withdrawn in any thread (the engine asks in the GUI thread when a worker is created and withdraws
// in the worker when it ends). On this system nothing is asked of the operating system; the requests are
// still made at the same moments, and tests install a recording implementation.

#include <cstdint>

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

// The keep-awake service in use (the built-in one unless one was installed).
IPowerManagement& PowerManagement();
// Installs a service (nullptr restores the built-in one); returns the previous one (nullptr for the built-in
// one). The caller keeps ownership.
IPowerManagement* SetPowerManagement(IPowerManagement* service);
