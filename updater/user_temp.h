#pragma once
// The updater's own temporary folder: the system's temporary folder followed by "tolvik-" and the user's id.
// The system's folder is shared by every user, so the relocated updater, the hand-over file and the download
// folders live in this one, which only its owner may enter: it is created 0700, and an existing one is used only
// when it is a real folder (no link) of the calling user. Otherwise there is no folder, and no update.

#include <string>

// The folder with a trailing delimiter; empty (with an ERROR line) when it cannot be had safely.
std::string GetUserTempDir();
