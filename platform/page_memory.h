#pragma once
// Page-aligned, page-granular memory straight from the operating system (read-cache lines, transfer buffers).

#include <cstddef>

// A zero-filled block of at least size bytes, aligned to a page; nullptr when it cannot be had.
void* AllocPages(size_t size);
// Returns a block of AllocPages; size must be the size it was allocated with. nullptr is ignored.
void FreePages(void* block, size_t size);
size_t PageSize();
