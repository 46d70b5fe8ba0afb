/*
 * Decodes ISO 9660 descriptors, directory records and SUSP/Rock Ridge system use areas from byte
 * views. A record is first validated by DecodeISODirRecord, then read again at the same pos for
 * its name and system use area; DecodeISOSystemUse takes that area, then each continuation area,
 * with one TISORockRidge so NM parts accumulate across calls.
 */
#include "fs/iso/iso_records.h"

#include "disk/image_disk.h"

int32_t ISOJolietLevel(TByteView descriptor) {
    // Only the escape sequence at offset 88 is tested; one placed later gives level 0.
    if (descriptor.matches(88, "%/@")) return 1;
    if (descriptor.matches(88, "%/C")) return 2;
    if (descriptor.matches(88, "%/E")) return 3;
    return 0;
}

TISODescriptorInfo DecodeISODescriptor(TByteView d) {
    TISODescriptorInfo info;
    info.type = d.u8(0);
    // Only the little-endian copy of each both-order field is read; unlike records, the copies are
    // not compared.
    info.spaceSize = d.le32(80);
    info.pathTableSizeLE = d.le32(132);
    info.pathTableSizeBE = d.be32(136);
    info.lTable = d.le32(140);
    info.lTableOpt = d.le32(144);
    info.mTable = d.be32(148);
    info.mTableOpt = d.be32(152);
    // The root directory's record lies at 156.
    info.rootExtent = d.le32(156 + ISORecExtent);
    info.rootSize = d.le32(156 + ISORecDataLength);
    if (info.type == ISODescSupplementary) info.jolietLevel = ISOJolietLevel(d);
    return info;
}

bool DecodeISODirRecord(TByteView view, uint64_t pos, TISODirRecord& record) {
    record = TISODirRecord{};
    record.length = view.u8(pos + ISORecLength);
    // A length of 0 (padding) fails here with record.length left 0, since 0 is below 33.
    if (record.length < ISORecName || !view.has(pos, record.length)) return false;
    // Fields are read through a view cut to the record, so one past its end reads as 0, not as the
    // next record's bytes.
    const TByteView r = view.sub(pos, record.length);
    record.extent = r.le32(ISORecExtent);
    if (record.extent != r.be32(ISORecExtent + 4)) return false;
    record.dataLength = r.le32(ISORecDataLength);
    if (record.dataLength != r.be32(ISORecDataLength + 4)) return false;
    record.nameLength = r.u8(ISORecNameLength);
    if (record.nameLength > record.length - ISORecName) return false;
    record.isDirectory = (r.u8(ISORecFlags) & ISOFlagDirectory) != 0;
    record.modificationTime = decodeISODateTime(r.data() + ISORecDate);
    return true;
}

bool IsISOSelfOrParent(TByteView view, uint64_t pos, const TISODirRecord& record) {
    if (!record.isDirectory || record.nameLength != 1) return false;
    const uint8_t c = view.u8(pos + ISORecName);
    return c == 0 || c == 1;
}

std::string ISORecordName(TByteView view, uint64_t pos, const TISODirRecord& record, TISONames names) {
    const uint64_t at = pos + ISORecName;
    const uint32_t n = record.nameLength;
    std::string name;
    // Example: a 10-byte name starting with 0 gives 5 UTF-16BE units; a one-byte name is always a
    // byte.
    const bool utf16 = n > 1 && (names == TISONames::Utf16 || view.u8(at) == 0);
    if (utf16)
        name = view.utf16be(at, n / 2);
    else if (const TByteView bytes = view.sub(at, n); !bytes.empty())
        name.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The cut runs after decoding: README.TXT;1 gives README.TXT.
    const size_t version = name.find(';');
    if (version != std::string::npos) name.resize(version);
    return name;
}

TByteView ISOSystemUseArea(TByteView view, uint64_t pos, const TISODirRecord& record) {
    uint64_t start = ISORecName + record.nameLength;
    // An even name length is followed by a pad byte: nameLength 8 starts the area at 33+8+1=42.
    if (record.nameLength % 2 == 0) ++start;
    if (start >= record.length) return TByteView();
    return view.sub(pos + start, record.length - start);
}

namespace {

// The signatures of the SUSP entries and of the Rock Ridge ones.
bool isSystemUseSignature(uint8_t a, uint8_t b) {
    static constexpr const char* kSignatures[] = {"SP", "CE", "ST", "ER", "ES", "PD", "RR", "PX", "PN",
                                                   "SL", "NM", "CL", "PL", "RE", "TF", "SF"};
    for (const char* sig : kSignatures)
        if (a == static_cast<uint8_t>(sig[0]) && b == static_cast<uint8_t>(sig[1])) return true;
    return false;
}

}  // namespace

void DecodeISOSystemUse(TByteView area, TISORockRidge& rr) {
    // next is reset per area so a continuation already followed is not read again; name fields
    // persist across calls.
    rr.next = TISOContinuation{};
    uint64_t at = 0;
    while (area.has(at, 4)) {
        const uint8_t a = area.u8(at), b = area.u8(at + 1);
        const uint8_t len = area.u8(at + 2);
        // A length below 4 would not move past the entry header, so the walk ends rather than
        // looping.
        if (len < 4 || !area.has(at, len) || !isSystemUseSignature(a, b)) break;
        rr.present = true;
        if (a == 'S' && b == 'T') break;
        if (a == 'N' && b == 'M' && len >= 5) {
            const uint8_t flags = area.u8(at + 4);
            // The names of the directory itself and of its parent are no names.
            if ((flags & 0x06) == 0) {
                // A new name starts only when the previous NM did not set its continue flag; else
                // this part is appended.
                if (!rr.nameGoesOn) rr.name.clear();
                const TByteView part = area.sub(at + 5, len - 5u);
                rr.name.append(reinterpret_cast<const char*>(part.data()), part.size());
                rr.hasName = true;
                rr.nameGoesOn = (flags & 0x01) != 0;
            }
        } else if (a == 'C' && b == 'E' && len >= 28) {
            // The little-endian copies at 4, 12 and 20 give block, offset and length.
            rr.next = {area.le32(at + 4), area.le32(at + 12), area.le32(at + 20)};
        }
        at += len;
    }
}
