/*
 * Reads and writes INI text through a file stream that optionally scrambles every byte, and keeps
 * the parsed table in the TMemIniFile base. The constructor reads the whole file in 64 KiB chunks,
 * splits it into lines, cuts comments and hands the lines to SetStrings; UpdateFile joins
 * GetStrings with CRLF and replaces the file through a temporary file beside it. Both directions
 * go through openStreamOn, which picks TCryptedFileStream or TFileStreamUNC from encrypted and
 * keyByte. modified_ decides whether the destructor writes; loading and a successful UpdateFile
 * clear it.
 */
#include "foundation/encrypted_ini_file.h"

#include <vector>

TCryptedFileStream::TCryptedFileStream(const std::string& fileName, uint16_t mode)
    : TCryptedFileStream(fileName, kDefaultScrambleKey, mode) {}

TCryptedFileStream::TCryptedFileStream(const std::string& fileName, uint8_t key, uint16_t mode)
    : TFileStreamUNC(fileName, mode), key(key) {}

int64_t TCryptedFileStream::Read(void* buffer, int64_t count) {
    int64_t n = TFileStreamUNC::Read(buffer, count);
    auto* p = static_cast<uint8_t*>(buffer);
    // Only the n bytes actually read are decoded; XOR first, then 22 off, the reverse of Write,
    // with uint8_t wrapping: key 0 turns a stored 0x10 into 0xFA.
    for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>((p[i] ^ key) - 22);
    return n;
}

int64_t TCryptedFileStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    const auto* p = static_cast<const uint8_t*>(buffer);
    // A copy, because buffer is const and the caller's bytes must stay plain; the base's answer
    // tells how many of count reached the file.
    std::vector<uint8_t> copy(p, p + count);
    for (uint8_t& b : copy) b = static_cast<uint8_t>((b + 22) ^ key);
    return TFileStreamUNC::Write(copy.data(), count);
}

// ---------------------------------------------------------------------------------------------------------

TEncryptedIniFile::TEncryptedIniFile(const std::string& name, uint16_t mode, uint8_t key, bool scrambled) {
    setFileName(name);
    // Set after setFileName, because setFileName also assigns fileMode, which the caller's mode
    // then replaces.
    readOnly = false;
    encrypted = scrambled;
    keyByte = key;
    fileMode = mode;
    try {
        std::unique_ptr<TStream> stream = openStream();
        std::string text;
        char chunk[65536];
        for (;;) {
            int64_t n = stream->Read(chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(chunk, static_cast<size_t>(n));
        }
        std::vector<std::string> lines = SplitTextLines(text);
        for (std::string& line : lines) {
            // Every ";" ends the line's content, one inside a value as well.
            size_t semicolon = line.find(';');  // a comment runs from the first ";" to the line's end
            if (semicolon != std::string::npos) line.resize(semicolon);
        }
        SetStrings(lines);
    } catch (const Exception&) {
        // Any Exception from opening or reading, EFOpenError included, leaves fileName empty,
        // which makes UpdateFile return at once.
        setFileName(std::string());
    }
    // Cleared after SetStrings, so a freshly loaded table is not written back by the destructor.
    modified_ = false;
}

std::unique_ptr<TEncryptedIniFile> TEncryptedIniFile::CreateEmpty() {
    return std::unique_ptr<TEncryptedIniFile>(new TEncryptedIniFile());
}

TEncryptedIniFile::~TEncryptedIniFile() {
    if (!modified_) return;
    try {
        // A destructor must not throw, so a failed write is dropped here.
        UpdateFile();
    } catch (...) {
    }
}

std::unique_ptr<TStream> TEncryptedIniFile::openStreamOn(const std::string& name, uint16_t mode) const {
    // keyByte 0 picks kDefaultScrambleKey, so CreateEmpty's key 0 scrambles with the default key.
    if (encrypted) return std::make_unique<TCryptedFileStream>(name, keyByte != 0 ? keyByte : kDefaultScrambleKey, mode);
    return std::make_unique<TFileStreamUNC>(name, mode);
}

std::unique_ptr<TStream> TEncryptedIniFile::openStream() const { return openStreamOn(fileName, fileMode); }

void TEncryptedIniFile::setFileName(const std::string& name) {
    fileName = name;
    // In openByMode, 2 opens the existing file read-write and 3 (low nibble) creates it.
    fileMode = FileExistsUNC(name) ? 2 : 3;
}

void TEncryptedIniFile::UpdateFile() {
    if (readOnly || fileName.empty()) return;
    std::string text;
    for (const std::string& line : GetStrings()) {
        text += line;
        text += "\r\n";
    }
    // The temporary file lies in the same folder, so the rename below stays within one folder.
    const std::string temp = fileName + ".tmp";
    try {
        std::unique_ptr<TStream> stream = openStreamOn(temp, 0xFF00);
        stream->WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
        // openStreamOn always returns a TCryptedFileStream or TFileStreamUNC, both
        // THandleStreamUNC, so the static_cast holds.
        auto* handleStream = static_cast<THandleStreamUNC*>(stream.get());
        // The data must be on disk before the rename makes it the live file.
        if (!NativeFlushFile(handleStream->Handle)) throw EWriteError("Stream write error");
        // The handle is closed before the permissions are copied and the file renamed.
        stream.reset();
        if (FileExistsUNC(fileName)) NativeCopyPermissions(LongPathName(fileName), LongPathName(temp));
        // true lets the rename replace the existing fileName.
        if (!NativeRenameFile(LongPathName(temp), LongPathName(fileName), true))
            throw EFCreateError("Unable to create file \"" + fileName + "\"");
    } catch (...) {
        // On any failure the temporary file goes and the error is raised again, leaving fileName
        // untouched.
        DeleteFileUNC(temp);
        throw;
    }
    // Flushing the folder keeps the rename itself; modified_ is cleared only once every step
    // succeeded.
    NativeFlushDirectory(LongPathName(ExtractFilePath(fileName)));
    modified_ = false;
}

int64_t TEncryptedIniFile::readInt64(std::string_view section, std::string_view key, int64_t def) const {
    std::string text = ReadString(section, key, "");
    // "0x1F" becomes "$1F", the hex form TryStrToInt64 reads; at least one digit must follow the
    // prefix.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'X' || text[1] == 'x')) text.replace(0, 2, "$");
    int64_t value;
    return TryStrToInt64(text, value) ? value : def;
}

void TEncryptedIniFile::writeInt64(std::string_view section, std::string_view key, int64_t value) {
    WriteString(section, key, std::to_string(value));
}
