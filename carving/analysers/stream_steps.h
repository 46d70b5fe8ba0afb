#pragma once
// Small checked steps over the carver's comfort stream, shared by the stream analysers.
//
// Every offset and size in a carved file comes from a hostile disk, so a walk moves only through these: a
// seek that must land where it was asked to, a forward skip whose target is checked against the disk's end
// before any addition can overflow, and exact reads that take nothing when fewer bytes remain (and so do not
// fill the log with end-of-disk errors when a walk simply runs into the disk's end).

#include <cstdint>
#include <cstring>

#include "carving/data_stream.h"
#include "carving/stream_analyser.h"

// Bytes between the position and the end of the disk.
inline int64_t StreamRemaining(TComfortDataStream& s) { return s.Size() - s.Position(); }

// Moves to an absolute position; false (position unchanged) when it lies outside the disk.
inline bool StreamSeekTo(TComfortDataStream& s, int64_t pos) {
    return pos >= 0 && s.Seek(pos, soFromBeginning) == pos;
}

// Moves n bytes forward, n taken unsigned; false (position unchanged) when that leaves the disk.
inline bool StreamSkip(TComfortDataStream& s, uint64_t n) {
    const int64_t pos = s.Position();
    const int64_t room = s.Size() - pos;
    if (room < 0 || n > static_cast<uint64_t>(room)) return false;
    return StreamSeekTo(s, pos + static_cast<int64_t>(n));
}

// Copies n bytes (n at most 100000) and advances past them; false, with nothing read, when fewer remain.
inline bool StreamReadExact(TComfortDataStream& s, void* buffer, int32_t n) {
    if (n <= 0 || StreamRemaining(s) < n) return false;
    const uint8_t* p = s.getData(n);
    if (p == nullptr) return false;
    std::memcpy(buffer, p, static_cast<size_t>(n));
    return true;
}

// count bytes at the absolute offset, or null when the offset or the bytes lie beyond the disk.
inline const uint8_t* TakeAt(TComfortDataStream& s, int64_t offset, int32_t count) {
    if (offset < 0 || s.Seek(offset, soFromBeginning) == -1) return nullptr;
    return s.getData(count);
}

// The end of an identified file: the offset of its last byte when the walk found one (a closed end), else
// stop 0 with an open end that runs on to the next file.
inline void SetResultEnd(TAnalyseResult& result, bool found, int64_t lastByte) {
    result.stop = found ? lastByte : 0;
    result.stopIsMinimum = found ? 0 : 1;
}

// Switches the stream to big-endian for one analyser's reads and back to little-endian when it ends, so that
// every way out of an identify leaves the stream as the carver expects it.
class TBigEndianScope {
public:
    explicit TBigEndianScope(TComfortDataStream& s, bool on = true) : stream_(s) { stream_.setLittleEndian(!on); }
    ~TBigEndianScope() { stream_.setLittleEndian(true); }
    TBigEndianScope(const TBigEndianScope&) = delete;
    TBigEndianScope& operator=(const TBigEndianScope&) = delete;

private:
    TComfortDataStream& stream_;
};

// Saves the stream position on the stream's stack (push) and returns to it when it ends (pop), so that a read
// elsewhere in the middle of a walk leaves the walk where it was.
class TSavedPosition {
public:
    explicit TSavedPosition(TComfortDataStream& s) : stream_(s) { stream_.push(); }
    ~TSavedPosition() { stream_.pop(); }
    TSavedPosition(const TSavedPosition&) = delete;
    TSavedPosition& operator=(const TSavedPosition&) = delete;

private:
    TComfortDataStream& stream_;
};
