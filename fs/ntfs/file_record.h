#pragma once
// TFileRecord: one NTFS FILE record (an MFT entry) with its parsed attributes, and TBaseFileRecordCont, the
// holder through which an extension record reaches its base record.
//
// A record is read by MFT number (through the $MFT's data), by disk offset, or parsed from a caller's buffer;
// the update-sequence fix-up repairs its sector ends, then its attributes are walked and kept as attribute
// objects (owned). The raw record buffer lives only while a constructor or ReloadRecMem runs: attributes that
// did not copy their bodies keep offsets into it and bring it back through ReloadRecMem when they need bytes.
// Every read of the buffer goes through recordView(), which ends at the record's allocated size and at the
// buffer's end, whatever the header claims.
//
// An $ATTRIBUTE_LIST leads to attributes in other records (extension records); FindAttribute follows it and
// keeps the records it loaded with the list's entries. That walk ends by construction: a record rebuilds an
// empty list at most once, the depth grows with every record reached through a list (records made on the way
// start at their finder's depth) and stops at MaxListDepth, and one tree of records made through lists holds
// at most MaxListRecords records.
//
// Records are used by one thread at a time (the engine's worker, or the GUI thread between operations).

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/found_record.h"
#include "foundation/base_object.h"
#include "foundation/byte_view.h"

class TAttribute;
class TAttributeFilename;
class TAttributeIndexRoot;
class TAttributeList;
class TAttributeListEntry;
class TBaseFileRecordCont;
class TNTFSVolume;

// The scan counts every FILE record an analyser reports as a found file (engine/found_record.h).
class TFileRecord : public TFoundFileRecord {
public:
    // fFlags.
    static constexpr uint16_t rfDataFree = 0x0002;
    static constexpr uint16_t rfDataInUse = 0x0004;
    static constexpr uint16_t rfValid = 0x0008;
    static constexpr uint16_t rfBodiesLoaded = 0x0010;
    static constexpr uint16_t rfAssigned = 0x0040;
    static constexpr uint16_t rfBorrowed = 0x0080;
    static constexpr uint16_t rfPlaceholder = 0x0100;
    static constexpr uint16_t rfOrphan = 0x0200;

    // Options of the constructors.
    static constexpr uint32_t roReadIndex = 0x01;      // read the directory index root's entries
    static constexpr uint32_t roWalkIndexNodes = 0x02; // also walk the INDX sub-nodes
    static constexpr uint32_t roParse = 0x08;          // parse the attributes
    static constexpr uint32_t roCopyBodies = 0x10;     // parse them and copy their bodies and run lists
    static constexpr uint32_t roSampling = 0x20;       // the index reading's sampling mode

    // Attribute types the record looks at.
    static constexpr uint32_t atAttributeList = 0x20;
    static constexpr uint32_t atFileName = 0x30;
    static constexpr uint32_t atVolumeName = 0x60;
    static constexpr uint32_t atVolumeInformation = 0x70;
    static constexpr uint32_t atData = 0x80;
    static constexpr uint32_t atIndexRoot = 0x90;
    static constexpr uint32_t atIndexAllocation = 0xA0;
    static constexpr uint32_t atBitmap = 0xB0;
    static constexpr uint32_t atLoggedUtilityStream = 0x100;

    // FindAttribute does not descend through more attribute lists than this.
    static constexpr uint16_t MaxListDepth = 10;
    // A record and the records it reaches through attribute lists, and theirs, are at most this many: a file
    // whose data is spread over thousands of extension records stays readable, while lists that lead to
    // lists that lead to lists end.
    static constexpr int32_t MaxListRecords = 4096;

    // An empty record (no attributes, Ofs -1).
    explicit TFileRecord(TNTFSVolume* volume);
    ~TFileRecord() override;

    // The record of that number in the volume's $MFT (record 0 is read at the $MFT's first cluster).
    static std::unique_ptr<TFileRecord> CreateFromMFTNo(TNTFSVolume* volume, int64_t mftNo, uint32_t options);
    // The record at a disk byte offset; it must carry the "FILE" magic and the volume's record size.
    static std::unique_ptr<TFileRecord> CreateFromDiskOfs(TNTFSVolume* volume, int64_t diskOfs, uint32_t options);
    // Parses a record the caller read and checked (fixed up already); the caller keeps the buffer.
    static std::unique_ptr<TFileRecord> CreateFromBuffer(TByteView buffer, TNTFSVolume* volume, int64_t diskOfs,
                                                         uint32_t options);

    bool isValid() const { return (fFlags & rfValid) != 0; }
    void setValid(bool on) { fFlags = on ? (fFlags | rfValid) : (fFlags & ~rfValid); }
    bool hasFlag(uint16_t mask) const { return (fFlags & mask) != 0; }

    // The attribute of the type (and name, unless anyName) that holds the VCN, among this record's attributes
    // and, through the attribute list, those of its extension records; instance skips that many matches.
    TAttribute* FindAttribute(uint32_t type, uint16_t instance, uint16_t depth, bool anyName, const std::string& name,
                              int64_t vcn);

    // Construction steps (see the source).
    bool InitAttributes(uint32_t options);
    void InitBaseRecordCont();
    void ResolveAttrListAttributes();
    // Reads the record again and copies the bodies of attributes that point into it.
    void ReloadRecMem();
    void CopyAttributeBodies();

    // The record's buffer while it is present: at most the record's allocated bytes; empty otherwise.
    TByteView recordView() const;
    bool hasRecMem() const { return !recMem_.empty(); }
    // Bytes in use from ofs to the end of the used part (0 without buffer or beyond it).
    uint32_t BytesLeftInRecord(uint64_t ofs) const;
    // The header's bytes allocated; 0 without buffer.
    uint32_t BytesAllocatedOnDisk() const;
    // The size of the buffer the attributes were parsed from (the record's size on disk); 0 before.
    uint32_t recordBytes() const { return recordBytes_; }

    // The folder the record's name lies in: the low 48 bits of its $FILE_NAME's parent reference (5 for 0).
    int64_t getParentMFTNo() const;
    std::string getFileName() const;
    uint32_t getFileAttributes() const;
    uint32_t getCreationTime() const;
    uint32_t getModificationTime() const;
    uint32_t getAccessTime() const;
    bool isDirectory() const;

    // Sets rfDataFree or rfDataInUse from the volume's cluster bitmap.
    void CheckDataClustersFree();
    // Makes the named stream (the unnamed one for "") the data that ReadData reads; whether it exists.
    bool SelectDataStream(const std::string& name);
    // Reads count bytes of the data from offset (advanced by the bytes read); see the source.
    bool ReadData(int64_t& offset, uint32_t count, bool decompress, uint32_t& bytesRead, uint32_t bufSize,
                  void* buffer);
    // Resolves the attribute list and (re)reads the directory index, in full or sampled.
    void ReInitAllNonResidentAttr(bool full);
    // Writes the EFS raw backup stream of an encrypted file beside destination (efs_raw_stream.cpp).
    void SaveEncryptedTo(const std::string& destination);

    uint16_t fFlags = 0;
    int64_t MFTNo = 0;
    int64_t Ofs = -1;
    std::vector<std::unique_ptr<TAttribute>> fAttributes;
    // Named $DATA attributes by stream name, borrowed from the attributes (here or in extension records).
    std::map<std::string, TAttribute*> fStreams;
    TNTFSVolume* fVolume;
    TAttributeIndexRoot* fIndexRoot = nullptr;
    TAttributeFilename* fFileName = nullptr;
    TAttribute* dataObj = nullptr;
    std::unique_ptr<TAttributeList> fAttrList;
    std::unique_ptr<TBaseFileRecordCont> fBaseRecordCont;
    uint32_t AttributeError = 0;

private:
    // Reads the record's buffer at a disk offset (the volume's record size, or size bytes); false when it
    // cannot be read.
    bool readRecMem(int64_t diskOfs);
    bool readRecMem(int64_t diskOfs, uint32_t size);
    void freeRecMem();
    void loadFromMFTNo(int64_t mftNo, uint32_t options);
    void loadFromDiskOfs(int64_t diskOfs, uint32_t options);
    // The record of an attribute-list entry, made on first use (nullptr when it cannot be had).
    TFileRecord* recordForListEntry(TAttributeListEntry& entry, uint32_t type, uint16_t instance, uint16_t depth,
                                    bool anyName, const std::string& name, int64_t vcn);
    // Reads the list's body again and resolves it, once in the record's life; whether the list has entries.
    bool rebuildEmptyList();
    void addStream(TAttribute* attribute);

    // The raw record while parsing or reloading: an owned copy or the caller's buffer.
    std::vector<uint8_t> recOwned_;
    TByteView recMem_;
    // The depth at which this record was reached through attribute lists, and the record at the top of that
    // tree (this record for one loaded on its own).
    uint16_t listDepth_ = 0;
    TFileRecord* listRoot_ = this;
    int32_t listRecordsMade_ = 0;
    bool listBudgetLogged_ = false;
    bool listRebuildTried_ = false;
    // The size the record was parsed at: ReloadRecMem reads that many bytes again.
    uint32_t recordBytes_ = 0;
    // Set while ReloadRecMem runs, so that a reload never re-enters itself.
    bool reloading_ = false;
};

class TBaseFileRecordCont {
public:
    TBaseFileRecordCont(TFileRecord* record, int64_t mftNo, TNTFSVolume* volume)
        : MFTNo(mftNo), record(record), volume(volume) {}
    ~TBaseFileRecordCont();
    TBaseFileRecordCont(const TBaseFileRecordCont&) = delete;
    TBaseFileRecordCont& operator=(const TBaseFileRecordCont&) = delete;

    // The base record, loaded on first use.
    TFileRecord* GetRecord();
    void LoadRecord();

    int64_t MFTNo;
    TFileRecord* record;
    TNTFSVolume* volume;
    bool owns = false;

private:
    bool loading_ = false;
};
