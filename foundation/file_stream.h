#pragma once
// File streams by UTF-8 name: THandleStreamUNC over an open handle, TFileStreamUNC that opens its file by the
// file mode word (0xFF00 create without sharing; bits 0-1 access; bits 4-7 sharing; a low nibble of 3
// creates with that sharing).

#include <cstdint>
#include <string>

#include "foundation/exceptions.h"
#include "foundation/file_unc.h"
#include "foundation/stream.h"

QV_DECLARE_EXCEPTION(EFCreateError, EStreamError);
QV_DECLARE_EXCEPTION(EFOpenError, EStreamError);

class THandleStreamUNC : public TStream {
public:
    // The stream does not own the handle.
    explicit THandleStreamUNC(THandle handle) : Handle(handle) {}

    // A failed read or write transfers 0 bytes.
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // The new position, or -1 when the system refuses.
    int64_t Seek(int64_t offset, int origin) override;
    // Moves to the new size and cuts (or extends) the file there; failures are ignored.
    void SetSize(int64_t newSize) override;

    THandle Handle;
};

class TFileStreamUNC : public THandleStreamUNC {
public:
    // Raises EFCreateError (mode 0xFF00) or EFOpenError (every other mode) when the file cannot be had.
    TFileStreamUNC(const std::string& fileName, uint16_t mode);
    ~TFileStreamUNC() override;

    std::string FileName;
};
