#pragma once
// Stream analysers of document containers: OLE2 compound files (Word, Excel, PowerPoint, Publisher, Ichitaro
// and other compound files), ZIP archives (with the Office Open XML documents and Corel drawings told apart
// by their entry names) and RTF text. Each settles the end at identification.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carving/stream_analyser.h"

class TOLE2StreamAnalyser : public TStreamAnalyser {
  public:
    // The compound file's sectors are 512 bytes; sector s lies at start + (s + 1) * 512.
    static constexpr uint32_t kSectorSize = 512;
    // Compound files with more FAT sectors are identified without an end.
    static constexpr uint32_t kMaxFatSectors = 256;

    TOLE2StreamAnalyser();
    ~TOLE2StreamAnalyser() override;

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

  private:
    // Sets result.stop from the sectors the FAT uses and result.mime from the stream names of the directory.
    void sizeAndKind(TComfortDataStream& stream, TAnalyseResult& result);
};

// One central directory entry of a ZIP archive. Only the name is kept of the variable parts: it is all the
// kind test needs, and the extra fields and comments of a hostile directory would cost memory for nothing.
struct TFileHeader {
    uint32_t signature = 0;
    uint16_t versionMadeBy = 0;
    uint16_t versionNeeded = 0;
    uint16_t flags = 0;
    uint16_t compression = 0;
    uint16_t modTime = 0;
    uint16_t modDate = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = 0;
    std::string name;  // up to its first zero byte, at most kMaxKeptName bytes
};

class TZipStreamAnalyser : public TStreamAnalyser {
  public:
    // A classic end record counts at most 65535 entries; a directory is read no further.
    static constexpr size_t kMaxEntries = 65535;
    // Entry names are kept up to this length (the names that tell a kind are far shorter).
    static constexpr size_t kMaxKeptName = 256;

    TZipStreamAnalyser();
    ~TZipStreamAnalyser() override;

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    // The central directory entries of the last identification, in directory order.
    const std::vector<TFileHeader>& entries() const { return entries_; }
    // Disk offset of the central directory found by the last identification; 0 = none.
    int64_t centralDirOffset() const { return centralDirOfs_; }

  private:
    void readCentralDirectory(TComfortDataStream& stream, int64_t p);
    int64_t measure(TComfortDataStream& stream, int64_t p);

    std::unique_ptr<uint8_t[]> nameBuffer_;  // 65536 bytes
    std::vector<TFileHeader> entries_;
    int64_t centralDirOfs_ = 0;
};

class TRTFStreamAnalyser : public TStreamAnalyser {
  public:
    TRTFStreamAnalyser();
    ~TRTFStreamAnalyser() override;

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
};
