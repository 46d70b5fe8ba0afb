#pragma once
// The run list (mapping pairs) of a non-resident NTFS attribute: how its clusters lie on the volume.
//
// A list is a sequence of runs ended by a 0 byte. A run begins with a header byte: its low nibble L is the size
// of the run length that follows (unsigned; only the low 32 bits are kept), its high nibble O the size of the
// LCN offset after that (signed, relative to the LCN of the last run that had clusters, 0 for the first). A run
// without offset bytes (O = 0) or with an offset of 0 is sparse: it has no clusters on the volume, is reported
// with LCN -1 and leaves the base of the next offset alone. The one exception is a first run whose offset bytes
// are 0: it lies at cluster 0 (the boot sector, $Boot's data).
//
// Decoding never leaves the view: a run whose bytes do not all lie inside it ends the list, and so does a
// nibble above 8 (no field of a 64-bit value is wider). An LCN may come out negative or behind the volume;
// the cluster reader refuses such runs.

#include <cstdint>

#include "foundation/byte_view.h"

struct TRunCursor {
    uint32_t position = 0;  // byte offset of the next run header in the list
    int64_t baseLCN = 0;    // LCN of the last run with clusters
};

// Decodes the run at the cursor and moves the cursor behind it: false at the end of the list (a 0 byte, the
// view's end, a run cut short, a nibble above 8). A cursor at position 0 starts from base 0.
bool DecodeNextRun(TByteView runs, TRunCursor& cursor, int64_t& lcn, uint32_t& length);
