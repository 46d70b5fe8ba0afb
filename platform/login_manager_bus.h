#pragma once
// The login manager (systemd-logind) on the message bus, as far as keeping the machine awake needs it: an
// inhibitor lock. The login manager holds off what the lock names (sleep, idle) for as long as the file
// descriptor it hands out stays open; closing the descriptor withdraws the lock.
//
// ILoginManagerBus is the seam: the keep-awake service asks through it, tests hand it a stand-in.

#include <string>

class ILoginManagerBus {
public:
    virtual ~ILoginManagerBus() = default;
    // Asks for an inhibitor lock ("Inhibit" of org.freedesktop.login1.Manager): what ("sleep:idle"), who (the
    // program), why (shown to the user by the desktop) and mode ("block"). Returns the lock's descriptor,
    // owned by the caller (close-on-exec), or -1 when there is no bus, no login manager, or it refused.
    virtual int inhibit(const std::string& what, const std::string& who, const std::string& why,
                        const std::string& mode) = 0;
};

// The login manager reached through sd-bus. The bus is connected for each request and let go after it (the
// lock lives in the descriptor, not in the connection), so no connection is shared between threads.
class TSdBusLoginManager final : public ILoginManagerBus {
public:
    // address: a bus address ("unix:path=/run/...") to reach; empty for the system bus.
    explicit TSdBusLoginManager(std::string address = std::string());
    int inhibit(const std::string& what, const std::string& who, const std::string& why,
                const std::string& mode) override;

    // How long one request may wait for the login manager's answer.
    static constexpr unsigned kCallTimeoutMs = 3000;

private:
    std::string address_;
};
