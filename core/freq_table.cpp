#include "core/freq_table.hpp"

namespace tildra {

FreqTable::FreqTable(int count, std::uint16_t limit)
    : count_(static_cast<std::uint16_t>(count)),
      limit_(limit),
      storage_(static_cast<std::size_t>(2 * count + 1)) {
    std::uint16_t* f = freq();
    std::uint16_t* c = cum();
    c[0] = 0;
    for (int i = 0; i < count_; ++i) {
        f[i] = 1;
        c[i + 1] = static_cast<std::uint16_t>(c[i] + f[i]);
    }
}

// Built twice, for AVX2 and for plain x86-64, and picked at load time: the
// addition loop runs on twice as many counts per instruction where it can.
__attribute__((target_clones("avx2", "default"))) void freq_update(FreqTable& table, int symbol,
                                                                   std::uint16_t increment) {
    std::uint16_t* f = table.freq();
    std::uint16_t* c = table.cum();
    const int count = table.count();
    f[symbol] = static_cast<std::uint16_t>(f[symbol] + increment);
    // A straight loop over the entries above the symbol: the compiler turns it
    // into vector additions.
    for (int i = symbol + 1; i <= count; ++i) {
        c[i] = static_cast<std::uint16_t>(c[i] + increment);
    }
    if (c[count] < table.limit()) {
        return;
    }
    c[0] = 0;
    for (int i = 0; i < count; ++i) {
        f[i] = static_cast<std::uint16_t>((f[i] >> 1) | 1);
        c[i + 1] = static_cast<std::uint16_t>(c[i] + f[i]);
    }
}

__attribute__((target_clones("avx2", "default"))) int freq_search(const FreqTable& table, std::uint16_t target) {
    const std::uint16_t* cum = table.cum();
    const int last = table.count() - 1;
    // 16-bit lanes throughout: the count never exceeds count - 1 < 65536.
    std::uint16_t below = 0;
    for (int i = 1; i <= last; ++i) {
        below = static_cast<std::uint16_t>(below + (cum[i] <= target ? 1 : 0));
    }
    return below;
}

}  // namespace tildra
