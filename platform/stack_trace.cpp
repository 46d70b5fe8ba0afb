/*
 * Captures stack traces with libbacktrace and turns addresses into function, file and line.
 * InstallUnhandledHandler routes uncaught exceptions, through the terminate handler, and crash
 * signals to one user handler that runs at most once per installation; the process then aborts or
 * re-raises the signal with its default action. One lazily created backtrace state is shared by
 * every call. RemoveUnhandledHandler restores the previous terminate handler and the default
 * action for each signal it took over.
 */
#include "platform/stack_trace.h"

#include <backtrace.h>
#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

backtrace_state* state() {
    // Threaded mode is on; a null file name leaves libbacktrace to find the executable itself, and
    // errors are dropped silently.
    static backtrace_state* s = backtrace_create_state(nullptr, 1, [](void*, const char*, int) {}, nullptr);
    return s;
}

std::string demangle(const char* name) {
    if (name == nullptr) return std::string();
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    // A status other than 0, as for a plain C name, returns the input unchanged.
    std::string out = status == 0 && d ? d : name;
    std::free(d);
    return out;
}

struct Collect {
    std::vector<void*>* frames;
    int skip;
};

std::atomic<TUnhandledHandler> gHandler{nullptr};
std::terminate_handler gPreviousTerminate = nullptr;
// Set by whichever of the terminate or signal paths gets there first, so a second failure inside
// the handler does not call it again.
std::atomic<bool> gHandling{false};
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
// One flag per entry of kSignals, marking the signals whose action was replaced here and must be
// reset.
bool gSignalInstalled[4] = {};

// The frames outside the raising machinery: everything after the last frame that throws.
void splitAtThrow(const std::vector<void*>& all, void*& address, std::vector<void*>& frames) {
    size_t start = 0;
    // Only the first 24 frames are searched, and the last throwing frame among them wins: with
    // __cxa_throw at index 3, the kept frames start at index 4.
    for (size_t i = 0; i < all.size() && i < 24; ++i) {
        std::string fn = DescribeCodeAddress(all[i]).function;
        if (fn.find("__cxa_throw") != std::string::npos || fn.find("__cxa_rethrow") != std::string::npos ||
            fn.find("rethrow_exception") != std::string::npos)
            start = i + 1;
    }
    frames.assign(all.begin() + static_cast<std::ptrdiff_t>(std::min(start, all.size())), all.end());
    address = frames.empty() ? nullptr : frames.front();
}

void onTerminate() {
    TUnhandledHandler handler = gHandler.load();
    if (handler != nullptr && !gHandling.exchange(true)) {
        std::vector<void*> all = CaptureStackTrace(0);
        void* address = nullptr;
        std::vector<void*> frames;
        splitAtThrow(all, address, frames);
        // current_exception is null when terminate was reached without an active exception.
        handler(std::current_exception(), std::string(), address, frames);
    }
    std::abort();
}

void onSignal(int sig, siginfo_t* info, void*) {
    TUnhandledHandler handler = gHandler.load();
    if (handler != nullptr && !gHandling.exchange(true)) {
        std::vector<void*> frames = CaptureStackTrace(1);
        std::string text = std::string(strsignal(sig)) + " (signal " + std::to_string(sig) + ")";
        handler(std::exception_ptr(), text, info ? info->si_addr : nullptr, frames);
    }
    // With the default action back, raising again ends the process as the signal would have.
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

std::vector<void*> CaptureStackTrace(int skip) {
    std::vector<void*> frames;
    frames.reserve(64);
    Collect c{&frames, skip};
    backtrace_simple(
        state(), 1,
        [](void* data, uintptr_t pc) -> int {
            auto* c = static_cast<Collect*>(data);
            // The caller's skip drops frames from the innermost end, on top of the one frame
            // backtrace_simple skips itself.
            if (c->skip > 0) {
                --c->skip;
                return 0;
            }
            // Zero and all-ones are passed over without being counted.
            if (pc == 0 || pc == UINTPTR_MAX) return 0;
            c->frames->push_back(reinterpret_cast<void*>(pc));
            // A nonzero return stops the walk, so at most 128 frames are kept.
            return c->frames->size() >= 128 ? 1 : 0;
        },
        [](void*, const char*, int) {}, &c);
    return frames;
}

TCodeAddressInfo DescribeCodeAddress(void* address) {
    TCodeAddressInfo info;
    if (address == nullptr) return info;
    uintptr_t pc = reinterpret_cast<uintptr_t>(address);
    // A return address points behind its call: look up the call itself.
    uintptr_t lookup = pc > 0 ? pc - 1 : pc;
    // The symbol table names the function fully (class and namespace); the debug information adds the
    // source line, and names the function where the symbol table has nothing.
    backtrace_syminfo(
        state(), lookup,
        [](void* data, uintptr_t, const char* symname, uintptr_t, uintptr_t) {
            if (symname) static_cast<TCodeAddressInfo*>(data)->function = demangle(symname);
        },
        [](void*, const char*, int) {}, &info);
    backtrace_pcinfo(
        state(), lookup,
        [](void* data, uintptr_t, const char* file, int line, const char* function) -> int {
            auto* i = static_cast<TCodeAddressInfo*>(data);
            // A name from the symbol table wins; the debug name only fills the gap.
            if (function && i->function.empty()) i->function = demangle(function);
            if (file) i->file = file;
            i->line = line;
            return 1;  // the innermost (inlined) frame is enough
        },
        [](void*, const char*, int) {}, &info);
    return info;
}

void InstallUnhandledHandler(TUnhandledHandler handler) {
    state();  // prepared now, not inside a failing process
    gHandler.store(handler);
    gHandling.store(false);
    std::terminate_handler previous = std::set_terminate(onTerminate);
    // A repeated install finds its own handler and keeps the one saved first, so removal still
    // restores the original.
    if (previous != onTerminate) gPreviousTerminate = previous;
    for (int i = 0; i < 4; ++i) {
        struct sigaction current {};
        // A signal already taken over by an earlier install is skipped.
        if (sigaction(kSignals[i], nullptr, &current) != 0 || gSignalInstalled[i]) continue;
        // Only a signal at its default action is replaced; a plain handler or SIG_IGN stays, as do
        // SA_SIGINFO handlers.
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler != SIG_DFL) continue;
        if ((current.sa_flags & SA_SIGINFO) != 0) continue;  // someone else's handler
        struct sigaction sa {};
        sa.sa_sigaction = onSignal;
        // SA_ONSTACK runs onSignal on the alternate stack set up below, which is registered only
        // for the thread of the first install.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&sa.sa_mask);
        if (sigaction(kSignals[i], &sa, nullptr) == 0) gSignalInstalled[i] = true;
    }
    // A stack of its own for the signal handler, so a stack overflow can still be reported.
    static std::once_flag altStack;
    std::call_once(altStack, [] {
        // Static, so the memory outlives this call.
        static char memory[64 * 1024];
        stack_t ss{};
        ss.ss_sp = memory;
        ss.ss_size = sizeof memory;
        sigaltstack(&ss, nullptr);
    });
}

void RemoveUnhandledHandler() {
    gHandler.store(nullptr);
    std::set_terminate(gPreviousTerminate);
    gPreviousTerminate = nullptr;
    for (int i = 0; i < 4; ++i) {
        if (!gSignalInstalled[i]) continue;
        // Only default actions were ever replaced, so resetting to the default restores what was
        // there before.
        signal(kSignals[i], SIG_DFL);
        gSignalInstalled[i] = false;
    }
}

// noinline keeps a real call, so the return address is the call site in the caller.
__attribute__((noinline)) void* CallerAddress() { return __builtin_return_address(0); }
