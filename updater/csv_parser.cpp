#include "updater/csv_parser.h"

#include "foundation/mem_ini_file.h"
#include "foundation/stream.h"

void TCsvParser::setSource(TStream& stream) {
    std::string text;
    char buffer[16384];
    for (;;) {
        int64_t n = stream.Read(buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    lines = SplitTextLines(text);
    lineIndex = 0;
}

bool TCsvParser::nextRow() {
    if (lineIndex < 0 || static_cast<size_t>(lineIndex) >= lines.size()) return false;
    currentLine = lines[static_cast<size_t>(lineIndex++)];
    fields.clear();
    splitLine(currentLine, fields, separator);
    return true;
}

void TCsvParser::setSeparatorKind(int kind) {
    separatorKind = kind;
    separator = kind == 1 ? '\t' : ',';
}

void TCsvParser::splitLine(std::string_view line, std::vector<std::string>& fields, char separator) {
    enum class State { Start, Plain, Quoted, AfterQuote };
    constexpr char kQuote = '"';
    State state = State::Start;
    std::string field;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        const bool last = i + 1 == line.size();
        switch (state) {
            case State::Start:
                field.clear();
                if (c == kQuote) {
                    state = State::Quoted;
                } else if (c == separator) {
                    fields.push_back(field);
                    if (last) fields.emplace_back();
                } else if (c == ' ' || c == '\t') {
                    // a blank before a field is dropped
                } else {
                    field = c;
                    state = State::Plain;
                    if (last) fields.push_back(field);
                }
                break;
            case State::Plain:
                if (c != separator) {
                    field += c;
                    if (last) fields.push_back(field);
                } else {
                    fields.push_back(field);
                    if (last) fields.emplace_back();
                    else state = State::Start;
                }
                break;
            case State::Quoted:
                if (c != kQuote) field += c;
                else if (last) fields.push_back(field);
                else if (line[i + 1] == separator) state = State::Plain;
                else state = State::AfterQuote;
                break;
            case State::AfterQuote:
                if (c == kQuote) {
                    field += kQuote;
                    state = State::Quoted;
                }
                break;
        }
    }
}
