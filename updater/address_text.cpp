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
