#pragma once
// SCSI commands as the drives send them: the command blocks (INQUIRY, READ TOC with the multi-session
// format, READ(10), WRITE(10)), the request around a command block, and the 32-bit status code that sums up
// how a command went.
//
// Status code: bits 25-30 a category, bits 20-24 the SCSI status shifted right by one, bits 16-19 the sense
// key (sense byte 2, low 4 bits), bits 8-15 the additional sense code (sense byte 12), bits 0-7 its
// qualifier (sense byte 13). Category 1 (the value 0x2000000) is success; category 4 is a device that
// answered with a non-zero SCSI status and its sense data. When the command could not be sent at all, the
// category comes from the system error number: 37 gives 33, 79 gives 9, 1167 (device not connected) gives
// 10, any other 14, with the other fields 0. Callers test only for success.

#include <array>
#include <cstdint>

#include "platform/block_device_io.h"

constexpr uint32_t kScsiSuccess = 0x2000000;
constexpr uint8_t kScsiSenseSize = 18;
constexpr uint32_t kScsiTimeoutSeconds = 60;
// READ(10) and WRITE(10) move at most this many bytes per command.
constexpr uint32_t kScsiMaxTransfer = 65536;
constexpr uint32_t kScsiInquiryLength = 36;
constexpr uint32_t kScsiTocLength = 12;
enum : uint8_t { kScsiInquiry = 0x12, kScsiReadToc = 0x43, kScsiRead10 = 0x28, kScsiWrite10 = 0x2A };
// The system error number of a device that is gone.
constexpr uint32_t kErrorDeviceNotConnected = 1167;

using TScsiCdb6 = std::array<uint8_t, 6>;
using TScsiCdb10 = std::array<uint8_t, 10>;
using TScsiSense = std::array<uint8_t, kScsiSenseSize>;

// 12 00 00 00 24 00: 36 bytes of standard inquiry data.
TScsiCdb6 ScsiInquiryCdb();
// 43 00 01 00 00 00 00 00 0C 00: 12 bytes of multi-session information; the start of the first track of the
// last session is the big-endian 32-bit value at bytes 8 to 11 of the answer.
TScsiCdb10 ScsiReadTocMultiSessionCdb();
// READ(10) or WRITE(10): the operation code, 00, the block (big-endian 32 bits), then (count >> 16),
// (count >> 8) and count as single bytes, then F0.
TScsiCdb10 ScsiReadWrite10Cdb(uint8_t operation, uint32_t block, uint32_t count);
// The sense area reads and writes start with: fixed-format sense, additional length 10
// (70 00 00 00 00 00 00 0A, then zeros).
TScsiSense ScsiFixedSense();

// A request for one command block: no path, target or unit (the device node names the unit), an 18-byte
// sense area that starts as the caller's sense bytes, a time-out of 60 seconds, data in for reads and out
// for writes.
ScsiPassThroughRequest BuildScsiRequest(const uint8_t* cdb, uint8_t cdbLength, void* data,
                                        uint32_t dataLength, bool dataIn, const TScsiSense& sense);

// The status code of a command the device answered: success for status 0, else category 4 with the status
// and the sense fields.
uint32_t ScsiStatusCode(uint8_t scsiStatus, const uint8_t* sense);
// The status code of a command that could not be sent, from the system error number.
uint32_t ScsiFailureCode(uint32_t systemError);
// The system error number a failed command counts as: a device that is gone (no device, no medium, no
// connection) is 1167; anything else is the usual number for the errno value.
uint32_t ScsiSystemError(int errnoValue);
// The status code of a request that went to the transport: sent false (with the errno) when it could not be
// sent; a request the adapter or the driver failed is a failure too, even though the call went through.
uint32_t ScsiResultCode(const ScsiPassThroughRequest& request, bool sent, int error);
