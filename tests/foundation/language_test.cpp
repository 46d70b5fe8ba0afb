/*
 * Tests TLanguage, which picks a locale from the user's environment or a -lang option and looks up
 * texts in .lif files of sections and keys. A fixture builds a temporary program folder with a
 * lang subfolder of three files, points the executable name there and controls LC_ALL. Each test
 * then calls setliffoldername to load the files. Lookups, placeholder filling in translatef and
 * the module-level routines that act on the global TLanguage object are checked against their
 * answers and the lines logged.
 */
#include "foundation/language.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "foundation/command_line.h"
#include "foundation/file_unc.h"
#include "foundation/os_environment.h"
#include "tests/support/test_env.h"
#include "tests/support/test_logger.h"

namespace {

// A program folder with a language folder beside the program.
class LanguageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The English file is the fullest and holds each kind of value the lookup tests need. The
        // German and Chinese files hold only hello, so they exercise the fallback to English.
        ASSERT_EQ(mkdir(dir.file("lang").c_str(), 0755), 0);
        WriteFileBytes(
            dir.file("lang/en.lif"),
            "\xEF\xBB\xBF[main]\r\nhello=Hello\r\nonly_en=English only\r\ntwo=line one\\nline two\r\n"
            "empty=\r\ncompany=by %globalcompanyname%\r\n"
            "args={0} files in {1}\r\nsixtyfour={0} bytes\r\nformat=%d found\r\nmixed={0} and %s\r\n"
            "percent=100% done\r\n[window]\r\ntitle=Window\r\n");
        WriteFileBytes(dir.file("lang/de.lif"), "[main]\r\nhello=Hallo\r\n");
        WriteFileBytes(dir.file("lang/zh_cn.lif"), "[main]\r\nhello=\xE4\xBD\xA0\xE5\xA5\xBD\r\n");
        // The language folder is found relative to the program, so the program's name is
        // redirected into the temporary folder; TearDown clears it again.
        OverrideExecutableFileName(dir.file("quvex"));
        // LC_ALL is saved so that TearDown can restore or unset it, since the tests change it
        // freely.
        saved_ = std::getenv("LC_ALL") ? std::getenv("LC_ALL") : "";
        setLanguageEnv("en_US.UTF-8");
        SetCommandLine({dir.file("quvex")});
    }
    void TearDown() override {
        OverrideExecutableFileName("");
        SetCommandLine(std::vector<std::string>{});
        if (saved_.empty()) unsetenv("LC_ALL");
        else setenv("LC_ALL", saved_.c_str(), 1);
    }
    static void setLanguageEnv(const char* value) { setenv("LC_ALL", value, 1); }

    TempDir dir;
    ScopedTestLogger log{LL_DEBUG};
    std::string saved_;
};

TEST_F(LanguageTest, PreferredLocaleFollowsTheUsersLanguage) {
    struct Case {
        const char* env;
        std::vector<std::string> codes;
        const char* expected;
    };
    // A full code such as de_at wins over its language part de. The language part is tried when
    // the full code is absent, and en is the answer when neither matches. The last row shows that
    // codes are compared without regard to case.
    const Case cases[] = {
        {"zh_CN.UTF-8", {"en", "de", "zh_cn"}, "zh_cn"},
        {"de_AT.UTF-8", {"en", "de", "zh_cn"}, "de"},
        {"de_AT.UTF-8", {"en", "de_at", "de"}, "de_at"},
        {"pt_BR.UTF-8", {"en", "de"}, "en"},
        {"C", {"de", "EN"}, "en"},
    };
    for (const Case& c : cases) {
        setLanguageEnv(c.env);
        EXPECT_EQ(TLanguage::getPreferredLocale(c.codes), c.expected) << c.env;
    }
    EXPECT_EQ(TLanguage::getLanguageName("ZH_TW"), "Chinese (Taiwan)");
    // A code with no known name comes back as given.
    EXPECT_EQ(TLanguage::getLanguageName("xx_YY"), "xx_YY");
}

TEST_F(LanguageTest, SetUpLoadsTheSystemLanguageOverEnglish) {
    setLanguageEnv("de_AT.UTF-8");
    TLanguage language;
    language.setliffoldername("lang");
    EXPECT_EQ(language.locale, "de");
    std::vector<std::string> locales = language.locales;
    std::sort(locales.begin(), locales.end());
    EXPECT_EQ(locales, (std::vector<std::string>{"de", "en", "zh_cn"}));
    EXPECT_EQ(language.translate("main", "hello"), "Hallo");
    EXPECT_EQ(language.translate("main", "only_en"), "English only");  // English answers what German lacks
    // The log line confirms that the locale came from the environment.
    EXPECT_TRUE(log.contains("TLanguage.setliffoldername: trying lang init with new locale: de"));
}

TEST_F(LanguageTest, LangOptionWinsAndAMissingFileKeepsEnglish) {
    SetCommandLine({dir.file("quvex"), "-lang", "zh_cn"});
    TLanguage language;
    language.setliffoldername("lang");
    EXPECT_EQ(language.locale, "zh_cn");

    SetCommandLine({dir.file("quvex"), "-lang", "fr"});
    TLanguage english;
    english.setliffoldername("lang");
    // With no fr.lif the locale stays en and English remains loaded; the logged path joins the
    // folder and file with a backslash.
    EXPECT_EQ(english.locale, "en");
    EXPECT_EQ(english.translate("main", "hello"), "Hello");
    std::string expectedPath = IncludeTrailingPathDelimiter(english.baseFolder) + "lang\\fr.lif";
    EXPECT_TRUE(log.contains("TLanguage.setLocale: " + expectedPath + " not found. Locale=en"));
}

TEST_F(LanguageTest, AFileThatFailsToOpenKeepsTheLanguageInUse) {
    TLanguage language;
    language.setliffoldername("lang");
    ASSERT_TRUE(language.setLocale("de"));
    // A socket passes the existence test but cannot be opened.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string sock = dir.file("lang/xx.lif");
    ASSERT_LT(sock.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // setLocale reports failure yet leaves the German table and locale in place.
    EXPECT_FALSE(language.setLocale("xx"));
    close(fd);
    EXPECT_EQ(language.locale, "de");
    EXPECT_EQ(language.translate("main", "hello"), "Hallo");
}

TEST_F(LanguageTest, LookupsShowMissingKeysAsTheKey) {
    TLanguage language;
    EXPECT_EQ(language.translate("main", "hello"), "hello");  // no table yet: the key, no warning
    EXPECT_TRUE(log.texts().empty());
    language.setliffoldername("lang");
    log.sink().clear();

    EXPECT_EQ(language.translate("main", "missing_key"), "missing_key");
    EXPECT_TRUE(log.contains("translate: not defined section=main, key=missing_key"));
    EXPECT_EQ(language.translate("main", "empty"), "empty");  // an empty value counts as none
    EXPECT_TRUE(log.contains("translate: not defined section=main, key=empty"));
    // Section and key names match without regard to case, and the \n escape in a value comes back
    // as a CR LF pair.
    EXPECT_EQ(language.translate("MAIN", "HELLO"), "Hello");
    EXPECT_EQ(language.translate("window", "title"), "Window");
    EXPECT_EQ(language.translate("main", "two"), "line one\r\nline two");
    EXPECT_EQ(language.translate("main", "company"), "by globalCompanyName");
}

TEST_F(LanguageTest, TranslatefFillsPlaceholdersOrFormats) {
    TLanguage language;
    language.setliffoldername("lang");
    log.sink().clear();
    // {n} placeholders take the arguments in order, and a double fills one with two decimals.
    EXPECT_EQ(language.translatef("main", "args", {12, "C:\\x"}), "12 files in C:\\x");
    EXPECT_EQ(language.translatef("main", "args", {1.5, std::string("y")}), "1.50 files in y");
    EXPECT_EQ(language.translatef("main", "mixed", {"a", "b"}), "a and %s");  // only the placeholder is filled
    // An int64_t argument has no placeholder form, so {0} is dropped and the reason is logged.
    EXPECT_EQ(language.translatef("main", "sixtyfour", {int64_t{5}}), " bytes");
    EXPECT_TRUE(log.contains("unknown argument type in translation string: sixtyfour"));
    EXPECT_EQ(language.translatef("main", "format", {7}), "7 found");
    // When %d meets a string the format fails, so the raw text comes back and a warning names the
    // key.
    EXPECT_EQ(language.translatef("main", "format", {"seven"}), "%d found");
    EXPECT_TRUE(log.contains("Badly formatted translation string -- \"format\"!"));
    EXPECT_EQ(language.translatef("main", "percent", {}), "100% done");
}

TEST_F(LanguageTest, ModuleRoutinesWithoutAndWithTheGlobalObject) {
    // Before StartLanguageModule there is no global object, so translate answers the key itself.
    EXPECT_EQ(translate("hello"), "hello");
    StartLanguageModule();
    GetLanguage()->setliffoldername("lang");
    EXPECT_EQ(translate("hello"), "Hello");
    EXPECT_EQ(translateSection("window", "title"), "Window");
    EXPECT_EQ(translatef("args", {3, "d"}), "3 files in d");
    StopLanguageModule();
    EXPECT_EQ(GetLanguage(), nullptr);
    EXPECT_EQ(globalCompanyName, "");
}

}  // namespace
