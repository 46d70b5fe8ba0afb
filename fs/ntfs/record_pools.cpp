/*
 * Implements TRecordTable as a map from each key to a vector of records, plus a list of keys in
 * the order they first came, and frees the records that TRecordPools owns. findFirst/findNext and
 * first/next keep separate positions, so a walk of one key and a walk of all records can run side
 * by side.
 */
#include "fs/ntfs/record_pools.h"

#include "fs/ntfs/file_record.h"
#include "fs/ntfs/ntfs_volume.h"

TRecordPools::~TRecordPools() {
    // Each record is deleted once: recordPoolSMFTNo is not walked, as it owns no records of its
    // own.
    for (TFileRecord* r = recordPoolPMFTNo.first(); r != nullptr; r = recordPoolPMFTNo.next()) delete r;
    for (TFileRecord* r = FoundExtRecordsByBaseMFTNo.first(); r != nullptr;
         r = FoundExtRecordsByBaseMFTNo.next())
        delete r;
    for (TFileRecord* r : listedByOwnNumberOnly) delete r;
}

void TRecordTable::add(TFileRecord* record, int64_t key) {
    std::vector<TFileRecord*>& list = byKey_[key];
    if (list.empty()) keys_.push_back(key);
    list.push_back(record);
    ++count_;
}

TFileRecord* TRecordTable::find(int64_t key) const {
    const auto it = byKey_.find(key);
    return it != byKey_.end() && !it->second.empty() ? it->second.front() : nullptr;
}

TFileRecord* TRecordTable::findFirst(int64_t key) {
    const auto it = byKey_.find(key);
    keyList_ = it != byKey_.end() ? &it->second : nullptr;
    keyPos_ = 0;
    return keyList_ != nullptr && !keyList_->empty() ? keyList_->front() : nullptr;
}

TFileRecord* TRecordTable::findNext(int64_t /*key*/) {
    if (keyList_ == nullptr || keyPos_ + 1 >= keyList_->size()) return nullptr;
    return (*keyList_)[++keyPos_];
}

TFileRecord* TRecordTable::first() {
    allKey_ = 0;
    allPos_ = 0;
    return atAllPosition();
}

TFileRecord* TRecordTable::next() {
    if (allKey_ >= keys_.size()) return nullptr;
    // Keys A (two records) and B (one): first gives A[0], next A[1], then allPos_ 2 runs past A
    // and atAllPosition moves on to B[0]; the next call after that gives null.
    ++allPos_;
    return atAllPosition();
}

TFileRecord* TRecordTable::atAllPosition() {
    for (; allKey_ < keys_.size(); ++allKey_, allPos_ = 0) {
        const std::vector<TFileRecord*>& list = byKey_[keys_[allKey_]];
        if (allPos_ < list.size()) return list[allPos_];
    }
    return nullptr;
}
