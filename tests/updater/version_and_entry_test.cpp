// Versions, update entries and the list's field splitting.

#include <gtest/gtest.h>

#include "foundation/exceptions.h"
#include "foundation/stream.h"
#include "updater/address_text.h"
#include "updater/csv_parser.h"
#include "updater/product_version.h"
#include "updater/update_entry.h"

TEST(ProductVersion, ReadsFourPartsAndNothingElse) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"1.2.3.4", "1.2.3.4"},     {" 1 . 2 .3. 4 ", "1.2.3.4"}, {"", "0.0.0.0"},
        {"1.2.3", "0.0.0.0"},       {"1.2.3.4.5", "0.0.0.0"},     {"10.0.2.4", "10.0.2.4"},
        {"1.2.3 4", "1.2.3.4"},     {"-1.0.0.0", "-1.0.0.0"},
    };
    for (const Case& c : cases) EXPECT_EQ(TProductVersion(c.text).asString(), c.expected) << c.text;
}

TEST(ProductVersion, NonNumericPartRaises) {
    EXPECT_THROW(TProductVersion("1.2.x.4"), EConvertError);
    EXPECT_THROW(TProductVersion("1.2.3.99999999999"), EConvertError);
}

TEST(ProductVersion, ComparesPartByPart) {
    auto cmp = [](const char* a, const char* b) { return TProductVersion::compare(TProductVersion(a), TProductVersion(b)); };
    EXPECT_EQ(cmp("1.2.0.0", "1.1.5.0"), 1);
    EXPECT_EQ(cmp("1.1.5.0", "1.2.0.0"), -1);
    EXPECT_EQ(cmp("1.2.0.0", "1.2.0.0"), 0);
    EXPECT_EQ(cmp("1.2.0.10", "1.2.0.9"), 1);
    EXPECT_EQ(cmp("0.0.0.1", "-1.9.9.9"), 1);
}

TEST(UpdateEntry, AppliesFromMinVersionUpToBelowVersion) {
    TUpdateEntry entry("1", "P1", "1.2.0.0", "1.0.0.0", "http://host/p.zip");
    struct Case {
        const char* id;
        const char* installed;
        bool applicable;
    } cases[] = {
        {"P1", "1.1.5.0", true},  {"P1", "1.0.0.0", true},  {"P1", "1.2.0.0", false},
        {"P1", "0.9.0.0", false}, {"P2", "1.1.5.0", false}, {"p1", "1.1.5.0", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(entry.canBeAppliedTo(c.id, TProductVersion(c.installed)), c.applicable) << c.id << " " << c.installed;
}

TEST(UpdateEntry, TypeTextAndTextForm) {
    EXPECT_EQ(TUpdateEntry("abc", "P1", "1.0.0.0", "1.0.0.0", "u").Type, 0);
    EXPECT_EQ(TUpdateEntry("2", "P1", "1.0.0.0", "1.0.0.0", "u").Type, 2);
    TUpdateEntry entry("1", "P1", "1.2.0.0", "1.0.0.0", "http://user:secret@host:8080/a@b/p.zip", " ABCDEF ");
    EXPECT_EQ(entry.asString(), "UpdateID=P1, Type=1, Version=1.2.0.0, MinVersion=1.0.0.0, URL=http://host:8080/a@b/p.zip");
    EXPECT_EQ(entry.SHA256, "abcdef");
}

TEST(AddressForLog, RemovesOnlyTheUserInformation) {
    EXPECT_EQ(AddressForLog("https://u:p@example.org/x?y=z@w"), "https://example.org/x?y=z@w");
    EXPECT_EQ(AddressForLog("http://u@example.org"), "http://example.org");
    EXPECT_EQ(AddressForLog("http://example.org/a@b"), "http://example.org/a@b");
    EXPECT_EQ(AddressForLog("http://a:b@c@example.org/"), "http://example.org/");
}

TEST(CsvParser, SplitsFieldsAsTheListFormatSays) {
    using Fields = std::vector<std::string>;
    struct Case {
        const char* line;
        Fields fields;
    } cases[] = {
        {"a,\"b,c\",d", {"a", "b,c", "d"}},
        {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
        {"a,b,", {"a", "b", ""}},
        {",,", {"", "", ""}},
        {" a ,b", {"a ", "b"}},
        {"", {}},
        {"\"x\"y,z", {}},            // after a closing quote the rest of the line is dropped
        {"a,\"open", {"a"}},         // an unterminated quoted field is lost
        {"\"q\"", {"q"}},
        {"1,P1,1.2.0.0,1.0.0.0,http://h/p.zip", {"1", "P1", "1.2.0.0", "1.0.0.0", "http://h/p.zip"}},
    };
    for (const Case& c : cases) {
        Fields fields;
        TCsvParser::splitLine(c.line, fields, ',');
        EXPECT_EQ(fields, c.fields) << c.line;
    }
}

TEST(CsvParser, TabSeparatorAndRows) {
    TCsvParser parser;
    parser.setSeparatorKind(1);
    TMemoryStream stream;
    stream.WriteText("a\tb c\r\n\r\nx\ty\rlast");
    stream.SetPosition(0);
    parser.setSource(stream);
    ASSERT_TRUE(parser.nextRow());
    EXPECT_EQ(parser.fields, (std::vector<std::string>{"a", "b c"}));
    ASSERT_TRUE(parser.nextRow());
    EXPECT_TRUE(parser.fields.empty());
    ASSERT_TRUE(parser.nextRow());
    EXPECT_EQ(parser.fields, (std::vector<std::string>{"x", "y"}));
    ASSERT_TRUE(parser.nextRow());
    EXPECT_EQ(parser.currentLine, "last");
    EXPECT_FALSE(parser.nextRow());
}
