/*
 * Builds the three configuration layers in the constructor: the default INI (an empty in-memory
 * one when it cannot be read), the optional setup INI, then the user INI. The user file's folder
 * and the user-layer flags come from what the first two layers say. A read passes the key through
 * default, setup and user in turn, and each layer's result becomes the next one's default. The
 * typed reads parse that final text. Writes go only to the user layer and are flushed to its file
 * at once, with failures logged instead of raised. InitConfig and FreeConfig create and destroy
 * the single instance that GetConfig returns.
 */
#include "frontend/config.h"

#include "foundation/file_unc.h"
#include "foundation/logger.h"
#include "foundation/mem_ini_file.h"
#include "foundation/os_environment.h"
#include "platform/stack_trace.h"

namespace {

std::unique_ptr<TConfig> gConfig;

// The program's file name without its extension ("quvex").
std::string programName() {
    std::string name = ExtractFileName(GetExecutableFileName());
    return name.substr(0, name.size() - ExtractFileExt(name).size());
}

// Only a value that is, whole, one of the two words; a folder ".../TrueColor/" keeps its letters.
std::string normaliseBoolean(std::string value) {
    const std::string lower = LowerCaseAscii(value);
    return lower == "true" || lower == "false" ? lower : value;
}

}  // namespace

TConfig::TConfig() {
    userCfgDiskWrite = true;

    // Default layer: the program's own INI file, scrambled.
    defaultFileName = FindResourceFile(programName(), "ini", "");
    if (!defaultFileName.empty()) {
        try {
            GlobalLog(LL_INFO, "reading default config file: " + NativePath(defaultFileName));
            defaultIni = std::make_unique<TEncryptedIniFile>(defaultFileName, 0, 0, true);
        } catch (const Exception&) {
            // A file that fails to load is handled like a missing one.
            defaultIni.reset();
        }
    }
    if (!defaultIni) {
        GlobalLog(LL_ERROR, "cannot read default config file => will use in-memory config!");
        // The name is cleared so that it never points at a file that did not load.
        defaultFileName.clear();
        // This keeps defaultIni non-null, which read and readInt64 rely on because they
        // dereference it unconditionally.
        defaultIni = TEncryptedIniFile::CreateEmpty();
    }

    // Setup layer: plain text.
    setupFileName = FindResourceFile("setup", "ini", "");
    if (!setupFileName.empty()) {
        try {
            GlobalLog(LL_INFO, "reading setup config file: " + NativePath(setupFileName));
            setupIni = std::make_unique<TEncryptedIniFile>(setupFileName, 0, 0, false);
        } catch (const Exception&) {
            // A setup file that fails to load just leaves the layer out; no error is logged.
            setupIni.reset();
        }
    }

    // The data-write path templates, from the two layers read so far.
    for (int kind = 0; kind < kDataWritePathTypeCount; ++kind)
        SetDataWritePathTemplate(kind, read("main", DataWritePathConfigKey(kind), GetDataWritePathTemplate(kind)));

    // At this point userIni is still null, so only the default and setup layers decide this value.
    userCfgDiskWrite = read("main", "enableUserCfgDiskWrite", true);

    // User layer.
    try {
        // When this is false, userFileName stays empty and the in-memory path below is used.
        if (read("main", "enableUserCfgFile", true)) {
            std::string exe = ExtractFileName(GetExecutableFileName());
            userFileName = IncludeTrailingPathDelimiter(GetAllowedDataWritePath(dwptUserConfig)) +
                           exe.substr(0, exe.size() - ExtractFileExt(exe).size()) + ".ini";
            if (FileExistsUNC(userFileName)) {
                GlobalLog(LL_INFO, "reading user config file: " + NativePath(userFileName));
                userIni = std::make_unique<TEncryptedIniFile>(userFileName, 2, 0, true);
            }
        }
        if (!userIni) {
            if (userCfgDiskWrite) {
                GlobalLogf(LL_ERROR, "cannot read user config file => will create new userconfig file %s",
                           {NativePath(userFileName)});
                // Mode 3 creates the empty file at once; without a name it stays an in-memory layer.
                userIni = std::make_unique<TEncryptedIniFile>(userFileName, 3, 0, true);
            } else {
                GlobalLog(LL_ERROR, "disk write is disabled => will create in-memory userconfig");
                userIni = TEncryptedIniFile::CreateEmpty();
            }
        }
    } catch (const Exception& e) {
        // Any exception in this step leaves userIni null. Writes then do nothing, and reads use
        // the other two layers.
        GlobalLogf(LL_ERROR, "TConfig.create: EXCEPTION occured: %s at address: %p ", {e.message(), CallerAddress()});
        userIni.reset();
    }
}

TConfig::~TConfig() = default;

std::string TConfig::read(std::string_view section, std::string_view key, std::string_view def) const {
    std::string v = defaultIni->ReadString(section, key, def);
    if (setupIni) v = setupIni->ReadString(section, key, v);
    if (userIni) v = userIni->ReadString(section, key, v);
    return normaliseBoolean(std::move(v));
}

bool TConfig::read(std::string_view section, std::string_view key, bool def) const {
    // The default is passed in as its own text, so a missing key gives back def. A value of "1" or
    // "-5" gives true, "0" gives false, and "yes" gives def.
    const std::string v = read(section, key, def ? "true" : "false");
    if (v == "true") return true;
    if (v == "false") return false;
    int64_t number = 0;
    return TryStrToInt64(v, number) ? number != 0 : def;
}

int32_t TConfig::read(std::string_view section, std::string_view key, int32_t def) const {
    const std::string v = read(section, key, std::to_string(def));
    int64_t number = 0;
    std::string text = v;
    // "0x1F" becomes "$1F", which TryStrToInt64 reads as 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text = "$" + text.substr(2);
    // Out-of-range values also give the default: "3000000000" passes the parse but exceeds
    // INT32_MAX.
    if (!TryStrToInt64(text, number) || number < INT32_MIN || number > INT32_MAX) return def;
    return static_cast<int32_t>(number);
}

int64_t TConfig::readInt64(std::string_view section, std::string_view key, int64_t def) const {
    // No boolean normalisation here; each layer parses its own text.
    int64_t v = defaultIni->readInt64(section, key, def);
    if (setupIni) v = setupIni->readInt64(section, key, v);
    if (userIni) v = userIni->readInt64(section, key, v);
    return v;
}

void TConfig::flushUserLayer() {
    try {
        // On failure the value set just before stays in the in-memory layer, and the error is only
        // logged.
        userIni->UpdateFile();
    } catch (const Exception& e) {
        GlobalLogf(LL_ERROR, "TConfig.write: cannot write %s: %s", {NativePath(userIni->fileName), e.message()});
    }
}

void TConfig::write(std::string_view section, std::string_view key, std::string_view value) {
    if (!userIni) return;
    userIni->WriteString(section, key, value);
    flushUserLayer();
}

void TConfig::write(std::string_view section, std::string_view key, bool value) {
    write(section, key, value ? "true" : "false");
}

void TConfig::write(std::string_view section, std::string_view key, int32_t value) {
    // Written in decimal, which the int32_t read parses back.
    write(section, key, std::to_string(value));
}

void TConfig::writeInt64(std::string_view section, std::string_view key, int64_t value) {
    if (!userIni) return;
    userIni->writeInt64(section, key, value);
    flushUserLayer();
}

TConfig* GetConfig() { return gConfig.get(); }

void InitConfig() {
    GlobalLog(LL_INFO, "initializing config");
    // Assigning here destroys any earlier instance.
    gConfig = std::make_unique<TConfig>();
}

void FreeConfig() {
    GlobalLog(LL_INFO, "freeing config");
    gConfig.reset();
}
