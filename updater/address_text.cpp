#include "updater/address_text.h"

#include "foundation/mem_ini_file.h"

std::string AddressForLog(std::string_view address) {
    size_t scheme = address.find("://");
    size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    size_t hostEnd = address.find_first_of("/?#", hostStart);
    if (hostEnd == std::string_view::npos) hostEnd = address.size();
    size_t at = address.substr(hostStart, hostEnd - hostStart).rfind('@');
    if (at == std::string_view::npos) return std::string(address);
    return std::string(address.substr(0, hostStart)) + std::string(address.substr(hostStart + at + 1));
}

bool IsWebAddress(std::string_view address) {
    const std::string start = LowerCaseAscii(address.substr(0, 8));
    return start.rfind("http://", 0) == 0 || start.rfind("https://", 0) == 0;
}

std::string PackageFileName(std::string_view address) {
    const size_t end = address.find_first_of("?#");
    if (end != std::string_view::npos) address = address.substr(0, end);
    const size_t slash = address.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? address : address.substr(slash + 1);
    auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
        return -1;
    };
    std::string name;
    for (size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%' && i + 2 < segment.size() && hex(segment[i + 1]) >= 0 && hex(segment[i + 2]) >= 0) {
            name += static_cast<char>(hex(segment[i + 1]) * 16 + hex(segment[i + 2]));
            i += 2;
        } else {
            name += segment[i];
        }
    }
    return name;
}

std::string UnsafeFileNameReason(std::string_view name) {
    if (name.empty()) return "the name is empty";
    if (name == "." || name == "..") return "the name is \"" + std::string(name) + "\"";
    for (char c : name) {
        if (c == '/' || c == '\\') return "the name holds a separator";
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "the name holds a control character";
    }
    return std::string();
}
