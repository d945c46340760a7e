#include "lib/core/freq_table.hpp"

#include <cstdlib>

namespace tildra {
namespace freq_detail {

constexpr std::array<std::uint64_t, FREQ_MAX_TOTAL + 1> TOTAL_RECIPROCALS = [] {
    std::array<std::uint64_t, FREQ_MAX_TOTAL + 1> reciprocals{};
    for (std::uint64_t d = 2; d <= FREQ_MAX_TOTAL; ++d) {
        reciprocals[d] = ~std::uint64_t{0} / d + 1;
    }
    return reciprocals;
}();

}  // namespace freq_detail

FreqTable::FreqTable(int count, std::uint16_t limit)
    : base_{}, total_(0), reciprocal_(0), count_(static_cast<std::uint16_t>(count)), limit_(limit), offset_{}, freq_{} {
    if (count < 2 || count > FREQ_MAX_COUNT || limit > FREQ_MAX_TOTAL || limit <= count) {
        std::abort();  // no table of the system comes near this
    }
    for (int s = 0; s < count; ++s) {
        freq_[s] = 1;
    }
    rebuild();
    total_changed();
}

void FreqTable::halve() {
    // (count >> 1) | 1 for every symbol; the lanes past the last symbol stay
    // 0.
    for (std::uint16_t& f : freq_) {
        f = static_cast<std::uint16_t>(f == 0 ? 0 : (f >> 1) | 1);
    }
    rebuild();
}

// Both levels of cumulative counts from the counts.
void FreqTable::rebuild() {
    std::uint16_t running = 0;
    for (unsigned b = 0; b < FREQ_MAX_BLOCKS; ++b) {
        base_[b] = running;
        std::uint16_t within = 0;
        for (unsigned k = b * FREQ_BLOCK; k < (b + 1) * FREQ_BLOCK; ++k) {
            offset_[k] = within;
            within = static_cast<std::uint16_t>(within + freq_[k]);
        }
        running = static_cast<std::uint16_t>(running + within);
    }
    total_ = running;
}

}  // namespace tildra
