/*
 * Writes the raw backup stream of an encrypted file and feeds such a stream back to the system's
 * EFS import. SaveEncryptedTo reads the record's $EFS value, writes the header built by
 * streamHead, then reads the data in 64 KiB blocks and writes each one behind its dataBlockHeader.
 * ImportRawToEFS opens the raw file and drives the platform import, which pulls its bytes through
 * ImportCallback. ImportCallback counts the bytes handed over in TImportSource. The put helpers
 * append little-endian fields to a byte vector.
 */
#include "fs/ntfs/efs_raw_stream.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/save_files.h"
#include "foundation/logger.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_params.h"
#include "platform/efs_raw.h"
#include "platform/native_file.h"

namespace {

// $LOGGED_UTILITY_STREAM values are at most 64 KiB ($AttrDef): a larger $EFS is not one.
constexpr int64_t MaxEfsValue = 65536;
constexpr uint32_t DataBlockBytes = 65536;
constexpr uint32_t DataBlockHeader = 470;

// Appends the low byte first, so 0x11223344 becomes 44 33 22 11.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void putText(std::vector<uint8_t>& b, const char* ascii) {
    // Each char becomes one 16-bit unit with a zero high byte; no terminator is appended.
    for (const char* c = ascii; *c != 0; ++c) put16(b, static_cast<uint8_t>(*c));
}
void putZeros(std::vector<uint8_t>& b, size_t n) { b.insert(b.end(), n, 0); }

// The stream, $EFS and data stream headers and the $EFS block.
std::vector<uint8_t> streamHead(const std::vector<uint8_t>& efs) {
    // The $EFS block length written here is the value's size plus the 16 bytes of its own length,
    // tag and zero fields.
    std::vector<uint8_t> h;
    put32(h, 0x100);
    putText(h, "ROBS");
    putZeros(h, 8);
    put32(h, 30);
    putText(h, "NTFS");
    putZeros(h, 12);
    put32(h, 2);
    put16(h, 0x1910);
    put32(h, static_cast<uint32_t>(efs.size() + 16));
    putText(h, "GURE");
    put32(h, 0);
    h.insert(h.end(), efs.begin(), efs.end());
    put32(h, 42);
    putText(h, "NTFS");
    putZeros(h, 12);
    put32(h, 14);
    putText(h, "::$DATA");
    return h;
}

// n is the number of stored bytes in the block, number its ordinal from 0, and plain the part of n
// that lies before the data's end. The fields add up to 48 bytes plus 422 zeros, exactly
// DataBlockHeader, which the writer relies on when it writes that many bytes.
std::vector<uint8_t> dataBlockHeader(uint32_t n, uint32_t number, uint32_t plain) {
    std::vector<uint8_t> h;
    put32(h, n + DataBlockHeader);
    putText(h, "GURE");
    put32(h, 0);
    put16(h, 0);
    put32(h, number);
    put16(h, 0);
    put32(h, 0x1C6);
    put32(h, plain);
    put32(h, plain);
    put32(h, 0x10100000);
    put32(h, 0x00010109);
    put32(h, n);
    putZeros(h, 422);
    return h;
}

// What ImportCallback reads from: the raw file and the bytes handed over so far.
struct TImportSource {
    // The raw file the import reads from; handedOver sums the bytes each callback delivered.
    THandle handle;
    int64_t handedOver = 0;
};

}  // namespace

// Only acts on a valid record whose file name carries EncryptedFlag, which InitAttributes sets
// when a logged utility stream holds data. Errors are logged rather than thrown, and any file that
// was created is closed at the end.
void TFileRecord::SaveEncryptedTo(const std::string& destination) {
    if (!isValid() || fFileName == nullptr || (fFileName->fileFlags & TAttributeFilename::EncryptedFlag) == 0) return;
    TSaveFileLayer& files = SaveFileLayer();
    THandle out = INVALID_HANDLE_VALUE;
    const std::string name = destination + EFSFileSuffix;
    try {
        log(LL_DEBUG, "SaveEncryptedTo: writing EFS file - FEK header...");
        if (dataObj == nullptr) {
            logf(LL_ERROR, "SaveEncryptedTo: no data attribute found - file is invalid (MFTNo=%d, MFTofs=%d).",
                 {MFTNo, Ofs});
            return;
        }
        // Both as far as the data's runs hold them: a damaged size never makes blocks of zeros.
        const int64_t realSize = dataObj->getBoundedDataSize();
        const int64_t encryptedSize = dataObj->getDataBound();
        TAttribute* efs = FindAttribute(atLoggedUtilityStream, 0, 0, false, "$EFS", 0);
        // Sizes above MaxEfsValue or below zero are rejected before the value buffer is allocated
        // from them.
        if (efs == nullptr || efs->getDataSize() > MaxEfsValue || efs->getAllocatedSize() > MaxEfsValue ||
            efs->getDataSize() < 0) {
            logf(LL_ERROR,
                 "SaveEncryptedTo: file has encryption flag, but AttributeLoggedUtilityStream not found (MFTNo=%d, "
                 "MFTofs=%d)",
                 {MFTNo, Ofs});
            return;
        }
        out = files.createFile(name);
        if (out == INVALID_HANDLE_VALUE) {
            logf(LL_ERROR, "SaveEncryptedTo: Createfile error %s", {name});
            return;
        }
        try {
            const auto e = static_cast<uint32_t>(efs->getDataSize());
            std::vector<uint8_t> value(std::max<int64_t>(e, efs->getAllocatedSize()), 0);
            const int64_t got = e > 0 ? efs->ReadNonResidentBody(value.data(), static_cast<uint32_t>(value.size()), 0,
                                                                 e, false, false)
                                      : 0;
            value.resize(e);
            // The value's first 32-bit field is expected to equal its length. A mismatch or a
            // short read is only logged, and the header is still written.
            if (got != e || TByteView(value).le32(0) != e)
                logf(LL_ERROR, "SaveEncryptedTo: FEK/body of AttributeLoggedUtilityStream not valid. MFTNo=%d, ofs=%d",
                     {MFTNo, Ofs});
            const std::vector<uint8_t> head = streamHead(value);
            files.writeFile(out, head.data(), static_cast<int64_t>(head.size()));
        } catch (const std::exception& ex) {
            logf(LL_ERROR, "SaveEncryptedTo: EXCEPTION 2 occured: %s", {ex.what()});
        }
        try {
            if (realSize > 0 && encryptedSize > 0) {
                std::vector<uint8_t> block(DataBlockBytes);
                int64_t copied = 0;
                uint32_t number = 0;
                // Blocks run to the allocated size, but none starts at or behind the data's end.
                while (copied < encryptedSize && copied < realSize) {
                    // Reads up to the allocated size, so the last block also carries the slack
                    // behind the data. Example with realSize 70000 and 73728 bytes allocated:
                    // block 0 holds 65536 plain bytes. Block 1 reads 8192 bytes, of which 65536 +
                    // 8192 - 70000 = 3728 lie past the data, so plain = 4464.
                    const auto n = static_cast<uint32_t>(
                        dataObj->ReadNonResidentBody(block.data(), DataBlockBytes, copied, DataBlockBytes, true, false));
                    if (n == 0) {
                        logf(LL_ERROR,
                             "SaveEncryptedTo: Could not read source file (MFTNo=%d, MFTofs=%d, bytePos: %d, realsize: "
                             "%d, encryptedSize: %d)",
                             {MFTNo, Ofs, copied, realSize, encryptedSize});
                        break;
                    }
                    const int64_t over = std::max<int64_t>(0, copied + n - realSize);
                    const auto plain = static_cast<uint32_t>(n - over);
                    const std::vector<uint8_t> header = dataBlockHeader(n, number, plain);
                    // The data is written only after a complete header, and any short write ends
                    // the loop so no block is left half-described.
                    const int64_t headerWritten = files.writeFile(out, header.data(), DataBlockHeader);
                    const int64_t dataWritten = headerWritten == DataBlockHeader ? files.writeFile(out, block.data(), n) : 0;
                    if (headerWritten != DataBlockHeader)
                        log(LL_ERROR, "SaveEncryptedTo: Error writing EFS data block header");
                    if (headerWritten != DataBlockHeader || dataWritten != n) {
                        logf(LL_ERROR,
                             "SaveEncryptedTo: Could not write to destination file %s, bytesread=%d, bytescopied=%d "
                             "(Source: MFTNo %d, MFTofs: %d, realsize: %d, encryptedSize: %d",
                             {name, n, copied, MFTNo, Ofs, realSize, encryptedSize});
                        break;
                    }
                    copied += n;
                    ++number;
                }
            }
        } catch (const std::exception& ex) {
            logf(LL_ERROR, "SaveEncryptedTo: EXCEPTION 3 occured: %s", {ex.what()});
        }
    } catch (const std::exception& ex) {
        logf(LL_ERROR, "SaveEncryptedTo: EXCEPTION 4 occured: %s", {ex.what()});
    }
    if (out != INVALID_HANDLE_VALUE) files.closeFile(out);
}

// On entry length is the room in data; on return it is the bytes read, with 0 after end of file, a
// failed read or a null context. The function always returns 0.
uint32_t ImportCallback(uint8_t* data, void* context, uint32_t& length) {
    auto* source = static_cast<TImportSource*>(context);
    const int64_t got = source != nullptr ? NativeReadFile(source->handle, data, length) : -1;
    if (got < 0) {
        length = 0;
    } else {
        length = static_cast<uint32_t>(got);
        source->handedOver += got;
    }
    return 0;
}

// Returns 0 when the import is unavailable, the raw file cannot be opened or the write fails.
// Otherwise it returns the raw bytes handed over, even when the later decryption fails (that
// failure is only logged).
int64_t ImportRawToEFS(const std::string& rawFile, const std::string& destination) {
    IEfsRawImport& efs = EfsRawImport();
    if (!efs.available()) return 0;
    TImportSource source{FileOpenUNC(rawFile, 0)};
    if (source.handle == INVALID_HANDLE_VALUE) {
        GlobalLogf(LL_ERROR, "ImportRawToEFS: error opening raw source file %s.", {rawFile});
        return 0;
    }
    void* context = nullptr;
    if (efs.openForImport(destination, context) != 0) {
        GlobalLogf(LL_ERROR, "ImportRawToEFS: error creating encrypted destination file %s.", {destination});
        FileCloseUNC(source.handle);
        return 0;
    }
    const uint32_t written = efs.writeRaw(
        [&source](uint8_t* data, uint32_t& length) { return ImportCallback(data, &source, length); }, context);
    if (written != 0) GlobalLogf(LL_ERROR, "ImportRawToEFS: error writing to encrypted destination file %s.", {destination});
    // Both the import context and the raw file are closed before the write result is acted on, so
    // the failure path releases them too.
    efs.close(context);
    FileCloseUNC(source.handle);
    if (written != 0) return 0;
    if (!efs.decrypt(destination)) GlobalLogf(LL_ERROR, "ImportRawToEFS: error decrypting nt file: %s", {destination});
    return source.handedOver;
}
