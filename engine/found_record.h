#pragma once
// The bases of the file-system readers' records that the scan's found-object counter (TRecoveryStatistic)
// counts. The engine knows no reader's classes: a reader's record class derives from TFoundFileRecord when the
// counter takes it as a found file (NTFS FILE records) and from TFoundFolderRecord when it takes it as a found
// folder (NTFS INDX blocks, FAT directories, ext2/3 inodes). The counter tests the class, so an object of any
// other class counts nowhere, whatever name it logs under.

#include "foundation/base_object.h"

class TFoundFileRecord : public TBaseObject {
protected:
    explicit TFoundFileRecord(const char* className) : TBaseObject(className) {}
    TFoundFileRecord(const char* className, NoCreationLine) : TBaseObject(className, NoCreationLine{}) {}
};

class TFoundFolderRecord : public TBaseObject {
protected:
    explicit TFoundFolderRecord(const char* className) : TBaseObject(className) {}
    TFoundFolderRecord(const char* className, NoCreationLine) : TBaseObject(className, NoCreationLine{}) {}
};
