/*
 * Decodes a 512-byte FAT boot sector into TFatBootSector and packs the fields that describe a
 * volume's geometry and serial number into one byte string. decode fills a local copy and hands it
 * out only when every read succeeded.
 */
#include "fs/fat/fat_boot_sector.h"

bool TFatBootSector::decode(TByteView sector, TFatBootSector& out) {
    if (!sector.has(0, Size)) return false;
    TFatBootSector b;
    // The cursor reads the adjacent fields from 0x0B to 0x17 in layout order, so moving one read
    // shifts every later field; the rest are read at fixed offsets.
    TByteCursor c(sector, 0x0B);
    b.bytesPerSector = c.le16();
    b.sectorsPerCluster = c.u8();
    b.reservedSectors = c.le16();
    b.numFats = c.u8();
    b.rootEntryCount = c.le16();
    b.totalSectors16 = c.le16();
    b.media = c.u8();
    b.fatSize16 = c.le16();
    b.totalSectors32 = sector.le32(0x20);
    b.fatSize32 = sector.le32(0x24);
    b.rootCluster = sector.le32(0x2C);
    b.backupBootSector = sector.le16(0x32);
    b.volumeId16 = sector.le32(0x27);
    b.volumeId32 = sector.le32(0x43);
    sector.copy(0x2B, b.label16.data(), b.label16.size());
    sector.copy(0x47, b.label32.data(), b.label32.size());
    b.signature0 = sector.u8(0x1FE);
    b.signature1 = sector.u8(0x1FF);
    if (!c.ok()) return false;
    // out is written only here, so a failed decode leaves the caller's value as it was.
    out = b;
    return true;
}

std::string TFatBootSector::identity() const {
    std::string names = "fat:";
    // Appends a value low byte first in a fixed width: 512 in 2 bytes adds 0x00, then 0x02. Fixed
    // widths keep neighbouring fields from running together, and the result may hold NUL bytes.
    const auto put = [&](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) names += static_cast<char>(value >> (8 * i));
    };
    put(isFat32Layout() ? volumeId32 : volumeId16, 4);
    put(bytesPerSector, 2);
    put(totalSectors(), 4);
    put(sectorsPerCluster, 1);
    put(fatSectors(), 4);
    put(numFats, 1);
    put(rootEntryCount, 2);
    put(rootCluster, 4);
    return names;
}
