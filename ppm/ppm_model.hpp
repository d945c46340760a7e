#pragma once
// PPM coding of qor_a and qor_b: each byte is tried in its contexts of orders
// 5 down to 0, with an escape wherever the context has not seen it, and at
// order -1 at the latest; byte values offered at a higher order are excluded
// below it.

#include "core/byte_io.hpp"
#include "core/stream_result.hpp"
#include "ppm/context_store.hpp"

namespace tildra::ppm {

// Byte values offered with a nonzero width at a higher order while the
// current symbol is being coded. The escape is never excluded.
struct ExclusionSet {
    std::uint64_t bits[4] = {0, 0, 0, 0};

    bool has(int byte) const { return (bits[byte >> 6] >> (byte & 63)) & 1; }
    void add_all_of(const ContextStats& stats) {
        for (int w = 0; w < 4; ++w) {
            bits[w] |= stats.present[w];
        }
    }
};

// The part of a context's coding table that decides the coded bytes: the
// interval of one symbol and the total of all widths. A byte's width is its
// count unless it is excluded; qor_b adds the boost to the symbol the context
// coded last.
struct Interval {
    std::uint32_t start;
    std::uint32_t width;
    std::uint32_t total;
};

template <typename Variant>
Interval symbol_interval(const ContextStats& stats, const ExclusionSet& excluded, int symbol);

// The symbol whose interval holds `target` (a byte value, or SYM_ESCAPE for
// every target at or above the bytes' share), with its interval.
struct Found {
    int symbol;
    Interval interval;
};

template <typename Variant>
std::uint32_t table_total(const ContextStats& stats, const ExclusionSet& excluded);

template <typename Variant>
Found find_symbol(const ContextStats& stats, const ExclusionSet& excluded, std::uint16_t target, std::uint32_t total);

// Counts one coding step: `symbol` gains 6 and `credited` (the symbol itself
// where it was coded, the escape where it escaped) gains 4.
template <typename Variant>
void update_stats(ContextStore<Variant>& store, ContextStats& stats, int symbol, int credited);

template <typename Variant>
ModelCounts encode_stream(ByteReader& input, ByteWriter& output);

template <typename Variant>
DecodeResult decode_stream(ByteReader& input, ByteWriter& output);

}  // namespace tildra::ppm
