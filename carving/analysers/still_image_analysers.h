#pragma once
// Still images and related containers: PNG, GIF, BMP, ICO/CUR, Photoshop PSD and IFF (AIFF sound, ILBM
// pictures). Each recognises its header at the start of a scanned block and, where the format allows, walks
// it far enough to know the end; the walks skip data by seeking, read only chunk and block headers and stay
// within maxStreamSize bytes of the header.

#include <array>
#include <cstdint>

#include "carving/stream_analyser.h"

class TPNGStreamAnalyser : public TStreamAnalyser {
public:
    TPNGStreamAnalyser();
    ~TPNGStreamAnalyser() override;
    // Walks the chunks to IEND: closed there. A chunk that cannot be passed (bad type byte, unreadable,
    // beyond the disk) or a walk longer than maxStreamSize leaves the end open.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

private:
    std::array<char, 4> chunkType_{};
};

class TGIFStreamAnalyser : public TStreamAnalyser {
public:
    TGIFStreamAnalyser();
    ~TGIFStreamAnalyser() override;
    // Walks the blocks to the trailer byte: closed there; any other outcome leaves the end open.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

private:
    uint8_t introducer_ = 0;
};

class TBMPStreamAnalyser : public TStreamAnalyser {
public:
    TBMPStreamAnalyser();
    ~TBMPStreamAnalyser() override;
    // Only the 40-byte header; the end is a minimum (pixel data offset + image size).
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
};

class TICOStreamAnalyser : public TStreamAnalyser {
public:
    TICOStreamAnalyser();
    ~TICOStreamAnalyser() override;
    // Icons (type 1) and cursors (type 2); closed at the largest offset + size of the directory entries.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

private:
    uint16_t imageType_ = 0;
    int64_t start_ = 0;
    uint64_t largestImageEnd_ = 0;  // relative to the start
    int64_t endPos_ = 0;
};

class TPSDStreamAnalyser : public TStreamAnalyser {
public:
    TPSDStreamAnalyser();
    ~TPSDStreamAnalyser() override;
    // Version 1 files; closed after the last row of run-length coded image data, open otherwise.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    static constexpr uint32_t kMaxChannels = 24;
    static constexpr uint32_t kMaxHeight = 100000;

private:
    uint64_t size_ = 0;  // computed file size, 0 = none
};

class TIFFStreamAnalyser : public TStreamAnalyser {
public:
    TIFFStreamAnalyser();
    ~TIFFStreamAnalyser() override;
    // "FORM", "LIST" or "CAT " holding AIFF or ILBM; closed at the chunk's end (without a pad byte).
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

private:
    std::array<char, 4> chunkId_{' ', ' ', ' ', ' '};
    std::array<char, 4> formType_{' ', ' ', ' ', ' '};
};
