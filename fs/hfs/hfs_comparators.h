#pragma once
// The key comparators of the HFS+ B-tree searches. A comparator holds the search key and compares it with a
// record's key: negative, zero or positive as the search key is smaller than, equal to or greater than the
// record's. The key handed in is the record's key without its length field, bounded by the key length and by
// the node; a field that does not lie inside reads as 0.
//
// TCatalogFileComparator orders catalog keys by parent id and, when a name is searched, by the name's UTF-8
// bytes; the reader's own searches leave the name empty and so list every record of one parent.
// TExtentsFileComparator orders extents overflow keys by file id, fork type and first block.

#include <cstdint>
#include <string>

#include "foundation/base_object.h"
#include "foundation/byte_view.h"

class TKeyedRecordComparator : public TBaseObject {
public:
    explicit TKeyedRecordComparator(const char* className) : TBaseObject(className, NoCreationLine{}) {}

    virtual int32_t compare(TByteView key) = 0;
    // The search key to the log (DEBUG).
    virtual void dump() = 0;

    // Set: a search may answer with the highest leaf record below the search key.
    uint8_t returnHighest = 0;
};

class TCatalogFileComparator : public TKeyedRecordComparator {
public:
    TCatalogFileComparator() : TKeyedRecordComparator("TCatalogFileComparator") {}

    int32_t compare(TByteView key) override;
    void dump() override;
    void setParentID(int64_t id) { parentID = id; }
    void setNodeName(const std::string& name) { nodeName = name; }

    int64_t parentID = 0;
    // Empty: any name.
    std::string nodeName;
};

class TExtentsFileComparator : public TKeyedRecordComparator {
public:
    TExtentsFileComparator() : TKeyedRecordComparator("TExtentsFileComparator") {}

    int32_t compare(TByteView key) override;
    void dump() override;
    void setKey(int32_t type, int64_t block, int64_t id) {
        forkType = type;
        startBlock = block;
        fileID = id;
    }

    int64_t fileID = 0;
    int32_t forkType = 0;
    int64_t startBlock = 0;
};
