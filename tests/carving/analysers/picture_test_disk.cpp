/*
 * Builds picture test images and drives the picture analysers as the carver would. PictureImage
 * lays files into a TestImage at block boundaries, and finish pads a copy, so image_ stays
 * unchanged. PictureCarver creates each analyser at kIds from the registry slots and registers its
 * signatures under its id into one matcher, built once. detect matches the 600-byte head at an
 * offset, then runs IdentifyAt on the candidates in kIds order and returns the first acceptance.
 */
#include "tests/carving/analysers/picture_test_disk.h"

#include <gtest/gtest.h>

#include "carving/raw_analyser_registry.h"

int64_t PictureImage::add(std::span<const uint8_t> bytes) {
    const int64_t used = static_cast<int64_t>(image_.size());
    // Rounds the used size up to a block, then skips one whole block: with 1000 bytes used, (1511
    // / 512 + 1) * 512 = 1536, so 1024..1535 stays filler.
    const int64_t offset = used == 0 ? 512 : ((used + 511) / 512 + 1) * 512;
    put(offset, bytes);
    return offset;
}

void PictureImage::put(int64_t offset, std::span<const uint8_t> bytes) {
    image_.put(static_cast<size_t>(offset),
               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<uint8_t> PictureImage::finish(int blocks) {
    TestImage copy = image_;
    // The first pad rounds up to a whole block; the second grows the copy by `blocks` more filler
    // blocks.
    copy.pad(512);
    copy.pad(512, copy.size() + static_cast<size_t>(blocks) * 512);
    return copy.bytes();
}

bool IdentifyAt(TStreamAnalyser& analyser, ScanStreams& s, int64_t offset, TAnalyseResult& result) {
    EXPECT_EQ(s.stream.Seek(offset, soFromBeginning), offset);
    const bool found = analyser.identify(s.stream, result);
    EXPECT_TRUE(s.stream.isLittleEndian()) << analyser.className() << " left the stream big-endian";
    EXPECT_EQ(s.stream.stackDepth(), 0u) << analyser.className() << " left saved positions behind";
    return found;
}

PictureCarver::PictureCarver() : matcher_(600) {
    const auto slots = StreamAnalyserSlots();
    for (uint8_t id : kIds) {
        const TStreamAnalyserSlot& slot = slots[id];
        EXPECT_EQ(slot.id, id);
        EXPECT_NE(slot.create, nullptr) << slot.className;
        // The failed EXPECT above records the problem; skipping keeps the null create from being
        // called.
        if (slot.create == nullptr) continue;
        std::unique_ptr<TStreamAnalyser> a(slot.create(TStreamAnalyserContext{}));
        EXPECT_STREQ(a->className(), slot.className);
        a->registerSignatures(matcher_, id);
        analysers_.emplace_back(id, std::move(a));
    }
    matcher_.build();
}

PictureCarver::~PictureCarver() = default;

TStreamAnalyser* PictureCarver::analyser(int id) const {
    for (auto& [i, a] : analysers_)
        if (i == id) return a.get();
    return nullptr;
}

std::optional<PictureCarver::Detection> PictureCarver::detect(ScanStreams& s, int64_t offset) {
    if (s.stream.Seek(offset, soFromBeginning) != offset) return std::nullopt;
    const uint8_t* head = s.stream.getData(600);
    // Null means no 600-byte head could be read at the offset, so that block gets no candidates.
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
