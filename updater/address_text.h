#pragma once
// Web addresses as the updater logs and files them: the user information of an address ("user:password@")
// never reaches a log line, and a package's file name is the last segment of its address's path.

#include <string>
#include <string_view>

// The address without "user:password@" in front of its host; other addresses as they are.
std::string AddressForLog(std::string_view address);
// True for an address that begins with "http://" or "https://" (in any letter case).
bool IsWebAddress(std::string_view address);
