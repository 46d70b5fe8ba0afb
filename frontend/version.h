#pragma once
// The program's name and build marks, and the version text of the about box.

#include <string>

inline constexpr const char* kApplicationTitle = "Quillavet";
// The build stamp shown on the start screen's logo, in the status bar and in the version text.
inline constexpr const char* kBuildStamp = "7686M";
inline constexpr const char* kBuildDate = "2013/02/21";

// "major.minor.build" from [version] (defaults 1, 0, 0); with the revision ".revision (r<stamp>)" (default
// 1) follows; then " - " and the build date. At most 255 characters.
std::string GetVersionText(bool withRevision);
