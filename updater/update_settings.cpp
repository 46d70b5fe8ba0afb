#include "updater/update_settings.h"

#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/os_environment.h"
#include "foundation/stream.h"
#include "foundation/sysutils.h"
#include "platform/native_file.h"

namespace {

constexpr const char* kSection = "update";
constexpr const char* kDefaultsFileName = "tolvik_defaults.ini";
constexpr const char* kUserFileName = "tolvik.ini";
// Readable and writable by the owner only.
constexpr uint32_t kUserFileMode = 0600;

void loadIni(const std::string& path, TMemIniFile& ini) {
    if (path.empty() || !FileExistsUNC(path)) return;
    try {
        TMemoryStream text;
        LoadFileToStream(path, text);
        ini.SetStrings(SplitTextLines(text.Text()));
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "TUpdateSettings: cannot read " + path + ": " + e.message());
    }
}

}  // namespace

TUpdateSettings::TUpdateSettings(std::string defaultsFile, std::string userFile)
    : defaultsFile_(std::move(defaultsFile)), userFile_(std::move(userFile)) {
    loadIni(defaultsFile_, defaults_);
    loadIni(userFile_, user_);
}

std::unique_ptr<TUpdateSettings> TUpdateSettings::CreateForProgram() {
    std::string userFolder = GlobalOSVars().userAppConfigDir;
    std::string userFile = userFolder.empty() ? std::string() : IncludeTrailingPathDelimiter(userFolder) + kUserFileName;
    return std::make_unique<TUpdateSettings>(GetExecutableDir() + kDefaultsFileName, userFile);
}

std::string TUpdateSettings::readString(std::string_view key) const {
    if (user_.ValueExists(kSection, key)) return user_.ReadString(kSection, key, "");
    return defaults_.ReadString(kSection, key, "");
}

void TUpdateSettings::writeString(std::string_view key, std::string_view value) {
    user_.WriteString(kSection, key, value);
}

bool TUpdateSettings::save() {
    if (userFile_.empty()) {
        GlobalLog(LL_ERROR, "TUpdateSettings.save: there is no configuration folder to write to");
        return false;
    }
    std::string text;
    for (const std::string& line : user_.GetStrings()) text += line + "\n";
    const std::string temp = userFile_ + ".new";
    uint32_t error = 0;
    bool written = false;
    try {
        ForceDirectoriesUNC(ExtractFilePath(userFile_));
        NativeDeleteFile(LongPathName(temp));
        NativeHandle handle = NativeOpenFile(LongPathName(temp), NativeAccess::Write, true, &error);
        if (handle != kInvalidNativeHandle) {
            // The permissions are narrowed before the first byte is written.
            written = NativeSetPermissions(LongPathName(temp), kUserFileMode, &error) &&
                      NativeWriteFile(handle, text.data(), text.size()) == static_cast<int64_t>(text.size()) &&
                      NativeFlushFile(handle);
            NativeCloseFile(handle);
        }
        written = written && NativeRenameFile(LongPathName(temp), LongPathName(userFile_), true, &error);
    } catch (const Exception& e) {
        GlobalLog(LL_ERROR, "TUpdateSettings.save: " + e.message());
        written = false;
    }
    if (!written) {
        NativeDeleteFile(LongPathName(temp));
        GlobalLogf(LL_ERROR, "TUpdateSettings.save: cannot write %s (error %u)", {userFile_, error});
        return false;
    }
    NativeFlushDirectory(LongPathName(ExtractFilePath(userFile_)));
    return true;
}
