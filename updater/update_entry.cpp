/*
 * Builds update-list rows from their text columns and decides whether a row applies to the
 * installed product. The constructor parses Type leniently and normalises the digest text, while
 * the version texts are parsed by TProductVersion. canBeAppliedTo turns any comparison exception
 * into a logged false, and asString is what log lines print.
 */
#include "updater/update_entry.h"

#include <limits>

#include "foundation/exceptions.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "updater/address_text.h"

namespace {

// Strips every byte at or below space from both ends, so control characters count as blanks too.
// With LowerCaseAscii in the constructor, " AB12\r\n" becomes "ab12".
std::string trimmed(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

TUpdateEntry::TUpdateEntry(std::string_view typeText, std::string updateID, std::string_view versionText,
                           std::string_view minVersionText, std::string url, std::string_view sha256)
    : UpdateID(std::move(updateID)),
      Version(versionText),
      MinVersion(minVersionText),
      URL(std::move(url)),
      SHA256(LowerCaseAscii(trimmed(sha256))) {
    // Parsing into 64 bits lets an out-of-range number be told apart from a valid one. For
    // example, "3000000000" parses but exceeds int32, so Type keeps its default 0, as non-numeric
    // text does.
    int64_t type = 0;
    if (TryStrToInt64(typeText, type) && type >= std::numeric_limits<int32_t>::min() &&
        type <= std::numeric_limits<int32_t>::max())
        Type = static_cast<int32_t>(type);
}

bool TUpdateEntry::canBeAppliedTo(const std::string& productUpdateID, const TProductVersion& installed) const {
    try {
        // compare gives 1 when its first argument is higher. With Version 1.2, MinVersion 1.0 and
        // installed 1.1 this is true; with installed 1.2 it is false. A row whose Version equals
        // its MinVersion can never pass both tests.
        return UpdateID == productUpdateID && TProductVersion::compare(Version, installed) == 1 &&
               TProductVersion::compare(installed, MinVersion) >= 0;
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "TUpdateEntry.canBeAppliedTo: exception: " + e.message());
        return false;
    }
}

std::string TUpdateEntry::asString() const {
    return "UpdateID=" + UpdateID + ", Type=" + std::to_string(Type) + ", Version=" + Version.asString() +
           ", MinVersion=" + MinVersion.asString() + ", URL=" + AddressForLog(URL);
}
