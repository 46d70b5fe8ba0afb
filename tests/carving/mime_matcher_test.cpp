/*
 * Checks the wildcard and expression matchers for MIME names. WildcardMatch compares one name with
 * one pattern, case-sensitively, where '*' stands for any run of characters and '?' for exactly
 * one. TExprWildcardMimeMatcher parses '!', '&', '|' and parentheses in its constructor into a
 * tree of TWildcard, TWildcardAndExpr and TWildcardOrExpr nodes, and raises WildcardException
 * there on malformed text. TExtWildcardMimeMatcher only splits at '&' and is checked against the
 * expression matcher on the same names.
 */
#include "carving/mime_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(WildcardMatch, Table) {
    struct Case {
        const char* name;
        const char* pattern;
        bool expected;
    } cases[] = {
        {"image/jpeg", "image/*", true},
        {"image/", "image/*", true},
        {"images/riff", "image/*", false},
        {"video/avi", "image/*", false},
        {"image/jpeg", "image/jpeg", true},
        {"image/jpeg", "Image/jpeg", false},
        {"image/jpeg", "image/j?eg", true},
        {"image/jeg", "image/j?eg", false},
        {"audio/mp3", "*/mp?", true},
        {"audio/mp3", "a**o/***3", true},
        {"aaab", "*a*b", true},
        {"aaa", "*a*b", false},
        {"", "*", true},
        {"", "", true},
        {"", "?", false},
        {"", "**", false},
        {"x", "", false},
    };
    // The name and pattern go into the failure message, so a failing row in the table can be told
    // apart.
    for (auto& c : cases) EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.expected) << c.name << " / " << c.pattern;
}

TEST(ExprWildcardMimeMatcher, Expressions) {
    struct Case {
        const char* expr;
        const char* name;
        bool expected;
    } cases[] = {
        {"image/*", "image/jpeg", true},
        {"image/*", "video/avi", false},
        {"!image/jpeg", "image/jpeg", false},
        {"!image/jpeg", "image/png", true},
        {"video/*|audio/*", "audio/mp3", true},
        {"video/*|audio/*", "video/avi", true},
        {"video/*|audio/*", "image/png", false},
        {"image/*&!image/dng", "image/dng", false},
        {"image/*&!image/dng", "image/nef", true},
        {"(image/*)", "image/png", true},
        {"((image/*))", "image/png", true},
        {"((image/*))", "video/avi", false},
        {"(image/*&!image/dng)|video/*", "video/avi", true},
        {"(image/*&!image/dng)|video/*", "image/dng", false},
        {"a|b|c", "c", true},
        {"!", "!", true},   // "!" alone is a literal
        {"!(a|b)", "(a|b)", false},  // "!" before a group negates the literal text, not the group
        {"!(a|b)", "a", true},
        {"", "anything", true},
    };
    // A new matcher is built for every row, because the expression is parsed when the matcher is
    // constructed.
    for (auto& c : cases) {
        TExprWildcardMimeMatcher m(c.expr);
        EXPECT_EQ(m.match(c.name), c.expected) << c.expr << " / " << c.name;
    }
}

// A lone pattern parses to a bare leaf. In "(a|b)&c" the group becomes a subtree: an And node
// whose first child is the Or node.
TEST(ExprWildcardMimeMatcher, TreeShape) {
    TExprWildcardMimeMatcher single("image/*");
    EXPECT_NE(dynamic_cast<const TWildcard*>(single.root()), nullptr);
    TExprWildcardMimeMatcher grouped("(a|b)&c");
    auto* andNode = dynamic_cast<const TWildcardAndExpr*>(grouped.root());
    ASSERT_NE(andNode, nullptr);
    ASSERT_EQ(andNode->children().size(), 2u);
    EXPECT_NE(dynamic_cast<const TWildcardOrExpr*>(andNode->children()[0].get()), nullptr);
}

// Each message quotes the rest of the expression from the point where the fault was found. For
// example, "a|b&c" fails at "&c" because '|' and '&' are mixed without parentheses.
TEST(ExprWildcardMimeMatcher, MalformedExpressionsRaise) {
    struct Case {
        std::string expr;
        std::string message;
    } cases[] = {
        {"image/*&video/*|audio/*", "Operator |& mismatch in expression : |audio/*"},
        {"a|b&c", "Operator |& mismatch in expression : &c"},
        {"(image/*", "Parenthesis mismatch in expression : (image/*"},
        {"image/*)", "Parenthesis mismatch in expression : image/*)"},
        {"a&(b|c", "Parenthesis mismatch in expression : (b|c"},
        {"(a)b", "Parenthesis mismatch in expression : a)"},
        {"a&", "Empty operand in expression : a&"},
        {"&a", "Empty operand in expression : &a"},
        {"a&&b", "Empty operand in expression : a&&b"},
        {"()", "Empty operand in expression : ()"},
        {std::string(100, '(') + "a" + std::string(100, ')'), ""},
    };
    // Reaching ADD_FAILURE means the constructor accepted the text. The row with 100 nested groups
    // has an empty message, so for it only the exception type is checked.
    for (auto& c : cases) {
        try {
            TExprWildcardMimeMatcher m(c.expr);
            ADD_FAILURE() << "no exception for " << c.expr;
        } catch (const WildcardException& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(e.message(), c.message) << c.expr;
            }
            EXPECT_STREQ(e.className(), "WildcardException");
        }
    }
}

TEST(ExtWildcardMimeMatcher, SplitsAtAmpersandsAndAgreesWithTheExpressionMatcher) {
    // Doubled and trailing '&' give empty pieces that are dropped, and a leading '!' moves into
    // the negate flags. This leaves two patterns, with the second one negated.
    TExtWildcardMimeMatcher flat("image/*&&!image/dng&");
    EXPECT_EQ(flat.patterns(), (std::vector<std::string>{"image/*", "image/dng"}));
    EXPECT_EQ(flat.negate(), (std::vector<bool>{false, true}));
    TExprWildcardMimeMatcher expr("image/*&!image/dng");
    for (const char* name : {"image/dng", "image/nef", "video/avi", "image/", "image/dngx"})
        EXPECT_EQ(flat.match(name), expr.match(name)) << name;
    EXPECT_TRUE(TExtWildcardMimeMatcher("").match("anything"));
}

}  // namespace
