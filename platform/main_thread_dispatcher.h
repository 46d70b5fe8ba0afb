#pragma once
// The main-thread dispatcher: the one way in which a worker thread gets something done on the main (GUI)
// thread. invokeBlocking queues a call for the main thread and blocks the caller until the main thread has
// run it; post queues a call and returns at once. The main thread runs queued calls, in the order they were
// queued, whenever it processes its pending events (its event loop, or a wait loop that pumps). Called on
// the main thread itself, both run the call at once.
//
// The front end installs a dispatcher bound to its event loop; tests install one that the test thread pumps.
// Without an installed dispatcher every thread counts as the main thread and calls run in the caller.

#include <functional>

class IMainThreadDispatcher {
public:
    virtual ~IMainThreadDispatcher() = default;

    virtual bool isMainThread() const = 0;
    // Runs fn on the main thread and waits until it has returned. An exception that fn raises is raised
    // again in the caller.
    virtual void invokeBlocking(const std::function<void()>& fn) = 0;
    // Queues fn for the main thread without waiting for it. fn must not throw: nobody is there to hear it.
    virtual void post(std::function<void()> fn) = 0;
    // Runs the calls queued so far. Only the main thread calls it.
    virtual void processPendingEvents() = 0;
};

// The dispatcher in use.
IMainThreadDispatcher& MainThreadDispatcher();
// Installs a dispatcher (nullptr restores the built-in one, which runs every call in its caller); returns the
// previous one (nullptr for the built-in one). The caller keeps ownership.
IMainThreadDispatcher* SetMainThreadDispatcher(IMainThreadDispatcher* dispatcher);
