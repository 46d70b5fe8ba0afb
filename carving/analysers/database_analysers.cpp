/*
 * Recognizes four application data formats at a stream position and fills a TAnalyseResult with
 * mime, start and, where the format gives one, an inclusive stop. Each analyser registers its
 * leading bytes with the signature matcher, and identify then checks more of the header before it
 * accepts. PST/OST read the stored end-of-file value, MDB/ACCDB walk whole 4096-byte pages, MySQL
 * .frm adds up the parts of the form's layout, and DWG picks a header test from the two version
 * digits. The MDB, MySQL and DWG analysers keep per-call state in members that identify resets
 * before use, so calls on one instance must not overlap.
 */
#include "carving/analysers/database_analysers.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "carving/analysers/stream_steps.h"
#include "carving/data_stream.h"
#include "carving/sig_matcher.h"
#include "foundation/byte_order.h"
#include "foundation/logger.h"

// =========================================================================================================
// PST / OST

TPSTStreamAnalyser::TPSTStreamAnalyser() : TStreamAnalyser("TPSTStreamAnalyser") {
    addMime("application/pst", "pst", "ico_video", "Outlook file");
    addMime("application/ost", "ost", "ico_video", "Outlook file");
}

void TPSTStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "!BDN", 0);
}

// Checks the magic and skips the 4-byte CRC. It then needs 'S' followed by a client byte of 'M'
// (PST) or 'O' (OST), and a version byte at offset 10 of 14 (ANSI) or 23 (Unicode). Any other
// value rejects the candidate.
bool TPSTStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    if (!stream.matchString("!BDN")) return false;
    stream.readDWord();  // CRC
    if (stream.readByte() != 'S') return false;
    const uint8_t client = stream.readByte();
    if (client != 'M' && client != 'O') return false;
    if (stream.Seek(p + 10, soFromBeginning) == -1) return false;
    const uint8_t version = stream.readByte();
    if (version != 14 && version != 23) return false;

    // The end-of-file value: 32 bits at 168 in the ANSI format, 64 bits at 184 in the Unicode format (taken
    // whole, so that stores beyond 4 GiB keep their length).
    const bool unicode = version == 23;
    if (stream.Seek(p + (unicode ? 184 : 168), soFromBeginning) == -1) return false;
    const uint8_t* v = stream.getData(unicode ? 8 : 4);
    // A read cut off by the disk's end leaves size at 0.
    const uint64_t size = v == nullptr ? 0 : (unicode ? Le64(v) : Le32(v));

    result.mime = client == 'M' ? "application/pst" : "application/ost";
    result.start = p;
    result.stopIsMinimum = 0;
    // The cap keeps p + size from overflowing on a garbage 64-bit value. The stop is inclusive, so
    // a 271360-byte store at 4096 ends at 275455.
    result.stop = p + static_cast<int64_t>(std::min<uint64_t>(size, INT64_MAX / 2)) - 1;
    result.analyser = this;
    return true;
}

// =========================================================================================================
// MDB / ACCDB

TMDBStreamAnalyser::TMDBStreamAnalyser() : TStreamAnalyser("TMDBStreamAnalyser") {
    addMime("application/mdb", "mdb", "ico_audio", "Microsoft MDB Access database");
    addMime("application/accdb", "accdb", "ico_audio", "Microsoft Access database ACCDB");
}

void TMDBStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, std::string_view("\x00\x01\x00\x00Standard Jet DB", 19), 0);
    matcher.addSignature(analyserId, std::string_view("\x00\x01\x00\x00Standard ACE DB", 19), 0);
}

// Consumes exactly one page: 2 type bytes, 2 more bytes, a 4091-byte skip and a final byte make
// 4096. This keeps the stream page-aligned for the next call.
bool TMDBStreamAnalyser::readPage(TComfortDataStream& stream) {
    const int64_t page = stream.Position();
    // Only the first page checks the header text and sets kind_. The seek back to start_ lets the
    // type bytes below be read from the page's own first two bytes.
    if (pageCount_ == 0) {
        if (!stream.matchString(std::string_view("\x00\x01\x00\x00Standard ", 13))) return false;
        const uint8_t* kind = stream.getData(6);
        if (kind == nullptr) return false;
        kind_.assign(reinterpret_cast<const char*>(kind), 6);
        if (kind_ != "Jet DB" && kind_ != "ACE DB") return false;
        stream.Seek(start_, soFromBeginning);
        log(LL_DEBUG, "<START>");
    }
    // A page lies whole on the disk or fails.
    if (stream.Size() - page < kPageSize) return false;
    const uint8_t t1 = stream.readByte();
    const uint8_t t2 = stream.readByte();
    // A later page that starts 0x00 0x01 looks like a new database header and ends the run. A
    // first type byte of 10 or more, or a second of 2 or more, also marks a non-page.
    if ((pageCount_ > 0 && t1 == 0 && t2 == 1) || t1 >= 10 || t2 >= 2) return false;
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "< page - ID1=%d, ID2=%d >", {t1, t2});
    stream.readByte();
    stream.readByte();
    if (stream.Seek(4091, soFromCurrent) == -1) return false;
    stream.readByte();
    return true;
}

// Counts consecutive pages from the current position; the database ends at the first page readPage
// rejects.
bool TMDBStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    start_ = stream.Position();
    pageCount_ = 0;
    // The walk passes at most maxStreamSize bytes of pages (one page at least): a run of pages that look
    // alike, zero pages among them, would otherwise carry it to the end of the disk.
    const int64_t maxPages = std::max<int64_t>(maxStreamSize / kPageSize, 1);
    while (pageCount_ < maxPages && readPage(stream)) ++pageCount_;
    if (pageCount_ == 0) return false;
    result.mime = kind_ == "Jet DB" ? "application/mdb" : "application/accdb";
    result.start = start_;
    result.stopIsMinimum = 0;
    // Example: three pages from 8192 give stop 8192 + 12288 - 1 = 20479.
    result.stop = start_ + pageCount_ * kPageSize - 1;
    result.analyser = this;
    return true;
}

// =========================================================================================================
// MySQL .frm

TMySQLStreamAnalyser::TMySQLStreamAnalyser() : TStreamAnalyser("TMySQLStreamAnalyser") {
    addMime("application/x-mysql-frm", "frm", "ico_access", "MySQL form");
    addMime("application/x-mysql", "myd", "ico_access", "MySQL DB");
}

TMySQLStreamAnalyser::~TMySQLStreamAnalyser() = default;

void TMySQLStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "\xFE\x01", 0);
}

// The first two bytes must be 0xFE 0x01. headerTest then checks the rest and sets size_, which
// stays 0 if it rejects.
bool TMySQLStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    start_ = stream.Position();
    size_ = 0;
    if (stream.readByte() != 0xFE || stream.readByte() != 0x01) return false;
    if (!headerTest(stream)) return false;
    result.mime = "application/x-mysql-frm";
    result.start = start_;
    result.analyser = this;
    // SetResultEnd gets whether a size was found, and the inclusive end start_ + size_ - 1.
    SetResultEnd(result, size_ != 0, start_ + size_ - 1);
    return true;
}

// Validates the form header and derives the file length from it; on entry the stream stands two
// bytes past start_.
bool TMySQLStreamAnalyser::headerTest(TComfortDataStream& stream) {
    const int64_t p = start_;
    log(LL_DEBUG, "MySQL forms file found!");
    const uint8_t* d = stream.getData(62);
    if (d == nullptr) return false;
    // The 62 bytes are copied two places in, so h[i] is the byte at file offset i; h[0] and h[1]
    // stay zero in place of the magic.
    std::array<uint8_t, 64> h{};
    std::memcpy(h.data() + 2, d, 62);
    const uint16_t ioSize = Le16(&h[6]);
    const uint16_t recLength = Le16(&h[16]);
    const uint32_t keyLength = Le32(&h[47]);
    if (wouldLog(LL_DEBUG)) {
        logf(LL_DEBUG, "MySQL Form Version   = %d", {h[2]});
        logf(LL_DEBUG, "MySQL DB Type        = %d", {h[3]});
        logf(LL_DEBUG, "MySQL io_size        = %d", {ioSize});
        logf(LL_DEBUG, "MySQL tmp_key_length = %d", {Le16(&h[14])});
        logf(LL_DEBUG, "MySQL rec_length     = %d", {recLength});
        logf(LL_DEBUG, "MySQL key_info_len   = %d", {Le16(&h[28])});
        logf(LL_DEBUG, "MySQL key_length     = %d", {keyLength});
        logf(LL_DEBUG, "MySQL extra          = %d", {Le32(&h[55])});
    }
    // These header bytes must hold fixed values; any mismatch rejects the candidate.
    if (h[4] != 3 || h[5] != 0 || h[26] != 0 || h[27] != 2 || h[32] != 0 || h[33] != 5 || h[39] != 0 ||
        Le32(&h[41]) != 0 || Le16(&h[45]) != 0)
        return false;

    // The engine name lies 4 bytes past io_size + key_length + rec_length from the start. The sum
    // is taken in 64 bits, so the 32-bit key length cannot wrap it.
    if (stream.Seek(p + ioSize + static_cast<int64_t>(keyLength) + recLength + 4, soFromBeginning) == -1)
        return false;
    const std::string engine = stream.readString(6);
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "MySQL Database Driver= %s", {engine});
    if (engine != "MyISAM" && engine != "InnoDB") return false;

    // The info block at 2 * io_size + 256 must begin with the value 1. Its field count and extra
    // length feed the size.
    if (stream.Seek(p + 2 * static_cast<int64_t>(ioSize) + 256, soFromBeginning) == -1) return false;
    const uint8_t* info = stream.getData(20);
    if (info == nullptr || Le16(info) != 1) return false;
    const uint16_t fieldCount = Le16(info + 2);
    const uint16_t extraLength = Le16(info + 18);

    // Field names start 338 bytes past 2 * io_size. Each is a length byte, the name and two more
    // bytes, so a 5-byte name advances 8.
    if (stream.Seek(p + 2 * static_cast<int64_t>(ioSize) + 338, soFromBeginning) == -1) return false;
    int64_t nameSum = 0;
    for (uint32_t i = 0; i < fieldCount; ++i) {
        const uint8_t n = stream.readByte();
        // A failed seek ends the walk, and the size is still computed from the position reached.
        if (stream.Seek(n + 2, soFromCurrent) == -1) break;
        nameSum += n;
    }
    // Example: ioSize 4096 and two names of 3 and 4 bytes put the walk's end at 8192 + 338 + 6 + 7
    // = 8543 past p. With extraLength 10, size = 8543 + 34 + 7 + 10 = 8594.
    size_ = (stream.Position() - p) + 17 * static_cast<int64_t>(fieldCount) + nameSum + extraLength;
    return true;
}

// =========================================================================================================
// DWG

TDWGStreamAnalyser::TDWGStreamAnalyser() : TStreamAnalyser("TDWGStreamAnalyser") {
    addMime("application/x-dwg", "dwg", "ico_bmp", "AutoCAD DWG");
}

TDWGStreamAnalyser::~TDWGStreamAnalyser() = default;

void TDWGStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "AC10", 0);
}

// The table is built once, on the first call, and kept for the program's run; callers get a
// pointer to its 108 bytes.
const uint8_t* TDWGStreamAnalyser::headerMask() {
    // A linear congruential sequence seeded with 1; each mask byte is bits 16 to 23 of the next value.
    static const std::array<uint8_t, 108> mask = [] {
        std::array<uint8_t, 108> m{};
        uint32_t seed = 1;
        for (auto& b : m) {
            seed = seed * 0x343FDu + 0x269EC3u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        return m;
    }();
    return mask.data();
}

bool TDWGStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t p = stream.Position();
    if (!stream.matchString("AC10")) return false;
    const uint8_t* digits = stream.getData(2);
    if (digits == nullptr) return false;
    std::memcpy(version_, digits, 2);
    size_ = 0;
    static constexpr std::string_view kVersions[] = {"06", "09", "12", "14", "15", "18", "21", "24"};
    versionKind_ = 0;
    // versionKind_ is the 1-based index in kVersions: "06" gives 1 and "24" gives 8.
    for (int i = 0; i < 8; ++i)
        if (std::string_view(version_, 2) == kVersions[i]) versionKind_ = i + 1;
    // Kinds 3 to 5 ("12", "14", "15") need a valid section locator list, and kinds 6 and 8 ("18",
    // "24") need the masked header. Kinds 1, 2 and 7 are accepted on the digits alone and leave
    // size_ at 0, so no end is known.
    switch (versionKind_) {
        case 0:
            return false;
        case 3:
        case 4:
        case 5:
            if (!sectionLocatorTest(stream)) return false;
            break;
        case 6:
        case 8:
            if (!encryptedHeaderTest(stream)) return false;
            break;
        default:
            break;
    }
    result.mime = "application/x-dwg";
    result.start = p;
    result.analyser = this;
    SetResultEnd(result, size_ != 0, p + size_ - 1);
    log(LL_DEBUG, "mimeType: application/x-dwg");
    return true;
}

// Reads from just behind the six version bytes: a 7-byte skip, the image seeker, two words and the
// record count, then the 9-byte records.
bool TDWGStreamAnalyser::sectionLocatorTest(TComfortDataStream& stream) {
    if (stream.Seek(7, soFromCurrent) == -1) return false;
    stream.readDWord();  // image seeker
    stream.readWord();
    stream.readWord();
    const uint32_t records = stream.readDWord();
    // A larger count rejects the file rather than reading part of the list.
    if (records > kMaxLocatorRecords) return false;
    for (uint32_t i = 0; i < records; ++i) {
        stream.readByte();  // record number
        const int64_t address = stream.readDWord();
        const int64_t size = stream.readDWord();
        // The file end is the largest address + size over all records. Example: records (0x100,
        // 0x2000) and (0x3000, 0x500) give size_ 0x3500.
        if (address + size >= size_) size_ = address + size;
    }
    stream.readWord();  // CRC
    static constexpr uint8_t kSentinel[16] = {0x95, 0xA0, 0x4E, 0x28, 0x99, 0x82, 0x1A, 0xE5,
                                              0x5E, 0x41, 0xE0, 0x5F, 0x9D, 0x3A, 0x4D, 0x00};
    // The list must be followed by the fixed 16 bytes; a record count that does not match the list
    // misses them and rejects.
    return stream.matchBytes(kSentinel);
}

// Skips the unmasked fields behind the version, where the last of five dwords must be 128. It then
// takes the 108-byte header 84 bytes further on and unmasks it by XOR with headerMask.
bool TDWGStreamAnalyser::encryptedHeaderTest(TComfortDataStream& stream) {
    if (stream.Seek(7, soFromCurrent) == -1) return false;
    stream.readDWord();
    stream.readByte();
    stream.readByte();
    stream.readWord();
    stream.readWord();
    stream.readByte();
    uint32_t last = 0;
    for (int i = 0; i < 5; ++i) last = stream.readDWord();
    if (last != 128) return false;
    if (stream.Seek(84, soFromCurrent) == -1) return false;
    const uint8_t* data = stream.getData(108);
    if (data == nullptr) return false;
    uint8_t h[108];
    const uint8_t* mask = headerMask();
    for (int i = 0; i < 108; ++i) h[i] = static_cast<uint8_t>(data[i] ^ mask[i]);
    // The unmasked header must begin with this 12-byte text, its zero byte included, and hold the
    // fixed values checked at offsets 12 to 20 and 68 to 76.
    if (std::memcmp(h, "AcFssFcAJMB\0", 12) != 0) return false;
    if (Le32(h + 12) != 0 || Le32(h + 16) != 108 || Le32(h + 20) != 4 || Le32(h + 68) != 32 ||
        Le32(h + 72) != 128 || Le32(h + 76) != 64)
        return false;
    const uint64_t closingHeader = Le64(h + 52);
    // The 64-bit value at offset 52, plus 108, gives the size; the cap keeps p + size_ from
    // overflowing.
    size_ = static_cast<int64_t>(std::min<uint64_t>(closingHeader, INT64_MAX / 2)) + 108;
    return true;
}
