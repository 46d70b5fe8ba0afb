#pragma once
// TLanguage: the global translator. One language file per locale ("de.lif", "zh_cn.lif"), an INI text in
// UTF-8, in one language folder below the program's folder. A key without a text is logged and shown as the
// key itself. Lookups may run on several threads at once; the tables are replaced only from the GUI thread
// while no engine operation runs.

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/format.h"
#include "foundation/mem_ini_file.h"

class TLanguage {
public:
    TLanguage() = default;
    ~TLanguage() = default;
    TLanguage(const TLanguage&) = delete;
    TLanguage& operator=(const TLanguage&) = delete;

    // Sets up the language folder below the program's folder, loads English, then the locale that fits the
    // user's language or the "-lang" option.
    void setliffoldername(const std::string& folder);
    // Loads code + ".lif" from the language folder; the loaded language stays when that fails.
    bool setLocale(const std::string& code);
    std::string translate(std::string_view section, std::string_view key) const;
    // Fills "{0}", "{1}", ... from the arguments, or, when the text has none of them, formats it.
    std::string translatef(std::string_view section, std::string_view key, FormatArgs args) const;
    std::string translatef(std::string_view section, std::string_view key,
                           std::initializer_list<FormatArg> args) const {
        return translatef(section, key, FormatArgs(args.begin(), args.size()));
    }
    static std::string getLanguageName(std::string_view code);
    static std::vector<std::string> locateLanguageFileLocales(const std::string& folder);
    // The code of the list that fits the user's language (ll_CC first, then ll), lower-cased; else "en".
    static std::string getPreferredLocale(const std::vector<std::string>& codes);

    std::string fileName;
    std::string baseFolder;
    std::string folderName;
    std::shared_ptr<const TMemIniFile> current;
    // English, consulted for keys that the current language lacks.
    std::shared_ptr<const TMemIniFile> fallback;
    std::string locale;
    std::vector<std::string> locales;
};

// The global language object (none before the language module starts and after it stops).
TLanguage* GetLanguage();
// Module start-up: creates the empty global object. Shut-down: frees it and clears the global texts.
void StartLanguageModule();
void StopLanguageModule();

// A translated text (of the key) with "{0}", "{1}", ... filled from the arguments, or, when it has none of
// them, formatted with them; what TLanguage::translatef does with the text it finds.
std::string FillTranslation(std::string text, std::string_view key, FormatArgs args);

// Through the global object (the key itself when there is none); section "main" unless given.
std::string translate(std::string_view key);
std::string translatef(std::string_view key, std::initializer_list<FormatArg> args);
std::string translateSection(std::string_view section, std::string_view key);
std::string translateSectionf(std::string_view section, std::string_view key, std::initializer_list<FormatArg> args);

// Texts that "%globalproductnameshort%" and the like stand for; each holds its own name.
extern std::string globalProductNameShort;
extern std::string globalProductNameLong;
extern std::string globalCompanyName;
extern std::string globalProductURL;
extern std::string globalUpgradeURL;
extern std::string globalBuyURL;
extern std::string globalSupportMail;
