#pragma once
// The name of a medium as the windows show it, in the current language: an image file or a VMDK file opened as
// a medium by its kind and its file's name ("Image file (card.img)" through the language file), every other
// disk by its own name (a drive's "DISK01 (Card Reader)", a partition's "Part01"). The disk keeps its name for
// the log. GUI thread (it reads the language table).

#include <string>

class TDisk;

std::string MediumName(const TDisk* disk);
