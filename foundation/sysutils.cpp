/*
 * Helpers shared by the program: texts for sizes, progress and hex dumps, byte escaping, UTF-16 to
 * UTF-8 conversion, buffer search and tests, page-block allocation, message and modifier-key
 * hooks, a recursive file listing, and loading a file into a stream. Two pieces of state are
 * shared across threads. The map of allocated page blocks sits under one mutex. The message
 * handler and key query sit under another, and each hook is copied out under the lock and called
 * after it is released.
 */
#include "foundation/sysutils.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "foundation/file_stream.h"
#include "foundation/file_unc.h"
#include "foundation/format.h"
#include "foundation/language.h"
#include "platform/clock.h"
#include "platform/os_env.h"
#include "platform/page_memory.h"

// --- Texts ------------------------------------------------------------------------------------------------------

std::string GetOSVersionString() {
    int major = 0, minor = 0, build = 0;
    std::string extra;
    if (!OSVersion(major, minor, build, extra)) return "error";
    std::string text = Format("%d.%d.%d ", {major, minor, build}) + extra;
    // At most 255 bytes of text.
    if (text.size() > 255) text.resize(255);
    return text;
}

std::string FormatByteSize(uint64_t size) {
    double x = static_cast<double>(size);
    const char* unit = "B";
    // Each step divides by 1024, up to T, which also holds anything larger: 1536 gives 1.50K and
    // 3221225472 gives 3.00G.
    if (x >= 1024) {
        x /= 1024;
        unit = "K";
        if (x >= 1024) {
            x /= 1024;
            unit = "M";
            if (x >= 1024) {
                x /= 1024;
                unit = "G";
                if (x >= 1024) {
                    x /= 1024;
                    unit = "T";
                }
            }
        }
    }
    return Format("%.2f%s", {x, unit});
}

std::string FormatProgressXofY(int64_t part, int64_t whole) {
    // Guards the division below; a negative part counts as 0.
    if (whole <= 0) whole = 1;
    if (part < 0) part = 0;
    std::string pattern = translate("other_x_of_y");
    // When translate gives back the key itself, the English pattern is used.
    if (pattern == "other_x_of_y") pattern = "%s of %s";
    std::string text;
    try {
        text = Format(pattern, {FormatByteSize(static_cast<uint64_t>(part)), FormatByteSize(static_cast<uint64_t>(whole))});
    } catch (const Exception&) {
        text = Format("%s of %s", {FormatByteSize(static_cast<uint64_t>(part)), FormatByteSize(static_cast<uint64_t>(whole))});
    }
    // E.g. part 512 of whole 1024 gives 512.00B of 1.00K (50.00 %).
    return text + Format(" (%.2f %%)", {static_cast<double>(part) / static_cast<double>(whole) * 100.0});
}

std::string HexDump(const void* buffer, uint32_t length) {
    if (length == 0 || buffer == nullptr) return std::string();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    static const char hex[] = "0123456789ABCDEF";
    std::string out = Format("Len: %d Bytes\r\n", {length});
    out.reserve(out.size() + (length / 16 + 1) * 80);
    // Each line holds 16 bytes. It starts with a 4-digit hex offset, then the hex columns with an
    // extra space after the eighth. It ends with the bytes 32 to 127 as they are and '.' for
    // others. A 20-byte buffer gives two lines; the second has 4 bytes and 12 blank columns that
    // keep its text column aligned.
    for (uint32_t lineStart = 0; lineStart < length; lineStart += 16) {
        uint32_t count = length - lineStart < 16 ? length - lineStart : 16;
        out += Format("%.4x : ", {lineStart});
        for (uint32_t i = 0; i < 16; ++i) {
            if (i < count) {
                uint8_t b = bytes[lineStart + i];
                out.push_back(hex[b >> 4]);
                out.push_back(hex[b & 15]);
                out.push_back(' ');
            } else {
                out.append("   ");
            }
            if (i == 7) out.push_back(' ');
        }
        out.append(": ");
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t b = bytes[lineStart + i];
            out.push_back(b >= 32 && b <= 127 ? static_cast<char>(b) : '.');
            if (i == 7) out.push_back(' ');
        }
        out.append("\r\n");
    }
    return out;
}

std::string EscapeNonPrintable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<uint8_t>(c);
        // Bytes outside 32..126 become # and their decimal value, so a tab gives #9; each byte of
        // a multi-byte UTF-8 character is escaped on its own.
        if (b >= 32 && b <= 126) out.push_back(c);
        else out += "#" + std::to_string(b);
    }
    return out;
}

std::string ReplaceControlChars(std::string_view text, char replacement) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<uint8_t>(c) < 32) c = replacement;
    return out;
}

std::string PadRightUTF8(std::string_view text, int width, char fill) {
    std::string out(text);
    int chars = 0;
    for (char c : out)
        if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++chars;
    for (; chars < width; ++chars) out.push_back(fill);
    return out;
}

std::string CutToken(std::string& text, char delimiter) {
    // The part before the first delimiter is returned, and it is removed together with the
    // delimiter: "a,b" gives "a" and leaves "b". Without a delimiter the whole text is returned
    // and text is emptied.
    size_t pos = text.find(delimiter);
    if (pos == std::string::npos) {
        std::string all = std::move(text);
        // A moved-from string is only valid, not surely empty.
        text.clear();
        return all;
    }
    std::string token = text.substr(0, pos);
    text.erase(0, pos + 1);
    return token;
}

namespace {

void appendCodePoint(std::string& out, uint32_t cp) {
    // One to four UTF-8 bytes, chosen by code point range: below 0x80, below 0x800, below 0x10000,
    // or above.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string utf16ToUTF8(const std::vector<uint16_t>& units) {
    std::string out;
    out.reserve(units.size() * 2);
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t u = units[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            appendCodePoint(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendCodePoint(out, 0xFFFD);
        } else {
            appendCodePoint(out, u);
        }
    }
    return out;
}

}  // namespace

std::string WideBufferToUTF8(const void* buffer, uint32_t maxUnits, uint32_t maxBytes, bool swap) {
    if (buffer == nullptr) return std::string();
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::vector<uint16_t> units;
    uint64_t taken = 0, counted = 0;
    // Reads whole 2-byte units only, until maxUnits, maxBytes or a zero unit ends it: maxUnits 10
    // with maxBytes 7 reads at most 3 units. With swap, each unit is read high byte first.
    while (taken < maxUnits && counted + 2 <= maxBytes) {
        uint16_t u = swap ? static_cast<uint16_t>((bytes[taken * 2] << 8) | bytes[taken * 2 + 1])
                          : static_cast<uint16_t>(bytes[taken * 2] | (bytes[taken * 2 + 1] << 8));
        if (u == 0) break;
        units.push_back(u);
        ++taken;
        counted += 2;
    }
    return utf16ToUTF8(units);
}

std::string WideStringToUTF8(std::u16string_view text, bool swap) {
    try {
        std::vector<uint16_t> units;
        units.reserve(text.size());
        for (char16_t c : text) {
            auto u = static_cast<uint16_t>(c);
            if (swap) u = static_cast<uint16_t>((u >> 8) | (u << 8));
            if (u == 0) break;
            units.push_back(u);
        }
        return utf16ToUTF8(units);
    } catch (...) {
        return std::string();
    }
}

// --- Buffers and numbers ---------------------------------------------------------------------------------------

void XorBuffer(void* destination, const void* source, size_t length) {
    auto* d = static_cast<uint8_t*>(destination);
    const auto* s = static_cast<const uint8_t*>(source);
    for (size_t i = 0; i < length; ++i) d[i] ^= s[i];
}

const void* FindMemory(const void* buffer, const void* pattern, size_t bufferLength, size_t patternLength) {
    if (buffer == nullptr || pattern == nullptr || bufferLength == 0 || patternLength == 0) return nullptr;
    if (patternLength > bufferLength) return nullptr;
    const auto* b = static_cast<const uint8_t*>(buffer);
    const auto* p = static_cast<const uint8_t*>(pattern);
    for (size_t i = 0; i <= bufferLength - patternLength; ++i) {
        // Seeks the first pattern byte only among start offsets where the whole pattern still
        // fits: a 10-byte buffer and a 3-byte pattern search offsets i to 7. After a failed
        // compare, the loop's increment resumes one past the hit.
        const void* hit = std::memchr(b + i, p[0], bufferLength - patternLength - i + 1);
        if (hit == nullptr) return nullptr;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b);
        if (std::memcmp(b + i, p, patternLength) == 0) return b + i;
    }
    return nullptr;
}

bool IsFilledWith(const void* buffer, size_t length, uint8_t value) {
    // An empty or null buffer counts as not filled.
    if (length == 0 || buffer == nullptr) return false;
    const auto* b = static_cast<const uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i)
        if (b[i] != value) return false;
    return true;
}

// Subtracting 1 flips the lowest set bit and the bits below it, so the AND is 0 only when one bit
// is set: 8 & 7 = 0, but 12 & 11 = 8.
bool IsPowerOfTwo(uint64_t value) { return value != 0 && (value & (value - 1)) == 0; }

uint32_t Factorial(uint32_t n) {
    // A loop, not the recursion of the definition: a large n must not exhaust the stack.
    uint32_t result = 1;
    // The product wraps as uint32_t arithmetic does; at n = 34 it holds 32 factors of two, so it
    // becomes 0 and the loop ends early.
    for (uint32_t i = 2; i <= n && result != 0; ++i) result *= i;
    return result;
}

void SwapInNextValue(std::span<uint32_t> values, uint32_t count) {
    if (count == 0) count = static_cast<uint32_t>(values.size());
    if (count == 0 || values.empty()) return;
    if (count > values.size()) count = static_cast<uint32_t>(values.size());
    // Widened to 64 bits so a first value of UINT32_MAX does not wrap before the modulo. E.g. {2,
    // 0, 1, 3} with count 4 looks for 3 and becomes {3, 0, 1, 2}. When none of the first count
    // entries holds the value, nothing changes.
    uint32_t wanted = static_cast<uint32_t>((uint64_t{values[0]} + 1) % count);
    for (uint32_t i = 0; i < count; ++i) {
        if (values[i] == wanted) {
            values[i] = values[0];
            values[0] = wanted;
            return;
        }
    }
}

// --- System ---------------------------------------------------------------------------------------------------

bool GetFreeMemoryInfo(uint64_t& totalPhys, uint64_t& availPhys, uint64_t& totalPageFile, uint64_t& availPageFile) {
    totalPhys = availPhys = totalPageFile = availPageFile = 0;
    return MemoryStatus(totalPhys, availPhys, totalPageFile, availPageFile);
}

namespace {

std::mutex& pagesLock() {
    static std::mutex m;
    return m;
}

std::unordered_map<void*, size_t>& pageBlocks() {
    static std::unordered_map<void*, size_t> blocks;
    return blocks;
}

std::mutex& hooksLock() {
    static std::mutex m;
    return m;
}
std::function<void()>& messagesHandler() {
    static std::function<void()> h;
    return h;
}
std::function<bool(TModifierKey)>& keyQuery() {
    static std::function<bool(TModifierKey)> q;
    return q;
}

void listFiles(std::vector<std::string>& list, const std::string& folder, const std::string& mask,
               bool includeFolders, bool childrenFirst, int depth) {
    const std::string dir = IncludeTrailingPathDelimiter(folder);
    std::vector<std::string> here;
    TSearchRecUNC rec;
    for (uint32_t rc = FindFirstUNC(dir + mask, 63, rec); rc == 0; rc = FindNextUNC(rec)) {
        bool isFolder = (rec.Attr & kAttrDirectory) != 0;
        // Mask matches are kept: files always, and folders only with includeFolders and a name
        // that does not start with '.'.
        if (!isFolder || (includeFolders && !rec.Name.empty() && rec.Name[0] != '.')) here.push_back(dir + rec.Name);
    }
    FindCloseUNC(rec);
    if (!childrenFirst) list.insert(list.end(), here.begin(), here.end());
    // Subfolders are found with *.* whatever the mask is, so the search enters folders whose names
    // do not match. Folders at depth 128 are listed but not entered.
    if (depth < 128) {
        std::vector<std::string> folders;
        for (uint32_t rc = FindFirstUNC(dir + "*.*", 63, rec); rc == 0; rc = FindNextUNC(rec))
            if ((rec.Attr & kAttrDirectory) != 0 && !rec.Name.empty() && rec.Name[0] != '.') folders.push_back(rec.Name);
        FindCloseUNC(rec);
        for (const std::string& name : folders)
            listFiles(list, dir + name, mask, includeFolders, childrenFirst, depth + 1);
    }
    // With childrenFirst, a folder's own entries come after everything found in its subfolders.
    if (childrenFirst) list.insert(list.end(), here.begin(), here.end());
}

}  // namespace

void* VirtualAllocBuffer(size_t size) {
    void* block = AllocPages(size);
    if (block == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(pagesLock());
    // The size is kept because FreePages needs it; VirtualFreeBuffer accepts only blocks recorded
    // here.
    pageBlocks()[block] = size;
    return block;
}

bool VirtualFreeBuffer(void* block) {
    size_t size;
    {
        std::lock_guard<std::mutex> lock(pagesLock());
        auto it = pageBlocks().find(block);
        // An unknown or already freed block returns false and frees nothing.
        if (it == pageBlocks().end()) return false;
        size = it->second;
        pageBlocks().erase(it);
    }
    FreePages(block, size);
    return true;
}

void SetProcessMessagesHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(hooksLock());
    messagesHandler() = std::move(handler);
}

void ProcessMessages() {
    std::function<void()> h;
    {
        std::lock_guard<std::mutex> lock(hooksLock());
        // Copied under the lock and called after it, so the handler can replace the hooks itself
        // without deadlocking on the mutex.
        h = messagesHandler();
    }
    if (h) h();
}

void SetModifierKeyQuery(std::function<bool(TModifierKey)> query) {
    std::lock_guard<std::mutex> lock(hooksLock());
    keyQuery() = std::move(query);
}

bool IsModifierKeyDown(TModifierKey key) {
    std::function<bool(TModifierKey)> q;
    {
        std::lock_guard<std::mutex> lock(hooksLock());
        q = keyQuery();
    }
    // Without a query, every key counts as up.
    return q ? q(key) : false;
}

bool IsModifierKeyDown(bool ctrl) { return IsModifierKeyDown(ctrl ? TModifierKey::Ctrl : TModifierKey::Shift); }

uint64_t DelayWithMessages(uint32_t milliseconds) {
    // Messages are processed at least once, even for 0 ms, and the thread sleeps 1 ms between
    // checks. The return value is the monotonic time at the end, which may lie past until.
    const int64_t until = MonotonicMillis() + milliseconds;
    int64_t now;
    for (;;) {
        ProcessMessages();
        now = MonotonicMillis();
        if (now >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return static_cast<uint64_t>(now);
}

void ListFilesRecursive(std::vector<std::string>& list, const std::string& folder, const std::string& mask,
                        bool includeFolders, bool childrenFirst) {
    listFiles(list, folder, mask, includeFolders, childrenFirst, 0);
}

void LoadFileToStream(const std::string& fileName, TStream& stream) {
    TFileStreamUNC file(fileName, 0);
    // Only the reading is guarded: any exception from it is swallowed, and bytes already written
    // to the stream stay. An exception from opening the file, outside the try, reaches the caller.
    try {
        uint8_t bom[3] = {};
        // A UTF-8 byte order mark EF BB BF is skipped; otherwise reading starts from byte 0.
        if (file.Read(bom, 3) != 3 || bom[0] != 0xEF || bom[1] != 0xBB || bom[2] != 0xBF)
            file.Seek(0, soFromBeginning);
        int64_t position = file.Position();
        int64_t rest = file.Size() - position;
        std::vector<uint8_t> data(static_cast<size_t>(rest > 0 ? rest : 0));
        int64_t got = data.empty() ? 0 : file.Read(data.data(), static_cast<int64_t>(data.size()));
        if (got > 0) stream.WriteBuffer(data.data(), got);
    } catch (...) {
    }
    // Rewound even after a failure, so the stream is read from its start.
    stream.SetPosition(0);
}
