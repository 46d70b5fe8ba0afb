#pragma once
// TCsvParser: the update list's own small CSV reader. It takes every line of a stream at once and hands them
// out as rows of fields. Separator kind 0 is the comma, 1 the tab.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TStream;

class TCsvParser {
public:
    TCsvParser() = default;

    // Reads all lines of the stream from its position (CR LF, LF or CR end a line) and starts at the first.
    void setSource(TStream& stream);
    // Reads the next line into currentLine and its fields; false when no line is left. An empty line gives a
    // row without fields.
    bool nextRow();
    void setSeparatorKind(int kind);

    // Splits one line: comma-separated, optionally quoted, a doubled quote inside quotes is one quote, blanks
    // before a field are dropped. An unterminated quoted field is lost, and so is everything after a closing
    // quote that is followed by neither the separator nor a second quote.
    static void splitLine(std::string_view line, std::vector<std::string>& fields, char separator);

    std::vector<std::string> fields;
    std::vector<std::string> lines;
    int32_t lineIndex = 0;
    std::string currentLine;
    int separatorKind = 0;
    char separator = ',';
};
