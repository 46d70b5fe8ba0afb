#pragma once
// TProductVersion: a four-part product version (major.minor.build.revision) as the update list and the update
// settings write it. A text with another number of parts reads as 0.0.0.0; a part that is no decimal integer
// raises EConvertError.

#include <cstdint>
#include <string>
#include <string_view>

class TProductVersion {
public:
    TProductVersion() = default;
    // Parts end at "." and at any character up to the blank; blanks around parts and empty parts are dropped.
    explicit TProductVersion(std::string_view text);

    // True, with the version, only for a text of exactly four decimal parts.
    static bool TryParse(std::string_view text, TProductVersion& version);
    // 1 when a is greater, -1 when smaller, 0 when equal; the parts are compared in order as signed numbers.
    static int compare(const TProductVersion& a, const TProductVersion& b);
    // "1.2.0.0"
    std::string asString() const;

    int32_t major = 0;
    int32_t minor = 0;
    int32_t build = 0;
    int32_t revision = 0;
};
