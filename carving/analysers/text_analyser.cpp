/*
 * Decides whether a run of scan blocks is text and how far the run reaches. identify reads block
 * after block from the stream and hands each one to classifyTextBlock. That method tries the
 * encodings in a fixed order, fills codes_ with the decoded character codes, and then calls
 * classifyKind to name the kind of text from those codes. The MIME key built from the kind or the
 * charset must stay the same from block to block; the first block that differs or is not text ends
 * the run. The engine's options may still reject the run afterwards, and containsSearchWord
 * rescans it for the filter's words.
 */
#include "carving/analysers/text_analyser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "carving/data_stream.h"
#include "engine/options.h"
#include "foundation/logger.h"
#include "foundation/sysutils.h"

namespace {

// kClasses maps each byte to one of these classes. kText covers the usual control characters,
// printable ASCII and 0x85; kExtText covers the rest of 0x80 to 0x9F; kIsoText covers 0xA0 and
// above. Everything else is kNotText, including 0x00.
enum CharClass : uint8_t { kNotText = 0, kText = 1, kIsoText = 2, kExtText = 3 };

constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> c{};
    for (int b = 0; b < 256; ++b) {
        if ((b >= 0x07 && b <= 0x0A) || b == 0x0C || b == 0x0D || b == 0x1B || (b >= 0x20 && b <= 0x7E) ||
            b == 0x85)
            c[b] = kText;
        else if ((b >= 0x80 && b <= 0x84) || (b >= 0x86 && b <= 0x9F))
            c[b] = kExtText;
        else if (b >= 0xA0)
            c[b] = kIsoText;
        else
            c[b] = kNotText;
    }
    return c;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// Indexed by an EBCDIC byte; the result is tested against kClasses like any ASCII or ISO-8859-1
// byte.
constexpr uint8_t kEbcdicToAscii[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xD5, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x7E,
    0x2D, 0x2F, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xCB, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x5E, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD1, 0xE5, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD2, 0xD3, 0xD4, 0x5B, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0x5D, 0xE6, 0xE7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
    0x5C, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// The white-space set that separates keyword words and ends troff requests; 0x85 counts as white,
// as it is also kText.
bool IsWhite(uint32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20 || c == 0x85;
}
bool IsAsciiAlnum(uint32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

struct TextKind {
    const char* descr;
    const char* mime;
};
enum KindIndex {
    kC,
    kCpp,
    kFortran,
    kMake,
    kPl1,
    kAsm,
    kEnglish,
    kPascal,
    kMail,
    kNews,
    kJava,
    kHtml,
    kBcpl,
    kM4,
    kPo
};
// Indexed by KindIndex, so the order of these rows must follow the enum.
constexpr TextKind kKinds[] = {
    {"C program", "text/c"},
    {"C++ program", "text/c++"},
    {"FORTRAN program", "text/fortran"},
    {"make commands", "text/makefile"},
    {"PL/1 program", "text/pl1"},
    {"assembler program", "text/asm"},
    {"English", "text/plain"},
    {"Pascal program", "text/pascal"},
    {"mail", "text/mail"},
    {"news", "text/news"},
    {"Java program", "text/java"},
    {"HTML document", "text/html"},
    {"BCPL program", "text/bcpl"},
    {"M4 macro language pre-processor", "text/m4"},
    {"PO (gettext message catalogue)", "text/po"},
};

struct Keyword {
    std::string_view word;
    KindIndex kind;
};
// Each keyword is compared with a whole word, so punctuation counts: "all:" matches only with its
// colon, and "(input," only with the parenthesis and the comma.
constexpr Keyword kKeywords[] = {
    {"msgid", kPo},
    {"dnl", kM4},
    {"import", kJava},
    {"\\\"libhdr\\\"", kBcpl},
    {"\\\"LIBHDR\\\"", kBcpl},
    {"//", kCpp},
    {"template", kCpp},
    {"virtual", kCpp},
    {"class", kCpp},
    {"public:", kCpp},
    {"private:", kCpp},
    {"{*", kC},
    {"#include", kC},
    {"char", kC},
    {"The", kEnglish},
    {"the", kEnglish},
    {"double", kC},
    {"extern", kC},
    {"float", kC},
    {"struct", kC},
    {"union", kC},
    {"CFLAGS", kMake},
    {"LDFLAGS", kMake},
    {"all:", kMake},
    {".PRECIOUS", kMake},
    {"subroutine", kFortran},
    {"function", kFortran},
    {"block", kFortran},
    {"common", kFortran},
    {"dimension", kFortran},
    {"integer", kFortran},
    {"data", kFortran},
    {".ascii", kAsm},
    {".asciiz", kAsm},
    {".byte", kAsm},
    {".even", kAsm},
    {".globl", kAsm},
    {".text", kAsm},
    {"clr", kAsm},
    {"(input,", kPascal},
    {"dcl", kPl1},
    {"Received:", kMail},
    {">From", kMail},
    {"Return-Path:", kMail},
    {"Cc:", kMail},
    {"Newsgroups:", kNews},
    {"Path:", kNews},
    {"Organization:", kNews},
    {"href=", kHtml},
    {"HREF=", kHtml},
    {"<body", kHtml},
    {"<BODY", kHtml},
    {"<html", kHtml},
    {"<HTML", kHtml},
};
// A guard on the table's size: adding or removing a keyword needs this count changed with it.
static_assert(std::size(kKeywords) == 54);

// Test (a) or (d) over bytes: every byte of class text (ISO text too when allowIso).
bool AllOfClass(const uint8_t* b, size_t n, bool allowIso) {
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = kClasses[b[i]];
        // One byte outside the allowed classes rejects the whole block, so a single NUL inside an
        // otherwise ASCII block sends it on to the later tests.
        if (c != kText && !(allowIso && c == kIsoText)) return false;
    }
    return true;
}

}  // namespace

// codes_ is sized once for kMaxClassified codes, and classifyTextBlock caps every block to that
// length so each test writes inside it. Each MIME type identify can report is registered below:
// the six charset types, the types of kKinds, and troff.
TTextStreamAnalyser::TTextStreamAnalyser(std::unique_ptr<ITextAnalyserEngine> engine)
    : TStreamAnalyser("TTextStreamAnalyser"),
      engine_(std::move(engine)),
      codes_(std::make_unique<uint32_t[]>(kMaxClassified)) {
    addMime("text/plain; charset=us-ascii", "txt", "ico_photoicon", "ASCII text");
    addMime("text/plain; charset=utf-8", "txt", "ico_photoicon", "UTF-8 text");
    addMime("text/plain; charset=utf-16", "txt", "ico_photoicon", "UTF-16 text");
    addMime("text/plain; charset=iso-8859-1", "txt", "ico_photoicon", "ISO-8859-1 text");
    addMime("text/plain; charset=unknown", "txt", "ico_photoicon", "Unkown text");
    addMime("text/plain; charset=ebcdic", "txt", "ico_photoicon", "EBCDIC text");
    addMime("text/c", "c", "photoicon.gif", "C code");
    addMime("text/c++", "cpp", "ico_photoicon", "C++ code");
    addMime("text/fortran", "for", "ico_photoicon", "Fortran code");
    addMime("text/makefile", "", "ico_photoicon", "Makefile code");
    addMime("text/pl1", "pl1", "ico_photoicon", "PL1 code");
    addMime("text/asm", "asm", "ico_photoicon", "ASM code");
    addMime("text/plain", "txt", "ico_photoicon", "Plain text");
    addMime("text/mail", "txt", "ico_photoicon", "Mail text");
    addMime("text/news", "txt", "ico_photoicon", "News text");
    addMime("text/java", "java", "ico_photoicon", "Java code");
    addMime("text/html", "html", "ico_photoicon", "HTML code");
    addMime("text/bcpl", "bcpl", "ico_photoicon", "BCPL code");
    addMime("text/m4", "m4", "ico_photoicon", "M4 code");
    addMime("text/po", "po", "ico_photoicon", "PO code");
    addMime("text/troff", "t", "ico_photoicon", "TROFF code");
    // The keyword test recognises Pascal programs too; registered so that they are carved, not dropped.
    addMime("text/pascal", "pas", "ico_photoicon", "Pascal code");
}

TTextStreamAnalyser::~TTextStreamAnalyser() = default;

bool TTextStreamAnalyser::classifyTextBlock(const uint8_t* buffer, size_t length, TTextClass& out) {
    // Every call starts from an empty result and no codes, so a rejected block keeps nothing of
    // the block before it.
    out = TTextClass{};
    codeCount_ = 0;
    if (buffer == nullptr || length == 0) return false;
    while (length > 1 && buffer[length - 1] == 0) --length;
    length = std::min(length, kMaxClassified);
    uint32_t* codes = codes_.get();
    // For the single-byte encodings, the code of each character is its byte value.
    auto bytesAsCodes = [&](const uint8_t* b) {
        for (size_t i = 0; i < length; ++i) codes[i] = b[i];
        codeCount_ = length;
    };

    // The tests run in a fixed order, and each runs only while no charset is set. Pure ASCII is
    // taken first, so the UTF-8 test below only sees blocks with some byte of 0x80 or above, or
    // with a NUL.
    if (AllOfClass(buffer, length, false)) {
        out.charset = "us-ascii";
        bytesAsCodes(buffer);
    }

    if (out.charset == nullptr) {
        // UTF-8: at least one multi-byte sequence and nothing that breaks the encoding.
        bool ok = true;
        bool multi = false;
        size_t n = 0;
        for (size_t i = 0; i < length && ok;) {
            const uint8_t c = buffer[i];
            if (c < 0x80) {
                ok = kClasses[c] == kText;
                codes[n++] = c;
                ++i;
                continue;
            }
            if ((c & 0xC0) == 0x80 || c >= 0xFE) {
                ok = false;
                break;
            }
            // The lead byte gives the count of continuation bytes: 0xC0 to 0xDF give one, 0xE0 to
            // 0xEF give two, and so on up to 0xFC to 0xFD with five. 0xFE and 0xFF were rejected
            // above.
            const int follow = c < 0xE0 ? 1 : c < 0xF0 ? 2 : c < 0xF8 ? 3 : c < 0xFC ? 4 : 5;
            // The lead byte keeps as many low bits as the sequence allows. Example: C3 A9 has
            // follow 1 and starts at value 0x03; then 0x03 << 6 | 0x29 = 0xE9.
            uint32_t value = c & (0x3Fu >> follow);
            if (i + follow >= length) break;  // cut off by the end of the block: the test ends here
            for (int k = 1; k <= follow && ok; ++k) {
                const uint8_t cont = buffer[i + k];
                if ((cont & 0xC0) != 0x80) ok = false;
                value = value << 6 | (cont & 0x3Fu);
            }
            if (!ok) break;
            codes[n++] = value;
            multi = true;
            i += follow + 1;
        }
        // codeCount_ is set only on success. On failure, codes holds partial output, which later
        // tests overwrite or which is dropped when the block is rejected.
        if (ok && multi) {
            out.charset = "utf-8";
            codeCount_ = n;
        }
    }

    // UTF-16 is only accepted with a byte-order mark in the first two bytes; FF FE means
    // little-endian.
    if (out.charset == nullptr && length >= 2 &&
        ((buffer[0] == 0xFF && buffer[1] == 0xFE) || (buffer[0] == 0xFE && buffer[1] == 0xFF))) {
        const bool little = buffer[0] == 0xFF;
        bool ok = true;
        size_t n = 0;
        // Code units are read in pairs after the mark, and an odd last byte is ignored. Example:
        // FF FE 41 00 gives the code 0x41. Only units below 0x80 are checked against kClasses.
        for (size_t i = 2; i + 1 < length; i += 2) {
            const uint32_t u = little ? (buffer[i] | buffer[i + 1] << 8) : (buffer[i] << 8 | buffer[i + 1]);
            if (u == 0xFFFE || (u < 0x80 && kClasses[u] != kText)) {
                ok = false;
                break;
            }
            codes[n++] = u;
        }
        if (ok) {
            out.charset = "utf-16";
            codeCount_ = n;
        }
    }

    // ISO-8859-1 allows the ASCII text bytes plus 0xA0 and above; bytes 0x80 to 0x9F still fail
    // here and are left to the next test.
    if (out.charset == nullptr && AllOfClass(buffer, length, true)) {
        out.charset = "iso-8859-1";
        bytesAsCodes(buffer);
    }

    if (out.charset == nullptr) {
        bool ok = true;
        // Any mix of kText, kIsoText and kExtText passes; only kNotText bytes fail.
        for (size_t i = 0; i < length && ok; ++i) ok = kClasses[buffer[i]] != kNotText;
        if (ok) {
            out.charset = "unknown";
            bytesAsCodes(buffer);
        }
    }

    if (out.charset == nullptr) {
        // EBCDIC: the converted bytes must be ASCII or ISO-8859-1 text (the latter includes the former).
        bool iso = true;
        for (size_t i = 0; i < length && iso; ++i) {
            const uint8_t c = kEbcdicToAscii[buffer[i]];
            codes[i] = c;
            iso = kClasses[c] == kText || kClasses[c] == kIsoText;
        }
        // EBCDIC is the last test. If a converted byte is still not text, the block is not text,
        // and the codes count is cleared.
        if (!iso) {
            codeCount_ = 0;
            return false;
        }
        out.charset = "ebcdic";
        codeCount_ = length;
    }

    // The kind is looked for only once a charset is set, over the codes just filled.
    classifyKind(buffer, length, out);
    return true;
}

void TTextStreamAnalyser::classifyKind(const uint8_t* raw, size_t length, TTextClass& out) const {
    const uint32_t* codes = codes_.get();
    const size_t n = codeCount_;

    // troff: a dot, blanks, then a backslash and a double quote or two letters or digits and a blank.
    if (n > 0 && codes[0] == '.') {
        // Example: ".TH foo" gives i = 1; 'T' and 'H' are alphanumeric and a blank follows, so the
        // block is troff.
        size_t i = 1;
        while (i < n && IsWhite(codes[i])) ++i;
        const bool comment = i + 1 < n && codes[i] == '\\' && codes[i + 1] == '"';
        const bool request =
            i + 2 < n && IsAsciiAlnum(codes[i]) && IsAsciiAlnum(codes[i + 1]) && IsWhite(codes[i + 2]);
        if (comment || request) {
            out.kindMime = "text/troff";
            out.kindDescr = "troff or preprocessor input";
            return;
        }
    }
    // This test reads raw bytes, not codes. A first byte 'c' or 'C' followed by white space makes
    // the block FORTRAN before any keyword is looked at.
    if (length >= 2 && (raw[0] == 'c' || raw[0] == 'C') && IsWhite(raw[1])) {
        out.kindMime = "text/fortran";
        out.kindDescr = "fortran program";
        return;
    }

    // Words between white space, each compared whole with every keyword in table order.
    for (size_t i = 0; i < n;) {
        while (i < n && IsWhite(codes[i])) ++i;
        const size_t begin = i;
        while (i < n && !IsWhite(codes[i])) ++i;
        const size_t len = i - begin;
        // An empty word only arises after trailing white space at the end of the codes; the loop
        // then ends.
        if (len == 0) continue;
        // The first word of the block that equals any keyword decides the kind. If no word
        // matches, kindMime stays null and the charset alone names the block.
        for (const Keyword& k : kKeywords) {
            if (k.word.size() != len) continue;
            size_t j = 0;
            while (j < len && codes[begin + j] == static_cast<uint8_t>(k.word[j])) ++j;
            if (j == len) {
                out.kindMime = kKinds[k.kind].mime;
                out.kindDescr = kKinds[k.kind].descr;
                return;
            }
        }
    }
}

bool TTextStreamAnalyser::identify(TComfortDataStream& stream, TAnalyseResult& result) {
    const int64_t start = stream.Position();
    // The block size comes from the engine and must fit a single getData call. Without an engine
    // it is 0, and nothing is identified.
    const int64_t blockSize = engine_ ? engine_->scanEngineBlockSize() : 0;
    if (blockSize <= 0 || blockSize > TDataStream::kMaxRead) return false;

    // The run: block after block while each one is text of the same kind, at most maxStreamSize bytes. The
    // block that ends the run (not text, or text of another kind) is not part of the file: it may be where
    // the next file begins.
    current_.clear();
    int64_t stop = -1;
    int64_t taken = 0;
    TTextClass cls;
    // The first block is always tried, even when maxStreamSize is smaller than one block; later
    // blocks are taken only while the whole run still fits.
    while (taken == 0 || taken + blockSize <= maxStreamSize) {
        const int64_t blockStart = stream.Position();
        const uint8_t* block = stream.getData(static_cast<int32_t>(blockSize));
        if (block == nullptr) break;
        if (!classifyTextBlock(block, static_cast<size_t>(blockSize), cls)) break;
        // Blocks are compared by this key: the kind's MIME type when one was found, otherwise the
        // charset's text/plain type. A change of either kind or charset therefore ends the run.
        if (cls.kindMime != nullptr) {
            mime_ = cls.kindMime;
        } else {
            mime_ = "text/plain; charset=";
            mime_ += cls.charset;
        }
        if (!current_.empty() && mime_ != current_) break;
        current_ = mime_;
        // stop is inclusive: with 512-byte blocks and three text blocks, stop is start + 1535.
        stop = blockStart + blockSize - 1;
        taken += blockSize;
    }
    if (current_.empty()) {
        stream.Seek(start, soFromBeginning);
        return false;
    }
    if (stream.Seek(start, soFromBeginning) == -1) return false;

    // The option is checked only after the run is measured; when it is off, nothing is identified.
    if (!engine_->getOption(EnableTextAnalyser)) return false;
    // With the keyword filter on, a run holding none of the engine's search words is dropped.
    // containsSearchWord moves the stream, hence the seeks back to start.
    if (engine_->getOption(TextKeywordFilter) && !containsSearchWord(stream, start, stop)) {
        stream.Seek(start, soFromBeginning);
        return false;
    }
    stream.Seek(start, soFromBeginning);
    result.mime = current_;
    result.start = start;
    result.stop = stop;
    // stopIsMinimum 0 means stop is the exact end of the run, not a lower bound.
    result.stopIsMinimum = 0;
    result.analyser = this;
    return true;
}

bool TTextStreamAnalyser::containsSearchWord(TComfortDataStream& stream, int64_t start, int64_t stop) {
    const TVector<std::string>* words = engine_->searchWords();
    // With no word list nothing is found, so the filter then rejects every run.
    if (words == nullptr) return false;
    // stop is inclusive, hence the added byte.
    const int64_t length = stop - start + 1;
    for (uint32_t w = 0; w < words->count(); ++w) {
        const std::string& word = words->get(w);
        const int64_t wordLen = static_cast<int64_t>(word.size());
        // Empty words and words longer than the run are skipped.
        if (wordLen == 0 || wordLen > length) continue;
        // Pieces overlap by the word's length less one, so that an occurrence across two pieces is found.
        const int64_t piece =
            std::min<int64_t>(std::max<int64_t>(kSearchPiece, 2 * wordLen), TDataStream::kMaxRead);
        // A word longer than kMaxRead cannot fit in one piece and is skipped.
        if (wordLen > piece) continue;
        // Example: a 5-byte word in a 10000-byte run uses 2048-byte pieces stepping by 2044. The
        // pieces start at 0, 2044, 4088 and so on, and an occurrence at 2045 lies wholly in the
        // second piece.
        for (int64_t ofs = 0; ofs + wordLen <= length; ofs += piece - (wordLen - 1)) {
            const int64_t n = std::min(piece, length - ofs);
            if (stream.Seek(start + ofs, soFromBeginning) == -1) break;
            const uint8_t* data = stream.getData(static_cast<int32_t>(n));
            if (data == nullptr) break;
            if (FindMemory(data, word.data(), static_cast<size_t>(n), static_cast<size_t>(wordLen)) !=
                nullptr)
                return true;
            // The piece that reached the run's end was the last one.
            if (ofs + n >= length) break;
        }
    }
    return false;
}
