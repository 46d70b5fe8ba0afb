/*
 * Implements the guarded read shared by the data streams and the typed reads of
 * TComfortDataStream. Every typed read is built from single-byte readByte calls through the
 * source's zero-copy getData, and the byte-order flag picks how those bytes are combined.
 * findString scans forward in pieces of at most kMaxPattern bytes with a prefix-function matcher.
 * push and pop keep a stack of absolute positions, which pop restores by seeking the source
 * directly.
 */
#include "carving/data_stream.h"

#include <algorithm>
#include <cstring>

#include "foundation/logger.h"

// A negative count becomes a huge unsigned value here, so it fails the same check as a count above
// kMaxRead; only a zero count reaches the next test.
int64_t TDataStream::Read(void* buffer, int64_t count) {
    if (static_cast<uint64_t>(count) > static_cast<uint64_t>(kMaxRead)) {
        GlobalLogf(LL_ERROR, "TDataStream.Read error: parameter mismatch (cnt=%d)", {count});
        return 0;
    }
    if (count == 0) {
        GlobalLog(LL_ERROR, "TDataStream.Read error reading: count is negative or zero!");
        return 0;
    }
    const int64_t remaining = Size() - Position();
    // A read that crosses the end is clipped: asking for 10 bytes with 4 left reads 4.
    if (remaining < count) {
        GlobalLog(LL_ERROR, "TDataStream.Read error: cannot read after stream end");
        count = std::max<int64_t>(remaining, 0);
    }
    return doRead(buffer, static_cast<int32_t>(count));
}

int64_t TDataStream::Write(const void*, int64_t) { return 0; }

// ---------------------------------------------------------------------------------------------------------

TComfortDataStream::TComfortDataStream(TDataStream* source) : source_(source) { stack_.reserve(16); }

TComfortDataStream::~TComfortDataStream() = default;

uint8_t TComfortDataStream::readByte() {
    const uint8_t* p = source_->getData(1);
    return p != nullptr ? *p : 0;
}

// The first byte read is the low byte when little-endian and the high byte otherwise; for example,
// bytes 0x12 0x34 give 0x3412 little-endian and 0x1234 big-endian.
uint16_t TComfortDataStream::readWord() {
    const uint16_t b0 = readByte();
    const uint16_t b1 = readByte();
    return littleEndian_ ? static_cast<uint16_t>(b1 << 8 | b0) : static_cast<uint16_t>(b0 << 8 | b1);
}

uint32_t TComfortDataStream::readDWord() {
    const uint32_t b0 = readByte();
    const uint32_t b1 = readByte();
    const uint32_t b2 = readByte();
    const uint32_t b3 = readByte();
    return littleEndian_ ? (b0 | b1 << 8 | b2 << 16 | b3 << 24) : (b3 | b2 << 8 | b1 << 16 | b0 << 24);
}

uint64_t TComfortDataStream::readQWord() {
    const uint64_t d0 = readDWord();
    const uint64_t d1 = readDWord();
    // Each 32-bit half is read in the current order, and the first half read goes low when
    // little-endian and high when big-endian.
    return littleEndian_ ? (d0 | d1 << 32) : (d0 << 32 | d1);
}

uint64_t TComfortDataStream::readSized(int size) {
    switch (size) {
        case 1: return readByte();
        case 2: return readWord();
        case 4: return readDWord();
        case 8: return readQWord();
        default: return 0;
    }
}

// For sizes 1 and 2 the rest of the 4-byte field is read and dropped, so the position lands on the
// next field whatever the size.
uint32_t TComfortDataStream::readValueField(int size) {
    uint32_t value;
    switch (size) {
        case 1:
            value = readByte();
            readByte();
            readWord();
            return value;
        case 2:
            value = readWord();
            readWord();
            return value;
        case 4: return readDWord();
        default: return 0;
    }
}

std::string TComfortDataStream::readString(int32_t n) {
    if (n <= 0) return std::string();
    if (n > kMaxRead) {
        Read(nullptr, n);  // refused before any byte is touched; logs the parameter error
        return std::string();
    }
    std::string s(static_cast<size_t>(n), '\0');
    if (Read(s.data(), n) < n) s.clear();
    return s;
}

bool TComfortDataStream::matchString(std::string_view s) {
    for (char c : s)
        if (readByte() != static_cast<uint8_t>(c)) return false;
    return true;
}

bool TComfortDataStream::matchBytes(std::span<const uint8_t> bytes) {
    for (uint8_t b : bytes)
        if (readByte() != b) return false;
    return true;
}

bool TComfortDataStream::findString(std::string_view pattern, int64_t maxDistance) {
    const int32_t len = static_cast<int32_t>(pattern.size());
    if (pattern.empty() || pattern.size() > static_cast<size_t>(kMaxPattern) || maxDistance <= 0) return false;
    const auto* pat = reinterpret_cast<const uint8_t*>(pattern.data());

    // fallback[m]: after a mismatch with m + 1 pattern bytes matched, the length of the longest proper prefix
    // of those bytes that is also their suffix. A byte that breaks a partial match is then compared again
    // with the shorter prefixes, down to the pattern's first byte, so no occurrence is skipped.
    int16_t fallback[kMaxPattern];
    // For example, with pattern "abab" the fallback values are 0, 0, 1, 2, so a mismatch after
    // "aba" resumes with "a" already matched instead of starting over.
    fallback[0] = 0;
    for (int32_t i = 1, k = 0; i < len; ++i) {
        while (k > 0 && pat[i] != pat[k]) k = fallback[k - 1];
        if (pat[i] == pat[k]) ++k;
        fallback[i] = static_cast<int16_t>(k);
    }

    const int64_t start = Position();
    uint8_t buffer[kMaxPattern];
    int32_t matched = 0;
    int64_t searched = 0;
    // matched carries over from one chunk to the next, so an occurrence split across two reads is
    // still found; searched counts from the start position, and the searched >= 0 test stops the
    // loop if the position ever falls behind it.
    while (searched >= 0 && searched < maxDistance) {
        const int64_t chunk = std::min<int64_t>(maxDistance - searched, kMaxPattern);
        const int64_t got = Read(buffer, chunk);
        if (got <= 0) return false;
        for (int64_t i = 0; i < got; ++i) {
            const uint8_t c = buffer[i];
            while (matched > 0 && c != pat[matched]) matched = fallback[matched - 1];
            if (c == pat[matched]) ++matched;
            if (matched == len) {
                // The occurrence ends at buffer[i]; the position is behind buffer[got - 1].
                Seek(i - got + 1 - len, soFromCurrent);
                return true;
            }
        }
        searched = Position() - start;
    }
    return false;
}

int TComfortDataStream::push() {
    const int64_t position = Position();
    TLogger* logger = GetLogger();
    if (logger != nullptr && logger->wouldLog(LL_DEBUG)) logger->logf(LL_DEBUG, "push: %d\\n", {position});
    stack_.push_back(position);
    // The index is the stack depth before the push, so the first push returns 0.
    return static_cast<int>(stack_.size() - 1);
}

void TComfortDataStream::pop() {
    TLogger* logger = GetLogger();
    if (stack_.empty()) {
        if (logger != nullptr) logger->log(LL_ERROR, ">>>>> ERROR: stack is empty!\\n");
        return;
    }
    const int64_t position = stack_.back();
    stack_.pop_back();
    if (logger != nullptr && logger->wouldLog(LL_DEBUG)) {
        logger->logf(LL_DEBUG, "top: %d", {position});
        logger->log(LL_DEBUG, "pop");
    }
    // The seek goes straight to the source and its result is not checked.
    source_->Seek(position, soFromBeginning);
}
