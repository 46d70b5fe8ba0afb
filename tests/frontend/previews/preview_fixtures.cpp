/*
 * Supplies the preview reader tests with fixture bytes, reference pictures and ways to run a
 * reader. Reference pictures are gunzipped netpbm files whose header is parsed into a RefPicture,
 * so `at` can compare them pixel by pixel with a decoded TFPMemoryImage through SameColors. Decode
 * wraps the bytes in a memory stream, optionally after filler bytes, and turns each exception into
 * its message. TCountingStream keeps its own position and counters, so a test can see how much a
 * reader asked for.
 */
#include "tests/frontend/previews/preview_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <sstream>

#include "foundation/stream.h"
#include "frontend/previews/newfpreadbmp.h"
#include "frontend/previews/newfpreadgif.h"
#include "frontend/previews/newfpreadjpeg.h"
#include "frontend/previews/newfpreadpng.h"
#include "frontend/previews/newfpreadtiff.h"
#include "tests/support/test_env.h"

Bytes FixtureBytes(const std::string& name) {
    std::string path = SourceDir() + "/tests/fixtures/previews/" + name;
    Bytes bytes = ReadFileBytes(path);
    // EXPECT does not stop the test, so a missing fixture still returns its (empty) bytes to the
    // caller.
    EXPECT_FALSE(bytes.empty()) << "missing fixture " << path;
    return bytes;
}

// Answers the whole inflated content, or an empty vector when zlib cannot start; on a damaged
// stream, whatever inflated before the error is returned.
Bytes Gunzip(const Bytes& gz) {
    Bytes out;
    z_stream zs{};
    // Adding 16 to MAX_WBITS makes zlib expect a gzip header and trailer rather than a raw zlib
    // stream.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return out;
    zs.next_in = const_cast<Bytef*>(gz.data());
    zs.avail_in = static_cast<uInt>(gz.size());
    uint8_t piece[65536];
    int ret;
    do {
        zs.next_out = piece;
        zs.avail_out = sizeof piece;
        // Each call fills at most one 64 KiB piece; the loop goes on while inflate answers Z_OK
        // and stops at Z_STREAM_END or any error.
        ret = inflate(&zs, Z_NO_FLUSH);
        // Only the part of the piece that inflate wrote, its size less the room left in avail_out,
        // is appended.
        out.insert(out.end(), piece, piece + (sizeof piece - zs.avail_out));
    } while (ret == Z_OK);
    inflateEnd(&zs);
    return out;
}

namespace {

// One header token of a netpbm file, skipping white space and comments.
std::string Token(const Bytes& b, size_t& at) {
    // A '#' starts a comment that runs up to the newline; the newline itself is then skipped as
    // white space.
    while (at < b.size() && (std::isspace(b[at]) || b[at] == '#')) {
        if (b[at] == '#')
            while (at < b.size() && b[at] != '\n') ++at;
        else
            ++at;
    }
    std::string t;
    while (at < b.size() && !std::isspace(b[at])) t += static_cast<char>(b[at++]);
    return t;
}

}  // namespace

// Expects a header of P5 (gray) or P6 (RGB) with width, height and maxval, or P7 with keyed lines
// up to ENDHDR. Samples are read big-endian when maxval exceeds 255.
RefPicture ReadReference(const std::string& name) {
    Bytes b = Gunzip(FixtureBytes(name));
    RefPicture r;
    size_t at = 0;
    std::string magic = Token(b, at);
    if (magic == "P7") {
        // Stops at ENDHDR or at the end of the data; unknown keys such as TUPLTYPE have their
        // value read and ignored.
        for (std::string key = Token(b, at); key != "ENDHDR" && at < b.size(); key = Token(b, at)) {
            if (key == "WIDTH") r.width = std::stoi(Token(b, at));
            else if (key == "HEIGHT") r.height = std::stoi(Token(b, at));
            else if (key == "DEPTH") r.depth = std::stoi(Token(b, at));
            else if (key == "MAXVAL") r.maxval = std::stoi(Token(b, at));
            else Token(b, at);
        }
    } else {
        // Any magic other than P5 is read as three channels.
        r.depth = magic == "P5" ? 1 : 3;
        r.width = std::stoi(Token(b, at));
        r.height = std::stoi(Token(b, at));
        r.maxval = std::stoi(Token(b, at));
    }
    ++at;  // the single white-space byte before the samples
    // For example, a 37 x 23 RGB reference has 37 * 23 * 3 = 2553 samples.
    size_t count = static_cast<size_t>(r.width) * r.height * r.depth;
    // Netpbm stores a sample in two bytes, high byte first, once maxval is above 255.
    size_t sampleBytes = r.maxval > 255 ? 2 : 1;
    EXPECT_EQ(b.size() - at, count * sampleBytes) << name;
    r.samples.resize(count);
    // The loop also stops when fewer than sampleBytes remain, so short data leaves the remaining
    // samples at 0 after the expectation above has failed.
    for (size_t i = 0; i < count && at + sampleBytes <= b.size(); ++i, at += sampleBytes)
        r.samples[i] = sampleBytes == 2 ? static_cast<uint16_t>(b[at] << 8 | b[at + 1]) : b[at];
    return r;
}

// Turns the samples at (x, y) into a 16-bit colour; missing colour channels copy gray, and a
// missing alpha is 65535.
TFPColor RefPicture::at(int32_t x, int32_t y) const {
    // 8-bit values are scaled by 257, so 200 becomes 51400 and 255 becomes 65535; 16-bit
    // references are used as read.
    auto wide = [this](uint16_t v) { return static_cast<uint16_t>(maxval > 255 ? v : v * 257); };
    auto s = [&](int c) { return wide(sample(x, y, c)); };
    switch (depth) {
        case 1: return TFPColor{s(0), s(0), s(0), 65535};
        case 2: return TFPColor{s(0), s(0), s(0), s(1)};
        case 3: return TFPColor{s(0), s(1), s(2), 65535};
        default: return TFPColor{s(0), s(1), s(2), s(3)};
    }
}

// Returns nullptr, after failing the test, for any extension not listed.
std::unique_ptr<TFPCustomImageReader> ReaderFor(const std::string& fileName) {
    // With no dot, rfind answers npos and npos + 1 is 0, so the whole name is taken as the
    // extension.
    std::string ext = fileName.substr(fileName.rfind('.') + 1);
    if (ext == "jpg") return std::make_unique<TFPReaderJPEG>();
    if (ext == "gif") return std::make_unique<TFPReaderGif>();
    if (ext == "bmp") return std::make_unique<TFPReaderBMP>();
    if (ext == "tif") return std::make_unique<TFPReaderTiff>();
    if (ext == "png") return std::make_unique<TFPReaderPNG>();
    ADD_FAILURE() << "no reader for " << fileName;
    return nullptr;
}

// Answers "" when ImageRead returns normally; callers compare that against an expected message.
std::string Decode(TFPCustomImageReader& reader, const Bytes& bytes, TFPMemoryImage& image, int64_t offset) {
    TMemoryStream stream;
    if (offset > 0) {
        // Filler bytes of 0x5A come before the data, so a reader must count the data's offsets
        // from where it starts and not from the start of the stream.
        Bytes lead(static_cast<size_t>(offset), 0x5A);
        stream.WriteBuffer(lead.data(), offset);
    }
    if (!bytes.empty()) stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    // The reader starts at the first byte of the data, just past the filler.
    stream.Seek(offset, soFromBeginning);
    try {
        reader.ImageRead(stream, image);
    } catch (const Exception& e) {
        // An empty message is replaced so that it cannot be taken for "", the answer of a read
        // without an exception.
        return e.message().empty() ? "(empty message)" : e.message();
    } catch (const std::bad_alloc&) {
        ADD_FAILURE() << "an allocation was refused: a claim in the data sized a buffer";
        return "bad_alloc";
    }
    return "";
}

std::string DecodeFile(const std::string& fileName, const Bytes& bytes, TFPMemoryImage& image) {
    auto reader = ReaderFor(fileName);
    return reader ? Decode(*reader, bytes, image) : "no reader";
}

::testing::AssertionResult SameColors(const TFPMemoryImage& image,
                                      const std::function<TFPColor(int32_t x, int32_t y)>& expected,
                                      int32_t width, int32_t height) {
    // When the size differs, no pixel is compared.
    if (image.width() != width || image.height() != height)
        return ::testing::AssertionFailure() << "size " << image.width() << " x " << image.height() << ", expected "
                                             << width << " x " << height;
    std::ostringstream diffs;
    int count = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            TFPColor got = image.color(x, y), want = expected(x, y);
            if (got == want) continue;
            // Every difference is counted, but only the first five are described.
            if (++count <= 5)
                diffs << " (" << x << "," << y << "): got " << got.red << "," << got.green << "," << got.blue << ","
                      << got.alpha << " want " << want.red << "," << want.green << "," << want.blue << ","
                      << want.alpha << ";";
        }
    }
    if (count == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << count << " pixels differ:" << diffs.str();
}

// Little-endian: the low byte goes to `at`, the high byte to `at + 1`.
void PutLe16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// PutLe32 writes 0x01020304 as 04 03 02 01; PutBe32 writes it as 01 02 03 04.
void PutLe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutBe32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t GetLe32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint32_t GetBe32(const Bytes& b, size_t at) {
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | uint32_t{b[at + 3]};
}
// A length beyond the data returns a copy of the whole vector.
Bytes Cut(const Bytes& b, size_t length) {
    return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(length, b.size())));
}
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes FromText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Returns the number of bytes copied, which is 0 for a count of 0 or less and at or past the end.
int64_t TCountingStream::Read(void* buffer, int64_t count) {
    // Recorded before any check, so a request that copies nothing still counts as the largest.
    largestRequest_ = std::max(largestRequest_, count);
    if (count <= 0 || position_ < 0 || position_ >= static_cast<int64_t>(bytes_.size())) return 0;
    int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - position_);
    std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    bytesRead_ += n;
    return n;
}

// Returns the new position, or -1 without moving when it would fall before the start; a position
// past the end is allowed, and a later Read then answers 0.
int64_t TCountingStream::Seek(int64_t offset, int origin) {
    // Any origin other than soFromBeginning or soFromCurrent counts from the end.
    int64_t base = origin == soFromBeginning ? 0 : origin == soFromCurrent ? position_ : static_cast<int64_t>(bytes_.size());
    if (base + offset < 0) return -1;
    position_ = base + offset;
    return position_;
}
