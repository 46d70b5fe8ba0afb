#pragma once
// EFS raw backup streams of encrypted NTFS files. An encrypted file cannot be decrypted from the medium;
// TFileRecord::SaveEncryptedTo writes its raw backup stream (its $EFS metadata and its data as stored, still
// encrypted) into the file named like the saved file with EFSFileSuffix (".$efs") appended, in the layout the
// system's EFS raw import reads. ImportRawToEFS hands such a file to that import (platform/efs_raw.h), which
// re-creates the encrypted file and asks the system to decrypt it; where the system has no EFS it answers 0
// and the ".$efs" file stays for import on a system that has.
//
// Stream layout (little-endian; texts UTF-16LE without terminator):
//   stream header (20 bytes): 0x100, "ROBS", 8 zero bytes
//   $EFS stream header (30): 30, "NTFS", 12 zeros, 2, 0x1910
//   $EFS block (16 + e): e + 16, "GURE", 0, the $EFS value (e bytes)
//   data stream header (42): 42, "NTFS", 12 zeros, 14, "::$DATA"
//   data blocks (470 + n each, n up to 65536 stored bytes): n + 470, "GURE", 0, 0, block number, 0, 0x1C6,
//   plain bytes twice, 0x10100000, 0x00010109, n, 422 zeros, the n bytes.

#include <cstdint>
#include <string>

// Feeds the import from the file whose handle the context points to; see the source.
uint32_t ImportCallback(uint8_t* data, void* context, uint32_t& length);
// Imports the raw file as the encrypted file destination and decrypts it; the bytes of the raw file handed to
// the import, 0 when the import is not available or fails.
int64_t ImportRawToEFS(const std::string& rawFile, const std::string& destination);
