#include "platform/main_thread_dispatcher.h"

#include <atomic>

namespace {

// Used when no event loop has installed a dispatcher: there is no other thread to hand calls to.
class DirectDispatcher final : public IMainThreadDispatcher {
public:
    bool isMainThread() const override { return true; }
    void invokeBlocking(const std::function<void()>& fn) override { fn(); }
    void post(std::function<void()> fn) override { fn(); }
    void processPendingEvents() override {}
};

DirectDispatcher directDispatcher;
std::atomic<IMainThreadDispatcher*> installedDispatcher{nullptr};

}  // namespace

IMainThreadDispatcher& MainThreadDispatcher() {
    IMainThreadDispatcher* d = installedDispatcher.load(std::memory_order_acquire);
    return d ? *d : directDispatcher;
}

IMainThreadDispatcher* SetMainThreadDispatcher(IMainThreadDispatcher* dispatcher) {
    return installedDispatcher.exchange(dispatcher, std::memory_order_acq_rel);
}
