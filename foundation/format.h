#pragma once
// Format: fills the directives of a text with arguments.
//
// Directives: "%" ["-"] [width] ["." precision] type, with the types
//   s  a text (precision: at most that many characters)
//   d  a signed integer of 32 or 64 bits (precision: at least that many digits, zero-padded)
//   u  an unsigned integer (a negative argument is taken as the unsigned value of its width)
//   x  hexadecimal with upper-case digits (precision as for d)
//   p  an address as 8 upper-case hexadecimal digits (more when the address needs them)
//   f  fixed point with 2 decimals unless a precision is given
// and "%%" for a percent sign. A width pads with blanks on the left, or on the right after "-".
// A directive without a fitting argument raises EConvertError.

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

class FormatArg {
public:
    enum class Kind { Signed, Unsigned, Double, Text, Pointer };

    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>)
    FormatArg(T v) {
        if constexpr (std::is_signed_v<T>) {
            kind_ = Kind::Signed;
            i_ = static_cast<int64_t>(v);
        } else {
            kind_ = Kind::Unsigned;
            u_ = static_cast<uint64_t>(v);
        }
        bits_ = sizeof(T) * 8;
    }
    template <typename T>
        requires std::is_floating_point_v<T>
    FormatArg(T v) : kind_(Kind::Double), d_(static_cast<double>(v)) {}
    FormatArg(const char* s) : kind_(Kind::Text), s_(s ? std::string_view(s) : std::string_view()) {}
    FormatArg(char* s) : FormatArg(static_cast<const char*>(s)) {}
    FormatArg(std::string_view s) : kind_(Kind::Text), s_(s) {}
    FormatArg(const std::string& s) : kind_(Kind::Text), s_(s) {}
    FormatArg(char c) : kind_(Kind::Text), c_(c), s_(&c_, 1) {}
    template <typename T>
        requires(!std::is_same_v<std::remove_cv_t<T>, char>)
    FormatArg(T* p) : kind_(Kind::Pointer), u_(reinterpret_cast<uintptr_t>(p)) {}
    FormatArg(std::nullptr_t) : kind_(Kind::Pointer), u_(0) {}
    FormatArg(bool) = delete;
    FormatArg(const FormatArg& o) : kind_(o.kind_), bits_(o.bits_), i_(o.i_), u_(o.u_), d_(o.d_), c_(o.c_) {
        s_ = (o.s_.data() == &o.c_) ? std::string_view(&c_, 1) : o.s_;
    }
    FormatArg& operator=(const FormatArg&) = delete;

    Kind kind() const { return kind_; }
    unsigned bits() const { return bits_; }
    int64_t asSigned() const { return i_; }
    uint64_t asUnsigned() const { return u_; }
    double asDouble() const { return d_; }
    std::string_view asText() const { return s_; }

private:
    Kind kind_;
    unsigned bits_ = 64;
    int64_t i_ = 0;
    uint64_t u_ = 0;
    double d_ = 0;
    char c_ = 0;
    std::string_view s_;
};

using FormatArgs = std::span<const FormatArg>;

std::string Format(std::string_view fmt, FormatArgs args);
inline std::string Format(std::string_view fmt, std::initializer_list<FormatArg> args) {
    return Format(fmt, FormatArgs(args.begin(), args.size()));
}
inline std::string Format(std::string_view fmt) { return Format(fmt, FormatArgs()); }
