#pragma once
// TTiffStreamAnalyser: TIFF files and the camera RAW formats built on TIFF.
//
// Offered every block that starts with "II" or "MM". It walks the directory tree from the first directory
// (nested Exif, GPS, interoperability, sub-image and maker-note directories included, bounded in depth and in
// the number of tags), names the kind from the Make and Model texts and a few private tags, and computes a
// minimum size from the strips, the JPEG thumbnail and the tag values it met. The size is never a closed end:
// the carver skips up to it and ends the file where the next one begins.
//
// All sums of offsets and sizes are 64-bit, so values near 4 GiB do not wrap into small sizes; strip lists
// typed SHORT are read as 16-bit values, and lists short enough to sit in the entry's value field are read
// from there.

#include <array>
#include <cstdint>
#include <string_view>

#include "carving/stream_analyser.h"

class TTiffStreamAnalyser : public TStreamAnalyser {
public:
    TTiffStreamAnalyser();
    ~TTiffStreamAnalyser() override;

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    // Walk limits.
    static constexpr int kMaxLevel = 5;
    static constexpr uint32_t kMaxEntries = 5000;
    static constexpr int64_t kMaxTotalTags = 5000;
    static constexpr uint32_t kMaxStrips = 4194304;
    static constexpr uint32_t kMaxSubIfds = 10;
    static constexpr uint32_t kMaxExifIfds = 2;

private:
    // One directory entry as the walk reads it.
    struct Entry {
        uint16_t tag;
        uint16_t type;
        uint32_t count;
        uint32_t value;      // the value itself, or the offset of the values
        bool isOffset;       // the values lie at start + value (more than 4 bytes of them)
        uint64_t valueSize;  // count x the type's size
        int64_t fieldPos;    // disk offset of the entry's 4-byte value field
    };

    bool checkHeader();
    void resetValues();
    void resetWalk();
    bool makerBegins(std::string_view prefix) const;
    void walk(int level, uint32_t ifdOffset, uint32_t maxIfds, uint16_t parentTag);
    // Handles one entry; returns false for a tag the walk does not know.
    bool handleTag(const Entry& e, int level, uint16_t parentTag);
    void walkNested(int level, uint32_t ifdOffset, uint32_t maxIfds, uint16_t parentTag);
    // Walks each of the first `cap` directories of a list tag (SubIFDs, Exif).
    void walkList(const Entry& e, int level, uint32_t cap, uint32_t maxIfds, const char* logText);
    // Disk offset of an entry's values: its value field when they fit there, else start + value.
    int64_t dataPos(const Entry& e) const;
    // Element i (16-bit for SHORT lists, else 32-bit) of an entry's value list; false when unreadable.
    bool readElement(const Entry& e, uint32_t index, uint32_t& out);
    // Reads min(count, maxLen) bytes of an entry's values into the text buffer; the number read, or -1 when
    // not all of them could be read (the text is then not used).
    int32_t readText(const Entry& e, uint32_t maxLen);
    // The first n bytes of the text buffer up to the first zero byte.
    std::string_view textOf(int32_t n) const;
    void handleStripOffsets(const Entry& e);
    void handleStripByteCounts(const Entry& e);
    void handleMake(const Entry& e);
    void handleModel(const Entry& e);
    void raiseFileSize(uint64_t size);

    uint16_t get16(const uint8_t* p) const;
    uint32_t get32(const uint8_t* p) const;

    std::array<char, 32768> text_{};
    TComfortDataStream* stream_ = nullptr;
    uint32_t largestStripOffset_ = 0;
    int32_t largestStripIndex_ = 0;
    uint32_t stripByteCount_ = 0;
    uint32_t bitsPerSample_ = 8;
    uint32_t samplesPerPixel_ = 4;
    uint64_t fileSize_ = 0;
    int64_t start_ = 0;
    const char* mime_ = "image/tiff";
    std::array<char, 33> maker_{};
    uint32_t makerLen_ = 0;
    uint32_t imageWidth_ = 0;
    uint32_t imageLength_ = 0;
    uint32_t xResolution_ = 0;
    uint32_t yResolution_ = 0;
    uint32_t resolutionUnit_ = 0;
    uint32_t jpegOffset_ = 0;
    uint32_t firstIfdOffset_ = 0;
    uint16_t magic_ = 0;
    uint64_t dataEnd_ = 0;
    bool openEnd_ = false;
    int64_t totalTagCounter_ = 0;
    // Strip offsets that the lists of this identification may still read (kMaxStrips for all lists together).
    uint32_t stripValuesLeft_ = kMaxStrips;
    bool bigEndian_ = false;
    bool walkEnded_ = false;  // the tag limit ended the whole walk
    bool probing_ = false;    // only the traversal and the Make text matter (see identify)
};
