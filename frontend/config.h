#pragma once
// TConfig: the program's settings, read through three INI layers in a fixed order (default beside the
// program, scrambled; setup beside the program, plain; the user's own file in the user configuration folder,
// scrambled); a key present in a later layer overrides the earlier ones, even with an empty value. Only the
// user layer is ever written, and every write goes to its file at once (a whole new file renamed over the
// old one), so a value written survives the program being killed a moment later.
//
// The [main] keys are read while the object is built, before the user layer exists: the data-write path
// templates ("dwptUserConfig_Win", ...), enableUserCfgDiskWrite and enableUserCfgFile take effect from the
// default and setup files only.
//
// One global object exists from InitConfig to FreeConfig; GUI thread only, no lock.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/encrypted_ini_file.h"

class TConfig {
public:
    TConfig();
    ~TConfig();
    TConfig(const TConfig&) = delete;
    TConfig& operator=(const TConfig&) = delete;

    // The layered text of the key; def when no layer has it. A value that is, whole, "true" or "false" in any
    // letter case comes back in lower case; other values as they stand.
    std::string read(std::string_view section, std::string_view key, std::string_view def) const;
    std::string read(std::string_view section, std::string_view key, const char* def) const {
        return read(section, key, std::string_view(def));
    }
    // The same, turned into the kind of the default: "true" / "false" or a number (not 0 is true); a value
    // that is neither gives the default.
    bool read(std::string_view section, std::string_view key, bool def) const;
    // A 32-bit number in decimal (or "$" / "0x" hexadecimal); the default when the value is none.
    int32_t read(std::string_view section, std::string_view key, int32_t def) const;
    // The layers' 64-bit read: decimal, or hexadecimal after "0x" / "0X"; the default when unreadable.
    int64_t readInt64(std::string_view section, std::string_view key, int64_t def) const;

    // Into the user layer and its file; nothing without a user layer. Booleans are written "true" / "false".
    void write(std::string_view section, std::string_view key, std::string_view value);
    void write(std::string_view section, std::string_view key, const char* value) {
        write(section, key, std::string_view(value));
    }
    void write(std::string_view section, std::string_view key, bool value);
    void write(std::string_view section, std::string_view key, int32_t value);
    void writeInt64(std::string_view section, std::string_view key, int64_t value);

    std::unique_ptr<TEncryptedIniFile> defaultIni;  // never null after construction
    std::unique_ptr<TEncryptedIniFile> setupIni;    // null when there is no setup file
    std::unique_ptr<TEncryptedIniFile> userIni;     // null when it could not be made
    std::string defaultFileName, setupFileName, userFileName;
    bool userCfgDiskWrite = true;

private:
    void flushUserLayer();
};

// The global configuration (null outside InitConfig .. FreeConfig).
TConfig* GetConfig();
// Logs "initializing config" and creates the global configuration.
void InitConfig();
// Logs "freeing config" and frees it.
void FreeConfig();
