/*
 * Reads and writes text lines on a TStream. The file constructor and CreateFromStream both go
 * through attach, which records the stream, whether it is owned, and the read buffer. failed stays
 * true until a stream is attached, and every other method expects one. readLine scans in
 * buffer-sized chunks for a line end, seeks back to just after the line's text and consumes the
 * end from there, so the stream is always left at the start of the next line. writeLine appends CR
 * LF, and flush reaches the system only for handle streams.
 */
#include "foundation/text_reader_writer.h"

#include <algorithm>
#include <cstring>

#include "foundation/file_stream.h"
#include "foundation/file_unc.h"

TTextReaderWriter::TTextReaderWriter(const std::string& fileName, uint16_t mode) : fileMode(mode) {
    if (mode < 3 && !FileExistsUNC(fileName)) return;
    TStream* opened = nullptr;
    try {
        opened = new TFileStreamUNC(fileName, mode);
    } catch (const Exception&) {
        return;
    }
    // The object takes ownership here, so the destructor deletes the stream. failed is cleared
    // only once a stream is attached.
    attach(opened, true);
    failed = false;
}

std::unique_ptr<TTextReaderWriter> TTextReaderWriter::CreateFromStream(TStream* s, bool owns) {
    // The private constructor opens nothing. failed starts true and becomes false only after
    // attach.
    std::unique_ptr<TTextReaderWriter> writer(new TTextReaderWriter());
    writer->attach(s, owns);
    writer->failed = false;
    return writer;
}

void TTextReaderWriter::attach(TStream* s, bool owns) {
    stream = s;
    ownsStream = owns;
    // readLine needs this buffer; its size caps each chunk read.
    buffer_ = std::make_unique<uint8_t[]>(bufferSize);
}

TTextReaderWriter::~TTextReaderWriter() {
    if (ownsStream) delete stream;
}

void TTextReaderWriter::seekToEnd() {
    if (stream) stream->Seek(0, soFromEnd);
}

bool TTextReaderWriter::flush() {
    // Any stream that is not handle-based reports success without doing anything.
    auto* fileStream = dynamic_cast<THandleStreamUNC*>(stream);
    if (fileStream == nullptr) return true;
    return NativeFlushFile(fileStream->Handle);
}

bool TTextReaderWriter::eof() { return stream->Position() >= stream->Size(); }

bool TTextReaderWriter::readLine(std::string& text) {
    text.clear();
    const int64_t lineStart = stream->Position();
    const int64_t size = stream->Size();
    int64_t pos = lineStart;
    int64_t taken = 0;
    bool ended = false;
    uint8_t* buf = buffer_.get();
    while (!ended && pos < size) {
        int64_t want = std::min<int64_t>(bufferSize, size - pos);
        int64_t got = stream->Read(buf, want);
        if (got <= 0) break;
        int64_t i = 0;
        for (; i < got; ++i) {
            if (buf[i] == '\n') {
                ended = true;
                break;
            }
            if (buf[i] != '\r') continue;
            if (i + 1 < got) {
                if (buf[i + 1] == '\n') {
                    ended = true;
                    break;
                }
                continue;
            }
            // A CR as the chunk's last byte: the next byte of the stream decides.
            uint8_t next = 0;
            // Peeking moves the stream one byte past the chunk.
            if (stream->Read(&next, 1) == 1 && next == '\n') {
                ended = true;
                break;
            }
            // Restores the position to the chunk's end, so the next chunk read starts at pos +
            // got.
            stream->Seek(pos + got, soFromBeginning);
        }
        text.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(i));
        taken += i;
        pos += got;
    }
    // Returns to just after the line's text so that its end is read and consumed below. For
    // "ab\r\ncd" the position goes to 2, the CR and LF are read, and the next call starts at 4.
    stream->Seek(lineStart + taken, soFromBeginning);
    uint8_t c = 0;
    if (stream->Read(&c, 1) != 1) return false;
    if (c == '\n') return true;
    if (c == '\r') {
        uint8_t d = 0;
        if (stream->Read(&d, 1) == 1 && d == '\n') return true;
    }
    // When no line end follows, the position stays right after the text, normally at the end of
    // the stream.
    stream->Seek(lineStart + taken, soFromBeginning);
    return false;
}

void TTextReaderWriter::writeLine(std::string_view text) {
    // One write per line, so that a line is never split by a failure between its text and its end.
    std::string line;
    line.reserve(text.size() + 2);
    line.append(text);
    line.append("\r\n");
    stream->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
}
