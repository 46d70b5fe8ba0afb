#pragma once
// The system's import of EFS raw backup streams: re-creating an encrypted file from the raw stream of its
// encryption metadata and still encrypted data, then asking the system to decrypt it. Only a system with the
// EFS raw-file functions offers it; on this system the built-in service answers that it is not available, and
// tests install a recording one.

#include <cstdint>
#include <functional>
#include <string>

// Asked again and again for the next bytes of the raw stream: fills up to length bytes at data and sets length
// to the number given (0 ends the stream); returns 0.
using TEfsImportCallback = std::function<uint32_t(uint8_t* data, uint32_t& length)>;

class IEfsRawImport {
public:
    virtual ~IEfsRawImport() = default;
    // Whether the system offers the import at all.
    virtual bool available() = 0;
    // Opens the destination for an import; 0 on success (context set), else the system's error.
    virtual uint32_t openForImport(const std::string& destination, void*& context) = 0;
    // Feeds the stream through the callback until it gives 0 bytes; 0 on success, else the system's error.
    virtual uint32_t writeRaw(const TEfsImportCallback& callback, void* context) = 0;
    virtual void close(void* context) = 0;
    // Decrypts the imported file in place; false when the system refuses.
    virtual bool decrypt(const std::string& path) = 0;
};

// The import service in use (the built-in one unless one was installed).
IEfsRawImport& EfsRawImport();
// Installs a service (nullptr restores the built-in one); returns the previous one (nullptr for the built-in
// one). The caller keeps ownership.
IEfsRawImport* SetEfsRawImport(IEfsRawImport* service);
