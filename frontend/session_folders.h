#pragma once
// The session folders of the recovery runs: the numbered folders ("0", "1", ...) below the results folder
// ("Recovered") into which each run saves the files it found, under their numbered names ("00000.jpg").
//
// People keep using that place: they rename the photos they want, add notes, and make folders of keepers,
// also ones named like a year ("2023"). So a folder counts as a session folder only when the program made it
// and marked it then: a small file kSessionMark in it, whose text names the folder's own number (a copy of a
// session folder under another name or number is not one). Only the regular files of a session folder that
// carry a numbered name are the program's; everything else there, and everything else in the results folder,
// is the user's and is never touched. Numbered folders without the mark (made before the program marked its
// folders) count as the user's.
//
// Every folder below the results folder is opened through the handle of its parent without following a link,
// and every entry is deleted through its folder's handle, so a folder swapped for a link is never entered.
// No Qt; main thread.

#include <cstdint>
#include <string>

// The mark's file name in a session folder.
inline constexpr const char* kSessionMark = ".quvex-session";

// Whether a file name is one that a run saves: five or more decimal digits (the index, and any number that
// a clash added), then nothing or an extension ("00012.jpg", "00007", "000010.jpg").
bool IsSessionFileName(const std::string& name);

// Makes the session folder number run below the results folder (made too when missing) and marks it. False when the
// folder could not be made; a mark that could not be written is logged, and the run goes on (its files are
// then never offered for deletion).
bool CreateSessionFolder(const std::string& resultsFolder, int32_t run);

// What earlier runs left in their session folders.
struct TSessionLeftovers {
    int64_t files = 0;    // the program's files: found, or deleted
    int32_t folders = 0;  // session folders: holding one of them, or removed
    int64_t kept = 0;     // the program's files that resisted deletion
};

// Counts the program's files in the session folders below the results folder, and the folders holding any;
// nothing is changed.
TSessionLeftovers FindSessionLeftovers(const std::string& resultsFolder);
// Deletes the program's files of every session folder below the results folder, and removes each session
// folder that held some and is left with nothing but its mark. What resists deletion stays, without a message.
TSessionLeftovers DeleteSessionLeftovers(const std::string& resultsFolder);
// Removes the session folder number run below the results folder when it holds nothing but its mark (a run
// that saved no file); true when it was removed. A folder that holds anything else, or that is not a session
// folder, stays.
bool RemoveEmptySessionFolder(const std::string& resultsFolder, int32_t run);
