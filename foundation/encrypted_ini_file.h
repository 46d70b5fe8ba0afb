#pragma once
// Configuration files: TCryptedFileStream scrambles every byte with a one-byte key, TEncryptedIniFile keeps an
// INI table in memory and reads and writes it as a whole, plain or scrambled.
//
// The scrambling is a file-format constant that keeps the shipped default configuration readable; it hides
// nothing from anyone who looks, so nothing secret may be stored through it.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/file_stream.h"
#include "foundation/mem_ini_file.h"

constexpr uint8_t kDefaultScrambleKey = 0xB5;

// Stored byte = (plain byte + 22) XOR key; plain byte = (stored byte XOR key) - 22, modulo 256. The transform
// does not depend on the position, so seeking is free.
class TCryptedFileStream : public TFileStreamUNC {
public:
    TCryptedFileStream(const std::string& fileName, uint16_t mode);
    TCryptedFileStream(const std::string& fileName, uint8_t key, uint16_t mode);

    int64_t Read(void* buffer, int64_t count) override;
    // Scrambles a copy; the caller's bytes stay as they are.
    int64_t Write(const void* buffer, int64_t count) override;

    uint8_t key;
};

class TEncryptedIniFile : public TMemIniFile {
public:
    // Loads the file; a file that cannot be read leaves the table empty and the object without a file.
    TEncryptedIniFile(const std::string& fileName, uint16_t fileMode, uint8_t keyByte, bool encrypted);
    // Without a file: fileName empty, encrypted, key 0 (the default key), mode 2.
    static std::unique_ptr<TEncryptedIniFile> CreateEmpty();
    // Writes unsaved changes; a failure is swallowed here (call UpdateFile to see it).
    ~TEncryptedIniFile() override;

    // A new stream on fileName with fileMode: scrambled when encrypted (keyByte, or the default key for 0).
    std::unique_ptr<TStream> openStream() const;
    // Stores the name; fileMode becomes 2 when the file exists, else 3.
    void setFileName(const std::string& name);
    // Writes the whole table to the file: into a temporary file beside it, flushed to disk, then renamed over
    // the old file, so a failure leaves the old file as it was. Raises the stream's error on failure.
    void UpdateFile() override;
    // The key's value as a signed 64-bit number ("0x" or "0X" in front means hexadecimal); else the default.
    int64_t readInt64(std::string_view section, std::string_view key, int64_t def) const;
    void writeInt64(std::string_view section, std::string_view key, int64_t value);

    std::string fileName;
    bool readOnly = false;
    bool encrypted = true;
    uint8_t keyByte = 0;
    uint16_t fileMode = 2;

private:
    TEncryptedIniFile() = default;
    std::unique_ptr<TStream> openStreamOn(const std::string& name, uint16_t mode) const;
};
