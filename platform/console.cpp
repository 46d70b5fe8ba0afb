/*
 * Sends console text and colours to standard output through one shared object that StandardConsole
 * hands out.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

class StdoutConsole final : public IConsoleOutput {
public:
    bool available() override { return fcntlOk(); }
    void setAttribute(uint8_t attribute) override {
        // Escape codes go only to a terminal, so output redirected to a file or pipe stays plain
        // text.
        if (!isatty(STDOUT_FILENO)) return;
        // Console colour order is blue-green-red in bits 0-2; ANSI is red-green-blue.
        static const int ansiOf[8] = {0, 4, 2, 6, 1, 5, 3, 7};
        // Example: 0x0C has colour bits 4 and the bright bit, which gives ansiOf[4] = 1 and code
        // 91.
        int fg = ansiOf[attribute & 7];
        bool bright = (attribute & 8) != 0;
        char buf[16];
        int n = std::snprintf(buf, sizeof buf, "\x1b[%dm", (bright ? 90 : 30) + fg);
        // 0x07, the default grey, resets all attributes instead of selecting colour 37.
        if (attribute == 0x07) n = std::snprintf(buf, sizeof buf, "\x1b[0m");
        write(std::string_view(buf, static_cast<size_t>(n)));
    }
    void write(std::string_view text) override {
        const char* p = text.data();
        size_t left = text.size();
        while (left > 0) {
            ssize_t w = ::write(STDOUT_FILENO, p, left);
            if (w < 0 && errno == EINTR) continue;
            // Any other error, or a write that takes nothing, drops the rest of the text.
            if (w <= 0) return;
            p += w;
            left -= static_cast<size_t>(w);
        }
    }

private:
    static bool fcntlOk() { return fcntl(STDOUT_FILENO, F_GETFD) != -1; }
};

StdoutConsole console;

}  // namespace

IConsoleOutput& StandardConsole() { return console; }
