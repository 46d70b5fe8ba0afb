#include "platform/service_control.h"

#include <atomic>

namespace {

class NoServiceControl final : public IServiceControl {
public:
    bool queryState(const std::string&, int32_t&) override { return false; }
    bool stopService(const std::string&) override { return false; }
    bool startService(const std::string&) override { return false; }
};

NoServiceControl builtIn;
std::atomic<IServiceControl*> installed{nullptr};

}  // namespace

IServiceControl& ServiceControl() {
    IServiceControl* c = installed.load(std::memory_order_acquire);
    // The acquire load pairs with the exchange, so an installed object is fully built before its
    // first use here.
    return c ? *c : builtIn;
}

IServiceControl* SetServiceControl(IServiceControl* control) {
    return installed.exchange(control, std::memory_order_acq_rel);
}
