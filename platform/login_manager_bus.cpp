#include "platform/login_manager_bus.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kObject = "/org/freedesktop/login1";
constexpr const char* kInterface = "org.freedesktop.login1.Manager";

// The sd-bus objects of one request, released on every way out.
struct Request {
    sd_bus* bus = nullptr;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    ~Request() {
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        sd_bus_flush_close_unref(bus);
    }
};

// Where the system bus listens.
std::string systemBusAddress() {
    const char* fromEnvironment = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment
                                                                  : "unix:path=/run/dbus/system_bus_socket";
}

// A connection to the bus at the address (the system bus when empty); false when there is none. Every call
// on it, the greeting included, waits at most the time-out: a bus that hangs must not hold up the program.
bool connect(const std::string& address, sd_bus*& bus) {
    if (sd_bus_new(&bus) < 0) return false;
    const std::string where = address.empty() ? systemBusAddress() : address;
    return sd_bus_set_address(bus, where.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
           sd_bus_set_method_call_timeout(bus, uint64_t{TSdBusLoginManager::kCallTimeoutMs} * 1000) >= 0 &&
           sd_bus_start(bus) >= 0;
}

}  // namespace

TSdBusLoginManager::TSdBusLoginManager(std::string address) : address_(std::move(address)) {}

int TSdBusLoginManager::inhibit(const std::string& what, const std::string& who, const std::string& why,
                                const std::string& mode) {
    Request r;
    if (!connect(address_, r.bus)) return -1;
    if (sd_bus_message_new_method_call(r.bus, &r.call, kService, kObject, kInterface, "Inhibit") < 0 ||
        sd_bus_message_append(r.call, "ssss", what.c_str(), who.c_str(), why.c_str(), mode.c_str()) < 0)
        return -1;
    if (sd_bus_call(r.bus, r.call, 0, &r.error, &r.reply) < 0) return -1;
    int received = -1;
    if (sd_bus_message_read(r.reply, "h", &received) < 0 || received < 0) return -1;
    // The reply owns the descriptor it carries: keep a copy of our own.
    return fcntl(received, F_DUPFD_CLOEXEC, 3);
}
