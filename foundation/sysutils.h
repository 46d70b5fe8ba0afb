#pragma once
// Small routines used across the system.

#include <cstdint>
#include <string>

// A multi-line hexadecimal and character dump of a buffer, for debug logging.
std::string HexDump(const void* buffer, uint32_t length);
