#pragma once
// TBaseObject: root of the engine's classes. Every message of an object carries its class name and " > " in
// front; creation and destruction are logged at DEBUG2 with the object's address.
//
// The class name is handed to the constructor by the most derived class: each class passes its own name to
// its base ("TCachedDisk" -> TDisk -> TBaseObject), so the creation line names the most derived class even
// though it is written before the derived parts are built.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "foundation/exceptions.h"
#include "foundation/format.h"

class TBaseObject {
public:
    explicit TBaseObject(const char* className);
    virtual ~TBaseObject();
    TBaseObject(const TBaseObject&) = delete;
    TBaseObject& operator=(const TBaseObject&) = delete;

    const char* className() const { return className_; }
    // The object's address as at least 8 upper-case hexadecimal digits.
    std::string addressText() const;

    // Logs the class name, " > " and the filled format through the global logger.
    void logf(uint32_t level, std::string_view fmt, std::initializer_list<FormatArg> args) const {
        logf(level, fmt, FormatArgs(args.begin(), args.size()));
    }
    void logf(uint32_t level, std::string_view fmt, FormatArgs args) const;
    // The text is a format without arguments: "%%" gives one percent sign.
    void log(uint32_t level, std::string_view text) const { logf(level, text, FormatArgs()); }
    // Whether a message of this level would be written at all; guards the building of costly debug lines.
    static bool wouldLog(uint32_t level);

    // Logs "<class> raised!" at DEBUG, puts the prefix in front of the message and throws the exception.
    [[noreturn]] void raiseException(Exception& e) const;
    [[noreturn]] void raiseException(Exception&& e) const { raiseException(e); }
    // Logs "<class>(<message>) caught!" at ERROR.
    void logException(const Exception& e) const;
    // Allocates a block (free it with std::free); raises EOutOfMemory after an ERROR line when it cannot.
    void* allocMem(int32_t size) const;

protected:
    struct NoCreationLine {};
    // For classes that do not log their creation (their destruction is still logged).
    TBaseObject(const char* className, NoCreationLine);

private:
    std::string prefix() const;
    const char* className_;
};
