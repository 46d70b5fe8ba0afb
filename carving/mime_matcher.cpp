/*
 * Matches MIME names against user wildcards. WildcardMatch tests one name against one pattern, and
 * TExtWildcardMimeMatcher applies a flat list of such patterns. ParseExpression builds a tree of
 * TWildcard, TWildcardAndExpr and TWildcardOrExpr nodes, which TExprWildcardMimeMatcher evaluates
 * from its root. Parsing happens once, in the constructor: each call splits one nesting level and
 * recurses into each operand one level deeper, and evaluation then only walks the tree.
 */
#include "carving/mime_matcher.h"

bool WildcardMatch(std::string_view name, std::string_view pattern) {
    // Shortcuts before the scan: an identical pattern (two empty strings included) or a lone "*"
    // accepts at once.
    if (pattern == name || pattern == "*") return true;
    // Past this check an empty side never matches, so the scan below always has at least one name
    // character.
    if (pattern.empty() || name.empty()) return false;
    // Greedy scan that returns to the last "*" on a mismatch: linear in practice, never exponential.
    size_t p = 0, n = 0;
    // starP is the index of the last "*" seen and starN the name index it was last tried against;
    // npos means no star yet, so a mismatch fails outright.
    size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (starP != std::string_view::npos) {
            // Backtrack: the last star swallows one more name character and the pattern resumes
            // just after it. Example: "a*bc" against "aXbc" mismatches at "X", the star takes it,
            // and "bc" then matches.
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // Once the name is used up, any trailing stars were skipped as empty runs; the match holds
    // only if nothing else of the pattern remains.
    return p == pattern.size();
}

// ---------------------------------------------------------------------------------------------------------

TExtWildcardMimeMatcher::TExtWildcardMimeMatcher(const std::string& pattern)
    : TMimeMatcher(pattern, "TExtWildcardMimeMatcher") {
    size_t i = 0;
    while (i < pattern.size()) {
        while (i < pattern.size() && pattern[i] == '&') ++i;
        size_t end = pattern.find('&', i);
        if (end == std::string::npos) end = pattern.size();
        if (end > i) {
            std::string word = pattern.substr(i, end - i);
            // word is never empty here because end > i, so word[0] exists.
            bool neg = word[0] == '!';
            if (neg) word.erase(0, 1);
            patterns_.push_back(std::move(word));
            negate_.push_back(neg);
        }
        i = end;
    }
}

bool TExtWildcardMimeMatcher::match(const std::string& name) const {
    // A plain pattern fails when WildcardMatch is false and a negated one when it is true; both
    // cases are WildcardMatch equal to negate_[i]. An empty list accepts every name.
    for (size_t i = 0; i < patterns_.size(); ++i)
        if (WildcardMatch(name, patterns_[i]) == negate_[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------------------------------------

TWildcard::TWildcard(const std::string& text) : TWildcardExpr("TWildcard") {
    negated_ = text.size() > 1 && text[0] == '!';
    pattern_ = negated_ ? text.substr(1) : text;
}

// The != acts as exclusive or: negation flips the match result.
bool TWildcard::evaluate(const std::string& name) const { return WildcardMatch(name, pattern_) != negated_; }

bool TWildcardAndExpr::evaluate(const std::string& name) const {
    for (const auto& child : children_)
        if (!child->evaluate(name)) return false;
    return true;
}

bool TWildcardOrExpr::evaluate(const std::string& name) const {
    for (const auto& child : children_)
        if (child->evaluate(name)) return true;
    return false;
}

// ---------------------------------------------------------------------------------------------------------

namespace {

[[noreturn]] void Malformed(const char* what, const std::string& text) {
    throw WildcardException(std::string(what) + " in expression : " + text);
}

// Parses one nesting level: operand { operator operand }, every operator of the level the same character.
std::unique_ptr<TWildcardExpr> ParseExpression(const std::string& text, int depth) {
    // Each operand and each stripped pair of parentheses adds one level, so kMaxDepth bounds the
    // recursion.
    if (depth > TExprWildcardMimeMatcher::kMaxDepth) Malformed("Nesting too deep", text);
    if (text.empty()) Malformed("Empty operand", text);
    std::string rest = text;
    bool first = true;
    char op = 0;
    TWildcardExprList children;
    for (;;) {
        // An operator at the front means an empty operand: "&a" at the start, or "a&&b" after the
        // first "&" is consumed.
        if (rest[0] == '&' || rest[0] == '|') Malformed("Empty operand", text);
        // The first operand ends before an "&" or "|" outside parentheses, or at the end of the text.
        int count = 0;
        size_t n = rest.size();
        size_t k = n;
        // count tracks open parentheses; k becomes the index of the first operator at depth zero,
        // or stays n when all of rest is one operand.
        for (size_t i = 0; i < n; ++i) {
            if (rest[i] == '(') ++count;
            else if (rest[i] == ')') --count;
            // A ")" with no matching "(" stops the scan and leaves count negative for the mismatch
            // check.
            if (count < 0) break;
            if (i + 1 < n && count == 0 && (rest[i + 1] == '&' || rest[i + 1] == '|')) {
                k = i + 1;
                break;
            }
        }
        if (count != 0) Malformed("Parenthesis mismatch", rest);

        // Single operand: a plain wildcard becomes a leaf, and a parenthesised one is parsed again
        // without its outer pair, one level deeper.
        if (first && k == n) {
            if (rest[0] != '(') return std::make_unique<TWildcard>(rest);
            std::string inner = rest.substr(1, n - 2);
            if (inner.empty()) Malformed("Empty operand", rest);
            return ParseExpression(inner, depth + 1);
        }
        // The first operator fixes the level's operator.
        if (first) op = rest[k];
        children.push_back(ParseExpression(rest.substr(0, k), depth + 1));
        rest.erase(0, k);
        if (rest.empty()) {
            // All children are collected; the level's operator chooses the node kind.
            if (op == '|') return std::make_unique<TWildcardOrExpr>(std::move(children));
            return std::make_unique<TWildcardAndExpr>(std::move(children));
        }
        // Example: "a|b&c" fixes "|", takes "a" and "b" as children, then meets "&" and fails with
        // a mismatch.
        if (rest[0] != op) Malformed("Operator |& mismatch", rest);
        rest.erase(0, 1);
        // A trailing operator, as in "a|", leaves nothing to parse.
        if (rest.empty()) Malformed("Empty operand", text);
        first = false;
    }
}

}  // namespace

TExprWildcardMimeMatcher::TExprWildcardMimeMatcher(const std::string& expression)
    : TMimeMatcher(expression, "TExprWildcardMimeMatcher") {
    // An empty expression leaves root_ null and never reaches ParseExpression, whose empty-operand
    // check would reject it.
    if (!expression.empty()) root_ = ParseExpression(expression, 0);
}

bool TExprWildcardMimeMatcher::match(const std::string& name) const {
    return root_ == nullptr || root_->evaluate(name);
}
