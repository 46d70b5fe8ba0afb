// The preview readers face the most hostile input of the program: in this suite AddressSanitizer refuses any
// single allocation above 64 MiB, so a reader that sizes a buffer by a claim in the data fails here (a C++
// allocation then ends the test with AddressSanitizer's report; a C allocation inside libjpeg returns nothing,
// which the library turns into its own error). ASAN_OPTIONS of the environment still apply.
#ifdef __SANITIZE_ADDRESS__
extern "C" const char* __asan_default_options() {
    return "max_allocation_size_mb=64:allocator_may_return_null=1";
}
#endif
