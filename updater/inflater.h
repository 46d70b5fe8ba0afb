#pragma once
// TDeCompressor and its one kind TInflater: raw deflate data (zlib without its header) from the archive to the
// output, in blocks of bufferSize, with the CRC-32 of every byte written. The inflater reads no more than the
// entry's compressed size and writes no more than its declared size: more output is an error, so a small entry
// cannot fill the disk.

#include <cstdint>

class TStream;

class TDeCompressor {
public:
    TDeCompressor(TStream& input, TStream& output, uint32_t bufferSize) : input(input), output(output), bufferSize(bufferSize) {}
    virtual ~TDeCompressor() = default;
    TDeCompressor(const TDeCompressor&) = delete;
    TDeCompressor& operator=(const TDeCompressor&) = delete;

    // Raises EZipError when the data is broken or breaks its limits.
    virtual void DeCompress() = 0;
    // The CRC-32 of the output written so far.
    uint32_t crc32Value() const { return crc_; }

protected:
    TStream& input;
    TStream& output;
    uint32_t bufferSize;
    uint32_t crc_ = 0;
};

class TInflater : public TDeCompressor {
public:
    static constexpr uint16_t methodID = 8;
    // inputLimit: the entry's compressed size; outputLimit: its declared uncompressed size.
    TInflater(TStream& input, TStream& output, uint32_t bufferSize, uint64_t inputLimit, uint64_t outputLimit)
        : TDeCompressor(input, output, bufferSize), inputLimit_(inputLimit), outputLimit_(outputLimit) {}
    // Inflates until the deflate stream ends; its output must be exactly the declared size.
    void DeCompress() override;

private:
    uint64_t inputLimit_;
    uint64_t outputLimit_;
};
