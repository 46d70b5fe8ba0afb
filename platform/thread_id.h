#pragma once
#include <cstdint>

// The operating system's id of the calling thread.
uint32_t CurrentThreadId();
