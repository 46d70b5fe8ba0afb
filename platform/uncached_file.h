#pragma once
// An open file asked again around the system's page cache, so that what comes back is the file system's answer now
// and not pages it handed out before: the file opened anew for reads around the cache (O_DIRECT), and the cached
// pages of a range of it dropped, after which a read of the range asks the file system again. Errors are errno values.

#include <cstdint>

#include "platform/native_file.h"

// The file the handle reads (the same file, whatever name it has now or none), opened again read-only for reads
// around the page cache; kInvalidNativeHandle with the error on failure (EINVAL: its file system does not take such
// reads). Such reads want their offset, length and buffer address aligned (UncachedFileAlignment).
NativeHandle NativeReopenUncached(NativeHandle handle, int& error);
// The alignment the reads of NativeReopenUncached's handles are given: enough for every file system's block.
inline constexpr int64_t UncachedFileAlignment = 4096;
// Drops what the page cache holds of bytes at offset of the handle's file (pages nobody else holds); false with the
// error where the system refuses.
bool NativeDropCachedPages(NativeHandle handle, int64_t offset, int64_t bytes, int& error);
