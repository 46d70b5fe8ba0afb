/*
 * Hands out the EFS raw-import service in use: an installed one from an atomic pointer, else a
 * built-in one that answers not available, error 1 or false.
 */
#include "platform/efs_raw.h"

#include <atomic>

namespace {

// This system has no EFS: nothing can be imported.
class NoEfsRawImport final : public IEfsRawImport {
public:
    bool available() override { return false; }
    uint32_t openForImport(const std::string&, void*&) override { return 1; }
    uint32_t writeRaw(const TEfsImportCallback&, void*) override { return 1; }
    void close(void*) override {}
    bool decrypt(const std::string&) override { return false; }
};

NoEfsRawImport builtIn;
std::atomic<IEfsRawImport*> installed{nullptr};

}  // namespace

IEfsRawImport& EfsRawImport() {
    IEfsRawImport* p = installed.load(std::memory_order_acquire);
    return p ? *p : builtIn;
}

IEfsRawImport* SetEfsRawImport(IEfsRawImport* service) {
    // exchange hands back the previous service in the same atomic step as the install.
    return installed.exchange(service, std::memory_order_acq_rel);
}
