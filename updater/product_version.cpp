/*
 * Parses version text into four signed 32-bit parts. versionParts splits the text, decimalPart
 * converts each part, and compare orders two versions part by part from major to revision.
 */
#include "updater/product_version.h"

#include <limits>
#include <vector>

#include "foundation/exceptions.h"
#include "foundation/format.h"

namespace {

// A decimal integer with an optional sign that fits 32 bits; else EConvertError.
int32_t decimalPart(const std::string& text) {
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) throw EConvertError(Format("'%s' is not a valid integer value", {text}));
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        // The check runs before each multiplication, so value stays well inside int64.
        // "2147483648" reaches 2147483648 and only then fails the range check below, while
        // "-2147483648" passes after negation.
        if (text[i] < '0' || text[i] > '9' || value > std::numeric_limits<int32_t>::max())
            throw EConvertError(Format("'%s' is not a valid integer value", {text}));
        value = value * 10 + (text[i] - '0');
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
        throw EConvertError(Format("'%s' is not a valid integer value", {text}));
    return static_cast<int32_t>(value);
}

}  // namespace

namespace {

std::vector<std::string> versionParts(std::string_view text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        // Every character up to the space, controls included, acts like a dot, so " 1..2 .3\tx"
        // gives the parts 1, 2, 3 and x.
        if (c == '.' || static_cast<unsigned char>(c) <= ' ') {
            if (!part.empty()) parts.push_back(std::move(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(std::move(part));
    return parts;
}

}  // namespace

TProductVersion::TProductVersion(std::string_view text) {
    const std::vector<std::string> parts = versionParts(text);
    if (parts.size() != 4) return;
    major = decimalPart(parts[0]);
    minor = decimalPart(parts[1]);
    build = decimalPart(parts[2]);
    revision = decimalPart(parts[3]);
}

bool TProductVersion::TryParse(std::string_view text, TProductVersion& version) {
    if (versionParts(text).size() != 4) return false;
    try {
        version = TProductVersion(text);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

int TProductVersion::compare(const TProductVersion& a, const TProductVersion& b) {
    const int32_t left[] = {a.major, a.minor, a.build, a.revision};
    const int32_t right[] = {b.major, b.minor, b.build, b.revision};
    for (int i = 0; i < 4; ++i) {
        if (left[i] > right[i]) return 1;
        if (left[i] < right[i]) return -1;
    }
    return 0;
}

std::string TProductVersion::asString() const {
    return Format("%d.%d.%d.%d", {major, minor, build, revision});
}
