#pragma once
// The fields of a FAT boot sector that mounting reads, decoded once into native values, and the geometry
// they imply. Nothing here judges the values: the volume's mount refuses or replaces them.

#include <array>
#include <cstdint>
#include <string>

#include "foundation/byte_view.h"

struct TFatBootSector {
    static constexpr uint32_t Size = 512;

    uint16_t bytesPerSector = 0;     // 0x0B
    uint8_t sectorsPerCluster = 0;   // 0x0D
    uint16_t reservedSectors = 0;    // 0x0E
    uint8_t numFats = 0;             // 0x10
    uint16_t rootEntryCount = 0;     // 0x11
    uint16_t totalSectors16 = 0;     // 0x13
    uint8_t media = 0;               // 0x15
    uint16_t fatSize16 = 0;          // 0x16
    uint32_t totalSectors32 = 0;     // 0x20
    uint32_t fatSize32 = 0;          // 0x24
    uint32_t rootCluster = 0;        // 0x2C
    uint16_t backupBootSector = 0;   // 0x32
    uint32_t volumeId16 = 0;         // 0x27, FAT12 and FAT16: the serial number formatting gave the volume
    uint32_t volumeId32 = 0;         // 0x43, FAT32: the serial number formatting gave the volume
    std::array<uint8_t, 11> label16{};  // 0x2B, FAT12 and FAT16
    std::array<uint8_t, 11> label32{};  // 0x47, FAT32
    uint8_t signature0 = 0;          // 0x1FE
    uint8_t signature1 = 0;          // 0x1FF

    // False when the view holds fewer than 512 bytes.
    static bool decode(TByteView sector, TFatBootSector& out);

    bool hasSignature() const { return signature0 == 0x55 && signature1 == 0xAA; }
    static bool isMediaDescriptor(uint8_t b) { return b == 0xF0 || b >= 0xF8; }
    static bool isValidSectorsPerCluster(uint32_t n) { return n != 0 && n <= 128 && (n & (n - 1)) == 0; }
    uint32_t totalSectors() const { return totalSectors16 != 0 ? totalSectors16 : totalSectors32; }
    uint32_t fatSectors() const { return fatSize16 != 0 ? fatSize16 : fatSize32; }
    // A FAT32 boot sector: its sectors per FAT in the 32-bit field alone. Such a volume is FAT32 (32-bit entries,
    // a root cluster) whatever its count of clusters: formatting tools make FAT32 volumes of fewer clusters than
    // a FAT16 may have on small media and with large clusters.
    bool isFat32Layout() const { return fatSize16 == 0 && fatSize32 != 0; }
    // What names the volume (TBootIdentity::names): "fat", then the serial number (of a FAT32 boot sector, or of a
    // FAT12/16 one), sector size, total sectors, cluster size, FAT size, FAT count, root entries and root cluster.
    // The count of reserved sectors, the backup field, the label and the media byte are left out.
    std::string identity() const;
    // Whether this boot sector and another one (a copy of it) name the same volume: the same identity.
    bool namesSameVolumeAs(const TFatBootSector& other) const { return identity() == other.identity(); }
};
