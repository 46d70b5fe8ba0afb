#pragma once
// TMemIniFile: an INI table held in memory: sections of "key=value" lines, in the order in which they were
// read or added. Section and key names are found without regard to ASCII letter case. The table is read
// from and turned back into lines as a whole; it has no file of its own (TEncryptedIniFile adds one).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TMemIniFile {
public:
    TMemIniFile() = default;
    virtual ~TMemIniFile() = default;
    TMemIniFile(const TMemIniFile&) = delete;
    TMemIniFile& operator=(const TMemIniFile&) = delete;

    // The key's value; the default when the key is missing (a present empty value is returned as empty).
    std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Decimal, or hexadecimal after "$" or "0x"; the default when the value is no 32-bit number.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
    void WriteInteger(std::string_view section, std::string_view key, int32_t value);
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;
    void WriteBool(std::string_view section, std::string_view key, bool value);

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    std::vector<std::string> ReadSections() const;
    // The key names of a section, in order.
    std::vector<std::string> ReadSection(std::string_view section) const;
    // The "key=value" lines of a section, in order.
    std::vector<std::string> ReadSectionValues(std::string_view section) const;
    void EraseSection(std::string_view section);
    void DeleteKey(std::string_view section, std::string_view key);
    void Clear();

    // Replaces the table by the parse of the lines: "[name]" starts a section (blanks around the name are
    // dropped), "key=value" adds a key (blanks around both are dropped), a line starting with ";" and an
    // empty line are skipped, any other line inside a section is kept as it is; lines before the first
    // section are dropped. A repeated section header continues the earlier section.
    void SetStrings(const std::vector<std::string>& lines);
    // The table as lines: per section "[name]" and its lines, an empty line between two sections.
    std::vector<std::string> GetStrings() const;

    // Writes the table to where it belongs; the memory-only table has nowhere to write.
    virtual void UpdateFile() {}
    bool modified() const { return modified_; }

protected:
    bool modified_ = false;

private:
    struct Line {
        std::string key;    // empty for a kept line without "="
        std::string value;  // the whole line for a kept line
        bool isPair = true;
    };
    struct Section {
        std::string name;
        std::vector<Line> lines;
        std::unordered_map<std::string, size_t> index;  // lower-case key -> first line with it
    };
    Section* findSection(std::string_view name);
    const Section* findSection(std::string_view name) const;
    Section& addSection(std::string_view name);
    static void reindex(Section& s);
    void reindexSections();

    std::vector<Section> sections_;
    std::unordered_map<std::string, size_t> sectionIndex_;  // lower-case name -> section
};

// Lower-case ASCII copy.
std::string LowerCaseAscii(std::string_view text);
// The text's lines: they end at LF, CR LF or a lone CR; a UTF-8 byte-order mark at the start is skipped.
std::vector<std::string> SplitTextLines(std::string_view text);
// A signed 64-bit number: leading blanks, a sign, then decimal digits, or "$" and hexadecimal, "%" and binary,
// "&" and octal digits (these three may fill all 64 bits). False for anything else, empty text included.
bool TryStrToInt64(std::string_view text, int64_t& value);
