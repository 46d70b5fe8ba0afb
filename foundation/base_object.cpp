/*
 * Gives every engine object a class-named log prefix and helpers that send messages, exceptions
 * and allocation failures through the global logger, which may be absent.
 */
#include "foundation/base_object.h"

#include <cstdlib>
#include <new>

#include "foundation/logger.h"

TBaseObject::TBaseObject(const char* className) : className_(className) {
    // Guarded so that the address text is built only when a DEBUG2 line would be written.
    if (wouldLog(LL_DEBUG2)) logf(LL_DEBUG2, "Created (%s)", {addressText()});
}

TBaseObject::TBaseObject(const char* className, NoCreationLine) : className_(className) {}

TBaseObject::~TBaseObject() {
    if (wouldLog(LL_DEBUG2)) logf(LL_DEBUG2, "Destroyed (%s)", {addressText()});
}

std::string TBaseObject::addressText() const { return Format("%p", {static_cast<const void*>(this)}); }

std::string TBaseObject::prefix() const { return std::string(className_) + " > "; }

bool TBaseObject::wouldLog(uint32_t level) {
    TLogger* logger = GetLogger();
    return logger != nullptr && logger->wouldLog(level);
}

void TBaseObject::logf(uint32_t level, std::string_view fmt, FormatArgs args) const {
    TLogger* logger = GetLogger();
    // Checked here as well, so the prefix is not joined for a line that would be dropped.
    if (logger == nullptr || !logger->wouldLog(level)) return;
    std::string joined = prefix();
    // The prefix is joined in front of the format text itself, not passed as an argument.
    joined.append(fmt);
    logger->logf(level, joined, args);
}

void TBaseObject::raiseException(Exception& e) const {
    logf(LL_DEBUG, "%s raised!", {e.className()});
    // The prefix is added each time the exception is raised, so one raised again through another
    // object gains a second prefix.
    e.setMessage(prefix() + e.message());
    e.throwSelf();
    __builtin_unreachable();
}

void TBaseObject::logException(const Exception& e) const {
    logf(LL_ERROR, "%s(%s) caught!", {e.className(), e.message()});
}

void* TBaseObject::allocMem(int32_t size) const {
    logf(LL_DEBUG2, "Allocating memory (%d bytes)", {size});
    // A size of 0 still asks for one byte, so a usable pointer comes back; a negative size goes
    // straight to the failure path.
    void* block = size >= 0 ? std::malloc(size > 0 ? static_cast<size_t>(size) : 1) : nullptr;
    if (block != nullptr) return block;
    logf(LL_ERROR, "Memory allocation failed (%d bytes)!", {size});
    EOutOfMemory e(Format("Memory allocation failed (%d bytes)!", {size}));
    // Never returns, because raiseException throws.
    raiseException(e);
}
