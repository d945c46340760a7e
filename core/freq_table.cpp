#include "core/freq_table.hpp"

#include <cstdlib>

namespace tildra {
namespace {

int padded(int n) { return (n + FREQ_BLOCK - 1) / FREQ_BLOCK * FREQ_BLOCK; }

}  // namespace

FreqTable::FreqTable(int count, std::uint16_t limit)
    : count_(static_cast<std::uint16_t>(count)),
      limit_(limit),
      blocks_((count + FREQ_BLOCK - 1) / FREQ_BLOCK),
      storage_(static_cast<std::size_t>(2 * padded(count) + FREQ_BASES)) {
    if (count < 1 || count > FREQ_MAX_COUNT) {
        std::abort();  // no table of the system comes near this
    }
    freq_ = storage_.data();
    offset_ = freq_ + padded(count);
    base_ = offset_ + padded(count);
    for (int i = 0; i < padded(count); ++i) {
        freq_[i] = i < count ? 1 : 0;
    }
    rebuild();
}

// Both levels of cumulative counts from the counts.
void FreqTable::rebuild() {
    std::uint16_t running = 0;
    for (int b = 0; b < blocks_; ++b) {
        base_[b] = running;
        std::uint16_t within = 0;
        for (int k = 0; k < FREQ_BLOCK; ++k) {
            offset_[b * FREQ_BLOCK + k] = within;
            within = static_cast<std::uint16_t>(within + freq_[b * FREQ_BLOCK + k]);
        }
        running = static_cast<std::uint16_t>(running + within);
    }
    for (int b = blocks_; b < FREQ_BASES; ++b) {
        base_[b] = running;
    }
}

// Built twice, for AVX2 and for plain x86-64, and picked at load time. The
// fixed-length loops over 16-bit lanes with a condition per lane become a few
// masked vector adds and compares.
__attribute__((target_clones("avx2", "default"))) void freq_update(FreqTable& table, int symbol,
                                                                   std::uint16_t increment) {
    table.freq_[symbol] = static_cast<std::uint16_t>(table.freq_[symbol] + increment);
    const auto block = static_cast<std::uint16_t>(symbol / FREQ_BLOCK);
    const auto in_block = static_cast<std::uint16_t>(symbol % FREQ_BLOCK);
    std::uint16_t* offset = table.offset_ + block * FREQ_BLOCK;
    for (std::uint16_t k = 0; k < FREQ_BLOCK; ++k) {
        offset[k] = static_cast<std::uint16_t>(offset[k] + (k > in_block ? increment : 0));
    }
    std::uint16_t* base = table.base_;
    for (std::uint16_t b = 0; b < FREQ_BASES; ++b) {
        base[b] = static_cast<std::uint16_t>(base[b] + (b > block ? increment : 0));
    }
    if (table.total() < table.limit_) {
        return;
    }
    for (int i = 0; i < table.count_; ++i) {
        table.freq_[i] = static_cast<std::uint16_t>((table.freq_[i] >> 1) | 1);
    }
    table.rebuild();
}

__attribute__((target_clones("avx2", "default"))) int freq_search(const FreqTable& table, std::uint16_t target) {
    if (target >= table.total()) {
        return table.count_ - 1;  // only a damaged stream asks for this
    }
    // Below the total, the bases past the last block (the total) and the
    // offsets past the last symbol (its block's whole share) never count, so
    // both rows are scanned whole.
    std::uint16_t block = 0;
    for (int b = 1; b < FREQ_BASES; ++b) {
        block = static_cast<std::uint16_t>(block + (table.base_[b] <= target ? 1 : 0));
    }
    const auto rest = static_cast<std::uint16_t>(target - table.base_[block]);
    const std::uint16_t* offset = table.offset_ + block * FREQ_BLOCK;
    std::uint16_t below = 0;
    for (int k = 1; k < FREQ_BLOCK; ++k) {
        below = static_cast<std::uint16_t>(below + (offset[k] <= rest ? 1 : 0));
    }
    return block * FREQ_BLOCK + below;
}

}  // namespace tildra
