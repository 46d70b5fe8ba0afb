/*
 * Serves the update settings from two INI files loaded once into memory. The defaults beside the
 * program and the user's file are read together, with the user's keys checked first. The installed
 * version comes from a per-folder record file that is read and written on each call. The user's
 * choices change only the in-memory copy until save writes them out.
 */
#include "updater/update_settings.h"

#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "updater/ini_text.h"

namespace {

constexpr const char* kSection = "update";
constexpr const char* kDefaultsFileName = "tolvik_defaults.ini";
constexpr const char* kUserFileName = "tolvik.ini";
constexpr const char* kInstalledVersionFileName = "tolvik_installed.ini";
// Readable and writable by the owner only.
constexpr uint32_t kUserFileMode = 0600;
// Every user of the installation reads its version.
constexpr uint32_t kInstalledVersionFileMode = 0644;

}  // namespace

TUpdateSettings::TUpdateSettings(std::string defaultsFile, std::string userFile)
    : defaultsFile_(std::move(defaultsFile)), userFile_(std::move(userFile)) {
    // The load results are ignored, so a missing or unreadable file leaves that store empty, and
    // every key falls through to the other store or to empty text.
    LoadIniFile(defaultsFile_, defaults_);
    LoadIniFile(userFile_, user_);
}

std::unique_ptr<TUpdateSettings> TUpdateSettings::CreateForProgram() {
    std::string userFolder = GlobalOSVars().userAppConfigDir;
    // Without a configuration folder the user's file name stays empty, so save refuses to write
    // and logs why.
    std::string userFile = userFolder.empty() ? std::string() : IncludeTrailingPathDelimiter(userFolder) + kUserFileName;
    return std::make_unique<TUpdateSettings>(GetExecutableDir() + kDefaultsFileName, userFile);
}

std::string TUpdateSettings::readString(std::string_view key) const {
    // "ProductVersion" skips the user's file, so a value an older updater left there is ignored.
    // ValueExists rather than an empty-text test means a key the user set to empty still overrides
    // the default.
    if (key != kSettingProductVersion && user_.ValueExists(kSection, key))
        return user_.ReadString(kSection, key, "");
    return defaults_.ReadString(kSection, key, "");
}

std::string TUpdateSettings::InstalledVersionFile(const std::string& installFolder) {
    return installFolder.empty() ? std::string()
                                 : IncludeTrailingPathDelimiter(installFolder) + kInstalledVersionFileName;
}

std::string TUpdateSettings::installedVersion(const std::string& installFolder) const {
    TMemIniFile record;
    // The record must both load and hold the key. Otherwise the shipped version from the defaults
    // is used, through readString's rule for this key.
    if (LoadIniFile(InstalledVersionFile(installFolder), record) &&
        record.ValueExists(kSection, kSettingProductVersion))
        return record.ReadString(kSection, kSettingProductVersion, "");
    return readString(kSettingProductVersion);
}

bool TUpdateSettings::recordInstalledVersion(const std::string& installFolder, const std::string& version) {
    const std::string file = InstalledVersionFile(installFolder);
    uint32_t error = 0;
    bool written = false;
    // The installation folder must already exist, because unlike save this never creates folders.
    if (!file.empty() && DirectoryExistsUNC(installFolder)) {
        TMemIniFile record;
        // Loading the existing record first keeps any other keys it holds; only "ProductVersion"
        // is replaced.
        LoadIniFile(file, record);
        record.WriteString(kSection, kSettingProductVersion, version);
        try {
            // SaveIniFile may raise; error then stays 0 in the log line below.
            written = SaveIniFile(file, record, kInstalledVersionFileMode, error);
        } catch (const Exception& e) {
            GlobalLog(LL_ERROR, "TUpdateSettings.recordInstalledVersion: " + e.message());
        }
    }
    // One log line covers every failure: an empty or missing folder, an exception, or a failed
    // save.
    if (!written)
        GlobalLogf(LL_ERROR, "TUpdateSettings.recordInstalledVersion: cannot write %s into \"%s\" (error %u)",
                   {version, installFolder, error});
    return written;
}

void TUpdateSettings::writeString(std::string_view key, std::string_view value) {
    // Changes only memory; nothing reaches disk before save.
    user_.WriteString(kSection, key, value);
}

bool TUpdateSettings::save() {
    if (userFile_.empty()) {
        GlobalLog(LL_ERROR, "TUpdateSettings.save: there is no configuration folder to write to");
        return false;
    }
    uint32_t error = 0;
    bool written = false;
    try {
        // The configuration folder may not exist yet on a first save, so it is created before
        // writing.
        ForceDirectoriesUNC(ExtractFilePath(userFile_));
        written = SaveIniFile(userFile_, user_, kUserFileMode, error);
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "TUpdateSettings.save: " + e.message());
    }
    if (!written) {
        GlobalLogf(LL_ERROR, "TUpdateSettings.save: cannot write %s (error %u)", {userFile_, error});
        return false;
    }
    return true;
}
