#include "tests/carving/analysers/picture_test_disk.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "carving/analysers/camera_raw_analysers.h"
#include "carving/analysers/still_image_analysers.h"
#include "carving/analysers/tiff_analyser.h"
#include "tests/support/test_env.h"

std::vector<uint8_t> FixtureBytes(const std::string& relativePath) {
    const std::string path = SourceDir() + "/tests/fixtures/carving/" + relativePath;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "missing fixture " << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes& Bytes::u16(uint16_t v) {
    if (bigEndian) return u8(static_cast<uint8_t>(v >> 8)).u8(static_cast<uint8_t>(v));
    return u8(static_cast<uint8_t>(v)).u8(static_cast<uint8_t>(v >> 8));
}

Bytes& Bytes::u32(uint32_t v) {
    if (bigEndian) return u16(static_cast<uint16_t>(v >> 16)).u16(static_cast<uint16_t>(v));
    return u16(static_cast<uint16_t>(v)).u16(static_cast<uint16_t>(v >> 16));
}

void Bytes::put16(size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at + (bigEndian ? 1 : 0)] = static_cast<uint8_t>(v);
    b[at + (bigEndian ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
}

void Bytes::put32(size_t at, uint32_t v) {
    if (bigEndian) {
        put16(at, static_cast<uint16_t>(v >> 16));
        put16(at + 2, static_cast<uint16_t>(v));
    } else {
        put16(at, static_cast<uint16_t>(v));
        put16(at + 2, static_cast<uint16_t>(v >> 16));
    }
}

int64_t PictureImage::add(std::span<const uint8_t> bytes) {
    // Fill up the previous piece's last block, then one whole filler block.
    const int64_t offset =
        bytes_.empty() ? 512 : ((static_cast<int64_t>(bytes_.size()) + 511) / 512 + 1) * 512;
    put(offset, bytes);
    return offset;
}

void PictureImage::put(int64_t offset, std::span<const uint8_t> bytes) {
    const size_t end = static_cast<size_t>(offset) + bytes.size();
    if (bytes_.size() < end) bytes_.resize(end, kFiller);
    std::copy(bytes.begin(), bytes.end(), bytes_.begin() + offset);
}

std::vector<uint8_t> PictureImage::finish(int blocks) {
    std::vector<uint8_t> out = bytes_;
    const size_t size = ((out.size() + 511) / 512 + static_cast<size_t>(blocks)) * 512;
    out.resize(size, kFiller);
    return out;
}

PictureStreams::PictureStreams(std::vector<uint8_t> bytes)
    : disk(std::move(bytes), 512), cache(&disk, 64 * 1024, 4096), diskStream(&cache), stream(&diskStream) {
    EXPECT_TRUE(stream.open(false));
}

PictureStreams::~PictureStreams() {
    stream.close();
}

bool IdentifyAt(TStreamAnalyser& analyser, PictureStreams& s, int64_t offset, TAnalyseResult& result) {
    EXPECT_EQ(s.stream.Seek(offset, soFromBeginning), offset);
    const bool found = analyser.identify(s.stream, result);
    EXPECT_TRUE(s.stream.isLittleEndian()) << analyser.className() << " left the stream big-endian";
    EXPECT_EQ(s.stream.stackDepth(), 0u) << analyser.className() << " left saved positions behind";
    return found;
}

PictureCarver::PictureCarver() : matcher_(600) {
    analysers_.emplace_back(6, std::make_unique<TCRWStreamAnalyser>());
    analysers_.emplace_back(7, std::make_unique<TTiffStreamAnalyser>());
    analysers_.emplace_back(8, std::make_unique<TRAFStreamAnalyser>());
    analysers_.emplace_back(10, std::make_unique<TX3FStreamAnalyser>());
    analysers_.emplace_back(16, std::make_unique<TPNGStreamAnalyser>());
    analysers_.emplace_back(17, std::make_unique<TGIFStreamAnalyser>());
    analysers_.emplace_back(25, std::make_unique<TPSDStreamAnalyser>());
    analysers_.emplace_back(26, std::make_unique<TBMPStreamAnalyser>());
    analysers_.emplace_back(27, std::make_unique<TMRWStreamAnalyser>());
    analysers_.emplace_back(32, std::make_unique<TICOStreamAnalyser>());
    analysers_.emplace_back(35, std::make_unique<TIFFStreamAnalyser>());
    for (auto& [id, a] : analysers_) a->registerSignatures(matcher_, static_cast<uint8_t>(id));
    matcher_.build();
}

PictureCarver::~PictureCarver() = default;

TStreamAnalyser* PictureCarver::analyser(int id) const {
    for (auto& [i, a] : analysers_)
        if (i == id) return a.get();
    return nullptr;
}

std::optional<PictureCarver::Detection> PictureCarver::detect(PictureStreams& s, int64_t offset) {
    if (s.stream.Seek(offset, soFromBeginning) != offset) return std::nullopt;
    const uint8_t* head = s.stream.getData(600);
    if (head == nullptr) return std::nullopt;
    TByteSet candidates;
    matcher_.match(head, candidates);
    for (auto& [id, a] : analysers_) {
        if (!candidates.contains(static_cast<uint8_t>(id))) continue;
        TAnalyseResult result;
        if (!IdentifyAt(*a, s, offset, result)) continue;
        EXPECT_EQ(result.analyser, a.get());
        return Detection{id, result.mime, result.start, result.stop, result.stopIsMinimum};
    }
    return std::nullopt;
}
