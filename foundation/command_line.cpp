/*
 * Keeps the command line in a function-local static vector, built on first use; the setters
 * replace it and the getters read it.
 */
#include "foundation/command_line.h"

namespace {

std::vector<std::string>& args() {
    static std::vector<std::string> a;
    return a;
}

}  // namespace

void SetCommandLine(std::vector<std::string> a) { args() = std::move(a); }

void SetCommandLine(int argc, const char* const* argv) {
    std::vector<std::string> a;
    // A null argv entry becomes an empty string.
    for (int i = 0; i < argc; ++i) a.emplace_back(argv[i] ? argv[i] : "");
    SetCommandLine(std::move(a));
}

const std::vector<std::string>& CommandLineArgs() { return args(); }

// An empty list, with not even a program path, gives 0 rather than -1.
int ParamCount() { return args().empty() ? 0 : static_cast<int>(args().size()) - 1; }

std::string ParamStr(int i) {
    if (i < 0 || static_cast<size_t>(i) >= args().size()) return std::string();
    return args()[static_cast<size_t>(i)];
}
