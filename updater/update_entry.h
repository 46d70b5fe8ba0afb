#pragma once
// TUpdateEntry: one row of the update list. A row whose Version equals its MinVersion announces a release
// instead of offering an update. The optional SHA256 column names the package's digest; it is kept as lower-case
// text, empty when the list has no such column or the row leaves it empty.

#include <cstdint>
#include <string>
#include <string_view>

#include "updater/product_version.h"

class TUpdateEntry {
public:
    // The version texts raise EConvertError for a part that is no number; a Type that is no integer gives 0.
    TUpdateEntry(std::string_view typeText, std::string updateID, std::string_view versionText,
                 std::string_view minVersionText, std::string url, std::string_view sha256 = {});

    // Same update id (case-sensitive) and MinVersion <= installed < Version.
    bool canBeAppliedTo(const std::string& productUpdateID, const TProductVersion& installed) const;
    // "UpdateID=P1, Type=1, Version=1.2.0.0, MinVersion=1.0.0.0, URL=..." (the address without user information)
    std::string asString() const;

    int32_t Type = 0;
    std::string UpdateID;
    TProductVersion Version;
    TProductVersion MinVersion;
    std::string URL;
    std::string SHA256;
    bool applicable = false;
};
