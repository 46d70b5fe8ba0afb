#pragma once
// TTextReaderWriter: reads a stream line by line and writes lines to it. A line ends at LF or at CR LF; a CR
// not directly followed by LF belongs to the line. Written lines end in CR LF. Bytes are not converted.

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/stream.h"

class TTextReaderWriter {
public:
    // Opens the file by the file mode word. A plain mode (0, 1, 2) is tried only when the file exists; a
    // failure leaves failed true and no stream (nothing is reported).
    TTextReaderWriter(const std::string& fileName, uint16_t fileMode);
    // Wraps a stream at its current position; owns it when owns is true.
    static std::unique_ptr<TTextReaderWriter> CreateFromStream(TStream* stream, bool owns);
    ~TTextReaderWriter();
    TTextReaderWriter(const TTextReaderWriter&) = delete;
    TTextReaderWriter& operator=(const TTextReaderWriter&) = delete;

    // Every operation below needs a stream (failed false).
    void seekToEnd();
    // Asks the system to write a file stream's buffers to disk; true when there was nothing to flush or it
    // worked.
    bool flush();
    bool eof();
    // The next line without its line end; true when a line end was consumed, false when the line ended at the
    // end of the stream.
    bool readLine(std::string& text);
    // The text, then CR LF; a stream error raises.
    void writeLine(std::string_view text);

    bool failed = true;
    uint16_t fileMode = 0;
    TStream* stream = nullptr;
    bool ownsStream = false;
    static constexpr uint32_t bufferSize = 1024;

private:
    TTextReaderWriter() = default;
    void attach(TStream* s, bool owns);
    std::unique_ptr<uint8_t[]> buffer_;
};
