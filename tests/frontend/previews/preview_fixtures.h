#pragma once
// Helpers of the preview reader tests: the committed fixtures of tests/fixtures/previews, their reference
// dumps (gzipped netpbm files), decoding bytes through a reader as the thumbnail generator does, and small
// byte editing for damaged variants.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/stream.h"
#include "frontend/previews/fp_image.h"
#include "frontend/previews/fp_reader.h"

using Bytes = std::vector<uint8_t>;

// The bytes of tests/fixtures/previews/<name>; fails the test when missing.
Bytes FixtureBytes(const std::string& name);

// A reference picture: samples of 1 (gray), 2 (gray, alpha), 3 (RGB) or 4 (RGBA) channels, widened to 16 bits
// the way the readers widen 8-bit values (x 257), or left as 8-bit values (raw8) for JPEG references.
struct RefPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 0;
    int32_t maxval = 0;
    std::vector<uint16_t> samples;
    TFPColor at(int32_t x, int32_t y) const;
    uint16_t sample(int32_t x, int32_t y, int32_t channel) const {
        return samples[(static_cast<size_t>(y) * width + x) * depth + channel];
    }
};
// Reads <name> (a gzipped P5, P6 or P7 file).
RefPicture ReadReference(const std::string& name);
Bytes Gunzip(const Bytes& gz);

// The reader by its file's extension ("jpg", "gif", "bmp", "tif", "png").
std::unique_ptr<TFPCustomImageReader> ReaderFor(const std::string& fileName);

// Runs ImageRead over the bytes (placed at `offset` in a larger stream when given); answers the exception's
// message, or "" when the read ended without one. std::bad_alloc fails the test: no claim may size a buffer.
std::string Decode(TFPCustomImageReader& reader, const Bytes& bytes, TFPMemoryImage& image, int64_t offset = 0);
std::string DecodeFile(const std::string& fileName, const Bytes& bytes, TFPMemoryImage& image);

// Compares every pixel; reports the first few differences.
::testing::AssertionResult SameColors(const TFPMemoryImage& image,
                                      const std::function<TFPColor(int32_t x, int32_t y)>& expected,
                                      int32_t width, int32_t height);

// A read-only stream over bytes that counts what its readers take: the bytes read in all and the largest single
// request.
class TCountingStream : public TStream {
public:
    explicit TCountingStream(Bytes bytes) : bytes_(std::move(bytes)) {}
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void*, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, int origin) override;
    int64_t bytesRead() const { return bytesRead_; }
    int64_t largestRequest() const { return largestRequest_; }

private:
    Bytes bytes_;
    int64_t position_ = 0;
    int64_t bytesRead_ = 0;
    int64_t largestRequest_ = 0;
};

// Byte editing.
void PutLe16(Bytes& b, size_t at, uint16_t v);
void PutLe32(Bytes& b, size_t at, uint32_t v);
void PutBe32(Bytes& b, size_t at, uint32_t v);
uint32_t GetLe32(const Bytes& b, size_t at);
uint32_t GetBe32(const Bytes& b, size_t at);
Bytes Cut(const Bytes& b, size_t length);
Bytes Concat(std::initializer_list<Bytes> parts);
Bytes FromText(std::string_view text);
