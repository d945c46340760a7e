#pragma once
// PPM coding of qor_a and qor_b: each byte is tried in its contexts of orders
// 5 down to 0, with an escape wherever the context has not seen it, and at
// order -1 at the latest; byte values offered at a higher order are excluded
// below it.

#include <span>

#include "lib/core/byte_io.hpp"
#include "lib/core/range_coder.hpp"
#include "lib/core/stream_result.hpp"
#include "lib/ppm/context_store.hpp"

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

// The state of one stream being coded, kept between calls; reset() starts a
// new stream in the same store.
template <typename Variant>
struct Encoder {
    explicit Encoder(const Allocator& allocator = standard_allocator()) : store(allocator, FIRST_RECORDS) {}
    void reset() {
        store.reset();
        coder = RangeEncoder{};
        history = 0;
        started = false;
    }
    ModelCounts counts() const { return {store.node_count(), store.recycle_count()}; }

    ContextStore<Variant> store;
    RangeEncoder coder;
    History history = 0;
    bool started = false;  // the first byte, or the end, has been read ahead
    int next_byte = -1;    // the byte read ahead, -1 once the input has ended
    HomeSlots upcoming;    // the next symbol's home slots
    HomePlaces coming{};   // where the home slots of the symbol after it are
};

template <typename Variant>
struct Decoder {
    explicit Decoder(const Allocator& allocator = standard_allocator()) : store(allocator, FIRST_RECORDS) {}
    void reset() {
        store.reset();
        coder = RangeDecoder{};
        history = 0;
        started = false;
    }
    ModelCounts counts() const { return {store.node_count(), store.recycle_count()}; }

    ContextStore<Variant> store;
    RangeDecoder coder;
    History history = 0;
    bool started = false;  // the coder has read its first four bytes
};

// A byte value is coded at one of the orders 5 .. -1, each step at most
// RC_MAX_SYMBOL_BYTES: the most output one input byte can cost. The end adds
// the end symbol's steps, the closing bytes and the coder's 4-byte store.
inline constexpr std::size_t MAX_STEPS = MAX_ORDER + 2;
inline constexpr std::size_t ENCODE_ROOM_PER_BYTE = MAX_STEPS * RC_MAX_SYMBOL_BYTES;
inline constexpr std::size_t ENCODE_ROOM_AT_END = 2 * ENCODE_ROOM_PER_BYTE + RC_SYMBOL_ROOM + 4;
// Input bytes a decoder wants buffered before it decodes a symbol from input
// that may go on: enough for every step of one symbol, so that it never has
// to stop inside one.
inline constexpr std::size_t DECODE_LOOKAHEAD = ENCODE_ROOM_PER_BYTE + RC_SYMBOL_ROOM;

// Codes `bytes`, which go on the stream; `output` has room for
// ENCODE_ROOM_PER_BYTE per byte. The last byte waits for the next call, as
// its successor is read ahead.
template <typename Variant>
void encode_bytes(Encoder<Variant>& encoder, std::span<const std::uint8_t> bytes, ByteWriter& output);
// Codes the byte held back, the end symbol and the closing bytes
// (ENCODE_ROOM_AT_END).
template <typename Variant>
void encode_end(Encoder<Variant>& encoder, ByteWriter& output);

// Restores bytes until the end symbol, at most `budget` of them. Unless
// `input_ends`, it stops (needs_input) while fewer than DECODE_LOOKAHEAD
// bytes are buffered; when the input ends, a read past it makes the stream
// truncated.
template <typename Variant>
DecodeResult decode_some(Decoder<Variant>& decoder, ByteReader& input, bool input_ends, ByteWriter& output,
                         std::size_t budget);

// Whole streams in one call, through the same loops.
template <typename Variant>
ModelCounts encode_stream(ByteReader& input, ByteWriter& output);

template <typename Variant>
DecodeResult decode_stream(ByteReader& input, ByteWriter& output);

}  // namespace tildra::ppm
