/*
 * Builds the SCSI command blocks and pass-through requests the drives send, and folds a request's
 * outcome into one 32-bit status code. BuildScsiRequest copies a command block and a starting
 * sense area into a request. After the transport call, ScsiResultCode judges in a fixed order:
 * whether the request was sent, then the adapter's verdict, then the driver's, and only then the
 * SCSI status with its sense bytes.
 */
#include "disk/scsi_command.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Category 4 shifted to bit 25 is 0x8000000, the top of every answered code.
constexpr uint32_t kCategoryShift = 25;
constexpr uint32_t kCategoryAnswered = 4;
// Adapter verdicts of a device that is not there (no connection, bad target).
constexpr uint16_t kHostNoConnect = 0x01;
constexpr uint16_t kHostBadTarget = 0x04;
// The driver's own verdict sits in the low four bits; 8 only says that sense data came back.
constexpr uint16_t kDriverStatusMask = 0x0F;
constexpr uint16_t kDriverSense = 0x08;

}  // namespace

TScsiCdb6 ScsiInquiryCdb() {
    return {kScsiInquiry, 0x00, 0x00, 0x00, kScsiInquiryLength, 0x00};
}

TScsiCdb10 ScsiReadTocMultiSessionCdb() {
    return {kScsiReadToc, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, kScsiTocLength, 0x00};
}

// Block 0x12345678 lands as bytes 12 34 56 78 at positions 2 to 5.
TScsiCdb10 ScsiReadWrite10Cdb(uint8_t operation, uint32_t block, uint32_t count) {
    return {operation,
            0x00,
            static_cast<uint8_t>(block >> 24),
            static_cast<uint8_t>(block >> 16),
            static_cast<uint8_t>(block >> 8),
            static_cast<uint8_t>(block),
            static_cast<uint8_t>(count >> 16),
            static_cast<uint8_t>(count >> 8),
            static_cast<uint8_t>(count),
            0xF0};
}

TScsiSense ScsiFixedSense() {
    TScsiSense sense{};
    sense[0] = 0x70;
    sense[7] = 0x0A;
    return sense;
}

ScsiPassThroughRequest BuildScsiRequest(const uint8_t* cdb, uint8_t cdbLength, void* data,
                                        uint32_t dataLength, bool dataIn, const TScsiSense& sense) {
    ScsiPassThroughRequest request;
    // A longer block is cut to the request's own array rather than overrunning it.
    request.cdbLength = std::min<uint8_t>(cdbLength, sizeof request.cdb);
    std::memcpy(request.cdb, cdb, request.cdbLength);
    request.dataIn = dataIn;
    // A zero length gives no data pointer, and a null pointer gives length 0, so the two always
    // agree.
    request.data = dataLength > 0 ? data : nullptr;
    request.dataLength = request.data ? dataLength : 0;
    request.timeoutSeconds = kScsiTimeoutSeconds;
    request.senseLength = kScsiSenseSize;
    std::memcpy(request.sense, sense.data(), kScsiSenseSize);
    return request;
}

uint32_t ScsiStatusCode(uint8_t scsiStatus, const uint8_t* sense) {
    // Status 0x02 with sense key 3 gives 0x8000000 | (1 << 20) | 0x30000 = 0x8130000, plus the
    // sense code and qualifier.
    if (scsiStatus == 0) return kScsiSuccess;
    // Five bits hold the status: the larger status values (task aborted, 0x40) must not spill into the
    // category.
    return (kCategoryAnswered << kCategoryShift) | ((uint32_t{scsiStatus} >> 1 & 0x1F) << 20) |
           (uint32_t{sense[2]} & 0x0F) << 16 | uint32_t{sense[12]} << 8 | uint32_t{sense[13]};
}

// A device that is gone (1167) gives 10 << 25 = 0x14000000; the lower fields stay 0.
uint32_t ScsiFailureCode(uint32_t systemError) {
    uint32_t category = 14;
    if (systemError == 37)
        category = 33;
    else if (systemError == 79)
        category = 9;
    else if (systemError == kErrorDeviceNotConnected)
        category = 10;
    return category << kCategoryShift;
}

uint32_t ScsiSystemError(int errnoValue) {
    switch (errnoValue) {
        case ENODEV:
        case ENXIO:
        case ENOMEDIUM:
            return kErrorDeviceNotConnected;
        default:
            return SystemErrorOf(errnoValue);
    }
}

uint32_t ScsiResultCode(const ScsiPassThroughRequest& request, bool sent, int error) {
    if (!sent) return ScsiFailureCode(ScsiSystemError(error));
    // These adapter verdicts mean the same as a vanished device, category 10.
    if (request.hostStatus == kHostNoConnect || request.hostStatus == kHostBadTarget)
        return ScsiFailureCode(kErrorDeviceNotConnected);
    const uint16_t driver = request.driverStatus & kDriverStatusMask;
    // Any other adapter verdict, or a driver verdict beyond the sense flag, becomes the failure
    // code of EIO.
    if (request.hostStatus != 0 || (driver != 0 && driver != kDriverSense))
        return ScsiFailureCode(ScsiSystemError(EIO));
    return ScsiStatusCode(request.scsiStatus, request.sense);
}
