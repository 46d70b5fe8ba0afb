#pragma once
// Stream analysers of archives and software packages: RAR (block format with the "Rar!" marker), gzip,
// LHA/LZH, ar (with Debian packages and static libraries told apart by their first member) and RPM. RAR, LHA,
// ar and RPM walk their structure to a closed end where they can; gzip always leaves the end open. Every walk
// moves forward at each step and reads at most maxStreamSize bytes of the file.

#include <cstdint>
#include <string>

#include "carving/stream_analyser.h"

class TRARStreamAnalyser : public TStreamAnalyser {
  public:
    TRARStreamAnalyser();
    ~TRARStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

  private:
    int64_t endFound_ = 0;  // 0 = none
};

class TGZStreamAnalyser : public TStreamAnalyser {
  public:
    TGZStreamAnalyser();
    ~TGZStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

  private:
    // Passes the bytes up to and including a zero byte, reading at most maxStreamSize bytes.
    void skipZeroTerminated(TComfortDataStream& stream);

    int64_t end_ = 0;  // a gzip stream does not tell its end: always 0
};

class TLHAStreamAnalyser : public TStreamAnalyser {
  public:
    TLHAStreamAnalyser();
    ~TLHAStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    // The last byte of the archive that starts at p: its end mark, or the last byte of the last complete
    // member when the walk ends before an end mark; -1 when not even the first member can be measured.
    int64_t walkMembers(TComfortDataStream& stream, int64_t p) const;
};

class TARStreamAnalyser : public TStreamAnalyser {
  public:
    TARStreamAnalyser();
    ~TARStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    int32_t memberCount() const { return memberCount_; }

  private:
    int64_t endFound_ = 0;  // 0 = none
    int32_t memberCount_ = 0;
    char memberName_[16] = {};
    char sizeText_[10] = {};
    std::string mimeType_;
};

class TRPMStreamAnalyser : public TStreamAnalyser {
  public:
    // The signature index is read no further than this many entries.
    static constexpr uint32_t kMaxIndexEntries = 100000;

    TRPMStreamAnalyser();
    ~TRPMStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

  private:
    // Reads the big-endian signature header behind the lead and sets endFound_ when it names the size of
    // the main header and payload.
    void readSignatureHeader(TComfortDataStream& stream, int64_t p);

    int64_t endFound_ = 0;  // 0 = none
};
