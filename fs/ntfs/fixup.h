#pragma once
// The update-sequence fix-up of NTFS's multi-sector structures (FILE records, INDX blocks): NTFS writes a
// check value over the last two bytes of every 512-byte stride and keeps the bytes it replaced in the update
// sequence array; the fix-up puts them back. The check value itself is not compared, so a torn sector is
// taken as read: a recovery tool would rather see the old bytes than nothing.

#include <cstdint>

// Applies the fix-up to the size bytes at buffer in place. Nothing is changed (false) when the array does not
// lie wholly inside the buffer or holds no entry to put back.
bool ApplyFixup(uint8_t* buffer, uint32_t size);
