#pragma once
// The two PPM programs run the same store and coding loops; everything in
// which they differ is one of these switches.

namespace tildra::ppm {

// qor_a: once the pool is exhausted, unseen contexts get the shared empty
// record, which is never stored or updated; the order -1 record never learns.
struct FixedPool {
    static constexpr bool recycles_least_recently_used = false;
    static constexpr bool boosts_last_symbol = false;
    static constexpr bool updates_order_minus1 = false;
};

// qor_b: an unseen context takes over the least recently used record once the
// pool is exhausted; every context widens the symbol it coded last; the order
// -1 record learns like any other.
struct Recycling {
    static constexpr bool recycles_least_recently_used = true;
    static constexpr bool boosts_last_symbol = true;
    static constexpr bool updates_order_minus1 = true;
};

}  // namespace tildra::ppm
