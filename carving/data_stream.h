#pragma once
// The carver's streams over the scanned medium, with absolute 64-bit byte positions.
//
// TDataStream adds to the stream interface a guarded read (at most 100000 bytes per call, clipped at the
// stream's end) and a zero-copy "get data" that hands out a pointer into the stream's own buffer.
// TComfortDataStream sits on another data stream and gives the stream analysers typed little- and big-endian
// reads, byte-string matching, a bounded forward search and a stack of saved positions; its position and
// size are those of its source.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/stream.h"

class TDataStream : public TStream {
public:
    // The largest count of one read; callers that need more read in pieces.
    static constexpr int32_t kMaxRead = 100000;

    // Guarded read: a count above 100000 (or negative) or 0 is logged and reads nothing; a count beyond the
    // stream's end is logged and lowered to what remains. Returns the bytes read.
    int64_t Read(void* buffer, int64_t count) final;
    // The data streams are read-only.
    int64_t Write(const void* buffer, int64_t count) override;

    // count bytes at the position, the position advanced past them; null on failure (position unchanged).
    // The memory belongs to the stream and is valid only until its next read or get.
    const uint8_t* getData(int32_t count) { return doGetData(count); }

    // Unchecked read of count bytes into buffer; the bytes read.
    virtual int32_t doRead(void* buffer, int32_t count) = 0;
    virtual const uint8_t* doGetData(int32_t count) = 0;
    virtual bool open(bool forWrite) = 0;
    virtual void close() = 0;
};

class TComfortDataStream : public TDataStream {
public:
    // The longest pattern findString accepts, and the piece in which it reads.
    static constexpr int32_t kMaxPattern = 1024;

    // Reads the source (not owned); little-endian, empty position stack.
    explicit TComfortDataStream(TDataStream* source);
    ~TComfortDataStream() override;

    int64_t Seek(int64_t offset, int origin) override { return source_->Seek(offset, origin); }
    int64_t Size() override { return source_->Size(); }
    int32_t doRead(void* buffer, int32_t count) override { return source_->doRead(buffer, count); }
    const uint8_t* doGetData(int32_t count) override { return source_->doGetData(count); }
    bool open(bool forWrite) override { return source_->open(forWrite); }
    void close() override { source_->close(); }

    // The byte order of the 16-, 32- and 64-bit reads.
    void setLittleEndian(bool on) { littleEndian_ = on ? 1 : 0; }
    bool isLittleEndian() const { return littleEndian_ != 0; }

    // One byte; 0 at the end of the disk or on a read failure (then the position does not move).
    uint8_t readByte();
    uint16_t readWord();
    uint32_t readDWord();
    uint64_t readQWord();
    // size 1, 2, 4 or 8: that read, zero-extended; any other size reads nothing and gives 0.
    uint64_t readSized(int size);
    // Reads one 4-byte value field and returns its first value of the given size (1, 2 or 4) in the current
    // byte order; always consumes 4 bytes. Any other size reads nothing and gives 0.
    uint32_t readValueField(int size);
    // n bytes; empty when fewer than n arrive.
    std::string readString(int32_t n);
    // Compares byte by byte and stops at the first difference (consumed); an empty string matches without
    // reading.
    bool matchString(std::string_view s);
    bool matchBytes(std::span<const uint8_t> bytes);
    // Searches the pattern (1 to 1024 bytes) forward from the position, reading at most maxDistance bytes.
    // Found: the position is the occurrence's first byte. Not found: false, and the position is where the
    // last read ended.
    bool findString(std::string_view pattern, int64_t maxDistance);

    // Saves the position on the stack; returns its index.
    int push();
    // Returns to the position saved last; an empty stack is logged and changes nothing.
    void pop();
    size_t stackDepth() const { return stack_.size(); }

private:
    std::vector<int64_t> stack_;
    uint8_t littleEndian_ = 1;
    TDataStream* source_;
};
