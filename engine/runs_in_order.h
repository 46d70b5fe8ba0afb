#pragma once
// TRunsInOrder: whether one file's data holds a range of a volume's allocation blocks [first, last] in order, told
// from its runs as the file lists them (a run: count blocks from a block, or a hole). The answer is yes when a run
// holds first and the runs behind it go on block for block, with no hole and no jump, up to last. A reader feeds a
// file's runs one after the other until add answers false (the answer is known) or the runs end.

#include <cstdint>

class TRunsInOrder {
public:
    TRunsInOrder(int64_t first, int64_t last) : first_(first), last_(last) {}

    // The next run of the file: count blocks from block (block < 0: a hole of count blocks). False once the answer
    // is known.
    bool add(int64_t block, int64_t count) {
        if (done_ || count <= 0) return !done_;
        if (next_ < 0) {
            // Not reached yet: a run that holds first starts the answer.
            if (block < 0 || first_ < block || first_ - block >= count) return true;
            next_ = block;
        } else if (block != next_) {
            done_ = true;
            return false;
        }
        next_ = block + count;
        if (next_ > last_) {
            done_ = true;
            holds_ = true;
        }
        return !done_;
    }
    bool holds() const { return holds_; }

private:
    int64_t first_;
    int64_t last_;
    // The block the next run must begin at once first is reached; -1 before.
    int64_t next_ = -1;
    bool done_ = false;
    bool holds_ = false;
};
