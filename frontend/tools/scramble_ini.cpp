// qv_scramble_ini SOURCE TARGET: writes the plain INI text of SOURCE to TARGET scrambled the way the program's
// default settings are stored (the build makes the program folder's quvex.ini with it; scripts use it to
// prepare a user's settings). Exit status 0 on success, 1 with a message otherwise.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "foundation/encrypted_ini_file.h"
#include "foundation/exceptions.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qv_scramble_ini SOURCE TARGET\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qv_scramble_ini: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    try {
        TCryptedFileStream out(argv[2], kDefaultScrambleKey, 0xFF00);
        const std::string bytes = text.str();
        out.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    } catch (const Exception& e) {
        std::fprintf(stderr, "qv_scramble_ini: cannot write %s: %s\n", argv[2], e.message().c_str());
        return 1;
    }
    return 0;
}
