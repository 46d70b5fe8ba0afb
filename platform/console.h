#pragma once
// The process's console: text written in pieces, each with a colour attribute in the classic 16-colour
// console encoding (low nibble foreground, 0x08 bright).

#include <cstdint>
#include <string_view>

class IConsoleOutput {
public:
    virtual ~IConsoleOutput() = default;
    // False when the process has no usable standard output.
    virtual bool available() = 0;
    virtual void setAttribute(uint8_t attribute) = 0;
    virtual void write(std::string_view text) = 0;
};

// Standard output; colours become ANSI escape sequences when it is a terminal.
IConsoleOutput& StandardConsole();
