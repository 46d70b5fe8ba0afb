#pragma once
// Root of the system's exception hierarchy and the engine's general exception classes.

#include <exception>
#include <string>

// The general exception class: a message text and the class's own name.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    ~Exception() override = default;

    const std::string& message() const { return message_; }
    void setMessage(std::string message) { message_ = std::move(message); }
    const char* what() const noexcept override { return message_.c_str(); }

    // The declared name of the most derived exception class ("EBadIndex").
    virtual const char* className() const { return "Exception"; }
    // Throws a copy of this exception with its dynamic type intact.
    [[noreturn]] virtual void throwSelf() const { throw *this; }

private:
    std::string message_;
};

// Declares an exception class with its own class name; constructors are those of the base.
#define QV_DECLARE_EXCEPTION(Name, Base)                                      \
    class Name : public Base {                                                \
    public:                                                                   \
        using Base::Base;                                                     \
        const char* className() const override { return #Name; }              \
        [[noreturn]] void throwSelf() const override { throw *this; }         \
    }

// A container was given an index outside its items.
QV_DECLARE_EXCEPTION(EBadIndex, Exception);
// An operation that the object's state does not allow (an empty vector, say).
QV_DECLARE_EXCEPTION(EInvalidOperation, Exception);
// The 64-bit hash table was misused (a negative key, iteration without a current slot).
QV_DECLARE_EXCEPTION(EHashTableError, Exception);
// An operation cannot go on.
QV_DECLARE_EXCEPTION(EFatalError, Exception);
// A memory block could not be obtained.
QV_DECLARE_EXCEPTION(EOutOfMemory, Exception);
// A text did not fit the conversion asked of it (a format directive without a fitting argument).
QV_DECLARE_EXCEPTION(EConvertError, Exception);
// Stream failures.
QV_DECLARE_EXCEPTION(EStreamError, Exception);
QV_DECLARE_EXCEPTION(EReadError, EStreamError);
QV_DECLARE_EXCEPTION(EWriteError, EStreamError);
