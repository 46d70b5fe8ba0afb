#pragma once
// Files of a test's program folder: INI layers as the program stores them, and the language files.

#include <string>
#include <vector>

#include "foundation/encrypted_ini_file.h"
#include "foundation/file_unc.h"
#include "foundation/language.h"
#include "foundation/os_environment.h"
#include "frontend/config.h"
#include "tests/support/program_folder.h"
#include "tests/support/test_env.h"

// Writes the lines as an INI file, scrambled like the default and user layers or plain like the setup layer.
inline void WriteIniFile(const std::string& path, const std::vector<std::string>& lines, bool scrambled) {
    ForceDirectoriesUNC(ExtractFilePath(path));
    std::unique_ptr<TEncryptedIniFile> ini = TEncryptedIniFile::CreateEmpty();
    ini->SetStrings(lines);
    ini->encrypted = scrambled;
    ini->setFileName(path);
    ini->UpdateFile();
}

// Restarts the program's configuration with a setup file that puts every data-write folder below
// folder/data/<kind>/, followed by the extra lines.
inline void ConfigureWithDataFolders(const ScopedProgramFolder& folder, const std::vector<std::string>& extra) {
    FreeConfig();
    std::vector<std::string> setup = {"[main]"};
    for (int kind = 0; kind < kDataWritePathTypeCount; ++kind)
        setup.push_back(std::string(DataWritePathConfigKey(kind)) + "=" + folder.file("data") + "/" +
                        DataWritePathTypeName(kind) + "/");
    setup.insert(setup.end(), extra.begin(), extra.end());
    WriteIniFile(folder.file("setup.ini"), setup, false);
    InitConfig();
}

// Reads an INI file the way the program does.
inline std::string ReadIniValue(const std::string& path, const std::string& section, const std::string& key,
                                bool scrambled) {
    TEncryptedIniFile ini(path, 0, 0, scrambled);
    return ini.ReadString(section, key, "<none>");
}

// Puts the data-write path templates back at the end of a test (the configuration changes them).
class ScopedPathTemplates {
public:
    ScopedPathTemplates() {
        for (int kind = 0; kind < kDataWritePathTypeCount; ++kind) saved_.push_back(GetDataWritePathTemplate(kind));
    }
    ~ScopedPathTemplates() {
        for (int kind = 0; kind < kDataWritePathTypeCount; ++kind) SetDataWritePathTemplate(kind, saved_[kind]);
    }

private:
    std::vector<std::string> saved_;
};

// The program's English texts (lang/en.lif of the source tree) in the program folder, and the pictures named,
// loaded as the global language for the object's lifetime.
class ScopedEnglishTexts {
public:
    explicit ScopedEnglishTexts(const ScopedProgramFolder& folder, const std::vector<std::string>& pictures = {}) {
        ForceDirectoriesUNC(folder.file("lang"));
        WriteFileBytes(folder.file("lang/en.lif"), ReadFileText(SourceDir() + "/lang/en.lif"));
        ForceDirectoriesUNC(folder.file("images"));
        for (const std::string& name : pictures)
            WriteFileBytes(folder.file("images/" + name + ".png"), ReadFileBytes(SourceDir() + "/images/" + name + ".png"));
        StartLanguageModule();
        GetLanguage()->setliffoldername("lang");
    }
    ~ScopedEnglishTexts() { StopLanguageModule(); }
    ScopedEnglishTexts(const ScopedEnglishTexts&) = delete;
    ScopedEnglishTexts& operator=(const ScopedEnglishTexts&) = delete;
};
