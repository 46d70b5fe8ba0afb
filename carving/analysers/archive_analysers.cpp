/*
 * Identifies RAR, gzip, LHA/LZH, ar and RPM archives at the stream's position. Each analyser
 * registers a byte signature with the matcher; identify checks that signature again, walks the
 * archive's headers forward and fills the result with mime, start and analyser. For RAR, LHA, ar
 * and RPM the end comes from SetResultEnd: closed when the walk found a last byte, open otherwise.
 * gzip always sets stop 0 with stopIsMinimum. Walk state lives in members that identify resets
 * before it walks, and every walk stops once it passes maxStreamSize bytes from the start.
 */
#include "carving/analysers/archive_analysers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "carving/analysers/stream_steps.h"
#include "carving/data_stream.h"
#include "carving/sig_matcher.h"
#include "foundation/byte_order.h"
#include "foundation/logger.h"

namespace {

// The decimal number of an ar size field, without the characters below 33 at both ends; false for anything
// else (an empty text, other characters, a value beyond 64 bits).
bool ParseArSize(const char* text, size_t length, int64_t& value) {
    // Characters below 33 are the space and control bytes that pad the field, so "  42      "
    // trims to "42" and yields 42.
    size_t first = 0;
    size_t last = length;
    while (first < last && static_cast<uint8_t>(text[first]) < 33) ++first;
    while (last > first && static_cast<uint8_t>(text[last - 1]) < 33) --last;
    bool negative = false;
    // Only a leading '-' makes the value negative; a sign with no digits after it fails at the
    // next check.
    if (first < last && (text[first] == '-' || text[first] == '+')) negative = text[first++] == '-';
    if (first == last) return false;
    uint64_t v = 0;
    for (size_t i = first; i < last; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + static_cast<uint64_t>(text[i] - '0');
        // Checked after each digit, so a digit string whose value passes the int64_t maximum fails
        // instead of wrapping to a wrong size.
        if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    }
    value = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return true;
}

}  // namespace

// =========================================================================================================
// RAR

TRARStreamAnalyser::TRARStreamAnalyser() : TStreamAnalyser("TRARStreamAnalyser") {
    addMime("archive/rar", "rar", "ico_zip", "RAR archive");
}

TRARStreamAnalyser::~TRARStreamAnalyser() = default;

void TRARStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    // The string_view carries an explicit length of 7 because the marker ends in a zero byte,
    // which a plain C string would drop.
    matcher.addSignature(analyserId, std::string_view("Rar!\x1A\x07\x00", 7), 0);
}

bool TRARStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    if (!stream.matchString(std::string_view("Rar!\x1A\x07\x00", 7))) return false;
    endFound_ = 0;
    stream.setLittleEndian(true);

    stream.readWord();  // CRC
    // Byte 0x73 is the main archive header's type; any other byte means this is no RAR archive.
    if (stream.readByte() != 0x73) return false;
    stream.readWord();  // flags
    const uint16_t mainSize = stream.readWord();
    // The main header's size counts from its own start at p + 7, right behind the marker; a seek
    // beyond the stream rejects the match.
    if (stream.Seek(p + 7 + mainSize, soFromBeginning) == -1) return false;

    // Block walk. A block header is at least 7 bytes long, so every block passed moves the walk forward;
    // a block that claims less ends the walk like a block of an unknown type.
    for (;;) {
        const int64_t b = stream.Position();
        if (b - p > maxStreamSize) break;
        stream.readWord();  // CRC
        const uint8_t type = stream.readByte();
        const uint16_t flags = stream.readWord();
        const uint16_t headerSize = stream.readWord();
        // When flag bit 0x8000 is set, a 32-bit size of data follows the header, and the next
        // block starts behind both.
        const uint32_t addedSize = (flags & 0x8000) != 0 ? stream.readDWord() : 0;
        if (headerSize < 7) break;
        const int64_t next = b + headerSize + static_cast<int64_t>(addedSize);
        // Types 0x74 to 0x7A are passed over; 0x7B is the end block, whose last byte becomes the
        // end, e.g. an end block at 1000 with header size 7 gives 1006. Any other type ends the
        // walk with the end left open.
        if (type >= 0x74 && type <= 0x7A) {
            if (stream.Seek(next, soFromBeginning) == -1) break;
        } else {
            if (type == 0x7B) endFound_ = next - 1;
            break;
        }
    }

    result.mime = "archive/rar";
    result.start = p;
    result.analyser = this;
    SetResultEnd(result, endFound_ != 0, endFound_);
    log(LL_DEBUG, "mimeType: archive/rar");
    return true;
}

// =========================================================================================================
// gzip

TGZStreamAnalyser::TGZStreamAnalyser() : TStreamAnalyser("TGZStreamAnalyser") {
    addMime("application/x-gzip", "gz", "ico_zip", "GZIP archive");
}

TGZStreamAnalyser::~TGZStreamAnalyser() = default;

void TGZStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    // The gzip magic bytes followed by the deflate method byte.
    matcher.addSignature(analyserId, "\x1F\x8B\x08", 0);
}

void TGZStreamAnalyser::skipZeroTerminated(TComfortDataStream& stream) {
    const int64_t diskSize = stream.Size();
    int64_t budget = maxStreamSize;
    while (budget > 0) {
        const int64_t pos = stream.Position();
        // Each read is at most 4096 bytes, no more than is left on the disk or in the budget; 10
        // bytes before the disk's end, n is 10.
        const int64_t n = std::min<int64_t>({4096, diskSize - pos, budget});
        if (n <= 0) return;
        const uint8_t* d = stream.getData(static_cast<int32_t>(n));
        if (d == nullptr) return;
        if (const void* zero = std::memchr(d, 0, static_cast<size_t>(n))) {
            // Seeks one past the zero, so the next header field is read right after the
            // terminator.
            stream.Seek(pos + (static_cast<const uint8_t*>(zero) - d) + 1, soFromBeginning);
            return;
        }
        budget -= n;
    }
}

bool TGZStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    if (!stream.matchString("\x1F\x8B\x08")) return false;
    end_ = 0;
    stream.setLittleEndian(true);
    const uint8_t flags = stream.readByte();
    // Flag bits 5 to 7 are reserved; any of them set rejects the stream.
    if (flags >= 32) return false;
    stream.readDWord();  // time
    stream.readByte();   // extra flags
    const uint8_t os = stream.readByte();
    // Only OS codes 0 to 16 and 255 are accepted.
    if (!(os == 255 || os < 17)) return false;

    if (flags & 4) {
        const uint16_t length = stream.readWord();
        // The extra field is a 16-bit length followed by that many bytes, skipped from the current
        // position.
        stream.Seek(length, soFromCurrent);
    }
    if (flags & 8) skipZeroTerminated(stream);   // name
    if (flags & 16) skipZeroTerminated(stream);  // comment
    if (flags & 2) stream.readWord();            // header CRC

    result.mime = "application/x-gzip";
    result.start = p;
    // The deflate data is not walked, so the end stays open: stop 0 marked as a minimum.
    result.stop = 0;
    result.stopIsMinimum = 1;
    result.analyser = this;
    log(LL_DEBUG, "mimeType: application/x-gzip");
    return true;
}

// =========================================================================================================
// LHA

namespace {

// Reads five bytes, so the caller must have at least five valid bytes at m.
bool IsLhaMethod(const uint8_t* m) {
    return m[0] == '-' && m[1] == 'l' && m[2] == 'h' && ((m[3] >= '0' && m[3] <= '7') || m[3] == 'd') &&
           m[4] == '-';
}

}  // namespace

TLHAStreamAnalyser::TLHAStreamAnalyser() : TStreamAnalyser("TLHAStreamAnalyser") {
    addMime("archive/lha", "lha", "ico_zip", "LHA archive");
}

TLHAStreamAnalyser::~TLHAStreamAnalyser() = default;

void TLHAStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    // Registered two bytes into the header, where IsLhaMethod looks for the method name.
    matcher.addSignature(analyserId, "-lh", 2);
}

int64_t TLHAStreamAnalyser::walkMembers(TComfortDataStream& stream, int64_t p) const {
    // A member is a header and its data. Where the header's length stands depends on the header level
    // (byte 20): levels 0 and 1 give it in byte 0, not counting bytes 0 and 1 (at level 1 the data size
    // includes the extended headers); level 2 gives the whole header as the 16-bit value at 0; level 3
    // has the 16-bit word size 4 at 0 and the whole header as the 32-bit value at 24. The archive ends
    // with a zero byte where the next header would begin.
    const int64_t diskSize = stream.Size();
    int64_t q = p;
    int64_t lastEnd = -1;
    while (q - p <= maxStreamSize) {
        // The zero end mark is only looked for after the first member; at p itself a header must
        // stand.
        if (q > p) {
            const uint8_t* mark = TakeAt(stream, q, 1);
            if (mark == nullptr) break;
            if (*mark == 0) return q;
        }
        // 28 bytes are taken because level 3 reads its header length at bytes 24 to 27.
        const uint8_t* h = TakeAt(stream, q, 28);
        if (h == nullptr || !IsLhaMethod(h + 2)) break;
        const int64_t dataSize = Le32(h + 7);
        int64_t memberSize;
        switch (h[20]) {
            case 0:
            case 1:
                // These lower bounds reject nonsense headers and keep every member at least 24
                // bytes long, so the walk always moves forward.
                if (h[0] < 22) return lastEnd;
                // Level 0 with header byte 30 and data size 1000 gives 2 + 30 + 1000 = 1032 bytes,
                // and lastEnd becomes q + 1031.
                memberSize = 2 + static_cast<int64_t>(h[0]) + dataSize;
                break;
            case 2:
                if (Le16(h) < 26) return lastEnd;
                memberSize = static_cast<int64_t>(Le16(h)) + dataSize;
                break;
            case 3:
                if (Le16(h) != 4 || Le32(h + 24) < 28) return lastEnd;
                memberSize = static_cast<int64_t>(Le32(h + 24)) + dataSize;
                break;
            default:
                return lastEnd;
        }
        // A member that would run past the disk's end is not counted; lastEnd stays at the
        // previous complete member.
        if (memberSize > diskSize - q) break;  // cut by the end of the disk
        q += memberSize;
        lastEnd = q - 1;
    }
    return lastEnd;
}

bool TLHAStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    const uint8_t* h = stream.getData(7);
    if (h == nullptr || !IsLhaMethod(h + 2)) return false;
    const int64_t end = walkMembers(stream, p);
    // The walk reads by absolute offsets; the seek returns the stream to the archive's start
    // before the result is filled.
    stream.Seek(p, soFromBeginning);
    result.mime = "archive/lha";
    result.start = p;
    result.analyser = this;
    // A negative end from the walk leaves the end open.
    SetResultEnd(result, end >= 0, end);
    log(LL_DEBUG, "mimeType: archive/lha");
    return true;
}

// =========================================================================================================
// ar

TARStreamAnalyser::TARStreamAnalyser() : TStreamAnalyser("TARStreamAnalyser") {
    addMime("application/x-ar", "ar", "ico_bmp", "TAR archive");
    addMime("application/x-deb", "deb", "ico_bmp", "TAR debian software package");
    addMime("application/x-lib", "lib", "ico_bmp", "TAR lib archive");
}

TARStreamAnalyser::~TARStreamAnalyser() = default;

void TARStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "!<arch>\n", 0);
}

bool TARStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    // Set before the magic check so the default is plain ar; the first member's name may turn it
    // into a lib or deb type below.
    mimeType_ = "application/x-ar";
    if (!stream.matchString("!<arch>\n")) return false;
    endFound_ = 0;
    memberCount_ = 0;

    // Member walk: a 60-byte header (name, date, owner, group, mode, size, "`" and a line feed) and the
    // data, padded to an even length. A size that is not a number, or a negative one, ends the walk there.
    while (stream.Position() - p <= maxStreamSize) {
        // Header layout: 16 bytes of name, 32 bytes of date, owner, group and mode that are
        // skipped, 10 bytes of size, then "`\n", 60 bytes in all.
        const uint8_t* name = stream.getData(16);
        if (name == nullptr) break;
        std::memcpy(memberName_, name, 16);
        if (memberCount_ == 0) {
            // A first member named "/" (the symbol table) marks a static library; "debian-binary"
            // marks a Debian package.
            if (std::memcmp(memberName_, "/               ", 16) == 0)
                mimeType_ = "application/x-lib";
            else if (std::memcmp(memberName_, "debian-binary   ", 16) == 0)
                mimeType_ = "application/x-deb";
        }
        if (stream.Seek(32, soFromCurrent) == -1) break;
        const uint8_t* sizeText = stream.getData(10);
        if (sizeText == nullptr) break;
        std::memcpy(sizeText_, sizeText, 10);
        int64_t size = 0;
        if (!ParseArSize(sizeText_, 10, size) || size < 0) break;
        if (!stream.matchString("`\n")) break;
        // Data is padded to an even length, so a size of 13 skips 14 bytes.
        if (size & 1) ++size;
        if (stream.Seek(size, soFromCurrent) == -1) break;
        // With the archive at 0, a member header at 8 and size 13, data starts at 68 and ends at
        // 81 after padding, so endFound_ is 81.
        endFound_ = stream.Position() - 1;
        ++memberCount_;
    }

    result.mime = mimeType_;
    result.start = p;
    result.analyser = this;
    SetResultEnd(result, endFound_ != 0, endFound_);
    // wouldLog skips formatting the message when debug logging is off.
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "mimeType: %s", {mimeType_});
    return true;
}

// =========================================================================================================
// RPM

TRPMStreamAnalyser::TRPMStreamAnalyser() : TStreamAnalyser("TRPMStreamAnalyser") {
    addMime("application/x-rpm", "rpm", "ico_bmp", "RPM archive");
}

TRPMStreamAnalyser::~TRPMStreamAnalyser() = default;

void TRPMStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "\xED\xAB\xEE\xDB", 0);
}

bool TRPMStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    endFound_ = 0;
    if (!stream.matchString("\xED\xAB\xEE\xDB")) return false;
    const uint8_t major = stream.readByte();
    const uint8_t minor = stream.readByte();
    // Version bytes above 10 reject the lead.
    if (major > 10 || minor > 10) return false;
    stream.readWord();  // type
    stream.readWord();  // architecture
    // Ten bytes of the 96-byte lead have been read; 82 more are skipped here and the last four in
    // readSignatureHeader, leaving the stream at p + 96.
    if (stream.Seek(82, soFromCurrent) == -1) return false;

    // The signature header's numbers are big-endian; little-endian reading is restored for the
    // next caller.
    stream.setLittleEndian(false);
    readSignatureHeader(stream, p);
    stream.setLittleEndian(true);

    result.mime = "application/x-rpm";
    result.start = p;
    result.analyser = this;
    SetResultEnd(result, endFound_ != 0, endFound_);
    log(LL_DEBUG, "mimeType: application/x-rpm");
    return true;
}

void TRPMStreamAnalyser::readSignatureHeader(TComfortDataStream& stream, int64_t p) {
    stream.readDWord();  // the last four bytes of the lead
    // The header magic; without it endFound_ stays 0 and the end stays open.
    if (!stream.matchString("\x8E\xAD\xE8")) return;
    stream.readByte();   // version
    stream.readDWord();  // reserved
    const uint32_t entryCount = stream.readDWord();
    // Caps the index walk, since each entry costs 16 bytes of reads.
    if (entryCount > kMaxIndexEntries) return;
    const uint32_t dataSize = stream.readDWord();

    bool haveSize = false;
    uint32_t sizeOffset = 0;
    for (uint32_t i = 0; i < entryCount; ++i) {
        const uint32_t tag = stream.readDWord();
        stream.readDWord();  // type
        const uint32_t offset = stream.readDWord();
        stream.readDWord();  // count
        // Tag 1000 holds the size of the main header and payload, read from the data store at this
        // entry's offset.
        if (tag == 1000) {
            haveSize = true;
            sizeOffset = offset;
        }
    }
    // Entry offsets count from the data store, which begins right behind the index.
    const int64_t store = stream.Position();
    uint32_t size = 0;
    if (haveSize) {
        if (stream.Seek(store + sizeOffset, soFromBeginning) == -1) return;
        size = stream.readDWord();
    }
    if (stream.Seek(store + dataSize, soFromBeginning) == -1) return;
    if (haveSize) {
        // The main header starts at the next multiple of 8 from p: with 1234 bytes read since p it
        // starts at p + 1240, and the end is p + 1240 + size - 1.
        const int64_t header = p + (stream.Position() - p + 7) / 8 * 8;
        endFound_ = header + size - 1;
    }
}
