/*
 * Loads per-locale language files into in-memory INI tables and turns keys into display texts.
 * setliffoldername derives the base folder from where the English file lies, loads English and
 * keeps it as the fallback, then picks a locale from the files present, the user's language and a
 * "-lang" option, and loads it through setLocale. translate looks in the current table, then the
 * fallback, then returns the key, expanding line breaks and %global...% markers; translatef hands
 * the result to FillTranslation. The free functions go through the global object that
 * StartLanguageModule creates and StopLanguageModule frees.
 */
#include "foundation/language.h"

#include "foundation/command_line.h"
#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "foundation/stream.h"
#include "foundation/sysutils.h"
#include "platform/native_file.h"
#include "platform/os_env.h"

// Each starts out holding its own name; StartLanguageModule sets the same values again and
// StopLanguageModule empties them.
std::string globalProductNameShort = "globalProductNameShort";
std::string globalProductNameLong = "globalProductNameLong";
std::string globalCompanyName = "globalCompanyName";
std::string globalProductURL = "globalProductURL";
std::string globalUpgradeURL = "globalUpgradeURL";
std::string globalBuyURL = "globalBuyURL";
std::string globalSupportMail = "globalSupportMail";

namespace {

std::unique_ptr<TLanguage> gLanguage;

// The search resumes after the inserted text, so a replacement containing what is never rescanned:
// "a" replaced by "aa" in "a" gives "aa" and stops. An empty what returns at once, since it would
// match at every position forever.
void replaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(what, pos)) != std::string::npos) {
        text.replace(pos, what.size(), with);
        pos += with.size();
    }
}

const struct {
    const char* code;
    const char* name;
} kLanguageNames[] = {
    {"ar", "Arabic"},  {"de", "German"},    {"el", "Greek"},          {"en", "English"},
    {"es", "Spanish"}, {"fr", "French"},    {"it", "Italian"},        {"iw", "Hebrew"},
    {"ja", "Japanese"}, {"ko", "Korean"},   {"nl", "Dutch"},          {"pt", "Portuguese"},
    {"ru", "Russian"}, {"tr", "Turkish"},   {"zh_cn", "Chinese (China)"}, {"zh_tw", "Chinese (Taiwan)"},
    {"cz", "Czech"},   {"da", "Danish"},    {"fi", "Finnish"},        {"hu", "Hungarian"},
    {"no", "Norwegian"}, {"pl", "Polish"},  {"sv", "Swedish"},
};

}  // namespace

void TLanguage::setliffoldername(const std::string& folder) {
    current.reset();
    folderName = folder;
    // baseFolder is the parent of the folder holding the English file, so baseFolder + folderName
    // leads back to that folder; with no English file, the parent of the current directory is
    // used.
    std::string english = FindResourceFile("en", "lif", folder);
    if (!english.empty()) {
        baseFolder = IncludeTrailingPathDelimiter(ExtractFilePath(english)) + ".." + PathDelim;
    } else {
        baseFolder = IncludeTrailingPathDelimiter(NativeCurrentDirectory()) + ".." + PathDelim;
    }
    // current was emptied above, so this clears fallback; it only gets a table again if English
    // loads on the next line.
    fallback = current;
    current.reset();
    GlobalLog(LL_INFO, "TLanguage.setliffoldername: default lang init with locale \"en\"");
    if (setLocale("en")) fallback = current;  // English answers what another language lacks
    locales = locateLanguageFileLocales(IncludeTrailingPathDelimiter(baseFolder) + folderName);
    std::string wanted = getPreferredLocale(locales);
    // A "-lang" value overrides the detected locale; with several, the last wins, and a "-lang" as
    // the final argument has no value and is ignored.
    const auto& args = CommandLineArgs();
    for (size_t i = 1; i + 1 < args.size(); ++i)
        if (args[i] == "-lang") wanted = args[i + 1];
    GlobalLog(LL_INFO, "TLanguage.setliffoldername: trying lang init with new locale: " + wanted);
    setLocale(wanted);
}

bool TLanguage::setLocale(const std::string& code) {
    try {
        // fileName keeps the tried path even when the file is missing or loading throws, while
        // current and locale keep the previous language; any exception becomes a false result.
        fileName = IncludeTrailingPathDelimiter(baseFolder) + folderName + PathDelim + code + ".lif";
        if (!FileExistsUNC(fileName)) {
            if (TLogger* logger = GetLogger())
                logger->logf(LL_ERROR, "TLanguage.setLocale: %s not found. Locale=%s", {fileName, locale});
            return false;
        }
        GlobalLog(LL_INFO, "TLanguage.setLocale: locale file found: " + code);
        GlobalLog(LL_INFO, "TLanguage.setLocale: filename=" + NativePath(fileName));
        // The new table is read completely before it replaces the one in use.
        TMemoryStream content;
        LoadFileToStream(fileName, content);
        auto table = std::make_shared<TMemIniFile>();
        table->SetStrings(SplitTextLines(content.Text()));
        current = std::move(table);
        locale = code;
        GlobalLog(LL_INFO, "TLanguage.setLocale: success");
        return true;
    } catch (...) {
        return false;
    }
}

std::string TLanguage::translate(std::string_view section, std::string_view key) const {
    // The local copy keeps this table alive for the whole lookup even if setLocale swaps current
    // meanwhile. With no table loaded, the key is returned without the escapes and markers below.
    std::shared_ptr<const TMemIniFile> table = current;
    if (!table) return std::string(key);
    std::string value;
    try {
        value = table->ReadString(section, key, "");
        // An empty text counts as missing, so a key present with an empty value also falls through
        // to English and then to the key.
        if (value.empty()) {
            std::shared_ptr<const TMemIniFile> back = fallback;
            if (back) value = back->ReadString(section, key, "");
        }
        if (value.empty()) {
            if (TLogger* logger = GetLogger())
                logger->logf(LL_WARNING, "translate: not defined section=%s, key=%s", {section, key});
            value.assign(key);
        }
        // The two characters backslash and n become a CR LF line break.
        replaceAll(value, "\\n", "\r\n");
        // Markers are matched case-sensitively in lower case, and only when the text contains
        // "%global" at all.
        if (value.find("%global") != std::string::npos) {
            replaceAll(value, "%globalproductnameshort%", globalProductNameShort);
            replaceAll(value, "%globalproductnamelong%", globalProductNameLong);
            replaceAll(value, "%globalcompanyname%", globalCompanyName);
            replaceAll(value, "%globalproducturl%", globalProductURL);
            replaceAll(value, "%globalupgradeurl%", globalUpgradeURL);
            replaceAll(value, "%globalbuyurl%", globalBuyURL);
            replaceAll(value, "%globalsupportmail%", globalSupportMail);
        }
    } catch (...) {
    }
    return value;
}

std::string TLanguage::translatef(std::string_view section, std::string_view key, FormatArgs args) const {
    return FillTranslation(translate(section, key), key, args);
}

// Each argument i fills only its own {i}. Integers wider than 32 bits match no branch: a warning
// is logged and the placeholder becomes empty. Doubles get two decimals, e.g. 3.14159 becomes
// 3.14.
std::string FillTranslation(std::string text, std::string_view key, FormatArgs args) {
    bool anyPlaceholder = false;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string placeholder = "{" + std::to_string(i) + "}";
        if (text.find(placeholder) == std::string::npos) continue;
        anyPlaceholder = true;
        const FormatArg& a = args[i];
        std::string value;
        if (a.kind() == FormatArg::Kind::Signed && a.bits() <= 32) {
            value = std::to_string(a.asSigned());
        } else if (a.kind() == FormatArg::Kind::Unsigned && a.bits() <= 32) {
            value = std::to_string(a.asUnsigned());
        } else if (a.kind() == FormatArg::Kind::Double) {
            value = Format("%.2f", {a.asDouble()});
        } else if (a.kind() == FormatArg::Kind::Text) {
            value.assign(a.asText());
        } else if (TLogger* logger = GetLogger()) {
            logger->log(LL_WARNING, "unknown argument type in translation string: " + std::string(key));
        }
        replaceAll(text, placeholder, value);
    }
    // Once any {i} was filled the text is not passed to Format, so a literal % survives; on a
    // format error the unformatted text is returned.
    if (anyPlaceholder) return text;
    try {
        return Format(text, args);
    } catch (const EConvertError&) {
        GlobalLog(LL_WARNING, "Badly formatted translation string -- \"" + std::string(key) + "\"!");
    } catch (const Exception& e) {
        GlobalLog(LL_WARNING, std::string("Unhandled ") + e.className() +
                                  " exception while translating -- \"" + e.message() + "\"!");
    }
    return text;
}

// "DE" yields German; an unknown code comes back exactly as passed, not lower-cased.
std::string TLanguage::getLanguageName(std::string_view code) {
    std::string lower = LowerCaseAscii(code);
    for (const auto& entry : kLanguageNames)
        if (lower == entry.code) return entry.name;
    return std::string(code);
}

std::vector<std::string> TLanguage::locateLanguageFileLocales(const std::string& folder) {
    std::vector<std::string> codes;
    TSearchRecUNC rec;
    for (uint32_t rc = FindFirstUNC(IncludeTrailingPathDelimiter(folder) + "*.lif", 63, rec); rc == 0;
         rc = FindNextUNC(rec)) {
        if (rec.Name == "." || rec.Name == "..") continue;
        // The code is the file name minus its extension: "zh_cn.lif" gives "zh_cn".
        std::string code = rec.Name.substr(0, rec.Name.size() - ExtractFileExt(rec.Name).size());
        codes.push_back(code);
        GlobalLog(LL_INFO, "TLanguage.locateLanguageFileLocales: found:" + code);
    }
    FindCloseUNC(rec);
    return codes;
}

// lang is tried against every code before fallbackLang, and the lower-cased form is returned
// rather than the list's spelling. With no match or an empty list, "en" is returned even if no
// English file exists.
std::string TLanguage::getPreferredLocale(const std::vector<std::string>& codes) {
    std::string lang, fallbackLang;
    UserLanguage(lang, fallbackLang);
    GlobalLog(LL_INFO, "TLanguage.getPreferredLocale: lang=" + lang);
    GlobalLog(LL_INFO, "TLanguage.getPreferredLocale: fallbacklang=" + fallbackLang);
    for (const std::string& form : {lang, fallbackLang}) {
        std::string lower = LowerCaseAscii(form);
        for (const std::string& code : codes)
            if (LowerCaseAscii(code) == lower) return lower;
    }
    return "en";
}

TLanguage* GetLanguage() { return gLanguage.get(); }

void StartLanguageModule() {
    globalProductNameShort = "globalProductNameShort";
    globalProductNameLong = "globalProductNameLong";
    globalCompanyName = "globalCompanyName";
    globalProductURL = "globalProductURL";
    globalUpgradeURL = "globalUpgradeURL";
    globalBuyURL = "globalBuyURL";
    globalSupportMail = "globalSupportMail";
    // Replacing gLanguage frees any earlier object; the new one has no tables, so lookups return
    // keys until setliffoldername runs.
    gLanguage = std::make_unique<TLanguage>();
}

void StopLanguageModule() {
    gLanguage.reset();
    for (std::string* s : {&globalProductNameShort, &globalProductNameLong, &globalCompanyName, &globalProductURL,
                           &globalUpgradeURL, &globalBuyURL, &globalSupportMail})
        s->clear();
}

std::string translate(std::string_view key) {
    TLanguage* l = GetLanguage();
    return l ? l->translate("main", key) : std::string(key);
}

std::string translatef(std::string_view key, std::initializer_list<FormatArg> args) {
    TLanguage* l = GetLanguage();
    return l ? l->translatef("main", key, args) : std::string(key);
}

std::string translateSection(std::string_view section, std::string_view key) {
    TLanguage* l = GetLanguage();
    return l ? l->translate(section, key) : std::string(key);
}

std::string translateSectionf(std::string_view section, std::string_view key, std::initializer_list<FormatArg> args) {
    TLanguage* l = GetLanguage();
    return l ? l->translatef(section, key, args) : std::string(key);
}
