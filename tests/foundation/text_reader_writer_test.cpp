#include "foundation/text_reader_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "foundation/file_unc.h"
#include "tests/support/test_env.h"

namespace {

// Every line of a memory stream as (text, result), then whether the stream ended.
std::vector<std::pair<std::string, bool>> readAll(const std::string& bytes, bool* atEnd = nullptr) {
    auto* stream = new TMemoryStream();
    stream->WriteText(bytes);
    stream->SetPosition(0);
    auto reader = TTextReaderWriter::CreateFromStream(stream, true);
    std::vector<std::pair<std::string, bool>> lines;
    while (!reader->eof()) {
        std::string text;
        bool ended = reader->readLine(text);
        lines.emplace_back(text, ended);
        if (lines.size() > 10000) break;
    }
    if (atEnd) *atEnd = reader->eof();
    return lines;
}

using Lines = std::vector<std::pair<std::string, bool>>;

TEST(TextReaderWriter, LineEnds) {
    struct Case {
        std::string bytes;
        Lines lines;
    };
    const Case cases[] = {
        {"a\r\nb", {{"a", true}, {"b", false}}},
        {"a\nb\n", {{"a", true}, {"b", true}}},
        {"a\rb\n", {{"a\rb", true}}},
        {"\r\n", {{"", true}}},
        {"\n\nx", {{"", true}, {"", true}, {"x", false}}},
        {"end\r", {{"end\r", false}}},
    };
    for (const Case& c : cases) {
        bool atEnd = false;
        EXPECT_EQ(readAll(c.bytes, &atEnd), c.lines) << c.bytes;
        EXPECT_TRUE(atEnd);
    }
}

TEST(TextReaderWriter, ChunkBoundaries) {
    // CR as the last byte of the 1024-byte chunk, LF as the first of the next one.
    std::string first(1023, 'a');
    EXPECT_EQ(readAll(first + "\r\nnext"), (Lines{{first, true}, {"next", false}}));
    // CR at the chunk's end that is content: the next chunk starts right after it.
    EXPECT_EQ(readAll(first + "\rxy\n"), (Lines{{first + "\rxy", true}}));
    // A line over several chunks, and one that ends exactly at a chunk end.
    std::string longLine(3000, 'q');
    longLine[1500] = '\r';
    EXPECT_EQ(readAll(longLine + "\n" + std::string(1024, 'z') + "\r\n"),
              (Lines{{longLine, true}, {std::string(1024, 'z'), true}}));
}

TEST(TextReaderWriter, FilesByMode) {
    TempDir dir;
    std::string path = dir.file("t.txt");
    TTextReaderWriter missing(path, 0);
    EXPECT_TRUE(missing.failed);
    EXPECT_EQ(missing.stream, nullptr);
    EXPECT_FALSE(FileExistsUNC(path));
    {
        TTextReaderWriter writer(path, 0x43);
        ASSERT_FALSE(writer.failed);
        writer.writeLine("");
        writer.writeLine("zwei");
        EXPECT_TRUE(writer.flush());
    }
    {
        TTextReaderWriter appender(path, 0x42);
        ASSERT_FALSE(appender.failed);
        appender.seekToEnd();
        appender.writeLine("drei");
    }
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(ss.str(), "\r\nzwei\r\ndrei\r\n");

    TTextReaderWriter reader(path, 0);
    std::string line;
    EXPECT_TRUE(reader.readLine(line));
    EXPECT_EQ(line, "");
    EXPECT_TRUE(reader.readLine(line));
    EXPECT_EQ(line, "zwei");
}

}  // namespace
