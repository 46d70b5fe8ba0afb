#pragma once
// File-type filters over MIME names.
//
// The user's choice of file types reaches the carver as a short text: a wildcard over MIME names ("image/*"),
// or several wildcards combined with "&" (all must hold) and "|" (one must hold), with parentheses for
// grouping and a leading "!" for negation. All operators at one nesting level must be the same character;
// mixing them needs parentheses: "(image/*&!image/dng)|video/*".
//
// TExprWildcardMimeMatcher parses such an expression into a tree of TWildcardExpr nodes; a malformed text
// raises WildcardException from the constructor. TExtWildcardMimeMatcher is the flat kind: a list of wildcards
// separated by "&" that must all hold.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base_object.h"
#include "foundation/exceptions.h"

QV_DECLARE_EXCEPTION(WildcardException, Exception);

// Whole-name wildcard match: "*" matches any run of characters (also an empty one), "?" exactly one
// character, every other character only itself (case-sensitive). A pattern equal to the name always matches
// and "*" matches every name; otherwise an empty pattern or an empty name does not match.
bool WildcardMatch(std::string_view name, std::string_view pattern);

class TMimeMatcher : public TBaseObject {
public:
    explicit TMimeMatcher(std::string pattern, const char* className = "TMimeMatcher")
        : TBaseObject(className), pattern(std::move(pattern)) {}
    virtual bool match(const std::string& name) const = 0;

    const std::string pattern;
};

class TExtWildcardMimeMatcher : public TMimeMatcher {
public:
    // Splits the text at "&" (runs of "&" count as one); a word starting with "!" is negated.
    explicit TExtWildcardMimeMatcher(const std::string& pattern);
    // True when every plain wildcard matches the name and no negated one does.
    bool match(const std::string& name) const override;

    const std::vector<std::string>& patterns() const { return patterns_; }
    const std::vector<bool>& negate() const { return negate_; }

private:
    std::vector<std::string> patterns_;
    std::vector<bool> negate_;
};

class TWildcardExpr : public TBaseObject {
public:
    explicit TWildcardExpr(const char* className) : TBaseObject(className) {}
    virtual bool evaluate(const std::string& name) const = 0;
};

class TWildcard : public TWildcardExpr {
public:
    // A text longer than one character that starts with "!" is a negated wildcard of the rest; "!" alone is a
    // literal pattern.
    explicit TWildcard(const std::string& text);
    bool evaluate(const std::string& name) const override;

    const std::string& pattern() const { return pattern_; }
    bool negated() const { return negated_; }

private:
    std::string pattern_;
    bool negated_;
};

using TWildcardExprList = std::vector<std::unique_ptr<TWildcardExpr>>;

class TWildcardAndExpr : public TWildcardExpr {
public:
    explicit TWildcardAndExpr(TWildcardExprList children)
        : TWildcardExpr("TWildcardAndExpr"), children_(std::move(children)) {}
    // False at the first false child; true when all hold or there are none.
    bool evaluate(const std::string& name) const override;
    const TWildcardExprList& children() const { return children_; }

private:
    TWildcardExprList children_;
};

class TWildcardOrExpr : public TWildcardExpr {
public:
    explicit TWildcardOrExpr(TWildcardExprList children)
        : TWildcardExpr("TWildcardOrExpr"), children_(std::move(children)) {}
    // True at the first true child; false when none holds or there are none.
    bool evaluate(const std::string& name) const override;
    const TWildcardExprList& children() const { return children_; }

private:
    TWildcardExprList children_;
};

class TExprWildcardMimeMatcher : public TMimeMatcher {
public:
    // Nesting deeper than this is refused as malformed.
    static constexpr int kMaxDepth = 64;

    // Parses the expression; raises WildcardException for a malformed one. An empty text has no tree and
    // accepts every name.
    explicit TExprWildcardMimeMatcher(const std::string& expression);
    bool match(const std::string& name) const override;

    const TWildcardExpr* root() const { return root_.get(); }

private:
    std::unique_ptr<TWildcardExpr> root_;
};
