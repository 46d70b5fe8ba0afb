#pragma once
// Stack traces and the process-wide handler of failures that nothing else caught.

#include <exception>
#include <string>
#include <vector>

// Return addresses of the calling thread's stack, innermost first, without the given number of innermost
// frames (this routine's own frame is never included).
std::vector<void*> CaptureStackTrace(int skip = 0);

// What the program's debug information (or, without it, its symbol table) says about a code address.
struct TCodeAddressInfo {
    std::string function;  // demangled; empty when unknown
    std::string file;      // source file; empty when unknown
    int line = 0;          // 0 when unknown
};
TCodeAddressInfo DescribeCodeAddress(void* address);

// Called once for a C++ exception that nothing caught (exception set, signalText empty) or for a fatal signal
// (exception empty, signalText naming the signal). address is where it was raised, frames the stack from
// there outwards. The process ends after the handler returns.
using TUnhandledHandler = void (*)(std::exception_ptr exception, const std::string& signalText, void* address,
                                   const std::vector<void*>& frames);
// Installs the handler for uncaught exceptions (std::terminate) and for the fatal signals SIGSEGV, SIGBUS,
// SIGFPE and SIGILL where no other handler is installed (a sanitizer keeps its own).
void InstallUnhandledHandler(TUnhandledHandler handler);
void RemoveUnhandledHandler();

// The code address in the calling function from which this routine was called (for "at address: %p").
void* CallerAddress();
