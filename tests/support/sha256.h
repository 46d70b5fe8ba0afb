#pragma once
// SHA-256 of a byte range, as lower-case hexadecimal (for comparing files with the digests of fixture lists).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string Sha256Hex(const uint8_t* data, size_t size);
inline std::string Sha256Hex(const std::vector<uint8_t>& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }
inline std::string Sha256Hex(const std::string& bytes) {
    return Sha256Hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
