#pragma once
// The SHA-256 of a downloaded package, to compare with the digest the update list names for it.

#include <string>

// Lower-case hexadecimal; empty when the file cannot be read.
std::string FileSha256Hex(const std::string& path);
