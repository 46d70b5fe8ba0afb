#pragma once
// Web addresses as the updater logs and files them: the user information of an address ("user:password@")
// never reaches a log line, and a package's file name is the last segment of its address's path. Both the
// address and the names come from the network.

#include <string>
#include <string_view>

// The address without "user:password@" in front of its host; other addresses as they are.
std::string AddressForLog(std::string_view address);
// True for an address that begins with "http://" or "https://" (in any letter case).
bool IsWebAddress(std::string_view address);
// The last segment of the address's path ("setup.zip" of "https://h/a/setup.zip?x=1#top"), percent escapes
// decoded. It may be empty or anything else an escape can make: check it with UnsafeFileNameReason.
std::string PackageFileName(std::string_view address);
// Why a name from the network cannot be one file name inside a folder of ours (empty, ".", "..", a "/" or
// "\", a control character), or empty when it can.
std::string UnsafeFileNameReason(std::string_view name);
