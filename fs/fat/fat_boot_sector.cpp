#include "fs/fat/fat_boot_sector.h"

bool TFatBootSector::decode(TByteView sector, TFatBootSector& out) {
    if (!sector.has(0, Size)) return false;
    TFatBootSector b;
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
    b.volumeId32 = sector.le32(0x43);
    sector.copy(0x2B, b.label16.data(), b.label16.size());
    sector.copy(0x47, b.label32.data(), b.label32.size());
    b.signature0 = sector.u8(0x1FE);
    b.signature1 = sector.u8(0x1FF);
    if (!c.ok()) return false;
    out = b;
    return true;
}

bool TFatBootSector::namesSameVolumeAs(const TFatBootSector& other) const {
    return volumeId32 == other.volumeId32 && bytesPerSector == other.bytesPerSector &&
           totalSectors() == other.totalSectors() && sectorsPerCluster == other.sectorsPerCluster &&
           fatSectors() == other.fatSectors() && numFats == other.numFats && rootCluster == other.rootCluster;
}
