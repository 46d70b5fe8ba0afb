#pragma once
// TUpdateSettings: the updater's store of its six update settings ("UpdateID", "UpdateURL", "UpdateURLUser",
// "UpdateURLPass", "ProductVersion", "UpdateIgnoreRelease"), in section "update" of INI files:
//   - the defaults beside the program ("tolvik_defaults.ini"), shipped with it and never written;
//   - the user's file ("tolvik.ini" in the user's configuration folder): the user's own choices, whose keys
//     win over the defaults;
//   - the installed version: "ProductVersion" belongs to an installation, not to the user, so that each
//     installation folder answers for itself. An update records it in the installation folder's own
//     "tolvik_installed.ini"; an installation without that record has the version its updater was shipped
//     with (the defaults' "ProductVersion"). The user's file never holds it (a value left there by an older
//     updater is ignored).
// Writes of the user's choices go to the user's file only, and only save() puts them on disk: the whole file
// is written to a new file that only its owner may read (0600, it may hold the password), which then replaces
// the old one. An installation's record is written at once, readable by everyone (0644).
// A missing key reads as empty text. GUI thread only.

#include <memory>
#include <string>
#include <string_view>

#include "foundation/mem_ini_file.h"

constexpr const char* kSettingUpdateID = "UpdateID";
constexpr const char* kSettingUpdateURL = "UpdateURL";
constexpr const char* kSettingUpdateURLUser = "UpdateURLUser";
constexpr const char* kSettingUpdateURLPass = "UpdateURLPass";
constexpr const char* kSettingProductVersion = "ProductVersion";
constexpr const char* kSettingUpdateIgnoreRelease = "UpdateIgnoreRelease";

class TUpdateSettings {
public:
    // Reads both files; a missing or unreadable file counts as empty.
    TUpdateSettings(std::string defaultsFile, std::string userFile);
    // The files of the running program: the defaults in its folder, the user's file in the user's
    // configuration folder.
    static std::unique_ptr<TUpdateSettings> CreateForProgram();

    // "ProductVersion" gives the shipped version (see installedVersion).
    std::string readString(std::string_view key) const;
    // The user's choices; the installed version is recorded with recordInstalledVersion.
    void writeString(std::string_view key, std::string_view value);
    // The version installed in installFolder: its record there, else the shipped "ProductVersion".
    std::string installedVersion(const std::string& installFolder) const;
    // Records the version installed in installFolder; false (with an ERROR line) when it cannot be written.
    bool recordInstalledVersion(const std::string& installFolder, const std::string& version);
    // The record's file in installFolder; empty for an empty folder.
    static std::string InstalledVersionFile(const std::string& installFolder);
    // Writes the user's file; false (with an ERROR line) when it cannot be written.
    bool save();
    // The user's file, as log lines name the store.
    const std::string& fileName() const { return userFile_; }

private:
    std::string defaultsFile_;
    std::string userFile_;
    TMemIniFile defaults_;
    TMemIniFile user_;
};
