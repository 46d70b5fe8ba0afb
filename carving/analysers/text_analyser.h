#pragma once
// TTextStreamAnalyser: carves plain-text files, which have no signature. Each scan block is classified by its
// character encoding (ASCII, UTF-8, UTF-16 with a byte-order mark, ISO-8859-1, other extended ASCII, EBCDIC)
// and by a small keyword test for the kind of text; a file runs over the following blocks for as long as they
// classify the same way. The carver creates it only when the engine's EnableTextAnalyser option is set when
// the carver is built. It registers no signature, so it is tried only without signature pre-selection.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "carving/stream_analyser.h"
#include "foundation/vector.h"

// What the text analyser reads of the engine facade: the scan-engine block size, the option set and the
// words of the keyword filter. TEngineTextView adapts the facade (any type with the fields
// ScanEngineBlockSize and searchWords and the method getOption).
class ITextAnalyserEngine {
  public:
    virtual ~ITextAnalyserEngine() = default;
    virtual uint32_t scanEngineBlockSize() const = 0;
    virtual bool getOption(uint64_t mask) const = 0;
    // Null unless something set a list.
    virtual const TVector<std::string>* searchWords() const = 0;
};

// Without an engine the block size is 0, so that nothing is identified.
template <class Engine>
class TEngineTextView final : public ITextAnalyserEngine {
  public:
    explicit TEngineTextView(const Engine* engine) : engine_(engine) {}
    uint32_t scanEngineBlockSize() const override { return engine_ ? engine_->ScanEngineBlockSize : 0; }
    bool getOption(uint64_t mask) const override { return engine_ && engine_->getOption(mask); }
    const TVector<std::string>* searchWords() const override {
        return engine_ ? engine_->searchWords : nullptr;
    }

  private:
    const Engine* engine_;  // borrowed
};

// The outcome of classifying one block.
struct TTextClass {
    // "us-ascii", "utf-8", "utf-16", "iso-8859-1", "unknown" or "ebcdic"; null when the block is not text.
    const char* charset = nullptr;
    // The MIME type and description of the recognised kind of text; null when no kind was recognised.
    const char* kindMime = nullptr;
    const char* kindDescr = nullptr;
};

class TTextStreamAnalyser : public TStreamAnalyser {
  public:
    // At most this many bytes of a block are classified.
    static constexpr size_t kMaxClassified = 0x10000;
    // The keyword filter reads the file in pieces of this size.
    static constexpr int32_t kSearchPiece = 2048;

    explicit TTextStreamAnalyser(std::unique_ptr<ITextAnalyserEngine> engine);
    // Over the engine facade (borrowed).
    template <class Engine>
    static std::unique_ptr<TTextStreamAnalyser> Create(const Engine* engine) {
        return std::make_unique<TTextStreamAnalyser>(std::make_unique<TEngineTextView<Engine>>(engine));
    }
    ~TTextStreamAnalyser() override;

    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;

    // Whether the block is text; out tells its charset and, when recognised, its kind.
    bool classifyTextBlock(const uint8_t* buffer, size_t length, TTextClass& out);

  private:
    // Whether one of the engine's search words occurs in the bytes from start to stop.
    bool containsSearchWord(TComfortDataStream& stream, int64_t start, int64_t stop);
    // Sets out's kind from the character codes (codes_, codeCount_) and the raw block.
    void classifyKind(const uint8_t* raw, size_t length, TTextClass& out) const;

    std::unique_ptr<ITextAnalyserEngine> engine_;
    std::unique_ptr<uint32_t[]> codes_;  // the character codes of the block being classified
    size_t codeCount_ = 0;
    std::string mime_;  // working texts of identify, kept to spare allocations per block
    std::string current_;
};
