#pragma once
// Small scope guards for the stream analysers: the shared stream is little-endian again when an analyser
// leaves, whatever the way out, and a read elsewhere returns to the saved position.

#include "carving/data_stream.h"

// Switches the stream back to little-endian at the end of the scope.
class LittleEndianOnExit {
  public:
    explicit LittleEndianOnExit(TComfortDataStream& stream) : stream_(stream) {}
    ~LittleEndianOnExit() { stream_.setLittleEndian(true); }
    LittleEndianOnExit(const LittleEndianOnExit&) = delete;
    LittleEndianOnExit& operator=(const LittleEndianOnExit&) = delete;

  private:
    TComfortDataStream& stream_;
};

// Saves the stream position on the stream's stack (push) and returns to it at the end of the scope (pop).
class SavedPosition {
  public:
    explicit SavedPosition(TComfortDataStream& stream) : stream_(stream) { stream_.push(); }
    ~SavedPosition() { stream_.pop(); }
    SavedPosition(const SavedPosition&) = delete;
    SavedPosition& operator=(const SavedPosition&) = delete;

  private:
    TComfortDataStream& stream_;
};
