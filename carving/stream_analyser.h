#pragma once
// The stream analyser base: one class per file format that the carver recognises, and the records it fills.
//
// A concrete analyser declares the MIME types it produces (`addMime` in its constructor), registers the byte
// signatures that make it a candidate for a block (`registerSignatures`), recognises a file header at the
// stream's position (`identify`) and may settle a file's end once the carver knows where the next file begins
// (`findEnd`). The stream is the scan's one TComfortDataStream over the whole disk: analysers position it by
// absolute disk byte offsets, read little-endian by default, switch to big-endian only for their own reads and
// leave it little-endian whatever the outcome; every forward search is bounded by `maxStreamSize` or by a
// limit of the format.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base_object.h"

class TComfortDataStream;
class TSigMatcher;
class TStreamAnalyser;

// One detected file: its MIME name and its first and last byte on the disk.
class TAnalyseResult : public TBaseObject {
public:
    // Disk bytes [from, to).
    struct Span {
        int64_t from = 0;
        int64_t to = 0;
    };
    // The walks one end search can make: one per image of a stereo pair.
    static constexpr size_t kWalkedSpans = 2;

    TAnalyseResult() : TBaseObject("TAnalyseResult") {}

    // stop - start + 1
    int64_t getLength() const { return stop - start + 1; }
    // stop := start + n - 1
    void setLength(int64_t n) { stop = start + n - 1; }
    // Whether the byte at ofs lies in a span that the end search's walk stepped over.
    bool walkedOver(int64_t ofs) const {
        for (const Span& s : walked)
            if (ofs >= s.from && ofs < s.to) return true;
        return false;
    }

    std::string mime;          // one of the names the producing analyser declared
    int64_t start = 0;         // absolute disk offset of the first byte
    int64_t stop = 0;          // absolute disk offset of the last byte (inclusive); 0: end not found yet
    uint8_t stopIsMinimum = 0; // 1: stop is only a lower bound (or 0); the file ends where the next one begins
    TStreamAnalyser* analyser = nullptr;  // not owned
    // The bytes that findEnd's walk over the file's own structure stepped over on its way to the end it found
    // (a JPEG's segments up to its start of scan); empty where there was no such walk. A header of another
    // file there is this file's content (an embedded thumbnail); one that the end search crossed elsewhere is
    // another file's start. The carver clears them before findEnd.
    Span walked[kWalkedSpans];
};

// One MIME type an analyser can produce.
class TMimeEntry : public TBaseObject {
public:
    TMimeEntry(std::string mime, std::string ext, std::string icon, std::string descr)
        : TBaseObject("TMimeEntry"),
          Mime(std::move(mime)),
          Ext(std::move(ext)),
          Icon(std::move(icon)),
          Descr(std::move(descr)) {}

    // Logs "Mime=..., Ext=..., Icon=..., Descr=..." at INFO.
    void dump() const;

    std::string Mime;   // e.g. "image/jpeg"
    std::string Ext;    // extension without the dot, e.g. "jpg"
    std::string Icon;   // image resource of the front end, e.g. "ico_photoicon"
    std::string Descr;  // e.g. "JPEG image"
};

class TStreamAnalyser : public TBaseObject {
public:
    explicit TStreamAnalyser(const char* className = "TStreamAnalyser");
    ~TStreamAnalyser() override;

    // Decides whether a file of this format begins at the stream's position (the block's disk offset).
    // On false the result is left as it was; on true mime, start, stop and stopIsMinimum are set.
    virtual bool identify(TComfortDataStream& stream, TAnalyseResult& result) = 0;
    // Called once when a result of this analyser is completed; may set stop to the end it finds or change
    // mime, and names in result.walked the bytes its walk over the file's structure stepped over on the way.
    // The base changes nothing and returns true.
    virtual bool findEnd(TComfortDataStream& stream, TAnalyseResult& result);
    // Adds this analyser's signatures under its id; the base adds none.
    virtual void registerSignatures(TSigMatcher& matcher, uint8_t analyserId);

    // Appends a MIME entry (name, extension, icon name, description).
    void addMime(const std::string& mime, const std::string& ext, const std::string& icon, const std::string& descr);
    // The class name, " [ ", each entry's MIME name followed by one blank, then "]".
    std::string describe() const;
    // Logs the header line with the class name and maxStreamSize at INFO, then every MIME entry.
    void dump() const;

    const std::vector<std::unique_ptr<TMimeEntry>>& mimeEntries() const { return mimeEntries_; }

    // The largest file size in bytes this analyser searches for an end; set by the carver at each scan.
    int64_t maxStreamSize = 2147483647;

private:
    std::vector<std::unique_ptr<TMimeEntry>> mimeEntries_;
};
