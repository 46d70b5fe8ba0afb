#pragma once
// TStream: the abstract byte stream under the file streams, with a position, a size and the whole-buffer
// reads and writes that raise on short transfers. TMemoryStream: a stream over a growable block of memory.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/exceptions.h"

enum : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream {
public:
    TStream() = default;
    virtual ~TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;

    // Up to count bytes at the position; the number transferred (0 on failure).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // origin: soFromBeginning, soFromCurrent, soFromEnd; the new position, or -1 on failure.
    virtual int64_t Seek(int64_t offset, int origin) = 0;
    // Sets the size; streams that cannot change it ignore the call.
    virtual void SetSize(int64_t newSize) { (void)newSize; }
    // The 32-bit form: sign-extends.
    void SetSize32(int32_t newSize) { SetSize(static_cast<int64_t>(newSize)); }

    int64_t Position() { return Seek(0, soFromCurrent); }
    void SetPosition(int64_t position) { Seek(position, soFromBeginning); }
    // The size, found by seeking to the end and back.
    virtual int64_t Size();

    // Exactly count bytes, else EReadError "Stream read error" / EWriteError "Stream write error".
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    void WriteText(const std::string& text) { WriteBuffer(text.data(), static_cast<int64_t>(text.size())); }
};

class TMemoryStream : public TStream {
public:
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, int origin) override;
    void SetSize(int64_t newSize) override;
    int64_t Size() override { return static_cast<int64_t>(data_.size()); }

    const uint8_t* Memory() const { return data_.data(); }
    std::string Text() const { return std::string(data_.begin(), data_.end()); }
    void Clear() {
        data_.clear();
        position_ = 0;
    }

private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};
