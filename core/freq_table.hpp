#pragma once
// Adaptive cumulative frequency table with 16-bit counts.

#include <cstdint>

#include "cli/checked_alloc.hpp"

namespace tildra {

inline constexpr int SYMBOL_COUNT = 257;
inline constexpr int SYM_END = 256;
inline constexpr std::uint16_t FREQ_LIMIT = 8192;

// freq[s] is symbol s's width; cum[s] is where its interval starts and
// cum[count] is the total. Tables kept by freq_update always have
// freq[s] == cum[s+1] - cum[s] >= 1; callers that fill the arrays themselves
// may leave a symbol with a count but an empty interval, which the coder
// never codes and freq_search never finds.
class FreqTable {
public:
    // Every count 1, so the total equals `count`.
    FreqTable(int count, std::uint16_t limit);

    std::uint16_t count() const { return count_; }
    std::uint16_t limit() const { return limit_; }
    std::uint16_t total() const { return cum()[count_]; }
    std::uint16_t* freq() { return storage_.data(); }
    const std::uint16_t* freq() const { return storage_.data(); }
    std::uint16_t* cum() { return storage_.data() + count_; }
    const std::uint16_t* cum() const { return storage_.data() + count_; }

private:
    std::uint16_t count_;
    std::uint16_t limit_;
    CheckedArray<std::uint16_t> storage_;  // freq[count] then cum[count + 1]
};

// Adds `increment` to the symbol's count and every cumulative count above it;
// once the total reaches the limit, halves every count, keeping each one odd
// and so never 0.
void freq_update(FreqTable& table, int symbol, std::uint16_t increment);

// The smallest symbol s below count - 1 with target < cum[s + 1], otherwise
// count - 1: the symbol whose interval holds a target below the total.
// Since cum never decreases, that symbol is the number of interval ends
// cum[1] .. cum[count - 1] at or below the target: one pass of independent
// comparisons, which the compiler turns into vector code, in place of a
// halving search whose unpredictable steps depend on each other.
int freq_search(const FreqTable& table, std::uint16_t target);

}  // namespace tildra
