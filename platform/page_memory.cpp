/*
 * Anonymous private read-write mappings straight from the kernel, released with munmap; PageSize
 * is read once.
 */
#include "platform/page_memory.h"

#include <sys/mman.h>
#include <unistd.h>

void* AllocPages(size_t size) {
    // mmap refuses a length of zero, so an empty request maps one byte's worth; FreePages rounds
    // the same way.
    if (size == 0) size = 1;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

void FreePages(void* block, size_t size) {
    if (block != nullptr) munmap(block, size == 0 ? 1 : size);
}

size_t PageSize() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}
