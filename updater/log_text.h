#pragma once
// What the updater's log shows of bytes that came from the network (an error page, a line of the update
// list): text a person can read, never raw binary data. Passwords never reach these texts: addresses go
// through AddressForLog first.

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 text (tabs and line ends allowed) as it is, cut at a character boundary after at most maxBytes with
// " ..." behind; bytes that are no such text only as "(<n> bytes that are not text)".
std::string ReadableForLog(std::string_view bytes, size_t maxBytes);
