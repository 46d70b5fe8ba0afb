#pragma once
// Found records of the classes a scan's statistics count (a reader's folder and file records), and an object
// of another class that may carry a record's class name.

#include "engine/found_record.h"
#include "foundation/base_object.h"

class FolderRecord : public TFoundFolderRecord {
public:
    explicit FolderRecord(const char* className) : TFoundFolderRecord(className) {}
};
class FileRecord : public TFoundFileRecord {
public:
    explicit FileRecord(const char* className) : TFoundFileRecord(className) {}
};
class NamedObject : public TBaseObject {
public:
    explicit NamedObject(const char* className) : TBaseObject(className) {}
};
