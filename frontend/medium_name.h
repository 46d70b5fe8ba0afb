#pragma once
// The names of a medium as the windows show them, in the current language. A medium is named everywhere as its row
// of the media list names it (WholeMediumName), so that what the user chose there is what the title, a question and
// every box speak of:
// - a partition with its disk's name first ("DISK01 (Card Reader) Part00 (FAT)"), so that the partitions of two cards
//   are told apart;
// - an image file or a VMDK file opened as a medium by its kind and its file's name ("Image file (card.img)"), and
//   with its folder too where another listed image reads the same ("Image file (card.img in /home/anna/cards)");
// - every other disk by its own name (a drive's "DISK01 (Card Reader)", with the product id the system gives).
// The disk keeps its own name for the log. GUI thread (they read the language table).

#include <string>

class TDisk;
class TDiskManager;

// The medium's whole name; list: the list the disk is in (its partitions' disks and the other images are looked up
// there), or none for a disk listed nowhere (then a partition is named after the disk it reads).
std::string WholeMediumName(const TDisk* disk, const TDiskManager* list);
// What tells the medium apart where a question would destroy it: the whole name, the size, and where the machine
// holds it (the device node of a drive, of a partition's drive; the path of an image file): "DISK03 (71.00M,
// /dev/loop3)".
std::string MediumIdentity(const TDisk* disk, const TDiskManager* list);
// The name of the medium in an image file, its folder left out (a device node opened as an image that has not
// answered yet, shown without a disk).
std::string ImageFileMediumName(const std::string& fileName);
