#pragma once
// Adaptive cumulative frequency table with 16-bit counts.

#include <array>
#include <bit>
#include <cstdint>

#include "lib/core/format.hpp"
#include "lib/platform/lanes.hpp"

namespace tildra {

using format::FREQ_LIMIT;
using format::SYM_END;
using format::SYMBOL_COUNT;

// Every symbol s has a count freq(s) >= 1, its width, and an interval that
// starts at cum(s), the sum of the counts below it; cum(count()) is the total.
//
// The cumulative counts are kept in two levels: symbols are grouped in
// blocks of FREQ_BLOCK; the base row holds the cumulative count at the start
// of each block and the offset row, for each symbol, the cumulative count of
// the symbols before it within its block. cum(s) = base(s / FREQ_BLOCK) +
// offset(s) is the same sum as one flat array of cumulative counts, but an
// update touches one block's offsets and the short base row instead of
// every count above the symbol, and a search compares against the base row
// and then one block. The offsets and the counts are each one array indexed
// by symbol, so that the coder reaches a symbol's entries with the symbol
// itself as the index (keeping each block's offsets and counts on one cache
// line instead made zarn's decoder 2% slower).
inline constexpr unsigned FREQ_BLOCK = 16;
inline constexpr unsigned FREQ_MAX_BLOCKS = 17;
inline constexpr int FREQ_MAX_COUNT = FREQ_MAX_BLOCKS * FREQ_BLOCK;
// The largest total the coder divides by.
inline constexpr std::uint16_t FREQ_MAX_TOTAL = FREQ_LIMIT;

namespace freq_detail {

// For every total d from 2 on, 2^64 / d rounded up. Then the high half of
// n * reciprocal is exactly n / d for every 32-bit n: the product is
// n / d * 2^64 plus n * e / d with 0 <= e < d, so it exceeds n / d * 2^64 by
// less than 2^32, while n / d * 2^64 lies at least 2^64 / d, 2^51 or more,
// below the next multiple of 2^64. A table rather than a division per update
// keeps the divider free.
extern const std::array<std::uint64_t, FREQ_MAX_TOTAL + 1> TOTAL_RECIPROCALS;

}  // namespace freq_detail

struct FreqFound;

class alignas(64) FreqTable {
public:
    // Every count 1, so the total equals `count` (2 .. FREQ_MAX_COUNT); the
    // limit is at most FREQ_MAX_TOTAL and above `count`.
    FreqTable(int count, std::uint16_t limit);
    // The system's table: SYMBOL_COUNT symbols, halved at FREQ_LIMIT.
    FreqTable() : FreqTable(SYMBOL_COUNT, FREQ_LIMIT) {}

    std::uint16_t count() const { return count_; }
    std::uint16_t limit() const { return limit_; }
    std::uint16_t total() const { return total_; }
    std::uint16_t freq(int symbol) const { return freq_[symbol]; }
    // The start of a symbol's interval, for symbols below count().
    std::uint16_t start(int symbol) const {
        return static_cast<std::uint16_t>(base_[static_cast<unsigned>(symbol) / FREQ_BLOCK] + offset_[symbol]);
    }
    std::uint16_t cum(int symbol) const { return symbol == count_ ? total() : start(symbol); }

    // value / total(), by one multiplication.
    std::uint32_t divide_by_total(std::uint32_t value) const { return platform::high_product(value, reciprocal_); }

private:
    friend bool freq_add(FreqTable& table, int symbol, std::uint16_t increment);
    friend void freq_halve(FreqTable& table);
    friend FreqFound freq_find(const FreqTable& table, std::uint16_t target);

    static unsigned lane(int symbol) { return static_cast<unsigned>(symbol) % FREQ_BLOCK; }
    // The offsets of the block that holds `symbol`, as a row of FREQ_BLOCK.
    static unsigned row(int symbol) { return static_cast<unsigned>(symbol) / FREQ_BLOCK * FREQ_BLOCK; }
    void halve();
    void rebuild();
    void total_changed() { reciprocal_ = freq_detail::TOTAL_RECIPROCALS[total_]; }

    // The base row: the cumulative count at the start of each block; past
    // the last block, the total. Lanes 1 .. 16 are what the search compares
    // and the update raises, as one row of 16.
    std::uint16_t base_[FREQ_MAX_BLOCKS];
    std::uint16_t total_;
    std::uint64_t reciprocal_;  // of the total
    std::uint16_t count_;
    std::uint16_t limit_;
    // Counts past the last symbol are 0; so the offsets there, raised by
    // the last block's base, come to the total.
    alignas(64) std::uint16_t offset_[FREQ_MAX_COUNT];
    std::uint16_t freq_[FREQ_MAX_COUNT];
};

namespace freq_detail {

static_assert(platform::ROW_LANES == FREQ_BLOCK, "a block's offsets are one row of lanes");

// One bit for every one of the 16 lanes from `row` on that is above the
// target, lane 0 lowest, with the rows' lanes raised by `raise` first. Every
// row this is asked about never decreases and holds at most 8192 once
// raised, and the target is below 8192, so the lanes at most the target come
// first.
inline std::uint32_t lanes_above(const std::uint16_t* row, std::uint16_t raise, std::uint16_t target) {
    return platform::row_above(row, raise, target);
}

// How many leading lanes are at most the target: where the first lane above
// it starts, or 16 when there is none.
inline unsigned leading_lanes(std::uint32_t above) {
    return static_cast<unsigned>(std::countr_zero(above | std::uint32_t{1} << 16));
}

}  // namespace freq_detail

// Adds `increment` to the symbol's count; true when the total has reached
// the limit, and then the table must go through freq_halve before it codes
// again. The coding loops halve outside their innermost loop, which then
// makes no call and keeps the coder's registers out of memory.
inline bool freq_add(FreqTable& table, int symbol, std::uint16_t increment) {
    const unsigned block = static_cast<unsigned>(symbol) / FREQ_BLOCK;
    table.freq_[symbol] = static_cast<std::uint16_t>(table.freq_[symbol] + increment);
    platform::row_add_from(table.offset_ + FreqTable::row(symbol), FreqTable::lane(symbol) + 1, increment);
    platform::row_add_from(table.base_ + 1, block, increment);
    table.total_ = static_cast<std::uint16_t>(table.total_ + increment);
    if (table.total_ >= table.limit_) [[unlikely]] {
        return true;
    }
    table.total_changed();
    return false;
}

// Halves every count, keeping each one odd and so never 0.
inline void freq_halve(FreqTable& table) {
    table.halve();
    table.total_changed();
}

// freq_add, then the halving when it is due.
inline void freq_update(FreqTable& table, int symbol, std::uint16_t increment) {
    if (freq_add(table, symbol, increment)) [[unlikely]] {
        freq_halve(table);
    }
}

// A symbol with its interval, as the search finds them.
struct FreqFound {
    int symbol;
    std::uint16_t start;
    std::uint16_t width;
};

// The smallest symbol s below count - 1 with target < cum(s + 1), otherwise
// count - 1: the symbol whose interval holds a target below the total. Since
// cum never decreases, that is the number of interval ends cum(1) ..
// cum(count - 1) at or below the target, counted on the base row and then
// within one block. The interval comes from the block and lane the search
// ends on, so that the decoder need not find them again from the symbol.
//
// Two rounds of compares lie on the decoder's critical path, and two ways
// of shortening that path were measured slower in zarn's decoder: counting
// over all 17 blocks in one pass (the starts formed from the base row and
// the offsets ahead of the target) was 15% slower, and finding the block by
// comparing code - low with the quotient times the block starts, so that
// the division ran beside that round, was 6% slower.
inline FreqFound freq_find(const FreqTable& table, std::uint16_t target) {
    if (target >= table.total()) [[unlikely]] {
        const int last = table.count_ - 1;  // only a damaged stream asks for this
        return {last, table.start(last), table.freq(last)};
    }
    using freq_detail::lanes_above;
    using freq_detail::leading_lanes;
    // Base lanes 1 .. 16 are the starts of blocks 1 .. 16, or the total,
    // above the target, past the last block: the number of those lanes at
    // most the target is the target's block. A block's lanes, raised by
    // the block's base, are the starts of its symbols; lane 0 is the base
    // itself, at most the target, and when every lane is at most the target,
    // the target falls in the block's last symbol.
    const unsigned block = leading_lanes(lanes_above(table.base_ + 1, 0, target));
    const std::uint16_t block_base = table.base_[block];
    const std::uint16_t* const offsets = table.offset_ + block * FREQ_BLOCK;
    const unsigned lane = leading_lanes(lanes_above(offsets, block_base, target)) - 1;
    const unsigned symbol = block * FREQ_BLOCK + lane;
    return {static_cast<int>(symbol), static_cast<std::uint16_t>(block_base + offsets[lane]), table.freq_[symbol]};
}

inline int freq_search(const FreqTable& table, std::uint16_t target) { return freq_find(table, target).symbol; }

}  // namespace tildra
