/*
 * Loads one NTFS FILE record and turns it into attribute objects, then answers questions about the
 * file it describes. The record's bytes are read from a disk offset, through the $MFT's data
 * attribute by record number, or taken from a buffer. Fixups are applied to bytes read from disk,
 * then InitBaseRecordCont and InitAttributes parse them, and the bytes are released after every
 * load; ReloadRecMem brings them back when bodies are needed. Attributes stored in extension
 * records are reached by FindAttribute through the attribute list. recordForListEntry loads those
 * records, with listRoot_ counting every record made and listDepth_ bounding the recursion.
 * TBaseFileRecordCont gives an extension record lazy access to its base record.
 */
#include "fs/ntfs/file_record.h"

#include <algorithm>

#include "disk/disk.h"
#include "foundation/logger.h"
#include "fs/ntfs/attribute.h"
#include "fs/ntfs/attribute_list.h"
#include "fs/ntfs/fixup.h"
#include "fs/ntfs/index_root.h"
#include "fs/ntfs/ntfs_volume.h"
#include "fs/ntfs/record_pools.h"

namespace {

// A file reference keeps the record number in its low 48 bits; the upper 16 bits are the sequence
// number.
constexpr int64_t MftNoMask = 0xFFFFFFFFFFFFLL;
constexpr uint64_t HeaderBytesInUse = 0x18;
constexpr uint64_t HeaderBytesAllocated = 0x1C;
constexpr uint64_t HeaderBaseReference = 0x20;
constexpr uint64_t HeaderFirstAttribute = 0x14;

// Sets a flag for the duration of a scope.
class TFlagScope {
public:
    // Used as a re-entry guard: the destructor clears the flag on every exit, exceptions included.
    explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

private:
    bool& flag_;
};

// 0 without a volume, which readRecMem treats as a failed read.
uint32_t recordSize(const TNTFSVolume* volume) {
    return volume != nullptr ? volume->ntfsparams->BytesPerFileRecord : 0;
}

}  // namespace

TFileRecord::TFileRecord(TNTFSVolume* volume) : TFoundFileRecord("TFileRecord"), fVolume(volume) {}

TFileRecord::~TFileRecord() {
    // The list's entries may hold records whose base-record holder points back here: they go first.
    fAttrList.reset();
}

// ---------------------------------------------------------------------------------------------------------
// Construction

std::unique_ptr<TFileRecord> TFileRecord::CreateFromMFTNo(TNTFSVolume* volume, int64_t mftNo, uint32_t options) {
    // A record is always returned; callers learn from isValid whether loading worked.
    auto record = std::make_unique<TFileRecord>(volume);
    record->loadFromMFTNo(mftNo, options);
    return record;
}

std::unique_ptr<TFileRecord> TFileRecord::CreateFromDiskOfs(TNTFSVolume* volume, int64_t diskOfs, uint32_t options) {
    auto record = std::make_unique<TFileRecord>(volume);
    record->loadFromDiskOfs(diskOfs, options);
    return record;
}

std::unique_ptr<TFileRecord> TFileRecord::CreateFromBuffer(TByteView buffer, TNTFSVolume* volume, int64_t diskOfs,
                                                           uint32_t options) {
    auto record = std::make_unique<TFileRecord>(volume);
    // An empty buffer yields an unparsed record.
    if (buffer.empty()) return record;
    // The caller's bytes are viewed, not copied, and no fixup is applied to them here. freeRecMem
    // on both paths drops the view, so the record never points into the caller's memory after
    // returning.
    record->recMem_ = buffer;
    record->Ofs = diskOfs;
    try {
        record->InitBaseRecordCont();
        record->InitAttributes(options);
    } catch (...) {
        record->freeRecMem();
        throw;
    }
    record->freeRecMem();
    return record;
}

bool TFileRecord::readRecMem(int64_t diskOfs) { return readRecMem(diskOfs, recordSize(fVolume)); }

bool TFileRecord::readRecMem(int64_t diskOfs, uint32_t size) {
    TDisk* disk = fVolume != nullptr ? fVolume->disk : nullptr;
    // The size is bounded by MaxRecordSize, and a negative offset is refused, before anything is
    // allocated or read.
    if (disk == nullptr || size == 0 || size > TNTFSParams::MaxRecordSize || diskOfs < 0) return false;
    recOwned_.assign(size, 0);
    const uint32_t blockSize = static_cast<uint32_t>(disk->getBlockSize());
    bool ok;
    // Whole-block reads are used only when size and offset are block-aligned. For example, a
    // 1024-byte record at 0x4000 on 512-byte blocks is read as 2 blocks starting at block 32;
    // anything else takes a byte-granular read.
    if (blockSize > 0 && blockSize <= size && size % blockSize == 0 && diskOfs % blockSize == 0)
        ok = disk->readBlocks(size >> disk->getBlockShift(), recOwned_.data(), diskOfs >> disk->getBlockShift());
    else
        ok = disk->read(size, recOwned_.data(), diskOfs);
    if (!ok) {
        freeRecMem();
        return false;
    }
    recMem_ = TByteView(recOwned_);
    return true;
}

void TFileRecord::freeRecMem() {
    recMem_ = TByteView();
    recOwned_.clear();
    recOwned_.shrink_to_fit();
}

TByteView TFileRecord::recordView() const {
    // Clipped to the smaller of the buffer and the header's allocated size, so parsing stays
    // inside both.
    if (recMem_.empty()) return {};
    return recMem_.sub(0, std::min<uint64_t>(recMem_.size(), recMem_.le32(HeaderBytesAllocated)));
}

uint32_t TFileRecord::BytesLeftInRecord(uint64_t ofs) const {
    if (recMem_.empty()) return 0;
    // Bytes in use beyond the record would let a parser read past the buffer: they end with the record.
    const uint64_t inUse = std::min<uint64_t>(recMem_.le32(HeaderBytesInUse), recordView().size());
    // An offset at or past the end of the in-use bytes gives 0.
    return ofs < inUse ? static_cast<uint32_t>(inUse - ofs) : 0;
}

uint32_t TFileRecord::BytesAllocatedOnDisk() const { return recMem_.le32(HeaderBytesAllocated); }

void TFileRecord::loadFromDiskOfs(int64_t diskOfs, uint32_t options) {
    if (fVolume == nullptr) return;
    Ofs = diskOfs;
    try {
        // Parsed only when the buffer carries the "FILE" signature and its allocated size equals
        // the volume's record size; otherwise the record stays unparsed.
        if (readRecMem(diskOfs) && recMem_.matches(0, "FILE") &&
            BytesAllocatedOnDisk() == recordSize(fVolume)) {
            ApplyFixup(recOwned_.data(), static_cast<uint32_t>(recOwned_.size()));
            InitBaseRecordCont();
            InitAttributes(options);
        }
    } catch (Exception& e) {
        // The bytes are freed before rethrowing, so they never outlive a failed load.
        logf(LL_ERROR, "EXCEPTION occured: %s (aDiskOfs=%d)", {e.message(), diskOfs});
        freeRecMem();
        throw;
    }
    // The bytes are released after a successful load too; bodies that were not copied are reread
    // later by ReloadRecMem.
    freeRecMem();
}

void TFileRecord::loadFromMFTNo(int64_t mftNo, uint32_t options) {
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "CreateFromMFTNo=%d", {mftNo});
    TNTFSVolume* vol = fVolume;
    if (vol == nullptr) return;
    MFTNo = mftNo;
    // Starts out invalid; only successful parsing (or the $MFT check) makes the record valid.
    setValid(false);
    const uint32_t size = recordSize(vol);
    const TNTFSParams& p = *vol->ntfsparams;
    try {
        if (mftNo == 0) {
            // The $MFT's own record, read at its first cluster before the volume has it.
            int64_t at;
            // If either step overflows the offset becomes -1, which readRecMem refuses.
            if (__builtin_mul_overflow(p.MetaMftStartLcn, int64_t{p.BytesPerClus}, &at) ||
                __builtin_add_overflow(at, vol->diskOffset, &at))
                at = -1;
            Ofs = at;
            vol->logf(LL_DEBUG,
                      "Loading $MFT entry. Volume diskoffset=%d, MetaMftStartLcn=%d, BytesPerClus=%d => $MFT ofs=%d",
                      {vol->diskOffset, p.MetaMftStartLcn, p.BytesPerClus, Ofs});
            if (readRecMem(Ofs)) {
                if (BytesAllocatedOnDisk() == size) {
                    ApplyFixup(recOwned_.data(), size);
                    InitBaseRecordCont();
                    InitAttributes(options);
                    // Record 0 becomes valid only when it is named $MFT and has a valid unnamed
                    // data attribute; every other record number is read through that attribute.
                    if (getFileName() == "$MFT") setValid(dataObj != nullptr && dataObj->isValid());
                } else {
                    vol->log(LL_ERROR, "NTFS file system error: $MFT fixup-usa is not valid.");
                }
            }
            freeRecMem();
            if (isValid())
                log(LL_INFO, "$MFT successfully loaded.");
            else
                log(LL_ERROR, "$MFT load error.");
            return;
        }

        if (!vol->MFT) {
            vol->logf(LL_ERROR, "MFT not assigned for volume \"%s\" @%d. Requested MFTNo=%d.",
                      {vol->name, vol->diskOffset, mftNo});
            return;
        }
        int64_t recOfs;
        TAttribute* mftData = vol->MFT->dataObj;
        int64_t got = 0;
        // The record sits at mftNo * size inside the $MFT's data: record 40 of 1024 bytes starts
        // at byte 40960. Overflow of that product sends the load to the error path.
        if (size > 0 && size <= TNTFSParams::MaxRecordSize && mftNo > 0 &&
            !__builtin_mul_overflow(mftNo, int64_t{size}, &recOfs)) {
            recOwned_.assign(size, 0);
            recMem_ = TByteView(recOwned_);
            if (mftData != nullptr) got = mftData->ReadNonResidentBody(recOwned_.data(), size, recOfs, size, false, false);
        } else {
            recOfs = -1;
        }
        // Anything less than a whole record is rejected, as is a zero record size.
        if (got < size || size == 0) {
            vol->logf(LL_ERROR, "Error reading MFTNo=%d, MFTOfs=%d, BytesPerFileRecord=%d, BytesPerClus=%d",
                      {mftNo, recOfs, size, p.BytesPerClus});
            freeRecMem();
            return;
        }
        if (BytesAllocatedOnDisk() != size) {
            vol->logf(LL_ERROR, "MFTNo=%d has no valid fixup-usa; MFTOfs=%d", {mftNo, recOfs});
            freeRecMem();
            return;
        }
        ApplyFixup(recOwned_.data(), size);
        // The record's disk offset is worked out from the $MFT run holding it. With 4096-byte
        // clusters, byte 40960 is VCN 10 at offset 0 in that cluster. If VCN 10 maps to LCN 1000,
        // Ofs = 1000 * 4096 + diskOffset. Ofs stays -1 for a sparse run or on overflow, and
        // ReloadRecMem never rereads such a record.
        const int64_t vcn = recOfs / p.BytesPerClus;
        int64_t lcn;
        uint32_t count;
        TRunCursor cursor;
        Ofs = -1;
        // mftData cannot be null here: got could reach size only by reading through it.
        if (mftData->FindRun(vcn, lcn, count, cursor) && lcn >= 0) {
            int64_t at;
            if (!__builtin_mul_overflow(lcn, int64_t{p.BytesPerClus}, &at) &&
                !__builtin_add_overflow(at, vol->diskOffset + recOfs % p.BytesPerClus, &at))
                Ofs = at;
        }
        InitBaseRecordCont();
        InitAttributes(options);
        if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "MFTNo=%d, isValid=%d", {MFTNo, isValid() ? 1 : 0});
    } catch (Exception& e) {
        logf(LL_ERROR, "EXCEPTION occured: %s (MFTNo %d)", {e.message(), mftNo});
        freeRecMem();
        throw;
    }
    freeRecMem();
}

void TFileRecord::InitBaseRecordCont() {
    // A holder that already exists is only asked to load its record.
    if (fBaseRecordCont) {
        fBaseRecordCont->GetRecord();
        return;
    }
    const auto reference = static_cast<int64_t>(recMem_.le64(HeaderBaseReference));
    // A positive base reference marks an extension record; its base is then reached through a
    // holder that loads it on demand.
    if (reference > 0) fBaseRecordCont = std::make_unique<TBaseFileRecordCont>(nullptr, reference & MftNoMask, fVolume);
}

bool TFileRecord::InitAttributes(uint32_t options) {
    // Needs bytes in memory and at least one of roParse or roCopyBodies.
    if (!hasRecMem() || (options & (roParse | roCopyBodies)) == 0) return false;
    // The parsed size is remembered so that ReloadRecMem rereads the same number of bytes.
    recordBytes_ = static_cast<uint32_t>(std::min<uint64_t>(recMem_.size(), UINT32_MAX));
    try {
        // The cached raw pointers are cleared before fAttributes is cleared, so none of them can
        // outlive the attribute it points to.
        fIndexRoot = nullptr;
        fFileName = nullptr;
        dataObj = nullptr;
        fStreams.clear();
        fAttributes.clear();
        // Bodies are either copied into each attribute or left as references into the record's
        // bytes.
        const uint32_t dataOption = (options & roCopyBodies) != 0 ? TAttribute::CopyBody : TAttribute::KeepInRecord;
        const TByteView rec = recordView();
        bool encrypted = false;
        uint64_t at = recMem_.le16(HeaderFirstAttribute);
        // Every attribute header needs 16 bytes inside the view. The walk stops at a zero length,
        // the 0xFFFFFFFF end marker, or a type value of 0x200 or more.
        while (rec.has(at, 16)) {
            const uint32_t type = rec.le32(at);
            const uint32_t length = rec.le32(at + 4);
            if (length == 0 || type == 0xFFFFFFFF || static_cast<int32_t>(type) >= 0x200) break;
            const auto ofs = static_cast<int64_t>(at);
            std::unique_ptr<TAttribute> attribute;
            switch (type) {
                case atAttributeList:
                    // Only the first attribute list is kept, and only if it is valid.
                    if (!fAttrList) {
                        fAttrList = std::make_unique<TAttributeList>(this, ofs, TAttribute::CopyBody);
                        if (!fAttrList->isValid()) fAttrList.reset();
                    }
                    break;
                case atFileName: {
                    auto fileName = std::make_unique<TAttributeFilename>(this, ofs, TAttribute::KeepInRecord);
                    // An invalid name goes through the common path below, which records its type
                    // in AttributeError.
                    if (!fileName->isValid()) {
                        attribute = std::move(fileName);
                        break;
                    }
                    auto* added = fileName.get();
                    const auto isShort = [](uint8_t ns) {
                        return ns == TAttributeFilename::nsPOSIX || ns == TAttributeFilename::nsDOS;
                    };
                    const auto isLong = [](uint8_t ns) {
                        return ns == TAttributeFilename::nsWin32 || ns == TAttributeFilename::nsWin32AndDOS;
                    };
                    auto held = std::find_if(fAttributes.begin(), fAttributes.end(),
                                             [&](const auto& a) { return a.get() == fFileName; });
                    // A long name replaces an earlier short one in place. If a DOS name comes
                    // first and a Win32 name follows, fFileName ends on the Win32 name; if the
                    // long name comes first it stays, and later names are only appended.
                    if (fFileName != nullptr && held != fAttributes.end() && isShort(fFileName->nameSpace) &&
                        isLong(added->nameSpace)) {
                        // The Win32 name takes the place of the POSIX or DOS one.
                        *held = std::move(fileName);
                        fFileName = added;
                    } else {
                        if (fFileName == nullptr) fFileName = added;
                        fAttributes.push_back(std::move(fileName));
                    }
                    break;
                }
                case atVolumeName:
                    attribute = std::make_unique<TAttributeVolumeName>(this, ofs, TAttribute::KeepInRecord);
                    break;
                case atVolumeInformation:
                    attribute = std::make_unique<TAttributeVOLUMEINFORMATION>(this, ofs, TAttribute::KeepInRecord);
                    break;
                case atData:
                    attribute = std::make_unique<TAttributeData>(this, ofs, dataOption);
                    // A valid unnamed data attribute becomes dataObj, so the last such one wins;
                    // named ones are listed as streams.
                    if (attribute->isValid()) {
                        if (attribute->fName.empty())
                            dataObj = attribute.get();
                        else
                            addStream(attribute.get());
                    }
                    break;
                case atIndexRoot:
                    // Only the first index root is parsed; later ones are skipped entirely.
                    if (fIndexRoot == nullptr) {
                        auto root = std::make_unique<TAttributeIndexRoot>(this, ofs, TAttribute::CopyBody);
                        if (root->isValid()) fIndexRoot = root.get();
                        attribute = std::move(root);
                    }
                    break;
                case atIndexAllocation:
                    attribute = std::make_unique<TAttributeIndexAllocation>(this, ofs, TAttribute::CopyBody);
                    break;
                case atLoggedUtilityStream:
                    attribute = std::make_unique<TAttribute>(this, ofs, dataOption);
                    // Any logged utility stream with data marks the file as encrypted once parsing
                    // ends.
                    if (attribute->getDataSize() > 0) encrypted = true;
                    break;
                default:
                    attribute = std::make_unique<TAttribute>(this, ofs, dataOption);
                    break;
            }
            if (attribute) {
                // Invalid attributes are dropped; AttributeError keeps the type of the last one
                // dropped.
                if (attribute->isValid())
                    fAttributes.push_back(std::move(attribute));
                else
                    AttributeError = type;
            }
            at += length;
        }
        // The list is resolved only after the record's own attributes, so lookups find those
        // first.
        if (fAttrList && !fAttrList->entries.empty()) ResolveAttrListAttributes();
        if (fIndexRoot != nullptr && fIndexRoot->isValid()) fIndexRoot->ReadIndex(options);
        if (encrypted && fFileName != nullptr) fFileName->fileFlags |= TAttributeFilename::EncryptedFlag;
        // The record is valid when it keeps at least one attribute in fAttributes; the attribute
        // list alone does not count.
        setValid(!fAttributes.empty());
        // rfBodiesLoaded tells ReloadRecMem and CopyAttributeBodies that the bodies are already
        // held.
        if ((options & roCopyBodies) != 0) fFlags |= rfBodiesLoaded;
        return true;
    } catch (Exception& e) {
        raiseException(e);
    }
}

void TFileRecord::addStream(TAttribute* attribute) { fStreams.emplace(attribute->fName, attribute); }

// ---------------------------------------------------------------------------------------------------------
// Attribute lists

void TFileRecord::ResolveAttrListAttributes() {
    // The record's own list depth is passed on, so lookups through the list count depth from where
    // this record sits.
    const uint16_t depth = listDepth_;
    if (fFileName == nullptr) {
        TAttribute* a = FindAttribute(atFileName, 0, depth, false, std::string(), 0);
        if (a != nullptr && a->isValid()) fFileName = dynamic_cast<TAttributeFilename*>(a);
    }
    // An index root is sought only for directories or when the type is unknown; unnamed data only
    // for non-directories or when unknown.
    if (fIndexRoot == nullptr && (fFileName == nullptr || isDirectory())) {
        TAttribute* a = FindAttribute(atIndexRoot, 0, depth, false, "$I30", 0);
        if (a != nullptr && a->isValid()) fIndexRoot = dynamic_cast<TAttributeIndexRoot*>(a);
    }
    if (dataObj == nullptr && (fFileName == nullptr || !isDirectory())) {
        TAttribute* a = FindAttribute(atData, 0, depth, false, std::string(), 0);
        if (a != nullptr && a->isValid()) dataObj = a;
    }
    // Walks data attributes of any name from the second match onward, until a lookup fails. The
    // uint16 counter wrapping to 0 ends the loop after 65535.
    for (uint16_t instance = 1; instance != 0; ++instance) {
        TAttribute* a = FindAttribute(atData, instance, depth, true, std::string(), 0);
        if (a == nullptr) break;
        if (a->isValid() && !a->fName.empty()) addStream(a);
    }
}

// The list is rebuilt at most once per record. Returns whether the list has entries.
bool TFileRecord::rebuildEmptyList() {
    if (!fAttrList) return false;
    if (fAttrList->entries.empty() && !listRebuildTried_) {
        listRebuildTried_ = true;
        fAttrList->ReInitAttrListStruc();
        ResolveAttrListAttributes();
    }
    return !fAttrList->entries.empty();
}

TAttribute* TFileRecord::FindAttribute(uint32_t type, uint16_t instance, uint16_t depth, bool anyName,
                                       const std::string& name, int64_t vcn) {
    try {
        // One counter spans both loops, so instance numbers count the record's own matches first
        // and then list entries. With one own match, instance 1 is the first matching list entry.
        int64_t matches = -1;
        for (auto& a : fAttributes) {
            if (a->fType != type || (!anyName && a->fName != name)) continue;
            if (++matches < instance) continue;
            // A resident match fits any VCN; a non-resident one must cover it.
            if (a->isResident() || (a->getLowVCN() <= vcn && vcn <= a->getHighVCN())) return a.get();
        }
        // Recursion through lists stops at MaxListDepth or when the list has no entries even after
        // one rebuild.
        if (!fAttrList || depth >= MaxListDepth || !rebuildEmptyList()) return nullptr;
        TAttributeListEntry* chosen = nullptr;
        for (auto& e : fAttrList->entries) {
            if (e->type != type || (!anyName && e->name != name)) continue;
            if (++matches < instance) continue;
            // Picks the entry with the highest lowest VCN that does not exceed vcn: with entries
            // starting at VCN 0, 100 and 250, VCN 180 chooses 100.
            const auto low = static_cast<uint64_t>(e->lowestVCN);
            if (low <= static_cast<uint64_t>(vcn) &&
                (chosen == nullptr || low >= static_cast<uint64_t>(chosen->lowestVCN)))
                chosen = e.get();
        }
        if (chosen == nullptr) return nullptr;
        TFileRecord* r = chosen->record != nullptr
                             ? chosen->record
                             : recordForListEntry(*chosen, type, instance, depth, anyName, name, vcn);
        // A record never searches itself again; the search in the chosen record starts at instance
        // 0 because the counting was done here.
        if (r != nullptr && (r->MFTNo != MFTNo || MFTNo == 0))
            return r->FindAttribute(type, 0, static_cast<uint16_t>(depth + 1), anyName, name, vcn);
        return nullptr;
    } catch (Exception& e) {
        raiseException(e);
    }
}

TFileRecord* TFileRecord::recordForListEntry(TAttributeListEntry& entry, uint32_t type, uint16_t instance,
                                             uint16_t depth, bool anyName, const std::string& name, int64_t vcn) {
    // entry.loading stops a lookup made while the same entry's record is being loaded.
    if (entry.loading || fVolume == nullptr) return nullptr;
    // The budget is shared by every record made under the same listRoot_, and reaching it is
    // logged once.
    if (listRoot_->listRecordsMade_ >= MaxListRecords) {
        if (!listRoot_->listBudgetLogged_)
            logf(LL_ERROR, "FindAttribute: record MFTNo=%d reaches more than %d records through attribute lists",
                 {listRoot_->MFTNo, MaxListRecords});
        listRoot_->listBudgetLogged_ = true;
        return nullptr;
    }
    TFlagScope loading(entry.loading);
    if (fVolume->MFT) {
        // Counted before loading, so loads nested inside this one already see it.
        ++listRoot_->listRecordsMade_;
        auto record = std::make_unique<TFileRecord>(fVolume);
        record->listRoot_ = listRoot_;
        record->listDepth_ = static_cast<uint16_t>(depth + 1);
        record->loadFromMFTNo(entry.mftNo(), roCopyBodies);
        // What the entry names is not there: the file or folder goes on with the attributes it can reach.
        if (!record->isValid())
            logf(LL_ERROR,
                 "record MFTNo=%d: its extension record %d, which its attribute list names for attribute type "
                 "0x%x, cannot be read",
                 {MFTNo, entry.mftNo(), type});
        // An extension whose base is this record is pointed here, so it does not load a second
        // copy of this record.
        if (record->fBaseRecordCont && record->fBaseRecordCont->MFTNo == MFTNo && !record->fBaseRecordCont->record)
            record->fBaseRecordCont->record = this;
        // The entry keeps the record even when it is invalid, so the same extension is not loaded
        // again.
        entry.record = record.release();
    } else if (fVolume->pools) {
        // A volume rebuilt from found records: the extension records found under this record's number. The
        // table's cursor is not kept across the searches below.
        std::vector<TFileRecord*> candidates;
        auto& table = fVolume->pools->FoundExtRecordsByBaseMFTNo;
        for (TFileRecord* r = table.findFirst(MFTNo); r != nullptr; r = table.findNext(MFTNo))
            candidates.push_back(r);
        for (TFileRecord* r : candidates) {
            if (r == this) continue;
            // The first found candidate that holds the attribute is taken. It stays owned by the
            // tables (rfBorrowed) and is tied to this volume.
            if (r->FindAttribute(type, instance, static_cast<uint16_t>(depth + 1), anyName, name, vcn) != nullptr) {
                r->fVolume = fVolume;
                r->fFlags |= rfBorrowed;
                entry.record = r;
                break;
            }
        }
    }
    return entry.record;
}

// ---------------------------------------------------------------------------------------------------------
// Reloading bodies

void TFileRecord::ReloadRecMem() {
    // Nothing is done while a reload is in progress, when nothing was parsed, when the disk offset
    // is unknown, or when the bytes or bodies are already present.
    if (reloading_ || fAttributes.empty() || Ofs == -1 || hasRecMem() || hasFlag(rfBodiesLoaded)) return;
    if (fVolume == nullptr) {
        logf(LL_ERROR, "record MFTNo=%d has Volume=nil or wrong class type", {MFTNo});
        return;
    }
    TFlagScope reloading(reloading_);
    // Extension records are reloaded first; an entry with this record's own number is skipped.
    if (fAttrList)
        for (auto& e : fAttrList->entries)
            if (e->record != nullptr && e->record->MFTNo != MFTNo) e->record->ReloadRecMem();
    // The record is read again at the size it was parsed with: a found record may hang in a volume whose FILE
    // records have another size.
    const uint32_t size = recordBytes_ != 0 ? recordBytes_ : recordSize(fVolume);
    try {
        // The same acceptance checks as the first load: signature and allocated size.
        if (readRecMem(Ofs, size) && recMem_.matches(0, "FILE") && BytesAllocatedOnDisk() == size) {
            ApplyFixup(recOwned_.data(), static_cast<uint32_t>(recOwned_.size()));
            CopyAttributeBodies();
        }
    } catch (...) {
        freeRecMem();
        throw;
    }
    freeRecMem();
}

// Each on-disk attribute hands its body to the first parsed attribute that matches its type, name,
// data size and residency and that does not yet own a body.
void TFileRecord::CopyAttributeBodies() {
    if (fAttributes.empty() || hasFlag(rfBodiesLoaded)) return;
    if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "fAttributes.count=%d", {static_cast<int64_t>(fAttributes.size())});
    const TByteView rec = recordView();
    uint64_t at = recMem_.le16(HeaderFirstAttribute);
    while (rec.has(at, 16)) {
        const uint32_t type = rec.le32(at);
        const uint32_t length = rec.le32(at + 4);
        if (length == 0 || type == 0xFFFFFFFF || static_cast<int32_t>(type) >= 0x200) break;
        const bool resident = rec.u8(at + 0x08) == 0;
        const std::string attrName = TAttribute::ReadName(*this, at);
        // Sizes come from standard NTFS header offsets: the value length at 0x10 for resident
        // attributes, the data size at 0x30 for non-resident ones.
        const int64_t size = resident ? int64_t{rec.le32(at + 0x10)} : static_cast<int64_t>(rec.le64(at + 0x30));
        if (wouldLog(LL_DEBUG))
            logf(LL_DEBUG, "Trying to copy body of attrType %x; attrName=%s, attrDataSize=%d", {type, attrName, size});
        for (auto& a : fAttributes) {
            if (a->fType != type || a->fName != attrName || a->getDataSize() != size ||
                (a->fFlags & TAttribute::afOwnsBody) != 0 || a->isResident() != resident)
                continue;
            // The body's offset within the record, taken from 0x14 (resident value) or 0x20 (run
            // list); the take calls accept only 16-bit offsets.
            const uint64_t ofs = at + rec.le16(at + (resident ? 0x14 : 0x20));
            if (ofs <= UINT16_MAX) {
                if (resident)
                    a->takeResidentBody(static_cast<uint16_t>(ofs));
                else
                    a->takeRunList(static_cast<uint16_t>(ofs));
                if (wouldLog(LL_DEBUG)) logf(LL_DEBUG, "attrType %x properly copied into memory", {type});
            }
            // After the first full match no other parsed attribute is tried for this header.
            break;
        }
        at += length;
    }
    // Set even when nothing matched, so the copy is not attempted a second time.
    fFlags |= rfBodiesLoaded;
}

// ---------------------------------------------------------------------------------------------------------
// File-level questions

int64_t TFileRecord::getParentMFTNo() const {
    if (fFileName != nullptr) {
        const int64_t parent = fFileName->parentReference & MftNoMask;
        // A zero parent becomes 5, the root folder's record number in NTFS. A placeholder record's
        // parent is 0 for the root itself and 5 otherwise.
        return parent == 0 ? 5 : parent;
    }
    if (hasFlag(rfPlaceholder)) return MFTNo == 5 ? 0 : 5;
    return 0;
}

std::string TFileRecord::getFileName() const { return fFileName != nullptr ? fFileName->name : std::string(); }
uint32_t TFileRecord::getFileAttributes() const { return fFileName != nullptr ? fFileName->fileFlags : 0; }
uint32_t TFileRecord::getCreationTime() const { return fFileName != nullptr ? fFileName->creationTime : 0; }
uint32_t TFileRecord::getModificationTime() const { return fFileName != nullptr ? fFileName->modificationTime : 0; }
uint32_t TFileRecord::getAccessTime() const { return fFileName != nullptr ? fFileName->accessTime : 0; }

bool TFileRecord::isDirectory() const {
    return fFileName != nullptr && (fFileName->fileFlags & TAttributeFilename::DirectoryFlag) != 0;
}

// Classifies the data's clusters against the volume bitmap. A resident body is marked rfDataFree;
// an invalid or empty one is marked in use. Otherwise runs are counted, with sparse runs as free,
// and rfDataFree is set only when some clusters were counted and none of them is in use.
void TFileRecord::CheckDataClustersFree() {
    TNTFSVolume* vol = fVolume;
    if (vol == nullptr || vol->clusbitmap.empty() || dataObj == nullptr) return;
    if (dataObj->isResident()) {
        fFlags |= rfDataFree;
        return;
    }
    if (!dataObj->isValid() || dataObj->getDataSize() <= 0) {
        fFlags |= rfDataInUse;
        return;
    }
    uint64_t used = 0, free = 0;
    TRunCursor cursor;
    int64_t lcn;
    uint32_t length;
    const int64_t clusters = vol->ntfsparams->CountOfClusters;
    // The walk ends at the first run whose LCN lies outside -1 up to the volume's cluster count.
    while (dataObj->NextRun(cursor, lcn, length) && lcn >= -1 && lcn < clusters) {
        if (lcn == -1)
            free += length;
        else
            vol->countClusters(lcn, length, used, free);
    }
    if (used == 0 && free == 0)
        fFlags |= rfDataInUse;
    else if (used == 0)
        fFlags |= rfDataFree;
    else
        fFlags |= rfDataInUse;
}

bool TFileRecord::SelectDataStream(const std::string& name) {
    // An empty name looks up the unnamed data again, through the list if needed. An unknown stream
    // name leaves dataObj as it was, and the result then reflects the current dataObj.
    if (name.empty()) {
        dataObj = FindAttribute(atData, 0, 0, false, std::string(), 0);
    } else {
        auto it = fStreams.find(name);
        if (it != fStreams.end()) dataObj = it->second;
    }
    return dataObj != nullptr && dataObj->isValid();
}

bool TFileRecord::ReadData(int64_t& offset, uint32_t count, bool decompress, uint32_t& bytesRead, uint32_t bufSize,
                           void* buffer) {
    bytesRead = 0;
    // A count larger than the buffer fails with bytesRead 0.
    if (count > bufSize) return false;
    try {
        rebuildEmptyList();
        if (dataObj == nullptr) return false;
        // Nothing behind what the data can hold, whatever a damaged data size says.
        const int64_t size = dataObj->getBoundedDataSize();
        // Empty data is a success with nothing read.
        if (size == 0) return true;
        if (size < 0 || offset < 0 || offset >= size) return false;
        // With size 1000, offset 900 and count 512, only 100 bytes are read; offset then advances
        // by the bytes actually read.
        const auto n = static_cast<uint32_t>(std::min<int64_t>(count, size - offset));
        bytesRead = static_cast<uint32_t>(dataObj->ReadNonResidentBody(buffer, bufSize, offset, n, false, decompress));
        offset += bytesRead;
        return bytesRead == n;
    } catch (const std::exception& e) {
        logf(LL_ERROR, "EXCEPTION occured: %s", {e.what()});
        return false;
    }
}

void TFileRecord::ReInitAllNonResidentAttr(bool full) {
    if (wouldLog(LL_DEBUG))
        logf(LL_DEBUG, "ReInitAllNonResidentAttr: %s @ %d (%d)", {getFileName(), Ofs, full ? 1 : 0});
    rebuildEmptyList();
    if (fIndexRoot == nullptr) return;
    // The allocation attribute is marked valid again before the index is read.
    if (fIndexRoot->IndexAllocAttr != nullptr) fIndexRoot->IndexAllocAttr->setValid(true);
    // full walks the whole index; otherwise the index is sampled, and only while nothing has been
    // sampled yet.
    if (full)
        fIndexRoot->ReadIndex(roReadIndex | roWalkIndexNodes);
    else if (fIndexRoot->sampledCount == 0)
        fIndexRoot->ReadIndex(roReadIndex | roWalkIndexNodes | roSampling);
}

// ---------------------------------------------------------------------------------------------------------
// TBaseFileRecordCont

TBaseFileRecordCont::~TBaseFileRecordCont() {
    // Only a record this holder loaded itself is deleted; borrowed or assigned ones are left
    // alone.
    if (owns) delete record;
}

TFileRecord* TBaseFileRecordCont::GetRecord() {
    if (record == nullptr && volume != nullptr) LoadRecord();
    return record;
}

void TBaseFileRecordCont::LoadRecord() {
    // Record 0 has no base, and loading_ blocks re-entry while the base loads.
    if (record != nullptr || MFTNo == 0 || volume == nullptr || loading_) return;
    TFlagScope loading(loading_);
    if (volume->MFT) {
        record = TFileRecord::CreateFromMFTNo(volume, MFTNo, TFileRecord::roReadIndex | TFileRecord::roWalkIndexNodes |
                                                                 TFileRecord::roParse)
                     .release();
        owns = true;
    } else if (volume->pools) {
        // On a rebuilt volume, the first found record with the number that carries an attribute
        // list becomes the base; the tables keep owning it.
        auto& table = volume->pools->recordPoolSMFTNo;
        std::vector<TFileRecord*> candidates;
        for (TFileRecord* r = table.findFirst(MFTNo); r != nullptr; r = table.findNext(MFTNo)) candidates.push_back(r);
        for (TFileRecord* r : candidates)
            if (r->fAttrList) {
                record = r;
                owns = false;
                break;
            }
    }
}
