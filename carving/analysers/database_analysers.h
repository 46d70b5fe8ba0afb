#pragma once
// Stream analysers of application data files: mail stores of the "!BDN" format (PST, OST), Jet and ACE
// databases (MDB, ACCDB), MySQL table definitions (.frm of the older layout) and AutoCAD drawings (AC10xx).
// Each takes the file size from the format's own header or structure.

#include <cstdint>
#include <string>

#include "carving/stream_analyser.h"

class TPSTStreamAnalyser : public TStreamAnalyser {
  public:
    TPSTStreamAnalyser();
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
};

class TMDBStreamAnalyser : public TStreamAnalyser {
  public:
    static constexpr int64_t kPageSize = 4096;

    TMDBStreamAnalyser();
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    int64_t pageCount() const { return pageCount_; }

  private:
    // Passes one page at the stream's position; the first page must be a database header page.
    bool readPage(TComfortDataStream& stream);

    int64_t pageCount_ = 0;
    int64_t start_ = 0;
    std::string kind_ = "      ";  // "Jet DB" or "ACE DB"
};

class TMySQLStreamAnalyser : public TStreamAnalyser {
  public:
    TMySQLStreamAnalyser();
    ~TMySQLStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

  private:
    bool headerTest(TComfortDataStream& stream);

    int64_t start_ = 0;
    int64_t size_ = 0;  // 0 = none
};

class TDWGStreamAnalyser : public TStreamAnalyser {
  public:
    // The section locator list is read no further than this many records.
    static constexpr uint32_t kMaxLocatorRecords = 100000;

    TDWGStreamAnalyser();
    ~TDWGStreamAnalyser() override;
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;

    // The 108-byte mask that hides the file header of AC1018 and later drawings.
    static const uint8_t* headerMask();

  private:
    bool sectionLocatorTest(TComfortDataStream& stream);
    bool encryptedHeaderTest(TComfortDataStream& stream);

    char version_[2] = {};
    int32_t versionKind_ = 0;  // 0 = not a known version
    int64_t size_ = 0;         // 0 = none
};
