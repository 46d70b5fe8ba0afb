#pragma once
// TRecordPools: the tables of FILE records that the lost-file search found on a medium, shared (by shared
// pointer) by the analyser and every volume it rebuilds, so that the records outlive every volume and item
// that borrows them. A record is kept under its parent's MFT number (recordPoolPMFTNo; the table owns it),
// under its own number (recordPoolSMFTNo; the same records, not owned again), and extension records under
// their base record's number (FoundExtRecordsByBaseMFTNo; owned). Several records may share a key; a search
// takes the matches into a list before it does anything that could search or grow a table.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class TFileRecord;
class TNTFSVolume;

// Records by a 64-bit key, any number per key, with the walks of the engine's hash table: findFirst/findNext
// over the records of one key in the order they were added, first/next over all of them (key by key, in the
// order the keys first came). Adding goes to its key's list at once: a folder of a hundred thousand found
// files costs no more per record than one of ten (an open-addressing table with repeated keys probes past
// every record of the key). A walk sees records added during it when they come behind its position. Not
// owning.
class TRecordTable {
  public:
    void add(TFileRecord* record, int64_t key);
    int64_t count() const { return count_; }
    // The first record of the key, or null.
    TFileRecord* find(int64_t key) const;
    TFileRecord* findFirst(int64_t key);
    // The next record of the key that findFirst began (the argument is that key).
    TFileRecord* findNext(int64_t key);
    TFileRecord* first();
    TFileRecord* next();

  private:
    // The record at the first/next position, moving on past the end of a key's list; null at the end.
    TFileRecord* atAllPosition();

    std::unordered_map<int64_t, std::vector<TFileRecord*>> byKey_;
    std::vector<int64_t> keys_;
    int64_t count_ = 0;
    // findFirst/findNext: the key's list and the position in it.
    const std::vector<TFileRecord*>* keyList_ = nullptr;
    size_t keyPos_ = 0;
    // first/next: the position in keys_ and in that key's list.
    size_t allKey_ = 0;
    size_t allPos_ = 0;
};

class TRecordPools {
  public:
    TRecordPools() = default;
    ~TRecordPools();
    TRecordPools(const TRecordPools&) = delete;
    TRecordPools& operator=(const TRecordPools&) = delete;

    TRecordTable recordPoolPMFTNo;
    TRecordTable recordPoolSMFTNo;
    TRecordTable FoundExtRecordsByBaseMFTNo;
    // Records listed under their own number only (a root "." and the placeholder of the root folder): owned
    // here, as no entry under a parent's number holds them.
    std::vector<TFileRecord*> listedByOwnNumberOnly;
    // The volume the found records were parsed with; records that no rebuilt volume took still refer to it.
    std::unique_ptr<TNTFSVolume> parseVolume;
};
