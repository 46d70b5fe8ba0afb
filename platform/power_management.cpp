/*
 * Hands out keep-awake tokens and ties each token, through the login-manager bus, to an inhibitor
 * descriptor that is closed when the token is withdrawn or the service is destroyed. One mutex
 * guards the token counter and the token-to-descriptor map. PowerManagement returns an installed
 * service, or else a built-in one made lazily and named by ProgramNameForRequests.
 */
#include "platform/power_management.h"

#include <unistd.h>

#include <atomic>
#include <utility>

#include "platform/login_manager_bus.h"
#include "platform/os_env.h"

TInhibitorPowerManagement::TInhibitorPowerManagement(ILoginManagerBus& bus, std::string who)
    : bus_(bus), who_(std::move(who)) {}

TInhibitorPowerManagement::~TInhibitorPowerManagement() {
    for (const auto& [token, fd] : locks_) ::close(fd);
}

TActivityToken TInhibitorPowerManagement::StartActivity() {
    TActivityToken token;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        token = ++lastToken_;
    }
    // The bus is asked outside the lock: a slow login manager does not hold up withdrawals.
    const int fd = bus_.inhibit(kWhat, who_, kWhy, kMode);
    // A negative descriptor means the bus granted nothing; the token goes back anyway and maps to
    // no lock.
    if (fd >= 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        locks_[token] = fd;
    }
    return token;
}

void TInhibitorPowerManagement::StopActivity(TActivityToken token) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = locks_.find(token);
        // Token 0, an unknown token or one already withdrawn stops here, so no descriptor is
        // closed twice.
        if (it == locks_.end()) return;
        fd = it->second;
        locks_.erase(it);
    }
    ::close(fd);
}

size_t TInhibitorPowerManagement::locksHeld() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return locks_.size();
}

std::string ProgramNameForRequests() {
    const std::string path = ExecutablePath();
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // An empty path, or one ending in a slash, leaves the name empty and takes the fallback.
    return name.empty() ? std::string("quvex") : name;
}

namespace {

IPowerManagement& builtIn() {
    // Made on first use and never destroyed: a worker may withdraw its request while the program ends.
    static TSdBusLoginManager* bus = new TSdBusLoginManager();
    static TInhibitorPowerManagement* service = new TInhibitorPowerManagement(*bus, ProgramNameForRequests());
    return *service;
}

std::atomic<IPowerManagement*> installed{nullptr};

}  // namespace

IPowerManagement& PowerManagement() {
    IPowerManagement* p = installed.load(std::memory_order_acquire);
    return p ? *p : builtIn();
}

IPowerManagement* SetPowerManagement(IPowerManagement* service) {
    return installed.exchange(service, std::memory_order_acq_rel);
}
