/*
 * Holds an INI table in memory and converts it to and from text lines. Each section keeps its
 * lines in a vector in read or insertion order. A map from lower-cased key to the line's position
 * gives lookup that ignores ASCII case, and a second map does the same for section names. Whenever
 * lines or sections are erased, positions shift, so the affected map is rebuilt. The free helpers
 * split raw text into lines, lower-case names and parse the integers that ReadInteger accepts.
 */
#include "foundation/mem_ini_file.h"

#include <climits>

namespace {

// Drops every byte up to and including the space, which covers control characters. The unsigned
// cast keeps UTF-8 bytes of 0x80 and above as content.
std::string_view trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

}  // namespace

// Only A to Z change, so bytes outside ASCII pass through unchanged. Every index key in both maps
// is built with this function.
std::string LowerCaseAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
    // These three bytes are the UTF-8 byte-order mark.
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\n' && c != '\r') continue;
        lines.emplace_back(text.substr(start, i - start));
        // A CR directly followed by LF counts as one line end. For example, "a\r\nb\rc\n" gives
        // "a", "b", "c", and "a\n\nb" keeps its empty middle line.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    // Trailing text without a line end is still a line, while a final line end adds no empty line.
    // Empty text gives no lines.
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

bool TryStrToInt64(std::string_view text, int64_t& value) {
    // Only spaces are skipped, and only at the front, so a tab or a trailing blank makes the text
    // fail.
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    unsigned base = 10;
    if (i < text.size()) {
        if (text[i] == '$') base = 16;
        else if (text[i] == '%') base = 2;
        else if (text[i] == '&') base = 8;
        if (base != 10) ++i;
    }
    // Text that is empty after the sign or prefix fails, so "", "-" and "$" all return false.
    if (i >= text.size()) return false;
    uint64_t acc = 0;
    // For decimal, the magnitude may reach 2^63 only when negative, so "-9223372036854775808" is
    // accepted. For the other bases any 64-bit pattern is allowed.
    const uint64_t limit = base == 10 ? (negative ? uint64_t{1} << 63 : uint64_t{INT64_MAX}) : UINT64_MAX;
    for (; i < text.size(); ++i) {
        char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        if (digit >= base) return false;
        // Rejects before multiplying, so the accumulator never wraps. For example, with the limit
        // at INT64_MAX, acc 922337203685477580 and digit 8, (limit-8)/10 is 922337203685477579, so
        // the text fails.
        if (acc > (limit - digit) / base) return false;
        acc = acc * base + digit;
    }
    // Negation is done in unsigned arithmetic, so "$FFFFFFFFFFFFFFFF" yields -1 and "-$1" yields
    // -1 as well.
    value = negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
    return true;
}

// The pointer refers into sections_ and is valid only until that vector grows or shrinks.
TMemIniFile::Section* TMemIniFile::findSection(std::string_view name) {
    auto it = sectionIndex_.find(LowerCaseAscii(name));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

const TMemIniFile::Section* TMemIniFile::findSection(std::string_view name) const {
    auto it = sectionIndex_.find(LowerCaseAscii(name));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

// An existing section is returned with its first spelling kept. A new one goes to the end, and its
// position is the last index.
TMemIniFile::Section& TMemIniFile::addSection(std::string_view name) {
    if (Section* s = findSection(name)) return *s;
    sections_.push_back(Section{std::string(name), {}, {}});
    sectionIndex_.emplace(LowerCaseAscii(name), sections_.size() - 1);
    return sections_.back();
}

// Rebuilds positions after a line was erased. Because emplace keeps the first entry, a duplicate
// key again maps to its earliest line.
void TMemIniFile::reindex(Section& s) {
    s.index.clear();
    for (size_t i = 0; i < s.lines.size(); ++i)
        if (s.lines[i].isPair) s.index.emplace(LowerCaseAscii(s.lines[i].key), i);
}

void TMemIniFile::reindexSections() {
    sectionIndex_.clear();
    for (size_t i = 0; i < sections_.size(); ++i) sectionIndex_.emplace(LowerCaseAscii(sections_[i].name), i);
}

std::string TMemIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    const Section* s = findSection(section);
    if (s == nullptr) return std::string(def);
    auto it = s->index.find(LowerCaseAscii(key));
    return it == s->index.end() ? std::string(def) : s->lines[it->second].value;
}

// Overwrites the first line with the key in place. A new key is appended at the end of the
// section, and the section itself is appended if missing.
void TMemIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    Section& s = addSection(section);
    auto it = s.index.find(LowerCaseAscii(key));
    if (it != s.index.end()) {
        s.lines[it->second].value.assign(value);
    } else {
        s.lines.push_back(Line{std::string(key), std::string(value), true});
        s.index.emplace(LowerCaseAscii(key), s.lines.size() - 1);
    }
    modified_ = true;
}

int32_t TMemIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    std::string text = ReadString(section, key, "");
    // A "0x" prefix is rewritten to the "$" form, so "0x1F" becomes "$1F" and reads as 31. It is
    // recognised only at the very start, so "-0x1F" fails.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.replace(0, 2, "$");
    int64_t v;
    if (!TryStrToInt64(text, v)) return def;
    if (text.find('$') != std::string::npos) {
        // Hexadecimal may use all 32 bits, so "$FFFFFFFF" reads as -1, while decimal 4294967295
        // falls back to the default.
        if (v < INT32_MIN || v > int64_t{UINT32_MAX}) return def;
        return static_cast<int32_t>(static_cast<uint32_t>(v));
    }
    if (v < INT32_MIN || v > INT32_MAX) return def;
    return static_cast<int32_t>(v);
}

void TMemIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    WriteString(section, key, std::to_string(value));
}

bool TMemIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // Any non-zero integer is true. Text that is not a number, such as "true", gives the default.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TMemIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

bool TMemIniFile::SectionExists(std::string_view section) const { return findSection(section) != nullptr; }

bool TMemIniFile::ValueExists(std::string_view section, std::string_view key) const {
    const Section* s = findSection(section);
    return s != nullptr && s->index.count(LowerCaseAscii(key)) != 0;
}

std::vector<std::string> TMemIniFile::ReadSections() const {
    std::vector<std::string> out;
    for (const Section& s : sections_) out.push_back(s.name);
    return out;
}

std::vector<std::string> TMemIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines)
            if (l.isPair) out.push_back(l.key);
    return out;
}

std::vector<std::string> TMemIniFile::ReadSectionValues(std::string_view section) const {
    std::vector<std::string> out;
    if (const Section* s = findSection(section))
        for (const Line& l : s->lines) out.push_back(l.isPair ? l.key + "=" + l.value : l.value);
    return out;
}

void TMemIniFile::EraseSection(std::string_view section) {
    auto it = sectionIndex_.find(LowerCaseAscii(section));
    if (it == sectionIndex_.end()) return;
    // Erasing shifts every later section down by one, so the whole name map is rebuilt.
    sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
    reindexSections();
    modified_ = true;
}

void TMemIniFile::DeleteKey(std::string_view section, std::string_view key) {
    Section* s = findSection(section);
    if (s == nullptr) return;
    auto it = s->index.find(LowerCaseAscii(key));
    if (it == s->index.end()) return;
    // Only the first line with the key goes. If the key appeared twice, the later line is what
    // reads find afterwards.
    s->lines.erase(s->lines.begin() + static_cast<std::ptrdiff_t>(it->second));
    reindex(*s);
    modified_ = true;
}

void TMemIniFile::Clear() {
    sections_.clear();
    sectionIndex_.clear();
    modified_ = true;
}

void TMemIniFile::SetStrings(const std::vector<std::string>& lines) {
    // Previous content is discarded before parsing.
    sections_.clear();
    sectionIndex_.clear();
    Section* current = nullptr;
    for (const std::string& raw : lines) {
        std::string_view s = trim(raw);
        if (s.empty() || s[0] == ';') continue;
        // Non-empty text is guaranteed here, so "[" alone cannot match. "[]" opens a section with
        // an empty name.
        if (s.front() == '[' && s.back() == ']' && s.size() >= 2) {
            current = &addSection(trim(s.substr(1, s.size() - 2)));
            continue;
        }
        // Lines before the first header have no section to go to.
        if (current == nullptr) continue;
        size_t eq = s.find('=');
        if (eq == std::string_view::npos) {
            current->lines.push_back(Line{std::string(), std::string(s), false});
            continue;
        }
        // A line starting with "=" becomes a pair with an empty key.
        std::string key(trim(s.substr(0, eq)));
        current->lines.push_back(Line{key, std::string(trim(s.substr(eq + 1))), true});
        current->index.emplace(LowerCaseAscii(key), current->lines.size() - 1);  // the first one counts
    }
}

std::vector<std::string> TMemIniFile::GetStrings() const {
    std::vector<std::string> out;
    for (size_t i = 0; i < sections_.size(); ++i) {
        // An empty line is written only between sections, never before the first or after the
        // last.
        if (i > 0) out.emplace_back();
        out.push_back("[" + sections_[i].name + "]");
        for (const Line& l : sections_[i].lines) out.push_back(l.isPair ? l.key + "=" + l.value : l.value);
    }
    return out;
}
