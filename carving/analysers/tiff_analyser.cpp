/*
 * Recognises TIFF and TIFF-based camera RAW files at an "II" or "MM" signature and sizes them.
 * identify reads the header through checkHeader; walk then reads a directory's entries and passes
 * each one to handleTag. handleTag records sizes and names and descends through walkNested and
 * walkList into sub-directories. The size is the largest end found among strips, JPEG data and
 * out-of-line values, checked against the image's computed size. The MIME type comes from Make,
 * Model and a few tags. Walk state lives in members cleared by resetValues and resetWalk, and
 * identify sets stream_ and start_ first.
 */
#include "carving/analysers/tiff_analyser.h"

#include <algorithm>
#include <cstring>

#include "carving/analysers/stream_steps.h"
#include "carving/data_stream.h"
#include "carving/sig_matcher.h"
#include "foundation/byte_order.h"
#include "foundation/logger.h"

namespace {

// The type code for 2-byte elements; list reads treat every other type as having 4-byte elements.
constexpr uint16_t kTypeShort = 3;

struct FieldType {
    const char* name;
    uint32_t size;
};

// By type code; codes 14 and above are "unknown" of size 1.
constexpr FieldType kFieldTypes[15] = {
    {"unknown", 1},   {"BYTE", 1},  {"ASCII", 1},  {"SHORT", 2},  {"LONG", 4},
    {"RATIONAL", 8},  {"SBYTE", 1}, {"UNDEF", 1},  {"SSHORT", 2}, {"SLONG", 4},
    {"SRATIONAL", 8}, {"FLOAT", 4}, {"DOUBLE", 8}, {"IFD", 4},    {"unknown", 1},
};

// Clamping to 14 keeps any type code inside the table. An unknown code such as 200 reads as
// "unknown" of size 1, so its count alone gives its byte size.
const FieldType& TypeOf(uint16_t code) {
    return kFieldTypes[std::min<uint16_t>(code, 14)];
}

struct MakerRule {
    std::string_view prefix;
    const char* mime;
    bool openEnd;
};

// The first rule whose prefix begins the lowercased Make decides the MIME type. openEnd marks a
// maker whose files get no computed size, so identify reports no end for them.
constexpr MakerRule kMakerRules[] = {
    {"mamiya", "image/mef", false},    {"sony", "image/arw", false},
    {"olympus", "image/orf", false},   {"nikon", "image/nef", false},
    {"kodak", "image/kdc", false},     {"phase one", "image/phaseone", false},
    {"canon", "image/cr2", false},     {"sinar", "image/sti", false},
    {"hasselblad", "image/3fr", true}, {"panasonic", "image/panasonic", false},
    {"pentax", "image/pef", false},    {"seiko epson", "image/erf", false},
    {"leica", "image/leica", false},
};

// Panasonic models whose files keep the maker's own type; any other Panasonic model writes RW2.
constexpr std::string_view kPanasonicRawModels[] = {"dmc-fz18", "dmc-fz30", "dmc-fz50", "dmc-fz8",
                                                    "dmc-l1",   "dmc-lc1",  "dmc-lx1",  "dmc-lx2"};

// Text shorter than the prefix yields a shorter substring and so never matches.
bool Begins(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// ASCII lower case of text into out (at most out.size() - 1 characters); the length.
uint32_t LowerInto(std::string_view text, char* out, size_t capacity) {
    // capacity must be at least 1 to leave room for the terminator. Example: "NIKON CORPORATION"
    // with a capacity of 33 becomes "nikon corporation", length 17.
    const size_t n = std::min(text.size(), capacity - 1);
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        out[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    out[n] = '\0';
    return static_cast<uint32_t>(n);
}

}  // namespace

// Every MIME type that kMakerRules, handleModel and handleTag can set is registered here, with
// image/tiff as the default.
TTiffStreamAnalyser::TTiffStreamAnalyser() : TStreamAnalyser("TTiffStreamAnalyser") {
    addMime("image/tiff", "tif", "ico_photoicon", "TIFF image");
    addMime("image/mef", "mef", "ico_mamiya", "Mamiya RAW");
    addMime("image/orf", "orf", "ico_olympus", "Olympus RAW");
    addMime("image/nef", "nef", "ico_nikon", "Nikon RAW");
    addMime("image/nrw", "nrw", "ico_nikon", "Nikon RAW");
    addMime("image/kdc", "kdc", "ico_kodak", "Kodak RAW");
    addMime("image/cr2", "cr2", "ico_canon", "Canon RAW");
    addMime("image/dcr", "dcr", "ico_kodak", "Kodak RAW");
    addMime("image/phaseone", "tif", "ico_phaseone", "Phaseone RAW");
    addMime("image/mos", "mos", "ico_leaf", "Leaf RAW");
    addMime("image/dng", "dng", "ico_adobe", "DNG RAW");
    addMime("image/dcs", "dcs", "ico_kodak", "Kodak RAW");
    addMime("image/sti", "sti", "ico_sinar", "Sinar RAW");
    addMime("image/3fr", "3fr", "ico_hasselblad", "Hasselblad RAW");
    addMime("image/arw", "arw", "ico_sony", "Sony RAW");
    addMime("image/panasonic", "raw", "ico_panasonic", "Panasonic RAW");
    addMime("image/pef", "pef", "ico_pentax", "Pentax RAW");
    addMime("image/sr2", "sr2", "ico_sony", "Sony RAW");
    addMime("image/srf", "srf", "ico_sony", "Sony RAW");
    addMime("image/erf", "erf", "ico_photoicon", "Epson RAW");
    addMime("image/leica", "raw", "ico_leica", "Leica RAW");
    addMime("image/fff", "fff", "ico_hasselblad", "Hasselblad RAW");
    addMime("image/rw2", "rw2", "ico_panasonic", "Panasonic RAW");
}

TTiffStreamAnalyser::~TTiffStreamAnalyser() = default;

// Both byte-order marks are matched at offset 0; checkHeader reads the same two bytes to pick the
// order.
void TTiffStreamAnalyser::registerSignatures(TSigMatcher& matcher, uint8_t analyserId) {
    matcher.addSignature(analyserId, "MM", 0);
    matcher.addSignature(analyserId, "II", 0);
}

// Decodes raw entry bytes from getData in the file's byte order, which checkHeader stored in
// bigEndian_.
uint16_t TTiffStreamAnalyser::get16(const uint8_t* p) const {
    return Load16(p, bigEndian_);
}
uint32_t TTiffStreamAnalyser::get32(const uint8_t* p) const {
    return Load32(p, bigEndian_);
}

// These values size and name the file. Without tags for them, bits per sample is 8 and samples per
// pixel is 4, and identify's image-size check uses those defaults.
void TTiffStreamAnalyser::resetValues() {
    largestStripOffset_ = 0;
    largestStripIndex_ = 0;
    stripByteCount_ = 0;
    imageWidth_ = 0;
    imageLength_ = 0;
    xResolution_ = 0;
    yResolution_ = 0;
    resolutionUnit_ = 0;
    jpegOffset_ = 0;
    fileSize_ = 0;
    mime_ = "image/tiff";
    bitsPerSample_ = 8;
    samplesPerPixel_ = 4;
}

// Per-walk state: the strip budget starts full at kMaxStrips and the tag counter at zero, so each
// walk is bounded on its own.
void TTiffStreamAnalyser::resetWalk() {
    openEnd_ = false;
    dataEnd_ = 0;
    makerLen_ = 0;
    maker_[0] = '\0';
    totalTagCounter_ = 0;
    stripValuesLeft_ = kMaxStrips;
    walkEnded_ = false;
}

bool TTiffStreamAnalyser::makerBegins(std::string_view prefix) const {
    return Begins(std::string_view(maker_.data(), makerLen_), prefix);
}

bool TTiffStreamAnalyser::checkHeader() {
    char order[2];
    if (stream_->Read(order, 2) < 2) return false;
    if (order[0] == 'M' && order[1] == 'M') {
        log(LL_DEBUG, "TIFF Big Endian");
        bigEndian_ = true;
    } else if (order[0] == 'I' && order[1] == 'I') {
        log(LL_DEBUG, "TIFF Little Endian");
        bigEndian_ = false;
    } else {
        return false;
    }
    // The stream is switched to the file's order, so readWord and readDWord here and in the walk
    // decode like get16 and get32.
    stream_->setLittleEndian(!bigEndian_);
    magic_ = stream_->readWord();
    log(LL_DEBUG, "TIFF header ok");
    // This magic is only logged; whether a magic is accepted is decided in identify.
    if (magic_ == 0x5352) log(LL_DEBUG, "ORF magic found");
    firstIfdOffset_ = stream_->readDWord();
    // resetValues runs with every header, so nothing of an earlier stream carries into this one.
    resetValues();
    return true;
}

bool TTiffStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    stream_ = &stream;
    TBigEndianScope byteOrder(stream, false);
    start_ = stream.Position();
    if (!checkHeader()) return false;

    // Apart from the values that size and name the file, a walk decides only one thing: whether a header
    // whose magic is neither 42 nor 85 carries an Olympus Make. Such headers (nearly every block that starts
    // with "II" or "MM" and is no TIFF at all) are first walked for that alone, without reading strip lists
    // or texts; the full walk follows only for an Olympus file.
    const bool magicAccepted = magic_ == 42 || magic_ == 85;
    resetWalk();
    probing_ = !magicAccepted;
    // The first walk is a probe when the magic is not accepted, and the full walk otherwise.
    walk(0, firstIfdOffset_, 999, 0);
    if (probing_) {
        probing_ = false;
        // Only an Olympus Make found by the probe earns a full walk. It starts from cleared values
        // and walk state, since the probe read no sizes.
        if (makerBegins("olympus")) {
            resetValues();
            resetWalk();
            walk(0, firstIfdOffset_, 999, 0);
        }
    }
    // A header with an unaccepted magic is refused unless its Make begins with "olympus".
    if (!makerBegins("olympus") && !magicAccepted) {
        log(LL_DEBUG, "bad TIFF magic");
        return false;
    }

    result.start = start_;
    // Makers marked open-ended get no end, so the carver gets stop 0.
    if (openEnd_) {
        fileSize_ = 0;
    } else {
        // The end is the larger of the strip or JPEG end and the end of the known out-of-line
        // values, both relative to start_.
        fileSize_ = std::max(fileSize_, dataEnd_);
        // The check applies only with plausible dimensions: both sides non-zero, 1 to 5 samples,
        // and 1 to 32 bits per sample.
        if (imageWidth_ > 0 && imageLength_ > 0 && samplesPerPixel_ >= 1 && samplesPerPixel_ <= 5 &&
            bitsPerSample_ >= 1 && bitsPerSample_ <= 32) {
            // The product is formed in 128 bits because two 32-bit sides times 5 times 32 can
            // exceed 64 bits. The shift by 3 turns bits into bytes.
            const unsigned __int128 imageSize = (static_cast<unsigned __int128>(imageWidth_) * imageLength_ *
                                                 samplesPerPixel_ * bitsPerSample_) >>
                                                3;
            // Saturated only for the log line.
            const uint64_t imageSizeText =
                imageSize > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(imageSize);
            logf(LL_INFO, "fileSize=%d; calcImageSize=%d; w=%d, l=%d, spp=%d, bps=%d",
                 {fileSize_, imageSizeText, imageWidth_, imageLength_, samplesPerPixel_, bitsPerSample_});
            // A file more than 1.2 times the computed image is not believed. Example: 1000 × 1000
            // × 3 samples × 8 bits gives 3,000,000 bytes. A size of 3,700,000 gives 18,500,000 >
            // 18,000,000, so the size becomes 0.
            if (static_cast<unsigned __int128>(fileSize_) * 5 > imageSize * 6) {
                log(LL_ERROR, "fileSize > calcImageSize*1.2 => filesize=0");
                fileSize_ = 0;
            }
        }
        // A minimum end makes the carver skip the blocks up to it; a size beyond what the carver searches is
        // not trusted to skip that far.
        if (fileSize_ > static_cast<uint64_t>(std::max<int64_t>(maxStreamSize, 0))) {
            logf(LL_DEBUG, "fileSize=%d exceeds the max stream size => filesize=0", {fileSize_});
            fileSize_ = 0;
        }
    }
    // A known size is reported as a minimum end, stop = start_ + size − 1. With no size, stop is 0
    // and is not a minimum.
    if (fileSize_ != 0) {
        result.stop = start_ + static_cast<int64_t>(fileSize_) - 1;
        result.stopIsMinimum = 1;
    } else {
        result.stop = 0;
        result.stopIsMinimum = 0;
    }
    result.mime = mime_;
    result.analyser = this;
    return true;
}

void TTiffStreamAnalyser::walk(int level, uint32_t ifdOffset, uint32_t maxIfds, uint16_t parentTag) {
    // Each nested directory raises level, so this bounds the recursion through walkNested.
    if (level > kMaxLevel) {
        logf(LL_DEBUG, "warning: level too high: %d", {level});
        return;
    }
    log(LL_DEBUG, "-------------------------------------");
    // An offset of 0 means there is no directory.
    if (ifdOffset == 0 || maxIfds == 0) return;
    // Only this one directory is walked; the link to a next directory at its end is not followed.
    logf(LL_DEBUG, "ifdcounter: %d, level: %d, ifdofs: %d", {0, level, ifdOffset});
    // Directory offsets are relative to the header's position, not to the stream's start.
    const int64_t target = start_ + ifdOffset;
    const int64_t reached = stream_->Seek(target, soFromBeginning);
    if (reached != target) {
        logf(LL_DEBUG, "error: could not seek to ifdofs=%d (newOfs=%d)", {ifdOffset, reached});
        return;
    }
    uint32_t entries = stream_->readWord();
    if (entries > kMaxEntries) {
        logf(LL_DEBUG, "warning: entries too high: %d -truncating", {entries});
        entries = kMaxEntries;
    }
    for (uint32_t i = 0; i < entries; ++i) {
        // totalTagCounter_ counts entries across every directory of the walk. Passing
        // kMaxTotalTags sets walkEnded_, which makes every enclosing walk and walkList stop too.
        if (++totalTagCounter_ > kMaxTotalTags) {
            logf(LL_DEBUG, "WARNING: totalTagCounter too high: %d", {totalTagCounter_});
            walkEnded_ = true;
            return;
        }
        Entry e{};
        // One entry: tag, type, count, 4-byte value field. Past the disk's end nothing arrives: a count of 0.
        const uint8_t* p = stream_->getData(12);
        if (p != nullptr) {
            e.tag = get16(p);
            e.type = get16(p + 2);
            e.count = get32(p + 4);
            const FieldType& type = TypeOf(e.type);
            // The data's byte size decides where the data lies: more than 4 bytes means the field
            // holds an offset. Example: SHORT with count 3 is 6 bytes, an offset; SHORT with count
            // 2 is 4 bytes, inline.
            e.valueSize = uint64_t{e.count} * type.size;
            e.isOffset = e.valueSize > 4;
            // An inline value is taken from the field's first bytes at the element's width; a
            // 4-byte element or an offset takes all 4 bytes.
            if (e.isOffset || type.size == 4)
                e.value = get32(p + 8);
            else if (type.size == 2)
                e.value = get16(p + 8);
            else
                e.value = p[8];
            // fieldPos is where the 4-byte value field starts, the last 4 of the entry's 12 bytes;
            // dataPos uses it for inline data.
            e.fieldPos = stream_->Position() - 4;
        }
        // A count of 0 ends this directory, not the whole walk.
        if (e.count == 0) {
            logf(LL_DEBUG, "WARNING: len <= 0: %d", {e.count});
            return;
        }
        if (wouldLog(LL_DEBUG)) {
            logf(LL_DEBUG,
                 e.isOffset
                     ? "%d/%d, level %d, tag %d, type %d (%s), count %d, value/ofs %d, tagsz %d, filesize %d"
                     : "%d/%d, level %d, tag %d, type %d (%s), count %d, value %d, tagsz %d, filesize %d",
                 {i + 1, entries, level, e.tag, e.type, TypeOf(e.type).name, e.count, e.value, e.valueSize,
                  fileSize_});
        }
        // dataEnd_ grows only for tags handleTag knows, as offset plus size relative to start_.
        // Example: 20 bytes at offset 1000 give an end of 1020.
        const bool known = handleTag(e, level, parentTag);
        if (known && e.isOffset) dataEnd_ = std::max(dataEnd_, uint64_t{e.value} + e.valueSize);
        if (walkEnded_) return;
    }
}

// The absolute position of an entry's data: start_ plus the offset when the data is out of line,
// else the entry's own value field.
int64_t TTiffStreamAnalyser::dataPos(const Entry& e) const {
    return e.isOffset ? start_ + int64_t{e.value} : e.fieldPos;
}

// Elements are 2 bytes for SHORT and 4 for every other type. Like the other out-of-place reads
// here, the read happens under a TSavedPosition, since walk reads the next entry from the current
// position.
bool TTiffStreamAnalyser::readElement(const Entry& e, uint32_t index, uint32_t& out) {
    const int64_t size = e.type == kTypeShort ? 2 : 4;
    const int64_t pos = dataPos(e) + int64_t{index} * size;
    TSavedPosition saved(*stream_);
    if (stream_->Seek(pos, soFromBeginning) != pos) return false;
    out = size == 2 ? stream_->readWord() : stream_->readDWord();
    return true;
}

// Reads at most maxLen bytes into text_ and returns the count read, or -1 if the seek or the read
// falls short.
int32_t TTiffStreamAnalyser::readText(const Entry& e, uint32_t maxLen) {
    const int32_t n = static_cast<int32_t>(std::min<uint32_t>(e.count, maxLen));
    const int64_t pos = dataPos(e);
    TSavedPosition saved(*stream_);
    if (stream_->Seek(pos, soFromBeginning) != pos) return -1;
    return stream_->Read(text_.data(), n) == n ? n : -1;
}

// The text ends at the first NUL within n bytes, or at n.
std::string_view TTiffStreamAnalyser::textOf(int32_t n) const {
    const char* end = static_cast<const char*>(std::memchr(text_.data(), 0, static_cast<size_t>(n)));
    return std::string_view(text_.data(), end != nullptr ? static_cast<size_t>(end - text_.data()) : n);
}

void TTiffStreamAnalyser::walkNested(int level, uint32_t ifdOffset, uint32_t maxIfds, uint16_t parentTag) {
    TSavedPosition saved(*stream_);
    walk(level, ifdOffset, maxIfds, parentTag);
}

// With a single element, the entry's value is itself the offset, so nothing is read. Otherwise up
// to cap elements are read as offsets, stopping when the walk has ended or a read fails.
void TTiffStreamAnalyser::walkList(const Entry& e, int level, uint32_t cap, uint32_t maxIfds,
                                   const char* logText) {
    const uint32_t count = std::min(e.count, cap);
    if (count == 1) {
        walkNested(level + 1, e.value, maxIfds, e.tag);
        return;
    }
    for (uint32_t i = 0; i < count && !walkEnded_; ++i) {
        uint32_t offset = 0;
        if (!readElement(e, i, offset)) break;
        logf(LL_DEBUG, logText, {offset});
        walkNested(level + 1, offset, maxIfds, e.tag);
    }
}

// The size only ever grows; smaller candidates are ignored.
void TTiffStreamAnalyser::raiseFileSize(uint64_t size) {
    if (size <= fileSize_) return;
    fileSize_ = size;
    logf(LL_INFO, "new file size: %d", {fileSize_});
}

// Only the largest strip offset and its index are kept. handleStripByteCounts reads the byte count
// at that index, so it relies on this tag being met first.
void TTiffStreamAnalyser::handleStripOffsets(const Entry& e) {
    log(LL_DEBUG, "Strip offset");
    // A single strip's offset is the inline value.
    if (e.count == 1) {
        largestStripOffset_ = e.value;
        largestStripIndex_ = 0;
        return;
    }
    logf(LL_DEBUG, "len=%d", {e.count});
    uint32_t count = e.count;
    if (count > kMaxStrips) {
        log(LL_DEBUG, "truncating!");
        count = kMaxStrips;
    }
    // Every list of the walk reads from the same allowance: thousands of entries that all name one long list
    // would otherwise read it thousands of times over.
    count = std::min(count, stripValuesLeft_);
    const uint32_t size = e.type == kTypeShort ? 2 : 4;
    const int64_t pos = dataPos(e);
    TSavedPosition saved(*stream_);
    if (stream_->Seek(pos, soFromBeginning) != pos) return;
    // The list is read in pieces through the text buffer; nothing is allocated.
    const uint32_t perPiece = static_cast<uint32_t>(text_.size()) / size;
    uint32_t index = 0;
    while (index < count) {
        const uint32_t want = std::min(count - index, perPiece);
        const int64_t got = stream_->Read(text_.data(), int64_t{want} * size);
        // A short read counts only whole elements, and the loop stops after they are examined.
        const uint32_t values = static_cast<uint32_t>(std::max<int64_t>(got, 0) / size);
        stripValuesLeft_ -= values;
        const auto* bytes = reinterpret_cast<const uint8_t*>(text_.data());
        for (uint32_t k = 0; k < values; ++k, ++index) {
            const uint32_t v = size == 2 ? get16(bytes + k * 2) : get32(bytes + k * 4);
            // Example: offsets 8, 50000 and 20000 leave largestStripOffset_ at 50000 with index 1.
            if (v > largestStripOffset_) {
                largestStripOffset_ = v;
                largestStripIndex_ = static_cast<int32_t>(index);
            }
        }
        if (values < want) break;
    }
}

void TTiffStreamAnalyser::handleStripByteCounts(const Entry& e) {
    log(LL_DEBUG, "Strip byte counts");
    if (e.count == 1) {
        stripByteCount_ = e.value;
    } else {
        logf(LL_DEBUG, "len=%d", {e.count});
        // The count of the strip with the largest offset; an index beyond this list has none.
        uint32_t count = 0;
        const uint32_t index = static_cast<uint32_t>(largestStripIndex_);
        // A failed read leaves the count at 0, so no size is raised.
        if (index >= e.count || !readElement(e, index, count)) count = 0;
        stripByteCount_ = count;
    }
    // A file size needs both values: an offset of 50000 and a byte count of 3000 raise the size to
    // 53000.
    if (largestStripOffset_ != 0 && stripByteCount_ != 0)
        raiseFileSize(uint64_t{largestStripOffset_} + stripByteCount_);
}

// The Make is read up to 32 bytes and lowercased into maker_. It is kept for the probe's decision
// and for handleModel, which sees it only if Make comes first.
void TTiffStreamAnalyser::handleMake(const Entry& e) {
    const int32_t n = readText(e, 32);
    if (n < 0) return;
    makerLen_ = LowerInto(textOf(n), maker_.data(), maker_.size());
    const std::string_view maker(maker_.data(), makerLen_);
    logf(LL_INFO, "%s", {maker});
    logf(LL_DEBUG, "Maker = %s", {maker});
    for (const MakerRule& rule : kMakerRules) {
        if (!Begins(maker, rule.prefix)) continue;
        mime_ = rule.mime;
        if (rule.openEnd) openEnd_ = true;
        break;
    }
}

// buffer holds the 32 bytes readText allows plus the terminator.
void TTiffStreamAnalyser::handleModel(const Entry& e) {
    const int32_t n = readText(e, 32);
    if (n < 0) return;
    char buffer[33];
    const std::string_view model(buffer, LowerInto(textOf(n), buffer, sizeof buffer));
    logf(LL_INFO, "%s", {model});
    // The model refines the MIME type the maker rule set.
    if (makerBegins("sony")) {
        if (Begins(model, "dsc-r1"))
            mime_ = "image/sr2";
        else if (Begins(model, "dslr-a100"))
            mime_ = "image/arw";
    } else if (makerBegins("kodak")) {
        // The longer "dcs pro" and "dcs5" prefixes are tested before plain "dcs", which they also
        // begin with.
        if (Begins(model, "dcs pro") || Begins(model, "dcs5"))
            mime_ = "image/dcr";
        else if (Begins(model, "dcs"))
            mime_ = "image/dcs";
    } else if (makerBegins("nikon")) {
        if (Begins(model, "coolpix p6000")) mime_ = "image/nrw";
    } else if (makerBegins("panasonic")) {
        // A Panasonic model not in the list becomes RW2 with an open end, so no size is reported.
        const bool listed = std::any_of(std::begin(kPanasonicRawModels), std::end(kPanasonicRawModels),
                                        [&](std::string_view m) { return Begins(model, m); });
        if (!listed) {
            mime_ = "image/rw2";
            openEnd_ = true;
        }
    }
    logf(LL_DEBUG, "Model = %s", {model});
    logf(LL_DEBUG, "Mime  = %s", {mime_});
}

// Returns whether the tag is known; walk uses that to extend dataEnd_ for out-of-line data.
bool TTiffStreamAnalyser::handleTag(const Entry& e, int level, uint16_t parentTag) {
    if (probing_) {
        // Only the traversal and the Make text decide the outcome of a probe.
        switch (e.tag) {
            case 271:
                handleMake(e);
                return true;
            case 330:
                // SubIFD lists take up to kMaxSubIfds offsets, and Exif lists up to kMaxExifIfds.
                walkList(e, level, kMaxSubIfds, 4, " next SubIFD offset: %d");
                return true;
            case 34665:
                walkList(e, level, kMaxExifIfds, 1, " next Exif SubIFD: %d");
                return true;
            case 34853:
                walkNested(level + 1, e.value, 1, e.tag);
                return true;
            case 37500:
                // This nested directory is followed only when the entry sits inside an Exif
                // directory.
                if (parentTag == 34665) walkNested(level + 1, e.value, 1, e.tag);
                return true;
            case 40965:
                walkNested(level + 1, e.value, 1, e.tag);
                return true;
            default:
                return false;
        }
    }
    switch (e.tag) {
        case 256:
            imageWidth_ = e.value;
            logf(LL_DEBUG, "image width: %d", {e.value});
            return true;
        case 257:
            imageLength_ = e.value;
            logf(LL_DEBUG, "image length: %d", {e.value});
            return true;
        case 258:
            // With several samples the values lie out of line, and only the first one is read, at
            // the type's element size.
            if (!e.isOffset) {
                bitsPerSample_ = e.value;
            } else {
                TSavedPosition saved(*stream_);
                const int64_t pos = dataPos(e);
                if (stream_->Seek(pos, soFromBeginning) == pos)
                    bitsPerSample_ =
                        static_cast<uint32_t>(stream_->readSized(static_cast<int>(TypeOf(e.type).size)));
            }
            logf(LL_DEBUG, "bits per sample: %d", {bitsPerSample_});
            return true;
        case 270:
            log(LL_DEBUG, "Image Description");
            readText(e, 128);
            return true;
        case 271:
            handleMake(e);
            return true;
        case 272:
            handleModel(e);
            return true;
        case 273:
            handleStripOffsets(e);
            return true;
        case 277:
            samplesPerPixel_ = e.value;
            logf(LL_DEBUG, "samples per pixel: %d", {e.value});
            return true;
        case 278:
            logf(LL_DEBUG, "rows per strip: %d", {e.value});
            return true;
        case 279:
            handleStripByteCounts(e);
            return true;
        case 280:
            // This tag's value itself, not an offset, can raise the data end.
            dataEnd_ = std::max<uint64_t>(dataEnd_, e.value);
            return true;
        case 282:
            xResolution_ = e.value;
            logf(LL_DEBUG, "XResolution: %d", {e.value});
            return true;
        case 283:
            yResolution_ = e.value;
            logf(LL_DEBUG, "YResolution: %d", {e.value});
            return true;
        case 296:
            resolutionUnit_ = e.value;
            logf(LL_DEBUG, "resolution unit: %d", {e.value});
            return true;
        case 305:
            log(LL_DEBUG, "Software");
            readText(e, 64);
            return true;
        case 306:
            log(LL_DEBUG, "DateTime");
            readText(e, 64);
            return true;
        case 315:
            log(LL_DEBUG, "Artist");
            readText(e, 128);
            return true;
        case 316:
            log(LL_DEBUG, "Host computer");
            readText(e, 64);
            return true;
        case 322:
            logf(LL_DEBUG, "tile width: %d", {e.value});
            return true;
        case 323:
            logf(LL_DEBUG, "tile length: %d", {e.value});
            return true;
        case 324:
            logf(LL_DEBUG, "tile offsets: %d", {e.value});
            return true;
        case 325:
            logf(LL_DEBUG, "tile byte counts: %d", {e.value});
            return true;
        case 330:
            log(LL_DEBUG, "SubIFD");
            walkList(e, level, kMaxSubIfds, 4, " next SubIFD offset: %d");
            return true;
        case 513:
            log(LL_DEBUG, "JPEG interchange format");
            jpegOffset_ = e.value;
            return true;
        case 514:
            log(LL_DEBUG, "JPEG interchange format length");
            // Needs the offset from the earlier tag; the JPEG end is that offset plus this length.
            if (jpegOffset_ != 0) raiseFileSize(uint64_t{jpegOffset_} + e.value);
            return true;
        case 700:
            if (level == 0) logf(LL_DEBUG, "xmp meta tag found, val=%d len=%d", {e.value, e.count});
            return true;
        case 33432:
            log(LL_DEBUG, "Copyright");
            readText(e, 64);
            return true;
        case 34310:
            log(LL_DEBUG, "Leaf SubIFD proprietary format");
            mime_ = "image/mos";
            return true;
        case 34665:
            log(LL_DEBUG, "Exif SubIFD");
            walkList(e, level, kMaxExifIfds, 1, " next Exif SubIFD: %d");
            return true;
        case 34853:
            log(LL_DEBUG, "GPS Info IFD");
            walkNested(level + 1, e.value, 1, e.tag);
            return true;
        case 37500:
            log(LL_DEBUG, "Canon Maker Note SubIFD");
            if (parentTag == 34665) walkNested(level + 1, e.value, 1, e.tag);
            return true;
        case 40965:
            log(LL_DEBUG, "Interoperability IFD");
            walkNested(level + 1, e.value, 1, e.tag);
            return true;
        case 50457: {
            log(LL_DEBUG, "Hasselblad XML");
            // Up to 32767 bytes of the tag's text are read. The first two bytes are blanked so a
            // NUL there cannot cut the text short before the search for "Hasselblad".
            const int32_t n = readText(e, 32767);
            if (n < 0) return true;
            for (int32_t k = 0; k < std::min(n, 2); ++k) text_[static_cast<size_t>(k)] = ' ';
            if (textOf(n).find("Hasselblad") != std::string_view::npos) mime_ = "image/fff";
            return true;
        }
        case 50706:
            log(LL_DEBUG, "special DNG file tag found");
            mime_ = "image/dng";
            return true;
        default:
            return false;
    }
}
