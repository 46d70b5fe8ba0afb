#include "tests/support/carving_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tests/support/test_env.h"

std::vector<uint8_t> ReadCarvingFixture(const std::string& relativePath) {
    const std::string path = SourceDir() + "/tests/fixtures/carving/" + relativePath;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        ADD_FAILURE() << "cannot read fixture " << path;
        return {};
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TestImage& TestImage::put(size_t offset, std::string_view bytes) {
    if (bytes_.size() < offset + bytes.size()) bytes_.resize(offset + bytes.size(), filler_);
    std::memcpy(bytes_.data() + offset, bytes.data(), bytes.size());
    return *this;
}

TestImage& TestImage::pad(size_t blockSize, size_t minSize) {
    size_t size = std::max(bytes_.size(), minSize);
    size = (size + blockSize - 1) / blockSize * blockSize;
    bytes_.resize(size, filler_);
    return *this;
}

ScanStreams::ScanStreams(std::vector<uint8_t> bytes, uint32_t blockSize)
    : disk(std::move(bytes), blockSize), cache(&disk, 16 * 1024, 1024), diskStream(&cache), stream(&diskStream) {
    EXPECT_TRUE(stream.open(false));
}

ScanStreams::~ScanStreams() { stream.close(); }
