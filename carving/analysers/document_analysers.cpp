/*
 * Recognizes document containers at a stream position and fills a TAnalyseResult with mime, start
 * and inclusive stop in a single identify call. For OLE2 it reads the compound file header,
 * follows the FAT sector list (DIFAT chain included) to the highest sector in use, and then scans
 * the covered bytes for directory stream names that refine the generic mime. For ZIP it first
 * reads the central directory into entries_, picks a mime from well-known entry names, and then
 * measures the archive by walking local headers or directory entries up to the end record. For RTF
 * it counts brace depth until the outer group closes.
 */
#include "carving/analysers/document_analysers.h"

#include <algorithm>
#include <cstring>

#include "carving/analysers/stream_steps.h"
#include "carving/data_stream.h"
#include "carving/sig_matcher.h"
#include "foundation/byte_order.h"
#include "foundation/logger.h"

namespace {

constexpr std::string_view kOle2Magic{"\xD0\xCF\x11\xE0", 4};

// Stream names of the directory that tell the kind of a compound file, in the order they are tried on each
// 32-byte piece.
struct Ole2Name {
    std::string_view bytes;
    const char* mime;
};
// All names but the last are UTF-16LE text as stored in directory entries; "Microsoft Publisher"
// is matched as plain bytes. The first row that matches wins.
constexpr Ole2Name kOle2Names[] = {
    {{"W\0o\0r\0d\0", 8}, "application/msword"},
    {{"P\0o\0w\0e\0r\0", 10}, "application/mspowerpoint"},
    {{"P\0P\0\x34\0\x30\0", 8}, "application/mspowerpoint"},
    {{"W\0o\0r\0k\0b\0", 10}, "application/msexcel"},
    {{"B\0o\0o\0k\0", 8}, "application/msexcel"},
    {{"\x04\0J\0S\0R\0V\0_\0", 12}, "application/ichitaro"},
    {{"Microsoft Publisher", 19}, "application/mspublisher"},
};

// Compares at most 19 bytes, so a 32-byte piece always suffices; returns null when no name
// matches.
const char* Ole2KindOf(const uint8_t* piece) {
    for (const auto& n : kOle2Names)
        if (std::memcmp(piece, n.bytes.data(), n.bytes.size()) == 0) return n.mime;
    return nullptr;
}

}  // namespace

// =========================================================================================================
// OLE2

TOLE2StreamAnalyser::TOLE2StreamAnalyser() : TStreamAnalyser("TOLE2StreamAnalyser") {
    addMime("application/ole2", "ole2", "ico_word", "OLE2/Word file");
    addMime("application/msword", "doc", "ico_word", "OLE2/Word file");
    addMime("application/msexcel", "xls", "ico_excel", "OLE2/Excel file");
    addMime("application/mspowerpoint", "ppt", "ico_pwrpoint", "OLE2/Powerpoint file");
    addMime("application/mspublisher", "pub", "ico_word", "OLE2/Publisher file");
    addMime("application/ichitaro", "jtd", "ico_word", "OLE2/Ichitaro file");
}

TOLE2StreamAnalyser::~TOLE2StreamAnalyser() = default;

void TOLE2StreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, kOle2Magic, 0);
}

// Only the magic is checked. The result is accepted even when sizeAndKind cannot size it, in which
// case stop stays 0 and mime stays application/ole2.
bool TOLE2StreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    const uint8_t* magic = stream.getData(4);
    if (magic == nullptr || std::memcmp(magic, kOle2Magic.data(), 4) != 0) return false;
    log(LL_DEBUG, "ole2 found");
    stream.Seek(p, soFromBeginning);
    result.mime = "application/ole2";
    result.start = p;
    result.stop = 0;
    result.stopIsMinimum = 0;
    result.analyser = this;
    sizeAndKind(stream, result);
    return true;
}

void TOLE2StreamAnalyser::sizeAndKind(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = result.start;
    uint8_t header[kSectorSize];
    // A header cut off by the disk's end returns with the result unsized.
    const uint8_t* h = TakeAt(stream, p, kSectorSize);
    if (h == nullptr) return;
    std::memcpy(header, h, kSectorSize);

    const uint32_t fatCount = Le32(header + 0x2C);
    // A larger count returns with stop 0; the cap also bounds the fatSectors array below.
    if (fatCount > kMaxFatSectors) return;
    // Each FAT sector holds 128 four-byte entries, so 3 FAT sectors address 384 sectors.
    const uint32_t fatEntries = fatCount * (kSectorSize / 4);

    // The numbers of the FAT sectors: the first 109 stand in the header, the rest in the DIFAT sectors, a
    // chain of sectors of 127 numbers each followed by the number of the next DIFAT sector.
    uint32_t fatSectors[kMaxFatSectors];
    uint32_t known = 0;
    for (; known < fatCount && known < 109; ++known) fatSectors[known] = Le32(header + 0x4C + known * 4);
    uint32_t difat = Le32(header + 0x44);
    // DIFAT sectors needed, rounded up: 256 FAT sectors need (147 + 126) / 127 = 2.
    const uint32_t difatSteps = fatCount > 109 ? (fatCount - 109 + 126) / 127 : 0;
    for (uint32_t step = 0; step < difatSteps && known < fatCount; ++step) {
        const uint8_t* d = TakeAt(stream, p + (static_cast<int64_t>(difat) + 1) * kSectorSize, kSectorSize);
        if (d == nullptr) break;
        for (uint32_t k = 0; k < 127 && known < fatCount; ++k) fatSectors[known++] = Le32(d + k * 4);
        // The last of the 128 numbers links to the next DIFAT sector.
        difat = Le32(d + 127 * 4);
    }

    // The highest sector in use: the largest chain link, end of chain or FAT sector entry.
    uint32_t m = 0;
    for (uint32_t i = 0; i < known; ++i) {
        const uint32_t sector = fatSectors[i];
        if (sector >= fatEntries) break;  // a FAT sector outside the file: the scan ends here
        const uint8_t* fat =
            TakeAt(stream, p + (static_cast<int64_t>(sector) + 1) * kSectorSize, kSectorSize);
        if (fat == nullptr) break;
        for (uint32_t j = 0; j < kSectorSize / 4; ++j) {
            const uint32_t e = Le32(fat + j * 4);
            // index is the sector this entry describes: FAT sector i covers sectors i*128 to
            // i*128+127.
            const uint32_t index = i * (kSectorSize / 4) + j;
            // Only links inside the FAT's range count, both as target and as source. End of chain
            // (0xFFFFFFFE) and FAT-sector (0xFFFFFFFD) marks count the entry's own sector, and
            // free entries are ignored.
            if (e < fatEntries)
                m = std::max({m, e, index});
            else if (e == 0xFFFFFFFEu || e == 0xFFFFFFFDu)
                m = std::max(m, index);
        }
    }
    // One sector is added for the header and one because m is a sector number, not a count: m = 9
    // gives 9*512 + 1024 = 5632 bytes.
    const int64_t size = static_cast<int64_t>(m) * kSectorSize + 2 * kSectorSize;

    // The kind: the first 32-byte piece that starts with one of the names.
    const int64_t diskSize = stream.Size();
    const char* kind = nullptr;
    for (int64_t o = 0; o < size && kind == nullptr;) {
        int64_t n = std::min<int64_t>(size - o, 4096);
        // Each chunk is trimmed to whole 32-byte pieces that lie on the disk, so Ole2KindOf never
        // reads past the bytes taken.
        n = std::min<int64_t>(n, (diskSize - (p + o)) / 32 * 32);
        if (n <= 0) break;
        const uint8_t* piece = TakeAt(stream, p + o, static_cast<int32_t>(n));
        if (piece == nullptr) break;
        for (int64_t k = 0; k < n && kind == nullptr; k += 32) kind = Ole2KindOf(piece + k);
        o += n;
    }
    // Without a match the generic application/ole2 stays.
    if (kind != nullptr) result.mime = kind;
    result.stop = p + size - 1;
}

// =========================================================================================================
// ZIP

TZipStreamAnalyser::TZipStreamAnalyser()
    : TStreamAnalyser("TZipStreamAnalyser"), nameBuffer_(std::make_unique<uint8_t[]>(65536)) {
    // The directory search, the directory read and measure each stop at 16 MiB. nameBuffer_ holds
    // 65536 bytes, so any 16-bit name length fits.
    maxStreamSize = 16777216;
    entries_.reserve(16);
    addMime("application/zip-compressed", "zip", "ico_zip", "ZIP archive");
    addMime("application/zip-msword", "docx", "ico_word", "Word file");
    addMime("application/zip-msexcel", "xlsx", "ico_excel", "Excel file");
    addMime("application/zip-mspowerpoint", "pptx", "ico_pwrpoint", "Powerpoint file");
    addMime("image/cdr", "cdr", "ico_bmp", "Corel file");
}

TZipStreamAnalyser::~TZipStreamAnalyser() = default;

void TZipStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, std::string_view("PK\x03\x04", 4), 0);
}

// Accepts on the local header magic alone; the directory and measure only refine mime and stop.
bool TZipStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    const uint8_t* magic = stream.getData(4);
    if (magic == nullptr || std::memcmp(magic, "PK\x03\x04", 4) != 0) return false;
    stream.setLittleEndian(true);
    log(LL_DEBUG, "zip found");
    result.mime = "application/zip-compressed";
    result.start = p;
    result.stopIsMinimum = 0;
    result.analyser = this;
    // Reset so that measure does not use a directory offset from an earlier call when none is
    // found now.
    centralDirOfs_ = 0;

    readCentralDirectory(stream, p);

    static constexpr struct {
        std::string_view name;
        const char* mime;
    } kKinds[] = {
        {"word/document.xml", "application/zip-msword"},
        {"ppt/presentation.xml", "application/zip-mspowerpoint"},
        {"xl/workbook.xml", "application/zip-msexcel"},
        {"content/riffdata.cdr", "image/cdr"},
    };
    const bool debug = wouldLog(LL_DEBUG);
    std::string lower;
    // Names are lowercased in ASCII and compared whole; when several entries match, the last in
    // directory order sets the mime.
    for (const TFileHeader& e : entries_) {
        if (debug) logf(LL_DEBUG, "zip entry: %s", {e.name});
        lower = e.name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (const auto& k : kKinds)
            if (lower == k.name) result.mime = k.mime;
    }

    result.stop = p + measure(stream, p) - 1;
    return true;
}

// Finds the first directory signature behind the local header magic. It then reads consecutive
// 46-byte entries until a signature mismatch, a short read, 65535 entries or maxStreamSize bytes
// of directory.
void TZipStreamAnalyser::readCentralDirectory(TComfortDataStream& stream, int64_t p) {
    entries_.clear();
    if (stream.Seek(p + 4, soFromBeginning) == -1) return;
    if (!stream.findString(std::string_view("PK\x01\x02", 4), maxStreamSize)) return;
    log(LL_DEBUG, "central dir signature found");
    // The entry loop compares the signature at the current position, so the stream must stand on
    // the match here.
    centralDirOfs_ = stream.Position();

    const int64_t diskSize = stream.Size();
    int64_t consumed = 0;
    while (consumed < maxStreamSize && entries_.size() < kMaxEntries) {
        const uint8_t* h = stream.getData(46);
        if (h == nullptr || std::memcmp(h, "PK\x01\x02", 4) != 0) break;
        TFileHeader e;
        e.signature = Le32(h);
        e.versionMadeBy = Le16(h + 4);
        e.versionNeeded = Le16(h + 6);
        e.flags = Le16(h + 8);
        e.compression = Le16(h + 10);
        e.modTime = Le16(h + 12);
        e.modDate = Le16(h + 14);
        e.crc32 = Le32(h + 16);
        e.compressedSize = Le32(h + 20);
        e.uncompressedSize = Le32(h + 24);
        e.nameLength = Le16(h + 28);
        e.extraLength = Le16(h + 30);
        e.commentLength = Le16(h + 32);
        e.diskNumberStart = Le16(h + 34);
        e.internalAttributes = Le16(h + 36);
        e.externalAttributes = Le32(h + 38);
        e.localHeaderOffset = Le32(h + 42);
        if (e.nameLength > 0) {
            // A name that runs past the disk's end ends the read, and that entry is not kept.
            if (diskSize - stream.Position() < e.nameLength) break;
            if (stream.Read(nameBuffer_.get(), e.nameLength) != e.nameLength) break;
            const auto* name = reinterpret_cast<const char*>(nameBuffer_.get());
            const size_t len = std::min<size_t>(strnlen(name, e.nameLength), kMaxKeptName);
            e.name.assign(name, len);
        }
        const int64_t rest = static_cast<int64_t>(e.extraLength) + e.commentLength;
        // Extra field and comment are skipped unread.
        if (rest > 0 && stream.Seek(rest, soFromCurrent) == -1) break;
        // consumed counts each entry's full size: a 20-byte name with no extra field or comment
        // adds 66.
        consumed += 46 + static_cast<int64_t>(e.nameLength) + rest;
        entries_.push_back(std::move(e));
    }
}

// Returns the archive's length from p. With a known directory offset the local entries are skipped
// at once; otherwise they are walked by their stored sizes.
int64_t TZipStreamAnalyser::measure(TComfortDataStream& stream, int64_t p) {
    int64_t u = 0;
    const uint8_t* h;
    if (centralDirOfs_ != 0) {
        u = centralDirOfs_ - p;
    } else {
        while (u <= maxStreamSize && (h = TakeAt(stream, p + u, 30)) != nullptr &&
               std::memcmp(h, "PK\x03\x04", 4) == 0) {
            // A local entry is 30 fixed bytes plus compressed size, name length and extra length:
            // a 100-byte body with a 10-byte name moves u by 140.
            u += 30 + static_cast<int64_t>(Le32(h + 18)) + Le16(h + 26) + Le16(h + 28);
            // Flag bit 3 means a data descriptor follows the body, counted as 12 bytes.
            if (Le16(h + 6) & 0x8) u += 12;
        }
    }
    // A directory entry is 46 fixed bytes plus its name, extra and comment lengths.
    while (u <= maxStreamSize && (h = TakeAt(stream, p + u, 46)) != nullptr &&
           std::memcmp(h, "PK\x01\x02", 4) == 0)
        u += 46 + static_cast<int64_t>(Le16(h + 28)) + Le16(h + 30) + Le16(h + 32);
    h = TakeAt(stream, p + u, 22);
    // The end record is 22 bytes plus its comment length, stored at offset 20. Without the end
    // record, the length ends behind the last directory entry passed.
    if (h != nullptr && std::memcmp(h, "PK\x05\x06", 4) == 0) return u + 22 + Le16(h + 20);
    return u;
}

// =========================================================================================================
// RTF

TRTFStreamAnalyser::TRTFStreamAnalyser() : TStreamAnalyser("TRTFStreamAnalyser") {
    addMime("document/rtf", "rtf", "ico_word", "RTF text");
}

TRTFStreamAnalyser::~TRTFStreamAnalyser() = default;

void TRTFStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "{\\rtf", 0);
}

bool TRTFStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    if (!stream.matchString("{\\rtf")) return false;

    // Brace depth over the text: the byte behind a backslash is a literal (an escaped brace or backslash)
    // and does not count. The walk reads at most maxStreamSize bytes of the file; a text that has not
    // closed by then, or holds a zero byte or a byte of 0x80 or above, is no RTF.
    const int64_t diskSize = stream.Size();
    int64_t pos = p + 5;
    int64_t depth = 1;
    bool escaped = false;
    int64_t stop = -1;
    while (stop < 0) {
        // Each chunk is at most 4096 bytes and stops at the disk's end and at maxStreamSize from
        // p; reaching either limit unclosed rejects the text.
        const int64_t n = std::min<int64_t>({4096, diskSize - pos, maxStreamSize - (pos - p)});
        if (n <= 0) return false;
        if (stream.Seek(pos, soFromBeginning) == -1) return false;
        const uint8_t* d = stream.getData(static_cast<int32_t>(n));
        if (d == nullptr) return false;
        for (int64_t i = 0; i < n; ++i) {
            const uint8_t c = d[i];
            if (c == 0 || c >= 0x80) return false;
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                // Example: in the 11 bytes of {\rtf1 {x}} the closing brace at p + 10 brings depth
                // to 0, so stop = p + 10.
                stop = pos + i;
                break;
            }
        }
        pos += n;
    }
    // The stream is left just behind the closing brace, while result.stop is the brace itself,
    // inclusive.
    stream.Seek(stop + 1, soFromBeginning);
    result.stop = stop;
    result.mime = "document/rtf";
    result.start = p;
    result.stopIsMinimum = 0;
    result.analyser = this;
    log(LL_DEBUG, "mimeType: document/rtf");
    return true;
}
