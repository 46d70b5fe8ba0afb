#pragma once
// Plain INI files of the updater (its settings and the hand-over file): read whole into a TMemIniFile and
// written whole, into a new file with the given permissions from its first byte, which then replaces the old
// one. Neither is ever scrambled.

#include <cstdint>
#include <string>

class TMemIniFile;

// Reads the file into the table; false (the table untouched) when there is no readable file.
bool LoadIniFile(const std::string& path, TMemIniFile& ini);
// Writes the table, lines ended by CR LF; false (with the system's error number) when it cannot be written.
bool SaveIniFile(const std::string& path, const TMemIniFile& ini, uint32_t mode, uint32_t& error);
