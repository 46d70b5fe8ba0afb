#pragma once
// TBulkStreamAnalyser: about two hundred further file types recognised purely by their leading bytes.
//
// It holds a list of signatures (TFileSignature: MIME type, extension, one or two byte strings at fixed
// offsets of the scanned block): the 199 built-in ones, then those of an optional external signature file.
// The signatures go into the carver's matcher under this analyser's id, and into a matcher of its own under
// their index, so that identify learns which one it was: the lowest index that matches wins. A detected file
// has no known end; it always ends where the next detected file begins.
//
// External signature file: records read from the start of the file to its end, all integers little-endian:
// the sync byte CC; four strings (ext, mime, sig1, sig2), each a signed 32-bit length and that many bytes (a
// length of 0 or less: empty, no bytes follow); off1, off2 (FFFF: one part) and flags, 16 bits each. A
// record that is cut short, a length that the rest of the file cannot hold, or a signature that this system
// cannot use (see acceptExternal) is refused; a missing sync byte makes the reader resynchronise at the next
// byte.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "carving/sig_matcher.h"
#include "carving/stream_analyser.h"

class TStream;

class TFileSignature {
public:
    static constexpr uint16_t kNoSecondPart = 0xFFFF;
    // flags bit 0: SaveToStream writes the record.
    static constexpr uint16_t kFlagSave = 0x1;
    // The longest ext and mime strings, and the longest signature part, that a record may carry.
    static constexpr int32_t kMaxTextLength = 255;
    static constexpr int32_t kMaxPartLength = 256;

    TFileSignature() = default;
    TFileSignature(std::string mime, std::string ext, std::string sig1, uint16_t off1, std::string sig2,
                   uint16_t off2);
    virtual ~TFileSignature();

    // With a stream and flags bit 0 set: writes one record; otherwise nothing.
    virtual void SaveToStream(TStream* stream);
    // Reads one record. False without a stream, and when the first byte is not the sync byte (it stays
    // consumed; logged) or a string is longer than its limit (the record is consumed). A record cut short by
    // the end of the stream, or a length that runs past it, raises EReadError without allocating.
    virtual bool LoadFromStream(TStream* stream);

    bool isTwoPart() const { return off2 != kNoSecondPart; }

    std::string ext;
    std::string mime;
    std::string sig1;
    std::string sig2;
    uint16_t off1 = 0;
    uint16_t off2 = kNoSecondPart;
    uint16_t flags = 0;
};

// "       ofs 0: " followed by every byte: the character itself for codes 32 to 126, else "#x" and two
// upper-case hexadecimal digits.
std::string SignatureBytesText(const std::string& bytes);

class TBulkStreamAnalyser : public TStreamAnalyser {
public:
    // The bytes of a block that identify matches (fewer at the disk's end: those there are); every signature
    // part must lie within them.
    static constexpr int32_t kIdentifySize = 1024;
    // Every signature part must also lie within the bytes that the carver's matcher sees of a block.
    static constexpr int32_t kCarverMatchSize = 600;
    static constexpr int kBuiltinCount = 199;

    // The built-in signatures, then those of the external file (none for an empty name); one MIME entry
    // per signature; builds the own matcher.
    explicit TBulkStreamAnalyser(const std::string& extFileName);
    ~TBulkStreamAnalyser() override;

    // Appends the signature (taking it over; its index is its id in the own matcher). False (the signature
    // freed, logged) when the own matcher refuses it.
    bool addFileSignature(std::unique_ptr<TFileSignature> signature);
    // Reads the external signature file; true unless the name is empty. Never raises.
    bool LoadExtFileSignatures();
    // Whether an external signature can be used here: a MIME name and extension of printable characters
    // (no path delimiters in the extension), a first part, a second part exactly when off2 names one, every
    // part within kCarverMatchSize bytes of the block's start, and room in the own matcher. Logs why not.
    bool acceptExternal(const TFileSignature& signature);

    // Every signature in index order under analyserId; those the matcher has no room for are left out
    // (one WARNING line).
    void registerSignatures(TSigMatcher& matcher, uint8_t analyserId) override;
    // The lowest-indexed signature that matches the 1024 bytes at the stream's position: its MIME type from
    // there, end open. False when none matches or fewer than 1024 bytes are left.
    bool identify(TComfortDataStream& stream, TAnalyseResult& result) override;

    const std::vector<std::unique_ptr<TFileSignature>>& signatures() const { return signatures_; }
    const std::string& extFileName() const { return extFileName_; }

private:
    std::vector<std::unique_ptr<TFileSignature>> signatures_;
    TSigMatcher matcher_{kIdentifySize};
    std::string extFileName_;
};
