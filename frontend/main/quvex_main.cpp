// quvex: the desktop program.

#include <string>
#include <vector>

#include "frontend/startup.h"

int main(int argc, char** argv) {
    // The arguments become strings owned by the startup object, and run's result is the exit
    // status.
    std::vector<std::string> args(argv, argv + argc);
    TQuvexStartup program(std::move(args));
    return program.run();
}
