/*
 * Reads TIFF pictures for previews. The header gives the byte order and the first directory
 * offset, and readIfd parses each directory of the chain into ifd_, which loadImage then uses with
 * the directory's index. Offsets count from start_, the stream position at the start, and every
 * jump through setPosition is checked against the stream size. Single values are read and
 * range-checked as their entry is met; array-valued entries store only their entry's offset, read
 * later through entryValues, readShorts and readShortOrLong.
 */
#include "frontend/previews/newfpreadtiff.h"

#include <algorithm>

#include "foundation/byte_order.h"
#include "frontend/previews/picture_input.h"
#include "frontend/previews/tiff_decompress.h"

namespace {

std::string Dec(int64_t value) {
    return std::to_string(value);
}

// Byte size of one value of each TIFF field type: BYTE, ASCII, SBYTE and UNDEFINED take 1, SHORT
// and SSHORT 2, LONG, SLONG and FLOAT 4, RATIONAL, SRATIONAL and DOUBLE 8; 0 marks a type that
// entryValues refuses.
int64_t TypeSize(uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 0;
    }
}

}  // namespace

void TFPReaderTiff::fault(const std::string& text) const {
    // The position is absolute in the stream; start_ is added only when the TIFF data does not
    // begin at position 0.
    std::string message = text + " at position " + Dec(in_->position());
    if (start_ > 0) message += "(TiffPosition=" + Dec(start_) + ")";
    throw EFPImageException(message);
}

// quiet lets the format check get false instead of an exception; the order mark comes first
// because the later 16- and 32-bit reads depend on bigEndian_.
bool TFPReaderTiff::readHeader(bool quiet, uint32_t& firstIfd) {
    uint8_t order[2];
    in_->readExact(order, 2);
    if (order[0] == 'I' && order[1] == 'I') {
        bigEndian_ = false;
    } else if (order[0] == 'M' && order[1] == 'M') {
        bigEndian_ = true;
    } else {
        if (quiet) return false;
        fault("expected II or MM");
    }
    uint16_t magic = in_->read16(bigEndian_);
    if (magic != 42) {
        if (quiet) return false;
        fault("expected 42, because of its deep philosophical impact, but found " + Dec(magic));
    }
    firstIfd = in_->read32(bigEndian_);
    return true;
}

bool TFPReaderTiff::InternalCheck(TStream& data) {
    // The check restores the stream position on every path, and a read exception on a short stream
    // counts as not TIFF.
    int64_t start = data.Position();
    in_ = std::make_unique<TPictureInput>(data);
    start_ = in_->position();
    uint32_t firstIfd = 0;
    bool ok = false;
    try {
        ok = readHeader(true, firstIfd) && firstIfd != 0;
    } catch (...) {
        ok = false;
    }
    data.Seek(start, soFromBeginning);
    return ok;
}

void TFPReaderTiff::InternalRead(TStream& data, TFPMemoryImage& image) {
    // Clears the state of an earlier read, so the new file starts with an empty set of seen
    // offsets.
    ifd_ = TTiffIDF{};
    imageIfd_ = TTiffIDF{};
    bigEndian_ = false;
    ifdOffsets_.clear();
    stream_ = &data;
    in_ = std::make_unique<TPictureInput>(data);
    start_ = in_->position();

    uint32_t next = 0;
    readHeader(false, next);
    // The first offset is recorded too, so a later directory that points back to it is caught as a
    // loop.
    ifdOffsets_.insert(next);
    // At most kMaxIfds directories are read, each loaded right after it is parsed.
    for (int32_t index = 0; next != 0 && index < kMaxIfds; ++index) {
        next = readIfd(next);
        if (bigEndian_ && ifd_.samplesPerPixel > 1 && ifd_.compression == 5) fault("BigEndian not working");
        loadImage(image, index);
    }
}

void TFPReaderTiff::setPosition(uint32_t offset) {
    // A target equal to the stream size passes here, and the read at that point fails instead.
    int64_t target = start_ + offset;
    if (target > in_->size()) fault("Offset outside of stream");
    in_->seek(target);
}

uint32_t TFPReaderTiff::readIfd(uint32_t offset) {
    setPosition(offset);
    uint16_t count = in_->read16(bigEndian_);
    // Entries are 12 bytes long, but readers of out-of-line values leave the input elsewhere, so
    // the input is moved to the next entry each time.
    for (uint32_t i = 0; i < count; ++i) {
        int64_t entryStart = in_->position();
        readEntry(static_cast<uint32_t>(entryStart - start_));
        in_->seek(entryStart + 12);
    }
    uint32_t next = in_->read32(bigEndian_);
    // An offset already seen, the first one included, would repeat the chain.
    if (next != 0 && !ifdOffsets_.insert(next).second) fault("endless loop in Image File Descriptors");
    return next;
}

void TFPReaderTiff::readEntry(uint32_t entryOffset) {
    uint16_t tag = in_->read16(bigEndian_);
    uint32_t v;
    switch (tag) {
        case 254:
            v = readUnsigned();
            // For example, v = 5 sets imageIsThumbNail and imageIsMask.
            ifd_.imageIsThumbNail = (v & 1) != 0;
            ifd_.imageIsPage = (v & 2) != 0;
            ifd_.imageIsMask = (v & 4) != 0;
            break;
        case 255:
            v = readUnsigned();
            if (v < 1 || v > 3) fault("SubFileType expected, but found " + Dec(v));
            ifd_.imageIsThumbNail = v == 2;
            ifd_.imageIsPage = v == 3;
            ifd_.imageIsMask = false;
            break;
        case 256: ifd_.imageWidth = readUnsigned(); break;
        case 257: ifd_.imageHeight = readUnsigned(); break;
        case 258:
            // Checked now, as the values would be read; they are read again when an image is loaded.
            shortValues(entryOffset);
            ifd_.bitsPerSampleEntry = entryOffset;
            break;
        case 259:
            v = readUnsigned();
            if (v != 1 && v != 2 && v != 5 && v != 7 && v != 32773 && v != 32946)
                fault("expected Compression, but found " + Dec(v));
            ifd_.compression = v;
            break;
        case 262:
            v = readUnsigned();
            if (v > 5) fault("expected PhotometricInterpretation, but found " + Dec(v));
            ifd_.photoMetricInterpretation = v;
            break;
        case 263:
            v = readUnsigned();
            if (v < 1 || v > 3) fault("expected Treshholding, but found " + Dec(v));
            ifd_.tresholding = v;
            break;
        case 264: ifd_.cellWidth = readUnsigned(); break;
        case 265: ifd_.cellLength = readUnsigned(); break;
        case 266:
            v = readUnsigned();
            if (v != 1 && v != 2) fault("expected FillOrder, but found " + Dec(v));
            ifd_.fillOrder = v;
            break;
        case 269: ifd_.documentName = readText(); break;
        case 270: ifd_.imageDescription = readText(); break;
        case 271: ifd_.make = readText(); break;
        case 272: ifd_.model = readText(); break;
        // These entries keep only their entry offset; their values are read when the image is
        // loaded.
        case 273: ifd_.stripOffsetsEntry = entryOffset; break;
        case 274:
            v = readUnsigned();
            if (v < 1 || v > 8) fault("expected Orientation, but found " + Dec(v));
            ifd_.orientation = v;
            break;
        case 277: ifd_.samplesPerPixel = readUnsigned(); break;
        case 278:
            v = readUnsigned();
            if (v == 0) fault("expected RowsPerStrip, but found " + Dec(v));
            ifd_.rowsPerStrip = v;
            break;
        case 279: ifd_.stripByteCountsEntry = entryOffset; break;
        case 282: readRational(ifd_.xResolutionNumerator, ifd_.xResolutionDenominator); break;
        case 283: readRational(ifd_.yResolutionNumerator, ifd_.yResolutionDenominator); break;
        case 284: {
            int32_t s = readSigned();
            if (s != 1 && s != 2) fault("expected PlanarConfiguration, but found " + Dec(s));
            ifd_.planarConfiguration = static_cast<uint32_t>(s);
            break;
        }
        case 296:
            v = readUnsigned();
            if (v < 1 || v > 3) fault("expected ResolutionUnit, but found " + Dec(v));
            ifd_.resolutionUnit = v;
            break;
        case 305: ifd_.software = readText(); break;
        case 306: ifd_.dateAndTime = readText(); break;
        case 315: ifd_.artist = readText(); break;
        case 316: ifd_.hostComputer = readText(); break;
        case 317:
            v = readUnsigned() & 0xFFFF;
            if (v != 1 && v != 2) fault("expected Predictor, but found " + Dec(v));
            ifd_.predictor = static_cast<uint16_t>(v);
            break;
        case 320: ifd_.colorMapEntry = entryOffset; break;
        case 338: ifd_.extraSamplesEntry = entryOffset; break;
        case 33432: ifd_.copyright = readText(); break;
        case 280: case 281: case 288: case 289: case 290: case 291:
            break;
        default: {
            // Consumes the type, count and value field (2 + 4 + 4 bytes) unread.
            uint8_t rest[10];
            in_->readExact(rest, sizeof rest);
            break;
        }
    }
}

uint32_t TFPReaderTiff::readUnsigned() {
    uint16_t type = in_->read16(bigEndian_);
    uint32_t count = in_->read32(bigEndian_);
    // The single value sits at the start of the 4-byte value field, whatever its type.
    if (count != 1) fault("EntryCount=1 expected, but found " + Dec(count));
    switch (type) {
        case 1: return in_->readU8();
        case 3: return in_->read16(bigEndian_);
        case 4: return in_->read32(bigEndian_);
        default: fault("expected single unsigned value, but found type=" + Dec(type));
    }
}

int32_t TFPReaderTiff::readSigned() {
    uint16_t type = in_->read16(bigEndian_);
    uint32_t count = in_->read32(bigEndian_);
    if (count != 1) fault("EntryCount+1 expected, but found " + Dec(count));
    switch (type) {
        // Sign-extends even types 1 and 3: the byte 0xFF gives -1, which PlanarConfiguration then
        // refuses.
        case 1: case 6: return static_cast<int8_t>(in_->readU8());
        case 3: case 8: return static_cast<int16_t>(in_->read16(bigEndian_));
        case 4: case 9: return static_cast<int32_t>(in_->read32(bigEndian_));
        default: fault("expected single signed value, but found type=" + Dec(type));
    }
}

void TFPReaderTiff::readRational(uint32_t& numerator, uint32_t& denominator) {
    numerator = 0;
    denominator = 0;
    uint16_t type = in_->read16(bigEndian_);
    uint32_t count = in_->read32(bigEndian_);
    if (count != 1) fault("EntryCount+1 expected, but found " + Dec(count));
    // Integer types set only the numerator and leave the denominator 0; type 5 follows the offset
    // to two 32-bit words.
    switch (type) {
        case 1: numerator = in_->readU8(); break;
        case 3: numerator = in_->read16(bigEndian_); break;
        case 4: numerator = in_->read32(bigEndian_); break;
        case 5:
            setPosition(in_->read32(bigEndian_));
            numerator = in_->read32(bigEndian_);
            denominator = in_->read32(bigEndian_);
            break;
        default: fault("expected rational unsigned value, but found type=" + Dec(type));
    }
}

std::string TFPReaderTiff::readText() {
    uint16_t type = in_->read16(bigEndian_);
    uint32_t count = in_->read32(bigEndian_);
    if (type != 2) fault("asciiz expected, but found " + Dec(type));
    // The count includes the terminating byte, so n - 1 characters are kept: a count of 4 fits in
    // the value field, a count of 5 is read at the offset stored there.
    uint32_t n = std::min(count, kMaxTextLength);
    if (n <= 1) return {};
    std::string text(n - 1, '\0');
    if (n <= 4) {
        uint8_t field[4];
        in_->readExact(field, 4);
        text.assign(reinterpret_cast<const char*>(field), n - 1);
    } else {
        setPosition(in_->read32(bigEndian_));
        in_->readExact(text.data(), n - 1);
    }
    return text;
}

// Finds an entry's values and checks that they can be read, without reading them: the input then stands where
// reading them would have left it.
TFPReaderTiff::EntryValues TFPReaderTiff::entryValues(uint32_t entryOffset) {
    EntryValues v;
    setPosition(entryOffset);
    in_->skip(2);
    v.type = in_->read16(bigEndian_);
    v.count = in_->read32(bigEndian_);
    v.position = in_->position();
    // With no values, position stays just after the count and nothing else is checked.
    if (v.count == 0) return v;
    int64_t size = TypeSize(v.type);
    if (size == 0) fault("invalid EntryType " + Dec(v.type));
    // For example, 3 shorts make 6 bytes, more than the value field holds, so the field is an
    // offset; 2 shorts sit in the field itself.
    v.byteCount = int64_t{v.count} * size;
    if (v.byteCount > 4) setPosition(in_->read32(bigEndian_));
    if (v.byteCount > kMaxEntryBytes) fault("invalid bytecount");
    v.position = in_->position();
    // When too few bytes are left, the input is moved to the stream's end before the read error.
    if (in_->bytesLeft() < v.byteCount) {
        in_->seek(in_->size());
        throw EReadError("Stream read error");
    }
    in_->seek(v.position + v.byteCount);
    return v;
}

TFPReaderTiff::EntryValues TFPReaderTiff::shortValues(uint32_t entryOffset) {
    EntryValues v = entryValues(entryOffset);
    if (v.type != 3) fault("only short allowed, but found " + Dec(v.type));
    return v;
}

std::vector<uint16_t> TFPReaderTiff::readShorts(const EntryValues& v) {
    // Reads at the position that entryValues found and then puts the input back, so the caller's
    // position is kept.
    int64_t end = in_->position();
    in_->seek(v.position);
    std::vector<uint16_t> values(v.count);
    for (auto& value : values) value = in_->read16(bigEndian_);
    in_->seek(end);
    return values;
}

std::vector<uint32_t> TFPReaderTiff::readShortOrLong(uint32_t entryOffset, uint32_t expected,
                                                      const char* wrongCount) {
    EntryValues v = entryValues(entryOffset);
    if (v.type == 3) {
        // Shorts are limited to kMaxStripShorts; either type must then have exactly expected
        // values, else wrongCount is the fault text.
        if (v.count > kMaxStripShorts) fault("invalid count");
    } else if (v.type != 4) {
        fault("only short or long allowed");
    }
    if (v.count != expected) fault(wrongCount);
    int64_t end = in_->position();
    in_->seek(v.position);
    std::vector<uint32_t> values(v.count);
    for (auto& value : values) value = v.type == 3 ? in_->read16(bigEndian_) : in_->read32(bigEndian_);
    in_->seek(end);
    return values;
}
