#pragma once
// Adaptive cumulative frequency table with 16-bit counts.

#include <cstdint>

#include "cli/checked_alloc.hpp"

namespace tildra {

inline constexpr int SYMBOL_COUNT = 257;
inline constexpr int SYM_END = 256;
inline constexpr std::uint16_t FREQ_LIMIT = 8192;

// Every symbol s has a count freq(s) >= 1, its width, and an interval that
// starts at cum(s), the sum of the counts below it; cum(count()) is the total.
//
// The cumulative counts are kept in two levels: symbols are grouped in
// blocks of FREQ_BLOCK; `base` holds the cumulative count at the start of
// each block and `offset` each symbol's cumulative count within its block.
// cum(s) = base[s / FREQ_BLOCK] + offset[s] is the same sum as one flat
// array of cumulative counts, but an update touches one block of offsets and
// the short row of bases instead of every count above the symbol, and a
// search compares against a row of bases and then one block.
inline constexpr int FREQ_BLOCK = 16;
// Room for the bases of the largest table, so that the row is always scanned
// whole, in fixed-length vector steps.
inline constexpr int FREQ_BASES = 32;
inline constexpr int FREQ_MAX_COUNT = (FREQ_BASES - 1) * FREQ_BLOCK;

class FreqTable {
public:
    // Every count 1, so the total equals `count` (at most FREQ_MAX_COUNT).
    FreqTable(int count, std::uint16_t limit);

    std::uint16_t count() const { return count_; }
    std::uint16_t limit() const { return limit_; }
    int blocks() const { return blocks_; }
    std::uint16_t total() const { return base_[blocks_]; }
    std::uint16_t freq(int symbol) const { return freq_[symbol]; }
    std::uint16_t cum(int symbol) const {
        return symbol == count_ ? total() : static_cast<std::uint16_t>(base_[symbol / FREQ_BLOCK] + offset_[symbol]);
    }

private:
    friend void freq_update(FreqTable& table, int symbol, std::uint16_t increment);
    friend int freq_search(const FreqTable& table, std::uint16_t target);
    void rebuild();

    std::uint16_t count_;
    std::uint16_t limit_;
    int blocks_;
    CheckedArray<std::uint16_t> storage_;
    std::uint16_t* freq_;    // blocks * FREQ_BLOCK entries, 0 past the last symbol
    std::uint16_t* offset_;  // blocks * FREQ_BLOCK entries
    std::uint16_t* base_;    // FREQ_BASES entries, the total from blocks on
};

// Adds `increment` to the symbol's count; once the total reaches the limit,
// halves every count, keeping each one odd and so never 0.
void freq_update(FreqTable& table, int symbol, std::uint16_t increment);

// The smallest symbol s below count - 1 with target < cum(s + 1), otherwise
// count - 1: the symbol whose interval holds a target below the total. Since
// cum never decreases, that is the number of interval ends cum(1) ..
// cum(count - 1) at or below the target, counted a block of bases and then
// one block of offsets at a time, without a branch on the data.
int freq_search(const FreqTable& table, std::uint16_t target);

}  // namespace tildra
