#pragma once
// Sounds: a sound file handed to the desktop's sound player, which plays it in a process of its own while
// the caller goes on (nobody waits for a sound to end).
//
// PlaySoundFile starts the first player found on PATH ("paplay", then "aplay") with the file as its one
// argument, through the installed process launcher (an argument vector, no shell). Without a player, or
// without the file, nothing happens: a sound never costs more than itself. MP3 files take the same road; a
// player that cannot play one fails in its own process.

#include <string>
#include <string_view>

// The players tried, in this order.
inline constexpr const char* kSoundPlayers[] = {"paplay", "aplay"};

// True when a player was started with the file.
bool PlaySoundFile(std::string_view path);

// The full path of an executable file of that name in one of PATH's folders, in PATH's order; empty when
// there is none (and for names with a "/").
std::string FindProgramOnPath(std::string_view name);
