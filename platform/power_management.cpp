#include "platform/power_management.h"

#include <atomic>

namespace {

// This system has no per-request sleep inhibition that the engine uses: tokens are handed out and withdrawn
// without effect.
class NoPowerManagement final : public IPowerManagement {
public:
    TActivityToken StartActivity() override { return next_.fetch_add(1) + 1; }
    void StopActivity(TActivityToken) override {}
    void keepAlive() override {}

private:
    std::atomic<TActivityToken> next_{0};
};

NoPowerManagement builtIn;
std::atomic<IPowerManagement*> installed{nullptr};

}  // namespace

IPowerManagement& PowerManagement() {
    IPowerManagement* p = installed.load(std::memory_order_acquire);
    return p ? *p : builtIn;
}

IPowerManagement* SetPowerManagement(IPowerManagement* service) {
    return installed.exchange(service, std::memory_order_acq_rel);
}
