#pragma once
// TAttribute and the attribute classes whose values the reader interprets ($FILE_NAME, $VOLUME_INFORMATION,
// $VOLUME_NAME; $DATA keeps its body only): one attribute of a FILE record, its type, name and flags, and a
// descriptor of its body: for a resident attribute the value, for a non-resident one the run list, the VCN
// range and the sizes.
//
// Bodies and run lists are kept as offsets into the record's buffer, never as pointers. That buffer exists
// only while the record parses or reloads itself (TFileRecord), so an attribute either copies its body at once
// (option CopyBody) or, the first time the body is needed after the buffer is gone, asks its record to read
// itself again and take copies (the reload rule). Every access to bytes goes through a view that is checked
// against the record's allocated bytes: nothing is read outside the record.
//
// Reading (ReadNonResidentBody, ReadClusters) turns VCNs into LCNs through the run list and reads whole
// clusters through the volume; clusters that cannot be found or read come back as zeros. A partial cluster is
// staged in the volume's buffer of one cluster. The attribute belongs to its record (borrowed pointer) and is
// used by one thread at a time.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "foundation/base_object.h"
#include "foundation/byte_view.h"
#include "fs/ntfs/run_list.h"

class TFileRecord;
class TNTFSVolume;

class TAttribute : public TBaseObject {
public:
    // fFlags: the header's compressed, encrypted and sparse bits, and the reader's own state.
    static constexpr uint32_t afCompressed = 0x0001;
    static constexpr uint32_t afResident = 0x0002;
    static constexpr uint32_t afValid = 0x0004;
    static constexpr uint32_t afOwnsBody = 0x0008;
    static constexpr uint32_t afIndexNodesRead = 0x0010;
    static constexpr uint32_t afIndexRootRead = 0x0020;
    static constexpr uint32_t afEncrypted = 0x4000;
    static constexpr uint32_t afSparse = 0x8000;

    // Construction options.
    static constexpr uint32_t KeepInRecord = 0x01;
    static constexpr uint32_t CopyBody = 0x02;

    // Types from this value on are not attribute types.
    static constexpr uint32_t FirstInvalidType = 0x200;

    // The name of the attribute whose header lies at headerOfs of the record's buffer ("" for none, and for a
    // name that does not lie in the record).
    static std::string ReadName(const TFileRecord& record, uint64_t headerOfs);

    // The attribute whose header lies headerOfs bytes into the record's buffer (which must be present); a
    // negative offset, or a header with fewer than 16 bytes left in the record, gives an attribute without
    // descriptor that is not valid.
    TAttribute(TFileRecord* record, int64_t headerOfs, uint32_t options, const char* className = "TAttribute");
    ~TAttribute() override;

    bool isValid() const { return (fFlags & afValid) != 0; }
    void setValid(bool on) { setFlag(afValid, on); }
    bool isResident() const { return (fFlags & afResident) != 0; }
    void setResident(bool on) { setFlag(afResident, on); }
    bool hasDescriptor() const { return hasDescriptor_; }

    // 0 without descriptor; the value length (resident) or the data or allocated size.
    int64_t getDataSize() const;
    int64_t getAllocatedSize() const;
    // The bytes of the data that were written (the non-resident header's initialised size); the value length of a
    // resident attribute, 0 without descriptor.
    int64_t getInitializedSize() const;
    // 0 for a resident attribute or one without descriptor.
    int64_t getLowVCN() const { return nonResident() ? lowVCN : 0; }
    int64_t getHighVCN() const { return nonResident() ? highVCN : 0; }
    uint8_t getCompressionUnit() const { return nonResident() ? compressionUnit : 0; }

    // The resident value (empty for a non-resident attribute or one without body); applies the reload rule.
    TByteView getResidentBody();
    // The value's byte offset in the record; 0 for a non-resident attribute.
    uint16_t getResidentBodyOfs() const { return resident() ? valueOfs : 0; }
    // The mapping pairs (empty for a resident attribute or one without run list); applies the reload rule.
    TByteView getRunList();
    uint16_t getRunListOfs() const { return nonResident() ? runListOfs : 0; }
    bool hasBody() const { return resident() ? hasBody_ : hasRunList_; }

    // Points the body (the run list) at this offset of the record's buffer and copies it; used by the record
    // when it reloads itself.
    void takeResidentBody(uint16_t ofs);
    void takeRunList(uint16_t ofs);
    // Replace the body (the run list) that points into the record's buffer with a private copy; an attribute
    // whose body cannot be copied is no longer valid.
    void CopyResidentBody();
    void CopyRunList();

    // Run walk: FirstRun starts at the first run; NextRun decodes the run at the cursor. False at the end, for
    // a resident attribute and for one without run list.
    bool FirstRun(TRunCursor& cursor, int64_t& lcn, uint32_t& length);
    bool NextRun(TRunCursor& cursor, int64_t& lcn, uint32_t& length);
    // The run that holds the VCN: its LCN at the VCN (-1 in a sparse run), the clusters from the VCN to the
    // run's end, and a cursor behind that run. False for a VCN outside the attribute's VCN range or its runs.
    bool FindRun(int64_t vcn, int64_t& lcn, uint32_t& count, TRunCursor& cursor);
    // FindRun through the attribute list's extents: the run of whichever extent holds the VCN.
    bool FindRunOfExtents(int64_t vcn, int64_t& lcn, uint32_t& count);
    // The first LCN that is not sparse, or -1.
    int64_t getFirstLCN();
    // The runs from the VCN on, through the attribute list's extents: whether the first is sparse, and the
    // clusters from the VCN (1 to maxClusters) that the runs alike to it cover, merging at most MaxMergedRuns
    // runs. False when no run holds the VCN.
    bool MapClusters(int64_t vcn, uint64_t maxClusters, bool& sparse, uint64_t& clusters);
    static constexpr int32_t MaxMergedRuns = 1024;

    // The bytes this attribute's data can hold, it being the first extent: its allocated size, at most the
    // clusters that the runs of all its extents cover (sparse and compressed runs at their full length); the
    // value length of a resident attribute. The other extents' size fields are not looked at.
    int64_t getDataBound();
    // The data size as far as the data can hold it: a data size that passes getDataBound (a damaged record) is
    // cut to it, and that is logged once.
    int64_t getBoundedDataSize();
    bool isDataSizeCut() {
        getBoundedDataSize();
        return dataSizeCut_;
    }

    // Copies count bytes from offset of the attribute's data (resident or not) into the buffer; returns the
    // bytes placed. upToAllocated lets a non-resident read go up to the allocated size instead of the data
    // size; decompress expands compressed units.
    int64_t ReadNonResidentBody(void* buffer, uint32_t bufSize, int64_t offset, uint32_t count, bool upToAllocated,
                                bool decompress);
    // Reads count whole clusters from the VCN into the buffer; returns the bytes placed (count x cluster size
    // once the buffer is large enough: clusters that are sparse or cannot be found or read come back as zeros).
    uint32_t ReadClusters(uint32_t count, void* buffer, int64_t vcn, uint32_t bufSize, bool decompress);
    // The compressed form of ReadClusters (compression units expanded); see compressed_read.cpp.
    uint32_t ReadCompressedClusters(uint32_t count, void* buffer, int64_t vcn, uint32_t bufSize);
    // Whether a compressed read of this attribute met a damaged compression unit: one whose data do not expand,
    // or end before the bytes of the file it must hold (its clusters were used again). Its bytes as read are
    // not the file's.
    bool hasDamagedUnits() const { return !damagedUnits_.empty(); }

    uint32_t fFlags = 0;
    TFileRecord* fRecord;
    uint32_t fType = 0;
    std::string fName;

protected:
    bool resident() const { return hasDescriptor_ && (fFlags & afResident) != 0; }
    bool nonResident() const { return hasDescriptor_ && (fFlags & afResident) == 0; }
    void setFlag(uint32_t mask, bool on) { fFlags = on ? (fFlags | mask) : (fFlags & ~mask); }
    // The header's offset in the record buffer it was built from (-1 without one); valid during construction.
    int64_t headerOfs() const { return headerOfs_; }
    // The volume of the record, or null.
    TNTFSVolume* volume() const;

private:
    // Applies the reload rule; true when the body can be read now (owned, or the record has its buffer).
    bool bodyReachable();
    // Notes the compression unit at the VCN as damaged when its expansion failed, or produced fewer bytes than
    // the file's data up to its initialised size need of it (see compressed_read.cpp).
    void judgeCompressionUnit(int64_t unitVCN, uint32_t unitBytes, bool expanded, uint32_t produced);
    // The extent (this attribute, or one found through the attribute list) whose runs hold the VCN; quiet
    // leaves a missing extent unlogged (a walk that asks behind the last one).
    TAttribute* extentFor(int64_t vcn, bool quiet = false);

    bool hasDescriptor_ = false;
    int64_t headerOfs_ = -1;
    // Resident descriptor.
    bool hasBody_ = false;
    int64_t valueLength = 0;
    uint16_t valueOfs = 0;
    // Non-resident descriptor.
    bool hasRunList_ = false;
    uint32_t runListLength = 0;
    int64_t lowVCN = 0;
    int64_t highVCN = 0;
    int64_t allocatedSize = 0;
    int64_t dataSize = 0;
    int64_t initializedSize = 0;
    uint8_t compressionUnit = 0;
    uint16_t runListOfs = 0;
    // The private copy of the body or run list (afOwnsBody).
    std::vector<uint8_t> copy_;
    // getDataBound's answer once it was worked out (-1 before), and whether the data size passed it.
    int64_t dataBound_ = -1;
    bool dataSizeCut_ = false;
    // The first VCNs of the compression units found damaged (each logged once).
    std::set<int64_t> damagedUnits_;
};

class TAttributeData : public TAttribute {
public:
    TAttributeData(TFileRecord* record, int64_t headerOfs, uint32_t options)
        : TAttribute(record, headerOfs, options, "TAttributeData") {}
};

// $FILE_NAME (0x30): the name of the file in one folder, with its times (local Unix seconds), sizes and flags.
class TAttributeFilename : public TAttribute {
public:
    static constexpr uint32_t DirectoryFlag = 0x10000000;
    static constexpr uint32_t EncryptedFlag = 0x4000;
    // Namespaces.
    static constexpr uint8_t nsPOSIX = 0;
    static constexpr uint8_t nsWin32 = 1;
    static constexpr uint8_t nsDOS = 2;
    static constexpr uint8_t nsWin32AndDOS = 3;

    TAttributeFilename(TFileRecord* record, int64_t headerOfs, uint32_t options);

    int64_t parentReference = 0;
    uint32_t creationTime = 0;
    uint32_t modificationTime = 0;
    uint32_t mftChangeTime = 0;
    uint32_t accessTime = 0;
    int64_t allocatedFileSize = 0;
    int64_t realSize = 0;
    uint32_t fileFlags = 0;
    uint8_t nameSpace = 0;
    std::string name;
};

// $VOLUME_INFORMATION (0x70): the NTFS version and the volume flags (bit 0: dirty).
class TAttributeVOLUMEINFORMATION : public TAttribute {
public:
    TAttributeVOLUMEINFORMATION(TFileRecord* record, int64_t headerOfs, uint32_t options);

    uint8_t majorVersion = 0;
    uint8_t minorVersion = 0;
    uint16_t volumeFlags = 0;
};

// $VOLUME_NAME (0x60): the volume label.
class TAttributeVolumeName : public TAttribute {
public:
    // Labels are at most 128 characters; a value above 1024 bytes is not a label.
    static constexpr int64_t MaxValueLength = 1024;

    TAttributeVolumeName(TFileRecord* record, int64_t headerOfs, uint32_t options);

    std::string label;
};
