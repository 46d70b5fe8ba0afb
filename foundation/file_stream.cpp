/*
 * Gives the stream primitives over native file handles and opens files by mode word.
 * TFileStreamUNC opens through openByMode before its body runs, throws when the handle is invalid,
 * and closes it in its destructor; THandleStreamUNC never closes the handle it was given.
 */
#include "foundation/file_stream.h"

int64_t THandleStreamUNC::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t n = NativeReadFile(Handle, buffer, static_cast<size_t>(count));
    // A negative native result becomes 0, so callers see a short transfer, never an error code.
    return n < 0 ? 0 : n;
}

int64_t THandleStreamUNC::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    int64_t n = NativeWriteFile(Handle, buffer, static_cast<size_t>(count));
    return n < 0 ? 0 : n;
}

int64_t THandleStreamUNC::Seek(int64_t offset, int origin) { return NativeSeekFile(Handle, offset, origin); }

void THandleStreamUNC::SetSize(int64_t newSize) {
    // The file is cut only when the seek landed exactly on newSize.
    if (Seek(newSize, soFromBeginning) == newSize) NativeSetEndOfFile(Handle);
}

namespace {

THandle openByMode(const std::string& fileName, uint16_t mode) {
    // 0xFF00 is tested first, because its low nibble is 0; a low nibble of 3 creates, passing bits
    // 4-7 as sharing.
    if (mode == 0xFF00) return FileCreateUNC(fileName);
    if ((mode & 0x0F) == 3) return FileCreateSharedUNC(fileName, mode & 0xF0);
    return FileOpenUNC(fileName, mode);
}

}  // namespace

TFileStreamUNC::TFileStreamUNC(const std::string& fileName, uint16_t mode)
    : THandleStreamUNC(openByMode(fileName, mode)), FileName(fileName) {
    if (Handle == INVALID_HANDLE_VALUE) {
        if (mode == 0xFF00) throw EFCreateError("Unable to create file \"" + fileName + "\"");
        throw EFOpenError("Unable to open file \"" + fileName + "\"");
    }
}

TFileStreamUNC::~TFileStreamUNC() { FileCloseUNC(Handle); }
