#include "carving/analysers/camera_raw_analysers.h"

#include <algorithm>
#include <array>

#include "carving/analysers/stream_steps.h"
#include "carving/data_stream.h"
#include "carving/sig_matcher.h"
#include "foundation/byte_order.h"
#include "foundation/logger.h"

namespace {

constexpr uint8_t kMrwMagic[] = {0x00, 'M', 'R', 'M'};
constexpr uint8_t kMrwPrd[] = {0x00, 'P', 'R', 'D'};

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Canon CRW

TCRWStreamAnalyser::TCRWStreamAnalyser() : TStreamAnalyser("TCRWStreamAnalyser") {
    addMime("image/crw", "crw", "ico_bmp", "Canon RAW");
}

TCRWStreamAnalyser::~TCRWStreamAnalyser() = default;

void TCRWStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignatures(analyserId, {"II", "HEAPCCDR"}, {0, 6});
    matcher.addSignatures(analyserId, {"MM", "HEAPCCDR"}, {0, 6});
}

bool TCRWStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    const uint16_t order = stream.readWord();
    if (order != 0x4949 && order != 0x4D4D) return false;
    stream.readDWord();
    if (!stream.matchString("HEAPCCDR")) return false;
    log(LL_DEBUG, "CRW found");
    result.mime = "image/crw";
    result.start = p;
    result.stop = 0;
    result.stopIsMinimum = 1;
    result.analyser = this;
    return true;
}

bool TCRWStreamAnalyser::findEnd(TComfortDataStream& stream, TAnalyseResult& result) {
    TBigEndianScope byteOrder(stream, false);
    return searchEnd(stream, result);
}

// A CIFF file is one heap from the header length h to the file's end; its last four bytes hold the offset,
// from the heap start, of the heap's record table (a 16-bit record count and 10-byte records that end right
// before those four bytes). The search tests every position c (relative to the start) for a value v with
// t = h + v inside the 32768 bytes before c whose table ends exactly at c.
bool TCRWStreamAnalyser::searchEnd(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = result.start;
    if (stream.Seek(start, soFromBeginning) != start) return false;
    const uint16_t order = stream.readWord();
    if (order != 0x4949 && order != 0x4D4D) return false;
    const bool bigEndian = order == 0x4D4D;
    stream.setLittleEndian(!bigEndian);
    const uint32_t headerLength = stream.readDWord();

    std::array<uint8_t, kPassSize> buffer;
    int64_t c = headerLength;
    for (;;) {
        if (start + c > result.stop) return false;
        if (stream.Seek(start + c, soFromBeginning) != start + c) return false;
        const int64_t available = stream.Size() - (start + c);
        const int64_t n =
            available < 4 ? 0 : stream.Read(buffer.data(), std::min<int64_t>(kPassSize, available));
        if (n < 4) return false;
        for (int64_t k = 0; k <= n - 5; ++k) {
            const int64_t pos = c + k;
            const uint32_t table = headerLength + Load32(buffer.data() + k, bigEndian);
            if (!(table > pos - kPassSize && table < pos - 4)) continue;
            uint16_t count;
            if (table >= c && int64_t{table} + 2 <= c + n) {
                count = Load16(buffer.data() + (table - c), bigEndian);
            } else {
                if (stream.Seek(start + table, soFromBeginning) != start + table) continue;
                count = stream.readWord();
            }
            // Only the low 8 bits of the count take part.
            if (int64_t{table} + 2 + 10 * (count & 0xFF) == pos) {
                log(LL_DEBUG, "CIFF struc found");
                result.stop = start + pos + 3;
                return true;
            }
        }
        // Consecutive passes overlap by 8 bytes so that no position is missed. Near the end of the readable
        // data a pass of 8 bytes or fewer would not move the search on: the search ends there.
        const int64_t next = c + n - 8;
        if (next <= c) return false;
        c = next;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Fuji RAF

TRAFStreamAnalyser::TRAFStreamAnalyser() : TStreamAnalyser("TRAFStreamAnalyser") {
    addMime("image/x-raf", "raf", "ico_fuji", "Fuji RAW");
}

TRAFStreamAnalyser::~TRAFStreamAnalyser() = default;

void TRAFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "FUJIFILMCCD-RAW ", 0);
}

bool TRAFStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    TBigEndianScope byteOrder(stream, false);
    const int64_t p = stream.Position();
    if (!stream.matchString("FUJIFILMCCD-RAW ")) return false;
    char modelDigit = ' ';
    if (stream.matchString("0201FF3")) modelDigit = static_cast<char>(stream.readByte());
    if (stream.Seek(p + 100, soFromBeginning) == -1) return false;
    stream.setLittleEndian(false);
    const uint32_t offset = stream.readDWord();
    uint64_t length = stream.readDWord();
    stream.setLittleEndian(true);
    if (modelDigit == '9') length *= 2;
    result.stop = 0;
    if (offset != 0 && length != 0 &&
        offset + length <= static_cast<uint64_t>(std::max<int64_t>(maxStreamSize, 0)))
        result.stop = p + static_cast<int64_t>(offset + length) - 1;
    result.mime = "image/x-raf";
    result.start = p;
    result.stopIsMinimum = 0;
    result.analyser = this;
    logf(LL_DEBUG, "mimeType: %s", {result.mime});
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Minolta MRW

TMRWStreamAnalyser::TMRWStreamAnalyser() : TStreamAnalyser("TMRWStreamAnalyser") {
    addMime("image/mrw", "mrw", "ico_minolta", "Minolta RAW");
}

TMRWStreamAnalyser::~TMRWStreamAnalyser() = default;

void TMRWStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignatures(analyserId, {std::string_view("\0MRM", 4), std::string_view("\0PRD", 4)}, {0, 8});
}

bool TMRWStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    TBigEndianScope byteOrder(stream, false);
    const int64_t p = stream.Position();
    if (!stream.matchBytes(kMrwMagic)) return false;
    stream.setLittleEndian(false);
    const uint64_t dataOffset = uint64_t{stream.readDWord()} + 8;
    if (!stream.matchBytes(kMrwPrd)) return false;
    stream.readDWord();
    char version[8];
    if (stream.Read(version, 8) != 8) return false;
    if (dataOffset % 512 != 0) return false;
    const uint64_t height = stream.readWord();
    const uint64_t width = stream.readWord();
    stream.readWord();
    stream.readWord();
    const uint64_t dataSize = stream.readByte();
    const uint64_t rawBytes = (height * width * dataSize + 7) / 8;
    result.stop = p + static_cast<int64_t>(dataOffset + rawBytes) - 1;
    result.stopIsMinimum = 0;
    result.mime = "image/mrw";
    result.start = p;
    result.analyser = this;
    stream.setLittleEndian(true);
    logf(LL_DEBUG, "mimeType: %s", {result.mime});
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Sigma X3F

TX3FStreamAnalyser::TX3FStreamAnalyser() : TStreamAnalyser("TX3FStreamAnalyser") {
    addMime("image/x3f", "x3f", "ico_sigma", "Sigma RAW");
}

TX3FStreamAnalyser::~TX3FStreamAnalyser() = default;

void TX3FStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "FOVb", 0);
}

bool TX3FStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    stream.setLittleEndian(true);
    const int64_t p = stream.Position();
    if (!stream.matchString("FOVb")) return false;
    if (stream.readWord() > 9 || stream.readWord() > 9) return false;
    // The section directory (version 2.0) closes the file. The search for it, over every "SECd" of another
    // version on the way, stays within maxStreamSize bytes of the header.
    for (;;) {
        const int64_t remaining = maxStreamSize - (stream.Position() - p);
        if (remaining <= 0 || !stream.findString("SECd", remaining)) return false;
        stream.readDWord();
        if (stream.readDWord() == 0x20000) break;
    }
    const uint64_t count = stream.readDWord();
    log(LL_DEBUG, "X3F found");
    result.stop = stream.Position() + static_cast<int64_t>(12 * count + 4) - 1;
    result.stopIsMinimum = 0;
    result.mime = "image/x3f";
    result.start = p;
    result.analyser = this;
    return true;
}
