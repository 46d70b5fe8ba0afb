#pragma once
// Small routines used across the system: texts for the log and the screen, buffers, memory, files.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class TStream;

// --- Texts ------------------------------------------------------------------------------------------------------
// "%d.%d.%d " (major, minor, build) and the system's build text; "error" when the system does not tell.
std::string GetOSVersionString();
// The size with two decimals and a unit letter: 0.00B, 1023.00B, 1.00K, 1.50K, 1.00M, ... up to T.
std::string FormatByteSize(uint64_t size);
// "1.50G of 4.00G (37.50 %)": the pattern of the text "other_x_of_y", else "%s of %s".
std::string FormatProgressXofY(int64_t part, int64_t whole);
// A multi-line hexadecimal and character dump of a buffer, for debug logging.
std::string HexDump(const void* buffer, uint32_t length);
// Every byte outside 32..126 as "#" and its decimal value.
std::string EscapeNonPrintable(std::string_view text);
// Every byte below 32 replaced by the character.
std::string ReplaceControlChars(std::string_view text, char replacement);
// The character appended until the text has at least width UTF-8 characters.
std::string PadRightUTF8(std::string_view text, int width, char fill);
// Removes and returns the text up to the first delimiter (the delimiter is dropped); without a delimiter the
// whole text, leaving it empty.
std::string CutToken(std::string& text, char delimiter);
// UTF-16 units from the buffer while fewer than maxUnits units and maxBytes bytes were taken, up to a unit 0;
// swap exchanges the bytes of each unit first (big-endian data). Unpaired surrogates become U+FFFD.
std::string WideBufferToUTF8(const void* buffer, uint32_t maxUnits, uint32_t maxBytes, bool swap);
std::string WideStringToUTF8(std::u16string_view text, bool swap);

// --- Buffers and numbers ---------------------------------------------------------------------------------------
void XorBuffer(void* destination, const void* source, size_t length);
// The first occurrence of the pattern in the buffer; nullptr when absent or when an argument is missing/0.
const void* FindMemory(const void* buffer, const void* pattern, size_t bufferLength, size_t patternLength);
bool IsFilledWith(const void* buffer, size_t length, uint8_t value);
bool IsPowerOfTwo(uint64_t value);
// n! with 32-bit wrap-around.
uint32_t Factorial(uint32_t n);
// Swaps the value (values[0] + 1) mod count into the first place; count 0 means the whole array.
void SwapInNextValue(std::span<uint32_t> values, uint32_t count);

// --- System ---------------------------------------------------------------------------------------------------
bool GetFreeMemoryInfo(uint64_t& totalPhys, uint64_t& availPhys, uint64_t& totalPageFile, uint64_t& availPageFile);
// Page-aligned, zero-filled, readable and writable memory straight from the system; nullptr on failure.
void* VirtualAllocBuffer(size_t size);
// Returns a block of VirtualAllocBuffer; false for anything else.
bool VirtualFreeBuffer(void* block);
// Processes pending GUI messages until the milliseconds have passed (a 64-bit monotonic clock, so it never
// waits forever across a wrap); returns the last clock reading.
uint64_t DelayWithMessages(uint32_t milliseconds);
// The GUI's message processing and key-state query; without a GUI nothing is processed and no key is down.
void SetProcessMessagesHandler(std::function<void()> handler);
void ProcessMessages();
enum class TModifierKey { Shift, Ctrl, Alt };
void SetModifierKeyQuery(std::function<bool(TModifierKey key)> query);
bool IsModifierKeyDown(TModifierKey key);
// true: whether a Ctrl key is down; false: whether a Shift key is down.
bool IsModifierKeyDown(bool ctrl);
// Appends the paths of the folder's entries that match the mask (and, with includeFolders, its folders whose
// names do not begin with "."), then descends into those folders; with childrenFirst the entries of a folder
// come after everything below it. Symbolic links are listed, never followed; the walk stops 128 levels deep.
void ListFilesRecursive(std::vector<std::string>& list, const std::string& folder, const std::string& mask,
                        bool includeFolders, bool childrenFirst);
// The file's content (without a UTF-8 byte-order mark) written to the stream, which is then set to its start.
// Raises the file stream's error when the file cannot be opened; later failures are swallowed.
void LoadFileToStream(const std::string& fileName, TStream& stream);
