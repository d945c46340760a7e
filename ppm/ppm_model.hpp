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
    void add(int byte) { bits[byte >> 6] |= std::uint64_t{1} << (byte & 63); }
};

// What decides the coded bytes of one step: the interval of one symbol and
// the total of all widths in the context's coding table. A byte value's width
// is its count unless it is excluded (or has no count, and so no entry); qor_b
// adds the recency boost to the symbol the context counted last. Summing the
// widths of a context's entries in byte order gives the same cumulative
// counts as the full table of 257 symbols.
struct Interval {
    std::uint32_t start;
    std::uint32_t width;
    std::uint32_t total;
};

// A symbol with its interval, and where a byte value coded there stands
// among the record's inline entries (0 when the record is dense or for the
// escape), so that the update need not look for it again.
struct Found {
    int symbol;
    Interval interval;
    int position = 0;
};

// `symbol` and its interval if the context can code it there (a byte value it
// has that is not excluded), otherwise the escape and its interval.
template <typename Variant>
Found symbol_interval(const ContextStore<Variant>& store, const ContextStats& stats,
                         const ExclusionSet& excluded, int symbol);

template <typename Variant>
std::uint32_t table_total(const ContextStore<Variant>& store, const ContextStats& stats,
                          const ExclusionSet& excluded);

// The symbol whose interval holds `target`: a byte value, or SYM_ESCAPE for
// every target at or above the bytes' share.
template <typename Variant>
Found find_symbol(const ContextStore<Variant>& store, const ContextStats& stats, const ExclusionSet& excluded,
                  std::uint16_t target, std::uint32_t total);

// The same three with nothing excluded, as at the first step of every
// symbol: the widths of the byte values then add up to the record's total
// less its escape count (with the boost in qor_b), so none of them needs an
// exclusion test and the total needs no sum.
template <typename Variant>
Found open_interval(const ContextStore<Variant>& store, const ContextStats& stats, int symbol);

template <typename Variant>
std::uint32_t open_total(const ContextStore<Variant>& store, const ContextStats& stats);

template <typename Variant>
Found find_open_symbol(const ContextStore<Variant>& store, const ContextStats& stats, std::uint16_t target,
                       std::uint32_t total);

// Adds every byte value the context has to the exclusions.
template <typename Variant>
void exclude_all(const ContextStore<Variant>& store, const ContextStats& stats, ExclusionSet& excluded);

template <typename Variant>
ModelCounts encode_stream(ByteReader& input, ByteWriter& output);

template <typename Variant>
DecodeResult decode_stream(ByteReader& input, ByteWriter& output);

}  // namespace tildra::ppm
